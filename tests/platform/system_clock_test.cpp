/*
 * Checks that the settable system clock, the monotonic clock and the hardware clock can be set,
 * fixed or frozen without moving one another or the machine's own time. A set, fix or freeze stays
 * in force until its release call, so each test ends with the releases it needs. Running clocks
 * are compared with a margin of 5 seconds because time passes between the calls.
 */
#include "platform/board/system_clock.h"
#include "platform/board/system_clock_control.h"

#include <gtest/gtest.h>

TEST(SystemClock, SettingTheClockMovesOnlyOurClock)
{
    struct timeval before;
    ::gettimeofday(&before, nullptr);
    struct timeval target = {before.tv_sec + 86400 * 365, 0};
    ASSERT_EQ(kq_clock_settimeofday(&target), 0);
    struct timeval ours;
    kq_clock_gettimeofday(&ours);
    struct timeval machine;
    ::gettimeofday(&machine, nullptr);
    EXPECT_GE(ours.tv_sec, target.tv_sec);
    EXPECT_LT(ours.tv_sec, target.tv_sec + 5);
    EXPECT_LT(machine.tv_sec, before.tv_sec + 5);
    kq_clock_release();
}

TEST(SystemClock, FixedClockStandsStillAndFollowsASet)
{
    struct timeval t = {1700000000, 250000};
    kq_clock_fix(&t);
    struct timeval a;
    kq_clock_gettimeofday(&a);
    EXPECT_EQ(a.tv_sec, 1700000000);
    EXPECT_EQ(a.tv_usec, 250000);
    EXPECT_EQ(kq_clock_time(nullptr), 1700000000);
    struct timeval later = {1800000000, 0};
    kq_clock_settimeofday(&later);
    EXPECT_EQ(kq_clock_time(nullptr), 1800000000);
    // One past the largest microsecond value, 999999, so the set must be refused.
    struct timeval bad = {0, 1000000};
    EXPECT_EQ(kq_clock_settimeofday(&bad), -1);
    kq_clock_release();
}

TEST(SystemClock, MonotonicClockIgnoresSetsAndFreezes)
{
    struct timespec a {};
    ASSERT_EQ(kq_clock_monotonic(&a), 0);
    struct timeval now;
    kq_clock_gettimeofday(&now);
    struct timeval ahead = {now.tv_sec + 3600, 0};
    kq_clock_settimeofday(&ahead);
    struct timespec b {};
    kq_clock_monotonic(&b);
    EXPECT_LT(b.tv_sec - a.tv_sec, 5);
    kq_clock_release();

    struct timespec frozen = {100, 999999000};
    kq_clock_monotonic_freeze(&frozen);
    // 999999000 ns plus 2 us is 1000001000 ns, which has to carry into the seconds: 101 s and 1000
    // ns.
    kq_clock_monotonic_advance_us(2);
    struct timespec c {};
    kq_clock_monotonic(&c);
    EXPECT_EQ(c.tv_sec, 101);
    EXPECT_EQ(c.tv_nsec, 1000);
    kq_clock_monotonic_release();
    kq_clock_monotonic(&c);
    // After the release the clock is back on running time, so it may not be behind the reading
    // taken before the freeze.
    EXPECT_GE(c.tv_sec, b.tv_sec);
    EXPECT_EQ(kq_clock_monotonic(nullptr), -1);
}

TEST(SystemClock, HardwareClockIgnoresSystemTimeSetsAndCanBeFixed)
{
    time_t machine = ::time(nullptr);
    struct timeval target = {machine + 86400 * 30, 0};
    ASSERT_EQ(kq_clock_settimeofday(&target), 0);
    time_t hw = kq_clock_hardware_time();
    EXPECT_GE(hw, machine);
    EXPECT_LT(hw, machine + 5);
    kq_clock_hardware_fix(1710057600);
    EXPECT_EQ(kq_clock_hardware_time(), 1710057600);
    // Sets the system clock once more while the hardware clock is fixed, since a fixed value must
    // withstand it as well.
    kq_clock_settimeofday(&target);
    EXPECT_EQ(kq_clock_hardware_time(), 1710057600);
    kq_clock_hardware_release();
    EXPECT_LT(kq_clock_hardware_time(), machine + 5);
    kq_clock_release();
}
