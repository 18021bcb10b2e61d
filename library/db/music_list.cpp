// The music list and its file media.db.
#include "library/db/music_list.h"

#include "library/db/db.h"
#include "library/db/db_file.h"
#include "library/db/file_db.h"
#include "playback/engine/ai_audio.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/settings/setting.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds the music files' db_index values in one static record, shared through pstMTPUIDB. Adding
// walks a storage's file database, which must already be built, and appends its live music slots;
// removing zeroes entries and then packs the list. Saving writes the whole record behind a
// two-word header. Loading checks what it read, and a list that cannot be used also takes the
// saved file databases with it, so that the next build scans and fills both together.
MTPUIDB music_list_record;

constexpr int kStopped = -1000;

bool stop_requested() { return flag_DB_make_force_stop.load(std::memory_order_relaxed) != 0; }

// A loaded record that later indexes past the play list or the file
// databases is refused whole.
bool record_is_sound(const MTPUIDB& r, int use_stored_shuffle)
{
    // Both counts are checked first because they bound the loops below and size the seen table.
    if (r.music_count < 0 || r.music_count > MTPUIDB_MAX || r.shuffle_count < 0 || r.shuffle_count > MTPUIDB_MAX)
        return false;
    for (int i = 0; i < r.music_count; i++)
        if (DB_info_is_invalid_index(r.list[i]) || DB_is_CUE_db_index(r.list[i]))
            return false;
    // Only a flag of exactly 1 marks the saved order as reusable, so otherwise its content is not
    // examined.
    if (use_stored_shuffle != 1)
        return true;
    // The range check and the seen marks together demand a permutation of 0 to shuffle_count - 1.
    // With a count of 3, {2, 0, 1} passes, while {2, 0, 2} fails at its third value because
    // seen[2] is already set.
    std::vector<char> seen(static_cast<size_t>(r.shuffle_count), 0);
    for (int i = 0; i < r.shuffle_count; i++) {
        int v = r.shuffle_list[i];
        if (v < 0 || v >= r.shuffle_count || seen[static_cast<size_t>(v)] != 0)
            return false;
        seen[static_cast<size_t>(v)] = 1;
    }
    return true;
}

// Without a usable list the next build must rescan: the stored file
// databases would otherwise load beside an empty list.
void refuse_loaded_list(bool damaged)
{
    if (damaged) {
        std::fprintf(stderr, "[FDB_load_media_DB] damaged media.db: the music list is rebuilt\n");
        // Only a damaged file gets this far into the record; a missing or foreign one is refused
        // before the record is read, which then stays as it was.
        std::memset(&music_list_record, 0, sizeof music_list_record);
    }
    FDB_useStoredShuffleList = 0;
    DB_remove_saved_FDB();
}

}  // namespace

MTPUIDB* pstMTPUIDB = &music_list_record;
int FDB_useStoredShuffleList;

void music_list_clear_all()
{
    std::memset(pstMTPUIDB, 0, sizeof *pstMTPUIDB);
}

// Resets the count alone; old indices stay in the array until new ones overwrite them.
void DB_init_media_DB() { pstMTPUIDB->music_count = 0; }

// make_list 1 starts again from an empty list, which add 1 then fills; make_list 0 edits the
// present list, appending with add 1 and removing with add 0.
int DB_update_media_DB(int storage, int make_list, int add)
{
    if (make_list == 1 && add == 0) {
        SCN_NOTE("exceptional case - 1\n");
        pstMTPUIDB->music_count = 0;
        return 0;
    }
    if (make_list == 1 && add == 1) {
        pstMTPUIDB->music_count = 0;
        if (storage == STORAGE_INTL0 || storage == STORAGE_ALL)
            DB_update_media_DB_intl_add(STORAGE_INTL0);
        if (storage == STORAGE_EXTL || storage == STORAGE_ALL)
            DB_update_media_DB_intl_add(STORAGE_EXTL);
        return 0;
    }
    if (make_list == 0 && add == 0) {
        // The removal loop does not poll the stop flag, so a stop is honoured here, before the
        // list is touched.
        if (stop_requested())
            return kStopped;
        return DB_update_media_DB_intl_remove(storage);
    }
    if (make_list == 0 && add == 1) {
        if (storage == STORAGE_INTL0 || storage == STORAGE_ALL)
            DB_update_media_DB_intl_add(STORAGE_INTL0);
        else if (storage == STORAGE_EXTL)
            DB_update_media_DB_intl_add(STORAGE_EXTL);
    }
    return 0;
}

int DB_update_media_DB_intl_add(int storage)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL) {
        SCN_NOTE("db structure is null\n");
        return 0;
    }
    const db_st* db = cpdb_entry_get_db(storage);
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    MTPUIDB& r = *pstMTPUIDB;
    // Slots 0 and 1 are not listed, and a database without an entry table adds nothing.
    for (int i = 2; db->m_p_entry_info != nullptr && i < db->count; i++) {
        if (stop_requested())
            return kStopped;
        const entry_info& e = db->m_p_entry_info[i];
        // The list holds global indices: with an offset of 1000, slot 5 is stored as 1005. Once
        // the list is full, further files are passed over.
        if (e.is_deleted == 0 && e.ext_info >= 0 && e.ext_info <= EXT_INFO_LAST_MUSIC && r.music_count < MTPUIDB_MAX)
            r.list[r.music_count++] = i + offset;
    }
    return 0;
}

int DB_update_media_DB_intl_remove(int storage)
{
    MTPUIDB& r = *pstMTPUIDB;
    int cleared = 0;
    for (int i = 0; i < r.music_count; i++) {
        if (FDB_get_storage_type_from_db_index(r.list[i]) == storage) {
            r.list[i] = 0;
            cleared++;
        }
    }
    // Packing waits until the loop is done, so that no entry moves while the list is being walked.
    if (cleared > 0)
        r.music_count = DB_remove_null_entry(r.list, r.music_count);
    return 0;
}

int DB_update_media_DB_by_delete_file(int storage)
{
    const db_st* db = cpdb_entry_get_db(storage);
    if (db == nullptr || db->m_p_entry_info == nullptr)
        SCN_NOTE("db structure is null\n");
    MTPUIDB& r = *pstMTPUIDB;
    int cleared = 0;
    for (int i = 0; i < r.music_count; i++) {
        int db_index = r.list[i];
        // Such an index has no file entry to look up, so it is left in place here.
        if (DB_info_is_invalid_index(db_index) || DB_is_CUE_db_index(db_index))
            continue;
        const entry_info* e = FDB_info_get_entry_p(db_index);
        if (e != nullptr && e->is_deleted != 0) {
            ai_audio_delete(db_index);
            r.list[i] = 0;
            cleared++;
        }
    }
    if (cleared > 0)
        r.music_count = DB_remove_null_entry(r.list, r.music_count);
    return 0;
}

// Packs in place and keeps the order. The write position never passes the read position, so no
// unread entry is overwritten; the freed tail is zeroed and the new count returned.
int DB_remove_null_entry(int32_t* array, int n)
{
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (DB_info_is_invalid_index(array[i]) == 0)
            array[kept++] = array[i];
    for (int i = kept; i < n; i++)
        array[i] = 0;
    return kept;
}

int FDB_save_media_DB()
{
    ai_audio_save_info();
    const MTPUIDB& r = *pstMTPUIDB;
    uint32_t header[2] = {MEDIA_DB_MAGIC, 0};
    // The order is marked reusable only with shuffle on and one shuffle entry for each file in the
    // play list's total.
    header[1] = setting_GetMusicShuffle() == 1 && r.shuffle_count == KQ_UPCALL(DB_hooks(), UI_DRV_GetTotalMusicFileNum) ? 1u : 0u;

    db_file_replace(MEDIA_DB_PATH, {{header, sizeof header}, {&r, sizeof r}});
    return 0;
}

int FDB_load_media_DB()
{
    int fd = ::open(kq_device_path(MEDIA_DB_PATH).c_str(), O_RDONLY);
    if (fd < 0) {
        refuse_loaded_list(false);
        return 0;
    }
    uint32_t header[2] = {};
    // The magic alone is enough: when the second word is missing it stays 0, and the saved order
    // is then not reused.
    if (db_file_read_up_to(fd, header, sizeof header) < sizeof header / 2 || header[0] != MEDIA_DB_MAGIC) {
        ::close(fd);
        refuse_loaded_list(false);
        return 0;
    }
    FDB_useStoredShuffleList = static_cast<int>(header[1]);
    // A short file leaves the tail of the record as it was.
    db_file_read_up_to(fd, pstMTPUIDB, sizeof *pstMTPUIDB);
    ::close(fd);
    // The check runs after the read because the record is filled in place; until it passes, the
    // counts and indices must not be used.
    if (!record_is_sound(*pstMTPUIDB, FDB_useStoredShuffleList))
        refuse_loaded_list(true);
    return 0;
}
