// Interim piece until the display and hold scenario is built: calls are only
// noted.
#include "system/scn_display.h"

#include "system/interim_calls.h"

void SCN_DISP_set_brightness_status(int status) { interim_call("SCN_DISP_set_brightness_status", "%d", status); }

void SCN_DISP_refresh_LCD_state() { interim_call("SCN_DISP_refresh_LCD_state"); }

void SCN_DISP_turn_LCD_ON(int overlay) { interim_call("SCN_DISP_turn_LCD_ON", "%d", overlay); }

void SCN_HOLD_set(int option, int kind) { interim_call("SCN_HOLD_set", "%d, %d", option, kind); }

void SCN_HOLD_release(int option) { interim_call("SCN_HOLD_release", "%d", option); }
