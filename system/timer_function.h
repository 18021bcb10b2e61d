// Clock, alarm, sleep timer, defaults, format and firmware information.
#pragma once

// Arms the sleep timer for choice x 10 minutes, or stops it for 0.
void timer_function_SetSleepTimer(int choice);
