// Hardware layer: the DAC's mixer elements of the ALSA control "default"
// ("Playback Path", "Headphone Left Volume", "Headphone Right Volume"): volume
// words with the chip's oversampling and filter bits, the output path, and
// the mute and unmute sequences with the analog output stage.
#pragma once

#include "system/hal/hal.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <pthread.h>

// Values of the "Playback Path" mixer element.
enum {
    CODEC_PLAYBACK_PATH_SPDIF = 1,
    CODEC_PLAYBACK_PATH_HP = 2,
    CODEC_PLAYBACK_PATH_DSD = 3,
    CODEC_PLAYBACK_PATH_DSD_OFF = 4,
    CODEC_PLAYBACK_PATH_MUTE = 5,
    CODEC_PLAYBACK_PATH_SOFT_UNMUTE = 6,
};

struct CodecDevice {
    HalDevice head;  // only `enabled`: 1 while the control is open and not suspended
    snd_hctl_t* hctl;
    std::atomic<int> left_level, right_level;  // 0..140
    std::atomic<int> left_att, right_att;      // 0.1 dB, -820..0
    std::atomic<int> digital_mute;
    std::atomic<int> playback_path;
};
extern CodecDevice g_codecdev;

// Extra attenuation (0.1 dB): 0, or -40 in headphone volume mode 0.
extern std::atomic<int> HP_VOLOffset;
// The chip's oversampling choice 0..2 and filter code 0..6.
extern std::atomic<int> dac_OsValue;
extern std::atomic<int> nFLTValue;
// 1 while a mute or unmute sequence runs.
extern std::atomic<int> mute_state_changing;
// 1 from start until the first unmute, 2 during the first mute's zero write, then 0.
extern std::atomic<int> set_hw_mute_off_on_boot_time;

// Serialises the headphone volume's computation and write; the mute and
// unmute sequences; scenario volume steps. Nesting only volume -> halvolume
// and mute -> halvolume.
extern pthread_mutex_t g_halvolume_mutex;
extern pthread_mutex_t g_mute_mutex;
extern pthread_mutex_t g_volume_mutex;

// Calls up: the scenario's volume after an unmute, and the ReplayGain offset
// of the track playing.
struct hal_codec_hooks {
    int (*SCN_CODEC_reset_volume)();
    // Reads ai_audio_replaygain_volume_db (0.1 dB).
    int (*ai_audio_replaygain_volume_db)();
};
// Copies the record; before the device threads start.
void HAL_CODEC_set_hooks(const hal_codec_hooks& hooks);

int HAL_Set_Playback_Path(int path);
// The path last written through HAL_Set_Playback_Path.
int HAL_Get_Playback_Path(void);
// Writes "Playback Path" without storing it (mute 5, soft unmute 6).
int HAL_Set_DAC_Soft_Mute_Control(int value);
// Levels 0..140 per channel; the result of the write, or -93.
int HAL_Set_HP_Volume(int left_level, int right_level, int for_mute_control);
// Writes both volume words from the stored state: 0, -93 or -97.
int HAL_Set_HP_Volume_To_Mixer(int for_mute_control);
// Headphone volume mode: 1 (any nonzero) no offset, 0 an offset of -40.
int HAL_Set_HP_VolMode(int mode);
// DAC filter 0..5; 0, or -97 above 5.
int HAL_Set_DAC_FLT_Value(int filter);
// Oversampling 0..2; 0, or -97 above 2.
int HAL_Set_DAC_OS_Value(int os);
// 1 while the codec is muted by HAL_Set_Digital_Mute, else 0.
int HAL_Get_Digital_Mute(void);
// Runs the mute (onoff 1) or unmute (onoff 0) sequence; with add_zero_padding
// the unmute writes silence to the output around its steps. 0, -93 when not
// enabled, -96 for onoff other than 0 and 1, -97 when the mute write fails.
int HAL_Set_Digital_Mute(int onoff, int add_zero_padding);
