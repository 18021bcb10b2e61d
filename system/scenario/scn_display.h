// Display and hold scenario: the screen on and off, dimming and restoring the
// backlight, and the hold (the lock of keys, wheels and touch). Hold popups
// are requested through state_draw_hold_popup and drawn by the next UI tick.
#pragma once

// 0 normal, 1 dimmed by the dim timer, 2 the brightness setting just changed.
int SCN_DISP_get_brightness_status();
void SCN_DISP_set_brightness_status(int status);

// Only from screen states 2, 3 and 4; overlay 1 switches the lyrics overlay on.
void SCN_DISP_turn_LCD_ON(int overlay);
// led 1 lights the status LED while the screen is off.
void SCN_DISP_turn_LCD_OFF(int led);
void SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(int overlay);
// 0 dimmed, 1 nothing changed.
int SCN_DISP_set_brightness_dim();
// 0 restored, 1 nothing changed.
int SCN_DISP_set_brightness_normal();
// Restores the backlight and restarts the idle timers.
void SCN_DISP_refresh_LCD_state();

// option 0 the hold key (popup), 1 without popup; kind 1 to 5, or 6 from the
// control-hold setting.
void SCN_HOLD_set(int option, int kind);
void SCN_HOLD_release(int option);
// Starts timer 3 (2000 ms).
void SCN_HOLD_init_set_timer();
// Callbacks of timers 3 and 4.
void SCN_HOLD_process_standby_release(void* unused);
void SCN_HOLD_process_erase_hold_popup_icon(void* unused);
// Popup requests for the UI tick: 1 hold-on image, 3 clear.
void SCN_HOLD_display_hold_on_image();
void SCN_HOLD_erase_hold_image();
