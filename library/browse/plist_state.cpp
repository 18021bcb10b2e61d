// The play list's globals and its lock.
#include "library/browse/plist_state.h"

#include "library/browse/plist.h"
#include "library/browse/plist_internal.h"
#include "library/db/music_list.h"

// Defines the play list's storage in its idle state: length 0 and position -1 mean nothing is
// loaded, and the build fails if the list and the music list's size ever differ.
static_assert(PLIST_MAX_ITEMS == MTPUIDB_MAX, "the shuffle order indexes the whole play list");

int32_t uiPlayFileList[PLIST_MAX_ITEMS];
int32_t gPLMusicVideoCount;
int32_t gPLMusicVideoPLIndex = -1;
uint32_t playlist_mode;
int32_t ulPL_FileCnt;

int LIST_1st_element_in_shuffle_list_ready_flag = 0;
int LIST_1st_element_in_shuffle_list_target_real_pl_index = -1;

kq_recursive_mutex plist_lock;

plist_hooks g_plist_hooks{};

void PLIST_set_hooks(const plist_hooks& hooks) { g_plist_hooks = hooks; }
