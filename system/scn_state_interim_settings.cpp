// Interim piece until the scenario state is built: plain integers with their
// initial values. Reads are not noted; the lock and wakelock setters are.
#include "system/scn_state.h"

#include "system/interim_calls.h"

#include <atomic>

namespace {
std::atomic<int> state_mode{10};
std::atomic<int> state_headphone_connection{-1};
std::atomic<int> state_adapter{2};
}  // namespace

int get_state_mode() { return state_mode.load(std::memory_order_relaxed); }

int set_state_mode(int value)
{
    state_mode.store(value, std::memory_order_relaxed);
    return value;
}

int get_state_headphone_connection() { return state_headphone_connection.load(std::memory_order_relaxed); }

int set_state_headphone_connection(int value)
{
    state_headphone_connection.store(value, std::memory_order_relaxed);
    return value;
}

int get_state_adapter() { return state_adapter.load(std::memory_order_relaxed); }

int set_state_adapter(int value)
{
    state_adapter.store(value, std::memory_order_relaxed);
    return value;
}

int set_state_ums_lock(int value)
{
    interim_call("set_state_ums_lock", "%d", value);
    return value;
}

int set_state_power_wakelock(int value)
{
    interim_call("set_state_power_wakelock", "%d", value);
    return value;
}

int set_state_screen_wakelock(int value)
{
    interim_call("set_state_screen_wakelock", "%d", value);
    return value;
}
