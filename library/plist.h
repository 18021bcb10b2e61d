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
