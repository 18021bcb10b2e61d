// Deleting from the browser: the targets of a selection, the removal of
// each selected entry, the list's compaction and the follow-ups of the
// other lists, with playback paused or stopped around it.
#include "library/browse/brws_delete.h"

#include "library/browse/brws.h"
#include "library/browse/brws_internal.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/file_db_edit.h"
#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/settings/scn_state.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

brws_delete_hooks hooks{};

constexpr int kTargetCapacity = BRWS_LIST_CAPACITY;
// The playing track is looked for at most this many folders up.
constexpr int kParentLevels = 20;
// The decoder takes the pause before the first file goes.
constexpr useconds_t kPauseWaitUs = 10000;
constexpr int kMusicMode = 0;
constexpr int kPlaying = 1;

brws_info_st& state() { return *brws_info_p; }

bool is_storage_root(int db_index) { return db_index == 1 || db_index == DB_SD_OFFSET + 1; }

// The batch's arrays, freed before the next delete starts and when it ends.
void free_batch()
{
    std::free(gDeleteTargetArr_FDBIndex);
    std::free(gDeleteSuccessFlagArr_FDBIndex);
    gDeleteTargetArr_FDBIndex = nullptr;
    gDeleteSuccessFlagArr_FDBIndex = nullptr;
    gDeleteTargetCnt_FDBIndex = 0;
    FDB_delete_targets_changed();
}

// Everything the selection is expected to remove: each selected folder with
// its existing sub-folders and music files, each selected music or
// play-list file. A position outside the list adds nothing; a storage root
// adds only itself, for it is never removed. The count, or -1 when the
// targets do not fit.
int collect_targets(int n, const int* positions, int* targets)
{
    const brws_info_st& b = state();
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (count > kTargetCapacity - 1)
            return -1;
        const int position = positions[i];
        if (brws_in_current_list(position) == 0)
            continue;
        const int entry = b.mDisplayList[position];
        if (position < b.mFolderNum) {
            if (is_storage_root(entry))
                targets[count++] = entry;
            else if (BRWS_get_file_indexs_from_folder_index(entry, kTargetCapacity, &count, targets, 1) < 0)
                return -1;
            continue;
        }
        const int type = DB_info_get_brws_type_from_db_index(entry);
        if (type == BRWS_TYPE_MUSIC || type == BRWS_TYPE_PLAY_LIST_FILE)
            targets[count++] = entry;
    }
    return count;
}

// The file the current music item plays (a virtual track's audio file); 0
// when there is none.
int playing_file()
{
    int current = 0;
    if (PLIST_get_current_item(0, &current, nullptr, nullptr) < 0 || DB_info_is_invalid_index(current) != 0)
        return 0;
    if (DB_is_CUE_db_index(current) != 0) {
        char path[TLIST_PATH_BYTES];
        if (KQ_CUE_info_get_tentry_filepath(current, path) != 0)
            return 0;
        current = DB_info_get_db_index_by_filepath(path);
    }
    return current;
}

// Whether the folder holds the file, at most kParentLevels folders up; the
// storage roots are never removed, so the walk ends below them.
bool folder_holds(int folder, int file)
{
    const entry_info* e = brws_entry(file);
    const int storage = FDB_get_storage_type_from_db_index(file);
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    for (int level = 0; e != nullptr && e->parent > 0 && level < kParentLevels; level++) {
        const int parent = e->parent + offset;
        if (is_storage_root(parent))
            return false;
        if (parent == folder)
            return true;
        e = brws_entry(parent);
    }
    return false;
}

// The storage of the list as it is before anything is removed: its first
// entry, else the folder it shows.
int list_storage()
{
    const brws_info_st& b = state();
    if (brws_current_count() > 0)
        return FDB_get_storage_type_from_db_index(b.mDisplayList[0]);
    if (DB_info_is_invalid_index(b.mCurrListParentFolderDB) == 0)
        return FDB_get_storage_type_from_db_index(b.mCurrListParentFolderDB);
    return STORAGE_INTL0;
}

}  // namespace

void BRWS_set_delete_hooks(const brws_delete_hooks& registered) { hooks = registered; }

void browser_update_by_delete_file()
{
    brws_info_st& b = state();
    b.mFolderNum -= gDeletedFolderCnt;
    if (b.mFolderNum < 0)
        b.mFolderNum = 0;
    const int count = brws_current_count();
    int kept = 0;
    for (int i = 0; i < count && i < BRWS_LIST_CAPACITY; i++)
        if (b.mDisplayList[i] != 0)
            b.mDisplayList[kept++] = b.mDisplayList[i];
    b.mTotalNum[brws_step()] = kept;
}

int UI_BRW_Delete(int n, const int* positions, int* playing_affected)
{
    if (n < 1 || positions == nullptr)
        return -1;
    brws_info_st& b = state();
    const int playing = playing_file();
    bool affected = false;
    auto stop_playing = [&] {
        affected = true;
        if (get_state_mode() == kMusicMode)
            KQ_UPCALL(hooks, SCN_MUSIC_stop_and_wait_until_state_update);
    };
    int last = 0;
    for (int i = 0; i < n; i++) {
        const int position = positions[i];
        if (brws_in_current_list(position) == 0)
            continue;
        const int entry = b.mDisplayList[position];
        if (position < b.mFolderNum) {
            if (playing != 0 && !affected && folder_holds(entry, playing))
                stop_playing();
            if (DB_delete_dir(entry, position) < 0)
                DB_ERROR("DB_delete_dir error\n");
        } else {
            if (playing != 0 && !affected && entry == playing)
                stop_playing();
            if (DB_delete_file(entry, position) < 0)
                DB_ERROR("DB_delete_file error\n");
        }
        last = entry;
    }
    DB_update_media_DB_by_delete_file(FDB_get_storage_type_from_db_index(last));
    browser_update_by_delete_file();
    if (playing_affected != nullptr)
        *playing_affected = affected ? 1 : 0;
    return brws_current_count();
}

int BRWS_delete(int n, const int* positions, int* nothing_deleted)
{
    if (n < 1 || positions == nullptr)
        return -1;
    if (nothing_deleted != nullptr)
        *nothing_deleted = 0;
    free_batch();
    gDeleteFailOccurFlag = 0;
    gDeleteSuccessCnt_FDBIndex = 0;
    gDeletedFolderCnt = 0;

    const bool paused = get_state_mode() == kMusicMode && get_state_play() == kPlaying;
    if (paused) {
        KQ_UPCALL(hooks, SCN_MUSIC_pause, 0);
        ::usleep(kPauseWaitUs);
    }
    const int storage = list_storage();

    gDeleteTargetArr_FDBIndex = static_cast<int*>(std::calloc(kTargetCapacity, sizeof(int)));
    int count = gDeleteTargetArr_FDBIndex != nullptr ? collect_targets(n, positions, gDeleteTargetArr_FDBIndex) : -1;
    if (count > 0) {
        gDeleteSuccessFlagArr_FDBIndex = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), 1));
        if (gDeleteSuccessFlagArr_FDBIndex == nullptr)
            count = -1;
    }
    gDeleteTargetCnt_FDBIndex = count;
    FDB_delete_targets_changed();

    int playing_affected = 0;
    const int result = UI_BRW_Delete(n, positions, &playing_affected);

    FDB_entry_save_db(storage);
    KQ_CUE_update_after_file_delete(storage);
    KQ_UPCALL(hooks, SCN_LIST_playlist_update_by_delete_file, playing_affected);

    // The songs deleted go from the tag database in one call.
    std::vector<int> songs;
    for (int i = 0; i < count && gDeleteSuccessFlagArr_FDBIndex != nullptr; i++)
        if (gDeleteSuccessFlagArr_FDBIndex[i] == FILE_DELETE_FLAG_SUCCESS &&
            DB_info_get_brws_type_from_db_index(gDeleteTargetArr_FDBIndex[i]) == BRWS_TYPE_MUSIC)
            songs.push_back(gDeleteTargetArr_FDBIndex[i]);
    if (!songs.empty())
        tdb_list_delete_audio_by_audio_fild_db_id_list(static_cast<int>(songs.size()), songs.data());
    if (songs.empty() && gDeleteSuccessCnt_FDBIndex == 0 && count > 0 && nothing_deleted != nullptr)
        *nothing_deleted = 1;

    free_batch();
    if (paused && playing_affected == 0)
        KQ_UPCALL(hooks, SCN_MUSIC_resume);
    return result;
}
