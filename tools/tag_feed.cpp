/*
 * Starts a tag scan, lets the library build's own feed send the covered storages through it, and
 * ends with a finish or a cancel. The feed reports each file to a callback that gets no context,
 * so the counters are reached through a file-wide pointer set by each call; two runs may not
 * overlap. The build's stop flag is borrowed for the run and put back after it.
 */
#include "tools/tag_feed.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"

namespace {

tag_feed_counts* counting = nullptr;

void count_file(int, int result)
{
    tag_feed_counts& c = *counting;
    ++c.files;
    if (result == 2)
        ++c.cue_sheets;
    // Result 2 is counted twice, as a cue sheet and as a read tag.
    if (result >= 1)
        ++c.read;
    else if (result == 0)
        ++c.unchanged;
    else
        ++c.failed;
}

constexpr db_build_watch kCountingWatch = {.stop_check = nullptr, .file_fed = count_file};

}  // namespace

int tag_feed(int present, int storages, int kind, const std::atomic<int>* stop, tag_feed_counts* counts)
{
    tag_feed_counts ignored;
    counting = counts != nullptr ? counts : &ignored;
    if (gTDB == nullptr || tdb_scan_start(present, storages, kind) != 1)
        return -1;
    const int fed = gTDBDATA.scan_storages;
    const int before = flag_DB_make_force_stop.load();
    if (stop != nullptr && stop->load() != 0)
        flag_DB_make_force_stop.store(1);
    DB_set_build_watch(&kCountingWatch);
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL}) {
        const int bit = storage == STORAGE_INTL0 ? TDB_RESCAN_INTERNAL : TDB_RESCAN_SD;
        const db_st* db = cpdb_entry_get_db(storage);
        // A storage without a built database has nothing to feed.
        if ((fed & bit) != 0 && db != nullptr && db->m_p_entry_info != nullptr && db->count >= 2)
            DB_give_info_to_tagDB(storage);
    }
    DB_set_build_watch(nullptr);
    const bool stopped = flag_DB_make_force_stop.load() == 1;
    flag_DB_make_force_stop.store(before);
    if (stopped) {
        tdb_scan_cancel();
        return 0;
    }
    tdb_scan_finish();
    tdb_list_prepare((present >> 1) & 1);
    return 1;
}
