// Interim settings store: the defaults of the record in memory; no file is
// read or written.
#include "system/setting.h"

#include "system/interim_calls.h"
#include "system/scn_power.h"

#include <atomic>
#include <unistd.h>

namespace {

// Keeps the changeable settings in memory and answers the other getters with constants, so changes
// last only as long as the process. The choice setters share one range check, and a refused value
// leaves the old one in place. For the two auto-off settings an accepted value with apply goes on
// to the power timers. Each field is atomic, so a single setting can be read and written from
// different threads without a lock.
std::atomic<int> db_updating{0};
std::atomic<int> display_lcd_auto_off{3};
std::atomic<int> timer_auto_off{3};
std::atomic<int> timer_sleep{0};
std::atomic<int> fault_save_calls{0};

// The last argument is a count, so the highest valid value is one less: with 7 choices, 6 is
// stored and returned, while 7 gives -1.
int set_choice(std::atomic<int>& field, int value, int choices)
{
    if (value < 0 || value >= choices)
        return -1;
    field.store(value);
    return value;
}

}  // namespace

void setting_LoadUserSetting() { interim_call("setting_LoadUserSetting"); }
void setting_LoadSystemSetting() { interim_call("setting_LoadSystemSetting"); }

int setting_SaveUserSetting()
{
    interim_call("setting_SaveUserSetting");
    return 0;
}

void setting_SaveSystemSetting() { interim_call("setting_SaveSystemSetting"); }
void setting_SetSettingNoSaveFlag(int flag) { interim_call("setting_SetSettingNoSaveFlag", "%d", flag); }

void setting_save_user_setting_on_fault()
{
    // Safe in a signal handler: an atomic counter and one write().
    fault_save_calls.fetch_add(1);
    static const char note[] = "[setting_save_user_setting_on_fault] interim: no settings file written\n";
    // The length leaves out the terminating zero that sizeof counts.
    ssize_t ignored = ::write(2, note, sizeof note - 1);
    (void)ignored;
}

void setting_BlockFileSystemAction() { interim_call("setting_BlockFileSystemAction"); }

int setting_GetDBUpdating() { return db_updating.load(); }

int setting_SetDBUpdating(int value)
{
    interim_call("setting_SetDBUpdating", "%d", value);
    // Only the low byte is kept and returned: 256 becomes 0 and -1 becomes 255.
    db_updating.store(value & 0xFF);
    return value & 0xFF;
}

int setting_GetDisplayLCDAutoOff() { return display_lcd_auto_off.load(); }

int setting_SetDisplayLCDAutoOff(int value, int apply)
{
    int result = set_choice(display_lcd_auto_off, value, 7);
    if (result >= 0 && apply) {
        // The new value is already stored at this point. Intervals are recomputed before the
        // timers restart, or they would restart with the old intervals.
        SCN_POWER_reload_timers();
        SCN_POWER_reset_timers();
    }
    return result;
}

int setting_GetTimerAutoOff() { return timer_auto_off.load(); }

int setting_SetTimerAutoOff(int value, int apply)
{
    int result = set_choice(timer_auto_off, value, 9);
    if (result >= 0 && apply) {
        SCN_POWER_reload_timers();
        SCN_POWER_reset_timers();
    }
    return result;
}

int setting_GetTimerSleep() { return timer_sleep.load(); }

int setting_SetTimerSleep(int value, int apply)
{
    interim_call("setting_SetTimerSleep", "%d,%d", value, apply);
    // Accepts 0 to 12; apply is noted but has no effect on the result, and no timer is armed here.
    return set_choice(timer_sleep, value, 13);
}

int setting_GetSystemSleepMode() { return 0; }
int setting_GetDisplayLanguage() { return 0; }
int setting_GetSystemUSBMode() { return 0; }
int setting_GetSystemUsbDacPower() { return 0; }
int setting_GetSystemOpticalOutput() { return 0; }
int setting_GetMusicResume() { return 1; }
