// Fills the file database and the track-list tables for tests, host tools and
// benchmarks, through the database's own creation functions and in the layout
// the storage scan makes: breadth first, the children of a folder in
// consecutive slots, folders first, names in strcasecmp order.
#pragma once

#include "library/db/track_list.h"

#include <string>
#include <vector>

// Makes the database of `storage` anew from device paths of files (the
// folders they imply are made too; a path ending in "/" is a folder). Files
// whose extension the database does not keep are left out. Size and
// modification time come from lstat when the file exists. 0, or -1 when a
// path is not on the storage or the database cannot hold it.
int file_db_fill(int storage, const std::vector<std::string>& device_paths, int fs_type = 0);

// Marks the entry of a device path deleted as a delete leaves it: out of its
// chain, the music counts above it lowered, a folder with everything below
// it. 0, or -1 when the path has no entry.
int file_db_fill_mark_deleted(const std::string& device_path);

// One list source with its parsed list: a cue_cd for kinds 0 and 2, an
// mdp_sacd_iso_metadata (malloc()ed with its track array) for kind 1, or null.
struct file_db_fill_source {
    cue_file_info info;
    void* list;
};

// A zero-filled source record of a kind and path; the folder is the path's.
cue_file_info file_db_fill_source_info(int kind, const std::string& device_path, int embedded = 0);

// Makes the track-list tables of `storage` anew from the sources, in their
// order: entry 2 on, each list entry followed by its track entries. The
// tables take over the lists. The number of entries.
int file_db_fill_track_lists(int storage, const std::vector<file_db_fill_source>& sources);
