// Next, previous and look-ahead. A forward step past the last position
// starts a new shuffle order; a look-ahead past it chooses the new order's
// first item at once (the target), so that the gapless start of the next
// track and the later step agree on it.
#include "library/browse/plist.h"

#include "library/browse/brws.h"
#include "library/browse/brws_internal.h"
#include "library/browse/plist_internal.h"
#include "library/browse/plist_shuffle.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "platform/board/system_clock.h"
#include "system/base/diag.h"

#include <cstdlib>

namespace {

bool marked(int pl_index, int shuffle) { return DB_info_get_is_play_error(plist_item_at(pl_index, shuffle)) == 1; }

// The order for the cycle after the one that just ended: one that starts
// with the target a look-ahead chose, else one that does not start with
// the item that just ended.
void new_cycle(int n)
{
    if (LIST_1st_element_in_shuffle_list_ready_flag == 1 &&
        LIST_1st_element_in_shuffle_list_target_real_pl_index != -1) {
        list_Music_MakeShffuleList();
        list_Music_InitShffuleList_by_startPLIndex(LIST_1st_element_in_shuffle_list_target_real_pl_index, 1);
        return;
    }
    list_Music_MakeShffuleList_avoid_repeat(MTPUI_GetShuffleList()[n - 1]);
}

// The position of the next order's first item, chosen now: it belongs to
// the current order (so reading the item there gives the chosen one), and
// it is not the item now ending.
int choose_next_cycle_start(int n)
{
    std::srand(static_cast<unsigned>(kq_clock_time(nullptr)));
    int d = std::rand() % n;
    const int32_t* order = MTPUI_GetShuffleList();
    if (n > 1 && order[d] == order[n - 1])
        d = d + 1 == n ? 0 : d + 1;
    LIST_1st_element_in_shuffle_list_target_real_pl_index = order[d];
    LIST_1st_element_in_shuffle_list_ready_flag = 1;
    return d;
}

// A step of the position by direction (1 or -1); the wrapped flag.
// Backward steps never make a new order.
int step(int mode, int shuffle, int skip, int direction)
{
    const int n = plist_length();
    if (n <= 0) {
        gPLMusicVideoPLIndex = -1;
        LIST_1st_element_in_shuffle_list_ready_flag = 0;
        return 0;
    }
    const bool cycles = direction > 0 && mode == 0 && shuffle == 1;
    const int from = gPLMusicVideoPLIndex;
    int p = from;
    int wrapped = 0;
    const int attempts = skip != 0 ? n : 1;
    for (int attempt = 0; attempt < attempts; attempt++) {
        p += direction;
        if (p >= n || p < 0) {
            p = p < 0 ? n - 1 : 0;
            wrapped = 1;
            if (cycles)
                new_cycle(n);
        }
        if (skip == 0 || !marked(p, shuffle)) {
            gPLMusicVideoPLIndex = p;
            LIST_1st_element_in_shuffle_list_ready_flag = 0;
            return wrapped;
        }
    }
    gPLMusicVideoPLIndex = from;
    LIST_1st_element_in_shuffle_list_ready_flag = 0;
    return 0;
}

// The position a step by direction would reach, without moving; the
// wrapped flag. Forward past the end of a shuffle order the next order's
// first item is chosen now (the target).
int look_ahead(int shuffle, int* pl_index, int skip, int direction)
{
    const int n = plist_length();
    if (n <= 0) {
        *pl_index = -1;
        return 0;
    }
    LIST_1st_element_in_shuffle_list_ready_flag = 0;
    const int p = gPLMusicVideoPLIndex;
    int q = p;
    int wrapped = 0;
    const int attempts = skip != 0 ? n : 1;
    for (int attempt = 0; attempt < attempts; attempt++) {
        q += direction;
        if (q < 0) {
            q = n - 1;
            wrapped = 1;
        } else if (q >= n) {
            // Once past the end the walk goes on in the next order's first
            // positions, without choosing again.
            q = shuffle == 1 && wrapped == 0 ? choose_next_cycle_start(n) : 0;
            wrapped = 1;
        }
        if (skip == 0 || !marked(q, shuffle)) {
            if (LIST_1st_element_in_shuffle_list_ready_flag == 1)
                LIST_1st_element_in_shuffle_list_target_real_pl_index = plist_list_index(q, shuffle);
            *pl_index = q;
            return wrapped;
        }
    }
    LIST_1st_element_in_shuffle_list_ready_flag = 0;
    *pl_index = p;
    return 0;
}

// The item at the new position into the outputs, the tag cursor following,
// the current song's information refreshed; the position or -1.
int item_after_step(const char* op, int mode, int shuffle, bool forward, int* db_index, char* path, char* name)
{
    const int position = UI_FSC_GetCurPLIndex(mode);
    if (position == -1) {
        kq_db_error(op, __LINE__, "pl_index == -1\n");
        return -1;
    }
    const int item = plist_item_at(position, shuffle);
    if (plist_resolve(item, db_index, path, name) != 0) {
        if (forward)
            kq_db_error(op, __LINE__, "PLIST_get_current_item\n");
        else
            brws_note(op, "**ERROR** PLIST_get_current_item");
        return -1;
    }
    if (mode == 0) {
        const recently_played_info* played = BRWS_get_played_info(0);
        if (played != nullptr && BRWS_is_tag_category(played->category) != 0)
            plist_follow_tag_cursor(position, shuffle);
    }
    if (forward || mode == 0)
        DB_update_ID3_curr_info(item);
    return position;
}

int move(const char* op, int mode, int skip, int* wrapped, int* db_index, char* path, char* name, bool forward)
{
    if (wrapped == nullptr) {
        kq_db_error(op, __LINE__, "OUT_is_ended invalid argument \n");
        return -1;
    }
    if (mode > 1 || mode < 0) {
        kq_db_error(op, __LINE__, forward ? "undefined !\n" : "undefined - 1 !\n");
        return -1;
    }
    plist_guard hold(plist_lock);
    if (plist_length() <= 0)
        return -1;
    const int shuffle = mode == 0 ? plist_music_shuffle() : 0;
    *wrapped = forward ? UI_DRV_GetPlayModeNextFileNum(mode, shuffle, skip)
                       : UI_DRV_GetPlayModePrevFileNum(mode, shuffle, skip);
    return item_after_step(op, mode, shuffle, forward, db_index, path, name);
}

int look(const char* op, int skip, int* wrapped, char* path, int* db_index, bool forward)
{
    plist_guard hold(plist_lock);
    if (plist_length() <= 0)
        return -1;
    const int shuffle = plist_music_shuffle();
    int position = -1;
    const int w = forward ? UI_DRV_PeekMusicPlayModeNextFileNum(shuffle, &position, skip)
                          : UI_DRV_PeekMusicPlayModePrevFileNum(shuffle, &position, skip);
    if (position == -1) {
        kq_db_error(op, __LINE__, "pl_index == -1\n");
        return -1;
    }
    if (plist_resolve(plist_item_at(position, shuffle), db_index, path, nullptr) != 0) {
        if (forward)
            kq_db_error(op, __LINE__, "PLIST_peek_next_music_item\n");
        return -1;
    }
    if (wrapped != nullptr)
        *wrapped = w;
    return position;
}

}  // namespace

int UI_DRV_GetPlayModeNextFileNum(int mode, int shuffle, int skip)
{
    plist_guard hold(plist_lock);
    return step(mode, shuffle, skip, 1);
}

int UI_DRV_GetPlayModePrevFileNum(int mode, int shuffle, int skip)
{
    plist_guard hold(plist_lock);
    return step(mode, shuffle, skip, -1);
}

int UI_DRV_GetNextFileNum()
{
    plist_guard hold(plist_lock);
    return step(1, 0, 0, 1);
}

int UI_DRV_GetPrevFileNum()
{
    plist_guard hold(plist_lock);
    return step(1, 0, 0, -1);
}

int UI_DRV_PeekMusicPlayModeNextFileNum(int shuffle, int* pl_index, int skip)
{
    plist_guard hold(plist_lock);
    return look_ahead(shuffle, pl_index, skip, 1);
}

int UI_DRV_PeekMusicPlayModePrevFileNum(int shuffle, int* pl_index, int skip)
{
    plist_guard hold(plist_lock);
    return look_ahead(shuffle, pl_index, skip, -1);
}

int PLIST_get_next_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    return move(__func__, mode, skip, wrapped, db_index, path, name, true);
}

int PLIST_get_prev_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    return move(__func__, mode, skip, wrapped, db_index, path, name, false);
}

int PLIST_get_item(int mode, int direction, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    if (direction == 1)
        return PLIST_get_next_item(mode, skip, wrapped, db_index, path, name);
    if (direction == -1)
        return PLIST_get_prev_item(mode, skip, wrapped, db_index, path, name);
    if (direction != 0)
        return -1;
    if (wrapped != nullptr)
        *wrapped = 0;
    return PLIST_get_current_item(mode, db_index, path, name);
}

int PLIST_peek_next_music_item(int skip, int* wrapped, char* path, int* db_index)
{
    return look(__func__, skip, wrapped, path, db_index, true);
}

int PLIST_peek_prev_music_item(int skip, int* wrapped, char* path, int* db_index)
{
    return look(__func__, skip, wrapped, path, db_index, false);
}

// ---------------------------------------------------------------------------
// Unplayable marks

int PLIST_ERROR_FILE_set_error_flag()
{
    plist_guard hold(plist_lock);
    int db_index = 0;
    if (plist_current_music_item(&db_index) < 0)
        return -1;
    return DB_info_set_is_play_error(db_index, 1);
}

int PLIST_ERROR_FILE_get_error_flag()
{
    plist_guard hold(plist_lock);
    int db_index = 0;
    if (plist_current_music_item(&db_index) < 0)
        return -1;
    return DB_info_get_is_play_error(db_index);
}

int PLIST_ERROR_FILE_is_all_error()
{
    plist_guard hold(plist_lock);
    const int n = plist_length();
    if (n <= 0)
        return -1;
    for (int i = 0; i < n; i++)
        if (DB_info_get_is_play_error(uiPlayFileList[i]) != 1)
            return 0;
    return 1;
}
