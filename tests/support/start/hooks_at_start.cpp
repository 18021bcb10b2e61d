// Test, benchmark and fuzz programs drive the lower layers without the
// player's start-up, so they fill the records of calls up at load time, as
// the player's main does before its first thread.
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_power.h"
#include "ui_bridge/host/fsc2_registry.h"

namespace {

const bool registered = (SCN_HOOKS_register(), SCN_POWER_set_startup_hooks({.Init_FSC2_Handlers = Init_FSC2_Handlers}),
                         true);

}  // namespace
