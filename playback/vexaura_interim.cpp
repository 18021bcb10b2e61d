// Interim sound effects: record the requests.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

void vexaura_ThreadsInit() { interim_call("vexaura_ThreadsInit"); }

int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq)
{
    interim_call("vexaura_ChangeVexaura", "%d,%d,%d", preset, apply_dsp, apply_eq);
    return 0;
}
