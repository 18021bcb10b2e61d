// Display and hold scenario: screen on and off, backlight, hold lock.
#pragma once

void SCN_DISP_set_brightness_status(int status);
// Restores the backlight and restarts the idle timers.
void SCN_DISP_refresh_LCD_state();
void SCN_DISP_turn_LCD_ON(int overlay);
void SCN_HOLD_set(int option, int kind);
void SCN_HOLD_release(int option);
