// The timer commands: alarm, 24-hour display, sleep timer, automatic power
// off, the timer submenu's rows, and the clock, which sets the user clock and
// the system clock together.
#include "platform/board/system_clock.h"
#include "system/base/lock_holder.h"
#include "system/hal/hal_rtc.h"
#include "system/scenario/timer_function.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "ui_bridge/commands/fsc2_arguments.h"
#include "ui_bridge/commands/fsc2_commands.h"
#include "ui_bridge/host/flash_host.h"

#include <climits>
#include <cstdio>
#include <pthread.h>

namespace {

// The date and time last given to "SetTimTime"; its weekday is never written.
RtcDateTime vtime;

}  // namespace

int GetTimAlarmDuration(int, char**) { return setting_GetTimerAlarmDuration(); }
int SetTimAlarmDuration(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimerDuration); }
int GetTimAlarmRepeat(int, char**) { return setting_GetTimerAlarmRepeat(); }
int SetTimAlarmRepeat(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimerRepeat); }
int GetTimAlarmMode(int, char**) { return setting_GetTimerAlarmMode(); }
int SetTimAlarmMode(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimerAlarmMode); }

int GetTimAlarmTime(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int hour_minute[2] = {};
    setting_GetTimerAlarmTime(hour_minute);
    char text[32];
    std::snprintf(text, sizeof text, "%d|%d", hour_minute[0], hour_minute[1]);
    fsc2::set_text(argv[0], text);
    return 1;
}

int SetTimAlarmTime(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    return setting_SetTimerAlarmTime(fsc2::arg_int(argv[0]), fsc2::arg_int(argv[1]), 1);
}

int GetTimAlarmState(int, char**) { return setting_GetTimerAlarmState(); }
int GetTim24HDisplay(int, char**) { return setting_GetTimer24HourDisplay(); }
int SetTim24HDisplay(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimer24HourDisplay); }
int GetTimSleep(int, char**) { return setting_GetTimerSleep(); }
int SetTimSleep(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimerSleep); }
int GetTimAutoOff(int, char**) { return setting_GetTimerAutoOff(); }
int SetTimAutoOff(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetTimerAutoOff); }

int SetTimSettingMode(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return setting_control_SetTimeSettingMode(fsc2::arg_int(argv[0]));
}

// The movie counts months from 0. The user clock and the system clock change
// under the engine clock's lock, so the movie never reads one without the other.
int SetTimTime(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 6))
        return -1;
    int month = fsc2::arg_int(argv[1]);
    vtime.year = fsc2::arg_int(argv[0]);
    vtime.month = month == INT_MAX ? month : month + 1;
    vtime.day = fsc2::arg_int(argv[2]);
    vtime.hour = fsc2::arg_int(argv[3]);
    vtime.minute = fsc2::arg_int(argv[4]);
    vtime.second = fsc2::arg_int(argv[5]);
    kq_pthread_lock(&g_clock_mutex);
    int result = setting_SetTimerTimTime(vtime, 1, 0);
    if (result == 1) {
        struct timeval now = {static_cast<time_t>(setting_GetTimerCurrentTime(nullptr, 0)), 0};
        kq_clock_settimeofday(&now);
    }
    kq_pthread_unlock(&g_clock_mutex);
    SCN_FLASH_update_GUI();
    return result;
}
