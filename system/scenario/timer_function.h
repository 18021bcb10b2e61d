// Clock, alarm, sleep timer, wake-up check, load defaults, format and the
// firmware-information file: the settings operations that do more than store
// a value. The user clock is the hardware clock minus the offset of a slot
// (system/hal/hal_rtc.h); the alarm is programmed into the hardware clock.
#pragma once

#include "system/hal/hal_rtc.h"

#include <string>

// Sets the user clock to t (second set to 0, year held to 2000..2030) by
// writing the offset into `slot`: 1 done (or apply 0), -1 for a field out of range.
int setting_SetTimerTimTime(RtcDateTime t, int apply, int slot);
// The user time in seconds since 1970 (hardware clock minus the slot's
// offset, as 32 unsigned bits); also stored into *out when given.
long long setting_GetTimerCurrentTime(long long* out, int slot);
// Stores the alarm time and, with apply and the alarm on, arms the hardware
// alarm for the next hour:minute of the user clock: 1, or -1 for an invalid
// time or a failed arming.
int setting_SetTimerAlarmTime(int hour, int minute, int apply);
// Alarm mode 0 off, 1..3 on: the mode, or -1 outside 0..3.
int setting_SetTimerAlarmMode(int mode, int apply);
// Toggles the screen auto-off choice between 0 and 1; the new choice.
int setting_SetDisplayLCDAutoOffReset();

// Start-up: reads the offset file and sets the system time to the user clock
// (the hardware clock minus the offset of slot 0).
void timer_function_SetSystemTimeFromUserClock();
// Arms the sleep timer for choice x 10 minutes, or stops it for 0.
void timer_function_SetSleepTimer(int choice);
// Wake-up check, before anything else at start-up: reads and keeps the
// board's wake-up reason; 1 when the alarm woke the device, else 0.
int timer_function_ProcessWakeup();
// The alarm wake-up's effects, once the user settings are loaded (they need
// the alarm time, repeat and duration, and the load stops the sleep timer):
// a daily alarm is armed again and the sleep timer runs for the alarm's
// duration. Nothing unless the kept reason is the alarm.
void timer_function_ProcessWakeupAlarm();

// "Load defaults": 1 after loading them; the value for 0 or apply 0; -1 above 1.
int setting_SetSystemLoadDefault(int value, int apply);
// "Format internal memory": -1 always (the storage is formatted for value 1 with apply).
int setting_SetFormatDevice(int value, int apply);

// Rewrites the firmware-information file "/nand2/System/kqsys.inf".
void FWUpdate_write_config();
// The version as the file gives it: a final 'b' (beta build) is dropped.
std::string FWUpdate_version_text(const char* version);
