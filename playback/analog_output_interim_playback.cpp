// Interim output stage: the capacitor switch requests are only noted.
#include "playback/analog_output.h"

#include "system/interim_calls.h"

int KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(int value)
{
    interim_call("KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH", "%d", value);
    return 0;
}

int KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(int value)
{
    interim_call("KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH", "%d", value);
    return 0;
}
