// Hardware layer: the DAC's mixer elements (volume, digital mute, playback
// path). Interim (system/hal_codec_interim.cpp) until the codec module is built.
#pragma once

// Values of the "Playback Path" mixer element.
enum {
    CODEC_PLAYBACK_PATH_SPDIF = 1,
    CODEC_PLAYBACK_PATH_HP = 2,
    CODEC_PLAYBACK_PATH_DSD = 3,
    CODEC_PLAYBACK_PATH_DSD_OFF = 4,
    CODEC_PLAYBACK_PATH_MUTE = 5,
    CODEC_PLAYBACK_PATH_SOFT_UNMUTE = 6,
};

// Callback of timer 6: re-applies the volume while playing.
void SCN_CODEC_process_reset_volume(void* unused);
// Headphone volume mode: 1 (any nonzero) no offset, 0 an offset of -40.
int HAL_Set_HP_VolMode(int mode);
// Writes the headphone volume of the current output again; 0 or -1.
int SCN_CODEC_reset_volume();
// DAC filter roll-off 0..5; 0, or -97 above 5.
int HAL_Set_DAC_FLT_Value(int filter);

// 1 while the codec is muted by HAL_Set_Digital_Mute, else 0.
int HAL_Get_Digital_Mute(void);
// Runs the mute (onoff 1) or unmute (onoff 0) sequence; with add_zero_padding
// the unmute writes silence to the output around its steps. 0 on success,
// -96 for onoff other than 0 and 1.
int HAL_Set_Digital_Mute(int onoff, int add_zero_padding);
// The path last written through HAL_Set_Playback_Path.
int HAL_Get_Playback_Path(void);
int HAL_Set_Playback_Path(int path);

// Volume steps of the keys and wheels (steps: 1 per press, 2 per autorepeat
// or wheel detent), and the end of a held volume key's acceleration.
void SCN_CODEC_increase_volume(int steps);
void SCN_CODEC_decrease_volume(int steps);
void SCN_CODEC_process_keyaction_reset_volume_accel();
