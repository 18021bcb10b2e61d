// Interim output-state answer: no jack has been reported yet.
#include "system/hal_headphone.h"

int SCN_DEV_get_output_state(void)
{
    return -1;
}
