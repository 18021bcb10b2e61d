// The play list's globals.
#include "library/browse/plist_state.h"

#include "library/db/music_list.h"

static_assert(PLIST_MAX_ITEMS == MTPUIDB_MAX, "the shuffle order indexes the whole play list");

int32_t uiPlayFileList[PLIST_MAX_ITEMS];
int32_t gPLMusicVideoCount;
int32_t gPLMusicVideoPLIndex = -1;
uint32_t playlist_mode;
int32_t ulPL_FileCnt;
