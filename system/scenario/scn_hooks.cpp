#include "system/scenario/scn_hooks.h"

#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_omx.h"
#include "playback/engine/audio_dec_process.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_input.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_codec.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/scenario/scn_timer.h"
#include "system/scenario/scn_touch.h"
#include "ui_bridge/host/flash_host.h"

namespace {

// Settings: what a changed setting is pushed to.
void register_settings_hooks()
{
}

// Hardware layer: its events and the controls it asks of the layers above.
void register_hal_hooks()
{
    HAL_CODEC_set_hooks({
        .SCN_CODEC_reset_volume = SCN_CODEC_reset_volume,
        .ai_audio_replaygain_volume_db = [] { return ai_audio_replaygain_volume_db.load(); },
    });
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
    HAL_POWER_set_hooks({
        .SCN_POWER_shutdown = SCN_POWER_shutdown,
        .SCN_TIMER_reset_timer = SCN_TIMER_reset_timer,
        .SCN_TIMER_disable_timer = SCN_TIMER_disable_timer,
        .SCN_FLASH_update_GUI = SCN_FLASH_update_GUI,
    });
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

// Output and engine: the DAC controls, the markers, the engine's callbacks.
void register_output_engine_hooks()
{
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
