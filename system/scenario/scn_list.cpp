/*
 * Handles library builds, playing a browser choice, play-list repair, resume points and lyrics
 * requests. Slow or mode-changing work is posted to the scenario message queue and done later by
 * the matching handler. A library build puts the device in the update mode, starts the build
 * thread and returns; the completion message then leaves that mode and starts the launcher or
 * powers off. Most lyrics requests go to the lyrics thread's own command queue and are refused
 * while it is not running. Two atomic flags hold the library's validity and the pending browser
 * play.
 */
#include "system/scenario/scn_list.h"

#include "library/browse/brws.h"
#include "library/db/db.h"
#include "library/browse/plist.h"
#include "system/base/diag.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// While this is not 1, a card-only build request (option 1 or 2) falls through to a build that
// includes the internal storage.
std::atomic<int> is_DB_valid{0};
// Raised only through the setter; the message 6 handler lowers it as its last step.
std::atomic<int> play_contents_by_browser_flag{0};

// 0 is the active case for both states below, so a plain truth test would read them backwards.
constexpr int USB_CABLE_CONNECTED = 0;
constexpr int UMS_OWNS_STORAGE = 0;
constexpr int STORAGE_INTERNAL = 0;
constexpr int STORAGE_SD = 1;
constexpr int STORAGE_BOTH = 2;
// Stands for a storage that is not scanned; it lies outside the 0 and 1 that build_fs_kind returns
// for known file systems.
constexpr int FS_KIND_NONE = 2;
constexpr int LYRICS_COLOUR_MASK = 0xFFFFFF;

bool usb_connected()
{
    return get_state_ums_cable() == USB_CABLE_CONNECTED;
}

// Way out of a build that failed before its thread started: no completion message will come to
// leave the update mode. is_DB_valid keeps its value.
void back_to_music()
{
    SCN_MODE_change(SCN_MODE_MUSIC);
    SCN_FLASH_start_launcher();
}

// File-system kind for the build: 1 FAT, 0 another; -1 unknown.
int build_fs_kind(int hal_kind)
{
    // The two numberings are swapped: HAL kind 0 becomes 1 and HAL kind 1 becomes 0, so the HAL
    // value must not be passed on directly.
    if (hal_kind == 0)
        return 1;
    if (hal_kind == 1)
        return 0;
    return -1;
}

bool lyrics_running()
{
    return lyrics_process_get_thread_runflag() != 0;
}

}  // namespace

int SCN_DB_create(int option)
{
    // Without memory, as refused: 0.
    return SCN_Message_Queue_Add_Int(1, option, SCN_DB_process_DB_creation) > 0 ? 1 : 0;
}

void SCN_DB_process_DB_creation(void* data)
{
    // Missing data counts as option 0, the build of internal storage plus card.
    int option = data != nullptr ? *static_cast<int*>(data) : 0;
    // Mass storage owns the files: wait until it lets go, give up on a cable.
    while (get_state_db_lock() == UMS_OWNS_STORAGE) {
        if (usb_connected())
            return;
        ::usleep(20000);
    }
    int full_rescan = 0;
    // Options 3 and 4 drop the saved library first, then continue as option 0. Option 4 differs
    // only in passing full_rescan 1 to the build.
    if (option == 3 || option == 4) {
        SCN_MODE_change(SCN_MODE_STANDBY);
        DB_remove_saved_FDB();
        DB_initialize_ID3_curr_info(0);
        full_rescan = option == 4 ? 1 : 0;
        option = 0;
    }
    if (usb_connected())
        return;
    // Must precede the build: the completion handler changes modes only if it still finds the
    // update mode.
    SCN_MODE_change(SCN_MODE_DB_UPDATE);
    bool scan_internal = false;
    bool scan_sd = false;
    // Options 1 and 2 touch the card alone, which makes sense only on top of a valid library.
    // Option 2 with is_DB_valid 0 goes to the next branch and scans internal storage, plus the
    // card if its state is 0.
    if ((option == 1 || option == 2) && is_DB_valid.load() == 1) {
        if (option == 1) {
            SYSTEMUI_draw_DB_UPDATE_image();
            scan_sd = true;
        } else {
            SYSTEMUI_draw_sdcard_unmount_image();
            // Dropping the card's entries needs no build thread, so completion is called directly
            // instead of arriving as message 54.
            if (DB_destory_EXTL_DB() == 0) {
                SCN_DB_process_DB_creation_complete(nullptr);
            } else {
                SCN_ERROR("destroying external DB failed!\n");
                back_to_music();
            }
            return;
        }
    } else if (option >= 0 && option <= 2) {
        SYSTEMUI_draw_DB_UPDATE_image();
        scan_internal = true;
        scan_sd = get_state_sdcard() == 0;
    } else {
        SCN_NOTE("invalid db create option (%d)!\n", option);
        return;
    }
    if (usb_connected())
        return;
    int internal_kind = FS_KIND_NONE;
    if (scan_internal) {
        int kind = HAL_Get_Userdata_Partition_Filesystem_Type();
        internal_kind = build_fs_kind(kind);
        // An unknown file system on internal storage ends the whole build, whereas one on the card
        // only drops the card.
        if (internal_kind < 0) {
            SCN_ERROR("unknown filesystem for userdata partition (%d)!\n", kind);
            back_to_music();
            return;
        }
    }
    if (usb_connected())
        return;
    int sd_kind = FS_KIND_NONE;
    if (scan_sd) {
        int kind = HAL_Get_SDcard_Filesystem_Type();
        sd_kind = build_fs_kind(kind);
        if (sd_kind < 0) {
            SCN_ERROR("unknown filesystem for sdcard partition (%d)!\n", kind);
            // While the state stays 1, option 0 builds skip the card. If this was option 1, both
            // scan flags are now false and the build completes at once below.
            set_state_sdcard(1);
            scan_sd = false;
            sd_kind = FS_KIND_NONE;
        }
    }
    if (!scan_internal && !scan_sd) {
        // Nothing is left to scan: the build is complete, or the device
        // would stay in the update mode.
        SCN_DB_process_DB_creation_complete(nullptr);
        return;
    }
    // Example: option 0 with internal HAL kind 0 and no card calls DB_make_DB(0, 1, 1, 2, 0);
    // option 1 with card HAL kind 0 calls DB_make_DB(1, 0, 2, 1, 0).
    int storage = scan_internal && scan_sd ? STORAGE_BOTH : scan_internal ? STORAGE_INTERNAL : STORAGE_SD;
    // On success the device stays in the update mode after this handler returns, until message 54
    // is handled.
    if (DB_make_DB(storage, scan_internal ? 1 : 0, internal_kind, sd_kind, full_rescan) != 0) {
        SCN_ERROR("making DB thread failed!\n");
        back_to_music();
    }
}

// Posting lets the mode changes and the launcher start run as a scenario message rather than
// inside the build thread's call.
int SCN_DB_DB_creation_complete()
{
    SCN_Message_Queue_Add_Command(54, nullptr, SCN_DB_process_DB_creation_complete);
    return 0;
}

void SCN_DB_process_DB_creation_complete(void*)
{
    // If the mode has changed meanwhile, it is left alone and only the validity flag is set.
    if (get_state_mode() == SCN_MODE_DB_UPDATE) {
        SCN_MODE_change(SCN_MODE_STANDBY);
        PLIST_job_after_db_creation();
        int application = get_state_application();
        // Application states 0 and 1 continue to the launcher. State 2 powers off; other values
        // are logged and power off as well.
        if (application == 0 || application == 1) {
            set_state_application(1);
            SCN_MODE_change(SCN_MODE_MUSIC);
            SCN_FLASH_start_launcher();
        } else {
            if (application != 2)
                SCN_ERROR("invalid application state (%d) \n", application);
            SCN_MODE_change(SCN_MODE_NONE);
            SCN_POWER_shutdown(SCN_POWER_POWEROFF);
        }
    }
    is_DB_valid.store(1);
}

void SCN_DB_set_is_DB_valid(int value)
{
    is_DB_valid.store(value);
}

int SCN_DB_get_is_DB_valid()
{
    return is_DB_valid.load();
}

int SCN_LIST_play_contents_by_browser_M1(int list_index, int db_index, int target_mode, int browser_mode,
                                         const char* path, int browser_category)
{
    // Zeroed memory makes the path an empty string when the caller passes none.
    PlayContentsByBrowserRequest* request =
        static_cast<PlayContentsByBrowserRequest*>(std::calloc(1, sizeof(PlayContentsByBrowserRequest)));
    if (request == nullptr)
        return -1;
    request->list_index = list_index;
    request->db_index = db_index;
    request->target_mode = target_mode;
    request->browser_mode = browser_mode;
    if (path != nullptr) {
        std::strncpy(request->path, path, sizeof request->path - 1);
        request->path[sizeof request->path - 1] = '\0';
    }
    request->browser_category = browser_category;
    return SCN_Message_Queue_Add_Command(6, request, SCN_LIST_process_play_contents_by_browser_M1);
}

void SCN_LIST_process_play_contents_by_browser_M1(void* data)
{
    const PlayContentsByBrowserRequest* request = static_cast<const PlayContentsByBrowserRequest*>(data);
    if (request == nullptr)
        return;
    // A refused change (the mode is already the target) is no error.
    SCN_MODE_change_from_browser(request->target_mode);
    // The mode is read back because the change may have been refused; the list is then made for
    // the mode really in force, not for target_mode.
    int mode = get_state_mode();
    int dpl = request->browser_category == 1 ? 1 : 0;
    // Only music starts playing here; for other modes the list is just made and saved.
    if (mode == SCN_MODE_MUSIC) {
        setting_SetMusicDPLOn(dpl, 0);
        PLIST_make_media_list(request->path, request->db_index, SCN_MODE_MUSIC);
        PLIST_save_played_info(SCN_MODE_MUSIC, 1);
        SCN_MUSIC_play_current_item(1);
        play_contents_by_browser_flag.store(0);
        return;
    }
    if (mode == 1)
        setting_SetVideoDPLOn(dpl, 0);
    PLIST_make_media_list(request->path, request->db_index, mode);
    PLIST_save_played_info(mode, 1);
    play_contents_by_browser_flag.store(0);
}

int SCN_LIST_get_play_contents_by_browser_flag()
{
    return play_contents_by_browser_flag.load();
}

void SCN_LIST_set_play_contents_by_browser_flag(int value)
{
    play_contents_by_browser_flag.store(value);
}

int SCN_LIST_playlist_update_by_delete_file(int kind)
{
    return SCN_Message_Queue_Add_Int(8, kind, SCN_LIST_process_playlist_update_by_delete_file);
}

void SCN_LIST_process_playlist_update_by_delete_file(void* data)
{
    int kind = data != nullptr ? *static_cast<int*>(data) : 0;
    // Kind 1 empties the list and refreshes the GUI; other values, and missing data as 0, repair
    // the list instead.
    if (kind == 1) {
        PLIST_clear_music_playlist();
        SCN_FLASH_update_GUI();
        return;
    }
    list_update_pl_by_delete_file(0);
}

int SCN_LIST_save_curr_resume_info(int mode)
{
    if (mode != SCN_MODE_MUSIC)
        return -1;
    int elapsed = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    if (elapsed == -1)
        return -1;
    int db_index = 0;
    // Other negative times, or no current item, store nothing yet still return 0; only an elapsed
    // time of exactly -1 is reported as -1.
    if (elapsed < 0 || PLIST_get_current_item(SCN_MODE_MUSIC, &db_index, nullptr, nullptr) < 0)
        return 0;
    // The position is capped at the total: elapsed 205 with total 200 stores 200.
    BRWS_played_resume_info_data_store(SCN_MODE_MUSIC, db_index, std::min(elapsed, total), total);
    return 0;
}

int SCN_LIST_load_curr_resume_info(int mode, int* position, int* total)
{
    // Outputs are zeroed first so that each early return leaves them at 0. A returned 0 can
    // therefore mean no saved point or one saved at the start.
    if (position != nullptr)
        *position = 0;
    if (total != nullptr)
        *total = 0;
    if (mode != 0 && mode != 1)
        return 0;
    int db_index = 0;
    if (PLIST_get_current_item(mode, &db_index, nullptr, nullptr) < 0 || DB_info_is_invalid_index(db_index) != 0)
        return 0;
    int saved_position = 0;
    int saved_total = 0;
    if (BRWS_played_resume_info_data_load(mode, db_index, &saved_position, &saved_total) != 0)
        return 0;
    if (position != nullptr)
        *position = saved_position;
    if (total != nullptr)
        *total = saved_total;
    return saved_position;
}

// Overwrites the saved point with zeros rather than deleting it; without a current item nothing is
// stored.
int SCN_LIST_reset_curr_resume_info(int mode)
{
    int db_index = 0;
    if (PLIST_get_current_item(mode, &db_index, nullptr, nullptr) >= 0)
        BRWS_played_resume_info_data_store(mode, db_index, 0, 0);
    return 0;
}

int SCN_LYRICS_start(const char* path, int media_type)
{
    if (!lyrics_running())
        return -1;
    // Zeroed memory also terminates the path, since at most size minus 1 bytes are copied into it.
    LyricsStartRequest* request = static_cast<LyricsStartRequest*>(std::calloc(1, sizeof(LyricsStartRequest)));
    if (request == nullptr)
        return -1;
    request->media_type = media_type;
    if (path != nullptr)
        std::strncpy(request->path, path, sizeof request->path - 1);
    return lyrics_process_add_command(LYRICS_CMD_START, request);
}

int SCN_LYRICS_stop()
{
    if (!lyrics_running())
        return -1;
    // Set before the command is posted, so the forced stop is already visible when the lyrics
    // thread takes the command.
    lyrics_process_set_status_stopped_by_force(1);
    return lyrics_process_add_command(LYRICS_CMD_STOP, nullptr);
}

int SCN_LYRICS_seek()
{
    if (!lyrics_running())
        return -1;
    // Holds back automatic lyrics updates from now until SCN_LYRICS_seek_callback clears the
    // block.
    lyrics_process_set_block_auto_update(1);
    return lyrics_process_add_command(LYRICS_CMD_SEEK, nullptr);
}

int SCN_LYRICS_set_onoff(int on)
{
    if (!lyrics_running())
        return -1;
    return lyrics_process_add_command(on == 1 ? LYRICS_CMD_SHOW : LYRICS_CMD_HIDE, nullptr);
}

int SCN_LYRICS_set_config(const LyricsConfig* config)
{
    if (!lyrics_running() || config == nullptr)
        return -1;
    // The command is handled later, so it gets its own copy; the masking below leaves the caller's
    // record unchanged.
    LyricsConfig* copy = static_cast<LyricsConfig*>(std::malloc(sizeof(LyricsConfig)));
    if (copy == nullptr)
        return -1;
    *copy = *config;
    // Drops the top byte: 0xFF00FF00 becomes 0x00FF00.
    copy->text_color &= LYRICS_COLOUR_MASK;
    copy->highlight_color &= LYRICS_COLOUR_MASK;
    return lyrics_process_add_command(LYRICS_CMD_CONFIG, copy);
}

// Goes around the command queue and does not check whether the lyrics thread runs.
int SCN_LYRICS_change_overlay_onoff(int on)
{
    return lyrics_process_fb_change_overlay_onoff(on);
}

void SCN_LYRICS_clear_check_normally()
{
    lyrics_process_clear_check_normally();
}

int SCN_LYRICS_init()
{
    return lyrics_process_init() == 1 ? 0 : 9999;
}

int SCN_LYRICS_destroy()
{
    lyrics_process_deinit();
    return 0;
}

int SCN_LYRICS_seek_callback(int result)
{
    // The block is lifted whatever the result, so a failed seek does not freeze the lyrics.
    lyrics_process_set_block_auto_update(0);
    return result;
}

int SCN_LYRICS_start_callback(int result) { return result; }
int SCN_LYRICS_stop_callback(int result) { return result; }
int SCN_LYRICS_set_onoff_callback(int result) { return result; }
int SCN_LYRICS_set_config_callback(int result) { return result; }

int SCN_MUSIC_process_SetAudLyricsOnOff(int on)
{
    return SCN_LYRICS_set_onoff(on);
}

int SCN_MUSIC_process_SetAudLyricsConfig(const LyricsConfig* config)
{
    return SCN_LYRICS_set_config(config);
}

// Unlike the two setters above, this and the getters below query the lyrics process directly,
// without the run check.
int SCN_MUSIC_process_GetAudLyricsType()
{
    return lyrics_process_get_lyrics_type();
}

int SCN_MUSIC_process_GetAudLyricsUnsyncLineCount()
{
    return lyrics_process_get_lyrics_unsync_line_count();
}

int SCN_MUSIC_process_GetAudLyricsUnsyncLineText(int argc, char** argv)
{
    return lyrics_process_get_lyrics_unsync_line_text(argc, argv);
}

int SCN_MUSIC_process_GetCheckNormally()
{
    return lyrics_process_get_check_normally();
}

void SCN_MUSIC_process_ClearCheckNormally()
{
    SCN_LYRICS_clear_check_normally();
}
