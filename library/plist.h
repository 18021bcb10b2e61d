// The play-list engine.
#pragma once

struct recently_played_info;

// Applies the shuffle setting to the music play list; 0.
int PLIST_set_audio_shuffle(int new_flag, int old_flag);
// Builds the play list around the item chosen in the browser; the length, 0 on failure.
int PLIST_make_media_list(const char* path, int db_index, int mode);
// The current item of a mode (path buffer of 2048 bytes); its position, or -1.
int PLIST_get_current_item(int mode, int* db_index, char* path, char* name);
// Empties the music play list; returns the recently-played record.
recently_played_info* PLIST_clear_music_playlist();
// Rebuilds the play list around the current item after a play-scope change.
void PLIST_remake_media_list(const char* path, int mode);
// Hook called when a resume setting is switched off; returns its argument.
int LIST_resume_info_delete_by_setting(int mode);
// The db_index of the current music item; 0 when there is none.
int list_get_current_db_index_music_mode();
