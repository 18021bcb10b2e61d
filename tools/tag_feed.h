// Runs the tag scan over the loaded file databases as a library build's tag
// phase does, through the build's own feed (DB_give_info_to_tagDB): per
// storage (internal first) its folders depth first, each folder's
// sub-folders before its music files; then the finish and the lists, or the
// cancel when a stop was asked.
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
// A stop that is non-null and set stops the feed as the build's stop flag
// does. 1 finished and lists ready, 0 cancelled, -1 the scan did not start.
int tag_feed(int present, int storages, int kind, const std::atomic<int>* stop, tag_feed_counts* counts);
