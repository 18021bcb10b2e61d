// The scenario layer sits on top: it fills the records through which the
// lower layers call up (settings pushes, hardware events, the engine's and the
// library's callbacks, the output's DAC controls).
#pragma once

// Fills every record. Runs before any thread of a lower layer starts (first
// in SCN_POWER_init_all_module, and at the start of every program that drives
// the lower layers without it); running it again changes nothing.
void SCN_HOOKS_register();
