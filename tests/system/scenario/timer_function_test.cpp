// The user clock, the alarm in the hardware clock, the wake-up check and the
// firmware-information file, read through the board's nodes, date and od.
#include "system/scenario/timer_function.h"

#include "platform/board/board_ioctl_control.h"
#include "platform/board/system_clock_control.h"
#include "platform/board/shell_command_control.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/scenario_messages.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <vector>

namespace {

using Messages = std::vector<std::string>;

// Fixture for the clock, alarm and firmware tests: each test gets its own device root and settings
// initialised on it, then drives the setters and reads the outcome back through the board's RTC,
// ioctl log or files. The process-wide state the tests touch, such as the fixed hardware clock,
// the timer rows and the wake-up reason, is not part of the root and has to be put back
// separately.
class TimerFunctionTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The board files go in before setting_Initialize, so that the settings start up against
        // this root. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(install_board_files(root));
        setting_Initialize();
    }
    // Done in the destructor, so the clock is released even when a fatal assertion ended the test
    // early.
    ~TimerFunctionTest() override { kq_clock_hardware_release(); }

    // Slot 0 is subtracted from the hardware clock to give the user clock: hardware 08:00 with
    // 3600 in the slot reads 07:00.
    void set_slot0(int value) { ASSERT_EQ(HAL_RTC_WriteOffsetInfo(value, 0), 1); }

    // The alarm the hardware clock holds, as seconds since 1970 (date -u -d @ gives it back).
    long long armed_alarm()
    {
        // The nine fields come in the order of struct tm: second, minute, hour, day, month from 0,
        // years since 1900, weekday. RtcDateTime has the weekday before the day, a month from 1
        // and the full year, hence the reordering and the two additions below.
        int r[9] = {};
        if (kq_board_rtc_alarm(r) != 1)
            return -1;
        RtcDateTime d = {r[0], r[1], r[2], r[6], r[3], r[4] + 1, r[5] + 1900};
        // Through uint32_t, so that a time past 2038 widens to a positive number and cannot be
        // mistaken for the -1 above.
        return static_cast<uint32_t>(HAL_RTC_DateToSecond(&d));
    }

    // Weekday of the armed alarm, 0 for Sunday, the same numbering as %w of date.
    int armed_weekday()
    {
        int r[9] = {};
        kq_board_rtc_alarm(r);
        return r[6];
    }
};

std::string date_of(long long seconds)
{
    // The output keeps its newline, which is why the expected texts end in one. The date and time
    // take 19 characters and a space, so the weekday digit is at index 20.
    return run_tool({"date", "-u", "-d", "@" + std::to_string(seconds), "+%F %T %w"}).out;
}

}  // namespace

TEST_F(TimerFunctionTest, UserClockIsSetThroughTheOffsetAndHeldToItsYears)
{
    // With the hardware clock held still, the user clock can be compared to the exact second.
    kq_clock_hardware_fix(1710057600);  // 2024-03-10 08:00:00
    struct Case {
        RtcDateTime t;
        int result;
        const char* user;  // the user clock afterwards, as date gives it
    } cases[] = {
        {{30, 15, 9, 0, 1, 5, 2040}, 1, "2030-05-01 09:15:00 3\n"},
        {{0, 0, 0, 0, 1, 1, 1999}, 1, "2000-01-01 00:00:00 6\n"},
        {{0, 0, 0, 0, 1, 13, 2013}, -1, "2000-01-01 00:00:00 6\n"},
        {{0, 0, 24, 0, 1, 1, 2013}, -1, "2000-01-01 00:00:00 6\n"},
        {{0, 0, 0, 0, 32, 1, 2013}, -1, "2000-01-01 00:00:00 6\n"},
        {{60, 0, 0, 0, 1, 1, 2013}, -1, "2000-01-01 00:00:00 6\n"},
    };
    // The rows build on each other. 2040 is held to 2030 and 1999 to 2000, and the 30 seconds of
    // the first row are dropped. The four invalid rows must leave the clock the second row set.
    for (const Case& c : cases) {
        EXPECT_EQ(setting_SetTimerTimTime(c.t, 1, 0), c.result);
        long long stored = 0;
        long long now = setting_GetTimerCurrentTime(&stored, 0);
        EXPECT_EQ(stored, now);
        EXPECT_EQ(date_of(now), c.user);
    }
    EXPECT_EQ(setting_SetTimerTimTime({0, 0, 0, 0, 1, 1, 2020}, 0, 0), 1);
    EXPECT_EQ(date_of(setting_GetTimerCurrentTime(nullptr, 0)), "2000-01-01 00:00:00 6\n") << "apply 0 changes nothing";
}

TEST_F(TimerFunctionTest, AlarmIsArmedForTheNextTimeOfTheUserClock)
{
    struct Case {
        long long hardware;
        int slot0;
        int hour, minute;
        long long alarm;
        const char* when;
    } cases[] = {
        {1710057600, 0, 7, 30, 1710142200, "2024-03-11 07:30:00 1\n"},     // passed today: tomorrow
        {1710057600, 3600, 7, 30, 1710059400, "2024-03-10 08:30:00 0\n"},  // user clock 07:00: today
        {1710055820, 0, 7, 30, 1710142220, "2024-03-11 07:30:20 1\n"},     // at 07:30:20 exactly: tomorrow
    };
    // Mode on without applying it: nothing is armed yet, but the applied time in each case below
    // will be.
    setting_SetTimerAlarmMode(1, 0);
    for (const Case& c : cases) {
        kq_clock_hardware_fix(static_cast<time_t>(c.hardware));
        set_slot0(c.slot0);
        // The alarm is the current time plus whole minutes, so the clock's seconds carry over:
        // from 07:30:20 the next 07:30 is armed for 07:30:20 a day later. The current minute
        // counts as passed.
        EXPECT_EQ(setting_SetTimerAlarmTime(c.hour, c.minute, 1), 1);
        EXPECT_EQ(armed_alarm(), c.alarm);
        EXPECT_EQ(date_of(armed_alarm()), c.when);
        EXPECT_EQ(armed_weekday(), c.when[20] - '0');
        // Slot 1 keeps the armed time in hardware seconds, negated.
        EXPECT_EQ(HAL_RTC_GetOffsetInfo(1), -c.alarm);
        EXPECT_EQ(kq_board_rtc_alarm_irq(), 1);
        EXPECT_EQ(setting_GetTimerAlarmState(), 0);
    }
    int hm[2] = {};
    EXPECT_EQ(setting_SetTimerAlarmTime(24, 0, 1), -1);
    EXPECT_EQ(setting_SetTimerAlarmTime(-1, 0, 1), -1);
    EXPECT_EQ(setting_SetTimerAlarmTime(7, 60, 1), -1);
    // The three refused times must leave the last accepted one, 7:30, in place.
    setting_GetTimerAlarmTime(hm);
    EXPECT_EQ(hm[0], 7);
    EXPECT_EQ(hm[1], 30);

    // A driver that cannot arm the interrupt: stored, -1.
    kq_board_dev_fail("/dev/rtc0", 0x7001, EIO);
    EXPECT_EQ(setting_SetTimerAlarmTime(6, 5, 1), -1);
    kq_board_dev_fail_clear();
    setting_GetTimerAlarmTime(hm);
    EXPECT_EQ(hm[0], 6);
}

TEST_F(TimerFunctionTest, AlarmModeSwitchesTheInterruptAndArmsTheStoredTime)
{
    kq_clock_hardware_fix(1710057600);
    // Stored while the mode is off; switching the mode on with apply is what arms it.
    setting_SetTimerAlarmTime(7, 30, 0);
    EXPECT_EQ(setting_SetTimerAlarmMode(4, 1), -1);
    EXPECT_EQ(setting_SetTimerAlarmMode(1, 1), 1);
    EXPECT_EQ(armed_alarm(), 1710142200);
    EXPECT_EQ(kq_board_rtc_alarm_irq(), 1);
    EXPECT_EQ(setting_SetTimerAlarmMode(2, 1), 2);
    EXPECT_EQ(setting_GetTimerAlarmMode(), 2);
    EXPECT_EQ(setting_SetTimerAlarmMode(0, 1), 0);
    EXPECT_EQ(kq_board_rtc_alarm_irq(), 0);
    EXPECT_EQ(setting_GetTimerAlarmMode(), 0);
    EXPECT_EQ(setting_GetTimerAlarmState(), 0);
    // Mode off: the time is stored only.
    EXPECT_EQ(setting_SetTimerAlarmTime(9, 0, 1), 1);
    // The alarm register still holds the old 07:30, since neither switching off nor storing 9:00
    // wrote to it.
    EXPECT_EQ(armed_alarm(), 1710142200);
}

TEST_F(TimerFunctionTest, AlarmWakeUpReArmsADailyAlarmAndRunsTheSleepTimerForItsDuration)
{
    kq_clock_hardware_fix(1710057600);
    struct Case {
        int reason, repeat, duration;
        int result;
        bool rearmed;
        int sleep_ms;  // 0: timer 7 stopped
    } cases[] = {
        {2, 1, 3, 1, true, 3600000},
        {2, 0, 1, 1, false, 1200000},
        {2, 1, 0, 1, true, 0},
        {0, 1, 3, 0, false, 0},
        {1, 1, 3, 0, false, 0},
    };
    // Each case starts from fresh settings and a stopped sleep row, because the timer table
    // outlives the case. The wake-up reason is read first, by timer_function_ProcessWakeup, and
    // timer_function_ProcessWakeupAlarm then acts on it; only reason 2 counts as an alarm.
    for (const Case& c : cases) {
        setting_Initialize();
        kq_board_dev_fail_clear();
        SCN_TIMER_disable_timer(SCN_TIMER_SLEEP);
        kq_board_set_wakeup_reason(c.reason);
        EXPECT_EQ(timer_function_ProcessWakeup(), c.result);
        setting_SetTimerAlarmMode(1, 0);
        setting_SetTimerAlarmTime(7, 30, 0);
        setting_SetTimerRepeat(c.repeat, 0);
        setting_SetTimerDuration(c.duration, 0);
        // Clearing slot 1 makes a re-arm visible: it can hold -1710142200 afterwards only if the
        // alarm was armed again.
        HAL_RTC_WriteOffsetInfo(0, 1);
        timer_function_ProcessWakeupAlarm();
        EXPECT_EQ(HAL_RTC_GetOffsetInfo(1) == -1710142200, c.rearmed) << c.reason << c.repeat << c.duration;
        EXPECT_EQ(scn_timers[SCN_TIMER_SLEEP].enabled.load(), c.sleep_ms != 0 ? 1 : 0);
        if (c.sleep_ms != 0) {
            EXPECT_EQ(scn_timers[SCN_TIMER_SLEEP].interval.load(), c.sleep_ms);
        }
    }
    kq_board_set_wakeup_reason(0);
    // No control node: a normal start.
    ::unlink(root.host("/dev/kq_ioctl").c_str());
    // Reason 2 gave 1 in the cases above, so the 0 here comes from the absent node.
    kq_board_set_wakeup_reason(2);
    EXPECT_EQ(timer_function_ProcessWakeup(), 0);
    kq_board_set_wakeup_reason(0);
}

TEST_F(TimerFunctionTest, InformationFileAsOdReadsItAndTheIdentifierOfTheRoot)
{
    root.make_dir("/nand2/System");
    FWUpdate_write_config();
    std::string id = root.read("/proc/kq_unique_id");
    // 32 hex digits and a newline; the newline is taken off to compare with the UNIQUE_ID line.
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    std::string file = root.read("/nand2/System/kqsys.inf");
    EXPECT_EQ(file, "[MIRANO 2]\r\nFW_VERSION=2.40\r\nFW_DATE=2015/01/20\r\nUNIQUE_ID=" + id + "\r\nLANGUAGE=NA\r\n");
    // With the line ends: 12 + 17 + 20 + 44 + 13 bytes.
    EXPECT_EQ(file.size(), 106u);
    ToolResult od = run_tool({"od", "-c", root.host("/nand2/System/kqsys.inf")});
    // od -c gives every byte four columns and 16 bytes a row, so the 12 bytes of the heading line
    // fit in the first row.
    EXPECT_NE(od.out.find("[   M   I   R   A   N   O       2   ]  \\r  \\n"), std::string::npos) << od.out;

    // Written again at the next start with the same identifier; a root
    // without one gets a new one, kept for the starts after it.
    FWUpdate_write_config();
    EXPECT_EQ(root.read("/nand2/System/kqsys.inf"), file);
    ::unlink(root.host("/proc/kq_unique_id").c_str());
    FWUpdate_write_config();
    std::string made = root.read("/proc/kq_unique_id");
    ASSERT_EQ(made.size(), 33u);
    EXPECT_NE(made.substr(0, 32), id);
    // The first character that is not a lowercase hex digit is the newline at index 32.
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), 32u);
    FWUpdate_write_config();
    EXPECT_EQ(root.read("/proc/kq_unique_id"), made);

    EXPECT_EQ(FWUpdate_version_text("2.40b"), "2.40");
    EXPECT_EQ(FWUpdate_version_text("2.40"), "2.40");
    EXPECT_EQ(FWUpdate_version_text("b"), "");

    // Unwritable: the failure line, nothing else.
    ::system(("rm -rf " + root.host("/nand2/System")).c_str());
    testing::internal::CaptureStdout();
    FWUpdate_write_config();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FWUpdate_write_config: Writing new file\nFWUpdate_write_config: File creat fail\n");
}

TEST(UniqueIdTest, TwoRootsHaveTwoIdentifiers)
{
    // The identifiers are copied out because each root lives for one pass of the loop only.
    std::string ids[2];
    for (std::string& id : ids) {
        DeviceRoot root;
        ASSERT_TRUE(install_board_files(root));
        id = root.read("/proc/kq_unique_id");
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(TimerFunctionTest, LoadDefaultsKeepsRegionAndLanguageAndSetsTheRest)
{
    setting_SetSystemRegion(1, 0);
    setting_SetDisplayLanguage(8, 0);
    setting_SetSystemPan(3, 0);
    setting_SetSystemUSBMode(1, 0);
    setting_SetVexUserClarity(7, 0);
    setting_SetDisplayBrightness(8, 0);
    setting_SetTimerAlarmTime(6, 45, 0);
    struct Refused {
        int value, apply, result;
    } refused[] = {{2, 1, -1}, {0, 1, 0}, {1, 0, 1}, {-1, 1, -1}};
    // Defaults load only for value 1 with apply 1. Other valid calls just return the value, and
    // out-of-range ones -1. The pan of 3 is the witness, as its default is 10.
    for (const Refused& r : refused) {
        EXPECT_EQ(setting_SetSystemLoadDefault(r.value, r.apply), r.result);
        EXPECT_EQ(setting_GetSystemPan(), 3) << "nothing loaded";
    }
    EXPECT_EQ(setting_SetSystemLoadDefault(1, 1), 1);
    EXPECT_EQ(setting_GetSystemRegion(), 1);
    EXPECT_EQ(setting_GetDisplayLanguage(), 8);
    EXPECT_EQ(setting_GetSystemPan(), 10);
    EXPECT_EQ(setting_GetSystemUSBMode(), 0);
    EXPECT_EQ(setting_GetDisplayBrightness(), 4);
    EXPECT_EQ(setting_GetVexUserClarity(), 0) << "user presets are flat again";
    EXPECT_EQ(setting_GetTimerSleep(), 0);
    int limits = 0;
    // Adds one for each matching entry in this root's log, so a missing limit and a surplus one
    // both fail.
    for (const BoardLogEntry& e : read_ioctl_log(root))
        limits += board_log_text(e) == "/dev/kq_ioctl 98 2000";
    EXPECT_EQ(limits, 2);
}

TEST_F(TimerFunctionTest, FormatRunsTheCommandAndAnswersMinusOne)
{
    SCN_Message_Queue_Init();
    // The -1 comes back whether or not the command ran, so the shell history is what tells the
    // cases apart; it must start empty.
    kq_board_shell_clear();
    EXPECT_EQ(setting_SetFormatDevice(0, 1), -1);
    EXPECT_EQ(setting_SetFormatDevice(1, 0), -1);
    EXPECT_EQ(kq_board_shell_history(), std::vector<std::string>{});

    // A USB cable connected: the hold is released, the USB event is left to the scenario.
    set_state_ums_cable(0);
    EXPECT_EQ(setting_SetFormatDevice(1, 1), -1);
    EXPECT_EQ(kq_board_shell_history(), std::vector<std::string>{"format i fat \"MIRANO 2\""});
    EXPECT_EQ(get_state_power_wakelock(), 2) << "kept awake while the cable is in";
    EXPECT_EQ(get_state_ums_lock(), 1);
    // Taking the mutex succeeds only if the format gave it back; it is released at once for the
    // second format below.
    EXPECT_EQ(pthread_mutex_trylock(&g_format_mutex), 0);
    pthread_mutex_unlock(&g_format_mutex);
    // Drops what the first format posted, so that the front message checked below belongs to the
    // second.
    take_scenario_messages();

    // No cable: a library build is requested; the formatted storage keeps its folders.
    root.make_dir("/nand2/System");
    set_state_ums_cable(1);
    EXPECT_EQ(setting_SetFormatDevice(1, 1), -1);
    EXPECT_TRUE(root.exists("/nand2/System"));
    Messages posted = take_scenario_messages();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front(), "message 1 (0)");
    SCN_Message_Queue_Destroy();
}
