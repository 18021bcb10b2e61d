// The scenario layer sits on top: it fills the records through which the
// lower layers call up (settings pushes, hardware events, the engine's and the
// library's callbacks, the output's DAC controls).
#pragma once

#include "playback/engine/audio_dec_process.h"

// Fills every record. Runs before any thread of a lower layer starts (first
// in SCN_POWER_init_all_module, and at the start of every program that drives
// the lower layers without it); running it again changes nothing.
void SCN_HOOKS_register();

// The record the engine calls up through, as SCN_HOOKS_register fills it; a
// program that drives the engine may register it with an entry of its own.
audio_dec_process_hooks SCN_HOOKS_engine();
