// Sound-effect control and the 10-band equaliser.
#pragma once

// Re-selects the effect rate for a stream rate; force redoes it for an equal rate.
void vexaura_ResetVexaura(unsigned int sample_rate, int force);
// Clears every filter history of the effect path.
void vexaura_ClearVexauraData(void);
