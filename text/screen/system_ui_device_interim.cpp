// Interim system screens of the device events: recorded, nothing drawn.
#include "system/base/interim_calls.h"
#include "text/screen/system_ui.h"

void SYSTEMUI_draw_usb_image(int status) { interim_call("SYSTEMUI_draw_usb_image", "%d", status); }
void SYSTEMUI_draw_sdcard_mount_image() { interim_call("SYSTEMUI_draw_sdcard_mount_image"); }
void SYSTEMUI_draw_waiting_format_image() { interim_call("SYSTEMUI_draw_waiting_format_image"); }
void SYSTEMUI_clear_waiting_format_image() { interim_call("SYSTEMUI_clear_waiting_format_image"); }
