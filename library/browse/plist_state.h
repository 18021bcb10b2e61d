// The play list: the db_index values that playback steps through, its length,
// the current position and the application mode it was built for. With
// shuffle on, position p plays uiPlayFileList[pusShuffleList[p]] (the order
// kept in the music list's record, library/db/music_list.h); with shuffle off
// it plays uiPlayFileList[p].
//
// The builders, the steppers and the shuffle makers change these together;
// their callers serialise them.
#pragma once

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
