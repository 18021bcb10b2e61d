// Display and hold scenario: screen on and off, backlight dimming, the hold.
// Interim (system/scn_display_interim.cpp) until the display scenario is built.
#pragma once

void SCN_DISP_turn_LCD_ON(int overlay);
void SCN_DISP_turn_LCD_OFF(int led);
void SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(int overlay);
// 0 dimmed, 1 nothing changed.
int SCN_DISP_set_brightness_dim();
void SCN_DISP_refresh_LCD_state();
void SCN_HOLD_set(int option, int kind);
void SCN_HOLD_release(int option);
// Callbacks of timers 3 and 4.
void SCN_HOLD_process_standby_release(void* unused);
void SCN_HOLD_process_erase_hold_popup_icon(void* unused);

void SCN_DISP_set_brightness_status(int status);
