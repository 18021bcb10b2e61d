// Sound-effect control and the 10-band equaliser. Interim
// (playback/vexaura_interim.cpp) until the effects are built.
#pragma once

// Creates the effect locks, once at start-up.
void vexaura_ThreadsInit();
// Re-applies a preset to the effect DSP and/or the equaliser.
int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq);
// Re-selects the effect rate for a stream rate; force redoes it for an equal rate.
void vexaura_ResetVexaura(unsigned int sample_rate, int force);
// Clears every filter history of the effect path.
void vexaura_ClearVexauraData(void);
// Full set-up of the effects from the active preset (the music module's start).
void vexaura_InitVexaura();
// The music module's shutdown; returns its argument.
int vexaura_DeInitVexaura(int value);
