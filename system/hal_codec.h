// DAC mixer and volume. Interim (system/hal_codec_interim.cpp) until the codec
// module is built.
#pragma once

// Callback of timer 6: re-applies the volume while playing.
void SCN_CODEC_process_reset_volume(void* unused);
// Headphone volume mode: 1 (any nonzero) no offset, 0 an offset of -40.
int HAL_Set_HP_VolMode(int mode);

// Writes the headphone volume of the current output again; 0 or -1.
int SCN_CODEC_reset_volume();
// DAC filter roll-off 0..5; 0, or -97 above 5.
int HAL_Set_DAC_FLT_Value(int filter);
