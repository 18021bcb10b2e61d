// Playback commands and the decode-process thread; the music module's
// start-up and shutdown of the playback engine.
#pragma once

#include <atomic>

// Starts the playback engine: the gapless output (sound device, PCM queue,
// output thread) first.
int audio_dec_process_init(void);
// Stops the playback engine; the gapless output last. Returns its result.
int audio_dec_process_deinit(void);

// Called by the output thread at a track-start marker with the marker's result
// code: starts the lyrics of a track that opened and reports to the scenario.
void audio_dec_process_play_done(int result);

// 1 while a play command holds the decoder's command gate (it stays closed
// until the track's start marker has been played or the PCM queue is cleared).
extern std::atomic<int> audio_dec_process_command_play_locked;
// The command gate is a binary semaphore: the decode-process thread takes it
// per command; the thread that ends a play gives it back. Giving it back while
// it is free leaves it free.
void audio_dec_process_take_command_gate(void);
void audio_dec_process_give_command_gate(void);

// Called by the track graph's sink event handler at the end of a track's
// stream: raises the output thread for the track change and reports the end
// to the music scenario (SCN_MUSIC_eof).
void audio_dec_process_eof_command_wrapper(void);
// Called by the same handler before the end when the stream ended with a
// vendor error (OMX_ErrorVendor*): reports it to the music scenario
// (SCN_MUSIC_error).
void audio_dec_process_error_command_wrapper(int vendor_error);
