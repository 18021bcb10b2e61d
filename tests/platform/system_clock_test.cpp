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
    struct timeval bad = {0, 1000000};
    EXPECT_EQ(kq_clock_settimeofday(&bad), -1);
    kq_clock_release();
}
