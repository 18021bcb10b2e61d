// Interim output stage: records the request.
#include "playback/analog_output.h"

#include "system/interim_calls.h"

int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value)
{
    interim_call("KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE", "%d", value);
    return 0;
}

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
