// Hardware layer: touch panel, keys and the two wheels. The key devices are
// polled, the touch panel is waited on; both hand their input up to the
// scenario through the record it registers.
#pragma once

#include "system/hal/hal.h"

#include <cstdint>

// One record of an input device: 8 bytes of time stamp (unused), unsigned
// 16-bit type and code, signed 32-bit value, little-endian. Our own layout:
// the host's struct input_event is 24 bytes.
struct hal_input_event {
    uint32_t time_sec;
    uint32_t time_usec;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(hal_input_event) == 16, "the device's input record is 16 bytes");

constexpr int HAL_INPUT_EVENT_SIZE = 16;
constexpr int HAL_INPUT_EV_SYN = 0;
constexpr int HAL_INPUT_EV_KEY = 1;
constexpr int HAL_INPUT_EV_ABS = 3;

// The record's 16 bytes, little-endian, and back.
void hal_input_event_encode(const hal_input_event& event, unsigned char out[HAL_INPUT_EVENT_SIZE]);
hal_input_event hal_input_event_decode(const unsigned char in[HAL_INPUT_EVENT_SIZE]);

constexpr int HAL_INPUT_BUFFER_SIZE = 160;  // ten records
constexpr int HAL_INPUT_READ_SIZE = 32;     // two records per read
constexpr int HAL_INPUT_REPORT_SLOTS = 8;

struct HalKeyReport {
    uint16_t code;
    unsigned char value;
};

struct HalKeyDevice : HalDevice {
    int report_count;
    unsigned char ready;
    unsigned char buffer[HAL_INPUT_BUFFER_SIZE];
    HalKeyReport reports[HAL_INPUT_REPORT_SLOTS];
};

struct HalTouchDevice;
typedef int (*HalTouchParser)(HalTouchDevice* device, int event_count);

struct HalTouchDevice : HalDevice {
    int touch_flag;
    unsigned char ready;
    unsigned char buffer[HAL_INPUT_BUFFER_SIZE];
    int x;
    int y;
    int pressure;
    HalTouchParser parser;  // installed at open when the panel answers its axis query
};

extern HalTouchDevice g_touchdev;
extern HalKeyDevice g_keydev;
extern HalKeyDevice g_volrt_dev;
extern HalKeyDevice g_eqrt_dev;

// One touch report of the panel.
struct TouchReport {
    int pressed;  // 0 or 1
    int x;
    int y;
};

// Calls up to the scenario: the key functions of the key table and the
// touch handler.
struct hal_input_hooks {
    int (*SCN_DEV_function_key_process_HOME)(int onoff);
    int (*SCN_DEV_function_key_process_END)(int onoff);
    int (*SCN_DEV_function_key_process_VOLUMEDOWN)(int value);
    int (*SCN_DEV_function_key_process_VOLUMEUP)(int value);
    int (*SCN_DEV_function_key_process_LEFTMETA)(int value, int code);
    int (*SCN_DEV_function_key_process_RIGHTMETA)(int value, int code);
    int (*SCN_DEV_function_key_process_MENU)(int onoff);
    int (*SCN_DEV_function_key_process_BACK)(int onoff);
    int (*SCN_DEV_function_key_process_NEXTSONG)(int onoff);
    int (*SCN_DEV_function_key_process_PLAYPAUSE)(int onoff);
    int (*SCN_DEV_function_key_process_PREVIOUSSONG)(int onoff);
    void (*SCN_DEV_process_touchscreen_input)(const TouchReport* report);
};
// Copies the record; before the device threads start.
void HAL_INPUT_set_hooks(const hal_input_hooks& hooks);

// Module life cycle. Init: -94 at the first open or registration that fails.
int HAL_Init_Input();
int HAL_Start_Input();
int HAL_Suspend_Input();
int HAL_Resume_Input();
int HAL_Deinit_Input();

int key_dev_handler(HalDevice* device);
int touch_dev_handler(HalDevice* device);

// The polling thread looks at the three key devices before each pass with
// one poll() for all of them; through that pass the handler of a key device
// that showed no input counts its idle read without making it (the read
// would find nothing). Outside a pass, and on any other thread, the handler
// reads as always.
void hal_input_look_before_pass();
void hal_input_pass_done();
// Parsers of the records in a device's buffer.
int key_process(HalKeyDevice* device, int event_count);
int singletouch_process(HalTouchDevice* device, int event_count);

// Passes one key event to the scenario's key function; 0, or -1 for an
// unknown code (a known code whose function is not registered: 0, one line).
int HAL_Report_FuncKey_Input(int value, int code);
