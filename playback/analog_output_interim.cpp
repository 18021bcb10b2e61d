// Interim output stage: records the request.
#include "playback/analog_output.h"

#include "system/interim_calls.h"

int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value)
{
    interim_call("KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE", "%d", value);
    return 0;
}
