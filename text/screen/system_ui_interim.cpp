// Interim system screens: nothing is drawn.
#include "text/screen/system_ui.h"

#include "system/base/interim_calls.h"
#include "text/screen/display.h"

int SYSTEMUI_clear_all()
{
    // Callers get success although neither the UI buffer nor the screen was filled, so whatever
    // was shown before stays visible.
    interim_call("SYSTEMUI_clear_all");
    return 0;
}

void SYSTEMUI_clear_DB_UPDATE_image() { interim_call("SYSTEMUI_clear_DB_UPDATE_image"); }

int SYSTEMUI_clear_usb_image()
{
    interim_call("SYSTEMUI_clear_usb_image");
    return 0;
}

void SYSTEMUI_draw_low_battery_image() { interim_call("SYSTEMUI_draw_low_battery_image"); }
void SYSTEMUI_draw_power_off_image() { interim_call("SYSTEMUI_draw_power_off_image"); }
void SYSTEMUI_draw_sleep_mode_image() { interim_call("SYSTEMUI_draw_sleep_mode_image"); }

void SYSTEMUI_draw_DB_UPDATE_image() { interim_call("SYSTEMUI_draw_DB_UPDATE_image"); }
void SYSTEMUI_draw_sdcard_unmount_image() { interim_call("SYSTEMUI_draw_sdcard_unmount_image"); }

// The rotation is only recorded, never checked, so an unknown value takes the same path as a valid
// one.
void SYSTEMUI_draw_hold_on_image(int rotation) { interim_call("SYSTEMUI_draw_hold_on_image", "%d", rotation); }
void SYSTEMUI_draw_hold_off_image(int rotation) { interim_call("SYSTEMUI_draw_hold_off_image", "%d", rotation); }
void SYSTEMUI_clear_hold_image() { interim_call("SYSTEMUI_clear_hold_image"); }

// Unlike its neighbours this one records nothing and passes the request on to the display code.
// The result is 0 whatever that call does.
int SYSTEMUI_flush_all()
{
    flush_fb2_all();
    return 0;
}
