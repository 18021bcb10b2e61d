// Headphone jack, optical output and accelerometer: two polled devices of the
// hardware layer report the plug in the output jack (messages 18 to 20) and
// the screen orientation (message 17); the scenario output handlers set the
// headphone state, path and volume.
#pragma once

#include "system/hal/hal.h"

#include <atomic>

struct HotplugDevice {
    HalDevice head;
    // Last reading: 0 nothing, 1 headphone, 2 optical. Written by the polling
    // thread, read by the thread that starts or suspends the hardware layer.
    std::atomic<unsigned char> hp_state;
};
struct SensorDevice {
    HalDevice head;
    int orientation;  // last computed orientation 0..3
};
extern HotplugDevice g_hotplugdev;
extern SensorDevice g_sensordev;

// Calls up from the output handlers: the scenario's volume, path, timers,
// play state and pause, the UI's rotation key, and the engine's stop of a
// track the new output cannot play.
struct hal_headphone_hooks {
    int (*SCN_CODEC_set_headphone_volume)(int level);
    int (*SCN_CODEC_reset_volume)();
    int (*SCN_CODEC_reset_playback_path)();
    int (*SCN_TIMER_reset_timer)(int id);
    int (*SCN_TIMER_disable_timer)(int id);
    int (*SCN_MUSIC_is_music_state_play)();
    void (*SCN_MUSIC_process_KeyAudPause)(void* force);
    int (*SCN_FLASH_send_F11_key)();
    int (*audio_dec_omx_stop)(int clear);
    void (*audio_dec_process_error_command_wrapper)(int vendor_error);
};
// Copies the record; before the device threads start.
void HAL_HEADPHONE_set_hooks(const hal_headphone_hooks& hooks);

int hotplug_dev_eventHandler(HalDevice* device);
int sensor_dev_eventHandler(HalDevice* device);
int HAL_Report_Rotation_Change(int orientation);
// Restarts the accelerometer's orientation detection (home key).
void sensor_dev_reset(void);

// The output now connected: -1 unknown, 0 none, 1 headphone, 2 optical.
int SCN_DEV_get_output_state(void);
// Limits the stored volume of the output being left: of the no-headphone
// set with balance_set 1, else of the current one.
void SCN_DEV_reset_volume_setting(int balance_set);

// Scenario handlers of messages 17 to 20 (data: the orientation for 17, the
// state before for 20).
void SCN_DEV_process_rotation_change(void* data);
void SCN_DEV_process_headphone_insertion(void* data);
void SCN_DEV_process_spdif_insertion(void* data);
void SCN_DEV_process_headphone_removal(void* data);
