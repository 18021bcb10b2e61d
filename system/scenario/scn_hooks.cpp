#include "system/scenario/scn_hooks.h"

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
