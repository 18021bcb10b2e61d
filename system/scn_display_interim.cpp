// Interim display and hold scenario: keeps the screen and hold states the
// callers test, drives no backlight, LED or popup.
#include "system/scn_display.h"

#include "system/interim_calls.h"
#include "system/scn_state.h"
#include "system/scn_timer.h"

// Notes every screen and hold request and moves the shared scenario state with it, so callers that
// test that state see the change. Turning on acts only from 2, off or unknown, and turning off
// only when the state is not already off; otherwise the state and the play-time poll timer are
// left alone. Outside mode 8 that timer is stopped when the screen comes on and reset when it goes
// off.
void SCN_DISP_turn_LCD_ON(int overlay)
{
    interim_call("SCN_DISP_turn_LCD_ON", "%d", overlay);
    int lcd = get_state_lcd();
    if (lcd != 2 && lcd != STATE_LCD_OFF && lcd != STATE_LCD_UNKNOWN)
        return;
    set_state_lcd(STATE_LCD_ON);
    if (get_state_mode() != 8)
        SCN_TIMER_disable_timer(SCN_TIMER_PLAYTIME_POLL);
}

void SCN_DISP_turn_LCD_OFF(int led)
{
    interim_call("SCN_DISP_turn_LCD_OFF", "%d", led);
    if (get_state_lcd() == STATE_LCD_OFF)
        return;
    set_state_lcd(STATE_LCD_OFF);
    if (get_state_mode() != 8)
        SCN_TIMER_reset_timer(SCN_TIMER_PLAYTIME_POLL);
}

void SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(int overlay)
{
    interim_call("SCN_DISP_turn_on_LCD_with_cleared_frame_buffer", "%d", overlay);
    // Only the off state leads to a turn-on here; 2 and unknown, which SCN_DISP_turn_LCD_ON would
    // also accept, are left as they are.
    if (get_state_lcd() == STATE_LCD_OFF)
        SCN_DISP_turn_LCD_ON(overlay);
}

int SCN_DISP_set_brightness_dim()
{
    interim_call("SCN_DISP_set_brightness_dim");
    return 0;
}

void SCN_DISP_refresh_LCD_state()
{
    interim_call("SCN_DISP_refresh_LCD_state");
}

void SCN_HOLD_set(int option, int kind)
{
    interim_call("SCN_HOLD_set", "%d,%d", option, kind);
    // Both hold timers are disabled before the new hold value is stored, so that a timeout started
    // under the earlier hold does not run on into this one.
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_STANDBY_RELEASE);
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_ERASE_POPUP);
    // Kind 6 follows the control-hold setting; "locked all" until it exists.
    set_state_hold(kind == 6 ? 1 : kind);
}

void SCN_HOLD_release(int option)
{
    interim_call("SCN_HOLD_release", "%d", option);
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_STANDBY_RELEASE);
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_ERASE_POPUP);
    set_state_hold(0);
}

void SCN_HOLD_process_standby_release(void*) { interim_call("SCN_HOLD_process_standby_release"); }
void SCN_HOLD_process_erase_hold_popup_icon(void*) { interim_call("SCN_HOLD_process_erase_hold_popup_icon"); }

void SCN_DISP_set_brightness_status(int status) { interim_call("SCN_DISP_set_brightness_status", "%d", status); }
