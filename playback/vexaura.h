// Sound-effect control: what the control core calls so far. Interim
// (playback/vexaura_interim.cpp) until the effects are built.
#pragma once

// Creates the effect locks, once at start-up.
void vexaura_ThreadsInit();
// Re-applies a preset to the effect DSP and/or the equaliser.
int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq);
