// Play list: what the control core calls so far. Interim
// (library/plist_interim.cpp) until the play-list engine is built.

#pragma once

struct recently_played_info;

// Registers the favourite-change callback and loads the recently-played record.
void PLIST_initialize_onBooting();
// Writes the recently-played record file.
void PLIST_destroy();
// After a library build: re-resolves the recently-played entries.
void PLIST_job_after_db_creation();
// Restores the record's browser category and copies its track path (2048 bytes; "" when none).
void PLIST_load_played_info(int mode, char* path);
void PLIST_save_played_info(int mode, int flag);
void PLIST_remake_media_list_force(const char* path, int db_index, int mode);
recently_played_info* PLIST_clear_music_playlist();

// Applies the shuffle setting to the music play list; 0.
int PLIST_set_audio_shuffle(int new_flag, int old_flag);
// Builds the play list around the item chosen in the browser; the length, 0 on failure.
int PLIST_make_media_list(const char* path, int db_index, int mode);
// The current item of a mode (path buffer of 2048 bytes); its position, or -1.
int PLIST_get_current_item(int mode, int* db_index, char* path, char* name);
// Rebuilds the play list around the current item after a play-scope change.
void PLIST_remake_media_list(const char* path, int mode);
// Hook called when a resume setting is switched off; returns its argument.
int LIST_resume_info_delete_by_setting(int mode);
// The db_index of the current music item; 0 when there is none.
int list_get_current_db_index_music_mode();
