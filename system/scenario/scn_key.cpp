#include "system/scenario/scn_key.h"

#include "platform/board/system_clock.h"
#include "system/base/diag.h"
#include "system/hal/hal_codec.h"
#include "system/scenario/scn_codec.h"
#include "system/hal/hal_display.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/scenario/scn_touch.h"
#include "system/settings/setting.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"


std::atomic<int> key_onoff_state_list[KEY_TYPE_COUNT] = {{2}, {2}, {2}, {2}, {2}, {2}, {2}, {2}, {2}};

namespace {

// Key actions of convert_keytype_to_keyaction.
enum KeyAction {
    KA_FF_RELEASE = 28,
    KA_REW_RELEASE = 29,
    KA_TURN_LCD_ON = 21,
    KA_TURN_LCD_OFF = 22,
    KA_TV_OUT = 23,
    KA_SET_HOLD = 24,
    KA_RELEASE_HOLD = 25,
    KA_SHUTDOWN = 26,
    KA_NONE = 37,
};

constexpr int KIND_RELEASE = 0;
constexpr int KIND_SHORT = 1;
constexpr int KIND_LONG = 3;

// Key values sent to the movie.
constexpr int KEY_PLAYPAUSE = 0x2000;
constexpr int KEY_FF = 0x2500;
constexpr int KEY_REW = 0x2700;
constexpr int KEY_HOME = 0x2D00;
constexpr int KEY_HOLD = 0x9100;
constexpr int KEY_F3 = 0x7200;
constexpr int KEY_F4 = 0x7300;
constexpr int KEY_F5 = 0x7400;
constexpr int EVENT_DOWN = 10;
constexpr int EVENT_UP = 12;

// Press timing in microseconds.
constexpr long POWER_HOLD_US = 1000000;
constexpr long LONG_PRESS_ON_US = 300000;
constexpr long LONG_PRESS_OFF_US = 500000;
constexpr long REPEAT_US = 150000;

// One row per key type: the action by kind and screen state. "tv" is screen
// state 2, "other" the states 1, 2 and 4 for a long press.
struct KeyActionRow {
    int short_on, short_off, short_tv;
    int long_on, long_off, long_other;
    int release;
};
constexpr KeyActionRow key_action_rows[] = {
    /* power */ {37, 37, 37, 37, 37, 37, 32},
    /* play/pause */ {0, 1, 0, 11, 12, 11, 27},
    /* next */ {2, 3, 2, 13, 14, 13, 28},
    /* previous */ {4, 5, 4, 15, 16, 15, 29},
    /* volume down */ {6, 7, 23, 17, 18, 35, 31},
    /* volume up */ {8, 9, 23, 19, 20, 35, 30},
    /* back */ {33, 34, 33, 35, 36, 35, 32},
    /* menu */ {33, 34, 33, 35, 36, 35, 32},
    /* home */ {33, 34, 33, 35, 36, 35, 32},
};

struct KeyTime {
    long sec;
    long usec;
};

// The machine's state, written by the scenario thread's tick. The current
// key type is also read by the wheel handlers on the polling thread.
struct KeyMachine {
    std::atomic<int> cur_key_type{KEY_TYPE_NONE};
    int prev_key_type = KEY_TYPE_NONE;   // the key being timed
    int saved_key_type = KEY_TYPE_NONE;  // a key whose next release is ignored
    std::atomic<int> cur_key_action{KA_NONE};
    KeyTime tick_time;
    KeyTime prev_time;  // the timed key last seen pressed or repeated
};
KeyMachine machine;
// Read by the UI through get_key_repeat_status.
std::atomic<int> is_repeating{0};
// The key value last sent down and not yet up; 0 none.
std::atomic<int> previous_keyvalue{0};
// Keys reported pressed since a tick last looked. The hardware layer reads
// the key device every 50 ms or more, so a tap may stand in the list for less
// than a 60 ms tick: the next tick still takes it as pressed, the one after
// as released.
std::atomic<int> pressed_since_tick[KEY_TYPE_COUNT];

// Presses are timed on the monotonic clock: a set of the user clock during a
// press must neither end it early nor stretch it.
KeyTime key_now()
{
    struct timespec ts {};
    kq_clock_monotonic(&ts);
    return {static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000};
}

bool passed(const KeyTime& since, long duration_us)
{
    const KeyTime& now = machine.tick_time;
    return check_if_duration_has_passed(now.sec, now.usec, since.sec, since.usec, duration_us) == 1;
}

bool screen_on()
{
    int lcd = get_state_lcd();
    return lcd == STATE_LCD_ON || lcd == STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF;
}

bool usb_dac_in_use()
{
    return setting_GetSystemUSBMode() != 0 && SCN_DEV_get_usb_status() == 1;
}

void send_pending_up()
{
    int pending = previous_keyvalue.exchange(0);
    if (pending != 0)
        SCN_FLASH_Key_handlePlayerEvent(EVENT_UP, pending);
}

void send_key_down(int value)
{
    int pending = previous_keyvalue.load();
    if (pending != 0 && pending != value)
        SCN_FLASH_Key_handlePlayerEvent(EVENT_UP, pending);
    previous_keyvalue.store(value);
    SCN_FLASH_Key_handlePlayerEvent(EVENT_DOWN, value);
}

void refresh_screen()
{
    SCN_DISP_refresh_LCD_state();
    SCN_POWER_reset_timers();
}

// A touch held while the screen goes on or the hold is set is released.
void release_held_touch()
{
    if (get_state_touchscreen() != 1)
        return;
    int x = 0;
    int y = 0;
    SCN_DEV_get_last_touch_pos(&x, &y);
    SCN_FLASH_Mouse_handlePlayerEvent(3, x, y);
    SCN_FLASH_Mouse_handlePlayerEvent(2, x, y);
    set_state_touchscreen(0);
}

void set_key(int type, int onoff)
{
    // A press is marked before the list entry, so that a tick that misses the
    // entry finds the mark; an autorepeat of a key still down marks nothing,
    // and its release comes at the tick it came at.
    if (onoff != 0 && key_onoff_state_list[type].load() != 1)
        pressed_since_tick[type].store(1);
    key_onoff_state_list[type].store(onoff != 0 ? 1 : 0);
    SCN_TIMER_wake(SCN_TIMER_FUNCTION_KEY);
}

// No key down, none timed and no key-up pending, and the last tick ended
// with none of its own: every tick from here on would change nothing until
// a key is reported.
bool machine_at_rest()
{
    for (int t = 0; t < KEY_TYPE_COUNT; ++t)
        if (key_onoff_state_list[t].load() == 1 || pressed_since_tick[t].load() != 0)
            return false;
    return machine.prev_key_type == KEY_TYPE_NONE && machine.cur_key_type.load() == KEY_TYPE_NONE &&
           machine.cur_key_action.load() == KA_NONE && previous_keyvalue.load() == 0;
}

// Timer 5 rests while the machine does: the scenario thread then sleeps
// through the ticks, and the first tick after a key report falls on the
// same 60 ms grid as before.
void rest_while_idle()
{
    if (!machine_at_rest())
        return;
    SCN_TIMER_rest(SCN_TIMER_FUNCTION_KEY);
    // A key reported since the look above may have found the row awake.
    if (!machine_at_rest())
        SCN_TIMER_wake(SCN_TIMER_FUNCTION_KEY);
}

void invalid_action(int action)
{
    kq_scn_error("SCN_DEV_process_function_key", "invalid key action (%d)!\n", action);
}

void nothing() {}

void long_key_released(const char* name)
{
    kq_scn_note("SCN_DEV_process_function_key", "- %s >>>>>>>>>>>> Long-Key Released!!!!\n", name);
    SCN_MUSIC_process_KeyAudLong_Release(message_queue_int_data(1));
}

void volume_released()
{
    SCN_CODEC_process_keyaction_reset_volume_accel();
    if (screen_on())
        SCN_FLASH_update_GUI();
}

// Dispatch of the key actions 0 to 37.
struct KeyActionEntry {
    void (*run)();
};
const KeyActionEntry key_action_table[] = {
    /* 0 */ {SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_ON},
    /* 1 */ {SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_OFF},
    /* 2 */ {SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_ON},
    /* 3 */ {SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_OFF},
    /* 4 */ {SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_ON},
    /* 5 */ {SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_OFF},
    /* 6 */ {nothing},
    /* 7 */ {nothing},
    /* 8 */ {nothing},
    /* 9 */ {nothing},
    /* 10 */ {nullptr},
    /* 11 */ {SCN_DEV_process_keyaction_PLAYPAUSE_LONG_WHEN_LCD_ON},
    /* 12 */ {nothing},
    /* 13 */ {SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_ON},
    /* 14 */ {SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_OFF},
    /* 15 */ {SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_ON},
    /* 16 */ {SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_OFF},
    /* 17 */ {nothing},
    /* 18 */ {nothing},
    /* 19 */ {nothing},
    /* 20 */ {nothing},
    /* 21 */ {SCN_DEV_process_keyaction_TURN_LCD_ON},
    /* 22 */ {SCN_DEV_process_keyaction_TURN_LCD_OFF},
    /* 23 */ {nothing},
    /* 24 */ {SCN_DEV_process_keyaction_SET_HOLD},
    /* 25 */ {SCN_DEV_process_keyaction_RELEASE_HOLD},
    /* 26 */ {SCN_DEV_process_keyaction_SHUTDOWN},
    /* 27 */ {nothing},
    /* 28 */ {[] { long_key_released("KEY_ACTION_FF_RELEASE"); }},
    /* 29 */ {[] { long_key_released("KEY_ACTION_REW_RELEASE"); }},
    /* 30 */ {volume_released},
    /* 31 */ {volume_released},
    /* 32 */ {nullptr},
    /* 33 */ {SCN_DEV_process_keyaction_HOME_SHORT_WHEN_LCD_ON},
    /* 34 */ {nothing},
    /* 35 */ {nothing},
    /* 36 */ {nothing},
    /* 37 */ {[] {
        if (is_repeating.load() == 0)
            SCN_DEV_process_keyaction_LAST();
    }},
};
static_assert(sizeof key_action_table / sizeof key_action_table[0] == 38, "one entry per key action");

void dispatch(int action)
{
    machine.cur_key_action.store(action);
    if (action < 0 || action > KA_NONE || key_action_table[action].run == nullptr) {
        invalid_action(action);
        return;
    }
    key_action_table[action].run();
}

// The power key's short press, at its release.
int power_short_action(int lcd, int hold, int mode)
{
    switch (lcd) {
    case 1:
        return KA_TURN_LCD_OFF;
    case 0:
        if (mode == 8)
            return KA_TURN_LCD_OFF;
        if (hold == 0)
            return setting_GetSystemTouchScreenHold() != 0 ? KA_SET_HOLD : KA_TURN_LCD_OFF;
        if (hold == 6) {
            kq_scn_error("SCN_DEV_process_function_key",
                         "HOLD status UNKNOWN! doing nothing for POWER key input...\n");
            return KA_NONE;
        }
        return KA_RELEASE_HOLD;
    case 3:
        return KA_TURN_LCD_ON;
    case 2:
        return KA_TV_OUT;
    default:
        kq_scn_error("SCN_DEV_process_function_key", "LCD status UNKNOWN! doing nothing for POWER key input...\n");
        return KA_NONE;
    }
}

// The tick's decision; KA_NONE dispatched runs the last-key step, -1 ends
// the tick without a dispatch (a key still being timed).
int decide(int lcd, int hold, int mode)
{
    KeyMachine& m = machine;
    // Every mark is taken, also of keys that lose to a higher one: such a tap
    // is dropped here, as a held one would be, and never acts ticks later.
    int cur = KEY_TYPE_NONE;
    for (int t = 0; t < KEY_TYPE_COUNT; ++t) {
        const bool down = key_onoff_state_list[t].load() == 1;
        const bool tapped = pressed_since_tick[t].exchange(0) != 0;
        if (cur == KEY_TYPE_NONE && (down || tapped))
            cur = t;
    }
    m.cur_key_type.store(cur);
    m.tick_time = key_now();
    bool repeating = is_repeating.load() != 0;

    if (hold == 3) {
        m.prev_key_type = KEY_TYPE_NONE;
        return KA_NONE;
    }
    if (cur == KEY_TYPE_POWER) {
        if (repeating) {
            m.cur_key_type.store(m.prev_key_type);
            m.saved_key_type = m.prev_key_type;
            return -1;
        }
        if (m.prev_key_type != KEY_TYPE_POWER) {
            m.prev_time = m.tick_time;
            m.prev_key_type = KEY_TYPE_POWER;
            return KA_NONE;
        }
        if (passed(m.prev_time, POWER_HOLD_US)) {
            m.prev_key_type = KEY_TYPE_NONE;
            return KA_SHUTDOWN;
        }
        return KA_NONE;
    }
    if (m.prev_key_type == KEY_TYPE_POWER && !repeating) {
        int action = m.saved_key_type == KEY_TYPE_NONE ? power_short_action(lcd, hold, mode) : KA_NONE;
        m.prev_key_type = KEY_TYPE_NONE;
        return action;
    }
    if (hold == 1 || hold == 4 || (mode == 8 && !usb_dac_in_use())) {
        m.prev_key_type = KEY_TYPE_NONE;
        return KA_NONE;
    }
    bool off = lcd == 2 || lcd == 3;
    if (cur == KEY_TYPE_NONE) {
        if (m.prev_key_type == KEY_TYPE_NONE)
            return KA_NONE;
        if (m.saved_key_type != KEY_TYPE_NONE) {
            m.saved_key_type = KEY_TYPE_NONE;
            return KA_NONE;
        }
        int prev = m.prev_key_type;
        m.prev_key_type = KEY_TYPE_NONE;
        if (repeating) {
            is_repeating.store(0);
            return convert_keytype_to_keyaction(prev, KIND_RELEASE, lcd);
        }
        // A short press acts at the press with the screen on, at the release with it off.
        return off ? convert_keytype_to_keyaction(prev, KIND_SHORT, lcd) : KA_NONE;
    }
    if (!off) {
        if (cur == m.prev_key_type) {
            if (!passed(m.prev_time, repeating ? REPEAT_US : LONG_PRESS_ON_US))
                return -1;
            m.prev_time = m.tick_time;
            is_repeating.store(1);
            return convert_keytype_to_keyaction(cur, KIND_LONG, lcd);
        }
        if (!repeating) {
            m.prev_time = m.tick_time;
            m.prev_key_type = cur;
            return convert_keytype_to_keyaction(cur, KIND_SHORT, lcd);
        }
        if (m.prev_key_type == KEY_TYPE_NONE) {
            m.prev_key_type = cur;
            m.prev_time = m.tick_time;
        }
        return -1;
    }
    if (cur == m.prev_key_type || (repeating && m.prev_key_type == KEY_TYPE_NONE)) {
        m.prev_key_type = cur;
        if (!passed(m.prev_time, repeating ? REPEAT_US : LONG_PRESS_OFF_US))
            return -1;
        m.prev_time = m.tick_time;
        is_repeating.store(1);
        return convert_keytype_to_keyaction(cur, KIND_LONG, lcd);
    }
    if (!repeating) {
        m.prev_time = m.tick_time;
        m.prev_key_type = cur;
    }
    return -1;
}

// Seek and scan requests of the FF and REW keys with the screen off.
void transport_when_off(const char* record_note, void (*music)(void*), void (*other)(void*))
{
    int mode = get_state_mode();
    if (mode == 3) {
        kq_scn_note("SCN_DEV_process_function_key", "system in in RECORD mode - discarding %s!\n", record_note);
        return;
    }
    if (mode == 1)
        return;
    if (mode == 0)
        music(nullptr);
    else
        other(nullptr);
}

// The fast-forward and rewind presses: the key sent to the UI while the screen
// is on, and the music functions reached while it is off (the first in the
// music mode, the second in the others). A long press is held back while the
// long keys are ignored, and with the screen off unless a track plays.
struct TransportPress {
    int key;
    bool held;
    const char* record_note;
    void (*music)(void*);
    void (*other)(void*);
};
enum TransportRow { FF_SHORT, REW_SHORT, FF_LONG, REW_LONG };
const TransportPress transport_presses[] = {
    /* FF_SHORT */ {.key = KEY_FF, .held = false, .record_note = "FF SHORT",
                    .music = SCN_MUSIC_process_KeyAudShortFF, .other = SCN_MUSIC_process_KeyComShortFF},
    /* REW_SHORT */ {.key = KEY_REW, .held = false, .record_note = "REW SHORT",
                     .music = SCN_MUSIC_process_KeyAudShortREW, .other = SCN_MUSIC_process_KeyComShortREW},
    /* FF_LONG */ {.key = KEY_FF, .held = true, .record_note = "FF LONG",
                   .music = SCN_MUSIC_process_KeyAudLongFF, .other = SCN_MUSIC_process_KeyComLongFF},
    /* REW_LONG */ {.key = KEY_REW, .held = true, .record_note = "REW LONG",
                    .music = SCN_MUSIC_process_KeyAudLongREW, .other = SCN_MUSIC_process_KeyComLongREW},
};

void transport_press_when_on(TransportRow row)
{
    const TransportPress& p = transport_presses[row];
    if (p.held && SCN_MUSIC_get_ignore_long_key_flag() != 0)
        return;
    refresh_screen();
    send_key_down(p.key);
}

void transport_press_when_off(TransportRow row)
{
    const TransportPress& p = transport_presses[row];
    if (p.held && (SCN_MUSIC_get_ignore_long_key_flag() != 0 || get_state_play() != 1))
        return;
    transport_when_off(p.record_note, p.music, p.other);
}

}  // namespace

void SCN_DEV_reset_function_key_process_timer()
{
    SCN_TIMER_disable_timer(SCN_TIMER_FUNCTION_KEY);
    for (int t = 0; t < KEY_TYPE_COUNT; ++t) {
        key_onoff_state_list[t].store(0);
        pressed_since_tick[t].store(0);
    }
    machine.cur_key_action.store(KA_NONE);
    machine.cur_key_type.store(KEY_TYPE_NONE);
    machine.prev_key_type = KEY_TYPE_NONE;
    machine.saved_key_type = KEY_TYPE_NONE;
    is_repeating.store(0);
    machine.tick_time = key_now();
    machine.prev_time = machine.tick_time;
    SCN_TIMER_reset_timer(SCN_TIMER_FUNCTION_KEY);
}

void SCN_DEV_process_function_key(void*)
{
    int action = decide(get_state_lcd(), get_state_hold(), get_state_mode());
    if (action >= 0)
        dispatch(action);
    rest_while_idle();
}

int convert_keytype_to_keyaction(int key_type, int kind, int lcd_state)
{
    if (kind != KIND_SHORT && kind != KIND_LONG && kind != KIND_RELEASE) {
        SCN_ERROR("invalid input parameters!\n");
        return KA_NONE;
    }
    if (key_type < 0 || key_type >= KEY_TYPE_COUNT)
        return kind == KIND_RELEASE ? 32 : KA_NONE;
    const KeyActionRow& row = key_action_rows[key_type];
    if (kind == KIND_RELEASE)
        return row.release;
    if (kind == KIND_SHORT)
        return lcd_state == 3 ? row.short_off : lcd_state == 2 ? row.short_tv : row.short_on;
    return lcd_state == 0 ? row.long_on : lcd_state == 3 ? row.long_off : row.long_other;
}

int get_key_repeat_status()
{
    return is_repeating.load();
}

int SCN_DEV_function_key_process_END(int onoff)
{
    set_key(KEY_TYPE_POWER, onoff);
    return 0;
}

int SCN_DEV_function_key_process_PLAYPAUSE(int onoff)
{
    set_key(KEY_TYPE_PLAYPAUSE, onoff);
    return 0;
}

// Next and previous pressed together: the one pressed first wins.
int SCN_DEV_function_key_process_NEXTSONG(int onoff)
{
    if (onoff != 0 && key_onoff_state_list[KEY_TYPE_PREVIOUSSONG].load() == 1)
        return 0;
    set_key(KEY_TYPE_NEXTSONG, onoff);
    return 0;
}

int SCN_DEV_function_key_process_PREVIOUSSONG(int onoff)
{
    if (onoff != 0 && key_onoff_state_list[KEY_TYPE_NEXTSONG].load() == 1)
        return 0;
    set_key(KEY_TYPE_PREVIOUSSONG, onoff);
    return 0;
}

int SCN_DEV_function_key_process_BACK(int onoff)
{
    set_key(KEY_TYPE_BACK, onoff);
    return 0;
}

int SCN_DEV_function_key_process_MENU(int onoff)
{
    set_key(KEY_TYPE_MENU, onoff);
    return 0;
}

int SCN_DEV_function_key_process_HOME(int onoff)
{
    set_key(KEY_TYPE_HOME, onoff);
    return 0;
}

int SCN_DEV_function_key_volume_preprocess(int value)
{
    int hold = get_state_hold();
    int mode = get_state_mode();
    if (hold == 1 || hold == 5 || (mode == 8 && !usb_dac_in_use()) || (mode != 0 && mode != 8) ||
        (mode == 0 && get_state_play() != 1 && get_state_lcd() == STATE_LCD_OFF))
        return SCN_KEY_REFUSED;
    if (SCN_DEV_get_output_state() == 2)
        return -1;
    if (value == 2)
        HAL_Set_LED_On(1, 1, 2);
    else if (value == 1)
        HAL_Set_LED_On(1, 0, 2);
    SCN_TIMER_reset_timer(SCN_TIMER_WHEEL_INPUT_FINISHED);
    if (screen_on() && get_state_wheel_popup() == 0)
        set_state_wheel_popup(1);
    return 0;
}

namespace {

int volume_key(int value, int id, QueueMessageHandler handler)
{
    int result = SCN_DEV_function_key_volume_preprocess(value);
    if (result != 0 || value == 0)
        return result;
    if (screen_on())
        SCN_FLASH_Key_increase_count(KEY_F3);
    SCN_Message_Queue_Add_Int(id, value, handler);
    return 0;
}

int wheel_step(int value, bool plus)
{
    if (setting_GetSystemMultiWheelMode() == 5) {
        SCN_POWER_reset_timers();
        int steps = 2 * value;
        int result = SCN_DEV_function_key_volume_preprocess(steps);
        if (result == 0 && steps != 0) {
            if (screen_on())
                SCN_FLASH_Key_increase_count(KEY_F3);
            if (plus)
                SCN_Message_Queue_Add_Int(33, steps, SCN_MUSIC_process_KeyComPlus);
            else
                SCN_Message_Queue_Add_Int(34, steps, SCN_MUSIC_process_KeyComMinus);
        }
        return result;
    }
    int hold = get_state_hold();
    if (get_state_lcd() == STATE_LCD_OFF || hold == 1 || hold == 5 || (get_state_mode() != 0 && !usb_dac_in_use()))
        return SCN_KEY_REFUSED;
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1)
        return 0;
    SCN_POWER_reset_timers();
    HAL_Set_LED_On(1, 1, 2);
    if (get_state_wheel_popup() == 0) {
        set_state_wheel_popup(1);
        if (plus)
            SCN_FLASH_send_F5_key();
        else
            SCN_FLASH_send_F4_key();
        return 0;
    }
    // A held play/pause key holds back the multi-function step in both
    // directions.
    if (value == 0 || machine.cur_key_type.load() == KEY_TYPE_PLAYPAUSE)
        return 0;
    if (plus) {
        SCN_FLASH_Key_increase_count(KEY_F5);
        SCN_Message_Queue_Add_Command(38, nullptr, SCN_MUSIC_process_KeyMultiPlus);
    } else {
        SCN_FLASH_Key_increase_count(KEY_F4);
        SCN_Message_Queue_Add_Command(37, nullptr, SCN_MUSIC_process_KeyMultiMinus);
    }
    return 0;
}

}  // namespace

int SCN_DEV_function_key_process_VOLUMEDOWN(int value)
{
    return volume_key(value, 34, SCN_MUSIC_process_KeyComMinus);
}

int SCN_DEV_function_key_process_VOLUMEUP(int value)
{
    return volume_key(value, 33, SCN_MUSIC_process_KeyComPlus);
}

int SCN_DEV_function_key_process_RIGHTMETA(int value, int)
{
    return wheel_step(value, true);
}

int SCN_DEV_function_key_process_LEFTMETA(int value, int)
{
    return wheel_step(value, false);
}

void SCN_DEV_function_key_process_wheel_input_finished_and_start_dimming(void*)
{
    if (get_state_lcd() == STATE_LCD_OFF)
        HAL_Set_LED_On(1, 0, 1);
}

void SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_ON()
{
    refresh_screen();
    send_key_down(KEY_PLAYPAUSE);
}

void SCN_DEV_process_keyaction_PLAYPAUSE_SHORT_WHEN_LCD_OFF()
{
    int mode = get_state_mode();
    int play = get_state_play();
    if (mode == 0) {
        if (play == 1)
            SCN_MUSIC_pause(0);
        else if (play == 2)
            SCN_MUSIC_resume();
        else if (play == 3)
            SCN_MUSIC_play_current_item(0);
        else
            SCN_NOTE("invalid state (%d) for MUSIC MODE!\n", play);
    } else if (mode == 1) {
        if (play < 1 || play > 3)
            SCN_NOTE("invalid state (%d) for VIDEO MODE!\n", play);
    } else if (mode == 3) {
        SCN_NOTE("system in in RECORD mode - discarding PLAYPAUSE!\n");
    } else {
        SCN_MUSIC_process_KeyComShortPlay(nullptr);
    }
}

void SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_ON()
{
    transport_press_when_on(FF_SHORT);
}

void SCN_DEV_process_keyaction_FF_SHORT_WHEN_LCD_OFF()
{
    transport_press_when_off(FF_SHORT);
}

void SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_ON()
{
    transport_press_when_on(REW_SHORT);
}

void SCN_DEV_process_keyaction_REW_SHORT_WHEN_LCD_OFF()
{
    transport_press_when_off(REW_SHORT);
}

void SCN_DEV_process_keyaction_PLAYPAUSE_LONG_WHEN_LCD_ON()
{
    refresh_screen();
    send_key_down(KEY_PLAYPAUSE);
}

void SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_ON()
{
    transport_press_when_on(FF_LONG);
}

void SCN_DEV_process_keyaction_FF_LONG_WHEN_LCD_OFF()
{
    transport_press_when_off(FF_LONG);
}

void SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_ON()
{
    transport_press_when_on(REW_LONG);
}

void SCN_DEV_process_keyaction_REW_LONG_WHEN_LCD_OFF()
{
    transport_press_when_off(REW_LONG);
}

void SCN_DEV_process_keyaction_HOME_SHORT_WHEN_LCD_ON()
{
    sensor_dev_reset();
    set_state_rotation(0);
    refresh_screen();
    if (setting_GetSystemQuickButton() == 3) {
        if (get_state_wheel_popup() == 0) {
            set_state_wheel_popup(1);
            SCN_FLASH_Key_increase_count(KEY_F3);
            SCN_MUSIC_init_wheel_popup();
            SCN_FLASH_send_F3_key();
        } else {
            set_state_wheel_popup(0);
            SCN_FLASH_send_F3_key();
        }
        return;
    }
    SCN_FLASH_Key_increase_count(KEY_HOME);
    send_key_down(KEY_HOME);
}

void SCN_DEV_process_keyaction_TURN_LCD_OFF()
{
    SCN_FLASH_pause();
    SCN_HOLD_set(1, 6);
    SCN_DISP_turn_LCD_OFF(1);
    set_state_wheel_popup(0);
}

void SCN_DEV_process_keyaction_TURN_LCD_ON()
{
    SCN_MUSIC_set_play_screen(0);
    SCN_DEV_TURN_LCD_ON();
}

void SCN_DEV_TURN_LCD_ON()
{
    SCN_HOLD_release(1);
    if (!(get_state_mode() == 8 && setting_GetSystemUSBMode() == 0)) {
        SCN_FLASH_resume();
        release_held_touch();
        SCN_FLASH_send_F7_key();
        SCN_FLASH_update_GUI();
    }
    SCN_DISP_turn_LCD_ON(1);
    SCN_DISP_refresh_LCD_state();
}

void SCN_DEV_process_keyaction_SET_HOLD()
{
    if (get_state_wheel_popup() == 1)
        return;
    release_held_touch();
    SCN_HOLD_set(0, 6);
    send_pending_up();
    SCN_FLASH_Key_handlePlayerEvent(EVENT_UP, KEY_HOLD);
}

void SCN_DEV_process_keyaction_RELEASE_HOLD()
{
    if (get_state_wheel_popup() == 1)
        return;
    refresh_screen();
    SCN_HOLD_release(0);
    send_pending_up();
    SCN_FLASH_Key_handlePlayerEvent(EVENT_UP, KEY_HOLD);
}

void SCN_DEV_process_keyaction_SHUTDOWN()
{
    SCN_POWER_shutdown(SCN_POWER_BY_SLEEP_SETTING);
}

void SCN_DEV_process_keyaction_LAST()
{
    if (get_state_lcd() == STATE_LCD_OFF)
        return;
    send_pending_up();
}
