// Music scenario: play requests, transport and the playback callbacks.
#pragma once

// On the output thread when a track's start marker is played: open_result 0
// for a track that opened, else the failure class; playback_result is the
// engine's result code.
void SCN_MUSIC_play_callback(int open_result, int playback_result);
