// Hardware layer: the LCD backlight and the two status LEDs, through the
// board's LED class files (each call opens its file anew).
#pragma once

// Level 0 (off) to 10. 0, -96 out of range, -94 open failed, -92 write failed.
int HAL_Set_LCD_Backlight(int level);
// LED 0 ("status-led") or 1 (any nonzero, "status-led1"); mode 1 "dimming",
// 2 "decdimming"; onoff 0 (or the LED setting off) writes "none". -93 for a
// switch-on outside music mode; otherwise 0, also when the file fails.
int HAL_Set_LED_On(int onoff, int led, int mode);
// Repeat of the LED's pattern: "1" when onoff and the LED setting are on, else "0"; 0.
int HAL_Set_LED_Repeat(int onoff, int led);
