// The host never changes the machine's clock: a set stores an offset against it.
#include "platform/board/system_clock.h"
#include "platform/board/system_clock_control.h"
#include "system/base/lock_holder.h"

#include <mutex>

namespace {

kq_mutex clock_lock;  // guards clocks, below
// The clocks as the programs see them, under clock_lock: the wall clock's
// offset or fixed time, the board's hardware clock, and a monotonic clock
// that tests can freeze and step.
struct Clocks {
    // Target time minus machine time at the moment of the set; not read while `fixed` is true.
    long long offset_us = 0;
    bool fixed = false;
    long long fixed_us = 0;
    bool mono_frozen = false;
    bool hardware_fixed = false;
    time_t hardware_seconds = 0;
    long long mono_ns = 0;
};
Clocks clocks;

long long machine_us()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

// Takes clock_lock itself, so its caller here does not hold the lock when calling it.
long long now_us()
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    return clocks.fixed ? clocks.fixed_us : machine_us() + clocks.offset_us;
}

}  // namespace

int kq_clock_gettimeofday(struct timeval* tv)
{
    if (tv == nullptr)
        return -1;
    long long us = now_us();
    long long sec = us / 1000000LL;
    long long rem = us % 1000000LL;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // us first gives 0 s and -1 us, then becomes -1 s and 999999 us.
    if (rem < 0) {
        rem += 1000000LL;
        --sec;
    }
    tv->tv_sec = static_cast<time_t>(sec);
    tv->tv_usec = static_cast<suseconds_t>(rem);
    return 0;
}

time_t kq_clock_time(time_t* out)
{
    struct timeval tv;
    kq_clock_gettimeofday(&tv);
    if (out != nullptr)
        *out = tv.tv_sec;
    return tv.tv_sec;
}

int kq_clock_settimeofday(const struct timeval* tv)
{
    if (tv == nullptr || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
        return -1;
    long long target = static_cast<long long>(tv->tv_sec) * 1000000LL + tv->tv_usec;
    std::lock_guard<kq_mutex> guard(clock_lock);
    // A set on a fixed clock moves the time it stands at and leaves the offset alone. On a running
    // clock the distance to the machine's clock is stored, so later reads go on counting from the
    // target.
    if (clocks.fixed)
        clocks.fixed_us = target;
    else
        clocks.offset_us = target - machine_us();
    return 0;
}

void kq_clock_fix(const struct timeval* tv)
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    clocks.fixed = true;
    // A null tv fixes the clock at the machine's own time, without an offset set earlier.
    clocks.fixed_us = tv ? static_cast<long long>(tv->tv_sec) * 1000000LL + tv->tv_usec : machine_us();
}

void kq_clock_release()
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    clocks.fixed = false;
    clocks.offset_us = 0;
}

int kq_clock_monotonic(struct timespec* ts)
{
    if (ts == nullptr)
        return -1;
    {
        // The inner block ends the lock before the machine's monotonic clock is read.
        std::lock_guard<kq_mutex> guard(clock_lock);
        if (clocks.mono_frozen) {
            ts->tv_sec = static_cast<time_t>(clocks.mono_ns / 1000000000LL);
            ts->tv_nsec = static_cast<long>(clocks.mono_ns % 1000000000LL);
            return 0;
        }
    }
    return ::clock_gettime(CLOCK_MONOTONIC, ts) == 0 ? 0 : -1;
}

void kq_clock_monotonic_freeze(const struct timespec* ts)
{
    struct timespec now {};
    if (ts == nullptr) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        ts = &now;
    }
    std::lock_guard<kq_mutex> guard(clock_lock);
    clocks.mono_frozen = true;
    // One nanosecond count lets a step be a plain addition; the read splits it again. 2 s and 5 ns
    // are held as 2000000005.
    clocks.mono_ns = static_cast<long long>(ts->tv_sec) * 1000000000LL + ts->tv_nsec;
}

void kq_clock_monotonic_advance_us(long long us)
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    // A running monotonic clock ignores the step; on a frozen one 1500 us adds 1500000 ns.
    if (clocks.mono_frozen)
        clocks.mono_ns += us * 1000LL;
}

void kq_clock_monotonic_release()
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    clocks.mono_frozen = false;
}

time_t kq_clock_hardware_time()
{
    {
        std::lock_guard<kq_mutex> guard(clock_lock);
        if (clocks.hardware_fixed)
            return clocks.hardware_seconds;
    }
    // Reads the machine's clock directly, past the offset and the fixed time, so a set of the
    // system clock has no effect here.
    return static_cast<time_t>(machine_us() / 1000000LL);
}

void kq_clock_hardware_fix(time_t seconds)
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    clocks.hardware_fixed = true;
    clocks.hardware_seconds = seconds;
}

void kq_clock_hardware_release()
{
    std::lock_guard<kq_mutex> guard(clock_lock);
    // The stored seconds remain but are not read again until the next fix.
    clocks.hardware_fixed = false;
}
