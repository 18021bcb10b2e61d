// Interim output stage: records the requests.
#include "playback/analog_output.h"

#include "system/interim_calls.h"

// Like the other setters here, answers 0 for any value and keeps no state.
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

// The mode is passed to the note unchecked; no routing happens, and callers still see 0.
int KQ_GAPLESS_SET_HW_OUTPUT_MODE(int mode)
{
    interim_call("KQ_GAPLESS_SET_HW_OUTPUT_MODE", "%d", mode);
    return 0;
}
