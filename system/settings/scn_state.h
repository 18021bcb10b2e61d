// Scenario state: the global device and playback state, one get and one set
// per integer. Written and read from every event-handling thread without a
// lock; each is a single word, so a reader sees the old or the new value.
#pragma once

#include <atomic>

// "Unknown" values before the first event.
constexpr int STATE_LCD_ON = 0;
constexpr int STATE_LCD_ON_WAITING_FOR_BACKLIGHT_OFF = 1;
constexpr int STATE_LCD_OFF = 3;
constexpr int STATE_LCD_UNKNOWN = 4;
constexpr int STATE_POWER_WAKELOCK_FREE = 0;
constexpr int STATE_POWER_WAKELOCK_PLAYING = 1;
constexpr int STATE_POWER_WAKELOCK_ALWAYS_ON = 2;
constexpr int STATE_POWER_WAKELOCK_UNKNOWN = 3;

#define KQ_SCN_STATE_ACCESSORS(name) \
    int get_state_##name();          \
    int set_state_##name(int value);

KQ_SCN_STATE_ACCESSORS(mode)
KQ_SCN_STATE_ACCESSORS(background_mode)
KQ_SCN_STATE_ACCESSORS(resume_mode)
KQ_SCN_STATE_ACCESSORS(widget_mode)
KQ_SCN_STATE_ACCESSORS(play)
KQ_SCN_STATE_ACCESSORS(song_moving)
KQ_SCN_STATE_ACCESSORS(lcd)
KQ_SCN_STATE_ACCESSORS(hold)
KQ_SCN_STATE_ACCESSORS(touchscreen)
KQ_SCN_STATE_ACCESSORS(battery)
KQ_SCN_STATE_ACCESSORS(adapter)
KQ_SCN_STATE_ACCESSORS(ums_cable)
KQ_SCN_STATE_ACCESSORS(ums_lock)
KQ_SCN_STATE_ACCESSORS(sdcard)
KQ_SCN_STATE_ACCESSORS(rotation)
KQ_SCN_STATE_ACCESSORS(headphone_connection)
KQ_SCN_STATE_ACCESSORS(playback_path)
KQ_SCN_STATE_ACCESSORS(mute)
KQ_SCN_STATE_ACCESSORS(power_wakelock)  // stores 2 while the USB cable is connected
KQ_SCN_STATE_ACCESSORS(screen_wakelock)
KQ_SCN_STATE_ACCESSORS(music_abmode)
KQ_SCN_STATE_ACCESSORS(music_abmode_start_time)
KQ_SCN_STATE_ACCESSORS(music_abmode_end_time)
KQ_SCN_STATE_ACCESSORS(media_open_result)
KQ_SCN_STATE_ACCESSORS(music_resume_ready)
KQ_SCN_STATE_ACCESSORS(error_popup)
KQ_SCN_STATE_ACCESSORS(volume_warning)
KQ_SCN_STATE_ACCESSORS(dac_overflow)
KQ_SCN_STATE_ACCESSORS(wheel_popup)
KQ_SCN_STATE_ACCESSORS(draw_hold_popup)
KQ_SCN_STATE_ACCESSORS(flash_ui_rotation)
KQ_SCN_STATE_ACCESSORS(flash_engine)
KQ_SCN_STATE_ACCESSORS(flash_player)
KQ_SCN_STATE_ACCESSORS(application)
KQ_SCN_STATE_ACCESSORS(db_lock)

#undef KQ_SCN_STATE_ACCESSORS

// Releases the power wakelock after playback: 0, or 2 while the USB cable is
// connected; nothing in modes 7 and 8.
void check_state_power_wakelock_off();

// Free and total size of the storage in use (KiB); 0 total means not known.
long get_state_freesize();
// Refused (the old value kept and returned) when a known total is smaller.
long set_state_freesize(long value);
long get_state_totalsize();
long set_state_totalsize(long value);

// Album-art target sizes of the kinds 0 to 3; -1 for another kind. Out
// pointers may be NULL.
int get_state_album_art_size(int kind, int* width, int* height);
// -1 unless the kind is 0 to 3 and both sizes are 20 to 1024.
int set_state_album_art_size(int kind, int width, int height);

// 1 from SCN_MUSIC_play until the play request ends (play or error callback,
// a missing file, the stop branch of the next-track rules).
extern std::atomic<int> flag_trying_to_play_in_progress;

// The 14 scenario timers by id: the scenario runs them, the layers below
// start and stop them through their calls up.
enum ScnTimerId {
    SCN_TIMER_LCD_DIM = 0,
    SCN_TIMER_LCD_OFF = 1,
    SCN_TIMER_AUTO_POWER_OFF = 2,
    SCN_TIMER_HOLD_STANDBY_RELEASE = 3,
    SCN_TIMER_HOLD_ERASE_POPUP = 4,
    SCN_TIMER_FUNCTION_KEY = 5,
    SCN_TIMER_VOLUME_RESET = 6,
    SCN_TIMER_SLEEP = 7,
    SCN_TIMER_LONG_KEY_RELEASE = 8,
    SCN_TIMER_PLAYTIME_POLL = 9,
    SCN_TIMER_WHEEL_INPUT_FINISHED = 10,
    SCN_TIMER_NEXT_SONG_LCD_OFF = 11,
    SCN_TIMER_WHEEL_POPUP_RELEASE = 12,
    SCN_TIMER_CHARGE_CURRENT = 13,
    SCN_TIMER_ALL = 14,  // every row, in reset and disable
};
