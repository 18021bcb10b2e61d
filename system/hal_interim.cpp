// Interim hardware layer: no device modules and no device threads; nothing is
// reported, so every device state stays unknown.
#include "system/hal.h"

#include "system/interim_calls.h"

int Init_KQ_Hardware()
{
    interim_call("Init_KQ_Hardware");
    return 0;
}

int Start_KQ_Hardware()
{
    interim_call("Start_KQ_Hardware");
    return 0;
}

int Suspend_KQ_Hardware()
{
    interim_call("Suspend_KQ_Hardware");
    return 0;
}

int Resume_KQ_Hardware()
{
    interim_call("Resume_KQ_Hardware");
    return 0;
}

int Deinit_KQ_Hardware()
{
    interim_call("Deinit_KQ_Hardware");
    return 0;
}
