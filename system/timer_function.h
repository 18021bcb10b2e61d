// Clock, alarm, sleep timer and firmware information: what the control core
// calls so far. Interim (system/timer_function_interim.cpp) until built.
#pragma once

// Alarm wake-up check, before anything else at start-up; 1 when the alarm woke the device.
int timer_function_ProcessWakeup();
// Rewrites the firmware-information file.
void FWUpdate_write_config();

// Arms the sleep timer for choice x 10 minutes, or stops it for 0.
void timer_function_SetSleepTimer(int choice);
