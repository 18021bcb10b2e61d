// The built-in images of the system screens and popups, and their animation
// frame lists. The bytes are compiled in (see the UiImage565 layout). They are
// placeholders that the ui-images tool (tools/ui_images.cpp) generates at
// build time: a flat colour per image with a white border, and bars that
// count an animation's frames.
#pragma once

#include "text/screen/display.h"

extern "C" {
extern const UiImage565 UIIMAGE_565_System_BG[];
extern const UiImage565 UIIMAGE_565_Power_OFF[];
extern const UiImage565 UIIMAGE_565_Low_Battery[];
extern const UiImage565 UIIMAGE_565_USB_Disconnected[];
extern const UiImage565 UIIMAGE_565_SD_Unmounted_Text[];
extern const UiImage565 UIIMAGE_565_SD_Unmounted_Icon[];
extern const UiImage565 UIIMAGE_565_SD_Mounted_Text[];
extern const UiImage565 UIIMAGE_565_SD_Mounted_Icon[];
extern const UiImage565 UIIMAGE_565_DB_Update_Text[];
extern const UiImage565 UIIMAGE_565_USB_Connected_Text[];
extern const UiImage565 UIIMAGE_565_USB_DAC_Connected_Text[];
extern const UiImage565 UIIMAGE_565_Hold_ON[];
extern const UiImage565 UIIMAGE_565_Hold_OFF[];
}

extern const UiImage565* const UIIMAGE_565_DB_Update_Icon[10];
extern const UiImage565* const UIIMAGE_565_Waiting_format[10];
// The same frames as the formatting animation; deleting shows the first 8.
extern const UiImage565* const UIIMAGE_565_Waiting_delete[10];
extern const UiImage565* const UIIMAGE_565_USB_Connected_Icon[5];
extern const UiImage565* const UIIMAGE_565_USB_DAC_Connected_Icon[5];
