// The tag feed of a build: one storage's file database walked depth first
// into the running tag scan, each folder's sub-folders before its files,
// with the listening history's links and the track-list sources that the
// tag scan finds (disc images, embedded cue sheets, unchanged files whose
// sources were set aside) on the way. And the same links for the files of
// a loaded database, which no feed walks, after the history lost its file.
#include "library/db/db.h"

#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list_source.h"
#include "playback/engine/ai_audio.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/path_size.h"

#include <atomic>
#include <cstdint>

namespace {

// Every name passes through the browser's shared text buffer, which the
// build may use while the UI is paused; the two paths of a list source
// through the two buffers here. The build thread alone uses them.
char* feed_names_buffer()
{
    if (char* shared = KQ_UPCALL(DB_hooks(), BRWS_shared_text_buffer))
        return shared;
    static char unshared[DB_FEED_NAME_BYTES];
    return unshared;
}

constexpr int EXT_INFO_ISO = 13;

constexpr unsigned storage_bit(int storage) { return 1u << storage; }

// Storages whose music files no history record names since the history was
// emptied at its load: each waits for a whole pass of the feed or for
// DB_link_history_to_loaded_db. The build thread and the host tools' loads
// use it, one at a time.
std::atomic<unsigned> unlinked_storages{0};

void take_lost_links()
{
    if (ai_audio_take_lost_links() == 1)
        unlinked_storages.fetch_or(storage_bit(STORAGE_INTL0) | storage_bit(STORAGE_EXTL));
}

// Every live music file of a loaded database linked as the feed links it:
// false when a stop came first.
bool link_history_of(int storage, const db_st& db)
{
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    for (int local = 1; local < db.count; ++local) {
        const entry_info& e = db.m_p_entry_info[local];
        if (e.is_deleted != 0 || e.ext_info < 0 || e.ext_info > EXT_INFO_LAST_MUSIC)
            continue;
        if (DB_check_force_stop("history links"))
            return false;
        const int audio_id = tdb_get_audio_id_by_file_db_id(local + offset);
        if (audio_id >= 0)
            ai_audio_set_audio_id_to_db_index(audio_id, local + offset);
    }
    return true;
}

// The feed's lines name the feed's function, as every step is one of its own.
#define FEED_NOTE(...) kq_scn_note("DB_give_info_to_tagDB_intl", __VA_ARGS__)

bool is_root(int db_index) { return db_index == 1 || db_index == DB_SD_OFFSET + 1; }

// The children of one folder, walked on the storage's own slots, so that a
// slot marked deleted is stepped over instead of ending the walk. A damaged
// chain ends after as many steps as the storage has slots.
struct child_walk {
    int storage;
    int offset;
    int local;
    int steps = 0;

    child_walk(int folder, bool folders)
        : storage(FDB_get_storage_type_from_db_index(folder)),
          offset(FDB_get_db_offset_from_storage_type(storage)),
          local(folders ? cpdb_entry_get_first_sub_dir_index(storage, folder - offset)
                        : cpdb_entry_get_first_sub_file_index(storage, folder - offset))
    {
    }
    // The next live child's db_index, 0 at the end.
    int next()
    {
        const db_st* db = cpdb_entry_get_db(storage);
        while (local > 0 && db != nullptr && steps++ < db->count) {
            const entry_info* e = cpdb_entry_get_entry_p(storage, local);
            if (e == nullptr)
                return 0;
            const int child = local;
            local = e->next;
            if (e->is_deleted == 0)
                return child + offset;
        }
        return 0;
    }
};

// The list source a fed file makes, if any (the paths are known).
void add_list_source(const char* file_path, const char* folder_path, int folder, int ext_info, int scanned,
                     uint32_t cue_offset, uint32_t cue_size)
{
    const int on_card = FDB_get_storage_type_from_db_index(folder) == STORAGE_EXTL ? 1 : 0;
    if (ext_info == EXT_INFO_ISO)
        TLIST_add_file_info_embedded(on_card, 1, file_path, folder_path, 0, 0, 0);
    else if (scanned == 2)
        TLIST_add_file_info_embedded(on_card, 0, file_path, folder_path, 1, static_cast<int32_t>(cue_offset),
                                     static_cast<int32_t>(cue_size));
    else if (scanned == 0)
        TLIST_add_file_info_embedded(on_card, 0, file_path, folder_path, 0, 0, 0);
}

// One file of a folder: false when a stop is pending.
bool feed_file(int file, int folder)
{
    if (DB_info_get_filename(file, feed_names_buffer()) != 0) {
        FEED_NOTE("**ERROR** DB_info_get_filename - 2\n");
        return true;
    }
    const int ext_info = DB_info_get_ext_info(file);
    if (ext_info < 0 || ext_info > EXT_INFO_LAST_MUSIC)
        return true;
    if (DB_check_force_stop("tag feed file"))
        return false;
    uint32_t cue_offset = 0;
    uint32_t cue_size = 0;
    int audio_id = -1;  // out of the history's range unless the scan gives one
    // The tag database keeps the low 32 bits of a size, as the device's file status does.
    const long long size = static_cast<long long>(DB_info_get_file_size(file) & 0xFFFFFFFFu);
    const int scanned =
        tdb_scan_set_file(1, feed_names_buffer(), size, DB_info_get_mtime(file), file, &cue_offset, &cue_size, &audio_id);
    ai_audio_set_audio_id_to_db_index(audio_id, file);
    DB_note_file_fed(file, scanned);
    // Without both paths the file gets no list source.
    char file_path[KQ_PATH_BYTES];
    char folder_path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(file, file_path) != 0 || DB_info_get_filepath(folder, folder_path) != 0)
        FEED_NOTE("DB_info_get_filepath\n");
    else
        add_list_source(file_path, folder_path, folder, ext_info, scanned, cue_offset, cue_size);
    if (scanned < 0)
        FEED_NOTE("TDBSCANSetFile\n");
    return true;
}

}  // namespace

int DB_give_info_to_tagDB(int storage)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL)
        return 0;
    if (DB_check_force_stop("tag feed storage"))
        return 0;
    tdb_scan_set_storage_type(storage == STORAGE_EXTL ? TDB_STORAGE_SD : TDB_STORAGE_INTERNAL);
    // Only this storage's records go stale and are linked again as its songs
    // are fed; the other storage is not fed here, so its records keep their
    // links (marking them stale would drop its whole history).
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    take_lost_links();
    ai_audio_reset_db_index_between(offset + 1, offset + DB_ENTRY_CAPACITY - 1);
    DB_give_info_to_tagDB_intl(offset + 1);
    // A stopped walk has not seen every file: the records of those it did not
    // reach stay stale until a whole pass links them again or drops them.
    if (flag_DB_make_force_stop.load(std::memory_order_relaxed) == 1)
        return 0;
    ai_audio_remove_nonexist_file();
    unlinked_storages.fetch_and(~storage_bit(storage));
    return 0;
}

void DB_link_history_to_loaded_db(int storage)
{
    take_lost_links();
    for (int s : {STORAGE_INTL0, STORAGE_EXTL}) {
        if ((storage != s && storage != STORAGE_ALL) || (unlinked_storages.load() & storage_bit(s)) == 0)
            continue;
        // Without the tag database no file has its audio id yet.
        const db_st* db = cpdb_entry_get_db(s);
        if (db == nullptr || db->m_p_entry_info == nullptr || db->count <= 0 || gTDB == nullptr)
            continue;
        if (!link_history_of(s, *db))
            return;
        unlinked_storages.fetch_and(~storage_bit(s));
    }
}

void DB_give_info_to_tagDB_intl(int folder)
{
    int dir_id = -1;
    if (!is_root(folder)) {
        if (DB_info_get_filename(folder, feed_names_buffer()) != 0) {
            SCN_NOTE("**ERROR** DB_info_get_filename\n");
        } else {
            if (DB_check_force_stop("tag feed folder"))
                return;
            if (tdb_scan_enter_directory(feed_names_buffer(), folder, &dir_id) < 0)
                SCN_NOTE("TDBSCANEnterDirectory : filename : %s, parent_db_index : %d\n", feed_names_buffer(), folder);
        }
    }
    child_walk folders(folder, true);
    for (int sub = folders.next(); sub > 0 && DB_info_get_ext_info(sub) == EXT_INFO_FOLDER; sub = folders.next())
        DB_give_info_to_tagDB_intl(sub);
    child_walk files(folder, false);
    for (int file = files.next(); file > 0; file = files.next())
        if (!feed_file(file, folder))
            return;
    if (dir_id >= 0 && flag_DB_make_force_stop.load(std::memory_order_relaxed) != 1 &&
        tdb_scan_exit_directory() < 0)
        SCN_NOTE("TDBSCANExitDirectory\n");
}
