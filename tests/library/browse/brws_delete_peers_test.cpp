// Deleting from the folder view on trees made by sox, lame, flac and mutagen
// and built by the build thread, checked after each delete against find (the
// survivors python works out from the tree and the selection), the sqlite3
// shell on the saved tag database, and the storage's database file loaded
// again.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/library_build.h"
#include "tests/support/library_tree.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"
#include "tools/play_list_of_files.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Fixture for deletes made through the same named calls the interface uses. build_library makes
// the tree and records the state before, open walks the folder view to a folder, and survivors
// works out what should be left. After the delete, run_scenario_messages plays the scenario
// thread's part, and found and expect_library_matches_find compare the disk and both databases
// with the prediction.
class BrowserDeletePeersTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        // GTEST_SKIP returns from SetUp at the first missing tool, so the handlers are not
        // registered then and the test body does not run. TearDown still runs.
        for (const char* tool : {"sox", "lame", "flac", "sqlite3", "find"})
            if (!tool_exists(tool))
                GTEST_SKIP() << "needs " << tool;
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of setting up: the handlers go before the database, and
        // the base fixture goes last.
        Destroy_FSC2_Handlers();
        DB_destroy();
        BrowserLibraryTest::TearDown();
    }
    // The tree, the outside folder a link points to, and the build thread's library.
    void build_library()
    {
        // The extra files and the link must be on the disk before the build starts, so that the
        // build meets them too. The ASSERTs here only leave this helper, so a test goes on with
        // its next line after one fails.
        make_library_tree(root, {"nand2"});
        root.write("/nand1/Outside/kept.mp3", "kept");
        root.write("/nand2/Music/_Under Score/readme.txt", "a text file");
        ASSERT_EQ(::symlink(root.host("/nand1/Outside").c_str(), root.host("/nand2/Music/_Under Score/outside").c_str()),
                  0);
        DB_initialize_onBooting();
        ASSERT_EQ(DB_make_DB(STORAGE_INTL0, 1, 1, 2, 0), 0);
        // The build runs on another thread; saving or taking the snapshots before its message
        // arrives would race with it.
        ASSERT_TRUE(wait_for_build_message());
        // Both snapshots read files on the disk, so the databases are saved first.
        tdb_save_dbfile_and_resumeinfo();
        system_before_ = system_files();
        albums_before_ = albums_with_songs();
        // The albums whose songs have pictures have their images.
        ASSERT_TRUE(std::any_of(system_before_.begin(), system_before_.end(),
                                [](const auto& f) { return f.first.rfind("./.ALBUMIMG/AB_", 0) == 0; }));
    }
    // Opens a folder of the internal storage by its rows' names.
    void open(const Strings& folders)
    {
        // Category 0 shows the list of storages, and row 0 of that list is the internal storage.
        // With no folder names, the view stays at the storage's top.
        ASSERT_EQ(fsc2_call("EtcBrwSetCategory", {"0"}), 1);
        ASSERT_GE(fsc2_call("EtcBrwSetNextStage", {"0", "reply"}), 0);
        for (const std::string& name : folders) {
            // Rows are read again at each level because opening a folder replaces the list, and
            // positions count within the current list only.
            const Strings shown = rows();
            // Folder rows are shown in square brackets, so "Music" is looked up as "[Music]", and
            // a folder itself named "[Empty]" appears as "[[Empty]]".
            const auto at = std::find(shown.begin(), shown.end(), "[" + name + "]");
            ASSERT_NE(at, shown.end()) << name;
            ASSERT_GE(fsc2_call("EtcBrwSetNextStage", {std::to_string(at - shown.begin()), "reply"}), 0) << name;
        }
    }
    // The device paths of the rows at the positions of the folder `folder`.
    Strings paths_of(const std::string& folder, const std::vector<int>& positions)
    {
        // Reads the live display list, so it has to be called while the folder is open and before
        // the delete changes the rows.
        Strings out;
        for (int p : positions) {
            char path[2048];
            EXPECT_EQ(DB_info_get_filepath(brws_info_p->mDisplayList[p], path), 0);
            out.push_back(path);
            // rfind with position 0 matches at the start only, so this checks that the path begins
            // with the folder.
            EXPECT_EQ(out.back().rfind(folder, 0), 0u) << out.back();
        }
        return out;
    }
    std::string survivors(const Strings& selected)
    {
        // The script looks at the tree as it is now, so this must run before the delete. Its
        // output is compared as a whole with found(), so both need the same form and order.
        std::vector<std::string> argv = {"/usr/bin/python3", KQ_SOURCE_DIR "/tests/library/browse/delete_survivors.py",
                                         root.dir(), "/nand2"};
        argv.insert(argv.end(), selected.begin(), selected.end());
        const ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::string found()
    {
        // The shell takes the argument after the script as $0, here the root. The System folder is
        // pruned because it is checked separately. find does not follow links, so the link is
        // listed but not what lies behind it. Sorting in the C locale gives byte order whatever
        // the machine's language.
        const ToolResult r = run_tool({"/bin/sh", "-c",
                                       "find \"$0/nand2\" -mindepth 1 -path \"$0/nand2/System\" -prune -o -print | "
                                       "LC_ALL=C sort",
                                       root.dir()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Every file below /nand2/System with its bytes' digest.
    std::map<std::string, std::string> system_files()
    {
        std::map<std::string, std::string> files;
        const ToolResult r = run_tool({"/bin/sh", "-c", "cd \"$0\" && find . -type f -exec md5sum {} +",
                                       root.host("/nand2/System")});
        // An md5sum line is 32 hex digits, two separator characters and then the name, so the name
        // starts at 34. Names keep find's leading "./".
        for (const std::string& line : lines_of(r.out))
            files[line.substr(34)] = line.substr(0, 32);
        return files;
    }
    std::set<std::string> albums_with_songs()
    {
        // Asks the saved database file, so a caller has to save before it to see the current
        // songs.
        std::set<std::string> ids;
        for (const std::string& id :
             lines_of(sqlite_cli(host_tag_db(), "SELECT DISTINCT album_id FROM audio ORDER BY album_id;")))
            ids.insert(id);
        return ids;
    }
    // Runs the scenario messages the delete queued, as the scenario thread does.
    void run_scenario_messages()
    {
        // Runs until the queue is empty, so messages queued by a handler are run as well. Each
        // message is destroyed here after its handler, including those that have no handler.
        while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
            if (m->handler != nullptr)
                m->handler(m->data);
            message_queue_destroy_message(m);
        }
    }
    // The checks after a delete: the tag database against find, the system
    // folder, the saved database against find.
    void expect_library_matches_find()
    {
        // The sqlite3 shell sees only what has been saved, so this comes before every query below.
        tdb_save_dbfile_and_resumeinfo();
        const ToolResult names = run_tool(
            {"/bin/sh", "-c",
             "find \"$0/nand2\" -type f \\( -name '*.flac' -o -name '*.mp3' \\) -printf '%f\\n' | LC_ALL=C sort",
             root.dir()});
        // Base names are compared without DISTINCT, so a name found in two folders must appear
        // twice on both sides. Binary collation matches the C locale sort.
        EXPECT_EQ(sqlite_cli(host_tag_db(), "SELECT file_name FROM audio ORDER BY file_name COLLATE BINARY;"),
                  names.out);

        // Only the pictures of albums left without songs go from the system folder.
        const std::set<std::string> albums = albums_with_songs();
        std::map<std::string, std::string> expected = system_before_;
        // An album with id 7 that has lost its last song takes "./.ALBUMIMG/AB_7.AB1" off the
        // expected list. Erasing a name that is not there does nothing, so albums without a
        // picture need no special case.
        for (const std::string& id : albums_before_)
            if (albums.count(id) == 0)
                expected.erase("./.ALBUMIMG/AB_" + id + ".AB1");
        std::map<std::string, std::string> now = system_files();
        Strings expected_names, now_names;
        for (const auto& f : expected)
            expected_names.push_back(f.first);
        for (const auto& f : now)
            now_names.push_back(f.first);
        // Only names are compared, not digests, so a file whose bytes changed still passes here.
        EXPECT_EQ(now_names, expected_names);

        // The storage's database file, loaded again: the survivors' entries,
        // with the music counts find gives each folder.
        FDB_destroy();
        // The database in memory was dropped just above, so the entries below come from the file.
        // As this replaces what the browser was working with, the tests call this helper last.
        ASSERT_EQ(cpdb_entry_make_db_by_load(STORAGE_INTL0), 0);
        const db_st* db = cpdb_entry_get_db(STORAGE_INTL0);
        for (int local = 2; local < db->count; local++) {
            const entry_info* e = cpdb_entry_get_entry_p(STORAGE_INTL0, local);
            if (e == nullptr || e->is_deleted != 0)
                continue;
            char path[2048];
            ASSERT_EQ(DB_info_get_filepath(local, path), 0);
            // This goes one way: each live entry must exist on the disk, but a file without an
            // entry is not noticed here.
            EXPECT_TRUE(root.exists(path)) << path;
            if (e->ext_info != EXT_INFO_FOLDER)
                continue;
            // The count takes in all subfolders, as music_count does. The link is not followed, so
            // kept.mp3 behind it does not count for "_Under Score".
            const ToolResult music = run_tool({"/bin/sh", "-c",
                                               "find \"$0\" -type f \\( -name '*.flac' -o -name '*.mp3' \\) | wc -l",
                                               root.host(path)});
            // wc ends its output with a newline, so a count of 3 is compared as "3\n".
            EXPECT_EQ(std::to_string(e->dir.music_count) + "\n", music.out) << path;
        }
    }
    // Names and digests of the system folder's files, and the ids of albums with songs, both taken
    // by build_library just after the first save.
    std::map<std::string, std::string> system_before_;
    std::set<std::string> albums_before_;
};

}  // namespace

TEST_F(BrowserDeletePeersTest, TheWholeListOfAFolder)
{
    build_library();
    open({"Music"});
    const int count = BRWS_GetDisplayListCount();
    std::vector<int> all(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        all[i] = i;
    const std::string expected = survivors(paths_of("/nand2/Music/", all));
    // One row is left: "_Under Score" cannot go while it holds the link to the outside folder.
    captured_stdout([&] { EXPECT_EQ(fsc2_call("EtcBrwDeleteAll", {"", "done"}), 1); });
    run_scenario_messages();
    EXPECT_EQ(found(), expected);
    EXPECT_TRUE(root.exists("/nand2/Music/notes.txt")) << "not in the list";
    EXPECT_TRUE(root.exists("/nand1/Outside/kept.mp3"));
    expect_library_matches_find();
}

TEST_F(BrowserDeletePeersTest, ASelectionOfFilesAndFolders)
{
    build_library();
    open({});
    const Strings shown = rows();
    // Pins the order of the rows, since the positions below depend on it: 1, 2 and 4 are "[Deep]",
    // "[Empty]" and the song. The folder named "[Empty]" at row 0 must survive the delete of its
    // near namesake.
    ASSERT_EQ(shown, (Strings{"[[Empty]]", "[Deep]", "[Empty]", "[Music]", "UPPER lower.mp3"}));
    const std::string expected = survivors(paths_of("/nand2/", {1, 2, 4}));
    // The positions are followed by how many there are. Five rows less three leaves the 2
    // returned.
    captured_stdout([&] { EXPECT_EQ(fsc2_call("EtcBrwDeleteSelection", {"", "1,2,4", "3", "done"}), 2); });
    run_scenario_messages();
    EXPECT_EQ(rows(), (Strings{"[[Empty]]", "[Music]"}));
    EXPECT_EQ(found(), expected);
    expect_library_matches_find();
}

TEST_F(BrowserDeletePeersTest, AFolderHoldingThePlayingTrack)
{
    build_library();
    std::vector<int> everything;
    for (int i = 0; i < pstMTPUIDB->music_count; i++)
        everything.push_back(pstMTPUIDB->list[i]);
    ASSERT_GT(play_list_set(everything), 0);
    const int playing = index_of("/nand2/Music/Alpha Band/Alpha Band N Album 2/[x] 01 song.mp3");
    ASSERT_GT(playing, 0);
    // The current item is set by its position in the play list, not by its database index, so the
    // index is looked up in the list first.
    const auto at = std::find(everything.begin(), everything.end(), playing);
    ASSERT_EQ(PLIST_set_current_item(static_cast<int>(at - everything.begin()), 0, nullptr, nullptr, nullptr), 0);
    // Stopped already: the stop is asked for, and answered at once.
    set_state_play(3);
    open({"Music"});
    const Strings shown = rows();
    const int folder = static_cast<int>(std::find(shown.begin(), shown.end(), "[Alpha Band]") - shown.begin());
    const std::string expected = survivors(paths_of("/nand2/Music/", {folder}));
    captured_stdout([&] {
        // The folder goes completely, so one row fewer is returned.
        EXPECT_EQ(fsc2_call("EtcBrwDeleteSelection", {"", std::to_string(folder), "1", "done"}),
                  static_cast<int>(shown.size()) - 1);
    });
    run_scenario_messages();
    // The list was filled with the whole library's music, yet all of it goes, not just the songs
    // of the deleted folder.
    EXPECT_EQ(PLIST_get_pl_size(0), 0) << "the play list is emptied";
    EXPECT_EQ(found(), expected);
    expect_library_matches_find();
}

TEST_F(BrowserDeletePeersTest, ATreeWithATextFileAndALinkToAFolderOutsideIt)
{
    build_library();
    open({"Music"});
    const Strings shown = rows();
    const int folder = static_cast<int>(std::find(shown.begin(), shown.end(), "[_Under Score]") - shown.begin());
    const std::string expected = survivors(paths_of("/nand2/Music/", {folder}));
    // The folder stays with the link: nothing of it is deleted but its files.
    captured_stdout([&] {
        // The row count is unchanged because the folder itself stays in the list.
        EXPECT_EQ(fsc2_call("EtcBrwDeleteSelection", {"", std::to_string(folder), "1", "done"}),
                  static_cast<int>(shown.size()));
    });
    run_scenario_messages();
    EXPECT_EQ(found(), expected);
    EXPECT_TRUE(root.exists("/nand2/Music/_Under Score/outside"));
    EXPECT_FALSE(root.exists("/nand2/Music/_Under Score/readme.txt"));
    // Checks the contents too, since the delete must not reach through the link.
    EXPECT_EQ(root.read("/nand1/Outside/kept.mp3"), "kept");
    expect_library_matches_find();
}

TEST_F(BrowserDeletePeersTest, TheListOfStoragesKeepsEverythingByteForByte)
{
    build_library();
    const std::string before = found();
    // No storage is opened, so the rows are the storages themselves, and deleting all of them must
    // leave everything in place.
    ASSERT_EQ(fsc2_call("EtcBrwSetCategory", {"0"}), 1);
    captured_stdout([&] { EXPECT_EQ(fsc2_call("EtcBrwDeleteAll", {"", "done"}), 1); });
    run_scenario_messages();
    EXPECT_EQ(found(), before);
    // Saving first brings any change made only in memory into the files. The comparison then
    // covers digests as well as names, which is stricter than in the other tests.
    tdb_save_dbfile_and_resumeinfo();
    EXPECT_EQ(system_files(), system_before_);
}
