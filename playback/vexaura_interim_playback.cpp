// Interim sound effects: the music module's start and stop are only noted.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

void vexaura_InitVexaura()
{
    interim_call("vexaura_InitVexaura");
}

int vexaura_DeInitVexaura(int value)
{
    interim_call("vexaura_DeInitVexaura", "%d", value);
    return value;
}
