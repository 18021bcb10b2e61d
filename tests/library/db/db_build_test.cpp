// The library build on its own thread over real device roots: which storages
// are loaded or scanned and what is saved, the music list's order, the SD
// card inserted and removed, the refusals, a stop at every one of its checks,
// the mend of a stop that raced a build's completion, and the finished
// build's thread joined once by two joiners.
#include "library/db/db.h"

#include "library/art/albumart_cache_thread.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_list.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/library_build.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Joins of one watched thread, seen by standing in for pthread_join in this
// test program (the program's own definition comes before the C library's;
// the call goes on to the next one, the sanitizer's or the C library's).
// The first join of the watched thread waits until the test lets it go; a
// second one is counted and not passed on, where it would be undefined.
// Every other join passes straight through.
namespace join_watch {

kq_mutex lock;  // the fields below
std::condition_variable_any changed;
std::atomic<bool> armed{false};
pthread_t watched;
int joins = 0;
bool first_waiting = false;
bool let_go = false;

void arm(pthread_t thread)
{
    std::lock_guard<kq_mutex> hold(lock);
    watched = thread;
    joins = 0;
    first_waiting = false;
    let_go = false;
    armed.store(true);
}

void release()
{
    std::lock_guard<kq_mutex> hold(lock);
    let_go = true;
    changed.notify_all();
}

}  // namespace join_watch

extern "C" int pthread_join(pthread_t thread, void** result)
{
    using join_fn = int (*)(pthread_t, void**);
    static const join_fn next = reinterpret_cast<join_fn>(dlsym(RTLD_NEXT, "pthread_join"));
    if (join_watch::armed.load() && pthread_equal(thread, join_watch::watched)) {
        std::unique_lock<kq_mutex> hold(join_watch::lock);
        if (++join_watch::joins > 1)
            return EINVAL;
        join_watch::first_waiting = true;
        join_watch::changed.notify_all();
        join_watch::changed.wait_for(hold, std::chrono::seconds(30), [] { return join_watch::let_go; });
    }
    return next(thread, result);
}

namespace {

constexpr const char* kPartitions =
    "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n";

const std::vector<std::string> kInternalFiles = {"/nand2/Music/A/1.mp3", "/nand2/Music/A/2.flac",
                                                 "/nand2/Music/B/3.mp3", "/nand2/top.wav"};
const std::vector<std::string> kCardFiles = {"/sd/S/4.mp3", "/sd/5.flac"};

// The steps a build took, from its stop checks: the feed's per-file and
// per-folder checks left out.
std::vector<std::string> steps_of(const std::vector<std::string>& checks)
{
    std::vector<std::string> steps;
    for (const std::string& c : checks)
        if (c != "tag feed file" && c != "tag feed folder")
            steps.push_back(c);
    return steps;
}

int count_of(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int n = -1;
    if (gTDB != nullptr && sqlite3_prepare_v2(gTDB, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

class DbBuildTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.write("/proc/kq_partitions", kPartitions);
        root.make_dir("/nand1/DB");
        root.make_dir("/nand2/System/.ALBUMIMG");
        for (const std::string& f : kInternalFiles)
            root.write(f, "x");
        for (const std::string& f : kCardFiles)
            root.write(f, "x");
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        DB_initialize_onBooting();
        ASSERT_NE(gTDB, nullptr);
    }
    void TearDown() override
    {
        DB_set_build_watch(nullptr);
        DB_destroy();
        SCN_Message_Queue_Destroy();
    }
    // A power cycle: saved and freed, then loaded as at start-up.
    void restart(const std::vector<std::string>& remove_before_start = {})
    {
        DB_destroy();
        for (const std::string& f : remove_before_start)
            ::unlink(root.host(f).c_str());
        DB_initialize_onBooting();
    }
    // A build as the scenario asks for it: true when it completed with message 54.
    bool build(int storage, int make_list = -1, int force = 0)
    {
        const int m = make_list >= 0 ? make_list : storage == STORAGE_EXTL ? 0 : 1;
        const int intl = storage == STORAGE_EXTL ? 2 : 1;
        const int extl = storage == STORAGE_INTL0 ? 2 : 1;
        return DB_make_DB(storage, m, intl, extl, force) == 0 && wait_for_build_message();
    }
    static std::vector<int> music_list_storages()
    {
        std::vector<int> s;
        for (int i = 0; i < pstMTPUIDB->music_count; i++)
            s.push_back(FDB_get_storage_type_from_db_index(pstMTPUIDB->list[i]));
        return s;
    }
    std::string saved(const char* device_path) const { return root.exists(device_path) ? root.read(device_path) : ""; }
};

const std::vector<std::string> kFirstBuild = {
    "load internal", "load SD card", "scan internal", "scan SD card", "music list", "tag scan",
    "tag scan start", "tag feed", "tag feed storage", "tag feed", "tag feed storage", "tag scan finish",
    "tag lists", "track lists", "save internal", "save SD card", "save music list"};
const std::vector<std::string> kLoadedBuild = {"load internal", "load SD card", "loaded", "tag lists", "track lists"};

}  // namespace

TEST_F(DbBuildTest, FirstBuildScansTagsAndSavesEverythingAndTheNextStartOnlyLoads)
{
    HeldBuild watch("");
    ASSERT_TRUE(build(STORAGE_ALL));
    EXPECT_EQ(steps_of(watch.checks()), kFirstBuild);
    EXPECT_EQ(DB_get_DB_thread_state(), 0);
    EXPECT_EQ(flag_DB_make_force_stop.load(), 0);
    EXPECT_EQ(setting_GetDBUpdating(), 0) << "saved back to 0 at the end";
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 1);
    // The internal storage's music first, then the card's.
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM audio;"), 6);
    for (const char* f : {"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db", MEDIA_DB_PATH})
        EXPECT_TRUE(root.exists(f)) << f;
    EXPECT_EQ(Albumart_Cache_thread_running.load(), 0) << "the cache thread ended with the tag phase";

    restart();
    const std::string internal = saved("/nand1/DB/storage_intl0.db"), card = saved("/nand1/DB/storage_extl.db");
    HeldBuild second("");
    ASSERT_TRUE(build(STORAGE_ALL));
    EXPECT_EQ(steps_of(second.checks()), kLoadedBuild);
    EXPECT_EQ(saved("/nand1/DB/storage_intl0.db"), internal) << "nothing saved";
    EXPECT_EQ(saved("/nand1/DB/storage_extl.db"), card);
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(gTDBDATA.state, TDB_STATE_LISTS_READY);
}

// One saved file missing at start-up: only what it described is scanned,
// tag-scanned and saved again; a scanned storage's music is appended behind
// the loaded one's.
TEST_F(DbBuildTest, AMissingSavedFileRescansOnlyItsStorage)
{
    struct Case {
        const char* name;
        std::vector<std::string> removed;
        std::vector<std::string> steps;  // up to the tag scan
        std::vector<int> list;
        int tag_scanned;  // storage bits
        bool internal_saved, card_saved;
    };
    const Case cases[] = {
        {"internal database", {"/nand1/DB/storage_intl0.db"},
         {"load internal", "load SD card", "loaded one", "scan", "music list", "tag scan"}, {1, 1, 0, 0, 0, 0},
         TDB_RESCAN_INTERNAL, true, false},
        {"card's database", {"/nand1/DB/storage_extl.db"},
         {"load internal", "load SD card", "loaded one", "scan", "music list", "tag scan"}, {0, 0, 0, 0, 1, 1},
         TDB_RESCAN_SD, false, true},
        {"both databases", {"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db"},
         {"load internal", "load SD card", "scan internal", "scan SD card", "music list", "tag scan"},
         {0, 0, 0, 0, 1, 1}, TDB_RESCAN_INTERNAL | TDB_RESCAN_SD, true, true},
        // The music list is lost with it: both storages are scanned again.
        {"music list", {MEDIA_DB_PATH},
         {"load internal", "load SD card", "scan internal", "scan SD card", "music list", "tag scan"},
         {0, 0, 0, 0, 1, 1}, TDB_RESCAN_INTERNAL | TDB_RESCAN_SD, true, true},
    };
    ASSERT_TRUE(build(STORAGE_ALL));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.removed);
        const std::string internal = saved("/nand1/DB/storage_intl0.db"), card = saved("/nand1/DB/storage_extl.db");
        HeldBuild watch("");
        ASSERT_TRUE(build(STORAGE_ALL));
        std::vector<std::string> steps = steps_of(watch.checks());
        steps.resize(std::min(steps.size(), c.steps.size()));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(music_list_storages(), c.list);
        EXPECT_EQ(gTDBDATA.scan_storages, c.tag_scanned);
        EXPECT_EQ(count_of("SELECT COUNT(*) FROM audio;"), 6);
        // A storage that was only loaded keeps its file (re-stamped at power-off only).
        EXPECT_EQ(saved("/nand1/DB/storage_intl0.db") != internal, c.internal_saved);
        EXPECT_EQ(saved("/nand1/DB/storage_extl.db") != card, c.card_saved);
        EXPECT_TRUE(root.exists(MEDIA_DB_PATH));
    }
}

TEST_F(DbBuildTest, ACardInsertedAfterBootIsAppendedAndItsRemovalTakesItsFilesOut)
{
    ASSERT_TRUE(build(STORAGE_INTL0));
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 0);
    // Inserted: the card alone is scanned, its music appended, its database saved.
    HeldBuild watch("");
    ASSERT_TRUE(build(STORAGE_EXTL));
    EXPECT_EQ(steps_of(watch.checks()),
              (std::vector<std::string>{"load", "scan", "music list", "tag scan", "tag scan start", "tag feed",
                                        "tag feed storage", "tag scan finish", "tag lists", "track lists",
                                        "save SD card", "save music list"}));
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 1);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM audio;"), 6);

    // Removed: its database, music and tag lists go.
    EXPECT_EQ(DB_destory_EXTL_DB(), 0);
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 0);
    EXPECT_EQ(cpdb_entry_get_db(STORAGE_EXTL)->m_p_entry_info, nullptr);
    EXPECT_EQ(gTDBDATA.card_present, 0);
    // In again, unchanged: its saved database is loaded and appended once more.
    HeldBuild again("");
    ASSERT_TRUE(build(STORAGE_EXTL));
    EXPECT_EQ(steps_of(again.checks()), (std::vector<std::string>{"load", "loaded", "tag lists", "track lists"}));
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 1);
}

TEST_F(DbBuildTest, RequestsAreRefusedOutsideTheStoragesAndWhileABuildRuns)
{
    for (int storage : {3, -1}) {
        std::string out = captured_stdout([&] { EXPECT_EQ(DB_make_DB(storage, 1, 1, 1, 0), DB_MAKE_REFUSED); });
        EXPECT_NE(out.find("[DB_make_DB] storage_type out of bound !! "), std::string::npos) << out;
        EXPECT_EQ(DB_get_DB_thread_state(), 0);
    }
    HeldBuild held("load internal");
    ASSERT_EQ(DB_make_DB(STORAGE_ALL, 1, 1, 1, 0), 0);
    ASSERT_TRUE(held.wait_held());
    EXPECT_EQ(DB_make_DB(STORAGE_INTL0, 1, 1, 2, 0), DB_MAKE_REFUSED);
    EXPECT_EQ(DB_get_DB_thread_state(), 2) << "the running build goes on";
    EXPECT_EQ(DB_stop_DB_make(), 0);
    EXPECT_EQ(DB_get_DB_thread_state(), 0);
    EXPECT_FALSE(wait_for_build_message());
    EXPECT_EQ(DB_stop_DB_make(), 0) << "idle: at once";
}

// Power-off writes the internal storage's current free size into its saved
// database (so that the next start still loads it), but makes no file
// where there is none: a stamp alone would be a damaged database.
TEST_F(DbBuildTest, PowerOffReStampsOnlyAnExistingInternalDatabase)
{
    ASSERT_TRUE(build(STORAGE_INTL0));
    const std::string before = saved("/nand1/DB/storage_intl0.db");
    ASSERT_GT(before.size(), 16u);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 49999000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
    restart();
    const std::string after = saved("/nand1/DB/storage_intl0.db");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after.substr(12, 4), before.substr(12, 4)) << "the free size, bytes 13 to 16";
    EXPECT_EQ(after.substr(0, 12) + after.substr(16), before.substr(0, 12) + before.substr(16));
    HeldBuild watch("");
    ASSERT_TRUE(build(STORAGE_INTL0));
    EXPECT_EQ(steps_of(watch.checks()), (std::vector<std::string>{"load", "loaded", "tag lists", "track lists"}));

    restart({"/nand1/DB/storage_intl0.db"});
    restart();
    EXPECT_FALSE(root.exists("/nand1/DB/storage_intl0.db"));
}

// A finishing build (state 1) is never stopped: the stop only waits.
TEST_F(DbBuildTest, AStopWhileABuildFinishesWaitsWithoutTheFlag)
{
    DB_set_DB_thread_state(1);
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        EXPECT_EQ(DB_stop_DB_make(), 0);
        returned.store(true);
    });
    EXPECT_FALSE(wait_until([&] { return returned.load(); }, 100)) << "it waits while the build finishes";
    EXPECT_EQ(flag_DB_make_force_stop.load(), 0);
    DB_set_DB_thread_state(0);
    EXPECT_TRUE(wait_until([&] { return returned.load(); }));
    stopper.join();
    EXPECT_EQ(flag_DB_make_force_stop.load(), 0);
}

// A stop that read state 2 just as that build completed writes the flag after
// the build cleared it. The next build must still complete.
TEST_F(DbBuildTest, AStopFlagLeftByARaceDoesNotStopTheNextBuild)
{
    SCN_DB_set_is_DB_valid(1);
    flag_DB_make_force_stop.store(1);
    ASSERT_TRUE(build(STORAGE_INTL0));
    EXPECT_EQ(SCN_DB_get_is_DB_valid(), 1);
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0}));
}

// DB_destroy on the tear-down's thread joins the finished build while the
// scenario thread asks for the next one: the finished thread is joined
// once, by one of them, and the new build runs and is joined later.
TEST_F(DbBuildTest, TwoJoinersOfAFinishedBuildJoinItOnce)
{
    ASSERT_TRUE(build(STORAGE_INTL0));
    join_watch::arm(DB_thread);
    std::thread tear_down([] { DB_destroy(); });
    bool joining = false;
    {
        std::unique_lock<kq_mutex> hold(join_watch::lock);
        joining = join_watch::changed.wait_for(hold, std::chrono::seconds(30), [] { return join_watch::first_waiting; });
    }
    // While the tear-down is inside its join, the scenario asks for a build.
    if (joining) {
        EXPECT_EQ(DB_make_DB(STORAGE_INTL0, 1, 1, 2, 0), 0);
        EXPECT_TRUE(wait_for_build_message());
    }
    join_watch::release();
    tear_down.join();
    join_watch::armed.store(false);
    ASSERT_TRUE(joining) << "DB_destroy joins the finished build";
    {
        std::lock_guard<kq_mutex> hold(join_watch::lock);
        EXPECT_EQ(join_watch::joins, 1) << "the finished build was joined by both";
    }
    // The fixture's DB_destroy joins the new build.
    DB_initialize_onBooting();
}

// ---------------------------------------------------------------------------
// A stop at each check of a build

struct StopCase {
    const char* check;
    int nth;
    bool after_a_first_build;  // the databases load: no scan
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.check << " #" << c.nth << (c.after_a_first_build ? " (loaded)" : ""); }

class DbBuildStop : public DbBuildTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DbBuildStop, LeavesNothingBuiltNoMessageAndTheLibraryUnusable)
{
    const StopCase& c = GetParam();
    if (c.after_a_first_build) {
        ASSERT_TRUE(build(STORAGE_ALL));
        restart();
        // A tag scan owed on the card as well: the loaded build scans its tags.
        if (std::string(c.check).rfind("tag feed", 0) == 0 || std::string(c.check) == "tag scan")
            gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    }
    SCN_DB_set_is_DB_valid(1);
    HeldBuild held(c.check, c.nth);
    ASSERT_EQ(DB_make_DB(STORAGE_ALL, 1, 1, 1, 0), 0);
    ASSERT_TRUE(held.wait_held()) << "never reached";
    EXPECT_EQ(DB_stop_DB_make(), 0);
    EXPECT_EQ(DB_get_DB_thread_state(), 0);
    EXPECT_FALSE(wait_for_build_message()) << "a stopped build sends no message";
    EXPECT_EQ(SCN_DB_get_is_DB_valid(), 0);
    EXPECT_EQ(flag_DB_make_force_stop.load(), 0);
    EXPECT_EQ(setting_GetDBUpdating(), 0);
    EXPECT_EQ(cpdb_entry_get_db(STORAGE_INTL0)->m_p_entry_info, nullptr);
    EXPECT_EQ(cpdb_entry_get_db(STORAGE_EXTL)->m_p_entry_info, nullptr);
    EXPECT_EQ(FDB_buf_data_st.m_p_entry_info, nullptr);
    EXPECT_EQ(pstMTPUIDB->music_count, 0);
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 0);
    EXPECT_EQ(TLIST_file_cnt[0] + TLIST_file_cnt[1], 0);
    EXPECT_NE(gTDBDATA.state, TDB_STATE_SCANNING);
    EXPECT_EQ(Albumart_Cache_thread_running.load(), 0) << "no cache thread outlives the build";
    // Nothing of it stays in the way of the next build.
    DB_set_build_watch(nullptr);
    ASSERT_TRUE(build(STORAGE_ALL));
    EXPECT_EQ(music_list_storages(), (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM audio;"), 6);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheck, DbBuildStop,
    ::testing::Values(StopCase{"load internal", 1, false}, StopCase{"load SD card", 1, false},
                      StopCase{"scan internal", 1, false}, StopCase{"scan SD card", 1, false},
                      StopCase{"music list", 1, false}, StopCase{"tag scan", 1, false},
                      StopCase{"tag scan start", 1, false}, StopCase{"tag feed", 2, false},
                      StopCase{"tag feed storage", 1, false}, StopCase{"tag feed folder", 2, false},
                      StopCase{"tag feed file", 3, false}, StopCase{"tag scan finish", 1, false},
                      StopCase{"tag lists", 1, false}, StopCase{"track lists", 1, false},
                      StopCase{"save internal", 1, false}, StopCase{"save SD card", 1, false},
                      StopCase{"save music list", 1, false}, StopCase{"loaded", 1, true},
                      StopCase{"tag scan", 1, true}, StopCase{"tag feed file", 5, true},
                      StopCase{"tag lists", 1, true}, StopCase{"track lists", 1, true}));
