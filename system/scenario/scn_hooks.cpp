#include "system/scenario/scn_hooks.h"

#include "library/browse/plist.h"
#include "library/db/db.h"
#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_omx.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/alsa_output.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/vexaura.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_headphone.h"
#include "system/scenario/scn_codec.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_timer.h"

namespace {

// Settings: what a changed setting is pushed to.
void register_settings_hooks()
{
}

// Hardware layer: its events and the controls it asks of the layers above.
void register_hal_hooks()
{
}

// The output names these values of the layers above on its own.
static_assert(KQ_GAPLESS_PLAYBACK_PATH_HP == CODEC_PLAYBACK_PATH_HP);
static_assert(KQ_GAPLESS_PLAYBACK_PATH_DSD == CODEC_PLAYBACK_PATH_DSD);
static_assert(KQ_GAPLESS_PLAYBACK_PATH_DSD_OFF == CODEC_PLAYBACK_PATH_DSD_OFF);
static_assert(VEXAURA_VOLUME_RESET_TIMER == SCN_TIMER_VOLUME_RESET);

// Output and engine: the DAC controls, the markers, the engine's callbacks.
void register_output_engine_hooks()
{
    kq_gapless_set_dac_hooks({
        .HAL_Get_Digital_Mute = HAL_Get_Digital_Mute,
        .HAL_Set_Digital_Mute = HAL_Set_Digital_Mute,
        .HAL_Get_Playback_Path = HAL_Get_Playback_Path,
        .HAL_Set_Playback_Path = HAL_Set_Playback_Path,
        .SCN_DEV_get_output_state = SCN_DEV_get_output_state,
    });
    kq_gapless_set_queue_hooks({
        .audio_dec_process_give_command_gate = audio_dec_process_give_command_gate,
        .audio_dec_omx_get_total_time = audio_dec_omx_get_total_time,
    });
    kq_gapless_set_marker_hooks({
        .audio_dec_process_play_done = audio_dec_process_play_done,
        .audio_dec_process_give_command_gate = audio_dec_process_give_command_gate,
        .ai_audio_get_ReplayGain = ai_audio_get_ReplayGain,
        .ai_audio_set_ReplayGain = ai_audio_set_ReplayGain,
    });
    vexaura_set_hooks({
        .SCN_CODEC_set_headphone_volume = SCN_CODEC_set_headphone_volume,
        .SCN_MUSIC_is_music_state_play = SCN_MUSIC_is_music_state_play,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
    });
    audio_dec_process_set_hooks({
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
        .PLIST_get_next_item = PLIST_get_next_item,
        .PLIST_get_prev_item = PLIST_get_prev_item,
        .PLIST_peek_next_music_item = PLIST_peek_next_music_item,
        .PLIST_peek_prev_music_item = PLIST_peek_prev_music_item,
        .PLIST_get_current_item_cue_or_sacd = PLIST_get_current_item_cue_or_sacd,
        .PLIST_get_cue_info_current_item = PLIST_get_cue_info_current_item,
        .PLIST_get_cue_info_by_pl_index = PLIST_get_cue_info_by_pl_index,
        .list_get_current_db_index_music_mode = list_get_current_db_index_music_mode,
    });
    audio_dec_omx_set_hooks({
        .list_get_current_db_index_music_mode = list_get_current_db_index_music_mode,
    });
    ai_audio_set_hooks({
        .tdb_get_genre_str_by_file_db_id = tdb_get_genre_str_by_file_db_id,
        .SCN_MUSIC_get_play_origin = SCN_MUSIC_get_play_origin,
    });
}

// Library, base and platform: the build's, the lyrics' and the queues' calls up.
void register_library_hooks()
{
}

}  // namespace

void SCN_HOOKS_register()
{
    register_settings_hooks();
    register_hal_hooks();
    register_output_engine_hooks();
    register_library_hooks();
}
