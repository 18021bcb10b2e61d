// Function keys: the key state machine and the key actions. The hardware
// layer marks keys pressed or released (and acts at once on volume and wheel
// input); every 60 ms timer 5 turns the pressed key into a key action. A key
// pressed and released between two ticks is taken as pressed by the next
// tick and as released by the one after. With no key down and no key-up
// pending the timer rests (SCN_TIMER_rest) until a key is reported, and its
// next tick falls on the same 60 ms grid.
#pragma once

#include <atomic>

// Key types: index into the key list and priority (lower wins).
enum ScnKeyType {
    KEY_TYPE_POWER = 0,
    KEY_TYPE_PLAYPAUSE = 1,
    KEY_TYPE_NEXTSONG = 2,
    KEY_TYPE_PREVIOUSSONG = 3,
    KEY_TYPE_VOLUMEDOWN = 4,
    KEY_TYPE_VOLUMEUP = 5,
    KEY_TYPE_BACK = 6,
    KEY_TYPE_MENU = 7,
    KEY_TYPE_HOME = 8,
    KEY_TYPE_NONE = 12,
};
constexpr int KEY_TYPE_COUNT = 9;

// 1 pressed, 0 released (2 before the first reset).
extern std::atomic<int> key_onoff_state_list[KEY_TYPE_COUNT];

// Refusal of a volume or wheel step (hold, mode or screen state).
constexpr int SCN_KEY_REFUSED = 601;

// Restarts the 60 ms key timer (timer 5) with a cleared key list.
void SCN_DEV_reset_function_key_process_timer();
// Callback of timer 5.
void SCN_DEV_process_function_key(void* unused);
// kind 1 short, 3 long or repeat, 0 release after a repeat; the key action.
int convert_keytype_to_keyaction(int key_type, int kind, int lcd_state);
// 1 while a held key is in its repeat phase.
int get_key_repeat_status();

// Key functions of the hardware layer (value: 0 released, else pressed; the
// volume keys also take 2 for an autorepeat). 0, or a refusal.
int SCN_DEV_function_key_process_END(int onoff);
int SCN_DEV_function_key_process_PLAYPAUSE(int onoff);
int SCN_DEV_function_key_process_NEXTSONG(int onoff);
int SCN_DEV_function_key_process_PREVIOUSSONG(int onoff);
int SCN_DEV_function_key_process_BACK(int onoff);
int SCN_DEV_function_key_process_MENU(int onoff);
int SCN_DEV_function_key_process_HOME(int onoff);
int SCN_DEV_function_key_process_VOLUMEDOWN(int value);
int SCN_DEV_function_key_process_VOLUMEUP(int value);
// 601 refused, -1 on the optical output, else 0.
int SCN_DEV_function_key_volume_preprocess(int value);
// The wheels: plus (code 126) and minus (code 125).
int SCN_DEV_function_key_process_RIGHTMETA(int value, int code);
int SCN_DEV_function_key_process_LEFTMETA(int value, int code);
// Callback of timer 10.
void SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming(void* unused);

// Key actions.
void SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_OFF();
void SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_OFF();
void SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_OFF();
void SCN_DEV_process_keyaction_PLAYPAUSE_LONG_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_OFF();
void SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_OFF();
void SCN_DEV_process_keyaction_HOME_SHORT_WHEN_LCD_ON();
void SCN_DEV_process_keyaction_TURN_LCD_ON();
void SCN_DEV_process_keyaction_TURN_LCD_OFF();
void SCN_DEV_process_keyaction_SET_HOLD();
void SCN_DEV_process_keyaction_RELEASE_HOLD();
void SCN_DEV_process_keyaction_SHUTDOWN();
void SCN_DEV_process_keyaction_LAST();
// Screen on for the now-playing display (also the screen-on key action).
void SCN_DEV_TURN_LCD_ON();
