// Start-up, shutdown, sleep and the power timers.
#pragma once

// Recomputes the intervals of the dim, screen-off and auto power-off timers
// from the settings.
void SCN_POWER_reload_timers();
// Restarts the dim, screen-off and auto power-off timers.
void SCN_POWER_reset_timers();
