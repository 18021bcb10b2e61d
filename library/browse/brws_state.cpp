// The browser's state and its steps: the list of storages, folder lists,
// track-list steps, mirrored tag-list steps, entering, going up, positioning
// on an item and the play request.
#include "library/browse/brws.h"

#include "library/browse/brws_internal.h"
#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/path_size.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

brws_info_st brws_info;
brws_hooks hooks{};

constexpr int kInternalRoot = 1;
// Local index 1 is the root folder in both storages. A global db_index is the local one plus the
// storage's offset, so the SD root is DB_SD_OFFSET + 1.
constexpr int kSdRoot = DB_SD_OFFSET + 1;
// The play request is polled every 10 ms, at most 201 times (about 2 s).
constexpr useconds_t kPlayPollUs = 10000;
constexpr int kPlayPollLimit = 200;
// Room for "Music", the longest reply: five characters plus the terminator make 6. A longer text
// would be cut by snprintf in reply_with.
constexpr int kReplyBytes = 6;

// Follows the exported pointer on each call, so repointing brws_info_p moves the whole browser to
// another structure. The pointer must not be null.
brws_info_st& state() { return *brws_info_p; }

int root_of_storage(int storage) { return storage == STORAGE_EXTL ? kSdRoot : kInternalRoot; }

int storage_of(int db_index) { return FDB_get_storage_type_from_db_index(db_index); }

bool is_live_folder(const entry_info* e) { return e != nullptr && e->is_deleted == 0 && e->ext_info == EXT_INFO_FOLDER; }

// The entry behind a local index of a storage, and its db_index.
const entry_info* local_entry(int storage, int local) { return local > 0 ? cpdb_entry_get_entry_p(storage, local) : nullptr; }
// The links inside entries (first_sub_dir, next, parent) are local to their storage, while
// mDisplayList and the callers use global indexes. A link must pass through here before it is
// stored or compared.
int as_db_index(int storage, int local) { return local + FDB_get_db_offset_from_storage_type(storage); }

// Step and count of a tag list the browser mirrors.
void mirror_tag_step(int count)
{
    // The tag database owns the real step; this copy lets brws_step and the count accessors serve
    // tag lists too. The step indexes mTotalNum, so one outside 1 to BRWS_MAX_STEP becomes 1, and
    // a negative (failed) count is stored as an empty list.
    brws_info_st& b = state();
    int step = tdb_list_get_step();
    if (step < 1 || step > BRWS_MAX_STEP)
        step = 1;
    b.mStep = static_cast<int8_t>(step);
    b.mTotalNum[step] = count < 0 ? 0 : count;
}

// The row order is fixed: internal storage is row 0 and the SD card, when present, row 1.
// UI_BRW_noTagDB_Initialize_M1 relies on this when it selects the storage of an item.
int storage_list()
{
    brws_info_st& b = state();
    int n = 0;
    b.mDisplayList[n++] = kInternalRoot;
    if (DB_info_get_is_EXTL_exist() != 0)
        b.mDisplayList[n++] = kSdRoot;
    b.mFolderNum = n;
    return n;
}

// A folder's live sub-folders, then its files other than images, in the
// database's order. Each group stops at BRWS_FOLDER_GROUP_LIMIT entries and
// the whole at the list's capacity; a damaged chain that loops ends after as
// many steps as a storage has slots.
int folder_list(int folder)
{
    // Folders fill rows 0 to mFolderNum - 1 and files follow directly, so "position < mFolderNum"
    // is the test for a row that opens as a folder. With 3 folders and 2 files, the files are rows
    // 3 and 4. A missing or deleted folder gives 0 rows. The count is returned but not stored in
    // mTotalNum; the caller does that.
    brws_info_st& b = state();
    int folders = 0;
    int files = 0;
    const entry_info* f = brws_entry(folder);
    if (is_live_folder(f)) {
        const int storage = storage_of(folder);
        int steps = 0;
        for (int local = f->dir.first_sub_dir; local > 0 && folders < BRWS_FOLDER_GROUP_LIMIT && steps < DB_ENTRY_CAPACITY;
             steps++) {
            const entry_info* e = local_entry(storage, local);
            // An entry of another kind ends the sub-folder walk. A deleted folder is merely left
            // out: its next link is still followed, so its later siblings stay visible.
            if (e == nullptr || e->ext_info != EXT_INFO_FOLDER)
                break;
            if (e->is_deleted == 0)
                b.mDisplayList[folders++] = as_db_index(storage, local);
            local = e->next;
        }
        // The file chain is separate from the folder chain and gets its own step budget.
        steps = 0;
        for (int local = f->dir.first_sub_file;
             local > 0 && files < BRWS_FOLDER_GROUP_LIMIT && folders + files < BRWS_LIST_CAPACITY && steps < DB_ENTRY_CAPACITY;
             steps++) {
            const entry_info* e = local_entry(storage, local);
            if (e == nullptr)
                break;
            if (e->is_deleted == 0 && DB_info_get_brws_type_from_ext(e->ext_info) != BRWS_TYPE_IMAGE)
                b.mDisplayList[folders + files++] = as_db_index(storage, local);
            local = e->next;
        }
    }
    b.mFolderNum = folders;
    return folders + files;
}

// The position of a folder among the live sub-folders of its parent; -1
// (with the caller's line) when the walk cannot find it.
int position_among_sub_folders(const char* func, int parent, int folder)
{
    // The result must equal the row that folder_list gives the folder, so deleted siblings are
    // passed without being counted. With siblings A (live), B (deleted) and C (live), C is at
    // position 1. The walk reads entries only and leaves mDisplayList alone.
    const entry_info* p = brws_entry(parent);
    if (p == nullptr || p->ext_info != EXT_INFO_FOLDER || p->dir.first_sub_dir == 0) {
        kq_db_error(func, __LINE__, "invalid db_index - 1 \n");
        return -1;
    }
    const int storage = storage_of(parent);
    const db_st* db = cpdb_entry_get_db(storage);
    const int total = db != nullptr ? db->count : 0;
    int order = 0;
    int steps = 0;
    for (int local = p->dir.first_sub_dir; local > 0; steps++) {
        // A chain cannot hold more entries than the storage's database has, so a longer walk means
        // that the links loop.
        if (steps > total) {
            kq_db_error(func, __LINE__, "incOrder > total DB num  \n");
            return -1;
        }
        const entry_info* e = local_entry(storage, local);
        if (e == nullptr || e->ext_info != EXT_INFO_FOLDER)
            break;
        if (as_db_index(storage, local) == folder)
            return order;
        if (e->is_deleted == 0)
            order++;
        local = e->next;
    }
    kq_db_error(func, __LINE__, "DB Error - parent, child information is wrong \n");
    return -1;
}

// MTPUI_GotoNextStep, which also says through `entered` whether it entered
// a step: its count 4 and the path failure 4 look alike.
int goto_next_step(int position, bool& entered);

// Enters an item of category 0 or 6: the selection is remembered, and a new
// step starts at its first row.
int UI_BRW_noTagDB_SetNextStage(int position)
{
    // The row is saved under the step being left, before goto_next_step changes mStep, so that
    // going up can select it again. It stays saved even when nothing is entered.
    brws_info_st& b = state();
    if (brws_in_current_list(position))
        b.mSelectItem[brws_step()] = position;
    bool entered = false;
    const int result = goto_next_step(position, entered);
    if (result == -1 || !entered)
        return result;
    b.mSelectItem[brws_step()] = 0;
    return b.mTotalNum[brws_step()];
}

// Enters a row of the tag list: the next list's count (a node), -2 with
// the song's path (a song), -3 when the song cannot be had, -1 outside the list.
int UI_BRW_TagDB_SetNextStage(int position, char* path, int* type)
{
    // For a node, the tag database has already moved down when mirror_tag_step copies its step and
    // count. For a song the mirrored step is left alone, and path and type are filled for the play
    // request. On failure type is not written.
    const int total = tdb_list_get_cnt();
    if (position < 0 || position >= total) {
        DB_ERROR("exceptional case  ulTotalNum : %d, listIndex : %d\n", total, position);
        return -1;
    }
    const int result = tdb_list_go_next_step(position);
    if (result == TDB_SONG_CHOSEN) {
        int file = 0;
        // The order matters: the first call yields the file's db_index, the second turns it into a
        // path, and the last checks that the path is really on the storage, since the database may
        // list a file that is gone.
        if (tdb_list_get_file_db_id_by_index(position, &file) != 1 || DB_info_get_filepath(file, path) < 0 ||
            ::access(kq_device_path(path).c_str(), F_OK) != 0)
            return -3;
        *type = BRWS_TYPE_MUSIC;
        return TDB_SONG_CHOSEN;
    }
    if (result == TDB_ERROR) {
        DB_ERROR("TDBLISTSetNextStep error - 2\n");
        return -3;
    }
    *type = BRWS_TYPE_TAG_NODE;
    mirror_tag_step(result);
    return result;
}

void reply_with(char* reply, const char* text)
{
    if (reply != nullptr)
        std::snprintf(reply, kReplyBytes, "%s", text);
}

// Going up in a tag list; *done when its result is the answer.
int UI_BRW_SetPrevStage(bool* done)
{
    brws_info_st& b = state();
    *done = true;
    if (tdb_list_get_step() <= 1) {
        b.mStep = 1;
        return -1;
    }
    const int result = tdb_list_go_prev_step();
    // When the tag database cannot go up, the mirrored step and count stay as they were. With done
    // false, BRWS_set_prev_stage goes on to answer with the count of the list still shown.
    if (result == TDB_ERROR) {
        *done = false;
        return result;
    }
    mirror_tag_step(result);
    return result;
}

int UI_BRW_Initialize_M1(int application_mode)
{
    // Chooses the start list from the recently-played record and the current play-list item. A tag
    // category with a valid item shows the tag database's play-list mode; anything else is
    // positioned on the item itself. An invalid item also takes the second way, where the first
    // test turns it into the all-tracks list.
    brws_info_st& b = state();
    const recently_played_info* played = BRWS_get_played_info(application_mode);
    if (application_mode != 0 || played == nullptr)
        return -1;
    int db_index = 0;
    if (PLIST_get_current_item(0, &db_index, nullptr, nullptr) < 0)
        db_index = 0;
    if (BRWS_is_tag_category(played->category) != 0 && DB_info_is_invalid_index(db_index) == 0) {
        const int count = tdb_list_set_mode(TDB_MODE_PLAYLIST);
        if (count < 0)
            return BRWS_set_default();
        b.mCategory = played->category;
        mirror_tag_step(count);
        return count;
    }
    return UI_BRW_noTagDB_Initialize_M1(0, db_index);
}

}  // namespace

brws_info_st* brws_info_p = &brws_info;
int slBrowserMode = BRWS_MODE_DEFAULT;

// Indexed by category number, so the order of the rows must not change. The folder row (0) and the
// track-list row (6) have no tag list; the browser builds those lists itself in mDisplayList.
const brws_category_info brws_category_table[BRWS_CATEGORY_COUNT] = {
    {.title_string = 37, .tag_list_mode = TDB_MODE_NONE},             // L_MTPUI_Folders
    {.title_string = 17, .tag_list_mode = TDB_MODE_FAVORITE},         // L_Favorite
    {.title_string = 33, .tag_list_mode = TDB_MODE_ALL_TRACKS},       // L_MTPUI_Songs
    {.title_string = 35, .tag_list_mode = TDB_MODE_ARTIST},           // L_MTPUI_Artists
    {.title_string = 34, .tag_list_mode = TDB_MODE_ALBUM},            // L_MTPUI_Albums
    {.title_string = 36, .tag_list_mode = TDB_MODE_GENRE},            // L_MTPUI_Genres
    {.title_string = 43, .tag_list_mode = TDB_MODE_NONE},             // L_MTPUI_PlayLists
    {.title_string = 31, .tag_list_mode = TDB_MODE_RECENTLY_ADDED},   // L_NewSongs
};

int BRWS_is_tag_category(int category)
{
    // The range test comes first because it guards the table access; a category outside the table
    // counts as not being a tag category.
    return category >= 0 && category < BRWS_CATEGORY_COUNT && brws_category_table[category].tag_list_mode != 0 ? 1 : 0;
}

// The structure is copied, so the caller's own need not outlive the call, and later changes to it
// have no effect until it is registered again.
void BRWS_set_hooks(const brws_hooks& registered) { hooks = registered; }

// ---------------------------------------------------------------------------
// Shared with the lists

void brws_note(const char* func, const char* text)
{
    std::printf("[%s]%s\n", func, text);
    std::fflush(stdout);
}

const entry_info* brws_entry(int db_index)
{
    // Virtual track indexes have no file entry to return here, so they give null just as invalid
    // ones do. Callers need to test for null only.
    if (DB_info_is_invalid_index(db_index) != 0 || DB_is_CUE_db_index(db_index) != 0)
        return nullptr;
    return FDB_info_get_entry_p(db_index);
}

int brws_exists_on_storage(int db_index)
{
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) < 0)
        return 0;
    return ::access(kq_device_path(path).c_str(), F_OK) == 0 ? 1 : 0;
}

int brws_step()
{
    // Clamps mStep so that it can index the per-step arrays. MTPUI_GetCurrentStep and
    // BRWS_get_CurStep return the unclamped value instead.
    const int step = state().mStep;
    return step < 0 ? 0 : step > BRWS_MAX_STEP ? BRWS_MAX_STEP : step;
}

int brws_current_count() { return state().mTotalNum[brws_step()]; }

int brws_in_current_list(int position)
{
    // The capacity is tested besides the count because mTotalNum can exceed what mDisplayList
    // holds: tag lists keep only their count here, and MTPUI_SetSelectItem stores whatever count
    // it is given.
    return position >= 0 && position < brws_current_count() && position < BRWS_LIST_CAPACITY ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Start-up and screens

void MTPUI_InitBRWSDB()
{
    // This leaves mStep at 0, where goto_next_step enters nothing. A category or a position has to
    // be set before the browser can move.
    std::memset(brws_info_p, 0, sizeof *brws_info_p);
    slBrowserMode = BRWS_MODE_DEFAULT;
}

int BRWS_initialize_onBooting()
{
    MTPUI_InitBRWSDB();
    BRWS_etc_info_file_load();
    return 0;
}

int BRWS_init_M1(const char* name, int application_mode)
{
    // "Default" restores the list around the current item, "Album" opens the album tag list and is
    // accepted in mode 0 only. Another name changes nothing and returns 0.
    if (name == nullptr) {
        brws_note(__func__, "**ERROR** string is NULL");
        return -1;
    }
    if (std::strcmp(name, "Default") == 0) {
        slBrowserMode = BRWS_MODE_DEFAULT;
        return UI_BRW_Initialize_M1(application_mode);
    }
    if (std::strcmp(name, "Album") == 0) {
        if (application_mode != 0) {
            brws_note(__func__, "**ERROR** mode error ");
            return -1;
        }
        slBrowserMode = BRWS_MODE_ALBUM;
        const int count = tdb_list_set_mode(TDB_MODE_ALBUM);
        state().mCategory = BRWS_CATEGORY_ALBUM;
        // On failure the category is already the album one, but the mirrored step and count keep
        // their former values.
        if (count == -1)
            brws_note(__func__, "**ERROR** matrix browser init");
        else
            mirror_tag_step(count);
        return count;
    }
    return 0;
}

int BRWS_SetCategory(int category)
{
    // Handles the two categories whose rows live in mDisplayList; tag categories are refused. Both
    // paths start at step 1 on the first row, and BRWS_set_CUE_step1 stores its own count.
    brws_info_st& b = state();
    if (category != BRWS_CATEGORY_FOLDER && category != BRWS_CATEGORY_TRACK_LIST) {
        DB_ERROR("invalid case\n");
        return -1;
    }
    b.mStep = 1;
    b.mCategory = category;
    b.mSelectItem[1] = 0;
    if (category == BRWS_CATEGORY_TRACK_LIST)
        return BRWS_set_CUE_step1();
    b.mCurrListParentFolderDB = BRWS_STORAGE_LIST;
    b.mTotalNum[1] = storage_list();
    return b.mTotalNum[1];
}

int BRWS_set_default()
{
    brws_info_st& b = state();
    // The fallback used when a list or item cannot be restored. The stored count is never
    // negative, but the raw result is returned, so a caller can still see that the tag database
    // failed.
    const int count = tdb_list_set_mode(TDB_MODE_ALL_TRACKS);
    b.mCategory = BRWS_CATEGORY_ALL_TRACKS;
    b.mStep = 1;
    b.mTotalNum[1] = count < 0 ? 0 : count;
    b.mSelectItem[1] = 0;
    return count;
}

void BRWS_LoadModeInfo(int mode)
{
    brws_info_st& b = state();
    const recently_played_info* played = BRWS_get_played_info(mode);
    if (played == nullptr)
        return;
    // Without a valid recorded track there is nothing to resume, so the play list is emptied along
    // with the return to all tracks.
    if (DB_info_is_invalid_index(played->track_db_index) != 0) {
        BRWS_set_default();
        PLIST_clear_music_playlist();
        return;
    }
    // Just the category and step are set; mDisplayList and the counts are not rebuilt here.
    if (played->category == BRWS_CATEGORY_FOLDER) {
        b.mCategory = BRWS_CATEGORY_FOLDER;
        b.mStep = 1;
        return;
    }
    if (BRWS_is_tag_category(played->category) != 0) {
        const int count = tdb_list_set_mode(TDB_MODE_PLAYLIST);
        if (count < 0) {
            BRWS_set_default();
            return;
        }
        b.mCategory = played->category;
        mirror_tag_step(count);
        return;
    }
    // Reached for the track-list category and for numbers outside the table.
    BRWS_set_default();
}

// ---------------------------------------------------------------------------
// Steps

int MTPUI_GetFolderList(int folder_db_index)
{
    // Replaces mDisplayList and mFolderNum but neither the step nor its count, so after listing
    // another folder the rows no longer belong to the current step.
    return folder_db_index == BRWS_STORAGE_LIST ? storage_list() : folder_list(folder_db_index);
}

int BRWS_set_CUE_step1()
{
    // Internal sources come first, then those of the SD card; BRWS_set_CUE_step2 splits a row
    // number by the same order. Each row is something to open, so mFolderNum equals the row count.
    brws_info_st& b = state();
    int n = 0;
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL}) {
        const int sources = KQ_CUE_info_get_total_cue_cnt(storage);
        for (int source = 0; source < sources && n < BRWS_LIST_CAPACITY; source++)
            b.mDisplayList[n++] = KQ_CUE_info_get_parent_db_index_from_cue_file_index(storage, source);
    }
    b.mFolderNum = n;
    b.mTotalNum[1] = n;
    b.mCurrListParentFolderDB = 0;
    return n;
}

int BRWS_set_CUE_step2(int row)
{
    // Fills the rows and count of step 2 but leaves mStep and mCategory to the caller. A row
    // outside the list returns -1 before anything is changed.
    brws_info_st& b = state();
    const int internal = KQ_CUE_info_get_total_cue_cnt(STORAGE_INTL0);
    const int sd = KQ_CUE_info_get_total_cue_cnt(STORAGE_EXTL);
    if (row < 0 || row >= internal + sd) {
        DB_ERROR("storage_type >= STORAGE_ALL\n");
        return -1;
    }
    const int storage = row < internal ? STORAGE_INTL0 : STORAGE_EXTL;
    // SD rows continue after the internal ones. With 3 internal and 2 SD sources, row 4 is SD
    // source 1.
    const int source = row < internal ? row : row - internal;
    b.mCurrListParentFolderDB = KQ_CUE_info_get_parent_db_index_from_cue_file_index(storage, source);
    const int first = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source);
    int tracks = KQ_CUE_info_get_tentry_cnt(storage, source);
    if (tracks < 0)
        tracks = 0;
    if (tracks > BRWS_LIST_CAPACITY)
        tracks = BRWS_LIST_CAPACITY;
    // The tracks of a source have consecutive db_index values, so the first one and the count
    // describe them all: first 500 with 3 tracks gives 500, 501 and 502.
    for (int i = 0; i < tracks; i++)
        b.mDisplayList[i] = first + i;
    b.mSelectItem[1] = row;
    b.mTotalNum[2] = tracks;
    b.mFolderNum = 0;
    return tracks;
}

namespace {

int goto_next_step(int position, bool& entered)
{
    // Each branch fills mDisplayList and count for the new list; the shared end then advances
    // mStep and stores the count. Returns before that end leave the step as it was and entered
    // false.
    brws_info_st& b = state();
    entered = false;
    int count = 0;
    if (b.mStep == 1) {
        if (b.mCategory == BRWS_CATEGORY_FOLDER) {
            if (position < 0 || position >= b.mFolderNum)
                return -1;
            b.mCurrListParentFolderDB = b.mDisplayList[position];
            count = folder_list(b.mCurrListParentFolderDB);
        } else if (b.mCategory == BRWS_CATEGORY_TRACK_LIST) {
            count = BRWS_set_CUE_step2(position);
            if (count < 0)
                return -1;
        } else {
            DB_ERROR(" exceptional case - 4 \n");
            return -2;
        }
    } else if (b.mStep >= 2) {
        // A track list has nothing below its tracks. BRWS_set_next_stage ignores this -2 for them
        // and plays the row instead.
        if (b.mCategory != BRWS_CATEGORY_FOLDER)
            return -2;
        const int total = brws_current_count();
        if (total == 0) {
            // An empty list still has a step below it, with nothing in it.
            if (b.mStep >= BRWS_MAX_STEP)
                return -1;
        } else {
            if (!brws_in_current_list(position))
                return -1;
            const int db_index = b.mDisplayList[position];
            char path[KQ_PATH_BYTES];
            if (DB_info_get_filepath(db_index, path) < 0) {
                DB_ERROR("DB_info_get_filepath() < 0\n");
                return 4;
            }
            const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath(path);
            if (list > 0) {
                // A sheet, list or image opens its tracks in category 6 (step 2).
                const int row = KQ_CUE_info_get_ui_index_from_db_index(list);
                if (row < 0)
                    return -1;
                // Step 1 must be built before step 2: both write mDisplayList and mFolderNum, and
                // the tracks have to be what remains. The first call is still needed for the count
                // of step 1.
                BRWS_set_CUE_step1();
                count = BRWS_set_CUE_step2(row);
                if (count < 0)
                    return -1;
                // Replaces the parent set by BRWS_set_CUE_step2. MTPUI_GotoPrevStep takes the
                // list's path from this index to return to its file.
                b.mCurrListParentFolderDB = list;
                b.mTrackListFrom = BRWS_TRACK_LIST_FROM_FOLDER;
                b.mCategory = BRWS_CATEGORY_TRACK_LIST;
                // The shared end adds one, so a list opened from step 5, say, is shown at step 2
                // of the track-list category.
                b.mStep = 1;
            } else {
                // A row at or after mFolderNum is a plain file and cannot be entered.
                // BRWS_set_next_stage sees the unchanged category and decides by the item's type
                // whether to play it.
                if (position >= b.mFolderNum)
                    return -1;
                // The arrays end at step 19: no folder opens below it.
                if (b.mStep >= BRWS_MAX_STEP)
                    return -1;
                b.mCurrListParentFolderDB = db_index;
                count = folder_list(db_index);
            }
        }
    } else {
        return -1;
    }
    b.mStep = static_cast<int8_t>(b.mStep + 1);
    b.mTotalNum[b.mStep] = count;
    entered = true;
    return count;
}

}  // namespace

int MTPUI_GotoNextStep(int position)
{
    bool entered = false;
    return goto_next_step(position, entered);
}

int MTPUI_GotoPrevStep()
{
    brws_info_st& b = state();
    if (b.mStep <= 1) {
        b.mStep = 1;
        return -1;
    }
    // Kept because mStep is lowered before the branches run, and the track-list branch needs to
    // know which step was left.
    const int leaving = b.mStep;
    b.mStep = static_cast<int8_t>(b.mStep - 1);
    if (b.mCategory == BRWS_CATEGORY_FOLDER) {
        if (b.mStep == 1) {
            b.mCurrListParentFolderDB = BRWS_STORAGE_LIST;
            b.mTotalNum[1] = storage_list();
        } else {
            // The parent is looked up from the folder being left and its rows are read again, so
            // changes in the database since it was entered show up.
            b.mCurrListParentFolderDB = DB_info_get_parent_dir_index(b.mCurrListParentFolderDB);
            b.mTotalNum[brws_step()] = folder_list(b.mCurrListParentFolderDB);
        }
    } else if (b.mCategory == BRWS_CATEGORY_TRACK_LIST) {
        if (leaving == 2 && b.mTrackListFrom == BRWS_TRACK_LIST_FROM_FOLDER) {
            // Back to the folder that holds the list's own file, on that file.
            char path[KQ_PATH_BYTES];
            const int file = DB_info_get_filepath(b.mCurrListParentFolderDB, path) == 0
                                 ? DB_info_get_db_index_by_filepath(path)
                                 : 0;
            // Finds the file's place anew and sets category, step and selection itself, replacing
            // the step lowered above. If the path cannot be had, index 0 is passed on.
            UI_BRW_noTagDB_Initialize_M1(0, file);
        } else if (leaving == 2) {
            BRWS_set_CUE_step1();
        } else {
            DB_ERROR("error \n");
        }
    }
    return brws_current_count();
}

int BRWS_set_next_stage(int position, char* reply, int flag)
{
    brws_info_st& b = state();
    char path[KQ_PATH_BYTES] = "";
    int type = -1;
    int item = 0;
    int result = 0;
    // Three ways lead to a type: a tag row, "play this folder" (flag 1), or a row of mDisplayList.
    // The type then decides the answer: a list returns its count with reply " ", music sends a
    // play request and returns -2.
    if (slBrowserMode == BRWS_MODE_ALBUM ||
        (slBrowserMode == BRWS_MODE_DEFAULT && BRWS_is_tag_category(b.mCategory) != 0)) {
        result = UI_BRW_TagDB_SetNextStage(position, path, &type);
        // Only the default mode tells a song that cannot be had (-3) from a position outside the
        // list (-1); album mode reports -1 for both.
        if (result < 0 && result != TDB_SONG_CHOSEN)
            return slBrowserMode == BRWS_MODE_DEFAULT && result == -3 ? -3 : -1;
    } else if (flag == 1) {
        // Play this folder: nothing is entered.
        if (brws_in_current_list(position))
            b.mSelectItem[brws_step()] = position;
        // The request carries the folder's index and an empty path.
        item = b.mCurrListParentFolderDB;
        type = BRWS_TYPE_MUSIC;
    } else {
        const int total = brws_current_count();
        if (!brws_in_current_list(position)) {
            DB_ERROR("exceptional case \n");
            return total;
        }
        item = b.mDisplayList[position];
        if (b.mCategory == BRWS_CATEGORY_FOLDER && brws_exists_on_storage(item) == 0) {
            DB_ERROR("**ERROR** DB_info_get_filepath\n");
            return -3;
        }
        // Both are saved because entering may change them. A changed category means that the row
        // opened a track list, and the old step tells whether a track-list row was a source (step
        // 1) or a track (step 2).
        const int category = b.mCategory;
        const int step = b.mStep;
        result = UI_BRW_noTagDB_SetNextStage(position);
        if (b.mCategory != category) {
            type = BRWS_TYPE_FOLDER;
        } else if (category == BRWS_CATEGORY_TRACK_LIST) {
            type = BRWS_get_media_type_from_current_tag(BRWS_CATEGORY_TRACK_LIST, step);
            if (type == BRWS_TYPE_FOLDER && result >= 0)
                b.mTrackListFrom = BRWS_TRACK_LIST_FROM_LISTS;
        } else if (category == BRWS_CATEGORY_FOLDER) {
            // For a file, result is -1 here because nothing was entered; the type is what leads to
            // the play request.
            type = DB_info_get_brws_type_from_db_index(item);
            if (type == BRWS_TYPE_MUSIC && DB_info_get_filepath(item, path) < 0) {
                DB_ERROR("DB_info_get_filepath - 2\n");
                return -3;
            }
        }
    }
    if (type == BRWS_TYPE_TAG_NODE || type == BRWS_TYPE_FOLDER) {
        reply_with(reply, " ");
        return result;
    }
    if (type == BRWS_TYPE_MUSIC) {
        reply_with(reply, "Music");
        // The scenario thread builds the play list and clears the flag.
        KQ_UPCALL(hooks, SCN_LIST_set_play_contents_by_browser_flag, 1);
        // Must precede the request, which passes mCategory: a virtual track or its list is played
        // as a track list even when it was reached through folders.
        if (DB_is_CUE_db_index(item) != 0)
            b.mCategory = BRWS_CATEGORY_TRACK_LIST;
        // The flag is already set at this point. Raised after the request, it could overwrite a
        // clear by a quick scenario thread, and the loop below would then wait its full time.
        KQ_UPCALL(hooks, SCN_LIST_play_contents_by_browser_M1, position, item, 0, slBrowserMode, path, b.mCategory);
        int loop_num = 0;
        while (KQ_UPCALL(hooks, SCN_LIST_get_play_contents_by_browser_flag) != 0) {
            ::usleep(kPlayPollUs);
            if (++loop_num > kPlayPollLimit) {
                DB_ERROR("loop_num > 200\n");
                break;
            }
        }
        // Also returned after the wait has run out, so -2 means that the request was sent, not
        // that the play list is ready.
        return -2;
    }
    DB_ERROR("undefined - 1!\n");
    return 2;
}

int BRWS_set_prev_stage()
{
    brws_info_st& b = state();
    if (slBrowserMode != BRWS_MODE_DEFAULT && slBrowserMode != BRWS_MODE_ALBUM) {
        DB_ERROR("Exceptional case \n");
        return -1;
    }
    if (slBrowserMode == BRWS_MODE_ALBUM || BRWS_is_tag_category(b.mCategory) != 0) {
        bool done = false;
        const int result = UI_BRW_SetPrevStage(&done);
        if (done)
            return result;
    } else if (MTPUI_GotoPrevStep() == -1) {
        return -1;
    }
    const int count = brws_current_count();
    // The list may be shorter than when the row was saved: a saved row 7 in a list of 5 becomes
    // row 0.
    if (b.mSelectItem[brws_step()] >= count)
        b.mSelectItem[brws_step()] = 0;
    return count;
}

int UI_BRW_noTagDB_Initialize_M1(int mode, int db_index)
{
    (void)mode;
    brws_info_st& b = state();
    if (DB_info_is_invalid_index(db_index) != 0)
        return BRWS_set_default();
    if (DB_is_CUE_db_index(db_index) != 0) {
        if (KQ_CUE_info_get_is_tentry(db_index) != 1)
            return BRWS_set_default();
        BRWS_set_CUE_step1();
        // Converts a source index within its storage into a row of the combined list. With 3
        // internal sources, SD source 1 is row 4.
        const int row = (storage_of(db_index) == STORAGE_EXTL ? KQ_CUE_info_get_total_cue_cnt(STORAGE_INTL0) : 0) +
                        KQ_CUE_info_get_cue_file_index_from_db_index(db_index);
        const int tracks = BRWS_set_CUE_step2(row);
        if (tracks < 0)
            return BRWS_set_default();
        const recently_played_info* played = BRWS_get_played_info(0);
        b.mSelectItem[2] = KQ_CUE_info_get_tentry_trackdb_index(db_index);
        b.mCategory = BRWS_CATEGORY_TRACK_LIST;
        b.mStep = 2;
        // The recorded origin decides whether going up leads to the folder or to the list of
        // sources; without a record it is the folder.
        b.mTrackListFrom = played != nullptr ? played->track_list_origin : BRWS_TRACK_LIST_FROM_FOLDER;
        return tracks;
    }

    // The folders from the item's parent up to the storage's root, deepest first.
    const entry_info* item = brws_entry(db_index);
    if (item == nullptr || item->is_deleted != 0)
        return BRWS_set_default();
    const int storage = storage_of(db_index);
    const int root = root_of_storage(storage);
    const int parent = as_db_index(storage, item->parent);
    int chain[BRWS_STEP_SLOTS];
    int depth = 0;
    // Climbs by parent links until the root. For root/A/B/song the chain is B, A and the depth 2,
    // giving step 4; a file directly in the root has depth 0 and step 2. The depth limit keeps the
    // chain in bounds and stops a loop of parent links.
    for (int folder = parent; folder != root;) {
        const entry_info* e = brws_entry(folder);
        // Steps 1 and 2 are the storages and the root: 17 folders fit below.
        if (e == nullptr || e->ext_info != EXT_INFO_FOLDER || depth >= BRWS_MAX_STEP - 2)
            return BRWS_set_default();
        chain[depth++] = folder;
        folder = as_db_index(storage, e->parent);
    }
    const int step = 2 + depth;
    b.mCategory = BRWS_CATEGORY_FOLDER;
    b.mCurrListParentFolderDB = parent;
    b.mStep = static_cast<int8_t>(step);
    b.mSelectItem[1] = storage == STORAGE_EXTL ? 1 : 0;
    // Reads the chain backwards, from the top folder down, and saves the row of each folder in the
    // step that lists it: A at step 2, B at step 3. Going up can then select them. The counts of
    // these steps are not set, because MTPUI_GotoPrevStep lists each folder again.
    for (int level = 0, holder = root; level < depth; level++) {
        const int folder = chain[depth - 1 - level];
        const int position = position_among_sub_folders(__func__, holder, folder);
        if (position < 0)
            break;
        b.mSelectItem[2 + level] = position;
        holder = folder;
    }
    const int count = folder_list(parent);
    b.mTotalNum[step] = count;
    const int from = DB_info_get_brws_type_from_ext(item->ext_info) == BRWS_TYPE_PLAY_LIST_FILE ? 0 : b.mFolderNum;
    // Row 0 stays selected when the item is not among the rows, as with an image, which
    // folder_list leaves out.
    b.mSelectItem[step] = 0;
    for (int i = from; i < count; i++) {
        if (b.mDisplayList[i] == db_index) {
            b.mSelectItem[step] = i;
            break;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Accessors

int MTPUI_GetCurrentCategory() { return state().mCategory; }
// Changes the number only; the step, the rows and the tag database's list stay as they are.
void MTPUI_SetCurrentCategory(int category) { state().mCategory = category; }
int MTPUI_GetCurrentStep() { return state().mStep; }
int BRWS_get_CurStep() { return state().mStep; }
int MTPUI_GetDisplayTotalNum() { return brws_current_count(); }
int BRWS_GetDisplayListCount() { return brws_current_count(); }
int UI_BRW_GetFolderNum() { return state().mFolderNum; }
int UI_BRW_GetCurIndex() { return state().mSelectItem[brws_step()]; }

int MTPUI_SetSelectItem(int step, int count, int selection)
{
    if (step < 0 || step >= BRWS_STEP_SLOTS)
        return -1;
    // A negative count or selection means "leave as it is", so either value can be set alone.
    if (count >= 0)
        state().mTotalNum[step] = count;
    if (selection >= 0)
        state().mSelectItem[step] = selection;
    return 0;
}

int MTPUI_GetSelectItem(int step, int* count, int* selection)
{
    if (step < 0 || step >= BRWS_STEP_SLOTS)
        return -1;
    if (count != nullptr)
        *count = state().mTotalNum[step];
    if (selection != nullptr)
        *selection = state().mSelectItem[step];
    return 0;
}

int MTPUI_GetDisplayFileRealIndex(int position) { return MTPUI_GetDisplayFileRealIndex_internal(position, state().mCategory); }

int MTPUI_GetDisplayFileRealIndex_internal(int position, int category)
{
    // Rows of tag lists are not in mDisplayList, so other categories are refused rather than
    // answered with an index left from an earlier list.
    if (category != BRWS_CATEGORY_FOLDER && category != BRWS_CATEGORY_TRACK_LIST) {
        DB_ERROR("invalid flow\n");
        return 0;
    }
    // A position from a movie command may be anything.
    return brws_in_current_list(position) ? state().mDisplayList[position] : 0;
}

int BRWS_get_media_type_from_current_tag(int category, int step)
{
    // At step 1 the rows are sources to open, below it tracks to play. Callers must pass the step
    // on which the row was shown, not the one entered from it.
    if (category == BRWS_CATEGORY_TRACK_LIST)
        return step <= 1 ? BRWS_TYPE_FOLDER : BRWS_TYPE_MUSIC;
    DB_ERROR("exceptional case\n");
    return 7;
}

int UI_FSC_BrwGetMode() { return slBrowserMode; }
int BRWS_get_browser_mode() { return slBrowserMode; }
