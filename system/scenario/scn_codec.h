// Scenario codec module: the user's volume and balance, the regional caps and
// the volume warning, and the output path chosen from the settings and the
// headphone state.
#pragma once

// Caps, balance and write; 0, or -1.
int SCN_CODEC_set_headphone_volume(int level);
// Writes the headphone volume of the current level again; 0 or -1.
int SCN_CODEC_reset_volume();
// Callback of timer 6: re-applies the volume while playing.
void SCN_CODEC_process_reset_volume(void* unused);
// Volume steps of the keys and wheels (0 steps count as 1): 1 when a step was
// made, 0 when refused.
int SCN_CODEC_increase_volume(int steps);
int SCN_CODEC_decrease_volume(int steps);
// The step itself: the new level, the old level when the write failed, or -1.
int SCN_CODEC_change_volume(int delta);
// 0, or the warning threshold plus one when the level is above it.
int SCN_CODEC_is_volume_warning(int level);
int SCN_CODEC_set_playback_path_headphone();
int SCN_CODEC_set_playback_path_spdif();
int SCN_CODEC_set_playback_path_speaker();
int SCN_CODEC_reset_playback_path();
// End of a held volume key's acceleration: waits for a step in progress.
void SCN_CODEC_process_keyaction_reset_volume_accel();
int SCN_CODEC_get_DAC_bit();
int SCN_CODEC_get_DAC_samplerate();
