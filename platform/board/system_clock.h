// The system clock. Every read of the wall-clock time (time(), SOC_GetTime, the
// engine's clock) and every change of it goes through here. Deadlines of timed
// waits use CLOCK_MONOTONIC instead, so a change of the clock never moves them.
#pragma once

#include <ctime>
#include <sys/time.h>

// Wall-clock time of day (seconds and microseconds, no time zone); 0 or -1.
int kq_clock_gettimeofday(struct timeval* tv);
// Seconds since the epoch, as time(); also stored in *out when it is set.
time_t kq_clock_time(time_t* out);
// Sets the system clock; 0 or -1.
int kq_clock_settimeofday(const struct timeval* tv);

// CLOCK_MONOTONIC: never moved by a set of the system clock. Key timing and
// the hardware layer's millisecond clock read it. 0 or -1.
int kq_clock_monotonic(struct timespec* ts);

// The board's hardware clock (RTC) in seconds since the epoch: the machine's
// clock, or the time fixed through system_clock_control.h. A set of the
// system clock never moves it, since the user clock is derived from it.
time_t kq_clock_hardware_time();
