// Interim clock module: no alarm woke the device; no information file written.
#include "system/timer_function.h"

#include "system/interim_calls.h"

int timer_function_ProcessWakeup()
{
    interim_call("timer_function_ProcessWakeup");
    return 0;
}

void FWUpdate_write_config() { interim_call("FWUpdate_write_config"); }

void timer_function_SetSleepTimer(int choice) { interim_call("timer_function_SetSleepTimer", "%d", choice); }
