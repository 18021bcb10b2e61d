/*
 * Moves the screen between on and off, dims and restores the backlight, and sets and releases the
 * hold. The LCD and hold states are kept by scn_state and the brightness status here; the
 * transitions check where they start from and return early if they do not apply. A hold set from
 * the key takes the LCD from ON to a waiting state and starts a timer, whose callback clears the
 * popup and goes back to ON. Outside USB mode the play-time poll runs only while the screen is
 * off: turning it off starts the timer, turning it on stops it.
 */
#include "system/scenario/scn_display.h"

#include "system/base/diag.h"
#include "system/hal/hal_display.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_host.h"

#include <atomic>

namespace {

// Starts at 2, which both the dim and the normal call accept, so the first of either reaches the
// backlight.
std::atomic<int> disp_brightness_status{2};

constexpr int POPUP_HOLD_ON = 1;
constexpr int POPUP_HOLD_OFF = 2;
constexpr int POPUP_CLEAR = 3;
constexpr int USB_MODE = 8;

// Hold kind stored for each control-hold setting (0 locked all, 1 buttons,
// 2 wheel, 3 unlocked).
constexpr int hold_kind_by_setting[] = {1, 4, 5, 2};

void normal_backlight()
{
    // The added 1 keeps a setting of 0 lit: it gives level 1, the level dimming uses, while level
    // 0 is what turning the screen off writes.
    HAL_Set_LCD_Backlight(setting_GetDisplayBrightness() + 1);
}

}  // namespace

int SCN_DISP_get_brightness_status()
{
    return disp_brightness_status.load();
}

void SCN_DISP_set_brightness_status(int status)
{
    disp_brightness_status.store(status);
}

void SCN_DISP_turn_LCD_ON(int overlay)
{
    int lcd = get_state_lcd();
    // A screen that is ON, or waiting for the hold popup to end, is left alone, so a repeated call
    // redraws nothing.
    if (lcd != 2 && lcd != STATE_LCD_OFF && lcd != STATE_LCD_UNKNOWN)
        return;
    normal_backlight();
    // Turning the screen off does not touch the status, so it may still be 1 here. Left at 1, the
    // next dim request would return 1 and the backlight would stay bright.
    disp_brightness_status.store(0);
    set_state_lcd(STATE_LCD_ON);
    if (overlay != 0 && get_state_background_mode() == 0)
        SCN_LYRICS_change_overlay_onoff(1);
    HAL_Set_LED_On(0, 0, 0);
    if (get_state_mode() == USB_MODE) {
        if (setting_GetSystemUSBMode() == 0) {
            SYSTEMUI_clear_usb_image();
            SCN_DEV_draw_usb_image();
        }
    } else {
        SCN_TIMER_disable_timer(SCN_TIMER_PLAYTIME_POLL);
    }
}

void SCN_DISP_turn_LCD_OFF(int led)
{
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
    }
    SCN_FLASH_send_F6_key();
    // With the screen already off, the warnings are still cleared and F6 is still sent, but the
    // LED and the poll timer are not started again.
    if (get_state_lcd() == STATE_LCD_OFF)
        return;
    HAL_Set_LCD_Backlight(0);
    set_state_lcd(STATE_LCD_OFF);
    if (get_state_background_mode() == 0)
        SCN_LYRICS_change_overlay_onoff(0);
    if (led != 0) {
        HAL_Set_LED_On(1, 0, 1);
        HAL_Set_LED_Repeat(1, 0);
    }
    if (get_state_mode() == USB_MODE) {
        SYSTEMUI_clear_usb_image();
    } else {
        // The UI is paused: the play-time poll still finds a cue track's end.
        SCN_TIMER_reset_timer(SCN_TIMER_PLAYTIME_POLL);
    }
}

void SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(int overlay)
{
    if (get_state_lcd() != STATE_LCD_OFF)
        return;
    // Cleared while the backlight is still off, so that the old picture does not show when it
    // comes on.
    SYSTEMUI_clear_all();
    SCN_DISP_turn_LCD_ON(overlay);
}

int SCN_DISP_set_brightness_dim()
{
    int status = disp_brightness_status.load();
    if (status != 0 && status != 2)
        return 1;
    disp_brightness_status.store(1);
    HAL_Set_LCD_Backlight(1);
    return 0;
}

int SCN_DISP_set_brightness_normal()
{
    // Status 2 lets a new brightness through on a screen that is not dimmed: with status 0 this
    // would return 1 and leave the old level in place.
    int status = disp_brightness_status.load();
    if (status != 1 && status != 2)
        return 1;
    disp_brightness_status.store(0);
    normal_backlight();
    return 0;
}

void SCN_DISP_refresh_LCD_state()
{
    SCN_DISP_set_brightness_normal();
    SCN_POWER_reset_timers();
}

void SCN_HOLD_set(int option, int kind)
{
    // A timer left over from an earlier set or release would fire into this hold and erase its
    // popup early.
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_STANDBY_RELEASE);
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_ERASE_POPUP);
    if (kind == 6) {
        int setting = setting_GetSystemCtrlHoldState();
        if (setting < 0 || setting > 3) {
            SCN_ERROR("invalid value for systemCtrlHoldState (%d)!\n", setting);
            return;
        }
        // Setting 2 becomes kind 5, for example; the 6 itself is never stored as a hold state.
        kind = hold_kind_by_setting[setting];
    } else if (kind < 1 || kind > 5) {
        SCN_ERROR("invalid input HOLD state (%d)!\n", kind);
        return;
    }
    // The hold is in force from here on: a wrong option or a screen that is not ON only costs the
    // popup.
    set_state_hold(kind);
    if (option == 1) {
        SCN_HOLD_erase_hold_image();
        return;
    }
    if (option != 0) {
        SCN_ERROR("invalid option for HOLD set (%d)!\n", option);
        return;
    }
    int lcd = get_state_lcd();
    if (lcd != STATE_LCD_ON) {
        SCN_ERROR("cannot activate timer because LCD state is not ON (%d)!\n", lcd);
        return;
    }
    // Set before the timer starts, because the timer's callback accepts no other LCD state.
    set_state_lcd(STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF);
    SCN_HOLD_init_set_timer();
    SCN_HOLD_display_hold_on_image();
}

void SCN_HOLD_release(int option)
{
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_STANDBY_RELEASE);
    SCN_TIMER_disable_timer(SCN_TIMER_HOLD_ERASE_POPUP);
    set_state_hold(0);
    if (option == 1) {
        SCN_HOLD_erase_hold_image();
        return;
    }
    if (option != 0) {
        SCN_ERROR("invalid option for HOLD release (%d)!\n", option);
        return;
    }
    int lcd = get_state_lcd();
    if (lcd != STATE_LCD_ON) {
        SCN_ERROR("cannot activate timer because LCD state is not ON (%d)!\n", lcd);
        return;
    }
    // Unlike the set, the release keeps the LCD state at ON, so its timer has only the popup to
    // erase.
    set_state_draw_hold_popup(POPUP_HOLD_OFF);
    SCN_TIMER_reset_timer(SCN_TIMER_HOLD_ERASE_POPUP);
}

void SCN_HOLD_init_set_timer()
{
    SCN_TIMER_reset_timer(SCN_TIMER_HOLD_STANDBY_RELEASE);
}

void SCN_HOLD_process_standby_release(void*)
{
    // The screen may have gone off while the timer ran; storing ON then would mark a dark screen
    // as lit.
    int lcd = get_state_lcd();
    if (lcd != STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF) {
        SCN_ERROR("LCD went off while maintaining STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF state! (%d)\n", lcd);
        return;
    }
    SCN_HOLD_erase_hold_image();
    set_state_lcd(STATE_LCD_ON);
}

void SCN_HOLD_process_erase_hold_popup_icon(void*)
{
    SCN_HOLD_erase_hold_image();
}

void SCN_HOLD_display_hold_on_image()
{
    set_state_draw_hold_popup(POPUP_HOLD_ON);
}

void SCN_HOLD_erase_hold_image()
{
    set_state_draw_hold_popup(POPUP_CLEAR);
}
