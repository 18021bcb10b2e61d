// Interim output-state answer: no jack has been reported yet.
#include "system/hal_headphone.h"

#include "system/hal.h"
#include "system/interim_calls.h"

int SCN_DEV_get_output_state(void)
{
    interim_call("SCN_DEV_get_output_state");
    return -1;
}

// Module life cycle run by the hardware layer: recorded; no device is registered.
int HAL_Init_Gsensor()
{
    interim_call("HAL_Init_Gsensor");
    return 0;
}

int HAL_Start_Gsensor()
{
    interim_call("HAL_Start_Gsensor");
    return 0;
}

int HAL_Suspend_Gsensor()
{
    interim_call("HAL_Suspend_Gsensor");
    return 0;
}

int HAL_Resume_Gsensor()
{
    interim_call("HAL_Resume_Gsensor");
    return 0;
}

int HAL_Deinit_Gsensor()
{
    interim_call("HAL_Deinit_Gsensor");
    return 0;
}

int HAL_Init_Hotplug()
{
    interim_call("HAL_Init_Hotplug");
    return 0;
}

int HAL_Start_Hotplug()
{
    interim_call("HAL_Start_Hotplug");
    return 0;
}

int HAL_Suspend_Hotplug()
{
    interim_call("HAL_Suspend_Hotplug");
    return 0;
}

int HAL_Resume_Hotplug()
{
    interim_call("HAL_Resume_Hotplug");
    return 0;
}

int HAL_Deinit_Hotplug()
{
    interim_call("HAL_Deinit_Hotplug");
    return 0;
}

void sensor_dev_reset(void) { interim_call("sensor_dev_reset"); }
