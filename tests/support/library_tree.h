// A small music library on a device root, made by sox, lame, flac and
// mutagen (tests/library/db/library_tree_media.py): per storage folders of
// artists and albums, names in mixed case and beginning with "_" and "[",
// images, a text file, empty folders and a folder 18 levels deep, every
// music file fully tagged.
#pragma once

#include "tests/support/device_root.h"

#include <string>
#include <vector>

struct library_tree_options {
    bool cue_sheet = false;  // a cue sheet beside one FLAC file per storage
    int pictures = 0;        // more FLAC files with a picture each, per storage
};

// Makes the storages ("nand2", "sd") under the root, lists both partitions,
// makes the library's folders and installs the code-page tables (the first
// one chosen); the device paths of the music files.
std::vector<std::string> make_library_tree(const DeviceRoot& root, const std::vector<std::string>& storages,
                                           const library_tree_options& options = {});
