// Interim codec module of the hardware layer: keeps the mute and path words
// without a mixer behind them, and notes every request.
#include "system/hal_codec.h"

#include "system/hal.h"
#include "system/interim_calls.h"

#include <atomic>

namespace {

// Two process-wide atomics hold the state: a setter records its call and then stores its argument,
// and the matching getter returns the value last stored, or 0 before any store. The remaining
// entry points record the call and answer a constant, except the filter setter, which tests an
// upper limit. No function here needs another to have run first.
std::atomic<int> digital_mute{0};
std::atomic<int> playback_path{0};

}  // namespace

int HAL_Get_Digital_Mute(void)
{
    // Relaxed order is enough because the word is read on its own and publishes no other data.
    return digital_mute.load(std::memory_order_relaxed);
}

int HAL_Set_Digital_Mute(int onoff, int add_zero_padding)
{
    interim_call("HAL_Set_Digital_Mute", "%d, %d", onoff, add_zero_padding);
    // The request is recorded before this check, so a refused value such as 2 still appears in the
    // record while digital_mute keeps its earlier value.
    if (onoff != 0 && onoff != 1)
        return -96;
    digital_mute.store(onoff, std::memory_order_relaxed);
    return 0;
}

int HAL_Get_Playback_Path(void)
{
    return playback_path.load(std::memory_order_relaxed);
}

int HAL_Set_Playback_Path(int path)
{
    interim_call("HAL_Set_Playback_Path", "%d", path);
    playback_path.store(path, std::memory_order_relaxed);
    return 0;
}

void SCN_CODEC_process_reset_volume(void*) { interim_call("SCN_CODEC_process_reset_volume"); }

int HAL_Set_HP_VolMode(int mode)
{
    interim_call("HAL_Set_HP_VolMode", "%d", mode);
    return 0;
}

int SCN_CODEC_reset_volume()
{
    interim_call("SCN_CODEC_reset_volume");
    return 0;
}

int HAL_Set_DAC_FLT_Value(int filter)
{
    interim_call("HAL_Set_DAC_FLT_Value", "%d", filter);
    // 5 gives 0 and 6 gives -97; the value itself is not kept.
    return filter > 5 ? -97 : 0;
}

// Module life cycle run by the hardware layer: recorded; no device is registered.
int HAL_Init_Codec()
{
    interim_call("HAL_Init_Codec");
    return 0;
}

int HAL_Start_Codec()
{
    interim_call("HAL_Start_Codec");
    return 0;
}

int HAL_Suspend_Codec()
{
    interim_call("HAL_Suspend_Codec");
    return 0;
}

int HAL_Resume_Codec()
{
    interim_call("HAL_Resume_Codec");
    return 0;
}

int HAL_Deinit_Codec()
{
    interim_call("HAL_Deinit_Codec");
    return 0;
}

void SCN_CODEC_increase_volume(int steps) { interim_call("SCN_CODEC_increase_volume", "%d", steps); }
void SCN_CODEC_decrease_volume(int steps) { interim_call("SCN_CODEC_decrease_volume", "%d", steps); }
void SCN_CODEC_process_keyaction_reset_volume_accel() { interim_call("SCN_CODEC_process_keyaction_reset_volume_accel"); }
