/*
 * Turns input records from the touch panel, the keys and the two wheels into calls on the
 * functions the scenario has registered. A device handler reads up to two 16-byte records, a
 * parser decodes them and sets the device's ready mark when a sync record closes a report, and the
 * handler then sends the report up and clears the mark. Key reports go through a table from key
 * code to function, touch points go up as a TouchReport. The handlers share one idle counter that
 * drives the polling speed. Hooks must be registered and the devices initialised before the
 * handlers run.
 */
#include "system/hal/hal_input.h"

#include "platform/board/input_device.h"
#include "platform/board/shell_command.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/byte_order.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

HalTouchDevice g_touchdev;
HalKeyDevice g_keydev;
HalKeyDevice g_volrt_dev;
HalKeyDevice g_eqrt_dev;

namespace {

// Reads without an event of all input devices together; 200 end the
// acceleration of the polling thread (about one second with the wheels).
constexpr int IDLE_READS_TO_SLOW_DOWN = 200;
// Atomic because the touch handler and the key handlers all add to it and reset it, and they can
// run on different threads.
std::atomic<int> s_no_event_count{0};

// The point being assembled by the single-touch parser; -1 until its axis is seen.
int cur_point_x = -1;
// The point is kept from one report to the next, because Linux input devices send an axis only
// when its value changes: a finger sliding sideways sends a new x, and the old y still holds.
int cur_point_y = -1;
int cur_point_z = -1;

// Decides in HAL_Init_Input which registration a device gets. A polling row is also cast to
// HalKeyDevice there, so its device must be one.
enum class InputKind { detecting, polling };

struct InputDeviceRow {
    HalDevice* device;
    const char* path;
    InputKind kind;
    int period;
    HalDeviceHandler handler;
};

// Opened and registered in this order; the first failure ends the init.
const InputDeviceRow input_devices[] = {
    {.device = &g_touchdev, .path = "/dev/input/event1", .kind = InputKind::detecting, .period = 0,
     .handler = touch_dev_handler},
    {.device = &g_keydev, .path = "/dev/input/event2", .kind = InputKind::polling, .period = 50,
     .handler = key_dev_handler},
    {.device = &g_volrt_dev, .path = "/dev/input/event3", .kind = InputKind::polling, .period = 5,
     .handler = key_dev_handler},
    {.device = &g_eqrt_dev, .path = "/dev/input/event4", .kind = InputKind::polling, .period = 5,
     .handler = key_dev_handler},
};

hal_input_hooks hooks{};

// A key reaches its scenario function through the record; `entry` names the
// function for the line when it is not registered. A key takes the value, a
// wheel the value and the code.
struct FuncKeyRow {
    int code;
    const char* entry;
    int (*hal_input_hooks::*key)(int onoff);
    int (*hal_input_hooks::*wheel)(int value, int code);
};

// Each macro fills one of the two member pointers and nulls the other. HAL_Report_FuncKey_Input
// picks the form of the call by that, so a row needs exactly one of them set.
#define KEY_FUNCTION(name) .entry = #name, .key = &hal_input_hooks::name, .wheel = nullptr
#define WHEEL_FUNCTION(name) .entry = #name, .key = nullptr, .wheel = &hal_input_hooks::name

const FuncKeyRow func_keys[] = {
    {.code = KEY_HOME, KEY_FUNCTION(SCN_DEV_function_key_process_HOME)},
    {.code = KEY_END, KEY_FUNCTION(SCN_DEV_function_key_process_END)},
    {.code = KEY_VOLUMEDOWN, KEY_FUNCTION(SCN_DEV_function_key_process_VOLUMEDOWN)},
    {.code = KEY_VOLUMEUP, KEY_FUNCTION(SCN_DEV_function_key_process_VOLUMEUP)},
    {.code = KEY_LEFTMETA, WHEEL_FUNCTION(SCN_DEV_function_key_process_LEFTMETA)},
    {.code = KEY_RIGHTMETA, WHEEL_FUNCTION(SCN_DEV_function_key_process_RIGHTMETA)},
    {.code = KEY_MENU, KEY_FUNCTION(SCN_DEV_function_key_process_MENU)},
    {.code = KEY_BACK, KEY_FUNCTION(SCN_DEV_function_key_process_BACK)},
    {.code = KEY_NEXTSONG, KEY_FUNCTION(SCN_DEV_function_key_process_NEXTSONG)},
    {.code = KEY_PLAYPAUSE, KEY_FUNCTION(SCN_DEV_function_key_process_PLAYPAUSE)},
    {.code = KEY_PREVIOUSSONG, KEY_FUNCTION(SCN_DEV_function_key_process_PREVIOUSSONG)},
};

#undef KEY_FUNCTION
#undef WHEEL_FUNCTION

// Drops a touch report that has not been sent up yet. The cur_point values and the parser are left
// as they are.
void clear_touch_state()
{
    g_touchdev.touch_flag = 0;
    g_touchdev.ready = 0;
    g_touchdev.x = 0;
    g_touchdev.y = 0;
    g_touchdev.pressure = 0;
    std::memset(g_touchdev.buffer, 0, sizeof g_touchdev.buffer);
}

// The number of whole records read, or 0 for an idle read.
int read_events(HalDevice* device, unsigned char* buffer)
{
    // A read takes at most 32 bytes, so 32 gives 2 records and 16 gives 1. An error (-1), end of
    // file and a partial record all count as idle.
    ssize_t n = ::read(device->fd, buffer, HAL_INPUT_READ_SIZE);
    if (n < HAL_INPUT_EVENT_SIZE || n > 47)
        return 0;
    return static_cast<int>(n / HAL_INPUT_EVENT_SIZE);
}

// Discards up to two records per call, so that input made while the device is disabled is not
// delivered later as if it were new.
void drain(HalDevice* device, unsigned char* buffer)
{
    ssize_t n = ::read(device->fd, buffer, HAL_INPUT_READ_SIZE);
    (void)n;
}

// What the polling thread's look before a pass found, for its own calls.
struct KeyLook {
    bool valid = false;
    bool input[3] = {};
};
// Kept per thread: a look made by the polling thread leaves valid false on the others, so a
// handler called there still does its own read.
thread_local KeyLook key_look;

// The position here is also the index into KeyLook::input and into the poll set, so these arrays
// and the loops of three must change together.
HalKeyDevice* const key_devices[] = {&g_keydev, &g_volrt_dev, &g_eqrt_dev};

// False only when the look of this pass found nothing on the device: input,
// a hang-up or an error all leave the read to tell.
bool may_have_input(const HalKeyDevice* key)
{
    if (!key_look.valid)
        return true;
    for (int i = 0; i < 3; ++i)
        if (key_devices[i] == key)
            return key_look.input[i];
    return true;
}

// Called before the read, so a read that brings input is counted too; note_event then puts the
// count back to 0. The acceleration is switched off once, on the step from 199 to 200, and the
// count rests at 200 until the next event.
void count_idle_read()
{
    int count = s_no_event_count.load();
    if (count < IDLE_READS_TO_SLOW_DOWN) {
        s_no_event_count.store(count + 1);
        if (count + 1 == IDLE_READS_TO_SLOW_DOWN)
            devMgr_set_polling_accel(0);
    }
}

void note_event()
{
    devMgr_set_polling_accel(1);
    s_no_event_count.store(0);
}

}  // namespace

// A plain struct copy without a lock, while the handlers read the record unguarded; that is why it
// has to come before they run.
void HAL_INPUT_set_hooks(const hal_input_hooks& registered)
{
    hooks = registered;
}

void hal_input_event_encode(const hal_input_event& event, unsigned char out[HAL_INPUT_EVENT_SIZE])
{
    put_le32(out, event.time_sec);
    put_le32(out + 4, event.time_usec);
    out[8] = static_cast<unsigned char>(event.type);
    out[9] = static_cast<unsigned char>(event.type >> 8);
    out[10] = static_cast<unsigned char>(event.code);
    out[11] = static_cast<unsigned char>(event.code >> 8);
    put_le32(out + 12, static_cast<uint32_t>(event.value));
}

// Rebuilds each field from its bytes, whatever the byte order of the host: 0x2C, 0x01 at offset 10
// give 0x2C + 0x01 * 256 = 300. The value is put together unsigned and then cast, so four bytes of
// 0xFF become -1, which singletouch_process tests for.
hal_input_event hal_input_event_decode(const unsigned char in[HAL_INPUT_EVENT_SIZE])
{
    hal_input_event event {};
    event.time_sec = le32(in);
    event.time_usec = le32(in + 4);
    event.type = static_cast<uint16_t>(in[8] | in[9] << 8);
    event.code = static_cast<uint16_t>(in[10] | in[11] << 8);
    event.value = static_cast<int32_t>(le32(in + 12));
    return event;
}

int HAL_Init_Input()
{
    uint32_t now = systemTime(CLOCK_MONOTONIC);
    // First pass: every device gets its closed state before any is opened. If an open fails in the
    // second pass, the later rows already hold fd -1 and HAL_Deinit_Input can walk the whole
    // table.
    for (const InputDeviceRow& row : input_devices) {
        HalDevice* d = row.device;
        d->fd = -1;
        std::strncpy(d->path, row.path, sizeof d->path - 1);
        d->path[sizeof d->path - 1] = '\0';
        d->enabled.store(0);
        d->handler.store(row.handler);
        d->period = row.period;
        if (row.kind == InputKind::polling) {
            d->last_run = now;
            HalKeyDevice* key = static_cast<HalKeyDevice*>(d);
            key->report_count = 0;
            key->ready = 0;
            std::memset(key->buffer, 0, sizeof key->buffer);
            std::memset(key->reports, 0, sizeof key->reports);
        }
    }
    g_touchdev.parser = nullptr;

    for (const InputDeviceRow& row : input_devices) {
        HalDevice* d = row.device;
        d->fd = kq_board_input_open(kq_device_path(d->path).c_str());
        if (d->fd < 0) {
            // The devices opened before this one stay open and registered; HAL_Deinit_Input closes
            // them.
            d->fd = -1;
            return HAL_ERR_OPEN;
        }
        // The touch panel is enabled at open like the keys: drained while
        // disabled, it would stay dead until a wake-up.
        d->enabled.store(1);
        if (row.kind == InputKind::detecting) {
            clear_touch_state();
            // Only the success of the query counts, the bits themselves are not looked at. Without
            // a parser touch_dev_handler just drains the panel.
            unsigned char abs_bits[8] = {};
            if (kq_board_input_abs_bits(d->fd, abs_bits, sizeof abs_bits) >= 0)
                g_touchdev.parser = singletouch_process;
            else
                SCN_ERROR("touch panel gives no axes: touch input is ignored\n");
            if (DEV_register_detecting_device(d) != 0)
                return HAL_ERR_OPEN;
        } else if (DEV_register_polling_device(d) != 0) {
            return HAL_ERR_OPEN;
        }
    }
    return HAL_OK;
}

int HAL_Start_Input()
{
    kq_board_shell("cat /sys/kq_touch/reboot");
    return HAL_OK;
}

// The descriptors stay open. The handlers see enabled at 0 and drain what arrives until
// HAL_Resume_Input sets it again.
int HAL_Suspend_Input()
{
    for (const InputDeviceRow& row : input_devices)
        row.device->enabled.store(0);
    clear_touch_state();
    return HAL_OK;
}

int HAL_Resume_Input()
{
    for (const InputDeviceRow& row : input_devices)
        row.device->enabled.store(1);
    clear_touch_state();
    return HAL_OK;
}

int HAL_Deinit_Input()
{
    clear_touch_state();
    for (const InputDeviceRow& row : input_devices) {
        HalDevice* d = row.device;
        d->enabled.store(0);
        if (d->fd >= 0)
            ::close(d->fd);
        // With -1 a second call skips the close; otherwise it could close a descriptor the process
        // has since opened under the same number.
        d->fd = -1;
    }
    return HAL_OK;
}

// A key record writes the slot at report_count, and the sync record completes it by advancing the
// count. Key 115 with value 1, then a sync, give reports[0] = {115, 1}, ready 1 and report_count
// 1. If the sync comes only with the next read, the slot keeps the key until then; of several key
// records before one sync the last stands.
int key_process(HalKeyDevice* device, int event_count)
{
    // The slots are numbered 0 to 7, so a count of 8 would write past the end of reports.
    if (device->report_count > HAL_INPUT_REPORT_SLOTS - 1)
        return 0;
    for (int i = 0; i < event_count; ++i) {
        hal_input_event ev = hal_input_event_decode(device->buffer + i * HAL_INPUT_EVENT_SIZE);
        if (ev.type == HAL_INPUT_EV_KEY) {
            // The full code is kept: a code above 255 cut to a byte would alias a key.
            HalKeyReport& slot = device->reports[device->report_count];
            slot.code = ev.code;
            // Only the low byte is kept: a value of -1 goes up as 255.
            slot.value = static_cast<unsigned char>(ev.value);
        } else if (ev.type == HAL_INPUT_EV_SYN && ev.code == SYN_REPORT) {
            device->ready = 1;
            device->report_count += 1;
            break;
        }
    }
    return 0;
}

// Delivers at most one report per call. It is found in reports[0], because key_process stops at
// the first sync record and report_count goes back to 0 after each delivery.
int key_dev_handler(HalDevice* device)
{
    HalKeyDevice* key = static_cast<HalKeyDevice*>(device);
    if (key->enabled.load() == 0) {
        drain(key, key->buffer);
        return 0;
    }
    if (key->ready == 0) {
        count_idle_read();
        if (!may_have_input(key))
            return 0;
        int events = read_events(key, key->buffer);
        if (events > 0)
            key_process(key, events);
        if (key->ready == 0)
            return 0;
    }
    note_event();
    HAL_Report_FuncKey_Input(key->reports[0].value, key->reports[0].code);
    key->ready = 0;
    key->report_count = 0;
    return 0;
}

void hal_input_look_before_pass()
{
    struct pollfd fds[3];
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        fds[i] = {key_devices[i]->fd, POLLIN, 0};  // a closed device (-1) is passed over by poll
        any = any || fds[i].fd >= 0;
    }
    // The zero timeout makes this a look without waiting. When no device is open or poll fails,
    // valid becomes false and the handlers fall back to reading.
    key_look.valid = any && ::poll(fds, 3, 0) >= 0;
    for (int i = 0; i < 3; ++i)
        key_look.input[i] = fds[i].revents != 0;
}

// Has to follow each pass: a look left valid would let later calls on this thread skip their read
// because of an old result.
void hal_input_pass_done()
{
    key_look.valid = false;
}

// Axis records only update the cur_point values; a sync record copies them to the device once both
// x and y have been seen. On lift-off a tracking id of -1 sets the pressure to 0, and the sync
// after it copies that with the last x and y, so pressed 0 is reported where the finger left.
int singletouch_process(HalTouchDevice* device, int event_count)
{
    for (int i = 0; i < event_count; ++i) {
        hal_input_event ev = hal_input_event_decode(device->buffer + i * HAL_INPUT_EVENT_SIZE);
        if (ev.type == HAL_INPUT_EV_ABS) {
            switch (ev.code) {
            case ABS_X:
            case ABS_MT_POSITION_X:
                cur_point_x = ev.value;
                break;
            case ABS_Y:
            case ABS_MT_POSITION_Y:
                cur_point_y = ev.value;
                break;
            case ABS_Z:
            case ABS_PRESSURE:
            case ABS_MT_PRESSURE:
                cur_point_z = ev.value;
                break;
            case ABS_MT_TRACKING_ID:
                // Serves as the pressure where a panel sends a tracking id: -1 ends the contact
                // and gives 0, another id gives 255. touch_dev_handler only tests for zero.
                cur_point_z = ev.value == -1 ? 0 : 255;
                break;
            default:
                break;
            }
        } else if (ev.type == HAL_INPUT_EV_KEY && (ev.code == KEY_HOME || ev.code == KEY_BACK)) {
            // The panel's soft keys both act as home.
            HAL_Report_FuncKey_Input(static_cast<unsigned char>(ev.value), KEY_HOME);
        } else if (ev.type == HAL_INPUT_EV_SYN && ev.code == SYN_REPORT) {
            if (cur_point_x >= 0 && cur_point_y >= 0) {
                device->x = cur_point_x;
                device->y = cur_point_y;
                device->pressure = cur_point_z;
                device->touch_flag = 1;
                device->ready = 1;
            }
        }
    }
    std::memset(device->buffer, 0, static_cast<size_t>(event_count) * HAL_INPUT_EVENT_SIZE);
    return 0;
}

int touch_dev_handler(HalDevice* device)
{
    HalTouchDevice* touch = static_cast<HalTouchDevice*>(device);
    if (touch->enabled.load() == 0 || touch->parser == nullptr) {
        drain(touch, touch->buffer);
        return 0;
    }
    if (touch->ready == 0) {
        count_idle_read();
        int events = read_events(touch, touch->buffer);
        if (events > 0)
            touch->parser(touch, events);
        if (touch->ready == 0)
            return 0;
    }
    note_event();
    // The report is freed as soon as the call returns, so the scenario function must copy what it
    // wants to keep. Without memory the report is dropped, but ready is still cleared below so
    // that the next call reads again.
    TouchReport* report = static_cast<TouchReport*>(std::malloc(sizeof(TouchReport)));
    if (report != nullptr) {
        // A pressure still at -1, as on a panel that has sent neither pressure nor tracking id,
        // also counts as pressed.
        report->pressed = touch->pressure != 0 ? 1 : 0;
        report->x = touch->x;
        report->y = touch->y;
        KQ_UPCALL(hooks, SCN_DEV_process_touchscreen_input, report);
        std::free(report);
    }
    touch->ready = 0;
    touch->touch_flag = 0;
    return 0;
}

int HAL_Report_FuncKey_Input(int value, int code)
{
    for (const FuncKeyRow& row : func_keys) {
        if (row.code != code)
            continue;
        // KQ_UPCALL, with the entry of the row.
        if (row.key != nullptr)
            kq_hooks_detail::call(__func__, "hooks", row.entry, hooks.*row.key, value);
        else
            kq_hooks_detail::call(__func__, "hooks", row.entry, hooks.*row.wheel, value, code);
        return 0;
    }
    SCN_ERROR("unknown key code (%d)!\n", code);
    return -1;
}
