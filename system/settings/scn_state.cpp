/*
 * Holds the device and playback state in process-wide atomics, one word per value, so that threads
 * can read and write it without a lock. A macro makes the plain get and set pairs; the functions
 * written out by hand add rules, some of which join two values: the power wakelock depends on the
 * USB cable, and the free size on the total size. Accesses use relaxed order, so a thread that
 * sees one new value may not conclude that another value, set earlier, is already visible to it.
 */
#include "system/settings/scn_state.h"

#include "system/base/diag.h"

#include <atomic>

std::atomic<int> flag_trying_to_play_in_progress{0};

namespace {

// These start values are what the getters return until the first set. They are
// constant-initialised, so they are in place before any start-up code of other files can ask for
// them.
std::atomic<int> state_mode{10};
std::atomic<int> state_backround_mode{10};
std::atomic<int> state_resume_mode{10};
std::atomic<int> state_widget_mode{2};
std::atomic<int> state_play{0};
std::atomic<int> state_song_moving{0};
std::atomic<int> state_lcd{STATE_LCD_UNKNOWN};
std::atomic<int> state_hold{6};
std::atomic<int> state_touchscreen{2};
std::atomic<int> state_battery{6};
std::atomic<int> state_adapter{2};
// Only 0 counts as a connected cable in set_state_power_wakelock, so the start value 2 leaves the
// wakelock as the caller asks.
std::atomic<int> state_ums_cable{2};
std::atomic<int> state_ums_lock{1};
std::atomic<int> state_sdcard{2};
std::atomic<int> state_rotation{0};
std::atomic<int> state_headphone_connection{-1};
std::atomic<int> state_playback_path{0};
std::atomic<int> state_mute{1};
std::atomic<int> state_power_wakelock{STATE_POWER_WAKELOCK_UNKNOWN};
std::atomic<int> state_screen_wakelock{0};
std::atomic<int> state_music_abmode{3};
std::atomic<int> state_music_abmode_start_time{-1};
std::atomic<int> state_music_abmode_end_time{-1};
std::atomic<int> state_media_open_result{12};
std::atomic<int> state_music_resume{2};
std::atomic<int> state_error_popup{2};
std::atomic<int> state_volume_warning{0};
std::atomic<int> state_dac_overflow{0};
std::atomic<int> state_wheel_popup{0};
std::atomic<int> state_draw_hold_popup{0};
std::atomic<int> state_flash_ui_rotation{0};
std::atomic<int> state_flash_engine{2};
std::atomic<int> state_flash_player{2};
std::atomic<int> state_application{0};
std::atomic<int> state_db{1};
std::atomic<long> state_freesize{0};
std::atomic<long> state_totalsize{0};

// Bounds both size arrays. Raising it without adding initialisers would start the new kinds at
// size 0, below the smallest size the setter accepts.
constexpr int ALBUM_ART_KINDS = 4;
std::atomic<int> state_albumArt_width[ALBUM_ART_KINDS] = {300, 300, 300, 300};
std::atomic<int> state_albumArt_height[ALBUM_ART_KINDS] = {300, 300, 300, 300};

}  // namespace

// The setter stores whatever it is given, without a range check, and returns it. A new state needs
// its variable, a row below and a row in the header's list.
#define KQ_SCN_STATE_DEFINE(name, variable)                               \
    int get_state_##name() { return variable.load(std::memory_order_relaxed); } \
    int set_state_##name(int value)                                       \
    {                                                                     \
        variable.store(value, std::memory_order_relaxed);                 \
        return value;                                                     \
    }

// Accessor name and variable are separate arguments because they can differ: db_lock is kept in
// state_db. The power wakelock has no row here, as its setter applies a rule.
KQ_SCN_STATE_DEFINE(mode, state_mode)
KQ_SCN_STATE_DEFINE(background_mode, state_backround_mode)
KQ_SCN_STATE_DEFINE(resume_mode, state_resume_mode)
KQ_SCN_STATE_DEFINE(widget_mode, state_widget_mode)
KQ_SCN_STATE_DEFINE(play, state_play)
KQ_SCN_STATE_DEFINE(song_moving, state_song_moving)
KQ_SCN_STATE_DEFINE(lcd, state_lcd)
KQ_SCN_STATE_DEFINE(hold, state_hold)
KQ_SCN_STATE_DEFINE(touchscreen, state_touchscreen)
KQ_SCN_STATE_DEFINE(battery, state_battery)
KQ_SCN_STATE_DEFINE(adapter, state_adapter)
KQ_SCN_STATE_DEFINE(ums_cable, state_ums_cable)
KQ_SCN_STATE_DEFINE(ums_lock, state_ums_lock)
KQ_SCN_STATE_DEFINE(sdcard, state_sdcard)
KQ_SCN_STATE_DEFINE(rotation, state_rotation)
KQ_SCN_STATE_DEFINE(headphone_connection, state_headphone_connection)
KQ_SCN_STATE_DEFINE(playback_path, state_playback_path)
KQ_SCN_STATE_DEFINE(mute, state_mute)
KQ_SCN_STATE_DEFINE(screen_wakelock, state_screen_wakelock)
KQ_SCN_STATE_DEFINE(music_abmode, state_music_abmode)
KQ_SCN_STATE_DEFINE(music_abmode_start_time, state_music_abmode_start_time)
KQ_SCN_STATE_DEFINE(music_abmode_end_time, state_music_abmode_end_time)
KQ_SCN_STATE_DEFINE(media_open_result, state_media_open_result)
KQ_SCN_STATE_DEFINE(music_resume_ready, state_music_resume)
KQ_SCN_STATE_DEFINE(error_popup, state_error_popup)
KQ_SCN_STATE_DEFINE(volume_warning, state_volume_warning)
KQ_SCN_STATE_DEFINE(dac_overflow, state_dac_overflow)
KQ_SCN_STATE_DEFINE(wheel_popup, state_wheel_popup)
KQ_SCN_STATE_DEFINE(draw_hold_popup, state_draw_hold_popup)
KQ_SCN_STATE_DEFINE(flash_ui_rotation, state_flash_ui_rotation)
KQ_SCN_STATE_DEFINE(flash_engine, state_flash_engine)
KQ_SCN_STATE_DEFINE(flash_player, state_flash_player)
KQ_SCN_STATE_DEFINE(application, state_application)
KQ_SCN_STATE_DEFINE(db_lock, state_db)

#undef KQ_SCN_STATE_DEFINE

int get_state_power_wakelock() { return state_power_wakelock.load(std::memory_order_relaxed); }

// Returns the value really stored: asking for 0 with the cable state at 0 stores and returns 2.
int set_state_power_wakelock(int value)
{
    // A connected USB cable keeps the device awake whatever is asked.
    if (get_state_ums_cable() == 0)
        value = STATE_POWER_WAKELOCK_ALWAYS_ON;
    state_power_wakelock.store(value, std::memory_order_relaxed);
    return value;
}

void check_state_power_wakelock_off()
{
    int mode = get_state_mode();
    if (mode == 7 || mode == 8)
        return;
    // Goes through the setter, not straight to the variable, so that the cable rule still holds.
    set_state_power_wakelock(STATE_POWER_WAKELOCK_FREE);
}

long get_state_freesize() { return state_freesize.load(std::memory_order_relaxed); }

long set_state_freesize(long value)
{
    long total = get_state_totalsize();
    // A total of 0 skips the check. With a total of 1000, a free size of 1000 is stored and 1200
    // is refused.
    if (total > 0 && total < value) {
        SCN_ERROR("target_state freesize (%ld) is larger then the totalsize (%ld)!\n", value, total);
        return get_state_freesize();
    }
    state_freesize.store(value, std::memory_order_relaxed);
    return value;
}

long get_state_totalsize() { return state_totalsize.load(std::memory_order_relaxed); }

// Set the total before the free size when the storage changes: going from a total of 1000 to 8000,
// a free size of 5000 would be refused if it came first.
long set_state_totalsize(long value)
{
    state_totalsize.store(value, std::memory_order_relaxed);
    return value;
}

int get_state_album_art_size(int kind, int* width, int* height)
{
    if (kind < 0 || kind >= ALBUM_ART_KINDS)
        return -1;
    if (width != nullptr)
        *width = state_albumArt_width[kind].load(std::memory_order_relaxed);
    if (height != nullptr)
        *height = state_albumArt_height[kind].load(std::memory_order_relaxed);
    return 0;
}

int set_state_album_art_size(int kind, int width, int height)
{
    // Both ends are accepted, so 20 and 1024 pass. A bad width or height leaves both stored sizes
    // as they were.
    if (kind < 0 || kind >= ALBUM_ART_KINDS || width < 20 || width > 1024 || height < 20 || height > 1024)
        return -1;
    state_albumArt_width[kind].store(width, std::memory_order_relaxed);
    state_albumArt_height[kind].store(height, std::memory_order_relaxed);
    return 0;
}
