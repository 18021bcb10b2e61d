// Output-stage and DAC calls the device handlers make that their modules'
// headers do not offer yet. Each has a weak recording stand-in in
// system/hal_output_calls_pending.cpp; the modules' own definitions replace
// them at link time.
#pragma once

// Mutes both outputs; a nonzero flag (USB mass storage) also mutes the DAC path.
void KQ_GAPLESS_SET_HW_MUTE_ALL(int flag);
// DSD gain setting 0..2.
void KQ_GAPLESS_SET_HW_DSD_GAIN(int gain);
// Selects the DAC path for the speaker setting and the headphone connection.
int SCN_CODEC_reset_playback_path();
// Writes the headphone volume level 0..140; 0 or -1.
int SCN_CODEC_set_headphone_volume(int level);
// The codec's boot flag: nonzero until the first unmute after start-up.
int SCN_CODEC_get_boot_flag();
