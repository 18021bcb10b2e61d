// The play list: the db_index values that playback steps through, its length,
// the current position and the application mode it was built for. With
// shuffle on, position p plays uiPlayFileList[pusShuffleList[p]] (the order
// kept in the music list's record, library/db/music_list.h); with shuffle off
// it plays uiPlayFileList[p].
//
// The scenario thread, the decode-process thread and the UI tick all build,
// step and read it: every operation of library/browse/plist.h holds
// plist_lock while it runs. The lock is taken before DB_media_info_mutex and
// is never held while waiting for another thread. The shuffle makers of
// library/browse/plist_shuffle.h take it too.
#pragma once

#include "system/base/lock_holder.h"

#include <cstdint>

// Both storages' music lists: 70002 entries each.
constexpr int PLIST_MAX_ITEMS = 140004;

// db_index values in list order; a value may occur more than once (favourite groups).
extern int32_t uiPlayFileList[PLIST_MAX_ITEMS];
// Its length; 0 = no play list.
extern int32_t gPLMusicVideoCount;
// The current play-order position, -1 = none.
extern int32_t gPLMusicVideoPLIndex;
// 0 music, 1 video.
extern uint32_t playlist_mode;
// Running length while a folder tree is walked.
extern int32_t ulPL_FileCnt;

// 1 while a look-ahead past the end of the shuffle order has chosen the
// first item of the next order: its list index is the target.
extern int LIST_1st_element_in_shuffle_list_ready_flag;
extern int LIST_1st_element_in_shuffle_list_target_real_pl_index;

// Guards the play list above (the list, its length, position, mode and the
// shuffle hand-off flags) and the shuffle order it plays through. Recursive:
// the operations call each other.
extern kq_recursive_mutex plist_lock;
