// The browser's tests run on the real library of a generated device root:
// files made by browse_tree.py (tagged copies of a lame MP3 and a flac FLAC),
// the storage scan, the track-list pass and the tag scan, as a build does.
// A stand-in scenario thread takes the browser's play requests.
#pragma once

#include "tests/support/device_root.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BrowseFile {
    std::string path;  // device path
    std::string kind;  // "mp3", "flac", "file", "dir"
    std::vector<std::pair<std::string, std::string>> tags = {};
    std::string text = "";      // a plain file's bytes
    std::string cuesheet = "";  // a FLAC's embedded sheet
};

// What a scenario thread received of a play request.
struct PlayRequestSeen {
    int list_index;
    int db_index;
    int browser_mode;
    std::string path;
    int category;
};

class BrowserLibraryTest : public DeviceRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void make(const std::vector<BrowseFile>& files);
    // The library of "/nand2" (and "/sd"): both file databases, the track
    // lists and the tag database.
    void build(bool with_sd = false);

    int index_of(const std::string& device_path) const;
    // The rows of the current list: "[name]" for folders, as shown.
    std::vector<std::string> rows() const;
    std::string row(int position, int* type = nullptr) const;
    // What browse_tree.py walk prints for a storage: folder -> rows.
    std::vector<std::pair<std::string, std::vector<std::string>>> python_walk(const std::string& storage) const;
    // What browse_tree.py playlist prints: the music files of folder-tree
    // play lists of the folders, one after the other.
    std::vector<std::string> python_playlist(const std::vector<std::string>& folders) const;

    // A thread that takes scenario message 6 and runs its handler, as the
    // scenario thread does; it stops with the test.
    void start_taking_play_requests();
    std::vector<PlayRequestSeen> play_requests();

private:
    std::thread taker_;
    std::atomic<bool> taking_{false};
    std::mutex seen_lock_;
    std::vector<PlayRequestSeen> seen_;
};

// A tree of the internal storage for most tests:
//   /nand2/Music/  Alpha/ (a1.mp3, a2.flac, cover.jpg), beta/ (b1.mp3),
//                  _under/ (u.mp3), [bracket]/ (k.flac), Empty/, Zed.mp3,
//                  notes.txt, art.png, list.m3u (a1, b1), sheet.cue (Zed,
//                  two tracks), embedded.flac (a sheet of two tracks inside)
//   /nand2/top.mp3
//   /nand2/D1/.../D17/deep17.mp3 and /nand2/D1/.../D18/deep18.mp3
// Tagged: artists Alpha (album First: a1, a2) and Beta (album Second: b1),
// genres Rock and Jazz.
std::vector<BrowseFile> sample_browse_tree();
// The device path of folder D<depth> of the deep chain.
std::string deep_folder(int depth);
