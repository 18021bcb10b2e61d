// Interim piece until the DAC mixer is built: nothing reaches a mixer; each
// call is noted.
#include "system/hal_codec.h"

#include "system/interim_calls.h"

int SCN_CODEC_reset_volume()
{
    interim_call("SCN_CODEC_reset_volume");
    return 0;
}

int HAL_Set_DAC_FLT_Value(int filter)
{
    interim_call("HAL_Set_DAC_FLT_Value", "%d", filter);
    return filter > 5 ? -97 : 0;
}
