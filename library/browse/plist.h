// Play list: what the scenario layer, the playback engine and the UI's
// commands call. The list and its position are library/browse/plist_state.h,
// the shuffle orders library/browse/plist_shuffle.h. Positions are play-order
// positions: with the music shuffle setting on, position p plays the list
// index pusShuffleList[p]; list indexes index uiPlayFileList.
//
// Modes are application modes (0 music, 1 video; 5 has no list). Path and
// file-name buffers take at least 2048 bytes; every out pointer may be null.
#pragma once

struct recently_played_info;
struct tdb_favorite_change_info;

// What the play list calls up into the scenario and UI layers, which fill it
// at start-up.
struct plist_hooks {
    int (*SCN_MUSIC_stop)();
    int (*SCN_FLASH_update_GUI)();
    int (*SCN_LIST_save_curr_resume_info)(int mode);
};
void PLIST_set_hooks(const plist_hooks& hooks);

// ---------------------------------------------------------------------------
// Building

// Play request from the browser, in the browser's current category: the
// length of the new list, 0 on failure (the list is then empty), 2 for a
// mode without a play list. A non-empty path wins over the db_index.
int PLIST_make_media_list(const char* path, int db_index, int mode);
// Music-mode start: in the recently-played record's category, in the
// recorded folder when that category is 0 and the play scope is 2.
int PLIST_remake_media_list_force(const char* path, int db_index, int mode);
// After a change of the play scope: rebuilds around the path, only when the
// recorded category is 0.
void PLIST_remake_media_list(const char* path, int mode);
// The common builder: category 1 to 5 and 7 the tag database's current
// list, 6 the track list of the chosen track, 0 folder trees by the play
// scope. The result as PLIST_make_media_list's.
int PLIST_make_media_list_internal(const char* path, int db_index, int mode, int category, int use_recorded_scope);
// Folder trees (category 0) and track lists (6): 20 a folder list, 0 a
// track list, -1 failure.
int list_make_pl(int db_index, int play_scope, int shuffle, int mode, int category, int use_recorded_scope);
// The tag database's current list: 0, or 10000 when it is empty.
int list_make_pl_TAG(int db_index, int shuffle, int mode);
// Appends a folder's tree in music mode: the files of its sub-folders depth
// first, then its own music files, folders without music left out; at most
// 140004 entries. The length so far.
int MTPUI_MakeFBPlayList(int mode, int folder, int start_anew);
// Empties the list (length 0, no position); the record's track and scope
// become -1. The recently-played record.
recently_played_info* PLIST_clear_music_playlist();
// The mode the list was built for.
int PLIST_get_playlist_mode();
int list_get_playlist_mode();

// Applies a change of the shuffle or AI shuffle settings to the list: on
// (new 1) a new order that starts with the playing item, off the playing
// item's list index becomes the position. 0.
int PLIST_set_audio_shuffle(int new_flag, int old_flag);

// ---------------------------------------------------------------------------
// Access

// The current position (-1: a mode other than 0, 1 and 5, an empty list,
// no position, or an item that cannot be resolved) and its item; in music
// mode the current song's information is refreshed.
int PLIST_get_current_item(int mode, int* db_index, char* path, char* name);
// Makes a position current: 0; 5 for a position outside the list, 2 for a
// mode above 1, 1301 for an empty list, -1 when the item cannot be resolved.
int PLIST_set_current_item(int pl_index, int mode, int* db_index, char* path, char* name);
// The item at a position without moving: 0; 1302 outside the list (always
// for mode 5), 2 for another mode, -1 when it cannot be resolved.
int PLIST_get_item_by_pl_index(int pl_index, int mode, int* db_index, char* path, char* name);
// The list index of a position (through the order with shuffle on); -1.
int PLIST_get_real_pl_index(int mode, int pl_index);
int list_MusVid_GetRealPLIndex(int mode, int pl_index, int shuffle);
// The length for modes 0 and 1, 0 otherwise.
int PLIST_get_pl_size(int mode);
// The current position when it lies inside a non-empty list, else -1.
int PLIST_get_current_pl_index(int mode);
int UI_FSC_GetTotalPLNum(int mode);
int UI_FSC_GetCurPLIndex(int mode);
// Raw access to the length and the position.
int UI_DRV_GetTotalMusicFileNum();
void UI_DRV_SetTotalMusicFileNum(int count);
int UI_DRV_GetCurrentFileNum();
void UI_DRV_SetCurrentFileNum(int position);
// The db_index at a position (through the order for mode 0 with shuffle 1);
// -1 for a position outside the list; mode above 1: 0.
int list_get_db_index_from_pl_index(int mode, int pl_index, int shuffle);
int list_MusVid_GetDBIndex(int mode, int pl_index, int shuffle);
// The db_index of the current music item; 0 when there is none.
int list_get_current_db_index_music_mode();
// The first position whose item is the db_index; 0 when there is none.
int list_MusVid_GetIndexOfPlayList(int mode, int db_index, int shuffle);
// Play window of a virtual track in its file (end -1: the end of the file):
// its list index, -1 when the window cannot be had, -2 for a plain file or
// no such item.
int PLIST_get_cue_info_by_pl_index(int pl_index, unsigned int* start_ms, int* end_ms);
int PLIST_get_cue_info_current_item(unsigned int* start_ms, int* end_ms);
// Kind of the current item: 1 cue sheet, 2 or 3 SACD area, 4 M3U entry, 0 a
// plain file, -1 without a current item.
int PLIST_get_current_item_cue_or_sacd();
// Debug listing of the list (standard output).
void list_print_pl();

// ---------------------------------------------------------------------------
// Next, previous and look-ahead. skip 1 passes over items marked
// unplayable; *wrapped is 1 when a step went past an end.

// One step and its item: the new position, or -1.
int PLIST_get_next_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
int PLIST_get_prev_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
// Direction -1, 0 (stay) or 1.
int PLIST_get_item(int mode, int direction, int skip, int* wrapped, int* db_index, char* path, char* name);
// The music list's next or previous position and item without moving; a
// look past the end of a shuffle order chooses the next order's first item,
// which the next forward step then plays. The position, or -1.
int PLIST_peek_next_music_item(int skip, int* wrapped, char* path, int* db_index);
int PLIST_peek_prev_music_item(int skip, int* wrapped, char* path, int* db_index);
// The steps themselves; the result is the wrapped flag.
int UI_DRV_GetPlayModeNextFileNum(int mode, int shuffle, int skip);
int UI_DRV_GetPlayModePrevFileNum(int mode, int shuffle, int skip);
int UI_DRV_PeekMusicPlayModeNextFileNum(int shuffle, int* pl_index, int skip);
int UI_DRV_PeekMusicPlayModePrevFileNum(int shuffle, int* pl_index, int skip);
// Plain steps with wrap: no skipping, no new shuffle order.
int UI_DRV_GetNextFileNum();
int UI_DRV_GetPrevFileNum();
// Unplayable marks of the music list: the current item marked (the
// setter's result, -1 without one); its mark (-1 without one); 1 when every
// entry is marked, 0 when one is not, -1 for an empty list.
int PLIST_ERROR_FILE_set_error_flag();
int PLIST_ERROR_FILE_get_error_flag();
int PLIST_ERROR_FILE_is_all_error();

// ---------------------------------------------------------------------------
// Repair after deletions and favourite changes

// Drops the entries whose files were deleted and finds the playing song
// again (modes 0 and 1); 0.
int list_update_pl_by_delete_file(int mode);
// The tag database's favourite-change callback: while the list is the
// changed favourite group, posts scenario message 7 with a copy of the
// change.
void PLIST_FAV_change_callback(int change, int group_id, const tdb_favorite_change_info* detail);
// Handler of message 7: follows the change, or stops playback and empties
// the list when the playing song or its group is gone; then refreshes the UI.
void PLIST_process_FAV_change_callback(void* request);
// The entry at a position moved by an offset (the entries between shift by
// one): 1, or -1 when either end lies outside the list or the offset is 0.
int list_move_entry_by_TDB(int position, int offset);
// The entries at the positions removed, the rest kept in order: 1, or -1
// for an empty list.
int list_delete_entry_by_TDB(const int* positions, int count);

// ---------------------------------------------------------------------------
// The recently-played record and the play list (library/browse/brws_record.cpp)

// Boot: registers the favourite-change callback and loads the record; the load's result.
int PLIST_initialize_onBooting();
// Power-off: writes the record's files.
void PLIST_destroy();
// After a library build: the record's db_index values from its paths; 0.
int PLIST_job_after_db_creation();
// Music-mode start: restores the browser's category and copies the
// recorded track's path (2048 bytes; "" when none, and for other modes); 0.
int PLIST_load_played_info(int mode, char* path);
// Records the current item (music mode only), with the browser's category
// when with_category is non-zero; 0.
int PLIST_save_played_info(int mode, int with_category);
// Hook called when a resume setting is switched off; returns its argument.
int LIST_resume_info_delete_by_setting(int mode);
