#include "system/scenario/scn_hooks.h"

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
}

}  // namespace

void SCN_HOOKS_register()
{
    register_settings_hooks();
    register_hal_hooks();
    register_output_engine_hooks();
    register_library_hooks();
}
