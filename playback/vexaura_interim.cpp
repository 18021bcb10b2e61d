// Interim sound effects: no effects yet; the requests are noted.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

void vexaura_ThreadsInit() { interim_call("vexaura_ThreadsInit"); }

int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq)
{
    interim_call("vexaura_ChangeVexaura", "%d,%d,%d", preset, apply_dsp, apply_eq);
    return 0;
}

void vexaura_ResetVexaura(unsigned int sample_rate, int force)
{
    interim_call("vexaura_ResetVexaura", "%u,%d", sample_rate, force);
}

void vexaura_ClearVexauraData(void) { interim_call("vexaura_ClearVexauraData"); }

void vexaura_InitVexaura()
{
    interim_call("vexaura_InitVexaura");
}

int vexaura_DeInitVexaura(int value)
{
    interim_call("vexaura_DeInitVexaura", "%d", value);
    return value;
}
