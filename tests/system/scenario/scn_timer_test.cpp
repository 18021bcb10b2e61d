#include "system/scenario/scn_timer.h"
#include "system/base/number_text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr int ROW = SCN_TIMER_FUNCTION_KEY;  // a 60 ms periodic row
int calls = 0;
int enabled_during_call = -1;
int remaining_during_call = -1;

void count_call(void*)
{
    ++calls;
    enabled_during_call = scn_timers[ROW].enabled.load();
    remaining_during_call = scn_timers[ROW].remaining.load();
}

void rearm_own_row(void*)
{
    ++calls;
    SCN_TIMER_reset_timer(ROW);
}

// The number of 5 ms advances until the row fires, 0 when it does not within max.
int advances_until_call(int max)
{
    int before = calls;
    for (int i = 1; i <= max; ++i) {
        SCN_TIMER_process_timers(5);
        if (calls != before)
            return i;
    }
    return 0;
}

class ScnTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls = 0;
        scn_timers[ROW].callback = count_call;
    }
};

}  // namespace

TEST_F(ScnTimerTest, PeriodicRowFiresOnEveryTwelfthAdvanceAndIsReArmedBeforeItsCallback)
{
    SCN_TIMER_reset_timer(ROW);
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(enabled_during_call, 1);
    EXPECT_EQ(remaining_during_call, 60);
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(calls, 2);
}

TEST_F(ScnTimerTest, OneShotRowIsDisabledBeforeItsCallbackAndFiresOnce)
{
    scn_timers[ROW].type = SCN_TIMER_ONE_SHOT;
    SCN_TIMER_reset_timer(ROW);
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(enabled_during_call, 0);
    EXPECT_EQ(advances_until_call(100), 0);
}

TEST_F(ScnTimerTest, OneShotCallbackMayReArmItsOwnRow)
{
    scn_timers[ROW].type = SCN_TIMER_ONE_SHOT;
    scn_timers[ROW].callback = rearm_own_row;
    SCN_TIMER_reset_timer(ROW);
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(scn_timers[ROW].enabled.load(), 1);
}

TEST_F(ScnTimerTest, ZeroIntervalNeverFiresAndNewIntervalWaitsForTheNextReset)
{
    SCN_TIMER_set_interval(ROW, 0);
    SCN_TIMER_reset_timer(ROW);
    EXPECT_EQ(advances_until_call(200), 0);

    SCN_TIMER_set_interval(ROW, 100);
    SCN_TIMER_reset_timer(ROW);
    SCN_TIMER_set_interval(ROW, 10);  // does not shorten the countdown under way
    EXPECT_EQ(advances_until_call(100), 20);
    EXPECT_EQ(advances_until_call(100), 2);
}

TEST_F(ScnTimerTest, ExpiryHappensOncePerCallWithoutCatchingUp)
{
    SCN_TIMER_reset_timer(ROW);
    SCN_TIMER_process_timers(1000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scn_timers[ROW].remaining.load(), 60);
}

TEST_F(ScnTimerTest, InvalidTypeIsReportedStoppedAndStillCalledOnce)
{
    scn_timers[ROW].type = 7;
    SCN_TIMER_reset_timer(ROW);
    testing::internal::CaptureStdout();
    EXPECT_EQ(advances_until_call(100), 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SCN_TIMER_process_timers] ERROR - invalid timer type (7)!\n");
    EXPECT_EQ(enabled_during_call, 0);
    EXPECT_EQ(advances_until_call(100), 0);
}

TEST(ScnTimer, AllRowsAreArmedAndStoppedWithId14AndBadIdsChangeNothing)
{
    for (ScnTimer& row : scn_timers)
        EXPECT_EQ(row.enabled.load(), 0);
    EXPECT_EQ(SCN_TIMER_reset_timer(SCN_TIMER_ALL), 1);
    for (ScnTimer& row : scn_timers) {
        EXPECT_EQ(row.enabled.load(), 1);
        EXPECT_EQ(row.remaining.load(), row.interval.load());
    }
    testing::internal::CaptureStdout();
    SCN_TIMER_disable_timer(15);
    SCN_TIMER_reset_timer(-1);
    SCN_TIMER_set_interval(14, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SCN_TIMER_disable_timer] ERROR - invalid parameter (15)!\n"
              "[SCN_TIMER_reset_timer] ERROR - invalid parameter (-1)!\n"
              "[SCN_TIMER_set_interval] ERROR - invalid parameter (14)!\n");
    EXPECT_EQ(scn_timers[3].enabled.load(), 1);
    EXPECT_EQ(SCN_TIMER_disable_timer(SCN_TIMER_ALL), 0);
    for (ScnTimer& row : scn_timers)
        EXPECT_EQ(row.enabled.load(), 0);
}

TEST(ScnTimer, FixedIntervalsAndTypesOfTheTable)
{
    struct Row {
        int id, type, interval;
    };
    const Row rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 2000}, {4, 0, 1000}, {5, 1, 60}, {6, 1, 500},
                        {7, 0, 0}, {8, 0, 800}, {9, 1, 100}, {10, 0, 3500}, {11, 0, 5000}, {12, 0, 1000},
                        {13, 0, 5000}};
    for (const Row& r : rows) {
        EXPECT_EQ(scn_timers[r.id].type.load(), r.type) << r.id;
        EXPECT_EQ(scn_timers[r.id].interval.load(), r.interval) << r.id;
        EXPECT_NE(scn_timers[r.id].callback, nullptr) << r.id;
    }
}

TEST(ScnTimer, IsNumberAcceptsOnlyASignedRunOfDigits)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {{"42", 1}, {"+7", 1}, {"-0", 1}, {"007", 1}, {"", 0},  {"+", 0},
                          {"-", 0},  {"4a", 0}, {" 4", 0}, {"4 ", 0},  {"+-4", 0}, {"1.5", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(isnumber(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(isnumber(nullptr), 0);
}

TEST(ScnTimer, NanoTickIsTheNanosecondFieldOfTheMonotonicClock)
{
    for (int i = 0; i < 100; ++i) {
        long tick = getNanoTick();
        EXPECT_GE(tick, 0);
        EXPECT_LE(tick, 999999999);
    }
}

// The scenario thread waits for exactly the step in which the first running
// row fires: never a step late, never a wake-up early for nothing.
TEST_F(ScnTimerTest, StepsUntilExpiryIsTheAdvanceOnWhichTheFirstRowFires)
{
    SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 0);
    scn_timers[ROW].type = SCN_TIMER_ONE_SHOT;
    for (int interval = 1; interval <= 130; ++interval) {
        SCN_TIMER_set_interval(ROW, interval);
        SCN_TIMER_reset_timer(ROW);
        int steps = SCN_TIMER_steps_until_expiry();
        EXPECT_EQ(advances_until_call(100), steps) << interval;
        EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 0) << interval;
    }
    // The earliest of two rows counts; a row of interval 0 never does.
    SCN_TIMER_set_interval(ROW, 60);
    SCN_TIMER_reset_timer(ROW);
    SCN_TIMER_reset_timer(SCN_TIMER_HOLD_ERASE_POPUP);  // 1000 ms
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_DIM);           // interval 0
    EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 12);
    SCN_TIMER_disable_timer(ROW);
    EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 200);
    SCN_TIMER_disable_timer(SCN_TIMER_ALL);
}

// A step that ended before a row was started does not count for it: the
// thread accounts for its idle steps after they passed.
TEST_F(ScnTimerTest, AStepThatEndedBeforeARowsStartLeavesItsCountdown)
{
    long long before = scn_timer_now_ns();
    SCN_TIMER_reset_timer(ROW);
    SCN_TIMER_process_step(before - 1);
    EXPECT_EQ(scn_timers[ROW].remaining.load(), 60);
    SCN_TIMER_process_step(scn_timer_now_ns());
    EXPECT_EQ(scn_timers[ROW].remaining.load(), 55);
    SCN_TIMER_disable_timer(ROW);
}

// A resting row keeps its grid: its expiries are counted and re-armed but not
// called, the thread is not asked to wake for it, and after a wake it is
// called at the expiry it would have reached anyway. A reset ends the rest.
TEST_F(ScnTimerTest, ARestingRowCountsItsPeriodsUncalledAndAWakeCallsItAtItsNextExpiry)
{
    SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    SCN_TIMER_reset_timer(ROW);
    for (int i = 0; i < 3; ++i)
        SCN_TIMER_process_timers(5);
    SCN_TIMER_rest(ROW);
    EXPECT_EQ(SCN_TIMER_is_resting(ROW), 1);
    EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 0) << "nothing to wake for";
    EXPECT_EQ(advances_until_call(100), 0);
    // 103 advances since the reset: 7 into the ninth period of 12.
    EXPECT_EQ(scn_timers[ROW].remaining.load(), 60 - 7 * 5);
    EXPECT_EQ(scn_timers[ROW].enabled.load(), 1);

    SCN_TIMER_wake(ROW);
    EXPECT_EQ(SCN_TIMER_is_resting(ROW), 0);
    EXPECT_EQ(SCN_TIMER_steps_until_expiry(), 5);
    EXPECT_EQ(advances_until_call(100), 5);
    EXPECT_EQ(advances_until_call(100), 12) << "awake again until the next rest";
    EXPECT_EQ(calls, 2);

    SCN_TIMER_rest(ROW);
    SCN_TIMER_reset_timer(ROW);
    EXPECT_EQ(SCN_TIMER_is_resting(ROW), 0);
    EXPECT_EQ(advances_until_call(100), 12);
    SCN_TIMER_disable_timer(ROW);
}

// The thread accounts for its steps after they passed: a wake that came after
// the end of the step in which the row expires leaves that expiry uncalled,
// and the row is called one period later, on its grid.
TEST_F(ScnTimerTest, AWakeAfterTheEndOfAnExpiringStepWaitsForTheNextExpiry)
{
    SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    SCN_TIMER_reset_timer(ROW);
    for (int i = 0; i < 11; ++i)
        SCN_TIMER_process_step(scn_timer_now_ns());
    SCN_TIMER_rest(ROW);
    long long step_end = scn_timer_now_ns() - 1;
    SCN_TIMER_wake(ROW);
    SCN_TIMER_process_step(step_end);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(scn_timers[ROW].remaining.load(), 60);
    int steps = 0;
    while (calls == 0 && steps < 100) {
        SCN_TIMER_process_step(scn_timer_now_ns());
        ++steps;
    }
    EXPECT_EQ(steps, 12);
    SCN_TIMER_disable_timer(ROW);
}
