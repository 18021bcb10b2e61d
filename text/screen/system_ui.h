// The screens the system draws itself, straight into the screen mapping: SD
// card, USB connection, library update, formatting, deleting, low battery
// and power off (each a clear to the background and images at fixed places
// of the unrotated frame), four icon animations with a thread each, and the
// hold popups over the UI. The engine is paused while a full screen is up.
#pragma once

#include <atomic>
#include <cstdint>

// Fills the UI engine's buffer and the screen with the background; no popup.
int SYSTEMUI_clear_all();
// Copies the whole UI engine buffer to the screen (the engine resumes).
int SYSTEMUI_flush_all();
int SYSTEMUI_clear_popup_image();
// Hooks that draw nothing.
int SYSTEMUI_draw_booting_image();
int SYSTEMUI_draw_sleep_mode_image();

int SYSTEMUI_draw_sdcard_unmount_image();
int SYSTEMUI_draw_sdcard_mount_image();
int SYSTEMUI_draw_low_battery_image();
int SYSTEMUI_draw_power_off_image();
// The library-update screen and its icon animation.
int SYSTEMUI_draw_DB_UPDATE_image();
int SYSTEMUI_clear_DB_UPDATE_image();
// The USB screen: status 3 the USB DAC form, 0 or 1 mass storage (1: the
// battery is full), 2 disconnected without animation; -1 for another status
// (after the F6 and the clear).
int SYSTEMUI_draw_usb_image(int status);
int SYSTEMUI_clear_usb_image();
extern int usb_display_status;
// Set while an animation runs; a stop clears it and joins the thread.
extern std::atomic<int> DB_UPDATE_animation_thread_running;
extern std::atomic<int> usb_animation_thread_running;
extern std::atomic<int> waiting_format_animation_thread_running_SYSTEMUI;
extern std::atomic<int> waiting_delete_animation_thread_running_SYSTEMUI;
// Formatting: the screen (its first frame one period after the start), the
// animation alone (the thread creation's result), and their ends.
int SYSTEMUI_draw_waiting_format_image();
int init_waiting_format_animation_SYSTEMUI();
int SYSTEMUI_clear_waiting_format_image();
int destroy_waiting_format_animation_SYSTEMUI();
// Deleting: the animation over whatever the screen shows (its stop restores
// its 80 x 80 area from the UI buffer), or on a screen of its own.
int init_waiting_delete_animation_SYSTEMUI();
int destroy_waiting_delete_animation_SYSTEMUI();
int SYSTEMUI_draw_waiting_delete_image();
int SYSTEMUI_clear_waiting_delete_image();

// The hold popups in the UI's rotation (-1 for an unknown one). The clear
// restores the hold-on area from the UI buffer only while the engine runs.
int SYSTEMUI_draw_hold_on_image(int rotation);
int SYSTEMUI_draw_hold_off_image(int rotation);
int SYSTEMUI_clear_hold_image();
// The warning popup: the SD-card icon at (100, 50) in the rotation.
int SYSTEMUI_draw_warning_on_image(int rotation);

// What the screens ask of the UI host above them, registered at start-up.
struct system_ui_hooks {
    int (*SCN_FLASH_send_F6_key)();
    uint16_t* (*Get_FlashUI_Buffer)();
};
void SYSTEMUI_set_hooks(const system_ui_hooks& hooks);
