// Interim piece until the power timers are built: calls are only noted.
#include "system/scn_power.h"

#include "system/interim_calls.h"

void SCN_POWER_reload_timers() { interim_call("SCN_POWER_reload_timers"); }

void SCN_POWER_reset_timers() { interim_call("SCN_POWER_reset_timers"); }
