// Playback commands and the decode-process thread: what the control core calls
// so far. Interim (playback/audio_dec_process_interim.cpp) until built.
#pragma once

// Stops the playback engine.
void audio_dec_process_deinit();
