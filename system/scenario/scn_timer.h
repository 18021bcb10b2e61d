// The 14 scenario timers. They run on the scenario thread, which advances them
// by 5 ms for every 5 ms it spent idle; other threads start and stop them by id.
#pragma once

#include "system/settings/scn_state.h"

#include <atomic>

typedef void (*ScnTimerCallback)(void* unused);  // always called with NULL

struct ScnTimer {
    ScnTimerCallback callback;
    std::atomic<int> type;       // 0 one-shot, 1 periodic
    std::atomic<int> interval;   // ms; 0 or less never counts down
    std::atomic<int> remaining;  // ms
    std::atomic<int> enabled;
};

constexpr int SCN_TIMER_COUNT = 14;
constexpr int SCN_TIMER_ONE_SHOT = 0;
constexpr int SCN_TIMER_PERIODIC = 1;

extern ScnTimer scn_timers[SCN_TIMER_COUNT];

// The new interval takes effect at the next reset.
void SCN_TIMER_set_interval(int id, int ms);
// Full interval again and running; 14 for all rows. Returns 1.
int SCN_TIMER_reset_timer(int id);
// Full interval again and stopped; 14 for all rows. Returns 0.
int SCN_TIMER_disable_timer(int id);
// Advances every running row; only the scenario thread calls it.
void SCN_TIMER_process_timers(int elapsed_ms);

// A running row whose callback would do nothing until some event (the key
// machine with no key down and no key-up pending) may rest: it goes on
// counting its periods, so that its expiries fall where they fall now, but
// the scenario thread neither wakes for it nor calls it. SCN_TIMER_wake ends
// the rest from any thread: the row is called again from its first expiry
// that ends after the wake. The owner rests its row from the callback, then
// looks at its state once more and wakes the row when the event already came.
// A reset or a disable ends a rest.
void SCN_TIMER_rest(int id);
void SCN_TIMER_wake(int id);
// 1 while the row rests and no wake came, else 0.
int SCN_TIMER_is_resting(int id);

// The scenario thread's step: the rows advance by this much per step of idle time.
constexpr int SCN_TIMER_STEP_MS = 5;
// Steps until the first running row expires; 0 when none runs (a resting
// row not woken does not count).
int SCN_TIMER_steps_until_expiry();
// One step that ended at `step_end_ns` (CLOCK_MONOTONIC): SCN_TIMER_process_timers
// with SCN_TIMER_STEP_MS, except that a row started or stopped after that time
// does not count it. The scenario thread may account for its idle steps only
// after they passed, and a row armed meanwhile by another thread counts from
// its arming.
void SCN_TIMER_process_step(long long step_end_ns);
// CLOCK_MONOTONIC in nanoseconds, the clock of the steps.
long long scn_timer_now_ns();

// The nanoseconds field of CLOCK_MONOTONIC, 0 when it cannot be read.
long getNanoTick();
