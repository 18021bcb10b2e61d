// Interim playback engine: nothing runs, so nothing is stopped.
#include "playback/audio_dec_process.h"

#include "system/interim_calls.h"

void audio_dec_process_deinit() { interim_call("audio_dec_process_deinit"); }
