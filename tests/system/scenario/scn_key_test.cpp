// The key machine on a frozen monotonic clock with 60 ms ticks, as timer 5
// runs it: short, long and repeat timing by screen state, the power key's
// one-second hold, and a user clock set during a press.
#include "system/scenario/scn_key.h"

#include "platform/board/system_clock.h"
#include "platform/board/system_clock_control.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/ui_keys.h"
#include "ui_bridge/host/flash_host.h"
#include "text/screen/display.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int TICK_MS = 60;

// Timer 5's calls of the key machine, by the step they came in.
int timer_step = 0;
std::vector<int> tick_steps;

void counted_key_tick(void*)
{
    tick_steps.push_back(timer_step);
    SCN_DEV_process_function_key(nullptr);
}

class ScnKeyTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_board_files(root));
        setting_LoadUserSetting();
        struct timespec t0 = {5000, 0};
        kq_clock_monotonic_freeze(&t0);
        keys.reset();  // SetUp runs again per case: one movie at a time
        keys = std::make_unique<UiKeyWatch>(root);
        set_state_mode(0);
        set_state_background_mode(0);
        set_state_hold(0);
        set_state_lcd(STATE_LCD_ON);
        set_state_play(1);
        set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);  // a shutdown request does nothing
        SCN_DEV_reset_function_key_process_timer();
    }
    void TearDown() override
    {
        keys.reset();
        kq_clock_monotonic_release();
        kq_clock_release();
    }

    std::unique_ptr<UiKeyWatch> keys;  // a running movie, so that signal keys are sent

    // One tick of timer 5 after `ms` more milliseconds (the first at the press).
    void tick(long us = TICK_MS * 1000L)
    {
        kq_clock_monotonic_advance_us(us);
        SCN_DEV_process_function_key(nullptr);
    }

    // Key events queued for the movie since the last call, as "down 0x2500".
    std::vector<std::string> key_events()
    {
        std::vector<std::string> got;
        while (QueueMessage* m = SCN_Flash_KeyEvent_Queue_Get_Message()) {
            const int* e = static_cast<const int*>(m->data);
            char text[32];
            std::snprintf(text, sizeof text, "%s 0x%04X", e[0] == 10 ? "down" : "up", e[1]);
            got.push_back(text);
            message_queue_destroy_message(m);
        }
        return got;
    }

    // What a run of timer 5 gave, each by its step.
    struct KeyTimerRun {
        std::vector<int> ticks;                           // the key machine's calls
        std::vector<std::pair<int, std::string>> events;  // key events to the movie
        int resting = 0;                                  // the timer at rest at the end
    };

    // Timer 5 as the scenario thread runs it, 5 ms a step for `steps` steps
    // from the timer's reset, its calls of the key machine counted; `press`
    // is called with each step before the step's time passes. The machine's
    // own callback is put back afterwards.
    KeyTimerRun run_key_timer(int steps, const std::function<void(int step)>& press)
    {
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        const ScnTimerCallback saved = scn_timers[SCN_TIMER_FUNCTION_KEY].callback;
        scn_timers[SCN_TIMER_FUNCTION_KEY].callback = counted_key_tick;
        tick_steps.clear();
        SCN_DEV_reset_function_key_process_timer();
        KeyTimerRun run;
        for (timer_step = 1; timer_step <= steps; ++timer_step) {
            press(timer_step);
            kq_clock_monotonic_advance_us(5000);
            SCN_TIMER_process_step(scn_timer_now_ns());
            for (const std::string& e : key_events())
                run.events.push_back({timer_step, e});
        }
        run.resting = SCN_TIMER_is_resting(SCN_TIMER_FUNCTION_KEY);
        scn_timers[SCN_TIMER_FUNCTION_KEY].callback = saved;
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        run.ticks = tick_steps;
        return run;
    }
};

}  // namespace

// Timer 5 as the scenario thread runs it, 5 ms a step: with no key down the
// machine is not called; a press between two ticks is seen at the next point
// of the 60 ms grid that the timer's reset set, and the short, long, repeat
// and release actions and the key-up come at the ticks they came at when the
// timer ran all along (the press at 180 ms, the long press 360 ms later, a
// repeat every 180 ms, the release in the tick after the key is let go and
// the key-up a tick later). Then the machine rests again.
TEST_F(ScnKeyTest, TheKeyTimerRestsWithNoKeyDownAndTicksOnItsGridForAPress)
{
    KeyTimerRun run;
    const std::string out = captured_stdout([&] {
        run = run_key_timer(240, [](int step) {
            if (step == 30)
                SCN_DEV_function_key_process_NEXTSONG(1);
            if (step == 186)
                SCN_DEV_function_key_process_NEXTSONG(0);
        });
    });
    EXPECT_EQ(run.resting, 1) << "resting again after the key-up";

    std::vector<int> expected_ticks = {12};
    for (int step = 36; step <= 204; step += 12)
        expected_ticks.push_back(step);
    EXPECT_EQ(run.ticks, expected_ticks) << "no tick from 13 to 35 nor after 204";
    const std::vector<std::pair<int, std::string>> expected_events = {
        {36, "down 0x2500"}, {108, "down 0x2500"}, {144, "down 0x2500"},
        {180, "down 0x2500"}, {192, "up 0x7700"}, {204, "up 0x2500"}};
    EXPECT_EQ(run.events, expected_events);
    EXPECT_NE(out.find("KEY_ACTION_FF_RELEASE"), std::string::npos);
}

// A tap while the timer rests, pressed and released between two points of
// its grid: the wake holds until the next point, whose tick sends the key
// down; the key goes up a tick later, and the timer rests again.
TEST_F(ScnKeyTest, ATapWhileTheKeyTimerRestsIsTakenAtTheNextPointOfItsGrid)
{
    const KeyTimerRun run = run_key_timer(96, [](int step) {
        if (step == 26)
            SCN_DEV_function_key_process_PLAYPAUSE(1);
        if (step == 34)
            SCN_DEV_function_key_process_PLAYPAUSE(0);
    });
    EXPECT_EQ(run.resting, 1);

    EXPECT_EQ(run.ticks, (std::vector<int>{12, 36, 48}));
    const std::vector<std::pair<int, std::string>> expected = {{36, "down 0x2000"}, {48, "up 0x2000"}};
    EXPECT_EQ(run.events, expected);
}

TEST(CheckDuration, StrictlyLaterThanPreviousPlusDuration)
{
    EXPECT_EQ(check_if_duration_has_passed(11, 100000, 10, 900000, 200000), 0);
    EXPECT_EQ(check_if_duration_has_passed(11, 100001, 10, 900000, 200000), 1);
    EXPECT_EQ(check_if_duration_has_passed(99, 0, 10, 0, -1), 0);
    // Seconds beyond 32-bit microsecond sums.
    EXPECT_EQ(check_if_duration_has_passed(5000, 1, 4999, 0, 1000000), 1);
}

// Screen on: the short action at the press, the long one at 360 ms, then a
// repeat every 180 ms; the release ends the scan and the key goes up a tick later.
TEST_F(ScnKeyTest, HeldFastForwardOnALitScreen)
{
    SCN_DEV_function_key_process_NEXTSONG(1);
    std::vector<int> down_ticks;
    for (int t = 0; t <= 13; ++t) {
        tick(t == 0 ? 0 : TICK_MS * 1000L);
        for (const std::string& e : key_events()) {
            EXPECT_EQ(e, "down 0x2500") << "tick " << t;
            down_ticks.push_back(t);
        }
    }
    EXPECT_EQ(down_ticks, (std::vector<int>{0, 6, 9, 12}));
    EXPECT_EQ(get_key_repeat_status(), 1);
    SCN_DEV_function_key_process_NEXTSONG(0);
    std::string out = captured_stdout([&] { tick(); });
    EXPECT_EQ(out, "[SCN_DEV_process_function_key] - KEY_ACTION_FF_RELEASE >>>>>>>>>>>> Long-Key Released!!!!\n");
    EXPECT_EQ(key_events(), (std::vector<std::string>{"up 0x7700"})) << "F8: the long key was released";
    tick();
    EXPECT_EQ(key_events(), (std::vector<std::string>{"up 0x2500"}));
    EXPECT_EQ(get_key_repeat_status(), 0);
}

// Screen off: nothing until 540 ms, then a scan step every 180 ms (seen as the
// scan's move to the next track, no track being open).
TEST_F(ScnKeyTest, HeldFastForwardOnADarkScreenScansAfterHalfASecond)
{
    set_state_lcd(STATE_LCD_OFF);
    SCN_DEV_function_key_process_NEXTSONG(1);
    std::vector<int> scan_ticks;
    for (int t = 0; t <= 15; ++t) {
        playOrigin.store(5);
        set_state_play(1);
        flag_ignore_long_key.store(0);
        flag_trying_to_play_in_progress.store(0);
        tick(t == 0 ? 0 : TICK_MS * 1000L);
        if (playOrigin.load() == 0)
            scan_ticks.push_back(t);
    }
    EXPECT_EQ(scan_ticks, (std::vector<int>{9, 12, 15}));
    EXPECT_TRUE(key_events().empty()) << "a dark screen sends the movie nothing";
    SCN_DEV_function_key_process_NEXTSONG(0);
    std::string out = captured_stdout([&] { tick(); });
    EXPECT_NE(out.find("Long-Key Released"), std::string::npos);
}

// The fast-forward and rewind actions, a row each: a lit screen sends the
// movie the row's key (a long press not while the long keys are ignored); a
// dark one in the record mode discards the press by name (a long one only
// while a track plays).
TEST_F(ScnKeyTest, TransportActionsSendTheirKeyOrNameTheDiscardedPress)
{
    struct Row {
        const char* press;
        void (*lit)();
        void (*dark)();
        const char* key;
        bool held;
    };
    const Row rows[] = {
        {"FF SHORT", SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_ON, SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_OFF,
         "down 0x2500", false},
        {"REW SHORT", SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_ON, SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_OFF,
         "down 0x2700", false},
        {"FF LONG", SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_ON, SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_OFF,
         "down 0x2500", true},
        {"REW LONG", SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_ON, SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_OFF,
         "down 0x2700", true},
    };
    const std::vector<std::string> none;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.press);
        set_state_lcd(STATE_LCD_ON);
        set_state_mode(0);
        flag_ignore_long_key.store(1);
        r.lit();
        EXPECT_EQ(key_events(), r.held ? none : std::vector<std::string>{r.key});
        flag_ignore_long_key.store(0);
        SCN_DEV_process_keyaction_LAST();  // the key goes up before the next row's
        key_events();
        r.lit();
        EXPECT_EQ(key_events(), std::vector<std::string>{r.key});
        SCN_DEV_process_keyaction_LAST();
        key_events();

        set_state_lcd(STATE_LCD_OFF);
        set_state_mode(3);
        set_state_play(1);
        const std::string note = std::string("discarding ") + r.press + "!";
        EXPECT_NE(captured_stdout([&] { r.dark(); }).find(note), std::string::npos);
        set_state_play(2);
        const std::string paused = captured_stdout([&] { r.dark(); });
        EXPECT_EQ(paused.find(note) != std::string::npos, !r.held);
        set_state_play(1);
    }
    EXPECT_TRUE(key_events().empty()) << "a dark screen sends the movie nothing";
}

TEST_F(ScnKeyTest, PlayTapOnALitScreenGoesDownAtThePressAndUpAfterTheRelease)
{
    SCN_DEV_function_key_process_PLAYPAUSE(1);
    tick(0);
    EXPECT_EQ(key_events(), (std::vector<std::string>{"down 0x2000"}));
    tick();
    tick();
    EXPECT_TRUE(key_events().empty()) << "held: no up yet";
    SCN_DEV_function_key_process_PLAYPAUSE(0);
    tick();
    EXPECT_EQ(key_events(), (std::vector<std::string>{"up 0x2000"}));
}

// A key pressed and released between two ticks (the key device is read about
// every 53 ms, so a 60 ms tap may stand in the list for no tick at all): the
// next tick acts as for a press and the one after as for its release. A lit
// screen sends the key down and then up; a dark one acts at the release; the
// power key's tap switches the screen, and with the touch-screen hold setting
// it sets the hold or releases it. The first tick after the tap falls 60 ms
// after the last one.
TEST_F(ScnKeyTest, APressReleasedBetweenTwoTicksIsActedOn)
{
    struct Case {
        const char* name;
        int (*key)(int onoff);
        int lcd, hold, touch_hold, mode;
        std::vector<std::string> first_tick, second_tick;  // key events to the movie
        const char* note;                                   // printed by the second tick, or ""
        int lcd_after, hold_after;                          // hold -1: not looked at, -2: set
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"play, lit", SCN_DEV_function_key_process_PLAYPAUSE, STATE_LCD_ON, 0, 0, 0, {"down 0x2000"}, {"up 0x2000"},
         "", STATE_LCD_ON, 0},
        {"next, lit", SCN_DEV_function_key_process_NEXTSONG, STATE_LCD_ON, 0, 0, 0, {"down 0x2500"}, {"up 0x2500"}, "",
         STATE_LCD_ON, 0},
        {"play, dark, record mode", SCN_DEV_function_key_process_PLAYPAUSE, STATE_LCD_OFF, 0, 0, 3, none, none,
         "discarding PLAYPAUSE!", STATE_LCD_OFF, -1},
        {"next, dark, record mode", SCN_DEV_function_key_process_NEXTSONG, STATE_LCD_OFF, 0, 0, 3, none, none,
         "discarding FF SHORT!", STATE_LCD_OFF, -1},
        {"power, lit", SCN_DEV_function_key_process_END, STATE_LCD_ON, 0, 0, 0, none, none, "", STATE_LCD_OFF, -1},
        {"power, dark", SCN_DEV_function_key_process_END, STATE_LCD_OFF, 1, 0, 0, none, {"up 0x7600", "up 0x7B00"}, "",
         STATE_LCD_ON, 0},
        {"hold set", SCN_DEV_function_key_process_END, STATE_LCD_ON, 0, 1, 0, none, {"up 0x9100"}, "",
         STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF, -2},
        {"hold released", SCN_DEV_function_key_process_END, STATE_LCD_ON, 1, 1, 0, none, {"up 0x9100"}, "",
         STATE_LCD_ON, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setting_SetSystemTouchScreenHold(c.touch_hold, 0);
        set_state_wheel_popup(0);
        set_state_lcd(c.lcd);
        set_state_hold(c.hold);
        set_state_mode(c.mode);
        tick(0);
        key_events();
        kq_clock_monotonic_advance_us(20000);
        c.key(1);
        kq_clock_monotonic_advance_us(30000);
        c.key(0);
        std::string out = captured_stdout([&] { tick(10000); });
        EXPECT_EQ(key_events(), c.first_tick);
        EXPECT_EQ(out.find("discarding"), std::string::npos) << out;
        out = captured_stdout([&] { tick(); });
        EXPECT_EQ(key_events(), c.second_tick);
        if (*c.note != '\0') {
            EXPECT_NE(out.find(c.note), std::string::npos) << out;
        }
        EXPECT_EQ(get_state_lcd(), c.lcd_after);
        if (c.hold_after == -2) {
            EXPECT_NE(get_state_hold(), 0) << "the hold is set";
        } else if (c.hold_after >= 0) {
            EXPECT_EQ(get_state_hold(), c.hold_after);
        }
        captured_stdout([&] { tick(); });
        EXPECT_TRUE(key_events().empty()) << "the tap acts once";
        EXPECT_EQ(get_key_repeat_status(), 0);
    }
    setting_SetSystemTouchScreenHold(0, 0);
}

// A tap of a key that loses to a held one is dropped at the tick that saw
// it, as a held key would be: it does not act when the held key goes up.
TEST_F(ScnKeyTest, ATapBehindAHeldKeyDoesNotActLater)
{
    SCN_DEV_function_key_process_PLAYPAUSE(1);
    tick(0);
    EXPECT_EQ(key_events(), (std::vector<std::string>{"down 0x2000"}));
    SCN_DEV_function_key_process_HOME(1);
    SCN_DEV_function_key_process_HOME(0);
    tick();
    SCN_DEV_function_key_process_PLAYPAUSE(0);
    for (int t = 0; t < 4; ++t)
        tick();
    EXPECT_EQ(key_events(), (std::vector<std::string>{"up 0x2000"}));
}

// A held key's autorepeat reports (value 2) mark no new press: a release
// that follows one before the next tick is taken by that tick, as without
// the autorepeat.
TEST_F(ScnKeyTest, AnAutorepeatJustBeforeTheReleaseDoesNotDelayIt)
{
    SCN_DEV_function_key_process_NEXTSONG(1);
    tick(0);
    for (int t = 1; t <= 6; ++t)
        tick();
    EXPECT_EQ(key_events(), (std::vector<std::string>{"down 0x2500", "down 0x2500"}));
    SCN_DEV_function_key_process_NEXTSONG(2);
    SCN_DEV_function_key_process_NEXTSONG(0);
    std::string out = captured_stdout([&] { tick(); });
    EXPECT_NE(out.find("Long-Key Released"), std::string::npos) << "released at the first tick";
    EXPECT_EQ(get_key_repeat_status(), 0);
}

// The power key: shutdown when more than 1000000 us lie between the tick that
// first saw it and a later tick. A refused shutdown (wakelock always on) shows
// in the release: after a shutdown the release does nothing, otherwise it is
// a short press that switches the screen off.
TEST_F(ScnKeyTest, PowerHeldOneSecondShutsDownAtTheFirstTickPastIt)
{
    struct Case {
        long hold_us;
        int lcd_after_release;
    };
    const Case cases[] = {{1000000, STATE_LCD_OFF}, {1000001, STATE_LCD_ON}};
    for (const Case& c : cases) {
        SetUp();
        SCN_DEV_function_key_process_END(1);
        tick(0);
        tick(c.hold_us);
        SCN_DEV_function_key_process_END(0);
        tick();
        EXPECT_EQ(get_state_lcd(), c.lcd_after_release) << c.hold_us;
    }
}

TEST_F(ScnKeyTest, UserClockSetDuringAPowerTapOrAHeldKeyChangesNothing)
{
    for (long offset : {3600L, -3600L}) {
        SetUp();
        SCN_DEV_function_key_process_END(1);
        tick(0);
        struct timeval now;
        kq_clock_gettimeofday(&now);
        struct timeval moved = {now.tv_sec + offset, now.tv_usec};
        kq_clock_settimeofday(&moved);
        tick();
        SCN_DEV_function_key_process_END(0);
        tick();
        EXPECT_EQ(get_state_lcd(), STATE_LCD_OFF) << "a tap, not a shutdown: " << offset;
        EXPECT_EQ(root.read("/sys/class/leds/lcd-backlight/brightness"), std::string("0\0\0", 3));

        // A held FF on the lit screen still turns long at 360 ms.
        set_state_lcd(STATE_LCD_ON);
        set_state_hold(0);
        key_events();
        SCN_DEV_function_key_process_NEXTSONG(1);
        tick();
        kq_clock_settimeofday(&now);
        for (int t = 1; t <= 6; ++t)
            tick();
        EXPECT_EQ(key_events(), (std::vector<std::string>{"down 0x2500", "down 0x2500"})) << offset;
        SCN_DEV_function_key_process_NEXTSONG(0);
        captured_stdout([&] { tick(); });
        kq_clock_release();
    }
}

TEST_F(ScnKeyTest, PowerTapTogglesTheScreenAndHoldThreeIgnoresEveryKey)
{
    SCN_DEV_function_key_process_END(1);
    tick(0);
    SCN_DEV_function_key_process_END(0);
    tick();
    EXPECT_EQ(get_state_lcd(), STATE_LCD_OFF);
    EXPECT_NE(get_state_hold(), 0) << "the screen-off action sets the hold";
    EXPECT_EQ(root.read("/sys/class/leds/status-led/trigger"), std::string("dimming\0\0\0", 10));
    SCN_DEV_function_key_process_END(1);
    tick();
    SCN_DEV_function_key_process_END(0);
    tick();
    EXPECT_EQ(get_state_lcd(), STATE_LCD_ON);
    EXPECT_EQ(get_state_hold(), 0);
    EXPECT_EQ(root.read("/sys/class/leds/status-led/trigger"), std::string("none\0\0\0\0\0\0", 10));

    set_state_hold(3);
    SCN_DEV_function_key_process_END(1);
    tick(0);
    tick(2000000);
    SCN_DEV_function_key_process_END(0);
    tick();
    EXPECT_EQ(get_state_lcd(), STATE_LCD_ON) << "a library update ignores even the power key";
}

TEST_F(ScnKeyTest, NextAndPreviousTogetherTheFirstWins)
{
    SCN_DEV_function_key_process_NEXTSONG(1);
    SCN_DEV_function_key_process_PREVIOUSSONG(1);
    EXPECT_EQ(key_onoff_state_list[KEY_TYPE_PREVIOUSSONG].load(), 0);
    tick(0);
    EXPECT_EQ(key_events(), (std::vector<std::string>{"down 0x2500"}));
}

// Volume keys post their steps at once and light LED 0 (a press) or LED 1
// (an autorepeat); outside music or on the optical output they are refused.
TEST_F(ScnKeyTest, VolumeKeysPostStepsAndLightTheLeds)
{
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    set_state_wheel_popup(0);
    const int announced = keyCount[0].count.load();
    EXPECT_EQ(SCN_DEV_function_key_process_VOLUMEUP(1), 0);
    EXPECT_EQ(root.read("/sys/class/leds/status-led/trigger"), "decdimming");
    EXPECT_EQ(SCN_DEV_function_key_process_VOLUMEDOWN(2), 0);
    EXPECT_EQ(root.read("/sys/class/leds/status-led1/trigger"), "decdimming");
    EXPECT_EQ(get_state_wheel_popup(), 1);
    std::vector<std::string> posted;
    while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
        posted.push_back(std::to_string(m->command) + ":" + std::to_string(*static_cast<int*>(m->data)));
        message_queue_destroy_message(m);
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"33:1", "34:2"}));
    EXPECT_EQ(keyCount[0].count.load() - announced, 2) << "two F3 refreshes announced";
    set_state_hold(1);
    EXPECT_EQ(SCN_DEV_function_key_process_VOLUMEUP(1), SCN_KEY_REFUSED);
    set_state_hold(0);
    set_state_mode(7);
    EXPECT_EQ(SCN_DEV_function_key_volume_preprocess(1), SCN_KEY_REFUSED);
    set_state_mode(0);
    set_state_play(3);
    set_state_lcd(STATE_LCD_OFF);
    EXPECT_EQ(SCN_DEV_function_key_volume_preprocess(1), SCN_KEY_REFUSED) << "stopped with the screen off";
    SCN_Message_Queue_Destroy();
}

TEST_F(ScnKeyTest, ConversionTable)
{
    struct Case {
        int type, kind, lcd, action;
    };
    const Case cases[] = {
        {1, 1, 0, 0}, {1, 1, 3, 1}, {2, 1, 2, 2}, {2, 3, 3, 14}, {3, 0, 0, 29}, {4, 1, 2, 23},
        {4, 3, 0, 17}, {4, 3, 1, 35}, {5, 3, 3, 20}, {5, 0, 3, 30}, {8, 1, 0, 33}, {8, 3, 3, 36},
        {0, 1, 0, 37}, {12, 0, 0, 32}, {1, 2, 0, 37},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert_keytype_to_keyaction(c.type, c.kind, c.lcd), c.action)
            << c.type << "/" << c.kind << "/" << c.lcd;
}
