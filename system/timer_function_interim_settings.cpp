// Interim piece until the sleep timer is built: calls are only noted.
#include "system/timer_function.h"

#include "system/interim_calls.h"

void timer_function_SetSleepTimer(int choice) { interim_call("timer_function_SetSleepTimer", "%d", choice); }
