// The timer commands through the registry, and the clock command against
// date and python's calendar.timegm with the hardware clock fixed.
#include "platform/board/board_ioctl_control.h"
#include "platform/board/system_clock.h"
#include "platform/board/system_clock_control.h"
#include "system/scenario/scn_timer.h"
#include "system/scenario/timer_function.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "system/settings/setting_record.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tests/ui_bridge/commands/setting_command_rows.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"

#include <atomic>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

// This is 14 November 2023, 22:13:20 UTC, a moment none of the tests below sets, so a clock that
// was not changed cannot pass for one that was.
constexpr time_t kHardwareClock = 1700000000;  // the board's clock, fixed

// Folds two fields into the one int a row can check: the interval while the timer is enabled, 0
// while it is not. Choice 3 gives 1 x 1800000; after choice 0 the product is 0 whatever interval
// is left in the slot.
int sleep_timer() { return scn_timers[SCN_TIMER_SLEEP].enabled.load() * scn_timers[SCN_TIMER_SLEEP].interval.load(); }
// Reads the interval alone, so it says nothing about whether the timer is running.
int power_off_interval() { return scn_timers[SCN_TIMER_AUTO_POWER_OFF].interval.load(); }
// The cast keeps the value: the latest time used here, 1893456000, is below the int limit of
// 2147483647.
int user_clock() { return static_cast<int>(setting_GetTimerCurrentTime(nullptr, 0)); }

long engine_clock()
{
    // Starts at 0 so that a call that wrote nothing would show up as a time decades away, far
    // outside the one second allowed below.
    long seconds = 0;
    s3wa_knlGetCurrentTime(&seconds);
    return seconds;
}

// Formats in UTC whatever the host's time zone. The tool's closing newline is kept, which is why
// the expected texts end in one.
std::string date_u(long long seconds) { return run_tool({"date", "-u", "-d", "@" + std::to_string(seconds)}).out; }

// Takes the fields as the text of a Python tuple, with months counted from 1. A failed run is
// reported with the tool's error output and would otherwise count as whatever number its output
// starts with, 0 if none.
long long python_timegm(const std::string& fields)
{
    ToolResult r = run_tool({"python3", "-c", "import calendar; print(calendar.timegm((" + fields + ")))"});
    EXPECT_EQ(r.status, 0) << r.err;
    return std::atoll(r.out.c_str());
}

class TimerCommandTest : public SettingCommandTest {
protected:
    void SetUp() override
    {
        // The base comes first, so the root and the settings exist before the clock is fixed.
        SettingCommandTest::SetUp();
        kq_clock_hardware_fix(kHardwareClock);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the clocks are let go while the base's root is
        // still there.
        kq_clock_hardware_release();
        kq_clock_release();
        SettingCommandTest::TearDown();
    }
};

}  // namespace

TEST_F(TimerCommandTest, TimerTable)
{
    // The rows build on each other. The alarm time is set while the alarm is off, so the interrupt
    // stays 0; mode 2 then arms it and mode 0 disarms it. Refused times leave 7|30 to be read
    // back. Sleep choice 3 is 3 x 10 x 60000 = 1800000 ms, and the refused 13 leaves that timer
    // running. Auto-off takes 8 and refuses 9, the number its message gives as max.
    run_all({
        {.name = "SetTimAlarmDuration", .args = {"6"}, .result = 6, .store = setting_GetTimerAlarmDuration, .stored = 6},
        {.name = "GetTimAlarmDuration", .args = {}, .result = 6},
        {.name = "SetTimAlarmDuration", .args = {"7"}, .result = -1, .store = setting_GetTimerAlarmDuration, .stored = 6},
        {.name = "SetTimAlarmRepeat", .args = {"1"}, .result = 1, .store = setting_GetTimerAlarmRepeat, .stored = 1},
        {.name = "GetTimAlarmRepeat", .args = {}, .result = 1},
        {.name = "SetTimAlarmRepeat", .args = {"2"}, .result = -1, .store = setting_GetTimerAlarmRepeat, .stored = 1},
        // The alarm time is armed in the hardware clock only while the alarm is on.
        {.name = "SetTimAlarmTime", .args = {"7", "30"}, .result = 1, .store = kq_board_rtc_alarm_irq, .stored = 0},
        {.name = "GetTimAlarmTime", .args = {"alarm"}, .result = 1, .variables = {"alarm=7|30"}},
        {.name = "SetTimAlarmMode", .args = {"2"}, .result = 2, .store = kq_board_rtc_alarm_irq, .stored = 1},
        {.name = "GetTimAlarmMode", .args = {}, .result = 2},
        {.name = "SetTimAlarmMode", .args = {"4"}, .result = -1, .store = setting_GetTimerAlarmMode, .stored = 2},
        {.name = "SetTimAlarmTime", .args = {"24", "0"}, .result = -1},
        {.name = "SetTimAlarmTime", .args = {"6"}, .result = -1},
        {.name = "GetTimAlarmTime", .args = {"alarm"}, .result = 1, .variables = {"alarm=7|30"}},
        {.name = "GetTimAlarmTime", .args = {}, .result = -1},
        {.name = "SetTimAlarmMode", .args = {"0"}, .result = 0, .store = kq_board_rtc_alarm_irq, .stored = 0},
        {.name = "GetTimAlarmState", .args = {}, .result = 5, .before = [] { user_setting.alarm_state = 5; }},
        {.name = "SetTim24HDisplay", .args = {"1"}, .result = 1, .store = setting_GetTimer24HourDisplay, .stored = 1},
        {.name = "GetTim24HDisplay", .args = {}, .result = 1},
        {.name = "SetTim24HDisplay", .args = {"2"}, .result = -1, .store = setting_GetTimer24HourDisplay, .stored = 1},
        // Sleep choice n runs the sleep timer for n x 10 minutes; 0 stops it.
        {.name = "SetTimSleep", .args = {"3"}, .result = 3, .store = sleep_timer, .stored = 1800000},
        {.name = "GetTimSleep", .args = {}, .result = 3},
        {.name = "SetTimSleep", .args = {"13"}, .result = -1, .store = sleep_timer, .stored = 1800000},
        {.name = "SetTimSleep", .args = {"0"}, .result = 0, .store = sleep_timer, .stored = 0},
        {.name = "SetTimAutoOff", .args = {"8"}, .result = 8, .store = power_off_interval, .stored = 1800000},
        {.name = "GetTimAutoOff", .args = {}, .result = 8},
        {.name = "SetTimAutoOff", .args = {"9"}, .result = -1, .store = setting_GetTimerAutoOff, .stored = 8,
         .printed = "[setting_SetTimerAutoOff] invalid argument 9 (max 9)\n"},
        {.name = "SetTimAutoOff", .args = {}, .result = -1},
        // The timer submenu's rows: the date rows for 1, the timers for any other mode.
        {.name = "SetTimSettingMode", .args = {"1"}, .result = 3},
        {.name = "SetTimSettingMode", .args = {"0"}, .result = 3},
        {.name = "SetTimSettingMode", .args = {}, .result = -1},
    });
}

// The movie's month 2 is March; the user clock drops the seconds, the system
// clock follows it and the engine's clock reads 2940 s less.
TEST_F(TimerCommandTest, TheClockSetsTheUserAndSystemClocksAsDateAndTimegmCountThem)
{
    struct Case {
        std::vector<std::string> args;
        // The same moment as args in timegm's terms: the month one higher, the seconds 0 and the
        // year already limited.
        const char* timegm;
        long long user;
        const char* date;
    } cases[] = {
        {{"2024", "2", "10", "8", "0", "30"}, "2024, 3, 10, 8, 0, 0", 1710057600, "Sun Mar 10 08:00:00 UTC 2024\n"},
        {{"2024", "11", "31", "23", "59", "0"}, "2024, 12, 31, 23, 59, 0", 1735689540, "Tue Dec 31 23:59:00 UTC 2024\n"},
        // The year is held to 2000..2030.
        {{"2041", "0", "1", "0", "0", "0"}, "2030, 1, 1, 0, 0, 0", 1893456000, "Tue Jan  1 00:00:00 UTC 2030\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // Checks the table's own number first, so a wrong expectation is not mistaken for a wrong
        // clock.
        EXPECT_EQ(python_timegm(c.timegm), c.user);
        // Takes out the keys logged so far, so the check at the end of the round sees those of
        // this call alone.
        movie->sent();
        EXPECT_EQ(call("SetTimTime", c.args), 1);
        // The first case asks for 08:00:30 and must read 1710057600, which is 08:00:00.
        EXPECT_EQ(user_clock(), c.user);
        EXPECT_EQ(date_u(user_clock()), c.date);
        // The system clock may tick between the call and this read, so one second is allowed.
        EXPECT_NEAR(static_cast<double>(kq_clock_time(nullptr)), static_cast<double>(c.user), 1.0);
        // For the first case this is 1710057600 - 2940 = 1710054660.
        EXPECT_NEAR(static_cast<double>(engine_clock()), static_cast<double>(c.user - 2940), 1.0);
        EXPECT_EQ(movie->sent(), std::vector<std::string>{"F12"});
    }
}

TEST_F(TimerCommandTest, ARefusedClockLeavesBothClocksAndRefreshesTheMovie)
{
    // Gives both clocks a known time, different from the fixed hardware time, that the refused
    // calls must leave alone.
    ASSERT_EQ(call("SetTimTime", {"2024", "2", "10", "8", "0", "30"}), 1);
    // Each entry has one field just outside its range: hour 24, month 12 and -1 (months run 0 to
    // 11), day 0 and 32, minute 60, second 60. The seconds are checked even though an accepted
    // time drops them.
    const std::vector<std::vector<std::string>> refused = {
        {"2024", "2", "10", "24", "0", "0"}, {"2024", "12", "1", "0", "0", "0"}, {"2024", "-1", "1", "0", "0", "0"},
        {"2024", "1", "0", "0", "0", "0"},   {"2024", "1", "32", "0", "0", "0"}, {"2024", "1", "1", "0", "60", "0"},
        {"2024", "1", "1", "0", "0", "60"},
    };
    for (const std::vector<std::string>& args : refused) {
        // The year is left out of the trace because it is 2024 in all the entries.
        SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3] + " " + args[4] + " " + args[5]);
        movie->sent();
        EXPECT_EQ(call("SetTimTime", args), -1);
        EXPECT_EQ(user_clock(), 1710057600);
        EXPECT_NEAR(static_cast<double>(kq_clock_time(nullptr)), 1710057600.0, 1.0);
        // The refresh is sent for a refused time as well, unlike the call with a missing argument
        // below.
        EXPECT_EQ(movie->sent(), std::vector<std::string>{"F12"});
    }
    movie->sent();
    EXPECT_EQ(call("SetTimTime", {"2024", "2", "10", "8", "0"}), -1) << "five of the six";
    EXPECT_EQ(movie->sent(), std::vector<std::string>{}) << "a call without its arguments does nothing";
}

// While the engine reads its clock the command waits, and sets both clocks
// only once the lock is free.
TEST_F(TimerCommandTest, TheClockIsSetUnderTheEngineClocksLock)
{
    // Taken before the setter thread starts, so the command cannot get past the lock until this
    // thread lets it go.
    pthread_mutex_lock(&g_clock_mutex);
    // 0 stands for "not answered yet"; the command itself answers 1 or -1.
    std::atomic<int> result{0};
    std::atomic<pid_t> tid{0};
    std::thread setter([&] {
        // The kernel's thread number, since that is what names the directories under
        // /proc/self/task; a pthread_t would not do.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = call("SetTimTime", {"2024", "2", "10", "8", "0", "30"});
    });
    // The first wait of the command is the lock: once its thread sleeps, all
    // it did before the lock is done.
    auto sleeping = [&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread's name stands in parentheses and may itself hold spaces or a ")", so the
        // search runs from the end. In "12 (a) b) S 1" the state letter is two places after the
        // last ")".
        size_t at = line.rfind(')');
        // A file that could not be read gives an empty line, which counts as not sleeping. S is
        // the state of a thread in an interruptible wait.
        return at != std::string::npos && at + 2 < line.size() && line[at + 2] == 'S';
    };
    // Also ends when the command has answered, so a command that never takes the lock fails at the
    // next check instead of using up the wait.
    EXPECT_TRUE(wait_until([&] { return result.load() != 0 || (tid.load() != 0 && sleeping()); }));
    // An expectation, not an assertion: returning here would skip the unlock and the join, and
    // destroying a thread that was not joined ends the program.
    EXPECT_EQ(result.load(), 0) << "the command did not wait for the lock";
    EXPECT_NE(user_clock(), 1710057600) << "the user clock was set outside the lock";
    // Must come before the join, or the two threads would wait for each other for ever.
    pthread_mutex_unlock(&g_clock_mutex);
    setter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(user_clock(), 1710057600);
}
