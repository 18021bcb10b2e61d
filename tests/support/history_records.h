// The listening history as the player wrote it, checked against the tag
// database and metaflac's gain: for tests only (it reports through
// GoogleTest), apart from the files laid by listening_history.h, which the
// benchmarks share.
#pragma once

#include "tests/support/device_root.h"
#include "tests/support/listening_history.h"

#include <string>
#include <vector>

// One record of the track history file, as the player wrote it.
struct history_record {
    int audio_id;  // its place in the file
    int used;
    int priority;
    int slot[6];
    float gain;    // dB
    int gain_set;  // 1 when gain is a measurement
    int db_index;
};

// The records of a track history file whose used flag is set, in file order.
std::vector<history_record> used_history_records(const std::string& bytes);

// The track gain metaflac --add-replay-gain gives a FLAC file (measured on a
// copy), or NaN when it cannot be had.
double metaflac_track_gain(const std::string& host_flac);

// The gain a record must hold: measured (the track played to its end), none
// (it did not), or either (a resumed track, measured only from its resume
// point when it ended).
enum class gain_kept { measured, none, either };

// A music file of a root and what its history record must hold.
struct played_file {
    std::string device_path;
    std::string host_flac;  // the FLAC installed there, for metaflac's gain
    gain_kept gain;
};

// Checks the root's track history against its tag database: for each file a
// used record at the file's audio id, linked to the file's db_index, and a
// measured gain within 0.1 dB of metaflac's, or no gain, as asked.
void expect_history_of(const DeviceRoot& root, const std::vector<played_file>& files);
