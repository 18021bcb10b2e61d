// Hardware layer: the DAC's mixer elements (volume, digital mute, playback path).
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

// 1 while the codec is muted by HAL_Set_Digital_Mute, else 0.
int HAL_Get_Digital_Mute(void);
// Runs the mute (onoff 1) or unmute (onoff 0) sequence; with add_zero_padding
// the unmute writes silence to the output around its steps. 0 on success,
// -96 for onoff other than 0 and 1.
int HAL_Set_Digital_Mute(int onoff, int add_zero_padding);
// The path last written through HAL_Set_Playback_Path.
int HAL_Get_Playback_Path(void);
int HAL_Set_Playback_Path(int path);
