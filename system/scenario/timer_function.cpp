// Clock, alarm, sleep timer, wake-up check and the firmware-information file.
#include "system/scenario/timer_function.h"

#include "library/browse/plist.h"
#include "platform/board/board_ioctl.h"
#include "platform/board/shell_command.h"
#include "platform/board/system_clock.h"
#include "playback/output/analog_output.h"
#include "system/scenario/scn_codec.h"
#include "playback/output/vexaura.h"
#include "system/base/char_encoding.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting_menu.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_host.h"
#include "platform/board/unique_id.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr const char* kControlDevice = "/dev/kq_ioctl";
constexpr unsigned long kRequestWakeupReason = 50;
constexpr int kWakeupByAlarm = 2;
// Ten minutes in milliseconds, the unit of a sleep timer choice.
constexpr int kSleepStepMs = 600000;

constexpr const char* kProductSignature = "MIRANO 2";
constexpr const char* kFirmwareVersion = "2.40";
constexpr const char* kFirmwareDate = "2015/01/20";
constexpr const char* kFirmwareLanguage = "NA";
// The folder start-up creates; one folder on the board's FAT partition, and
// the only one on a case-sensitive file system.
constexpr const char* kInformationFile = "/nand2/System/kqsys.inf";

std::atomic<int> wakeup_reason{0};

// Hardware clock now, in seconds since 1970 (low 32 bits).
long long hardware_seconds()
{
    HAL_RTC_GetDateTime(&gRTC_Time);
    // The cast makes the count unsigned, so a value past 2^31 stays positive in the long long.
    return static_cast<uint32_t>(HAL_RTC_DateToSecond(&gRTC_Time));
}

}  // namespace

// The hardware clock is not set. The slot stores hardware time minus chosen time, which
// setting_GetTimerCurrentTime subtracts again: with the hardware at 10:00:00 and 12:30 chosen, the
// offset is -9000 s and the user's time runs 9000 s ahead.
int setting_SetTimerTimTime(RtcDateTime t, int apply, int slot)
{
    if (apply == 0)
        return 1;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return -1;
    // A year out of range is moved to the nearest limit, while the other fields are refused with
    // -1 above.
    if (t.year < 2000)
        t.year = 2000;
    else if (t.year > 2030)
        t.year = 2030;
    HAL_RTC_GetDateTime(&gRTC_Time);
    t.second = 0;
    HAL_RTC_WriteOffsetInfo(HAL_RTC_GetOffset(&gRTC_Time, &t), slot);
    return 1;
}

long long setting_GetTimerCurrentTime(long long* out, int slot)
{
    long long user = static_cast<uint32_t>(hardware_seconds() - HAL_RTC_GetOffsetInfo(slot));
    if (out != nullptr)
        *out = user;
    return user;
}

void timer_function_SetSystemTimeFromUserClock()
{
    HAL_RTC_ReadOffsetInfo();
    RtcDateTime rtc = {};
    HAL_RTC_GetDateTime(&rtc);
    const RtcDateTime epoch = {.second = 0, .minute = 0, .hour = 0, .weekday = 4, .day = 1, .month = 1, .year = 1970};
    // Seconds since 1970 on the hardware clock, less the offset of slot 0, give the user's time;
    // the system clock therefore follows the user's clock and not the hardware's.
    long long seconds = static_cast<long long>(HAL_RTC_GetOffset(&rtc, &epoch)) - HAL_RTC_GetOffsetInfo(0);
    struct timeval tv = {static_cast<time_t>(seconds), 0};
    kq_clock_settimeofday(&tv);
}

// Hour and minute are stored even when apply is 0 or the alarm mode is 0, so that a later change
// of mode can arm the alarm with them. The casts to unsigned make negative values fail the range
// check too.
int setting_SetTimerAlarmTime(int hour, int minute, int apply)
{
    if (static_cast<unsigned>(hour) > 23 || static_cast<unsigned>(minute) > 59)
        return -1;
    user_setting.alarm_hour = hour;
    user_setting.alarm_minute = minute;
    if (apply == 0)
        return 1;
    long long hardware = hardware_seconds();
    long long user_now = static_cast<uint32_t>(hardware - HAL_RTC_GetOffsetInfo(0));
    RtcDateTime alarm = {};
    HAL_RTC_SecondToDate(static_cast<uint32_t>(user_now), &alarm);
    alarm.hour = hour;
    alarm.minute = minute;
    if (user_setting.alarm_mode == 0)
        return 1;
    // Distance from the alarm to now, forced below zero so that the alarm lies ahead. At 08:00:00
    // an alarm for 09:00 gives -3600; one for 07:00 gives 3600, then -82800, which is 23 hours
    // ahead. An alarm equal to now moves to the next day.
    long long d = user_now - static_cast<uint32_t>(HAL_RTC_DateToSecond(&alarm));
    if (d >= 0)
        d -= 86400;
    // The alarm runs on the hardware clock, so the distance found in user time is applied to
    // hardware time.
    long long hardware_alarm = hardware - d;
    HAL_RTC_SecondToDate(static_cast<uint32_t>(hardware_alarm), &gAlarm_Time);
    HAL_RTC_SetALARM(&gAlarm_Time);
    // Slot 1 keeps the negated hardware time of the alarm; the user's clock offset stays in slot
    // 0.
    HAL_RTC_WriteOffsetInfo(static_cast<int>(-hardware_alarm), 1);
    if (HAL_RTC_AlarmOnOff(1) != 1)
        return -1;
    user_setting.alarm_state = 0;
    return 1;
}

int setting_SetTimerAlarmMode(int mode, int apply)
{
    if (mode < 0 || mode > 3)
        return -1;
    int old = user_setting.alarm_mode;
    // Without apply, or with the mode unchanged, the alarm hardware is left as it is.
    if (apply == 0 || mode == old) {
        user_setting.alarm_mode = mode;
        return mode;
    }
    if (mode == 0) {
        HAL_RTC_AlarmOnOff(0);
        user_setting.alarm_state = 0;
        user_setting.alarm_mode = 0;
    } else {
        // The mode must be stored before the call below, because setting_SetTimerAlarmTime returns
        // without arming while alarm_mode is 0. A change between two nonzero modes keeps the alarm
        // already set.
        user_setting.alarm_mode = mode;
        if (old == 0)
            setting_SetTimerAlarmTime(user_setting.alarm_hour, user_setting.alarm_minute, 1);
    }
    return mode;
}

int setting_SetDisplayLCDAutoOffReset()
{
    // A toggle: any nonzero value becomes 0, and 0 becomes 1.
    user_setting.lcd_auto_off = user_setting.lcd_auto_off == 0 ? 1 : 0;
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_OFF);
    SCN_TIMER_disable_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    return user_setting.lcd_auto_off;
}

void timer_function_SetSleepTimer(int choice)
{
    if (choice == 0) {
        SCN_TIMER_disable_timer(SCN_TIMER_SLEEP);
        return;
    }
    // The interval goes first, because the reset copies it into the remaining time. Choice 3 gives
    // 1800000 ms, or 30 minutes.
    SCN_TIMER_set_interval(SCN_TIMER_SLEEP, choice * kSleepStepMs);
    SCN_TIMER_reset_timer(SCN_TIMER_SLEEP);
}

int timer_function_ProcessWakeup()
{
    // Cleared first, so that a failed open or request leaves 0 and
    // timer_function_ProcessWakeupAlarm, which must run after this, does nothing.
    wakeup_reason.store(0);
    int fd = kq_board_dev_open(kControlDevice, O_RDONLY);
    if (fd == -1)
        return 0;
    int reason = 0;
    int result = kq_board_dev_ioctl(fd, kRequestWakeupReason, &reason);
    kq_board_dev_close(fd);
    if (result == -1)
        return 0;
    wakeup_reason.store(reason);
    return reason == kWakeupByAlarm ? 1 : 0;
}

void timer_function_ProcessWakeupAlarm()
{
    if (wakeup_reason.load() != kWakeupByAlarm)
        return;
    int hour_minute[2] = {};
    setting_GetTimerAlarmTime(hour_minute);
    // A repeating alarm has to be armed again after it fires; since its time has been reached, the
    // calculation there lands on the next day.
    if (setting_GetTimerAlarmRepeat() == 1)
        setting_SetTimerAlarmTime(hour_minute[0], hour_minute[1], 1);
    // 20 minutes per duration step; duration 0 (always on) stops the timer.
    setting_SetTimerSleep(2 * setting_GetTimerAlarmDuration(), 1);
}

std::string FWUpdate_version_text(const char* version)
{
    std::string text = version != nullptr ? version : "";
    // Drops one trailing "b", so "2.40b" becomes "2.40"; a null version gives an empty text.
    if (!text.empty() && text.back() == 'b')
        text.pop_back();
    return text;
}

void FWUpdate_write_config()
{
    std::printf("FWUpdate_write_config: Writing new file\n");
    FILE* f = std::fopen(kq_device_path(kInformationFile).c_str(), "w");
    if (f == nullptr) {
        std::printf("FWUpdate_write_config: File creat fail\n");
        std::fflush(stdout);
        return;
    }
    std::fprintf(f, "[%s]\r\n", kProductSignature);
    std::fprintf(f, "FW_VERSION=%s\r\n", FWUpdate_version_text(kFirmwareVersion).c_str());
    std::fprintf(f, "FW_DATE=%s\r\n", kFirmwareDate);
    std::fprintf(f, "UNIQUE_ID=%s", kq_board_unique_id().c_str());
    std::fprintf(f, "\r\nLANGUAGE=%s\r\n", kFirmwareLanguage);
    std::fclose(f);
    std::fflush(stdout);
}

int setting_SetSystemLoadDefault(int value, int apply)
{
    if (value > 1)
        return -1;
    // Only "Yes" loads them; another choice from the movie changes nothing.
    if (value != 1 || apply == 0)
        return value;
    UserSetting& s = user_setting;
    // These are taken before setting_Initialize, since the code below needs the values from before
    // the reset, to restore them or to see what changed.
    const int region = s.region;
    const int language = s.display_language;
    const int brightness_before = s.brightness;
    const bool ai_shuffle_before = s.ai_shuffle != 0;
    setting_Initialize();

    s.auto_off = 3;
    s.lcd_auto_off = 3;
    // Reload before reset: the timers take their new intervals from the settings just stored, and
    // the reset then starts counting from them.
    SCN_POWER_reload_timers();
    SCN_POWER_reset_timers();

    s.lyrics_display = 0;
    s.wallpaper = 0;
    s.display_play_time = 0;
    s.brightness = 4;
    // The display is touched only when the brightness really changes.
    if (brightness_before != 4) {
        SCN_DISP_set_brightness_status(2);
        SCN_DISP_refresh_LCD_state();
    }

    s.music_repeat = 1;
    s.music_play_speed = 5;
    s.skip_length = 0;
    s.scan_speed = 0;
    s.music_resume = 1;
    setting_SetMusicBoundary(0, 1);
    s.video_play_speed = 5;
    s.music_dpl_on = 0;
    s.video_skip_length = 0;
    s.video_resume = 1;
    s.video_repeat = 1;
    s.video_boundary = 2;
    s.caption_color = 0xFFFFFF;
    s.ctrl_hold = 3;
    s.pan = 10;
    s.sleep_mode = 0;
    s.video_dpl_on = 0;
    s.voice_rec_rate = 1;
    s.caption_mode = 0;
    s.caption_size = 0;
    s.mic_volume = 0;
    s.video_caption = 1;
    s.caption_position = 0;

    SCN_CODEC_reset_volume();
    setting_SetSystemHeadphoneMode(1, 1);

    s.speaker_volume = 20;
    // In mode 8 the balance volume is not set to 50 here.
    if (get_state_mode() != 8)
        *setting_balance_volume_field() = 50;
    s.reserved_value = 70;
    s.usb_volume = 50;
    s.hp_volume_mode_on = 50;
    s.hp_volume_mode_off = 50;
    setting_SetEtcHeadsetVolumeLevel(setting_GetEtcHeadsetVolumeLevel(), 1);

    s.dsd_gain = 0;
    KQ_GAPLESS_SET_HW_DSD_GAIN(0);
    s.dsd_out_freq = 0;
    s.dac_filter = 0;
    HAL_Set_DAC_FLT_Value(0);

    // Region and language survive the reset if they are in range; otherwise the values left by
    // setting_Initialize stand. The code page is set along with the restored language.
    if (region == 0 || region == 1)
        s.region = region;
    if (language >= 0 && language <= 17) {
        s.display_language = language;
        CHAR_ENCODING_SetCodePage(language);
    }

    vexaura_InitVexaura();
    s.sleep_timer = 0;
    // Stops a running sleep timer, so that it matches the setting just cleared.
    timer_function_SetSleepTimer(0);
    s.user_preset_choice = 0;
    setting_control_SetUIVexauraPresetMenu();
    setting_select_normal_if_hidden();

    s.usb_mode = 0;
    HAL_Set_USBDac_power(2000);
    s.multi_wheel = 1;
    s.touch_hold = 0;
    s.quick_button = 0;
    s.usbdac_power = 0;
    s.wheel_ui = 0;
    s.next_song_screen = 0;
    HAL_Set_USBDac_power(2000);

    s.ai_volume = 0;
    // Music shuffle is cleared here only if AI shuffle was on. In mode 0 the playlist is asked
    // first, and the setting follows when that call returns 0; in other modes the setting alone
    // changes.
    if (ai_shuffle_before) {
        s.ai_shuffle = 0;
        if (get_state_mode() == 0) {
            if (PLIST_set_audio_shuffle(0, s.music_shuffle) == 0)
                s.music_shuffle = 0;
        } else {
            s.music_shuffle = 0;
        }
    }
    settingSetAIVexauraOnOff(0, 1);

    s.optical_output = 0;
    KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(0);
    // Comes last, so that the GUI update follows all the new values.
    SCN_FLASH_update_GUI();
    return 1;
}

// Returns -1 on every path, a completed format included. With value 0 or without apply nothing is
// done.
int setting_SetFormatDevice(int value, int apply)
{
    if (value == 0 || apply == 0)
        return -1;
    SCN_MUSIC_stop();
    // Remembered for the comparison after the format, which shows whether the card state changed
    // meanwhile.
    const int sdcard = get_state_sdcard();
    // Held from before the system events are stopped until the database is marked invalid, so that
    // whoever takes the same mutex waits for the whole format.
    kq_pthread_lock(&g_format_mutex);
    setting_HoldSystemEvent();
    SYSTEMUI_draw_waiting_format_image();
    SCN_FLASH_pause();
    ::usleep(1000000);
    char command[64];
    std::snprintf(command, sizeof command, "format i fat \"%s\"", kProductSignature);
    kq_board_shell(command);
    SYSTEMUI_clear_waiting_format_image();
    SCN_DB_set_is_DB_valid(0);
    kq_pthread_unlock(&g_format_mutex);
    // The database is rebuilt when the cable state is nonzero and the card state is the same as
    // before. Otherwise no rebuild starts, and the system events held above are released here.
    if (get_state_ums_cable() != 0 && get_state_sdcard() == sdcard)
        SCN_DB_create(0);
    else
        setting_ReleaseSystemEvent();
    return -1;
}
