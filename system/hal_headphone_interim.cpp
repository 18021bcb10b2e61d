// Interim output-state answer: no jack has been reported yet.
#include "system/hal_headphone.h"

#include "system/interim_calls.h"

int SCN_DEV_get_output_state(void)
{
    interim_call("SCN_DEV_get_output_state");
    return -1;
}
