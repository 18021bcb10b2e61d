// Deleting from the browser on a generated library: the list's compaction,
// the targets and their follow-ups in the music list, the track lists, the
// saved file database and the tag database, and what is asked of the
// scenario layer around it.
#include "library/browse/brws_delete.h"

#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/path_query.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_list.h"
#include "system/settings/scn_state.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/run_tool.h"
#include "tools/play_list_of_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// What a delete asked of the scenario layer, in order.
Strings& scenario_calls()
{
    // The hook lambdas below capture nothing, so they reach the log through this function. The
    // vector lives as long as the process, which is why SetUp empties it before each test.
    static Strings calls;
    return calls;
}

// Puts recorders in place of the scenario layer, so a test can check which calls a delete makes
// and in which order, without a player running.
class BrowserDeleteTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
        scenario_calls().clear();
        // The recorders only note the call and return a fixed value. Message 8 is logged but not
        // acted on, so with these hooks the play list isn't brought up to date; a test that needs
        // that has to install its own hook.
        BRWS_set_delete_hooks({
            .SCN_MUSIC_pause = [](int force) { scenario_calls().push_back("pause " + std::to_string(force)); return 0; },
            .SCN_MUSIC_resume = [] { scenario_calls().push_back("resume"); return 0; },
            .SCN_MUSIC_stop_and_wait_until_state_update = [] { scenario_calls().push_back("stop and wait"); },
            .SCN_LIST_playlist_update_by_delete_file =
                [](int kind) { scenario_calls().push_back("message 8 (" + std::to_string(kind) + ")"); return 1; },
        });
        set_state_play(0);
    }
    void TearDown() override
    {
        // The hooks are registered again before the base class takes the library down, so the
        // recorders don't stay behind for whatever runs next.
        SCN_HOOKS_register();
        BrowserLibraryTest::TearDown();
    }
    // Opens a folder of the folder view by the rows' names.
    void open(int storage_row, const Strings& folders)
    {
        // The ASSERT macros need a function that returns void, and a failure leaves only this
        // helper, not the test. The tests therefore check rows() after opening.
        char reply[6];
        ASSERT_GE(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 1);
        ASSERT_GE(BRWS_set_next_stage(storage_row, reply, 0), 0);
        for (const std::string& name : folders) {
            // The rows are read again on each turn, because entering a folder replaces the list
            // and positions count within the list now shown. Folder rows are looked up in
            // brackets, as the browser shows them.
            const Strings shown = rows();
            const auto at = std::find(shown.begin(), shown.end(), "[" + name + "]");
            ASSERT_NE(at, shown.end()) << name;
            ASSERT_GE(BRWS_set_next_stage(static_cast<int>(at - shown.begin()), reply, 0), 0) << name;
        }
    }
    int delete_rows(const std::vector<int>& positions, int* nothing_deleted)
    {
        int result = 0;
        // The result is the number of rows left in the list, not the number deleted: removing 3 of
        // 8 gives 5. The captured output is dropped.
        captured_stdout([&] { result = BRWS_delete(static_cast<int>(positions.size()), positions.data(), nothing_deleted); });
        return result;
    }
    // Lists both storages as one string. find prints in directory order without sorting, so the
    // string suits a before-and-after comparison of a tree that should not have changed.
    std::string tree() const { return run_tool({"/usr/bin/find", root.host("/nand2"), root.host("/sd")}).out; }
    int all_tracks() { return tdb_list_set_mode(TDB_MODE_ALL_TRACKS); }
};

// Picks the kind by the last four characters, so "c.flac" is a FLAC and anything else an MP3. The
// path needs at least four characters, or the subtraction wraps and substr throws.
BrowseFile song(const std::string& path) { return {path, path.substr(path.size() - 4) == "flac" ? "flac" : "mp3"}; }

}  // namespace

TEST_F(BrowserDeleteTest, TwoFoldersAndAFileOfThreeFoldersAndFiveFiles)
{
    make({song("/nand2/M/A/a.mp3"), song("/nand2/M/B/b.mp3"), song("/nand2/M/C/c.flac"), song("/nand2/M/f1.mp3"),
          song("/nand2/M/f2.mp3"), song("/nand2/M/f3.flac"), song("/nand2/M/f4.mp3"), song("/nand2/M/f5.mp3")});
    build();
    open(0, {"M"});
    ASSERT_EQ(rows(), (Strings{"[A]", "[B]", "[C]", "f1.mp3", "f2.mp3", "f3.flac", "f4.mp3", "f5.mp3"}));
    // Taken before the delete, so the later check is a difference and does not depend on how the
    // total comes about.
    const int songs = all_tracks();
    DB_update_media_DB(STORAGE_INTL0, 1, 1);
    // Pins the count at 8 beforehand, so the 5 seen later must come from the delete itself.
    ASSERT_EQ(pstMTPUIDB->music_count, 8);

    int nothing = -1;
    // Positions 0, 2 and 4 are [A], [C] and f2.mp3. Each of the two folders holds one song, so
    // three rows and three songs go, and 8 - 3 = 5 remain in both counts.
    EXPECT_EQ(delete_rows({0, 2, 4}, &nothing), 5);
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(rows(), (Strings{"[B]", "f1.mp3", "f3.flac", "f4.mp3", "f5.mp3"}));
    EXPECT_EQ(BRWS_get_folder_num(), 1);
    EXPECT_EQ(all_tracks(), songs - 3);
    EXPECT_EQ(pstMTPUIDB->music_count, 5);
    EXPECT_EQ(scenario_calls(), Strings{"message 8 (0)"}) << "nothing played: no pause";

    // A second delete in the same list counts only its own folders.
    EXPECT_EQ(delete_rows({0, 1}, &nothing), 3);
    // Positions 0 and 1 now mean [B] and f1.mp3, since the first delete closed the gaps. With [B]
    // gone no folder row is left.
    EXPECT_EQ(rows(), (Strings{"f3.flac", "f4.mp3", "f5.mp3"}));
    EXPECT_EQ(BRWS_get_folder_num(), 0);
    EXPECT_FALSE(root.exists("/nand2/M/B"));
    EXPECT_TRUE(root.exists("/nand2/M/f3.flac"));
}

TEST_F(BrowserDeleteTest, PlaybackIsPausedAroundADeleteAndResumedAfterIt)
{
    make({song("/nand2/M/a.mp3"), song("/nand2/M/b.mp3")});
    build();
    open(0, {"M"});
    set_state_play(1);
    int nothing = -1;
    EXPECT_EQ(delete_rows({1}, &nothing), 1);
    EXPECT_EQ(scenario_calls(), (Strings{"pause 0", "message 8 (0)", "resume"}));
    // State 2 stands for a pause made by the user, so neither pause nor resume may be asked for.
    // The last row goes here, hence the result 0.
    set_state_play(2);
    scenario_calls().clear();
    EXPECT_EQ(delete_rows({0}, &nothing), 0);
    EXPECT_EQ(scenario_calls(), Strings{"message 8 (0)"}) << "paused by the user: left paused";
}

TEST_F(BrowserDeleteTest, NothingIsDeletedAtTheListOfStorages)
{
    make({song("/nand2/Music/a.mp3"), song("/sd/b.mp3")});
    // A file that is no song, so the comparison of the trees also covers what the music list would
    // not show.
    root.write("/nand2/System/FlashUI/ui.swf", "movie");
    build(true);
    const std::string before = tree();
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 2);
    const int songs = all_tracks();
    int nothing = -1;
    // Both rows are storages. They are counted as targets but refused, so the result is still the
    // full 2 rows.
    EXPECT_EQ(delete_rows({0, 1}, &nothing), 2);
    EXPECT_EQ(nothing, 1) << "targets, and none of them went";
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(rows(), (Strings{"[MIRANO]", "[SD CARD]"}));
    EXPECT_EQ(BRWS_get_folder_num(), 2);
    EXPECT_EQ(all_tracks(), songs);
}

TEST_F(BrowserDeleteTest, APositionOutsideTheListIsSkippedAndTheOthersReachTheTagDatabase)
{
    make({song("/nand2/M/a.mp3"), song("/nand2/M/b.mp3"), song("/nand2/M/c.mp3")});
    build();
    open(0, {"M"});
    ASSERT_EQ(all_tracks(), 3);
    int nothing = -1;
    // Of the three rows only 0 and 2 exist among the positions given; 7 and -1 are passed over
    // without ending the delete. a.mp3 and c.mp3 go and one row is left.
    EXPECT_EQ(delete_rows({0, 7, -1, 2}, &nothing), 1);
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(rows(), Strings{"b.mp3"});
    EXPECT_EQ(all_tracks(), 1) << "the deleted songs are not listed by the tag database";
}

TEST_F(BrowserDeleteTest, TheFollowUpIsTheStorageOfTheListDeleted)
{
    make({song("/nand2/Music/keep.mp3"), song("/sd/Album/one.mp3"), song("/sd/Album/two.mp3"),
          {"/sd/Album/album.cue", "file", {},
           "TITLE \"Card\"\nFILE \"one.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n"}});
    build(true);
    ASSERT_EQ(KQ_CUE_info_get_total_cue_cnt(STORAGE_EXTL), 1);
    open(1, {"Album"});
    ASSERT_EQ(rows(), (Strings{"album.cue", "one.mp3", "two.mp3"}));
    int nothing = -1;
    // All three rows go, the sheet together with the song it names, so the list ends empty and the
    // result is 0.
    EXPECT_EQ(delete_rows({0, 1, 2}, &nothing), 0);
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(KQ_CUE_info_get_total_cue_cnt(STORAGE_EXTL), 0) << "the card's track lists lost the sheet";
    // The card's database file, loaded again, holds what is left of it.
    FDB_destroy();
    // The lists in memory were just dropped, so what the checks below find can only come from the
    // saved file.
    ASSERT_EQ(cpdb_entry_make_db_by_load(STORAGE_EXTL), 0);
    DB_info_set_is_EXTL_exist(1);
    // Index 0 means the path is not in the database. The song must be gone while its folder, now
    // without songs, keeps an entry of its own.
    EXPECT_EQ(DB_info_get_db_index_by_filepath("/sd/Album/one.mp3"), 0);
    EXPECT_GT(DB_info_get_db_index_by_filepath("/sd/Album"), 0);
    EXPECT_EQ(DB_info_get_music_count(DB_info_get_db_index_by_filepath("/sd/Album")), 0);
    // The internal storage's file holds no more than its free size, stamped after every save.
    struct stat st {};
    ASSERT_EQ(::stat(root.host(cpdb_entry_get_dbfile_path(STORAGE_INTL0)).c_str(), &st), 0);
    EXPECT_LE(st.st_size, 16);
}

TEST_F(BrowserDeleteTest, APlayListFileAloneGoesWithoutTheTagDatabase)
{
    make({song("/nand2/M/a.mp3"),
          {"/nand2/M/a.cue", "file", {}, "FILE \"a.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"}});
    build();
    open(0, {"M"});
    ASSERT_EQ(rows(), (Strings{"a.cue", "a.mp3"}));
    int nothing = -1;
    // Row 0 is the sheet. The song it names must stay, both as the one row left and as the one
    // track of the tag database.
    EXPECT_EQ(delete_rows({0}, &nothing), 1);
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(all_tracks(), 1);
    EXPECT_EQ(KQ_CUE_info_get_total_cue_cnt(STORAGE_INTL0), 0);
}

TEST_F(BrowserDeleteTest, AFileGoneBehindTheLibrarysBackIsReportedAsNothingDeleted)
{
    make({song("/nand2/M/a.mp3"), song("/nand2/M/b.mp3")});
    build();
    open(0, {"M"});
    // Removed straight from the host's disk, so the database still lists a file that is no longer
    // there.
    ASSERT_EQ(::unlink(root.host("/nand2/M/a.mp3").c_str()), 0);
    int nothing = -1;
    // Both rows stay, including the one whose file is missing, because a row leaves the list only
    // when its delete worked.
    EXPECT_EQ(delete_rows({0}, &nothing), 2);
    EXPECT_EQ(nothing, 1);
    EXPECT_EQ(rows(), (Strings{"a.mp3", "b.mp3"}));
}

TEST_F(BrowserDeleteTest, AFolderThatCannotGoKeepsItsRowAndLosesItsSongs)
{
    make({song("/nand2/M/A/a.mp3"), song("/nand2/M/A/In/b.mp3"), song("/nand2/Out/o.mp3"), song("/nand2/M/z.mp3")});
    // The link inside In points at a folder outside the one deleted. The delete must neither
    // follow it nor remove it, and so In and A stay on disk around it.
    ASSERT_EQ(::symlink(root.host("/nand2/Out").c_str(), root.host("/nand2/M/A/In/out").c_str()), 0);
    build();
    open(0, {"M"});
    ASSERT_EQ(rows(), (Strings{"[A]", "z.mp3"}));
    int nothing = -1;
    // z.mp3 goes and [A] stays, so one row is left. The flag is still 0, because something was
    // deleted.
    EXPECT_EQ(delete_rows({0, 1}, &nothing), 1);
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(rows(), Strings{"[A]"});
    EXPECT_EQ(BRWS_get_folder_num(), 1);
    EXPECT_TRUE(root.exists("/nand2/M/A/In/out"));
    EXPECT_TRUE(root.exists("/nand2/Out/o.mp3"));
    EXPECT_FALSE(root.exists("/nand2/M/A/a.mp3"));
    EXPECT_EQ(all_tracks(), 1) << "o.mp3 is the one song left";
}

TEST_F(BrowserDeleteTest, NoPositionsDeleteNothing)
{
    make({song("/nand2/M/a.mp3")});
    build();
    open(0, {"M"});
    int nothing = -1;
    // Called directly with a count of 0 and no array. The -1 comes before any scenario call, so
    // not even message 8 is sent.
    EXPECT_EQ(BRWS_delete(0, nullptr, &nothing), -1);
    EXPECT_EQ(UI_BRW_Delete(0, nullptr, &nothing), -1);
    EXPECT_EQ(scenario_calls(), Strings{});
    EXPECT_EQ(rows(), Strings{"a.mp3"});
}

TEST_F(BrowserDeleteTest, AFolderHoldingThePlayingTrackStopsPlaybackAndEmptiesThePlayList)
{
    // The playing track 17 folders below the folder deleted, and a song beside it.
    std::string deep = "/nand2/Top";
    for (int d = 1; d <= 17; d++)
        deep += "/L" + std::to_string(d);
    make({song(deep + "/playing.mp3"), song("/nand2/Top/other.mp3"), song("/nand2/keep.mp3")});
    build();
    // Two of the three items lie below the folder that will be deleted, at very different depths;
    // keep.mp3 lies outside it.
    ASSERT_EQ(play_list_set({index_of(deep + "/playing.mp3"), index_of("/nand2/Top/other.mp3"),
                             index_of("/nand2/keep.mp3")}),
              3);
    // With no folder names the helper stops at the storage's own top folder.
    open(0, {});
    ASSERT_EQ(rows(), (Strings{"[Top]", "keep.mp3"}));
    set_state_play(1);
    int nothing = -1;
    EXPECT_EQ(delete_rows({0}, &nothing), 1);
    // The kind is 1 here, against 0 in the deletes that leave the playing song alone. The stop
    // comes after the pause and before the message, so the list is changed only once playback has
    // ended.
    EXPECT_EQ(scenario_calls(), (Strings{"pause 0", "stop and wait", "message 8 (1)"})) << "not resumed";
    EXPECT_FALSE(root.exists("/nand2/Top"));
}

TEST_F(BrowserDeleteTest, AnotherFileThanThePlayingOneLeavesThePlayListWithoutIt)
{
    make({song("/nand2/M/a.mp3"), song("/nand2/M/b.mp3"), song("/nand2/M/c.mp3")});
    build();
    const int a = index_of("/nand2/M/a.mp3");
    const int c = index_of("/nand2/M/c.mp3");
    ASSERT_EQ(play_list_set({a, index_of("/nand2/M/b.mp3"), c}), 3);
    // Makes c, the item at index 2, the current one. It stands behind the song to be deleted, so
    // its index has to move.
    ASSERT_EQ(PLIST_set_current_item(2, 0, nullptr, nullptr, nullptr), 0);
    open(0, {"M"});
    set_state_play(1);
    // The scenario layer's own message 8, run as its thread runs it.
    BRWS_set_delete_hooks({
        .SCN_MUSIC_pause = [](int) { scenario_calls().push_back("pause"); return 0; },
        .SCN_MUSIC_resume = [] { scenario_calls().push_back("resume"); return 0; },
        .SCN_MUSIC_stop_and_wait_until_state_update = [] { scenario_calls().push_back("stop and wait"); },
        .SCN_LIST_playlist_update_by_delete_file =
            [](int kind) {
                scenario_calls().push_back("message 8 (" + std::to_string(kind) + ")");
                // The handler takes a pointer to the kind, as it would get it from a message, so
                // it is given the address of a local copy.
                int k = kind;
                SCN_LIST_process_playlist_update_by_delete_file(&k);
                return 1;
            },
    });
    int nothing = -1;
    EXPECT_EQ(delete_rows({1}, &nothing), 2);
    EXPECT_EQ(scenario_calls(), (Strings{"pause", "message 8 (0)", "resume"}));
    EXPECT_EQ(PLIST_get_pl_size(0), 2);
    int current = 0;
    // With b gone the list is a, c. The current index drops from 2 to 1 while the song stays the
    // same.
    EXPECT_EQ(PLIST_get_current_item(0, &current, nullptr, nullptr), 1);
    EXPECT_EQ(current, c) << "the playing song is found again";
    EXPECT_EQ(list_get_db_index_from_pl_index(0, 0, 0), a);
}
