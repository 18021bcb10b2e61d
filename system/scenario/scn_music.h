// Music scenario: the scenario layer's half of playback. Play requests,
// transport and the callbacks that the decode-process and output threads make
// after each playback command, with the next-track rules by repeat and play
// scope; the seek, scan, skip, A-B, volume and wheel requests of the same
// scenario are in system/scenario/scn_music_seek.cpp.
#pragma once

#include "system/settings/scn_state.h"

#include <atomic>

// 1 while a seek or a track move is pending.
extern std::atomic<int> flag_ignore_long_key;
// Origin of the current play: 0 automatic next, 1 next by key, 2 previous,
// 3 an item chosen (browser or play-list index), 4 the current item again,
// 5 none yet.
extern std::atomic<int> playOrigin;

// Result of a play request with nothing to play (busy requests answer
// SCN_RESULT_PLAY_IN_PROGRESS).
constexpr int SCN_MUSIC_NOTHING_TO_PLAY = 4;

// Module: the playback engine, lyrics and effects.
int SCN_MUSIC_init();
int SCN_MUSIC_destroy();

// Requests. Play types are those of audio_dec_play_request.
// 0 when queued (or a missing file was skipped), 4 nothing to play, -1 without memory.
int SCN_MUSIC_play(const char* path, int play_type);
int SCN_MUSIC_play_current_item(int from_browser);
int SCN_MUSIC_play_with_playlist_index(int pl_index);
int SCN_MUSIC_play_previous_item(int play_type);
// play_type 3 (automatic, at the end of a track) or 4 (a user skip).
int SCN_MUSIC_play_next_item(int play_type);
// kind 0 current, 1 next, 2 previous (argument: skip unplayable), 3 play-list
// index (argument: the index); path out (2048 bytes) or NULL for a move
// without a play. The wrapped flag of a next or previous step, else 0; -1
// while a play request is in progress.
int SCN_MUSIC_move_to_item(int kind, char* path, int argument);
int SCN_MUSIC_move_to_playlist_index_item(char* path, int pl_index);
int SCN_MUSIC_pause(int force);
int SCN_MUSIC_resume();
int SCN_MUSIC_stop();
void SCN_MUSIC_stop_and_wait_until_state_update();
int SCN_MUSIC_error(int vendor_error);
// Called by the engine when a track's stream has ended.
int SCN_MUSIC_eof();

// Scenario message handlers: 39 (and 41 from the UI), 40, 28, 41 on a
// headphone removal (data: int force flag), 53 after every play request.
void SCN_MUSIC_process_KeyAudPlay(void* unused);
void SCN_MUSIC_process_KeyAudStop(void* unused);
void SCN_MUSIC_process_KeyComShortPlay(void* unused);
void SCN_MUSIC_process_KeyAudPause(void* force);
void SCN_MUSIC_process_post_play(void* unused);

// Getters.
int SCN_MUSIC_get_original_playtime();
int SCN_MUSIC_get_totaltime();
int SCN_MUSIC_get_playtime();
// The decoder's elapsed time in ms (timer 9 polls it while the screen is off).
int SCN_MUSIC_get_current_playtime();
int SCN_MUSIC_is_music_state_play();
int SCN_MUSIC_get_ignore_long_key_flag();
int SCN_MUSIC_get_play_origin();
void SCN_MUSIC_set_play_screen(int value);
int SCN_MUSIC_is_play_screen();
// Ends a play request: output thread back to priority 5, both flags 0.
void SCN_MUSIC_clear_flags();
// F12 refresh; F8 playback state changed.
void SCN_MUSIC_update_UI();
void SCN_MUSIC_check_popup_and_update_UI();

// Callbacks of the engine; outside music (background mode not 0) they only
// end the play request.
// On the output thread when a track's start marker is played: open_result 0
// for a track that opened, else the failure class; playback_result is the
// engine's result code.
void SCN_MUSIC_play_callback(int open_result, int playback_result);
void SCN_MUSIC_error_callback(int error);
void SCN_MUSIC_eof_callback();
void SCN_MUSIC_stop_callback(int result);
void SCN_MUSIC_pause_callback(int failed);
void SCN_MUSIC_resume_callback(int failed);

// Seek, scan, skip, A-B, volume and wheel requests.
// 607 during a play request, -1 while a seek or move is pending (or for a
// bad position), else the post's result. scan 1 for a scan step.
int SCN_MUSIC_seek(int position_ms, int scan);
int SCN_MUSIC_play_from_beginning();
// Scenario message handlers: 46 (int ms), 42, 43, 29, 30, 44 and 45 (int
// phase or NULL), 31, 32, 33 and 34 (int steps or NULL), 37, 38, 49 to 51 (int).
void SCN_MUSIC_process_KeyAudDirectSeek(void* data);
void SCN_MUSIC_process_KeyAudShortFF(void* unused);
void SCN_MUSIC_process_KeyAudShortREW(void* unused);
void SCN_MUSIC_process_KeyComShortFF(void* unused);
void SCN_MUSIC_process_KeyComShortREW(void* unused);
void SCN_MUSIC_process_KeyAudLongFF(void* data);
void SCN_MUSIC_process_KeyAudLongREW(void* data);
void SCN_MUSIC_process_KeyComLongFF(void* unused);
void SCN_MUSIC_process_KeyComLongREW(void* unused);
void SCN_MUSIC_process_KeyComPlus(void* data);
void SCN_MUSIC_process_KeyComMinus(void* data);
void SCN_MUSIC_process_KeyMultiPlus(void* unused);
void SCN_MUSIC_process_KeyMultiMinus(void* unused);
void SCN_MUSIC_process_SetAudRepeat(void* data);
void SCN_MUSIC_process_SetAudShuffle(void* data);
void SCN_MUSIC_process_SetAudBoundary(void* data);
// The A-B key: the new state the UI shows (1, 2, 0), or 3 for an unknown state.
int SCN_MUSIC_KeyAudABMode();
int SCN_MUSIC_abmode_clear();
void SCN_MUSIC_seek_callback(int failed);
void SCN_MUSIC_abmode_clear_callback(int failed);
void SCN_MUSIC_abmode_set_start_callback(int failed, int start_ms);
void SCN_MUSIC_abmode_set_end_callback(int failed, int end_ms);
// A-B state 0 and both points -1 (the engine's moves between virtual tracks).
void SCN_MUSIC_clear_abmode_ui();
// The end of a scan; callback of timer 8 (also called with a heap int, which
// it frees; 1 leaves timer 8 running).
void SCN_MUSIC_process_KeyAudLong_Release(void* data);
// Wheel popup: restarts timer 12 (1000 ms), stops it while touched; timer 12's callback.
void SCN_MUSIC_init_wheel_popup();
void SCN_MUSIC_stay_wheel_popup();
void SCN_MUSIC_process_wheel_popup_release(void* unused);

// Host tools that report what a run played watch the files that a play
// request finds missing (called with the path, before the scenario moves on).
typedef void (*scn_music_missing_file_observer)(const char* path);
void SCN_MUSIC_set_missing_file_observer(scn_music_missing_file_observer observer);
