// Interim listening history: only stored ReplayGain values, kept in memory.
#include "playback/ai_audio.h"

#include "system/interim_calls.h"

#include <map>
#include <mutex>

namespace {

std::mutex gains_lock;
std::map<int, float>& gains()
{
    // Built on first use, so a call made during another file's static initialisation still finds a
    // constructed map.
    static std::map<int, float> stored;
    return stored;
}

}  // namespace

int ai_audio_get_ReplayGain(int db_index, float* gain)
{
    interim_call("ai_audio_get_ReplayGain", "%d", db_index);
    // Cleared before the checks, so a caller that ignores -1 reads 0 dB, not an unset value.
    if (gain != nullptr)
        *gain = 0;
    if (db_index == 0)
        return -1;
    std::lock_guard<std::mutex> lock(gains_lock);
    auto it = gains().find(db_index);
    if (it == gains().end())
        return -1;
    if (gain != nullptr)
        *gain = it->second;
    return 1;
}

int ai_audio_set_ReplayGain(int db_index, float gain)
{
    interim_call("ai_audio_set_ReplayGain", "%d, %.2f", db_index, gain);
    if (db_index == 0)
        return -1;
    std::lock_guard<std::mutex> lock(gains_lock);
    // Any nonzero index is accepted, negative ones included; a second store replaces the first.
    gains()[db_index] = gain;
    return 1;
}
