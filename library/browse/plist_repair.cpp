// Play-list repair: after files were deleted from the browser, and when the
// favourite group the list was made from changes. The playing song stays
// current (the same entry of it when the group holds it more than once);
// when it is gone, playback stops and the list is emptied.
#include "library/browse/plist.h"

#include "library/browse/brws.h"
#include "library/browse/plist_internal.h"
#include "library/browse/plist_shuffle.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/message_queue.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A change is queued under this number and handled later by PLIST_process_FAV_change_callback, so
// the callback that reports it neither edits the list nor stops playback itself.
constexpr int kFavouriteChangeMessage = 7;

// Scenario message 7's data: the change with its own copy of the detail.
struct fav_change_request {
    int change;
    int group_id;
    // Owned by the request and released with free_detail. It is null for changes other than a move
    // or a delete, and for those two when the caller passed no detail.
    tdb_favorite_change_info* detail;
};

// Takes only the heap copy built in PLIST_FAV_change_callback, because it frees rows as well as
// the struct; a caller's own detail must not come here.
void free_detail(tdb_favorite_change_info* detail)
{
    if (detail == nullptr)
        return;
    std::free(const_cast<int*>(detail->rows));
    std::free(detail);
}

bool in_favourites()
{
    const recently_played_info* played = BRWS_get_played_info(0);
    return played != nullptr && played->category == BRWS_CATEGORY_FAVORITE;
}

// Gives -1 when nothing is recorded as played. The group is looked up both when a change is queued
// and when it is processed, as the record may have changed in between.
int recorded_group()
{
    const recently_played_info* played = BRWS_get_played_info(0);
    return played != nullptr ? played->favorite_group_id : -1;
}

// How many entries before a list index hold the same db_index.
int occurrence_before(int index)
{
    // With the list 5, 7, 5, 5 and index 3 the result is 2. The count tells repeated entries of
    // one song apart after list indexes have shifted.
    int seen = 0;
    for (int i = 0; i < index; i++)
        if (uiPlayFileList[i] == uiPlayFileList[index])
            seen++;
    return seen;
}

bool still_playable(int db_index)
{
    // A CUE entry is judged by its own track lookup and by whether its file still exists; the
    // deleted flag is read only for other entries.
    if (DB_is_CUE_db_index(db_index) != 0)
        return KQ_CUE_info_get_tentry_trackdb_index(db_index) != -1 &&
               KQ_CUE_info_get_track_file_not_exist(db_index) == 0;
    return DB_info_get_is_deleted(db_index) == 0;
}

// The position of the playing entry in a list changed in place: a new
// order that starts with it, or the entry holding that occurrence of it.
void place_current(const char* op, int db_index, int occurrence, int shuffle)
{
    if (plist_length() <= 0) {
        gPLMusicVideoPLIndex = -1;
        return;
    }
    // The old order refers to list indexes from before the change, so it is rebuilt first. Only
    // then can the song be looked up in it and swapped to the front, which makes its position 0.
    if (shuffle == 1) {
        list_Music_MakeShffuleList();
        list_Music_InitShffuleList(db_index, 1);
        gPLMusicVideoPLIndex = 0;
        return;
    }
    const int position = plist_find(db_index, 0, occurrence);
    if (position < 0)
        kq_db_error(op, __LINE__, "i == pl_size\n");
    // A song that is no longer found is logged and the position falls back to the first entry, so
    // a list with entries never gets a negative position here.
    gPLMusicVideoPLIndex = std::max(position, 0);
}

// Where the entry at list index `index` stands after the entry at
// `position` moved by `offset`.
int index_after_move(int index, int position, int offset)
{
    // Moving position 1 by 2 takes index 1 to 3, while 2 and 3 slide down to 1 and 2. Moving
    // position 3 by -2 takes 3 to 1, while 1 and 2 slide up to 2 and 3. Indexes outside that span
    // stay.
    if (index == position)
        return position + offset;
    if (offset > 0 && index > position && index <= position + offset)
        return index - 1;
    if (offset < 0 && index < position && index >= position + offset)
        return index + 1;
    return index;
}

// Where the entry at list index `index` stands after the rows were removed;
// -1 when it was one of them.
int index_after_delete(int index, const int* rows, int count, int n)
{
    // Flags make a row listed twice count once, and rows outside the list are skipped just as
    // list_delete_entry_by_TDB skips them. With rows 0, 2, 2 and index 4, two entries before it go
    // and the result is 2.
    std::vector<char> gone(static_cast<size_t>(n), 0);
    for (int i = 0; i < count; i++)
        if (rows[i] >= 0 && rows[i] < n)
            gone[static_cast<size_t>(rows[i])] = 1;
    if (gone[static_cast<size_t>(index)] != 0)
        return -1;
    return index - static_cast<int>(std::count(gone.begin(), gone.begin() + index, 1));
}

// Applies a change of the recorded group; false when playback must stop.
bool follow_change(const char* op, const fav_change_request& r)
{
    const tdb_favorite_change_info* detail = r.detail;
    int current = 0;
    const int position = plist_current_music_item(&current);
    if (position < 0)
        return false;
    const int shuffle = plist_music_shuffle();
    const int index = plist_list_index(position, shuffle);
    // Taken before the list is edited, while index still fits it. Under shuffle it stays 0, since
    // the rebuilt order puts the song at the front anyway.
    int occurrence = shuffle == 0 ? occurrence_before(index) : 0;
    const int n = plist_length();
    switch (r.change) {
    case TDB_FAVORITE_GROUP_EMPTIED:
        return false;
    case TDB_FAVORITE_SONG_MOVED: {
        const int from = detail != nullptr ? detail->row : -1;
        const int offset = detail != nullptr ? detail->shift : 0;
        // The move runs whatever the shuffle setting; only the recount depends on it. The recount
        // reads the edited list: in 5, 7, 5 with index 2 playing, a move from 2 by -2 gives 5, 5,
        // 7 and the occurrence drops from 1 to 0.
        if (from >= 0 && from < n && from + offset >= 0 && from + offset < n &&
            list_move_entry_by_TDB(from, offset) == 1 && shuffle == 0)
            occurrence = occurrence_before(index_after_move(index, from, offset));
        break;
    }
    case TDB_FAVORITE_SONGS_DELETED: {
        const int count = detail != nullptr && detail->rows != nullptr ? detail->count : 0;
        // Worked out before the delete, because the rows and n describe the list as it was.
        const int after = count > 0 ? index_after_delete(index, detail->rows, count, n) : index;
        list_delete_entry_by_TDB(count > 0 ? detail->rows : nullptr, count);
        // Another entry of the same song plays on when this one went.
        if (shuffle == 0 && after >= 0)
            occurrence = occurrence_before(after);
        break;
    }
    default: {
        int count = 0;
        int* ids = nullptr;
        // Other changes carry no usable detail, so the whole list is read again from the tag
        // database. The returned array is freed here on each path.
        if (tdb_playlist_get_file_db_id_list(&count, &ids) != 1 || ids == nullptr) {
            std::free(ids);
            kq_db_error(op, __LINE__, "playlist tag is null\n");
            return false;
        }
        if (count < 0) {
            std::free(ids);
            kq_db_error(op, __LINE__, "ulTotalFileNum < 0\n");
            return false;
        }
        // Entries beyond the list's capacity are dropped, which keeps the copy inside
        // uiPlayFileList.
        const int kept = std::min(count, PLIST_MAX_ITEMS);
        std::memcpy(uiPlayFileList, ids, sizeof(int32_t) * static_cast<size_t>(kept));
        std::free(ids);
        gPLMusicVideoCount = kept;
        break;
    }
    }
    // Searches the list itself, not the order, which under shuffle still belongs to the list
    // before the change. An empty list or a vanished song makes the caller stop playback.
    if (plist_length() <= 0 || plist_find(current, 0, 0) < 0)
        return false;
    if (shuffle == 1) {
        list_Music_MakeShffuleList();
        list_Music_InitShffuleList(current, 1);
        gPLMusicVideoPLIndex = 0;
    } else if (uiPlayFileList[0] != current || occurrence >= 1) {
        gPLMusicVideoPLIndex = std::max(plist_find(current, 0, occurrence), 0);
    } else {
        gPLMusicVideoPLIndex = 0;
    }
    plist_follow_tag_cursor(gPLMusicVideoPLIndex, shuffle);
    return true;
}

}  // namespace

int list_update_pl_by_delete_file(int mode)
{
    plist_guard hold(plist_lock);
    // Modes above 1 and an empty list leave everything as it is.
    if (mode > 1 || plist_length() <= 0)
        return 0;
    int current = 0;
    const int position = PLIST_get_current_item(mode, &current, nullptr, nullptr);
    if (position < 0 || DB_info_is_invalid_index(current) != 0)
        return 0;
    const bool favourites = in_favourites();
    const int shuffle = mode == 0 ? plist_music_shuffle() : 0;
    // The index and occurrence must be read before the entries are compacted below, which shifts
    // them.
    const int index = plist_list_index(position, shuffle);
    const int n = plist_length();
    int occurrence = 0;
    if (favourites && shuffle == 0)
        occurrence = occurrence_before(index);
    int kept = 0;
    // Compacts in place; kept never passes i, so no unread entry is overwritten. Entries with the
    // same db_index stay or go together, so the occurrence taken above still holds for a surviving
    // song.
    for (int i = 0; i < n; i++)
        if (still_playable(uiPlayFileList[i]))
            uiPlayFileList[kept++] = uiPlayFileList[i];
    gPLMusicVideoCount = kept;
    // Favourites can repeat a song and a shuffle needs a new order, so both go through
    // place_current. Otherwise a lookup by db_index is enough, with -1 for an emptied list.
    if (favourites || shuffle == 1) {
        place_current(__func__, current, occurrence, shuffle);
    } else {
        gPLMusicVideoPLIndex = kept > 0 ? list_MusVid_GetIndexOfPlayList(mode, current, 0) : -1;
    }
    if (favourites)
        plist_follow_tag_cursor(gPLMusicVideoPLIndex, shuffle);
    return 0;
}

void PLIST_FAV_change_callback(int change, int group_id, const tdb_favorite_change_info* detail)
{
    if (setting_GetMusicDPLOn() != 1)
        return;
    {
        plist_guard hold(plist_lock);
        // The deletion of all groups passes whatever group_id says; other changes matter only for
        // the group the list was made from. The lock is released before the request is allocated
        // and queued.
        if (change != TDB_FAVORITE_ALL_GROUPS_DELETED && group_id != recorded_group())
            return;
    }
    // The request is processed after this call returns, so it cannot rely on the caller's detail
    // or rows remaining valid.
    tdb_favorite_change_info* copy = nullptr;
    if ((change == TDB_FAVORITE_SONG_MOVED || change == TDB_FAVORITE_SONGS_DELETED) && detail != nullptr) {
        copy = static_cast<tdb_favorite_change_info*>(std::calloc(1, sizeof *copy));
        if (copy == nullptr)
            return;
        *copy = *detail;
        // Cleared at once so that the copy never holds the caller's array, which free_detail would
        // otherwise free.
        copy->rows = nullptr;
        if (change == TDB_FAVORITE_SONGS_DELETED) {
            copy->row = copy->shift = 0;
            // Missing rows or a negative count become an empty delete, for which nothing is
            // allocated and rows stays null.
            const int count = detail->rows != nullptr ? std::max(detail->count, 0) : 0;
            int* rows = count > 0 ? static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count))) : nullptr;
            if (count > 0 && rows == nullptr) {
                std::free(copy);
                return;
            }
            if (count > 0)
                std::memcpy(rows, detail->rows, sizeof(int) * static_cast<size_t>(count));
            copy->count = count;
            copy->rows = rows;
        } else {
            copy->count = 0;
        }
    }
    auto* request = static_cast<fav_change_request*>(std::malloc(sizeof(fav_change_request)));
    if (request == nullptr) {
        free_detail(copy);
        return;
    }
    *request = {change, group_id, copy};
    // A refused message is freed with the request, but not with its copy.
    if (SCN_Message_Queue_Add_Command(kFavouriteChangeMessage, request, PLIST_process_FAV_change_callback) == 0)
        free_detail(copy);
}

void PLIST_process_FAV_change_callback(void* data)
{
    static const char* const op = "PLIST_process_FAV_change_callback";
    const auto* request = static_cast<const fav_change_request*>(data);
    if (request == nullptr)
        return;
    bool stop = false;
    {
        // The decision and the list edit share one hold of the lock. The list functions called
        // inside take it again, which works because the mutex is recursive.
        plist_guard hold(plist_lock);
        if (request->change == TDB_FAVORITE_ALL_GROUPS_DELETED)
            stop = true;
        else if (request->group_id == recorded_group())
            stop = !follow_change(op, *request);
    }
    if (stop) {
        // Outside the lock: the stop goes to the decode-process thread,
        // which steps the list too.
        KQ_UPCALL(g_plist_hooks, SCN_MUSIC_stop);
        plist_guard hold(plist_lock);
        tdb_playlist_set_cur_index(0);
        PLIST_clear_music_playlist();
    }
    // The detail's ownership ends here, also when the group no longer matched and nothing was
    // done.
    free_detail(request->detail);
    KQ_UPCALL(g_plist_hooks, SCN_FLASH_update_GUI);
}

int list_move_entry_by_TDB(int position, int offset)
{
    plist_guard hold(plist_lock);
    const int n = plist_length();
    // The target must lie inside the list too, and an offset of 0 counts as no move; both give -1
    // with the list untouched.
    if (n <= 0 || position < 0 || position >= n || offset == 0 || position + offset < 0 || position + offset >= n)
        return -1;
    const int32_t moved = uiPlayFileList[position];
    // The entries between shift one place to close the gap, and memmove is needed because the
    // ranges overlap. In A, B, C, D, moving position 0 by 2 gives B, C, A, D; moving position 3 by
    // -2 gives A, D, B, C.
    if (offset > 0)
        std::memmove(uiPlayFileList + position, uiPlayFileList + position + 1,
                     sizeof(int32_t) * static_cast<size_t>(offset));
    else
        std::memmove(uiPlayFileList + position + offset + 1, uiPlayFileList + position + offset,
                     sizeof(int32_t) * static_cast<size_t>(-offset));
    uiPlayFileList[position + offset] = moved;
    return 1;
}

// Changes only the entries and their count. The playing position and the shuffle order are left
// stale for the caller to set, as follow_change does.
int list_delete_entry_by_TDB(const int* positions, int count)
{
    plist_guard hold(plist_lock);
    const int n = plist_length();
    if (n <= 0)
        return -1;
    // Rows are marked with 0 first and removed in a second pass, so every position refers to the
    // list before the delete. Null positions mark nothing, and the result is still 1.
    for (int i = 0; positions != nullptr && i < count; i++)
        if (positions[i] >= 0 && positions[i] < n)
            uiPlayFileList[positions[i]] = 0;
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (uiPlayFileList[i] != 0)
            uiPlayFileList[kept++] = uiPlayFileList[i];
    gPLMusicVideoCount = kept;
    return 1;
}
