#include "system/scenario/scn_hooks.h"

#include "common_api/cdk/src/container/audio/ape_dmx.h"
#include "library/db/db.h"
#include "library/lyrics/lyrics_process.h"
#include "platform/codec_kit/codec_kit.h"
#include "system/scenario/scn_list.h"

namespace {

// Settings: what a changed setting is pushed to.
void register_settings_hooks()
{
}

// Hardware layer: its events and the controls it asks of the layers above.
void register_hal_hooks()
{
}

// Output and engine: the DAC controls, the markers, the engine's callbacks.
void register_output_engine_hooks()
{
}

// Library, base and platform: the build's, the lyrics' and the queues' calls up.
void register_library_hooks()
{
    DB_set_hooks({
        .SCN_DB_DB_creation_complete = SCN_DB_DB_creation_complete,
    });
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
}

}  // namespace

void SCN_HOOKS_register()
{
    register_settings_hooks();
    register_hal_hooks();
    register_output_engine_hooks();
    register_library_hooks();
}
