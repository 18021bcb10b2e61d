#include "tools/tag_feed.h"

#include "library/db/file_db.h"
#include "library/db/tag_db.h"

#include <cstdint>
#include <vector>

namespace {

struct folder_frame {
    int local;
    int dir_id;
    int next_child;  // local index of the next sub-folder to enter, 0 none
};

bool stopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed) != 0; }

// The music files of one folder: false when the stop flag was met.
bool feed_files(int storage, int folder, const std::atomic<int>* stop, tag_feed_counts* counts)
{
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    for (int f = cpdb_entry_get_first_sub_file_index(storage, folder); f > 0; f = cpdb_entry_get_next_index(storage, f)) {
        if (stopped(stop))
            return false;
        const entry_info* e = cpdb_entry_get_entry_p(storage, f);
        if (e == nullptr || e->is_deleted != 0 || e->name == nullptr || e->ext_info < 0 ||
            e->ext_info > EXT_INFO_LAST_MUSIC)
            continue;
        uint32_t cue_offset = 0, cue_size = 0;
        int audio_id = 0;
        // The tag database keeps the low 32 bits of a size, as the file status of the device does.
        const long long size = static_cast<long long>(e->file.size & 0xFFFFFFFFu);
        const int r = tdb_scan_set_file(0, e->name, size, e->file.mtime, offset + f, &cue_offset, &cue_size, &audio_id);
        ++counts->files;
        if (r == 2)
            ++counts->cue_sheets;
        if (r >= 1)
            ++counts->read;
        else if (r == 0)
            ++counts->unchanged;
        else
            ++counts->failed;
    }
    return true;
}

bool feed_storage(int storage, const std::atomic<int>* stop, tag_feed_counts* counts)
{
    tdb_scan_set_storage_type(storage == STORAGE_EXTL ? TDB_STORAGE_SD : TDB_STORAGE_INTERNAL);
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    // An explicit stack: a deep tree costs no call depth.
    std::vector<folder_frame> stack{{1, 0, cpdb_entry_get_first_sub_dir_index(storage, 1)}};
    while (!stack.empty()) {
        folder_frame& top = stack.back();
        if (top.next_child > 0) {
            const int child = top.next_child;
            top.next_child = cpdb_entry_get_next_index(storage, child);
            const entry_info* e = cpdb_entry_get_entry_p(storage, child);
            if (e == nullptr || e->is_deleted != 0 || e->name == nullptr || e->ext_info != EXT_INFO_FOLDER)
                continue;
            int dir_id = -1;
            tdb_scan_enter_directory(e->name, offset + child, &dir_id);
            stack.push_back({child, dir_id, cpdb_entry_get_first_sub_dir_index(storage, child)});
            continue;
        }
        const folder_frame done = top;
        stack.pop_back();
        if (!feed_files(storage, done.local, stop, counts))
            return false;
        if (!stack.empty() && done.dir_id >= 0)
            tdb_scan_exit_directory();
    }
    return true;
}

}  // namespace

int tag_feed(int present, int storages, int kind, const std::atomic<int>* stop, tag_feed_counts* counts)
{
    tag_feed_counts ignored;
    if (counts == nullptr)
        counts = &ignored;
    if (gTDB == nullptr || tdb_scan_start(present, storages, kind) != 1)
        return -1;
    const int fed = gTDBDATA.scan_storages;
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL}) {
        const int bit = storage == STORAGE_INTL0 ? TDB_RESCAN_INTERNAL : TDB_RESCAN_SD;
        const db_st* db = cpdb_entry_get_db(storage);
        // A storage without a built database has nothing to feed.
        if ((fed & bit) == 0 || db == nullptr || db->m_p_entry_info == nullptr || db->count < 2)
            continue;
        if (!feed_storage(storage, stop, counts)) {
            tdb_scan_cancel();
            return 0;
        }
    }
    tdb_scan_finish();
    tdb_list_prepare((present >> 1) & 1);
    return 1;
}
