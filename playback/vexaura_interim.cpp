// Interim effect control: no effects yet; the resets are noted.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

void vexaura_ResetVexaura(unsigned int sample_rate, int force)
{
    interim_call("vexaura_ResetVexaura", "%u, %d", sample_rate, force);
}

void vexaura_ClearVexauraData(void)
{
    interim_call("vexaura_ClearVexauraData");
}
