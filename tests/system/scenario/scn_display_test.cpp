// Screen, dimming and hold, with the bytes they leave in the board's LED and
// backlight files (as od -An -c shows them) and the hold popup requests.
#include "system/scenario/scn_display.h"

#include "library/lyrics/lyrics_process.h"
#include "platform/board/overlay_device_control.h"
#include "system/hal/hal_display.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "text/font/font.h"
#include "tests/support/ui_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const std::string kBacklight = "/sys/class/leds/lcd-backlight/brightness";
const std::string kLed0 = "/sys/class/leds/status-led/trigger";
const std::string kLed1 = "/sys/class/leds/status-led1/trigger";
const std::string kRepeat0 = "/sys/class/leds/status-led/repeatstate";
const std::string kRepeat1 = "/sys/class/leds/status-led1/repeatstate";

// The board files hold NUL padding, so the size is passed explicitly: a string built from the
// pointer alone would stop at the first NUL, and "5\0\0" would become one byte instead of three.
std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

// Runs the screen, LED and hold functions against a device root on disk. State, settings and
// timers are globals that outlive a test, so SetUp puts back the ones these tests depend on.
class ScnDisplayTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs without its board
        // files.
        ASSERT_TRUE(install_board_files(root));
        setting_LoadUserSetting();
        set_state_mode(0);
        set_state_background_mode(0);
        // Neither on nor off, so the first switch in a test is carried out and not taken for a
        // repeat of the current state.
        set_state_lcd(STATE_LCD_UNKNOWN);
        set_state_hold(0);
        // A timer left running by an earlier test could otherwise fire when this one advances the
        // timers.
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    }
    UiKeyWatch keys{root};
};

}  // namespace

TEST_F(ScnDisplayTest, ScreenOnOffAndDimLeaveTheBoardsBytes)
{
    setting_SetDisplayBrightness(4, 0);
    setting_SetLEDOnOff(1);
    // The lyrics start only with a system font.
    install_box_system_font(root);
    Font_initialize();
    root.write(kLed0, "");
    ASSERT_EQ(lyrics_process_init(), 1);
    // The request log may already hold entries, so its length is noted and only what comes after
    // it is compared.
    const size_t requests_before = overlay_device_requests().size();
    SCN_DISP_turn_LCD_ON(1);
    // Brightness setting 4 reaches the backlight file as level 5, padded to three bytes.
    EXPECT_EQ(root.read(kBacklight), bytes("5\0\0", 3));
    // The trigger is a ten-byte write: "none" takes four bytes and six NULs fill the rest.
    EXPECT_EQ(root.read(kLed0), bytes("none\0\0\0\0\0\0", 10));
    EXPECT_EQ(get_state_lcd(), STATE_LCD_ON);
    // The lyrics overlay is switched on with the screen.
    std::vector<long> requests = overlay_device_requests();
    EXPECT_EQ(std::vector<long>(requests.begin() + static_cast<long>(requests_before), requests.end()),
              std::vector<long>{120});
    EXPECT_EQ(overlay_device_is_on(), 1);
    lyrics_process_deinit();

    // Already on: nothing is written again.
    root.write(kBacklight, "");
    // The file was emptied first, so even a rewrite of the same level would show.
    SCN_DISP_turn_LCD_ON(1);
    EXPECT_EQ(root.read(kBacklight), "");

    // Both brightness calls return 0 when they change the level and 1 when the screen is already
    // at it.
    EXPECT_EQ(SCN_DISP_set_brightness_dim(), 0);
    EXPECT_EQ(root.read(kBacklight), bytes("1\0\0", 3));
    EXPECT_EQ(SCN_DISP_set_brightness_dim(), 1) << "dimming a dimmed screen";
    EXPECT_EQ(SCN_DISP_set_brightness_normal(), 0);
    EXPECT_EQ(root.read(kBacklight), bytes("5\0\0", 3));
    EXPECT_EQ(SCN_DISP_set_brightness_normal(), 1);

    SCN_DISP_turn_LCD_OFF(1);
    EXPECT_EQ(root.read(kBacklight), bytes("0\0\0", 3));
    EXPECT_EQ(root.read(kLed0), bytes("dimming\0\0\0", 10));
    EXPECT_EQ(root.read(kRepeat0), bytes("1\0\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(root.read(kRepeat1), "") << "nothing writes the second LED's repeat";
    EXPECT_EQ(scn_timers[SCN_TIMER_PLAYTIME_POLL].enabled.load(), 1);

    // Already off: F6 and the warnings only.
    set_state_volume_warning(1);
    root.write(kBacklight, "");
    // Takes the keys sent so far, so that the check below sees only those of the next call.
    keys.sent();
    SCN_DISP_turn_LCD_OFF(1);
    EXPECT_EQ(get_state_volume_warning(), 0);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F6"});
    EXPECT_EQ(root.read(kBacklight), "");

    // With the LED setting off the repeat is "0" and the trigger "none".
    setting_SetLEDOnOff(0);
    // Puts the state back to on without going through the switch; otherwise the next call would
    // take the already-off path and leave the LED files alone.
    set_state_lcd(STATE_LCD_ON);
    SCN_DISP_turn_LCD_OFF(1);
    EXPECT_EQ(root.read(kRepeat0), bytes("0\0\0\0\0\0\0\0\0\0", 10));
    // The earlier switch-off left "dimming" here, so "none" proves a new write.
    EXPECT_EQ(root.read(kLed0), bytes("none\0\0\0\0\0\0", 10));
}

TEST_F(ScnDisplayTest, BacklightAndLedRequestsByTheirRules)
{
    setting_SetLEDOnOff(1);
    struct Case {
        int level;
        int result;
        const char* file;  // NULL: unchanged
        size_t size;
    };
    // Levels 0 to 10 are accepted and their neighbours -1 and 11 refused with -96. "10" needs only
    // one NUL to fill the three bytes.
    const Case cases[] = {
        {10, 0, "10\0", 3}, {0, 0, "0\0\0", 3}, {11, -96, nullptr, 0}, {-1, -96, nullptr, 0},
    };
    for (const Case& c : cases) {
        // A marker no level would produce, so a refused call can be told from one that wrote.
        root.write(kBacklight, "x");
        std::string out = captured_stdout([&] { EXPECT_EQ(HAL_Set_LCD_Backlight(c.level), c.result) << c.level; });
        EXPECT_EQ(root.read(kBacklight), c.file != nullptr ? bytes(c.file, c.size) : "x") << c.level;
        if (c.result == -96) {
            EXPECT_EQ(out, "[HAL_Set_LCD_Backlight] Invalid target brightness (" + std::to_string(c.level) + ")!\n");
        }
    }
    // Outside music mode nothing is switched on.
    set_state_mode(8);
    root.write(kLed1, "");
    // The second argument picks the LED, 1 for status-led1 and 0 for status-led. The mode rule
    // stops only switching on: the off call below still succeeds in mode 8.
    EXPECT_EQ(HAL_Set_LED_On(1, 1, 2), -93);
    EXPECT_EQ(root.read(kLed1), "");
    EXPECT_EQ(HAL_Set_LED_On(0, 0, 0), 0);
    EXPECT_EQ(root.read(kLed0), bytes("none\0\0\0\0\0\0", 10));
    set_state_mode(0);
    EXPECT_EQ(HAL_Set_LED_On(1, 1, 2), 0);
    // "decdimming" is exactly ten characters, so no padding follows.
    EXPECT_EQ(root.read(kLed1), "decdimming");

    // A missing file: the backlight reports it, the LEDs only print it.
    ::unlink(root.host(kBacklight).c_str());
    ::unlink(root.host(kLed0).c_str());
    std::string out = captured_stdout([&] {
        EXPECT_EQ(HAL_Set_LCD_Backlight(3), -94);
        EXPECT_EQ(HAL_Set_LED_On(1, 0, 1), 0);
    });
    EXPECT_EQ(out, "[HAL_Set_LCD_Backlight] Failed to open /sys/class/leds/lcd-backlight/brightness\n"
                   "[HAL_Set_LED_On] Failed to open /sys/class/leds/status-led/trigger\n");
    EXPECT_FALSE(root.exists(kBacklight)) << "never created";
}

// Descriptor 0 is a valid descriptor: with standard input closed the next
// open gets 0 and the write still goes through.
TEST_F(ScnDisplayTest, DescriptorZeroIsAValidOpen)
{
    // The result is kept in a variable and standard input put back before anything is checked.
    int saved = ::dup(0);
    ::close(0);
    int result = HAL_Set_LCD_Backlight(7);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(root.read(kBacklight), bytes("7\0\0", 3));
}

TEST_F(ScnDisplayTest, HoldKeyShowsItsPopupsForTheirTimes)
{
    // Hold state 6 is a request, not a state that is kept: the control setting decides the result,
    // so setting 0 gives hold 1 and setting 3 gives hold 2.
    const int kind_by_setting[] = {1, 4, 5, 2};
    for (int setting = 0; setting < 4; ++setting) {
        setting_SetSystemCtrlHoldState(setting, 0);
        // The popup timer starts only while the screen is on.
        set_state_lcd(STATE_LCD_ON);
        SCN_HOLD_set(0, 6);
        EXPECT_EQ(get_state_hold(), kind_by_setting[setting]) << setting;
        EXPECT_EQ(get_state_lcd(), STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF);
        EXPECT_EQ(get_state_draw_hold_popup(), 1);
        EXPECT_EQ(scn_timers[SCN_TIMER_HOLD_STANDBY_RELEASE].enabled.load(), 1);
        EXPECT_EQ(scn_timers[SCN_TIMER_HOLD_STANDBY_RELEASE].interval.load(), 2000);
        // Advances by the whole interval at once, which is just enough for the timer to fire.
        SCN_TIMER_process_timers(2000);
        EXPECT_EQ(get_state_draw_hold_popup(), 3) << "cleared after 2000 ms";
        EXPECT_EQ(get_state_lcd(), STATE_LCD_ON);
        EXPECT_EQ(get_state_hold(), kind_by_setting[setting]) << "the hold stays";
    }
    SCN_HOLD_release(0);
    EXPECT_EQ(get_state_hold(), 0);
    EXPECT_EQ(get_state_draw_hold_popup(), 2);
    // The release popup lasts 1000 ms, half the time of the hold popup: 999 ms leave it at 2 and
    // one more clears it to 3.
    SCN_TIMER_process_timers(999);
    EXPECT_EQ(get_state_draw_hold_popup(), 2);
    SCN_TIMER_process_timers(1);
    EXPECT_EQ(get_state_draw_hold_popup(), 3);

    // One line is expected from each faulty call, in call order: an unknown hold state, a popup
    // with the screen off, and an unknown release option.
    std::string out = captured_stdout([] {
        SCN_HOLD_set(1, 7);
        set_state_lcd(STATE_LCD_OFF);
        SCN_HOLD_set(0, 1);
        SCN_HOLD_release(2);
    });
    EXPECT_EQ(out, "[SCN_HOLD_set] ERROR - invalid input HOLD state (7)!\n"
                   "[SCN_HOLD_set] ERROR - cannot activate timer because LCD state is not ON (3)!\n"
                   "[SCN_HOLD_release] ERROR - invalid option for HOLD release (2)!\n");
}
