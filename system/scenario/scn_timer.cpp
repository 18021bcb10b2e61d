#include "system/scenario/scn_timer.h"

#include "system/base/diag.h"
#include "system/hal/hal_codec.h"
#include "system/scenario/scn_codec.h"
#include "system/hal/hal_power.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/scenario/scn_thread.h"

#include <climits>
#include <ctime>

namespace {

// Timer 9 only reads the engine's time while the UI is paused; the time
// itself is not used here (the output finds the end of a cue-sheet track).
void poll_current_playtime(void*)
{
    SCN_MUSIC_get_current_playtime();
}

bool valid_row(int id)
{
    return id >= 0 && id < SCN_TIMER_COUNT;
}

// When each row was last reset or disabled, for the scenario thread's steps.
std::atomic<long long> armed_at_ns[SCN_TIMER_COUNT];

// Rests (SCN_TIMER_rest): raised by the scenario thread; woken_at_ns holds the
// first wake since the rest began, 0 for none. Sequentially consistent: a
// wake that reads `resting` as clear came after the owner's last look at its
// state, and one that reads it set leaves its time for the scenario thread.
std::atomic<bool> resting[SCN_TIMER_COUNT];
std::atomic<long long> woken_at_ns[SCN_TIMER_COUNT];

}  // namespace

// Intervals of rows 0, 1, 2 and 7 come from the settings.
ScnTimer scn_timers[SCN_TIMER_COUNT] = {
    {.callback = SCN_POWER_process_screen_dim, .type = 0, .interval = 0, .remaining = 0, .enabled = 0},
    {.callback = SCN_POWER_process_screen_off, .type = 0, .interval = 0, .remaining = 0, .enabled = 0},
    {.callback = SCN_POWER_process_shutdown, .type = 0, .interval = 0, .remaining = 0, .enabled = 0},
    {.callback = SCN_HOLD_process_standby_release, .type = 0, .interval = 2000, .remaining = 0, .enabled = 0},
    {.callback = SCN_HOLD_process_erase_hold_popup_icon, .type = 0, .interval = 1000, .remaining = 0, .enabled = 0},
    {.callback = SCN_DEV_process_function_key, .type = 1, .interval = 60, .remaining = 0, .enabled = 0},
    {.callback = SCN_CODEC_process_reset_volume, .type = 1, .interval = 500, .remaining = 0, .enabled = 0},
    {.callback = SCN_POWER_process_shutdown_by_sleeptimer, .type = 0, .interval = 0, .remaining = 0, .enabled = 0},
    {.callback = SCN_MUSIC_process_KeyAudLong_Release, .type = 0, .interval = 800, .remaining = 0, .enabled = 0},
    {.callback = poll_current_playtime, .type = 1, .interval = 100, .remaining = 0, .enabled = 0},
    {.callback = SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming, .type = 0, .interval = 3500,
     .remaining = 0, .enabled = 0},
    {.callback = SCN_POWER_process_screen_off, .type = 0, .interval = 5000, .remaining = 0, .enabled = 0},
    {.callback = SCN_MUSIC_process_wheel_popup_release, .type = 0, .interval = 1000, .remaining = 0, .enabled = 0},
    {.callback = SCN_DEV_process_charge_current, .type = 0, .interval = 5000, .remaining = 0, .enabled = 0},
};

void SCN_TIMER_set_interval(int id, int ms)
{
    if (!valid_row(id)) {
        SCN_ERROR("invalid parameter (%d)!\n", id);
        return;
    }
    scn_timers[id].interval.store(ms, std::memory_order_relaxed);
}

namespace {

// Rows id (or all of them) start their interval afresh, enabled or not.
void rearm_rows(const char* caller, int id, int enabled)
{
    if (id != SCN_TIMER_ALL && !valid_row(id)) {
        kq_scn_error(caller, "invalid parameter (%d)!\n", id);
        return;
    }
    int first = id == SCN_TIMER_ALL ? 0 : id;
    int last = id == SCN_TIMER_ALL ? SCN_TIMER_COUNT - 1 : id;
    long long now = scn_timer_now_ns();
    for (int i = first; i <= last; ++i) {
        ScnTimer& row = scn_timers[i];
        row.remaining.store(row.interval.load(std::memory_order_relaxed), std::memory_order_relaxed);
        row.enabled.store(enabled, std::memory_order_relaxed);
        armed_at_ns[i].store(now, std::memory_order_relaxed);
        resting[i].store(false);
        woken_at_ns[i].store(0);
    }
    // The scenario thread may be waiting for a later expiry, or for none.
    if (enabled != 0)
        scn_thread_wake_for_timers();
}

}  // namespace

int SCN_TIMER_reset_timer(int id)
{
    rearm_rows(__func__, id, 1);
    return 1;
}

int SCN_TIMER_disable_timer(int id)
{
    rearm_rows(__func__, id, 0);
    return 0;
}

void SCN_TIMER_rest(int id)
{
    if (!valid_row(id))
        return;
    woken_at_ns[id].store(0);
    resting[id].store(true);
}

void SCN_TIMER_wake(int id)
{
    if (!valid_row(id) || !resting[id].load())
        return;
    long long none = 0;
    // The first wake counts: the row is called from the first expiry after it.
    if (woken_at_ns[id].compare_exchange_strong(none, scn_timer_now_ns()))
        scn_thread_wake_for_timers();
}

int SCN_TIMER_is_resting(int id)
{
    return valid_row(id) && resting[id].load() && woken_at_ns[id].load() == 0 ? 1 : 0;
}

namespace {

// Rows armed after `counted_until` (ns) sit this advance out.
void advance_rows(int elapsed_ms, long long counted_until)
{
    for (int i = 0; i < SCN_TIMER_COUNT; ++i) {
        ScnTimer& row = scn_timers[i];
        int interval = row.interval.load(std::memory_order_relaxed);
        if (row.enabled.load(std::memory_order_relaxed) == 0 || interval <= 0)
            continue;
        if (armed_at_ns[i].load(std::memory_order_relaxed) > counted_until)
            continue;
        int remaining = row.remaining.load(std::memory_order_relaxed) - elapsed_ms;
        row.remaining.store(remaining, std::memory_order_relaxed);
        if (remaining >= 1)
            continue;
        // The row is re-armed or stopped before the call, so that the callback
        // may restart or stop its own timer and that choice stands.
        int type = row.type.load(std::memory_order_relaxed);
        if (type == SCN_TIMER_ONE_SHOT) {
            row.remaining.store(interval, std::memory_order_relaxed);
            row.enabled.store(0, std::memory_order_relaxed);
        } else if (type == SCN_TIMER_PERIODIC) {
            row.remaining.store(interval, std::memory_order_relaxed);
            row.enabled.store(1, std::memory_order_relaxed);
        } else {
            kq_scn_error("SCN_TIMER_process_timers", "invalid timer type (%d)!\n", type);
            row.remaining.store(interval, std::memory_order_relaxed);
            row.enabled.store(0, std::memory_order_relaxed);
        }
        if (resting[i].load()) {
            // Counted and re-armed, not called: the rest lasts into this
            // expiry unless a wake came before its end.
            long long woken = woken_at_ns[i].load();
            if (woken == 0 || woken > counted_until)
                continue;
            resting[i].store(false);
        }
        if (row.callback != nullptr)
            row.callback(nullptr);
    }
}

}  // namespace

void SCN_TIMER_process_timers(int elapsed_ms)
{
    advance_rows(elapsed_ms, LLONG_MAX);
}

void SCN_TIMER_process_step(long long step_end_ns)
{
    advance_rows(SCN_TIMER_STEP_MS, step_end_ns);
}

int SCN_TIMER_steps_until_expiry()
{
    int steps = 0;
    for (int i = 0; i < SCN_TIMER_COUNT; ++i) {
        const ScnTimer& row = scn_timers[i];
        int interval = row.interval.load(std::memory_order_relaxed);
        if (row.enabled.load(std::memory_order_relaxed) == 0 || interval <= 0 || SCN_TIMER_is_resting(i) != 0)
            continue;
        // A row expires in the step that brings its remaining time below 1 ms.
        int remaining = row.remaining.load(std::memory_order_relaxed);
        int row_steps = remaining <= SCN_TIMER_STEP_MS ? 1 : (remaining + SCN_TIMER_STEP_MS - 1) / SCN_TIMER_STEP_MS;
        if (steps == 0 || row_steps < steps)
            steps = row_steps;
    }
    return steps;
}

long long scn_timer_now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long getNanoTick()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return now.tv_nsec;
}
