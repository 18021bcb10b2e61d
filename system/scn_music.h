// Music scenario: the music module, play requests, transport and callbacks.
// Interim (system/scn_music_interim.cpp) until the music scenario is built.
#pragma once

// Starts / stops the music module with the playback engine, lyrics and effects.
int SCN_MUSIC_init();
int SCN_MUSIC_destroy();
// Stops playback (restarts the power-off timer).
void SCN_MUSIC_stop();
// The decoder's elapsed time in ms.
int SCN_MUSIC_get_current_playtime();
// Callback of timer 8 (also called with a heap int, which it frees).
void SCN_MUSIC_process_KeyAudLong_Release(void* data);
// Callback of timer 12.
void SCN_MUSIC_process_wheel_popup_release(void* unused);

#include <atomic>

// Origin of the current play: 0 automatic next, 1 next by key, 2 previous,
// 3 an item chosen (browser or play-list index), 4 the current item again,
// 5 none yet.
extern std::atomic<int> playOrigin;

int SCN_MUSIC_get_play_origin();

// On the output thread when a track's start marker is played: open_result 0
// for a track that opened, else the failure class; playback_result is the
// engine's result code.
void SCN_MUSIC_play_callback(int open_result, int playback_result);

// End of the current track's stream (from the track graph, on a component
// thread): posts the end-of-track command.
void SCN_MUSIC_eof(void);
// A playback error with the vendor error that ended the stream: posts the
// error command.
void SCN_MUSIC_error(int vendor_error);
