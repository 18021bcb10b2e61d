// Library, play-list and lyrics requests of the scenario layer: library
// builds (messages 1 and 54), play from the browser (6), play-list repair
// after deletions (8), the resume point of the current track, and every
// lyrics request with the UI's lyrics commands.
#pragma once

#include "library/lyrics/lyrics_process.h"

// Data of scenario message 6.
struct PlayContentsByBrowserRequest {
    int list_index;
    int db_index;
    int target_mode;
    int browser_mode;
    char path[2048];  // at most 2047 bytes and a NUL; empty without a path
    int browser_category;
};
static_assert(sizeof(PlayContentsByBrowserRequest) == 2068, "the browser's request record");

// Posts scenario message 1 with the build option (0 to 4); 1 when queued.
int SCN_DB_create(int option);
// Handler of message 1 (data: int option).
void SCN_DB_process_DB_creation(void* data);
// Called by the build thread at the end of every build: posts message 54; 0.
int SCN_DB_DB_creation_complete();
// Handler of message 54.
void SCN_DB_process_DB_creation_complete(void* unused);
void SCN_DB_set_is_DB_valid(int value);
// 1 once a build completed, until a stopped build or a removal clears it.
int SCN_DB_get_is_DB_valid();

// Posts message 6; the post's result. path may be NULL.
int SCN_LIST_play_contents_by_browser_M1(int list_index, int db_index, int target_mode, int browser_mode,
                                         const char* path, int browser_category);
void SCN_LIST_process_play_contents_by_browser_M1(void* data);
int SCN_LIST_get_play_contents_by_browser_flag();
void SCN_LIST_set_play_contents_by_browser_flag(int value);
// Posts message 8 (kind 1 empties the music play list).
int SCN_LIST_playlist_update_by_delete_file(int kind);
void SCN_LIST_process_playlist_update_by_delete_file(void* data);

// Resume point of the current item. Save: mode 0 only (-1 otherwise or
// without an elapsed time); 0.
int SCN_LIST_save_curr_resume_info(int mode);
// Saved position of the current item (mode 0 or 1); 0 when none.
int SCN_LIST_load_curr_resume_info(int mode, int* position, int* total);
// Saved position 0 and total 0 for the current item; 0.
int SCN_LIST_reset_curr_resume_info(int mode);

// Lyrics requests: -1 when the lyrics thread does not run (or without
// memory), else the post's result (0 or 701).
int SCN_LYRICS_start(const char* path, int media_type);
int SCN_LYRICS_stop();
int SCN_LYRICS_seek();
// 1 shows, any other value hides.
int SCN_LYRICS_set_onoff(int on);
// The colours are masked to 24 bits.
int SCN_LYRICS_set_config(const LyricsConfig* config);
// Switches the overlay plane at once.
int SCN_LYRICS_change_overlay_onoff(int on);
void SCN_LYRICS_clear_check_normally();
// 0 when the lyrics thread started, 9999 when it did not.
int SCN_LYRICS_init();
int SCN_LYRICS_destroy();
// Answers of the lyrics thread; each returns its argument. The seek answer
// lets the lyrics advance with the play time again.
int SCN_LYRICS_seek_callback(int result);
int SCN_LYRICS_start_callback(int result);
int SCN_LYRICS_stop_callback(int result);
int SCN_LYRICS_set_onoff_callback(int result);
int SCN_LYRICS_set_config_callback(int result);

// The UI's lyrics commands.
int SCN_MUSIC_process_SetAudLyricsOnOff(int on);
int SCN_MUSIC_process_SetAudLyricsConfig(const LyricsConfig* config);
int SCN_MUSIC_process_GetAudLyricsType();
int SCN_MUSIC_process_GetAudLyricsUnsyncLineCount();
int SCN_MUSIC_process_GetAudLyricsUnsyncLineText(int argc, char** argv);
int SCN_MUSIC_process_GetCheckNormally();
void SCN_MUSIC_process_ClearCheckNormally();
