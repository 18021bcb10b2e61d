// Interim codec functions: record the requests, drive no mixer.
#include "system/hal_codec.h"

#include "system/interim_calls.h"

void SCN_CODEC_process_reset_volume(void*) { interim_call("SCN_CODEC_process_reset_volume"); }

int HAL_Set_HP_VolMode(int mode)
{
    interim_call("HAL_Set_HP_VolMode", "%d", mode);
    return 0;
}
