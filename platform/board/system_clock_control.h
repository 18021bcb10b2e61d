// Control of the host's system clock for tests: the clock answers the machine's
// clock plus the offset set through kq_clock_settimeofday, or a fixed time.
#pragma once

#include <ctime>
#include <sys/time.h>

// Freezes the clock at the given time until kq_clock_release.
void kq_clock_fix(const struct timeval* tv);
// Runs the clock again (machine clock plus offset) and forgets the offset.
void kq_clock_release();

// The monotonic clock: frozen at a time (the machine's monotonic time when
// NULL), moved forward while frozen, and running again after the release.
void kq_clock_monotonic_freeze(const struct timespec* ts);
void kq_clock_monotonic_advance_us(long long us);
void kq_clock_monotonic_release();

// The hardware clock: fixed at a time (it stands still) until released.
void kq_clock_hardware_fix(time_t seconds);
void kq_clock_hardware_release();
