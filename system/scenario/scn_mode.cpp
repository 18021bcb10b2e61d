/*
 * Moves the device from one mode to another through a table of start and stop functions indexed by
 * mode number. A change checks the target, stops what must make way, stores the new state and then
 * runs the target's start. Two stored values steer this: the mode in front and the mode in the
 * background. They differ when music goes on behind mode 4, 5 or 6, and leaving that pair for a
 * third mode stops both.
 */
#include "system/scenario/scn_mode.h"

#include "library/browse/brws.h"
#include "library/db/db.h"
#include "library/browse/plist.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/vexaura.h"
#include "system/base/device_path.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_host.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

void sleep_ms(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Music mode at boot and after other modes: the play list of the last session.
void restore_music_playlist()
{
    char path[2048] = "";
    PLIST_load_played_info(SCN_MODE_MUSIC, path);
    recently_played_info* info = BRWS_get_played_info(SCN_MODE_MUSIC);
    int db_index = info != nullptr ? info->track_db_index : 0;
    bool rebuilt = false;
    // A track list is rebuilt from its database index with an empty path, so only the other
    // categories need their path checked on the storage. With no saved path neither rebuild runs.
    if (info != nullptr && info->category == BRWS_CATEGORY_TRACK_LIST && path[0] != '\0') {
        // A negative saved track number is raised to 0 before the rebuild; 7 stays 7.
        if (info->track_no < 0)
            info->track_no = 0;
        PLIST_remake_media_list_force("", db_index, SCN_MODE_MUSIC);
        rebuilt = true;
    } else if (path[0] != '\0') {
        struct stat st;
        if (::stat(kq_device_path(path).c_str(), &st) == 0) {
            PLIST_remake_media_list_force(path, db_index, SCN_MODE_MUSIC);
            rebuilt = true;
        } else {
            PLIST_clear_music_playlist();
        }
    }
    // With ready at 0 and the resume setting on, SCN_MUSIC_play takes its start position from the
    // saved point and the time getters show that point until then.
    if (rebuilt && path[0] != '\0' && setting_GetMusicResume() != 0) {
        if (SCN_LIST_load_curr_resume_info(SCN_MODE_MUSIC, nullptr, nullptr) != 0)
            set_state_music_resume_ready(0);
    }
}

void music_start(int from_browser)
{
    SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(1);
    // Restoring here would replace the list the browser has just made with that of the last
    // session.
    if (!from_browser)
        restore_music_playlist();
    SCN_FLASH_update_GUI();
}

void music_stop()
{
    SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(0);
    PLIST_save_played_info(SCN_MODE_MUSIC, 0);
    SCN_LYRICS_set_onoff(0);
    SCN_MUSIC_stop();
}

void video_start(int from_browser)
{
    SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(0);
    if (!from_browser) {
        char path[2048] = "";
        PLIST_load_played_info(SCN_MODE_VIDEO, path);
    }
}

void video_stop()
{
    SCN_DISP_turn_on_LCD_with_cleared_frame_buffer(0);
    PLIST_save_played_info(SCN_MODE_VIDEO, 0);
}

void record_start(int) { SCN_FLASH_update_GUI(); }

// Modes 4 and 5 keep a list of their own beside the music.
void list_mode_start(int mode, int from_browser)
{
    if (from_browser)
        return;
    char path[2048] = "";
    PLIST_load_played_info(mode, path);
    PLIST_remake_media_list_force(path, 0, mode);
}

void mode4_start(int from_browser) { list_mode_start(SCN_MODE_4, from_browser); }
void mode5_start(int from_browser) { list_mode_start(SCN_MODE_5, from_browser); }
void mode4_stop() { PLIST_save_played_info(SCN_MODE_4, 0); }
void mode5_stop() { PLIST_save_played_info(SCN_MODE_5, 0); }

// The hold and both wakelocks taken here are given back by db_update_stop, so the two must stay in
// step.
void db_update_start(int)
{
    SCN_FLASH_pause();
    SYSTEMUI_clear_all();
    SCN_HOLD_set(1, 3);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);
    set_state_screen_wakelock(1);
    SCN_DISP_turn_LCD_ON(1);
}

void db_update_stop()
{
    SCN_TIMER_disable_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    SCN_TIMER_disable_timer(SCN_TIMER_LCD_OFF);
    DB_stop_DB_make();
    SCN_POWER_reset_timers();
    SCN_HOLD_release(1);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_FREE);
    set_state_screen_wakelock(0);
    SYSTEMUI_clear_DB_UPDATE_image();
    SYSTEMUI_clear_all();
}

void usb_start(int)
{
    SCN_TIMER_disable_timer(SCN_TIMER_AUTO_POWER_OFF);
    sleep_ms(100);
    audio_dec_process_deinit();
    // Setting 0 goes on into mass storage at once. Any other setting leaves the mount state alone
    // here.
    if (setting_GetSystemUSBMode() == 0) {
        SCN_FLASH_pause();
        SCN_DEV_draw_usb_image();
        SCN_MODE_UMS_process();
    }
    SCN_HOLD_release(1);
}

// Both USB values are read once at the top, so the unmount and the later choice about the library
// rest on the same answers.
void usb_stop()
{
    int usb_mode = setting_GetSystemUSBMode();
    int usb_status = SCN_DEV_get_usb_status();
    if (usb_mode == 0 || usb_status == 0) {
        HAL_Set_UMS_Mount_State(0);
        // State 0 of the card gets the longer wait, 500 ms instead of 200.
        sleep_ms(get_state_sdcard() == 0 ? 500 : 200);
        if (usb_mode != 0)
            SCN_FLASH_pause();
        else
            SYSTEMUI_clear_usb_image();
    } else {
        HAL_Set_DAC_Mount_State(0);
    }
    set_state_power_wakelock(STATE_POWER_WAKELOCK_FREE);
    set_state_db_lock(1);
    set_state_application(2);
    // With setting 1 and status 1 the library is left as it is. Setting 0, or a status of 0, goes
    // on to create it.
    if (usb_mode != 0 && usb_status != 0)
        return;
    SCN_DB_create(3);
}

void standby_start(int)
{
    SCN_FLASH_pause();
    set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);
    set_state_screen_wakelock(1);
}

void standby_stop()
{
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_OFF);
    SCN_POWER_reset_timers();
    set_state_power_wakelock(STATE_POWER_WAKELOCK_FREE);
    set_state_screen_wakelock(0);
}

struct ScnModeActions {
    void (*start)(int from_browser);  // NULL: nothing
    void (*stop)();
};

// The row number is the mode number, so rows must keep the order of ScnMode, with empty rows for
// modes without actions.
constexpr ScnModeActions mode_actions[] = {
    /* 0 music */ {.start = music_start, .stop = music_stop},
    /* 1 video */ {.start = video_start, .stop = video_stop},
    /* 2 */ {.start = nullptr, .stop = nullptr},
    /* 3 recording */ {.start = record_start, .stop = nullptr},
    /* 4 */ {.start = mode4_start, .stop = mode4_stop},
    /* 5 */ {.start = mode5_start, .stop = mode5_stop},
    /* 6 */ {.start = nullptr, .stop = nullptr},
    /* 7 library update */ {.start = db_update_start, .stop = db_update_stop},
    /* 8 USB */ {.start = usb_start, .stop = usb_stop},
    /* 9 standby */ {.start = standby_start, .stop = standby_stop},
    /* 10 none */ {.start = nullptr, .stop = nullptr},
};
constexpr int MODE_COUNT = sizeof mode_actions / sizeof mode_actions[0];

// Has no range check of its own: the caller must have checked the mode against MODE_COUNT.
void start_mode(int mode, int from_browser)
{
    if (mode_actions[mode].start != nullptr)
        mode_actions[mode].start(from_browser);
}

// The mode comes from stored state rather than from a checked argument, so a value outside the
// table stops nothing instead of indexing past it.
void stop_mode(int mode)
{
    if (mode >= 0 && mode < MODE_COUNT && mode_actions[mode].stop != nullptr)
        mode_actions[mode].stop();
}

bool beside_music(int mode)
{
    return mode == SCN_MODE_4 || mode == SCN_MODE_5 || mode == SCN_MODE_6;
}

}  // namespace

// Returns 0 after a change. Written as front/background, music is 0/0; going to mode 4 gives 4/0
// with music untouched, and going on to USB stops 4, then 0, and gives 8/8.
int SCN_MODE_change_internal(int target, int from_browser)
{
    int current = get_state_mode();
    int background = get_state_background_mode();
    // A mode outside the table would index past it.
    if (target < 0 || target >= MODE_COUNT)
        return SCN_RESULT_MODE_CHANGE_REFUSED;
    if (target == current)
        return SCN_RESULT_MODE_CHANGE_REFUSED;
    if (current == SCN_MODE_USB && (target == SCN_MODE_DB_UPDATE || target == SCN_MODE_MUSIC))
        return SCN_RESULT_MODE_CHANGE_REFUSED;

    if (beside_music(target)) {
        if (current == SCN_MODE_MUSIC) {
            set_state_background_mode(SCN_MODE_MUSIC);
        } else if (background == SCN_MODE_MUSIC) {
            // Music is already behind, so going from 4/0 to 5 stops mode 4 alone and leaves the
            // background at 0.
            stop_mode(current);
        } else {
            stop_mode(current);
            // Without music on either side the target fills both places: 4/4 to 5 becomes 5/5.
            set_state_background_mode(target);
        }
        set_state_mode(target);
        start_mode(target, from_browser);
        return 0;
    }

    // One mode fills both places, so it is stopped once; falling through would stop it a second
    // time as the background.
    if (current == background) {
        stop_mode(current);
        set_state_background_mode(target);
        set_state_mode(target);
        start_mode(target, from_browser);
        return 0;
    }
    stop_mode(current);
    if (target == background) {
        // The background mode comes back to the front without a restart.
        set_state_mode(target);
        SCN_FLASH_update_GUI();
        return 0;
    }
    stop_mode(background);
    set_state_background_mode(target);
    set_state_mode(target);
    start_mode(target, from_browser);
    return 0;
}

int SCN_MODE_change(int mode) { return SCN_MODE_change_internal(mode, 0); }

int SCN_MODE_change_from_browser(int mode) { return SCN_MODE_change_internal(mode, 1); }

void SCN_MODE_UMS_process()
{
    // The library build is stopped and the played information stored before the mount state
    // changes, because the host takes over the storage from then on.
    DB_stop_DB_make();
    set_state_db_lock(0);
    BRWS_played_info_file_store();
    BRWS_set_after_ums_mode_flag(1);
    HAL_Set_UMS_Mount_State(1);
    sleep_ms(100);
    SCN_DISP_refresh_LCD_state();
    SCN_DISP_turn_LCD_ON(0);
    if (setting_GetSystemUSBMode() == 1)
        HAL_Set_USBDac_power(2000);
}

void SCN_MODE_USBDAC_process()
{
    SCN_TIMER_reset_timer(SCN_TIMER_VOLUME_RESET);
    HAL_Set_USBDac_power(setting_GetSystemUsbDacPower() == 1 ? 100 : 2000);
    HAL_Set_DAC_Mount_State(1);
    setting_SetSettingNoSaveFlag(0);
    HAL_Set_HP_VolMode(1);
    // Preset 16, Normal, with effects and equaliser.
    vexaura_ChangeVexaura(16, 1, 1);
}
