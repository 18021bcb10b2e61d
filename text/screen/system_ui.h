// System screens drawn straight into the frame buffer: what the control core
// calls so far. Interim (text/screen/system_ui_interim.cpp) until they are built.
#pragma once

int SYSTEMUI_clear_all();
// Copies the whole UI engine buffer to the screen (the engine resumes).
int SYSTEMUI_flush_all();
void SYSTEMUI_clear_DB_UPDATE_image();
int SYSTEMUI_clear_usb_image();
void SYSTEMUI_draw_low_battery_image();
void SYSTEMUI_draw_power_off_image();
void SYSTEMUI_draw_sleep_mode_image();

// Library-update screen with its icon animation; the SD-card-removed screen.
void SYSTEMUI_draw_DB_UPDATE_image();
void SYSTEMUI_draw_sdcard_unmount_image();

// The USB connection screen (status 1: the battery is full), the SD-card
// mounting screen and the formatting screen.
void SYSTEMUI_draw_usb_image(int status);
void SYSTEMUI_draw_sdcard_mount_image();
void SYSTEMUI_draw_waiting_format_image();
void SYSTEMUI_clear_waiting_format_image();

// The hold popups over the UI, drawn by the UI tick in the UI's rotation.
void SYSTEMUI_draw_hold_on_image(int rotation);
void SYSTEMUI_draw_hold_off_image(int rotation);
void SYSTEMUI_clear_hold_image();
