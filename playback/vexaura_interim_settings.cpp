// Interim piece until the sound-effect control is built: a re-applied preset
// is only noted.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

int vexaura_ChangeVexaura(int index, int dsp, int eq)
{
    interim_call("vexaura_ChangeVexaura", "%d, %d, %d", index, dsp, eq);
    return 0;
}
