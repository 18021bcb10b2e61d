// Feeds the tag scan from the file databases, as the library build does:
// per storage (internal first) its folders depth first, each folder's
// sub-folders before its music files, the root's files last; then the
// finish and the lists, or the cancel when the stop flag is set.
#pragma once

#include <atomic>

struct tag_feed_counts {
    int files = 0;      // files fed
    int read = 0;       // tags read (1 or 2)
    int cue_sheets = 0; // of those, with an embedded cue sheet (2)
    int unchanged = 0;  // 0
    int failed = 0;     // negative
};

// Scans the storages (bits: 1 internal, 2 SD card) of the loaded file
// databases in the tag database, which must be open. present: bit 1 the card.
// 1 finished and lists ready, 0 cancelled, -1 the scan did not start.
int tag_feed(int present, int storages, int kind, const std::atomic<int>* stop, tag_feed_counts* counts);
