// Sound-effect control and the 10-band equaliser.
#pragma once

// Re-applies a preset: its effect levels and modes (dsp), its bands (eq).
int vexaura_ChangeVexaura(int index, int dsp, int eq);
