// Test, benchmark and fuzz programs drive the lower layers without the
// player's start-up, so they fill the records of calls up at load time, as
// the player does before its first thread.
#include "system/scenario/scn_hooks.h"

namespace {

const bool registered = (SCN_HOOKS_register(), true);

}  // namespace
