/*
 * Turns a backlight level or an LED request into a short text and writes it to the matching LED
 * class file. The public calls check the request and pick the path and text; write_field then
 * opens the file, writes one field of fixed size and closes it, so no state is kept between calls.
 * The backlight call hands a failed write back to its caller, while the LED calls only leave a
 * note and return 0.
 */
#include "system/hal/hal_display.h"

#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/hal/hal.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kBacklightPath = "/sys/class/leds/lcd-backlight/brightness";
constexpr int kMaxBacklight = 10;
// The LED driver takes a trigger or repeat value as one 10-byte NUL-padded field.
constexpr int kLedFieldSize = 10;
constexpr int kBacklightWriteSize = 3;

struct LedFiles {
    const char* trigger;
    const char* repeat;
};
constexpr LedFiles led_files[] = {
    {.trigger = "/sys/class/leds/status-led/trigger", .repeat = "/sys/class/leds/status-led/repeatstate"},
    {.trigger = "/sys/class/leds/status-led1/trigger", .repeat = "/sys/class/leds/status-led1/repeatstate"},
};

struct LedTrigger {
    int mode;
    const char* name;
};
constexpr LedTrigger led_triggers[] = {
    {.mode = 1, .name = "dimming"},
    {.mode = 2, .name = "decdimming"},
};

const char* trigger_name(int mode)
{
    // An unknown mode falls through to "none", which writes the same as switching the LED off.
    for (const LedTrigger& t : led_triggers) {
        if (t.mode == mode)
            return t.name;
    }
    return "none";
}

// One write at offset 0 of exactly `size` bytes; the file is never created.
// 0, -94 open failed, -92 write failed (each with its line).
int write_field(const char* func, const char* path, const char* text, int size)
{
    // The zero fill supplies the padding, so `size` must not exceed 16. "dimming" goes out with
    // three NULs; "decdimming" fills all 10 bytes.
    char field[16] = {};
    std::strncpy(field, text, sizeof field - 1);
    int fd = ::open(kq_device_path(path).c_str(), O_RDWR | O_CLOEXEC);
    // Descriptor 0 is a valid descriptor: only -1 is a failed open.
    if (fd == -1) {
        kq_scn_note(func, "Failed to open %s\n", path);
        return HAL_ERR_OPEN;
    }
    ssize_t n = ::pwrite(fd, field, static_cast<size_t>(size), 0);
    ::close(fd);
    // A short write counts as a failure too, as the driver then got only part of the field.
    if (n != size) {
        kq_scn_note(func, "Failed to write %s to %s\n", text, path);
        return HAL_ERR_WRITE;
    }
    return HAL_OK;
}

}  // namespace

int HAL_Set_LCD_Backlight(int level)
{
    if (level < 0 || level > kMaxBacklight) {
        SCN_NOTE("Invalid target brightness (%d)!\n", level);
        return HAL_ERR_RANGE;
    }
    // Room for "10" and its NUL, which the range check above guarantees is enough; level 7 is
    // written as '7' and two NULs.
    char text[4];
    std::snprintf(text, sizeof text, "%d", level);
    return write_field(__func__, kBacklightPath, text, kBacklightWriteSize);
}

int HAL_Set_LED_On(int onoff, int led, int mode)
{
    // Only switching on is refused; an LED can be switched off in any mode.
    if (onoff != 0 && get_state_mode() != 0)
        return HAL_ERR_NOT_OPEN;
    const char* trigger = onoff == 0 || setting_GetLEDOnOff() == 0 ? "none" : trigger_name(mode);
    write_field(__func__, led_files[led != 0 ? 1 : 0].trigger, trigger, kLedFieldSize);
    return HAL_OK;
}

int HAL_Set_LED_Repeat(int onoff, int led)
{
    const char* value = onoff != 0 && setting_GetLEDOnOff() != 0 ? "1" : "0";
    write_field(__func__, led_files[led != 0 ? 1 : 0].repeat, value, kLedFieldSize);
    return HAL_OK;
}
