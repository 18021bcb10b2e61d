// Library, play-list and lyrics requests of the scenario layer. Interim
// (system/scn_list_interim.cpp) until the request module is built; the
// library build flow (messages 1 and 54) already runs as on the device.
#pragma once

// Posts scenario message 1 with the build option (0 to 4); 1 when queued.
int SCN_DB_create(int option);
// Handler of message 1 (data: int option).
void SCN_DB_process_DB_creation(void* data);
// Called by the build thread at the end of every build: posts message 54; 0.
int SCN_DB_DB_creation_complete();
// Handler of message 54.
void SCN_DB_process_DB_creation_complete(void* unused);
void SCN_DB_set_is_DB_valid(int value);

// Saved position of the current item (mode 0 or 1); 0 when none.
int SCN_LIST_load_curr_resume_info(int mode, int* position, int* total);

// Posts lyrics show (1) or hide (other); -1 when the lyrics thread does not run.
int SCN_LYRICS_set_onoff(int on);

// Asks the lyrics thread to find and show the lyrics of a track that opened.
int SCN_LYRICS_start(const char* path, int media_type);
// Saved position 0 and total 0 for the current item; 0.
int SCN_LIST_reset_curr_resume_info(int mode);

// Lyrics requests of the engine and the music module (-1 when the lyrics
// thread does not run, else the post result).
int SCN_LYRICS_stop();
int SCN_LYRICS_seek();
void SCN_LYRICS_clear_check_normally();
// 0 when the lyrics thread started, 9999 when it did not.
int SCN_LYRICS_init();
int SCN_LYRICS_destroy();
