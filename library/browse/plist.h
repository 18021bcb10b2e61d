// Play list: what the control core and the playback engine call. Interim
// (library/browse/plist_interim.cpp) until the play-list engine is built: the music
// play list is a list of files in list order.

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
// Empties the music play list (count 0, no position).
recently_played_info* PLIST_clear_music_playlist();

// Applies the shuffle setting to the music play list; 0.
int PLIST_set_audio_shuffle(int new_flag, int old_flag);
// Builds the play list around the item chosen in the browser; the length, 0 on failure.
int PLIST_make_media_list(const char* path, int db_index, int mode);
// Rebuilds the play list around the current item after a play-scope change.
void PLIST_remake_media_list(const char* path, int mode);
// Hook called when a resume setting is switched off; returns its argument.
int LIST_resume_info_delete_by_setting(int mode);

// Items. Path buffers hold 2048 bytes; db_index, path and name outputs may be NULL.
// The current item of a mode; its position, or -1 (empty, no position, or a
// mode other than 0, 1 and 5).
int PLIST_get_current_item(int mode, int* db_index, char* path, char* name);
// Makes a position current; 0, or nonzero when out of range.
int PLIST_get_item_by_pl_index(int pl_index, int mode, int* db_index, char* path, char* name);
// The length of a mode's play list: modes 0 and 1, 0 for mode 5 (and, with
// an error line, any other mode).
int PLIST_get_pl_size(int mode);
// The current position when it lies inside a non-empty list, else -1.
int PLIST_get_current_pl_index(int mode);
// Makes a position current without playing it: 0; 5 for a position outside
// the list, 2 for a mode above 1, 1301 for an empty list, -1 when the item
// cannot be resolved.
int PLIST_set_current_item(int pl_index, int mode, int* db_index, char* path, char* name);
// One item forward or back (skip 1 passes over unplayable items; past an end
// the list wraps and *wrapped is 1); the new position or -1.
int PLIST_get_next_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
int PLIST_get_prev_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
// The same step without moving the list; the position or -1.
int PLIST_peek_next_music_item(int skip, int* wrapped, char* path, int* db_index);
int PLIST_peek_prev_music_item(int skip, int* wrapped, char* path, int* db_index);
// Kind of the current item: 1 cue sheet, 2 or 3 SACD area, 4 M3U entry, 0 a
// plain file, -1 without a current item.
int PLIST_get_current_item_cue_or_sacd();
// Play window of a virtual track in its file (end -1: the end of the file):
// its position, -1 unreadable, -2 not a virtual track or no such item.
int PLIST_get_cue_info_current_item(unsigned int* start_ms, int* end_ms);
int PLIST_get_cue_info_by_pl_index(int pl_index, unsigned int* start_ms, int* end_ms);
// The db_index of the current music item; 0 when there is none.
int list_get_current_db_index_music_mode();
// Unplayable marks of the music play list.
void PLIST_ERROR_FILE_set_error_flag();
// 1 marked, 0 not, -1 without a current item.
int PLIST_ERROR_FILE_get_error_flag();
// 1 every item marked, 0 not, -1 an empty list.
int PLIST_ERROR_FILE_is_all_error();

// A file of a music play list made from files (host tools and tests), with
// the window of a virtual track (cue_kind 0: the whole file).
struct plist_file_item {
    const char* path;
    int cue_kind;
    unsigned int cue_start_ms;
    int cue_end_ms;
};
// Makes the music play list of these files in list order, the first
// current, numbered by the file database when it holds every one of them
// (else db_index 1 to count), and registers each with the listening history
// under an audio id of its path, as the library build does. The count.
int PLIST_make_media_list_of_files(const plist_file_item* items, int count);

// Drops deleted files from the music play list (0) and finds the current item again.
void list_update_pl_by_delete_file(int mode);

// The number of entries of the music play list.
int UI_DRV_GetTotalMusicFileNum();
// List 0: the db_index at `position` (shuffle 1 maps through the shuffle
// order); -1 for a negative or missing position; another list gives 0.
int list_get_db_index_from_pl_index(int list, int position, int shuffle);
