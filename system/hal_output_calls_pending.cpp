// Weak recording stand-ins of the calls in system/hal_output_calls.h, until
// the output stage and the DAC module define them.
#include "system/hal_output_calls.h"

#include "system/interim_calls.h"

__attribute__((weak)) void KQ_GAPLESS_SET_HW_MUTE_ALL(int flag) { interim_call("KQ_GAPLESS_SET_HW_MUTE_ALL", "%d", flag); }

__attribute__((weak)) void KQ_GAPLESS_SET_HW_DSD_GAIN(int gain) { interim_call("KQ_GAPLESS_SET_HW_DSD_GAIN", "%d", gain); }

__attribute__((weak)) int SCN_CODEC_reset_playback_path()
{
    interim_call("SCN_CODEC_reset_playback_path");
    return 0;
}

__attribute__((weak)) int SCN_CODEC_set_headphone_volume(int level)
{
    interim_call("SCN_CODEC_set_headphone_volume", "%d", level);
    return 0;
}

__attribute__((weak)) int SCN_CODEC_get_boot_flag() { return 0; }
