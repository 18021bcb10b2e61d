// Play-list access: the current item, the item at a position, the length and
// the position, positions and list indexes under shuffle, and the play
// windows of virtual tracks. Items are resolved through the file database.
#include "library/browse/plist.h"

#include "library/browse/brws.h"
#include "library/browse/plist_internal.h"
#include "library/browse/plist_shuffle.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/path_query.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kSizeMode = 5;  // accepted by the size and position queries, never a list
// Result codes for the callers. kBadPosition happens to equal kSizeMode, but one is an answer and
// the other a mode.
constexpr int kOutsideList = 1302;
constexpr int kEmptyList = 1301;
constexpr int kBadPosition = 5;
constexpr int kBadMode = 2;

// Modes 2, 3 and 4 fail here and are logged. Mode 5 passes, and each query then gives it an empty
// answer without a log entry.
bool known_mode(int mode) { return mode == 0 || mode == 1 || mode == kSizeMode; }

bool in_list(int pl_index) { return pl_index >= 0 && pl_index < plist_length(); }

// Only mode 0 follows the shuffle setting; the other modes are read in list order.
int shuffle_of(int mode) { return mode == 0 ? plist_music_shuffle() : 0; }

// The window of the item at a position of the music list.
int cue_window(int pl_index, unsigned int* start_ms, int* end_ms)
{
    // Answers -2 when the position holds no virtual track, -1 when its window cannot be read, and
    // otherwise the list index, not the position. With shuffle on, position 0 may therefore answer
    // 7.
    if (plist_length() <= 0 || !in_list(pl_index))
        return -2;
    const int index = plist_list_index(pl_index, plist_music_shuffle());
    if (index < 0)
        return -2;
    const int db_index = uiPlayFileList[index];
    if (DB_is_CUE_db_index(db_index) == 0)
        return -2;
    return KQ_CUE_info_get_play_info(db_index, start_ms, end_ms) < 0 ? -1 : index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the other play-list sources

int plist_length()
{
    // The caller must already hold plist_lock. The same goes for the helpers built on this one,
    // such as in_list and plist_list_index.
    KQ_ASSERT_HELD(plist_lock);
    // The stored count can be set from outside without a check, so it is clamped here to keep
    // loops and look-ups within PLIST_MAX_ITEMS.
    return std::clamp(gPLMusicVideoCount, 0, PLIST_MAX_ITEMS);
}

// A setting other than 1 counts as shuffle off.
int plist_music_shuffle() { return setting_GetMusicShuffle() == 1 ? 1 : 0; }

// Turns a play position into an index of uiPlayFileList, or -1. With three items and the shuffle
// order 2, 0, 1, position 0 gives index 2; without shuffle it gives 0.
int plist_list_index(int pl_index, int shuffle)
{
    const int n = plist_length();
    if (pl_index < 0 || pl_index >= n)
        return -1;
    if (shuffle != 1)
        return pl_index;
    const int index = MTPUI_GetShuffleList()[pl_index];
    // The shuffle order is kept apart from the list, so its entry is checked against the present
    // length before it is used as an index.
    return index >= 0 && index < n ? index : -1;
}

int plist_item_at(int pl_index, int shuffle)
{
    KQ_ASSERT_HELD(plist_lock);
    const int index = plist_list_index(pl_index, shuffle);
    return index < 0 ? -1 : uiPlayFileList[index];
}

int plist_resolve(int db_index, int* db_index_out, char* path, char* name)
{
    return DB_info_get_file_info_by_db_index(db_index, db_index_out, path, name) == 0 ? 0 : -1;
}

int plist_current_music_item(int* db_index)
{
    // Takes plist_lock again when the caller already holds it, so the lock must let one thread
    // enter more than once.
    return PLIST_get_current_item(0, db_index, nullptr, nullptr);
}

// Occurrence counts from 0, because a file may be in the list more than once. For items 7, 9, 7 in
// list order, item 7 with occurrence 1 is found at position 2.
int plist_find(int db_index, int shuffle, int occurrence)
{
    const int n = plist_length();
    int seen = 0;
    for (int p = 0; p < n; p++) {
        if (plist_item_at(p, shuffle) != db_index)
            continue;
        if (seen++ == occurrence)
            return p;
    }
    return -1;
}

void plist_follow_tag_cursor(int pl_index, int shuffle)
{
    // The tag database's cursor is a list index, so the position goes through the shuffle order
    // first. A position outside the list leaves the cursor where it was.
    const int index = plist_list_index(pl_index, shuffle);
    if (index >= 0)
        tdb_playlist_set_cur_index(index);
}

// ---------------------------------------------------------------------------
// Items

int PLIST_get_current_item(int mode, int* db_index, char* path, char* name)
{
    if (!known_mode(mode)) {
        DB_ERROR("undefined !\n");
        return -1;
    }
    plist_guard hold(plist_lock);
    if (mode == kSizeMode || plist_length() <= 0 || !in_list(gPLMusicVideoPLIndex))
        return -1;
    const int position = gPLMusicVideoPLIndex;
    const int item = plist_item_at(position, shuffle_of(mode));
    if (plist_resolve(item, db_index, path, name) != 0) {
        DB_ERROR("PLIST_get_current_item\n");
        return -1;
    }
    // This query has a side effect: in mode 0 it also updates the current tag information.
    if (mode == 0)
        DB_update_ID3_curr_info(item);
    return position;
}

int PLIST_set_current_item(int pl_index, int mode, int* db_index, char* path, char* name)
{
    if (pl_index < 0)
        return kBadPosition;
    // The position and mode are checked before the lock is taken, as neither check needs the list.
    if (mode > 1) {
        DB_ERROR("undefined !\n");
        return kBadMode;
    }
    plist_guard hold(plist_lock);
    // Tested before the range, so that an empty list answers 1301 and not the code for a bad
    // position.
    if (plist_length() <= 0)
        return kEmptyList;
    if (!in_list(pl_index))
        return kBadPosition;
    // The position moves before the item is looked up, so after a -1 from the look-up the list
    // already stands on the new position.
    gPLMusicVideoPLIndex = pl_index;
    const int item = plist_item_at(pl_index, shuffle_of(mode));
    if (plist_resolve(item, db_index, path, name) != 0) {
        DB_ERROR("PLIST_get_current_item\n");
        return -1;
    }
    if (mode == 0)
        DB_update_ID3_curr_info(item);
    return 0;
}

int PLIST_get_item_by_pl_index(int pl_index, int mode, int* db_index, char* path, char* name)
{
    if (!known_mode(mode)) {
        DB_ERROR("undefined !\n");
        return kBadMode;
    }
    plist_guard hold(plist_lock);
    // Mode 5 has no list, so each position is outside it. The current position is not changed by
    // this call.
    if (mode == kSizeMode || !in_list(pl_index))
        return kOutsideList;
    if (plist_resolve(plist_item_at(pl_index, shuffle_of(mode)), db_index, path, name) != 0) {
        DB_ERROR("PLIST_get_current_item\n");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Positions and list indexes

int list_MusVid_GetRealPLIndex(int mode, int pl_index, int shuffle)
{
    if (mode > 1) {
        DB_ERROR("wrong used ");
        return -1;
    }
    plist_guard hold(plist_lock);
    // The caller's shuffle flag counts only in mode 0. PLIST_get_real_pl_index passes the saved
    // setting instead.
    return plist_list_index(pl_index, mode == 0 ? shuffle : 0);
}

int PLIST_get_real_pl_index(int mode, int pl_index)
{
    if (mode != 0 && mode != 1) {
        DB_ERROR("not defined");
        return -1;
    }
    return list_MusVid_GetRealPLIndex(mode, pl_index, shuffle_of(mode));
}

int PLIST_get_pl_size(int mode)
{
    if (!known_mode(mode)) {
        DB_ERROR("undefined !\n");
        return 0;
    }
    plist_guard hold(plist_lock);
    return mode == kSizeMode ? 0 : plist_length();
}

int PLIST_get_current_pl_index(int mode)
{
    if (!known_mode(mode)) {
        DB_ERROR("undefined !\n");
        return -1;
    }
    // The mode was checked only to log a bad one; UI_FSC_GetCurPLIndex takes the lock and does the
    // range check.
    return UI_FSC_GetCurPLIndex(mode);
}

int UI_FSC_GetTotalPLNum(int mode)
{
    plist_guard hold(plist_lock);
    return mode == 0 || mode == 1 ? plist_length() : 0;
}

int UI_FSC_GetCurPLIndex(int mode)
{
    plist_guard hold(plist_lock);
    if ((mode != 0 && mode != 1) || plist_length() <= 0 || !in_list(gPLMusicVideoPLIndex))
        return -1;
    return gPLMusicVideoPLIndex;
}

int UI_DRV_GetTotalMusicFileNum()
{
    plist_guard hold(plist_lock);
    // The raw count, without the clamp of plist_length.
    return gPLMusicVideoCount;
}

void UI_DRV_SetTotalMusicFileNum(int count)
{
    plist_guard hold(plist_lock);
    gPLMusicVideoCount = count;
}

int UI_DRV_GetCurrentFileNum()
{
    plist_guard hold(plist_lock);
    return gPLMusicVideoPLIndex;
}

void UI_DRV_SetCurrentFileNum(int position)
{
    plist_guard hold(plist_lock);
    // Stored without a range check. The queries test it with in_list when they read it, and answer
    // -1 if it lies outside.
    gPLMusicVideoPLIndex = position;
}

int list_MusVid_GetDBIndex(int mode, int pl_index, int shuffle)
{
    // A negative position wins over a bad mode: it answers -1, while a mode above 1 with a usable
    // position answers 0.
    if (pl_index < 0 || mode > 1)
        return pl_index < 0 ? -1 : 0;
    plist_guard hold(plist_lock);
    return plist_item_at(pl_index, mode == 0 ? shuffle : 0);
}

int list_get_db_index_from_pl_index(int mode, int pl_index, int shuffle)
{
    // A negative position goes on to the call below and gets its -1 without a log entry.
    if (pl_index >= 0 && mode > 1) {
        DB_ERROR("undefined !\n");
        return 0;
    }
    return list_MusVid_GetDBIndex(mode, pl_index, shuffle);
}

int list_get_current_db_index_music_mode()
{
    plist_guard hold(plist_lock);
    const int item = plist_item_at(gPLMusicVideoPLIndex, plist_music_shuffle());
    // No current item is reported as 0 here, not as the -1 of plist_item_at.
    return item < 0 ? 0 : item;
}

int list_MusVid_GetIndexOfPlayList(int mode, int db_index, int shuffle)
{
    plist_guard hold(plist_lock);
    const int position = plist_find(db_index, mode == 0 ? shuffle : 0, 0);
    if (position < 0) {
        DB_ERROR(" no match !\n");
        // An item that is not in the list gives 0, the same answer as the first position. Callers
        // that must tell the two apart need plist_find.
        return 0;
    }
    return position;
}

// ---------------------------------------------------------------------------
// Virtual tracks

int PLIST_get_cue_info_by_pl_index(int pl_index, unsigned int* start_ms, int* end_ms)
{
    plist_guard hold(plist_lock);
    return cue_window(pl_index, start_ms, end_ms);
}

int PLIST_get_cue_info_current_item(unsigned int* start_ms, int* end_ms)
{
    plist_guard hold(plist_lock);
    // The lock stays held over both steps, so the position found here still means the same item
    // when its window is read.
    const int position = plist_current_music_item(nullptr);
    return position < 0 ? -2 : cue_window(position, start_ms, end_ms);
}

int PLIST_get_current_item_cue_or_sacd()
{
    plist_guard hold(plist_lock);
    int db_index = 0;
    if (plist_current_music_item(&db_index) < 0)
        return -1;
    // An ordinary file answers 0; for a virtual track the result of the window query is passed on,
    // with no window asked for.
    if (DB_is_CUE_db_index(db_index) == 0)
        return 0;
    return KQ_CUE_info_get_play_info(db_index, nullptr, nullptr);
}

void list_print_pl()
{
    plist_guard hold(plist_lock);
    // Prints in list order, whatever the shuffle setting.
    const int n = plist_length();
    std::printf("***************** list_print_pl called / playlist size : %d\n", n);
    char path[KQ_PATH_BYTES];
    for (int i = 0; i < n; i++) {
        // Emptied on failure, or the line would show the path of the item before.
        if (DB_info_get_filepath(uiPlayFileList[i], path) != 0)
            path[0] = '\0';
        std::printf("PlayList[%d] / DB : %u / Path : %s\n", i, static_cast<unsigned>(uiPlayFileList[i]), path);
    }
}
