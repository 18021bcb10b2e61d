// Play-list building: the chosen song's folder tree, all music of both
// storages, its track list, or the tag database's current list; the
// position of the chosen song, the shuffle order, and the scope fields of
// the recently-played record.
#include "library/browse/plist.h"

#include "library/browse/brws.h"
#include "library/browse/plist_internal.h"
#include "library/browse/plist_shuffle.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/diag.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Results of the builders. Only a negative result is a failure, so kEmptyTagList passes as a
// finished build and the caller then reports a count of 0.
constexpr int kFolderListBuilt = 20;
constexpr int kTrackListBuilt = 0;
constexpr int kEmptyTagList = 10000;
constexpr int kModeWithoutList = 2;
constexpr int kInternalRoot = 1;
// The same local slot as the internal root, moved into the SD card's range of indexes.
constexpr int kSdRoot = DB_SD_OFFSET + 1;

// A damaged file database may chain its entries in a loop: a walk visits
// at most this many entries.
constexpr long kWalkBudget = 4L * DB_ENTRY_CAPACITY;

bool is_folder(int db_index)
{
    // Virtual tracks are ruled out first, before the entry's extension is asked for.
    return DB_is_CUE_db_index(db_index) == 0 && DB_info_get_ext_info(db_index) == EXT_INFO_FOLDER;
}

void empty_list()
{
    // Only the count and position are reset. The old entries stay in uiPlayFileList but cannot be
    // reached while the length is 0.
    gPLMusicVideoCount = 0;
    gPLMusicVideoPLIndex = -1;
    if (recently_played_info* played = BRWS_get_played_info(0)) {
        played->track_db_index = -1;
        played->scope_db_index = -1;
    }
}

// One folder being walked: its next sub-folder, or 0 once its files are due.
struct walk_frame {
    int folder;
    int next_sub;
};

// A link of the file database: 0 for none (local slot 0 is the dummy of
// each storage, so the SD card's "none" arrives as its offset).
int link(int db_index) { return DB_info_is_invalid_index(db_index) != 0 ? 0 : db_index; }

void append_files(int folder, long* budget)
{
    // Stops at the end of the chain, at a full list, or when the budget is spent. The budget is
    // shared with the walk, and files that are not music use it up too.
    for (int f = link(DB_info_get_first_sub_file_index(folder));
         f != 0 && ulPL_FileCnt < PLIST_MAX_ITEMS && (*budget)-- > 0; f = link(DB_info_get_next_index(f))) {
        if (DB_info_get_brws_type_from_db_index(f) == BRWS_TYPE_MUSIC)
            uiPlayFileList[ulPL_FileCnt++] = f;
    }
}

// In mode 0 a folder with a music count of 0 is passed over together with its sub-folders.
bool skipped(int mode, int folder) { return mode == 0 && DB_info_get_music_count(folder) == 0; }

// Depth first, each folder's sub-folders before its own music files.
void walk(int mode, int top)
{
    if (skipped(mode, top))
        return;
    long budget = kWalkBudget;
    // An explicit stack replaces recursion, so deep folder trees do not use up the call stack.
    std::vector<walk_frame> stack{{top, link(DB_info_get_first_sub_dir_index(top))}};
    while (!stack.empty() && budget-- > 0) {
        walk_frame& frame = stack.back();
        const int sub = frame.next_sub;
        // Going down ends when the chain of sub-folders ends, when the list is full, or at an
        // entry that is not a folder. The folder's own files are then due.
        if (sub != 0 && ulPL_FileCnt < PLIST_MAX_ITEMS &&
            DB_info_get_brws_type_from_db_index(sub) == BRWS_TYPE_FOLDER) {
            // Advance the frame before the push: push_back may move the stack's storage, and the
            // reference to the frame would then be invalid.
            frame.next_sub = link(DB_info_get_next_index(sub));
            if (!skipped(mode, sub))
                stack.push_back({sub, link(DB_info_get_first_sub_dir_index(sub))});
            continue;
        }
        // Copied out because the pop destroys the frame. If T holds A and B, and A holds C, the
        // folders finish in the order C, A, B, T, and their music files are added in that order.
        const int folder = frame.folder;
        stack.pop_back();
        if (mode == 0)
            append_files(folder, &budget);
    }
}

// The tracks of the chosen track's list whose audio file exists; its
// length, or -1.
int track_list_of(const char* op, int chosen, int mode)
{
    // Also turns away a chosen index of 0, which make_list passes when a folder was picked, as
    // long as that index is no track entry.
    if (KQ_CUE_info_get_is_tentry(chosen) != 1) {
        kq_db_error(op, __LINE__, "is_track == 0\n");
        return -1;
    }
    const int storage = FDB_get_storage_type_from_db_index(chosen);
    const int source = KQ_CUE_info_get_cue_file_index_from_db_index(chosen);
    if (KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(storage, source) != TLIST_STATE_USABLE)
        return -1;
    const int first = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source);
    const int tracks = KQ_CUE_info_get_tentry_cnt(storage, source);
    int n = 0;
    // The tracks of one list have consecutive indexes: a first index of 500 and 3 tracks give 500,
    // 501 and 502. A first index of 0 or less yields an empty list, not an error.
    for (int t = 0; t < tracks && first > 0; t++) {
        // A negative answer gives up the whole list, while a positive one only leaves out this
        // track.
        const int missing = KQ_CUE_info_get_track_file_not_exist(first + t);
        if (missing < 0) {
            kq_db_error(op, __LINE__, "is_track == 0\n");
            return -1;
        }
        // Only the play lists of music and video hold the tracks.
        if (missing == 0 && (mode == 0 || mode == 1) && n < PLIST_MAX_ITEMS)
            uiPlayFileList[n++] = first + t;
    }
    return n;
}

// The position of the chosen item in a list just built; a new shuffle
// order unless the saved one may be reused.
void place(int mode, int shuffle, int chosen, int n)
{
    if (mode != 0 && mode != 1)
        return;
    // The count must be stored before the position is looked for, because plist_find searches only
    // up to the current length.
    gPLMusicVideoCount = n;
    playlist_mode = static_cast<uint32_t>(mode);
    if (n <= 0) {
        gPLMusicVideoPLIndex = -1;
        return;
    }
    // The list of mode 1 is not shuffled. A chosen index of 0 means that a folder was picked, and
    // play then starts at the first item.
    if (mode == 1) {
        gPLMusicVideoPLIndex = chosen != 0 ? list_MusVid_GetIndexOfPlayList(1, chosen, 0) : 0;
        return;
    }
    if (shuffle == 1) {
        // A saved order is reused only if it is flagged and has the same length: an order of 12
        // entries does not fit a list of 10.
        if (FDB_useStoredShuffleList == 1 && n == MTPUI_GetTotalShuffleNum()) {
            // If the chosen item is not found, the -1 becomes the first position.
            gPLMusicVideoPLIndex = chosen != 0 ? std::max(plist_find(chosen, 1, 0), 0) : 0;
            return;
        }
        const int ai = settingGetAIShuffleOnOff();
        if (ai != 0)
            list_Music_Make_AI_ShuffleList(ai);
        else
            list_Music_Make_Normal_ShuffleList(-1);
        // The order must exist before it can be arranged around the chosen item. Play then starts
        // at position 0 of it.
        if (chosen != 0)
            list_Music_InitShffuleList(chosen, 1);
        gPLMusicVideoPLIndex = 0;
        return;
    }
    // An item missing from the list is logged by this call and gives position 0.
    gPLMusicVideoPLIndex = chosen != 0 ? list_MusVid_GetIndexOfPlayList(0, chosen, 0) : 0;
}

// The record's scope: the folder, the track list, or none.
void record_scope(int category, int play_scope, int scope_folder, int chosen)
{
    recently_played_info* played = BRWS_get_played_info(0);
    if (played == nullptr)
        return;
    // Only scope 2 is tied to one folder. The other scopes of this category reach the last branch
    // and record 0.
    if (category == BRWS_CATEGORY_FOLDER && play_scope == 2) {
        played->scope_db_index = scope_folder;
        if (DB_info_get_filepath(scope_folder, played->scope_path) != 0)
            played->scope_path[0] = '\0';
    } else if (category == BRWS_CATEGORY_TRACK_LIST) {
        const int list = KQ_CUE_info_get_parent_db_index_from_child(chosen);
        played->scope_db_index = list;
        // If the parent list or its path cannot be had, both fields are reset, so that the index
        // and the path do not disagree.
        if (list <= 0 || KQ_CUE_info_get_tlist_filepath(list, played->scope_path) != 0) {
            played->scope_db_index = 0;
            played->scope_path[0] = '\0';
        }
        played->track_list_origin = brws_info_p->mTrackListFrom;
    } else {
        played->scope_db_index = 0;
    }
    played->favorite_group_id = -1;
}

int make_tag_list(const char* op, int shuffle, int mode, int category)
{
    // Only logged; the list is still built.
    if (mode != 0)
        kq_db_error(op, __LINE__, "mode is not music");
    int count = 0;
    int* ids = nullptr;
    // The id array is handed over to this function, which must free it on both ways out.
    const int r = tdb_list_get_file_db_id_list(&count, &ids);
    if (r != 1 || ids == nullptr || count <= 0) {
        // Freeing a null pointer does nothing, so one call covers each of the failing cases.
        std::free(ids);
        empty_list();
        return kEmptyTagList;
    }
    if (recently_played_info* played = BRWS_get_played_info(0))
        played->favorite_group_id =
            category == BRWS_CATEGORY_FAVORITE ? tdb_playlist_get_favorite_group_id() : -1;
    const int n = std::min(count, PLIST_MAX_ITEMS);
    // A raw copy, which needs int and the elements of uiPlayFileList to be 32 bits wide.
    std::memcpy(uiPlayFileList, ids, sizeof(int32_t) * static_cast<size_t>(n));
    std::free(ids);
    // Stored before a shuffle order is made, because list_Music_MakeShffuleList is given no
    // length.
    gPLMusicVideoCount = n;
    const int cursor = tdb_list_get_cur_index();
    if (shuffle == 1) {
        if (FDB_useStoredShuffleList == 1 && n == MTPUI_GetTotalShuffleNum()) {
            // A reused order stays as it is, and the cursor's place in it becomes the position. A
            // new order is arranged around the cursor instead and starts at 0.
            gPLMusicVideoPLIndex = list_Music_InitShffuleList_by_startPLIndex(cursor, 0);
        } else {
            list_Music_MakeShffuleList();
            list_Music_InitShffuleList_by_startPLIndex(cursor, 1);
            gPLMusicVideoPLIndex = 0;
        }
    } else {
        // The list may have been cut to PLIST_MAX_ITEMS, so a cursor in the part left out falls
        // back to the first item.
        gPLMusicVideoPLIndex = cursor >= 0 && cursor < n ? cursor : 0;
    }
    if (mode == 0 || mode == 1)
        playlist_mode = static_cast<uint32_t>(mode);
    return 0;
}

int make_list(const char* op, int db_index, int play_scope, int shuffle, int mode, int category,
              int use_recorded_scope)
{
    int chosen = db_index;
    int scope_folder = 0;
    if (is_folder(db_index)) {
        // A folder is a scope but not an item to start from, so chosen becomes 0. For a file, its
        // parent folder is the scope.
        chosen = 0;
        scope_folder = db_index;
    } else {
        scope_folder = DB_info_get_parent_dir_index(db_index);
    }
    const recently_played_info* played = BRWS_get_played_info(0);
    // The folder recorded at the last play replaces the one worked out above, if it is still a
    // valid index.
    if (use_recorded_scope == 1 && played != nullptr && DB_info_is_invalid_index(played->scope_db_index) == 0)
        scope_folder = played->scope_db_index;

    int result = kFolderListBuilt;
    int n = 0;
    if (category == BRWS_CATEGORY_TRACK_LIST) {
        n = track_list_of(op, chosen, mode);
        if (n < 0)
            return -1;
        result = kTrackListBuilt;
    } else if (category == BRWS_CATEGORY_FOLDER) {
        // Scope 2 builds from one folder; other values take the music of both storages.
        if (play_scope == 2) {
            n = MTPUI_MakeFBPlayList(mode, scope_folder, 1);
            tdb_playlist_clear();
        } else {
            n = MTPUI_MakeFBPlayList(mode, kInternalRoot, 1);
            // The last argument 0 keeps the entries and the counter of the first walk, so n is the
            // total: 300 internal files and 40 on the card give 340.
            if (DB_info_get_is_EXTL_exist() == 1)
                n = MTPUI_MakeFBPlayList(mode, kSdRoot, 0);
        }
    } else {
        kq_db_error(op, __LINE__, "category %d has no list here\n", category);
        return -1;
    }
    place(mode, shuffle, chosen, n);
    record_scope(category, play_scope, scope_folder, chosen);
    return result;
}

}  // namespace

// Fills uiPlayFileList and returns the running total. The play list's own count stays unchanged
// until the caller stores it. An invalid index, or one that is not a folder, adds nothing.
int MTPUI_MakeFBPlayList(int mode, int folder, int start_anew)
{
    plist_guard hold(plist_lock);
    if (start_anew != 0)
        ulPL_FileCnt = 0;
    LIST_1st_element_in_shuffle_list_ready_flag = 0;
    if (DB_info_is_invalid_index(folder) == 0 && is_folder(folder))
        walk(mode, folder);
    return ulPL_FileCnt;
}

int list_make_pl(int db_index, int play_scope, int shuffle, int mode, int category, int use_recorded_scope)
{
    plist_guard hold(plist_lock);
    // The name of the entry point is passed down, so that errors logged by the shared builder show
    // which call they came from.
    return make_list(__func__, db_index, play_scope, shuffle, mode, category, use_recorded_scope);
}

int list_make_pl_TAG(int db_index, int shuffle, int mode)
{
    (void)db_index;
    plist_guard hold(plist_lock);
    return make_tag_list(__func__, shuffle, mode, MTPUI_GetCurrentCategory());
}

int PLIST_make_media_list_internal(const char* path, int db_index, int mode, int category, int use_recorded_scope)
{
    static const char* const op = "PLIST_make_media_list_internal";
    plist_guard hold(plist_lock);
    // A null path asks for the list to be cleared, whatever the mode. An empty path means that
    // db_index names the item.
    if (path == nullptr) {
        PLIST_clear_music_playlist();
        return 0;
    }
    int play_scope = 2;
    int shuffle = 0;
    if (mode == 0) {
        play_scope = setting_GetMusicBoundary();
        shuffle = setting_GetMusicShuffle();
        // A setting out of range also clears the list, so that nothing is played from a list built
        // for other settings.
        if (play_scope < 0 || play_scope > 2) {
            kq_db_error(op, __LINE__, "input is wrong  - 1!\n");
            PLIST_clear_music_playlist();
            return 0;
        }
        if (shuffle < 0 || shuffle > 1) {
            kq_db_error(op, __LINE__, "input is wrong - 2!\n");
            PLIST_clear_music_playlist();
            return 0;
        }
    } else if (mode == 1) {
        play_scope = setting_GetVideoBoundary();
    } else if (mode != 2 && mode != 4 && mode != 5) {
        kq_db_error(op, __LINE__, "current mode (%d) does not support playlist!\n", mode);
        // Returned without touching the list, for mode 3 and other values not named above.
        return kModeWithoutList;
    }
    // The modes without a list of their own leave the music list as it is:
    // music may go on playing in the background.
    const bool owns_list = mode == 0 || mode == 1;
    // A path given by the caller overrides the index passed with it.
    if (path[0] != '\0')
        db_index = DB_info_get_db_index_by_filepath(path);
    if (DB_info_is_invalid_index(db_index) != 0) {
        if (owns_list)
            PLIST_clear_music_playlist();
        return 0;
    }
    int result;
    if (BRWS_is_tag_category(category) != 0) {
        result = make_tag_list(op, shuffle, mode, category);
        // A tag list has no folder scope. This also replaces the -1 that empty_list writes when
        // the tag list is empty.
        if (recently_played_info* played = BRWS_get_played_info(0))
            played->scope_db_index = 0;
    } else {
        result = make_list(op, db_index, play_scope, shuffle, mode, category, use_recorded_scope);
    }
    // The saved order serves one build only. A later build makes a new order unless the flag is
    // set again.
    FDB_useStoredShuffleList = 0;
    // Only make_list reports a failure this way; the results of make_tag_list are not negative.
    if (result < 0) {
        if (owns_list)
            PLIST_clear_music_playlist();
        return 0;
    }
    if (mode == 0)
        DB_update_ID3_curr_info(db_index);
    if (owns_list || BRWS_is_tag_category(category) != 0)
        return gPLMusicVideoCount;
    // Here only modes 2, 4 and 5 with a folder or track-list category are left. Mode 5 answers 0,
    // the others 1.
    if (mode == 5) {
        kq_db_error(op, __LINE__, "IN_state_mode : %d\n", mode);
        kq_db_error(op, __LINE__, "undefined !\n");
        return 0;
    }
    return 1;
}

int PLIST_make_media_list(const char* path, int db_index, int mode)
{
    plist_guard hold(plist_lock);
    return PLIST_make_media_list_internal(path, db_index, mode, MTPUI_GetCurrentCategory(), 0);
}

int PLIST_remake_media_list_force(const char* path, int db_index, int mode)
{
    plist_guard hold(plist_lock);
    const recently_played_info* played = BRWS_get_played_info(0);
    const int category = played != nullptr ? played->category : BRWS_CATEGORY_FOLDER;
    // The recorded folder is reused only where play is limited to one folder; with other scopes it
    // would not describe the list.
    const int use_recorded = category == BRWS_CATEGORY_FOLDER && setting_GetMusicBoundary() == 2 ? 1 : 0;
    return PLIST_make_media_list_internal(path, db_index, mode, category, use_recorded);
}

void PLIST_remake_media_list(const char* path, int mode)
{
    plist_guard hold(plist_lock);
    const recently_played_info* played = BRWS_get_played_info(0);
    // Does nothing unless the last play came from the folder category. The index is -1, so the
    // item must be given by its path.
    if (played != nullptr && played->category == BRWS_CATEGORY_FOLDER)
        PLIST_make_media_list_internal(path, -1, mode, BRWS_CATEGORY_FOLDER, 0);
}

recently_played_info* PLIST_clear_music_playlist()
{
    plist_guard hold(plist_lock);
    empty_list();
    return BRWS_get_played_info(0);
}

int PLIST_get_playlist_mode()
{
    plist_guard hold(plist_lock);
    return static_cast<int>(playlist_mode);
}

int list_get_playlist_mode() { return PLIST_get_playlist_mode(); }
