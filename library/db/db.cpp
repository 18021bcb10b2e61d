// The library build: one thread at a time loads each storage's saved file
// database or scans the storage again, brings the music list and the tag
// database up to date, rebuilds the track lists and saves what was scanned.
// Another thread may stop it; a stopped build frees what it built and
// leaves the library marked unusable.
#include "library/db/db.h"

#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/storage_scan.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/kq_file.h"
#include "system/base/layer_hooks.h"
#include "system/settings/setting.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

pthread_t DB_thread;

namespace {

// Guards DB_thread and DB_thread_joinable: the scenario thread's DB_make_DB
// and DB_destroy on the tear-down's thread may both come to join the last
// build, and only the one that takes the flag joins it.
kq_mutex DB_thread_mutex;
bool DB_thread_joinable = false;

// Joins the last build's thread, unless another caller has taken it.
void join_last_build()
{
    pthread_t thread;
    {
        std::lock_guard<kq_mutex> hold(DB_thread_mutex);
        if (!DB_thread_joinable)
            return;
        thread = DB_thread;
        DB_thread_joinable = false;
    }
    // Outside the lock: a build being stopped may take a while to end.
    pthread_join(thread, nullptr);
}

constexpr int kStatePollsWhileStarting = 100000;

// Which storages a build scanned (the rest were loaded).
enum rescanned : int { RESCANNED_NONE = 0, RESCANNED_INTERNAL = 1, RESCANNED_SD = 2, RESCANNED_BOTH = 3 };

bool stop_check(const char* where) { return DB_check_force_stop(where) != 0; }

// The build's run: what it read from its request, and the album-art cache
// thread it may have started, which must end before the build does.
struct build_run {
    int storage;
    int make_list;
    int intl_fs_type;
    int extl_fs_type;
    int force;
    int rescanned = RESCANNED_NONE;
    bool art_thread = false;
};

// The tag phase runs on POSIX descriptors, with the album-art cache thread
// beside it.
void start_tag_phase(build_run& run)
{
    set_use_posix_file_api(1);
    KQ_UPCALL(DB_hooks(), Albumart_Cache_Thread_Init);
    run.art_thread = true;
}

void end_tag_phase(build_run& run)
{
    if (run.art_thread)
        KQ_UPCALL(DB_hooks(), Albumart_Cache_Thread_Wait_Destroy);
    run.art_thread = false;
    set_use_posix_file_api(0);
}

void end_by_completion()
{
    setting_SetDBUpdating(0);
    setting_SaveUserSetting();
    flag_DB_make_force_stop.store(0, std::memory_order_relaxed);
    KQ_UPCALL(DB_hooks(), SCN_DB_DB_creation_complete);
    DB_thread_state.store(0);
}

// The clean-up emptied the music list of the stopped build's storages: their
// saved databases must not load beside it at the next build, which scans
// them instead.
void forget_saved_databases(int storage)
{
    for (int s : {STORAGE_INTL0, STORAGE_EXTL})
        if (storage == s || storage == STORAGE_ALL)
            ::unlink(kq_device_path(cpdb_entry_get_dbfile_path(s)).c_str());
}

void end_by_stop(build_run& run)
{
    // A stop before the tag scan began leaves the cache thread running: it
    // saves its queue when it sees the flag, and is joined before the flag
    // goes back to 0, or it would run on after the build.
    if (run.art_thread)
        end_tag_phase(run);
    setting_SetDBUpdating(0);
    setting_SaveUserSetting();
    const int storage = current_target_storage.load(std::memory_order_relaxed);
    DB_thread_cleanup(storage);
    forget_saved_databases(storage);
    KQ_UPCALL(DB_hooks(), SCN_DB_set_is_DB_valid, 0);
    flag_DB_make_force_stop.store(0, std::memory_order_relaxed);
    tdb_scan_cancel();
    DB_thread_state.store(0);
}

enum class ending { completed, stopped };

// A scan's result: false when it failed (logged), true to go on (a stop
// returns -1000 and is caught by the next check).
bool scan_went_on(int result)
{
    if (result != 0 && result != DB_MAKE_STOPPED) {
        kq_scn_note("DB_make_DB_thread_func", "ret : %d\n", result);
        return false;
    }
    return true;
}

bool loaded(int storage) { return cpdb_entry_db_initialize(storage) == 0; }

// The tag scan of a tag phase already started, which it ends.
ending run_tag_scan(build_run& run, int mode)
{
    if (stop_check("tag scan"))
        return ending::stopped;
    DB_make_TDB(mode, run.storage, run.force);
    end_tag_phase(run);
    return ending::completed;
}

// The track lists, once the storages the tag scan did not feed (one loaded
// beside a scanned one, or all of them when none was scanned) are linked to
// the history.
ending make_track_lists(build_run& run)
{
    DB_link_history_to_loaded_db(run.storage);
    DB_thread_state.store(2);
    if (stop_check("track lists"))
        return ending::stopped;
    KQ_CUE_parse_all_and_make_other_info(run.storage);
    return ending::completed;
}

ending after_loading(build_run& run);
ending after_scan(build_run& run);

// Each storage's database is loaded, or scanned when it cannot be.
ending load_or_scan(build_run& run)
{
    const int S = run.storage;
    if (S == STORAGE_INTL0 || S == STORAGE_EXTL) {
        const int fs_type = S == STORAGE_INTL0 ? run.intl_fs_type : run.extl_fs_type;
        if (stop_check("load"))
            return ending::stopped;
        if (loaded(S)) {
            if (stop_check("loaded"))
                return ending::stopped;
            if (S == STORAGE_EXTL) {
                DB_update_media_DB(STORAGE_EXTL, 0, 1);
                DB_info_set_is_EXTL_exist(1);
            }
            return after_loading(run);
        }
        FDB_useStoredShuffleList = 0;
        TLIST_destroy(S, 1);
        if (stop_check("scan"))
            return ending::stopped;
        if (!scan_went_on(DB_make_db_by_scan(S, 0, run.make_list, fs_type)))
            return ending::completed;
        run.rescanned = S == STORAGE_INTL0 ? RESCANNED_INTERNAL : RESCANNED_SD;
        return after_scan(run);
    }

    if (stop_check("load internal"))
        return ending::stopped;
    const bool internal = loaded(STORAGE_INTL0);
    if (stop_check("load SD card"))
        return ending::stopped;
    const bool sd = loaded(STORAGE_EXTL);
    if (internal && sd) {
        if (stop_check("loaded"))
            return ending::stopped;
        DB_check_reserved_folder();
        DB_info_set_is_EXTL_exist(1);
        return after_loading(run);
    }
    if (internal != sd) {
        // One storage loaded: the other's files leave the music list and are
        // appended again behind the kept ones after its scan.
        const int scanned = internal ? STORAGE_EXTL : STORAGE_INTL0;
        if (stop_check("loaded one"))
            return ending::stopped;
        DB_update_media_DB(scanned, 0, 0);
        run.make_list = 0;
        FDB_useStoredShuffleList = 0;
        TLIST_destroy(scanned, 1);
        if (stop_check("scan"))
            return ending::stopped;
        const int fs_type = scanned == STORAGE_INTL0 ? run.intl_fs_type : run.extl_fs_type;
        if (!scan_went_on(DB_make_db_by_scan(scanned, 0, run.make_list, fs_type)))
            return ending::completed;
        run.rescanned = scanned == STORAGE_INTL0 ? RESCANNED_INTERNAL : RESCANNED_SD;
        return after_scan(run);
    }
    FDB_useStoredShuffleList = 0;
    TLIST_destroy(STORAGE_ALL, 1);
    if (stop_check("scan internal"))
        return ending::stopped;
    if (!scan_went_on(DB_make_db_by_scan(STORAGE_INTL0, 0, run.make_list, run.intl_fs_type)))
        return ending::completed;
    if (stop_check("scan SD card"))
        return ending::stopped;
    if (!scan_went_on(DB_make_db_by_scan(STORAGE_EXTL, 0, 0, run.extl_fs_type)))
        return ending::completed;
    run.rescanned = RESCANNED_BOTH;
    return after_scan(run);
}

// After a scan: the music list, the tag scan, the track lists and the saves.
ending after_scan(build_run& run)
{
    const int S = run.storage;
    if (S == STORAGE_INTL0 || S == STORAGE_ALL)
        DB_check_reserved_folder();
    if (S == STORAGE_EXTL || S == STORAGE_ALL)
        DB_info_set_is_EXTL_exist(1);
    if (stop_check("music list"))
        return ending::stopped;
    const bool partial = S == STORAGE_ALL && run.rescanned != RESCANNED_BOTH;
    const int list_storage = !partial ? S : run.rescanned == RESCANNED_INTERNAL ? STORAGE_INTL0 : STORAGE_EXTL;
    DB_update_media_DB(list_storage, run.make_list, 1);

    DB_thread_state.store(3);
    start_tag_phase(run);
    int mode = run.rescanned == RESCANNED_INTERNAL ? 0 : run.rescanned == RESCANNED_SD ? 1 : 2;
    if (partial) {
        const int other = run.rescanned == RESCANNED_INTERNAL ? TDB_RESCAN_SD : TDB_RESCAN_INTERNAL;
        if ((tdb_scan_check_scan_necessity(3) & other) != 0)
            mode = 2;
    }
    if (run_tag_scan(run, mode) == ending::stopped || make_track_lists(run) == ending::stopped)
        return ending::stopped;

    if ((run.rescanned & RESCANNED_INTERNAL) != 0) {
        if (stop_check("save internal"))
            return ending::stopped;
        FDB_entry_save_db(STORAGE_INTL0);
    }
    if ((run.rescanned & RESCANNED_SD) != 0) {
        if (stop_check("save SD card"))
            return ending::stopped;
        FDB_entry_save_db(STORAGE_EXTL);
    }
    if (stop_check("save music list"))
        return ending::stopped;
    FDB_save_media_DB();
    DB_thread_state.store(1);
    return ending::completed;
}

// Nothing was scanned: the tag database is checked, scanned where it is out
// of date, and the track lists are rebuilt. Nothing is saved.
ending after_loading(build_run& run)
{
    const int S = run.storage;
    if (S == STORAGE_INTL0) {
        DB_check_reserved_folder();
        DB_info_set_is_EXTL_exist(0);
    }
    DB_thread_state.store(3);
    const int n = tdb_scan_check_scan_necessity(S == STORAGE_INTL0 ? 1 : S == STORAGE_EXTL ? 2 : 3);
    if (n == 0) {
        if (stop_check("tag lists"))
            return ending::stopped;
        tdb_list_prepare(S != STORAGE_INTL0 ? 1 : 0);
    } else {
        const int mode = n == 1 ? 0 : n == 2 ? 1 : n == 3 ? 2 : 3;
        KQ_CUE_move_file_info_to_spare(mode);
        start_tag_phase(run);
        if (run_tag_scan(run, mode) == ending::stopped)
            return ending::stopped;
    }
    return make_track_lists(run);
}

}  // namespace

// The scenario layer asks for builds on its own thread, so requests never race.
int DB_make_DB(int storage_type, int make_music_list, int intl_fs_type, int extl_fs_type, int force_tag_rescan)
{
    if (storage_type < 0 || storage_type > 2) {
        SCN_NOTE("storage_type out of bound !! \n");
        return DB_MAKE_REFUSED;
    }
    int idle = 0;
    if (!DB_thread_state.compare_exchange_strong(idle, 1)) {
        SCN_NOTE("a build is running (state %d)\n", idle);
        return DB_MAKE_REFUSED;
    }
    // The previous build has set its state to 0 as its last act.
    join_last_build();
    // A stop that read state 2 or 3 just as the previous build completed
    // wrote the flag after that build cleared it; this build must not see it.
    flag_DB_make_force_stop.store(0, std::memory_order_relaxed);
    auto* request = static_cast<db_make_request*>(std::malloc(sizeof(db_make_request)));
    if (request == nullptr) {
        SCN_NOTE("cannot create DB creatng thread!\n");
        DB_thread_state.store(0);
        return DB_MAKE_REFUSED;
    }
    *request = db_make_request{storage_type, make_music_list, intl_fs_type, extl_fs_type, force_tag_rescan};
    // The handle and its flag are set together: a joiner never sees the flag
    // without this thread's handle.
    std::lock_guard<kq_mutex> hold(DB_thread_mutex);
    if (pthread_create(&DB_thread, nullptr, DB_make_DB_thread_func, request) != 0) {
        SCN_NOTE("cannot create DB creatng thread!\n");
        std::free(request);
        DB_thread_state.store(0);
        return DB_MAKE_REFUSED;
    }
    DB_thread_joinable = true;
    return 0;
}

int DB_stop_DB_make()
{
    if (DB_thread_state.load() == 0)
        return 0;
    // Starting or finishing: the flag is never set then, so a finishing
    // build completes; a starting one is stopped once it runs.
    bool gave_up = false;
    for (int polls = 0; DB_thread_state.load() == 1;) {
        ::usleep(100);
        if (++polls >= kStatePollsWhileStarting) {
            SCN_NOTE("error in while statement \n");
            gave_up = true;
            break;
        }
    }
    const int state = DB_thread_state.load();
    if (!gave_up && (state == 2 || state == 3))
        flag_DB_make_force_stop.store(1, std::memory_order_relaxed);
    while (DB_thread_state.load() != 0)
        ::usleep(50);
    return 0;
}

void* DB_make_DB_thread_func(void* data)
{
    db_mark_build_thread();
    auto* request = static_cast<db_make_request*>(data);
    build_run run{request->storage_type, request->make_music_list, request->intl_fs_type, request->extl_fs_type,
                  request->force_tag_rescan};
    current_target_storage.store(run.storage, std::memory_order_relaxed);
    std::free(request);
    // Saved at once: a build cut short by a power loss leaves the flag at 1,
    // and the next start asks for a full rebuild.
    setting_SetDBUpdating(1);
    setting_SaveUserSetting();
    if (run.storage < 0 || run.storage > 2) {
        SCN_ERROR("invalid arguments!\n");
        end_by_completion();
        return nullptr;
    }
    DB_thread_state.store(2);
    if (load_or_scan(run) == ending::stopped)
        end_by_stop(run);
    else
        end_by_completion();
    return nullptr;
}

int DB_thread_cleanup(int storage)
{
    switch (storage) {
    case STORAGE_ALL:
        DB_entry_destroy(STORAGE_INTL0);
        DB_entry_destroy(STORAGE_EXTL);
        DB_init_media_DB();
        DB_info_set_is_EXTL_exist(0);
        break;
    case STORAGE_INTL0:
        DB_entry_destroy(STORAGE_INTL0);
        DB_init_media_DB();
        break;
    case STORAGE_EXTL:
        DB_entry_destroy(STORAGE_EXTL);
        DB_info_set_is_EXTL_exist(0);
        break;
    default:
        return 0;
    }
    // What a stopped load or scan left behind.
    if (FDB_LOAD_fp != nullptr)
        std::fclose(FDB_LOAD_fp);
    FDB_LOAD_fp = nullptr;
    std::free(FDB_LOAD_buf);
    FDB_LOAD_buf = nullptr;
    cpdb_entry_db_destroy(&FDB_buf_data_st);
    TLIST_destroy(storage, 1);
    return 0;
}

namespace {

// One row per tag-scan mode: the storages present and scanned (bit 0 the
// internal storage, bit 1 the SD card) and the storages fed in order.
struct tag_scan_mode {
    int present_alone;  // present when the build is of one storage
    int scan;
    int feed[2];        // -1: none
    int card_alone;     // tdb_list_prepare's card flag when the build is of one storage
};

constexpr tag_scan_mode kTagScanModes[] = {
    {.present_alone = 1, .scan = 1, .feed = {STORAGE_INTL0, -1}, .card_alone = 0},
    {.present_alone = 3, .scan = 2, .feed = {STORAGE_EXTL, -1}, .card_alone = 1},
    {.present_alone = 3, .scan = 3, .feed = {STORAGE_INTL0, STORAGE_EXTL}, .card_alone = 1},
};

}  // namespace

void DB_make_TDB(int mode, int storage, int force_tag_rescan)
{
    if (mode < 0 || mode > 2) {
        SCN_NOTE("exceptional case\n");
        return;
    }
    const tag_scan_mode& m = kTagScanModes[mode];
    const bool both = storage == STORAGE_ALL;
    if (stop_check("tag scan start"))
        return;
    tdb_scan_start(both ? 3 : m.present_alone, m.scan, force_tag_rescan == 1 ? 2 : 0);
    for (int fed : m.feed) {
        if (fed < 0)
            continue;
        if (stop_check("tag feed"))
            return;
        DB_give_info_to_tagDB(fed);
    }
    if (stop_check("tag scan finish"))
        return;
    tdb_scan_finish();
    if (stop_check("tag lists"))
        return;
    tdb_list_prepare(both ? 1 : m.card_alone);
}


// ---------------------------------------------------------------------------
// The library's lifetime

int DB_initialize_onBooting()
{
    FDB_initialize();
    FDB_load_media_DB();
    tdb_open();
    DB_open_jpeg_return();
    return 0;
}

void DB_destroy()
{
    // No build may run on while the library it builds is freed.
    DB_stop_DB_make();
    join_last_build();
    FDB_save_media_DB();
    tdb_close();
    TLIST_destroy_all(0);
    // A missing file is not made here: a stamp alone would be a damaged
    // database at the next start.
    if (::access(kq_device_path(cpdb_entry_get_dbfile_path(STORAGE_INTL0)).c_str(), F_OK) == 0)
        FDB_update_free_size(STORAGE_INTL0);
    DB_close_jpeg_return();
    FDB_destroy();
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    KQ_UPCALL(DB_hooks(), kq_image_release_albumart_info);
}

int DB_destory_EXTL_DB()
{
    DB_entry_destroy(STORAGE_EXTL);
    DB_update_media_DB(STORAGE_EXTL, 0, 0);
    tdb_remove_sd_card();
    TLIST_destroy(STORAGE_EXTL, 1);
    return 0;
}
