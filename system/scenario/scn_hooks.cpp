/*
 * Hands the lower layers the functions they call upwards, so that they need not include the
 * headers of the layers above them. Each group function passes one or more records of function
 * pointers to the set function of a module, and SCN_HOOKS_register runs all the groups. Nothing is
 * called through a record here; control comes back later, when a lower layer uses an entry, often
 * on a thread of its own. Some functions stand in several records, so a changed signature or a
 * replacement has to be followed through all of them. The engine's record is built by a separate
 * public function, so that it can also be had without registering.
 */
#include "system/scenario/scn_hooks.h"

#include "common_api/cdk/src/container/audio/ape_dmx.h"
#include "library/art/albumart.h"
#include "library/art/albumart_cache_thread.h"
#include "library/browse/brws.h"
#include "library/browse/brws_delete.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "library/lyrics/lyrics_process.h"
#include "platform/codec_kit/codec_kit.h"
#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_omx.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/vexaura.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_input.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_codec.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/scenario/scn_timer.h"
#include "system/scenario/scn_touch.h"
#include "system/scenario/timer_function.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "text/font/font.h"
#include "text/screen/display.h"
#include "text/screen/system_ui.h"
#include "text/screen/ui_string.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

namespace {

// Settings: what a changed setting is pushed to.
void register_settings_hooks()
{
    // Entries are named, and standard C++ wants them in the order in which the record declares
    // them. An entry left out still compiles and, without a default in the record, is a null
    // pointer. Some of these calls come back for the setting: SCN_HOLD_set with kind 6 reads the
    // control-hold setting, and SCN_DISP_refresh_LCD_state may read the brightness, so a new value
    // must be stored before the push. For the brightness, status 2 must also be set before the
    // refresh, or a screen that is not dimmed keeps its old level.
    setting_set_hooks({
        .BRWS_etc_info_init = BRWS_etc_info_init,
        .DB_get_music_info = DB_get_music_info,
        .LIST_resume_info_delete_by_setting = LIST_resume_info_delete_by_setting,
        .list_get_current_db_index_music_mode = list_get_current_db_index_music_mode,
        .PLIST_set_audio_shuffle = PLIST_set_audio_shuffle,
        .PLIST_get_current_item = PLIST_get_current_item,
        .PLIST_remake_media_list = PLIST_remake_media_list,
        .PLIST_clear_music_playlist = PLIST_clear_music_playlist,
        .ai_audio_init = ai_audio_init,
        .ai_audio_load_info = ai_audio_load_info,
        .ai_audio_save_info = ai_audio_save_info,
        .ai_audio_is_enabled = ai_audio_is_enabled,
        .ai_audio_add_priority = ai_audio_add_priority,
        .ai_audio_reset = ai_audio_reset,
        .ai_audio_reset_ReplayGain = ai_audio_reset_ReplayGain,
        .ai_vexaura_init_genre_action = ai_vexaura_init_genre_action,
        .ai_vexaura_load_info = ai_vexaura_load_info,
        .ai_vexaura_save_info = ai_vexaura_save_info,
        .ai_vexaura_get_preset_index = ai_vexaura_get_preset_index,
        .KQ_GAPLESS_SET_USE_SILENCE_DELETION = KQ_GAPLESS_SET_USE_SILENCE_DELETION,
        .KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE = KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE,
        .vexaura_ChangeVexaura = vexaura_ChangeVexaura,
        .HAL_Set_HP_VolMode = HAL_Set_HP_VolMode,
        .HAL_Set_DAC_FLT_Value = HAL_Set_DAC_FLT_Value,
        .HAL_Set_USBDac_power = HAL_Set_USBDac_power,
        .timer_function_SetSystemTimeFromUserClock = timer_function_SetSystemTimeFromUserClock,
        .timer_function_SetSleepTimer = timer_function_SetSleepTimer,
        .SCN_POWER_reload_timers = SCN_POWER_reload_timers,
        .SCN_POWER_reset_timers = SCN_POWER_reset_timers,
        .SCN_DISP_set_brightness_status = SCN_DISP_set_brightness_status,
        .SCN_DISP_refresh_LCD_state = SCN_DISP_refresh_LCD_state,
        .SCN_DISP_turn_LCD_ON = SCN_DISP_turn_LCD_ON,
        .SCN_HOLD_set = SCN_HOLD_set,
        .SCN_HOLD_release = SCN_HOLD_release,
        .SCN_CODEC_reset_volume = SCN_CODEC_reset_volume,
        .SCN_DB_create = SCN_DB_create,
        .SCN_FLASH_update_GUI = SCN_FLASH_update_GUI,
        .SCN_FLASH_send_F6_key = SCN_FLASH_send_F6_key,
    });
    // The menu has a record of its own, and even the two setting functions it uses arrive through
    // it. ai_audio_is_enabled is in both records, so that the settings and the menu get the same
    // answer.
    setting_menu_set_hooks({
        .ai_audio_is_enabled = ai_audio_is_enabled,
        .SCN_FLASH_set_value = SCN_FLASH_set_value,
        .setting_SetSystemLoadDefault = setting_SetSystemLoadDefault,
        .setting_SetFormatDevice = setting_SetFormatDevice,
    });
}

// Hardware layer: its events and the controls it asks of the layers above.
void register_hal_hooks()
{
    // The same SCN_CODEC_reset_volume also goes to the settings and the headphone code, so all
    // three reset the volume in one way.
    HAL_CODEC_set_hooks({
        .SCN_CODEC_reset_volume = SCN_CODEC_reset_volume,
    });
    // Not all of these are scenario functions: the last two belong to the playback engine, which
    // also lies above the hardware layer. The timer pair given here goes to the power, storage and
    // vexaura records too, so those modules start and stop rows of the one scenario timer table.
    HAL_HEADPHONE_set_hooks({
        .SCN_CODEC_set_headphone_volume = SCN_CODEC_set_headphone_volume,
        .SCN_CODEC_reset_volume = SCN_CODEC_reset_volume,
        .SCN_CODEC_reset_playback_path = SCN_CODEC_reset_playback_path,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_MUSIC_is_music_state_play = SCN_MUSIC_is_music_state_play,
        .SCN_MUSIC_process_KeyAudPause = SCN_MUSIC_process_KeyAudPause,
        .SCN_FLASH_send_F11_key = SCN_FLASH_send_F11_key,
        .audio_dec_omx_stop = audio_dec_omx_stop,
        .audio_dec_process_error_command_wrapper = audio_dec_process_error_command_wrapper,
    });
    // The key entries do not act on a press themselves. They note it in the key list and wake the
    // function key timer, whose tick decides on the action, so they return quickly to the thread
    // that reads the input. The volume and wheel entries do their checks at once and queue the
    // step. END is the power key, RIGHTMETA the wheel step up and LEFTMETA the step down. Nine of
    // the entries take one int and return int, so two of them swapped would still compile; the
    // equal names on both sides are the check.
    HAL_INPUT_set_hooks({
        .SCN_DEV_function_key_process_HOME = SCN_DEV_function_key_process_HOME,
        .SCN_DEV_function_key_process_END = SCN_DEV_function_key_process_END,
        .SCN_DEV_function_key_process_VOLUMEDOWN = SCN_DEV_function_key_process_VOLUMEDOWN,
        .SCN_DEV_function_key_process_VOLUMEUP = SCN_DEV_function_key_process_VOLUMEUP,
        .SCN_DEV_function_key_process_LEFTMETA = SCN_DEV_function_key_process_LEFTMETA,
        .SCN_DEV_function_key_process_RIGHTMETA = SCN_DEV_function_key_process_RIGHTMETA,
        .SCN_DEV_function_key_process_MENU = SCN_DEV_function_key_process_MENU,
        .SCN_DEV_function_key_process_BACK = SCN_DEV_function_key_process_BACK,
        .SCN_DEV_function_key_process_NEXTSONG = SCN_DEV_function_key_process_NEXTSONG,
        .SCN_DEV_function_key_process_PLAYPAUSE = SCN_DEV_function_key_process_PLAYPAUSE,
        .SCN_DEV_function_key_process_PREVIOUSSONG = SCN_DEV_function_key_process_PREVIOUSSONG,
        .SCN_DEV_process_touchscreen_input = SCN_DEV_process_touchscreen_input,
    });
    // SCN_POWER_shutdown is also what a power key held for one second ends in, so both ways lead
    // through the same shutdown.
    HAL_POWER_set_hooks({
        .SCN_POWER_shutdown = SCN_POWER_shutdown,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_FLASH_update_GUI = SCN_FLASH_update_GUI,
    });
    // Storage events reach further than the others: they can change the system mode, start a
    // database build, shut down, or pause and start the UI.
    HAL_STORAGE_set_hooks({
        .SCN_MODE_change = SCN_MODE_change,
        .SCN_DB_create = SCN_DB_create,
        .SCN_POWER_shutdown = SCN_POWER_shutdown,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_FLASH_send_F6_key = SCN_FLASH_send_F6_key,
        .SCN_FLASH_start_launcher = SCN_FLASH_start_launcher,
        .SCN_FLASH_pause = SCN_FLASH_pause,
    });
}

// The output names these values of the layers above on its own.
static_assert(KQ_GAPLESS_PLAYBACK_PATH_HP == CODEC_PLAYBACK_PATH_HP);
// A path number changed on one side only stops the build here, instead of selecting a wrong path
// at run time.
static_assert(KQ_GAPLESS_PLAYBACK_PATH_DSD == CODEC_PLAYBACK_PATH_DSD);
static_assert(KQ_GAPLESS_PLAYBACK_PATH_DSD_OFF == CODEC_PLAYBACK_PATH_DSD_OFF);

// Output and engine: the DAC controls, the markers, the engine's callbacks.
void register_output_engine_hooks()
{
    // Path numbers pass through the get and set entries unconverted, which is why the three
    // assertions above must hold.
    kq_gapless_set_dac_hooks({
        .HAL_Get_Digital_Mute = HAL_Get_Digital_Mute,
        .HAL_Set_Digital_Mute = HAL_Set_Digital_Mute,
        .HAL_Get_Playback_Path = HAL_Get_Playback_Path,
        .HAL_Set_Playback_Path = HAL_Set_Playback_Path,
        .SCN_DEV_get_output_state = SCN_DEV_get_output_state,
    });
    // audio_dec_process_give_command_gate is given to the queue here and to the markers below.
    // Both have to name the same function, or the two parts of the output would no longer give the
    // same gate.
    kq_gapless_set_queue_hooks({
        .audio_dec_process_give_command_gate = audio_dec_process_give_command_gate,
        .audio_dec_omx_get_total_time = audio_dec_omx_get_total_time,
    });
    kq_gapless_set_marker_hooks({
        .audio_dec_process_play_done = audio_dec_process_play_done,
        .audio_dec_process_give_command_gate = audio_dec_process_give_command_gate,
        .ai_audio_get_ReplayGain = ai_audio_get_ReplayGain,
        .ai_audio_set_ReplayGain = ai_audio_set_ReplayGain,
        .audio_dec_process_output_played = audio_dec_process_output_played,
    });
    vexaura_set_hooks({
        .SCN_CODEC_set_headphone_volume = SCN_CODEC_set_headphone_volume,
        .SCN_MUSIC_is_music_state_play = SCN_MUSIC_is_music_state_play,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
    });
    // Passes the unchanged record, so a program with an entry of its own has to register it after
    // SCN_HOOKS_register, not before.
    audio_dec_process_set_hooks(SCN_HOOKS_engine());
    audio_dec_omx_set_hooks({
        .list_get_current_db_index_music_mode = list_get_current_db_index_music_mode,
    });
    // The genre text comes from the tag database and the play origin from the music scenario, so
    // the engine side includes neither.
    ai_audio_set_hooks({
        .tdb_get_genre_str_by_file_db_id = tdb_get_genre_str_by_file_db_id,
        .SCN_MUSIC_get_play_origin = SCN_MUSIC_get_play_origin,
    });
}

// The hook below hands the buffer out as a bare pointer, which carries no size, so the database
// side relies on its own constant. The sizes must be equal, not just large enough: whoever changes
// one has to change the other.
static_assert(sizeof str_for_extl_use_List == DB_FEED_NAME_BYTES, "the tag feed's names fit the browser's shared buffer");

// Library, base and platform: the build's, the lyrics' and the queues' calls up.
void register_library_hooks()
{
    // Many of these belong to the album art code and the browser, not to the scenario layer; they
    // are here because the database code calls them. The buffer is a variable, not a function, so
    // a lambda without captures wraps it, which converts to a plain function pointer.
    DB_set_hooks({
        .SCN_DB_DB_creation_complete = SCN_DB_DB_creation_complete,
        .SCN_DB_set_is_DB_valid = SCN_DB_set_is_DB_valid,
        .BRWS_get_after_ums_mode_flag = BRWS_get_after_ums_mode_flag,
        .UI_DRV_GetTotalMusicFileNum = UI_DRV_GetTotalMusicFileNum,
        .BRWS_shared_text_buffer = []() -> char* { return str_for_extl_use_List; },
        .Albumart_Cache_Thread_Init = Albumart_Cache_Thread_Init,
        .Albumart_Cache_Thread_Wait_Destroy = Albumart_Cache_Thread_Wait_Destroy,
        .kq_image_make_rgb888_cache_thread_func = kq_image_make_rgb888_cache_thread_func,
        .kq_image_store_albumart_info = kq_image_store_albumart_info,
        .kq_image_make_rgb888_cache = kq_image_make_rgb888_cache,
        .kq_image_release_albumart_info = kq_image_release_albumart_info,
    });
    // The get and set entries work on one flag, so they have to be replaced together.
    BRWS_set_hooks({
        .SCN_LIST_play_contents_by_browser_M1 = SCN_LIST_play_contents_by_browser_M1,
        .SCN_LIST_get_play_contents_by_browser_flag = SCN_LIST_get_play_contents_by_browser_flag,
        .SCN_LIST_set_play_contents_by_browser_flag = SCN_LIST_set_play_contents_by_browser_flag,
    });
    // Calls run both ways: the settings and the engine use PLIST functions through their records,
    // while the playlist reaches the music scenario through this one.
    PLIST_set_hooks({
        .SCN_MUSIC_stop = SCN_MUSIC_stop,
        .SCN_FLASH_update_GUI = SCN_FLASH_update_GUI,
        .SCN_LIST_save_curr_resume_info = SCN_LIST_save_curr_resume_info,
    });
    // These are the _callback functions. The plain SCN_LYRICS_start, stop and seek are in the
    // engine's record, and the two sets must not be mixed up.
    lyrics_process_set_hooks({
        .SCN_LYRICS_start_callback = SCN_LYRICS_start_callback,
        .SCN_LYRICS_stop_callback = SCN_LYRICS_stop_callback,
        .SCN_LYRICS_seek_callback = SCN_LYRICS_seek_callback,
        .SCN_LYRICS_set_onoff_callback = SCN_LYRICS_set_onoff_callback,
        .SCN_LYRICS_set_config_callback = SCN_LYRICS_set_config_callback,
    });
    kit_set_ape_hooks({
        .SOC_APE_DMX_GetLayout = SOC_APE_DMX_GetLayout,
    });
    // A second browser record, separate from the one passed to BRWS_set_hooks. Its stop entry is
    // also not the SCN_MUSIC_stop that the playlist gets.
    BRWS_set_delete_hooks({
        .SCN_MUSIC_pause = SCN_MUSIC_pause,
        .SCN_MUSIC_resume = SCN_MUSIC_resume,
        .SCN_MUSIC_stop_and_wait_until_state_update = SCN_MUSIC_stop_and_wait_until_state_update,
        .SCN_LIST_playlist_update_by_delete_file = SCN_LIST_playlist_update_by_delete_file,
    });
}

// The screen: the UI engine's buffer and the device record of the UI host.
void register_ui_hooks()
{
    // The system UI below gets the same Get_FlashUI_Buffer, so both ask for the buffer in the same
    // place.
    DISPLAY_set_hooks({
        .Get_FlashUI_Buffer = Get_FlashUI_Buffer,
        .Set_FlashUI_Screen = Set_FlashUI_Screen,
    });
    SYSTEMUI_set_hooks({
        .SCN_FLASH_send_F6_key = SCN_FLASH_send_F6_key,
        .Get_FlashUI_Buffer = Get_FlashUI_Buffer,
    });
    UI_STRING_set_hooks({
        .SCN_FLASH_set_value = SCN_FLASH_set_value,
    });
    // The three screen entries are the ones SCN_DEV_TURN_LCD_ON uses, in this order: release the
    // hold, light the screen, refresh. The path is wrapped in a lambda and so is read at each
    // call; a path set after the registration is still seen.
    UI_HOST_set_hooks({
        .SCN_HOLD_release = SCN_HOLD_release,
        .SCN_DISP_turn_LCD_ON = SCN_DISP_turn_LCD_ON,
        .SCN_DISP_refresh_LCD_state = SCN_DISP_refresh_LCD_state,
        .target_swf_filepath = []() -> const char* { return g_target_swf_filepath; },
    });
}

// The font front end draws into the screen buffer.
void register_font_hooks()
{
    // Functions are passed rather than values, so the buffer and the size are asked for when text
    // is drawn, not fixed at registration.
    FONT_set_hooks({
        .Get_UI_FrameBuffer = Get_UI_FrameBuffer,
        .get_display_width = get_display_width,
        .get_display_height = get_display_height,
    });
}

}  // namespace

audio_dec_process_hooks SCN_HOOKS_engine()
{
    // Returned by value, so a caller can change an entry in its copy without touching what others
    // get. Several names come in pairs, such as SCN_MUSIC_eof and SCN_MUSIC_eof_callback, or the
    // same for error and pause; they are different functions, and each must stay in the entry of
    // its own name.
    return {
        .SCN_MUSIC_play_callback = SCN_MUSIC_play_callback,
        .SCN_MUSIC_error_callback = SCN_MUSIC_error_callback,
        .SCN_MUSIC_eof_callback = SCN_MUSIC_eof_callback,
        .SCN_MUSIC_stop_callback = SCN_MUSIC_stop_callback,
        .SCN_MUSIC_pause_callback = SCN_MUSIC_pause_callback,
        .SCN_MUSIC_resume_callback = SCN_MUSIC_resume_callback,
        .SCN_MUSIC_seek_callback = SCN_MUSIC_seek_callback,
        .SCN_MUSIC_abmode_clear_callback = SCN_MUSIC_abmode_clear_callback,
        .SCN_MUSIC_abmode_set_start_callback = SCN_MUSIC_abmode_set_start_callback,
        .SCN_MUSIC_abmode_set_end_callback = SCN_MUSIC_abmode_set_end_callback,
        .SCN_MUSIC_clear_abmode_ui = SCN_MUSIC_clear_abmode_ui,
        .SCN_MUSIC_eof = SCN_MUSIC_eof,
        .SCN_MUSIC_error = SCN_MUSIC_error,
        .SCN_MUSIC_pause = SCN_MUSIC_pause,
        .SCN_MUSIC_update_UI = SCN_MUSIC_update_UI,
        .SCN_MUSIC_clear_flags = SCN_MUSIC_clear_flags,
        .SCN_MUSIC_get_ignore_long_key_flag = SCN_MUSIC_get_ignore_long_key_flag,
        .SCN_LYRICS_start = SCN_LYRICS_start,
        .SCN_LYRICS_stop = SCN_LYRICS_stop,
        .SCN_LYRICS_seek = SCN_LYRICS_seek,
        .SCN_LYRICS_clear_check_normally = SCN_LYRICS_clear_check_normally,
        .PLIST_get_current_item = PLIST_get_current_item,
        .PLIST_get_item_by_pl_index = PLIST_get_item_by_pl_index,
        .PLIST_set_current_item = PLIST_set_current_item,
        .PLIST_get_next_item = PLIST_get_next_item,
        .PLIST_get_prev_item = PLIST_get_prev_item,
        .PLIST_peek_next_music_item = PLIST_peek_next_music_item,
        .PLIST_peek_prev_music_item = PLIST_peek_prev_music_item,
        .PLIST_get_current_item_cue_or_sacd = PLIST_get_current_item_cue_or_sacd,
        .PLIST_get_cue_info_current_item = PLIST_get_cue_info_current_item,
        .PLIST_get_cue_info_by_pl_index = PLIST_get_cue_info_by_pl_index,
        .list_get_current_db_index_music_mode = list_get_current_db_index_music_mode,
    };
}

void SCN_HOOKS_register()
{
    // No group uses what another has filled, so their order here is free. A new record belongs in
    // one of the groups, so that this one early call fills it with the rest.
    register_settings_hooks();
    register_hal_hooks();
    register_output_engine_hooks();
    register_library_hooks();
    register_ui_hooks();
    register_font_hooks();
}
