// DAC mixer and volume. Interim (system/hal_codec_interim.cpp) until the codec
// module is built.
#pragma once

// Callback of timer 6: re-applies the volume while playing.
void SCN_CODEC_process_reset_volume(void* unused);
int HAL_Set_HP_VolMode(int mode);
