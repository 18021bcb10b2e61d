// Files of the listening history that tests and benchmarks lay on a device
// root before ai_audio_load_info reads them.
#pragma once

#include <string>
#include <vector>

// "/proc/kq_partitions" with a user partition large enough for the AI features.
extern const char* const kListeningHistoryPartitions;
constexpr const char* kListeningHistoryFile = "/nand2/System/ai_audio.cfg";

struct history_track {
    int audio_id;  // record, 0 to 140005
    int db_index;
    int priority;
    int slot[6];   // play counts of the six 4-hour periods of the day
};

// The bytes of the track history file holding these tracks (in use, no gain).
std::string listening_history_image(const std::vector<history_track>& tracks);
