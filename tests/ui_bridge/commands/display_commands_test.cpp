// The display commands through the registry.
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/ui_bridge/commands/setting_command_rows.h"

#include <gtest/gtest.h>

namespace {

// In milliseconds: the row for choice 5 expects 300000.
int screen_off_interval() { return scn_timers[SCN_TIMER_LCD_OFF].interval.load(); }

// Timer 1 running, timer 11 stopped, as two digits.
int screen_off_timers()
{
    // The screen-off flag is the tens digit and the next-song flag the units, so 10 is the first
    // alone, 1 the second alone and 11 both.
    return 10 * scn_timers[SCN_TIMER_LCD_OFF].enabled.load() + scn_timers[SCN_TIMER_NEXT_SONG_LCD_OFF].enabled.load();
}

// Builds a row's preparation step. The choice is captured by value because the closure runs after
// this function has returned.
auto lcd_choice(int choice)
{
    return [=] {
        // Written straight into the record, without going through the setter.
        user_setting.lcd_auto_off = choice;
        // Both timers start out opposite to what the row expects, 01 against 10, so a command that
        // touched neither or just one of them would be noticed.
        SCN_TIMER_disable_timer(SCN_TIMER_LCD_OFF);
        SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    };
}

}  // namespace

// The rows share one set of settings and build on each other: a getter row reads what the setter
// row above it stored, and a refused value must leave the earlier one, as 19 leaves language 7.
// Moving or removing a row changes what later ones should expect.
TEST_F(SettingCommandTest, DisplayTable)
{
    // Sending language 8 a second time expects no message or key, because nothing changed. The
    // printed "max" is the first value refused: brightness 9 is stored, while 10 is answered with
    // -1 and "max 10". The toggle takes choice 3 to 0 and choice 0 to 1; both cases expect the
    // same timer state, so the getter row after each tells them apart.
    run_all({
        // A changed language refreshes the library and the movie; exactly two
        // arguments with a second of 1 only store it.
        {.name = "SetDisLanguage", .args = {"8"}, .result = 8, .store = setting_GetDisplayLanguage, .stored = 8,
         .messages = {"message 1 (3)"}, .keys = {"F12"}},
        {.name = "GetDisLanguage", .args = {}, .result = 8},
        {.name = "SetDisLanguage", .args = {"8"}, .result = 8, .store = setting_GetDisplayLanguage, .stored = 8},
        {.name = "SetDisLanguage", .args = {"5", "1"}, .result = 5, .store = setting_GetDisplayLanguage, .stored = 5},
        {.name = "SetDisLanguage", .args = {"6", "2"}, .result = 6, .store = setting_GetDisplayLanguage, .stored = 6,
         .messages = {"message 1 (3)"}, .keys = {"F12"}},
        {.name = "SetDisLanguage", .args = {"7", "1", "1"}, .result = 7, .store = setting_GetDisplayLanguage, .stored = 7,
         .messages = {"message 1 (3)"}, .keys = {"F12"}},
        {.name = "SetDisLanguage", .args = {"19"}, .result = -1, .store = setting_GetDisplayLanguage, .stored = 7},
        {.name = "SetDisLanguage", .args = {}, .result = -1, .store = setting_GetDisplayLanguage, .stored = 7},
        {.name = "SetDisPlayTime", .args = {"2"}, .result = 2, .store = setting_GetDisplayPlayTime, .stored = 2},
        {.name = "GetDisPlayTime", .args = {}, .result = 2},
        {.name = "SetDisPlayTime", .args = {"3"}, .result = -1, .store = setting_GetDisplayPlayTime, .stored = 2,
         .printed = "[setting_SetDisplayPlayTime] invalid argument 3 (max 3)\n"},
        // Choice 5 turns the screen off after 300 s, from the next restart of the timers.
        {.name = "SetDisLCDAutoOff", .args = {"5"}, .result = 5, .store = screen_off_interval, .stored = 300000},
        {.name = "GetDisLCDAutoOff", .args = {}, .result = 5},
        {.name = "SetDisLCDAutoOff", .args = {"7"}, .result = -1, .store = setting_GetDisplayLCDAutoOff, .stored = 5,
         .printed = "[setting_SetDisplayLCDAutoOff] invalid argument 7 (max 7)\n"},
        {.name = "SetDisBrightness", .args = {"9"}, .result = 9, .store = setting_GetDisplayBrightness, .stored = 9},
        {.name = "GetDisBrightness", .args = {}, .result = 9},
        {.name = "SetDisBrightness", .args = {"10"}, .result = -1, .store = setting_GetDisplayBrightness, .stored = 9,
         .printed = "[setting_SetDisplayBrightness] invalid argument 10 (max 10)\n"},
        {.name = "SetDisBrightness", .args = {}, .result = -1, .store = setting_GetDisplayBrightness, .stored = 9},
        // The toggle between always on (0) and the first time-out (1): the
        // screen-off timer restarts, the next-song one stops.
        {.name = "SetDisLCDAutoOffReset", .args = {}, .result = 0, .store = screen_off_timers, .stored = 10,
         .before = lcd_choice(3)},
        {.name = "GetDisLCDAutoOff", .args = {}, .result = 0},
        {.name = "SetDisLCDAutoOffReset", .args = {}, .result = 1, .store = screen_off_timers, .stored = 10,
         .before = lcd_choice(0)},
        {.name = "GetDisLCDAutoOff", .args = {}, .result = 1},
    });
}
