// The browser, favourites, search and keypad commands through the registry
// on a generated library: each row's name, arguments and result, the movie
// variables it sets and the browser state it leaves.
#include "ui_bridge/commands/fsc2_commands.h"

#include "library/browse/brws.h"
#include "library/browse/brws_delete.h"
#include "library/browse/brws_list.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/scenario/scn_hooks.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/run_tool.h"
#include "tests/support/settings_save_beside.h"
#include "tests/support/ui_keys.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// One command call and what must follow from it. An empty set is a demand, not a gap: run_rows
// compares it too, so {"EtcBrwGetType", {}, 0} passes only if the call answers 0 and sets no movie
// variable.
struct BrowserRow {
    const char* name;
    Strings args;
    int result;
    // Written as "name=value", in the order the command sets them, since the whole vector is
    // compared.
    Strings set = {};
    // The browser state the row leaves, checked after it.
    std::function<void()> check = {};
};

// Adds the command registry and a watched movie to the library fixture. The movie is what receives
// the variables, so it has to be running before a row is called.
class BrowserCommandsTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        // The base goes first because the key watch below is built on its root. A failed ASSERT
        // here leaves keys null, which reset() in TearDown accepts.
        BrowserLibraryTest::SetUp();
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        keys = std::make_unique<UiKeyWatch>(root);
        ASSERT_TRUE(keys->movie().running());
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the watch holds on to the root, so it goes
        // before the base fixture does.
        keys.reset();
        Destroy_FSC2_Handlers();
        BrowserLibraryTest::TearDown();
    }
    // Plays the rows in order against one browser. A row starts from the category, step and list
    // the row before it left, so moving, adding or removing a row can change what the later ones
    // must expect.
    void run_rows(const std::vector<BrowserRow>& rows)
    {
        // variables_set() hands over what was set since it was last asked. Asking once here drops
        // what earlier calls left, which would otherwise be charged to the first row.
        keys->movie().variables_set();
        for (const BrowserRow& r : rows) {
            std::string label = r.name;
            for (const std::string& a : r.args)
                label += " \"" + a + "\"";
            // The rows share the same EXPECT lines, so the label, such as EtcBrwGetListString "0"
            // "row", is what tells which of them failed. It also covers failures inside the row's
            // check.
            SCOPED_TRACE(label);
            // EXPECT rather than ASSERT lets the later rows run after a mismatch. They go on from
            // whatever state the failed row left, so the first failure reported is the one to look
            // at.
            EXPECT_EQ(fsc2_call(r.name, r.args), r.result);
            EXPECT_EQ(keys->movie().variables_set(), r.set);
            if (r.check)
                r.check();
        }
    }
    std::unique_ptr<UiKeyWatch> keys;
};

// Compares the depth, which is 1 at the top of a category, the number of rows listed and how many
// of those count as folders. The folder view puts its folders first, so (3, 9, 5) means rows 0 to
// 4 are folders and 5 to 8 are files.
void at_step(int step, int count, int folders)
{
    EXPECT_EQ(BRWS_get_CurStep(), step);
    EXPECT_EQ(BRWS_GetDisplayListCount(), count);
    EXPECT_EQ(BRWS_get_folder_num(), folders);
}

}  // namespace

// Walks down from the storages to an empty folder and back up. Entering or leaving a step answers
// with the row count of the list arrived at, here 3, 9, 0 and then 9, 3, 1; going up from step 1
// answers -1 and stays there. EtcBrwGetListString answers with the row's kind: 1 for a folder, 2
// for a song, 5 for a list or sheet file and 6 for the placeholder. Category 9 ends up as category
// 0.
TEST_F(BrowserCommandsTest, TheFolderViewIsSteppedAndReadThroughItsCommands)
{
    // The files must be in place before build(), as the rows below expect the library to know
    // them.
    make(sample_browse_tree());
    build();
    // /nand2 lists D1, Music and top.mp3; Music lists [bracket], _under,
    // Alpha, beta and Empty, then embedded.flac, list.m3u, sheet.cue, Zed.mp3.
    run_rows({
        {"EtcBrwSetCategory", {"9"}, 1, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 0); at_step(1, 1, 1); }},
        {"EtcBrwGetType", {}, 0},
        {"EtcBrwGetCurrentCategory", {}, 0},
        {"EtcBrwGetCueSupport", {}, 1},
        {"EtcBrwGetTitleString", {"title"}, 1, {"title=Folder"}},
        {"EtcBrwGetListString", {"0", "row"}, 1, {"row=[MIRANO]"}},
        {"EtcBrwGetHaveFile", {}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3, {}, [] { at_step(2, 3, 2); }},
        {"EtcBrwGetTitleString", {"title"}, 1, {"title=MIRANO"}},
        {"EtcBrwGetListString", {"2", "row"}, 2, {"row=top.mp3"}},
        {"EtcBrwGetListString_DUAL", {"1", "row", "second"}, 1, {"row=[Music]", "second="}},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9, {}, [] { at_step(3, 9, 5); }},
        {"EtcBrwGetCurIndex", {}, 0},
        {"EtcBrwGetFolderNum", {}, 5},
        {"EtcBrwGetCurrentStep", {}, 3},
        {"EtcBrwGetListString_CUE", {"5", "row", "mark"}, 2, {"row=embedded.flac", "mark=4"}},
        {"EtcBrwGetListString_CUE", {"7", "row", "mark"}, 5, {"row=sheet.cue", "mark=2"}},
        {"EtcBrwGetListString_CUE", {"8", "row", "mark"}, 2, {"row=Zed.mp3", "mark=0"}},
        {"EtcBrwGetListString_CUE", {"4", "row", "mark"}, 1, {"row=[Empty]", "mark=0"}},
        // Folders and play-list files open; songs and rows outside the list do not.
        {"EtcBrwGetListIsFolder", {"2"}, 1},
        {"EtcBrwGetListIsFolder", {"6"}, 1},
        {"EtcBrwGetListIsFolder", {"7"}, 1},
        {"EtcBrwGetListIsFolder", {"8"}, 0},
        {"EtcBrwGetListIsFolder", {"9"}, 0},
        {"EtcBrwGetListIsFolder", {"-1"}, 0},
        {"EtcBrwGetIsCurrListCue", {"7"}, 1},
        {"EtcBrwGetIsCurrListCue", {"8"}, 0},
        {"EtcBrwGetIsCurrListCue", {"70001"}, 0},
        {"EtcBrwCheckFileValid", {"2"}, 1},
        {"EtcBrwCheckFileValid", {"8"}, 1},
        {"EtcBrwCheckFileValid", {"9"}, -2},
        {"EtcBrwCueListPopupString", {"7", "popup"}, -1},
        {"EtcBrwGetHaveFile", {}, 1},
        // An empty folder: its placeholder row, and no music to play.
        {"EtcBrwSetNextStage", {"4", "reply"}, 0, {}, [] { at_step(4, 0, 0); }},
        {"EtcBrwGetListString", {"0", "row"}, 6, {"row=NO FILE"}},
        {"EtcBrwGetHaveFile", {}, 0},
        {"EtcBrwPlayFolder", {"reply"}, -1},
        {"EtcBrwSetPrevStage", {}, 9, {}, [] { at_step(3, 9, 5); }},
        {"EtcBrwSetPrevStage", {}, 3},
        {"EtcBrwSetPrevStage", {}, 1},
        {"EtcBrwSetPrevStage", {}, -1, {}, [] { at_step(1, 1, 1); }},
        // Fewer arguments than the command lists: -1 without acting.
        {"EtcBrwGetListString", {"0"}, -1},
        {"EtcBrwSetNextStage", {"0"}, -1, {}, [] { at_step(1, 1, 1); }},
    });
}

// In a tag category a row either opens a further list or is a song. Opening a song answers -2 and
// puts "Music" in the reply variable, where opening a list answers with its row count and sets
// nothing.
TEST_F(BrowserCommandsTest, ATagCategoryIsEnteredAndItsSongsPlay)
{
    make(sample_browse_tree());
    build();
    // Started before the rows so that the song opened among them is recorded and can be read back
    // afterwards.
    start_taking_play_requests();
    run_rows({
        {"EtcBrwSetCategory", {"3"}, 2, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 3); at_step(1, 2, 0); }},
        {"EtcBrwGetType", {}, 1},
        {"EtcBrwGetListString", {"0", "row"}, 0, {"row=[Alpha]"}},
        {"EtcBrwGetListIsFolder", {"0"}, 1},
        {"EtcBrwGetListIsFolder", {"2"}, 0},
        {"EtcBrwCheckFileValid", {"0"}, 1},
        {"EtcBrwSetCategory", {"2"}, 10, {}, [] { at_step(1, 10, 0); }},
        {"EtcBrwGetListString_DUAL", {"4", "row", "artist"}, 2, {"row=Song A1", "artist=Alpha"}},
        {"EtcBrwGetListIsFolder", {"4"}, 0},
        {"EtcBrwCheckFileValid", {"4"}, 1},
        {"EtcBrwSetNextStage", {"4", "reply"}, -2, {"reply=Music"}},
        // The default group is there from the start.
        {"EtcBrwSetCategory", {"1"}, 1},
        {"EtcBrwGetType", {}, -1},
        {"EtcBrwGetListString", {"0", "row"}, 0, {"row=[my favorite]"}},
        {"EtcBrwCheckFileValid", {"0"}, -2},
        {"EtcBrwSetCategory", {"7"}, 10, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 7); }},
    });
    // One request is due: row 4 of category 2 is the one song the rows open, and listing, checking
    // or changing category asks for no playback.
    const std::vector<PlayRequestSeen> seen = play_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/nand2/Music/Alpha/a1.mp3");
    // The request carries the category the song was chosen in. The browser itself has moved on to
    // category 7 by the time this is read.
    EXPECT_EQ(seen[0].category, 2);
}

// The popup text is the row's name, a line break and the file in brackets. At step 1 it is
// labelled "CUE File", for the M3U list as well, and inside a list "Track File". The path starts
// with the storage's shown name instead of /nand2. A row past the end answers -1 and leaves the
// variable alone.
TEST_F(BrowserCommandsTest, TrackListPopupsNameTheirFiles)
{
    make(sample_browse_tree());
    build();
    // Step 1 of the track lists: the M3U list and the sheet the scan found,
    // then the sheet inside embedded.flac.
    run_rows({
        {"EtcBrwSetCategory", {"6"}, 3, {}, [] { at_step(1, 3, 3); }},
        {"EtcBrwGetListString", {"1", "row"}, 1, {"row=[Sheet Album]"}},
        {"EtcBrwCueListPopupString", {"0", "popup"}, 1, {"popup=list\n[CUE File : MIRANO/Music/list.m3u]"}},
        {"EtcBrwCueListPopupString", {"1", "popup"}, 1, {"popup=Sheet Album\n[CUE File : MIRANO/Music/sheet.cue]"}},
        {"EtcBrwCueListPopupString", {"2", "popup"}, 1, {"popup=Inside\n[CUE File : MIRANO/Music/embedded.flac]"}},
        {"EtcBrwCueListPopupString", {"3", "popup"}, -1},
        {"EtcBrwCheckFileValid", {"2"}, 1},
        {"EtcBrwCheckFileValid", {"3"}, -2},
        {"EtcBrwGetListIsFolder", {"1"}, 1},
        {"EtcBrwSetNextStage", {"2", "reply"}, 2, {}, [] { at_step(2, 2, 0); }},
        {"EtcBrwGetListString_CUE", {"1", "row", "mark"}, 2, {"row=02-E2", "mark=0"}},
        {"EtcBrwCueListPopupString", {"1", "popup"}, 1, {"popup=02-E2\n[Track File : MIRANO/Music/embedded.flac]"}},
        {"EtcBrwGetListIsFolder", {"1"}, 0},
    });
}

// The lists still show the removed files, so the commands have to notice at the moment of use.
// Checking such a row gives -1, unlike the -2 of a row outside the list, and opening it gives -3.
// The folder beta still opens with its one row, but reports no file to play.
TEST_F(BrowserCommandsTest, FilesRemovedBehindTheLibrarysBackAreMissing)
{
    make(sample_browse_tree());
    build();
    // Removed after build() so that the library keeps its entries. ASSERT, because with the file
    // still there the rows below would be testing an ordinary song.
    ASSERT_EQ(::unlink(root.host("/nand2/Music/beta/b1.mp3").c_str()), 0);
    ASSERT_EQ(::unlink(root.host("/nand2/Music/Zed.mp3").c_str()), 0);
    run_rows({
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9},
        {"EtcBrwCheckFileValid", {"8"}, -1},
        {"EtcBrwCheckFileValid", {"3"}, 1},
        {"EtcBrwSetNextStage", {"8", "reply"}, -3},
        {"EtcBrwSetNextStage", {"3", "reply"}, 1, {}, [] { at_step(4, 1, 0); }},
        {"EtcBrwGetHaveFile", {}, 0},
        {"EtcBrwPlayFolder", {"reply"}, -1},
        {"EtcBrwSetCategory", {"2"}, 10},
    });
    // Zed is row 9 of the titles, in NOCASE order.
    EXPECT_EQ(fsc2_call("EtcBrwCheckFileValid", {"9"}), -1);
}

// A refused selection answers -1, sets done to 1 and leaves the list as it was; without the
// variable's name it sets nothing either. An accepted one answers with the rows that remain: 9
// less rows 3 and 5 is 7, and the folders drop from 5 to 4. Both indexes refer to the list before
// the deletion, and what is left closes up, so [Empty] moves from row 4 to row 3.
TEST_F(BrowserCommandsTest, SelectionsDeleteWhatTheirListGivesAndRefuseABadCount)
{
    make(sample_browse_tree());
    build();
    run_rows({
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9},
        // The count must be the number of indexes the text holds.
        {"EtcBrwDeleteSelection", {"", "3,5", "3", "done"}, -1, {"done=1"}},
        {"EtcBrwDeleteSelection", {"", "3,5", "1", "done"}, -1, {"done=1"}},
        {"EtcBrwDeleteSelection", {"", "3,5", "0", "done"}, -1, {"done=1"}},
        {"EtcBrwDeleteSelection", {"", "1234567890", "1", "done"}, -1, {"done=1"}},
        {"EtcBrwDeleteSelection", {"", "3,5", "2"}, -1, {}, [] { at_step(3, 9, 5); }},
        // beta (a folder) and embedded.flac.
        {"EtcBrwDeleteSelection", {"", "3,5", "2", "done"}, 7, {"done=0"}, [] { at_step(3, 7, 4); }},
        {"EtcBrwGetListString", {"3", "row"}, 1, {"row=[Empty]"}},
        {"EtcBrwGetListString", {"4", "row"}, 5, {"row=list.m3u"}},
    });
    // The shorter list alone would not prove a deletion, so the disk is checked as well: the
    // chosen folder and file are gone and a song in a neighbouring folder is still there.
    EXPECT_FALSE(root.exists("/nand2/Music/beta"));
    EXPECT_FALSE(root.exists("/nand2/Music/embedded.flac"));
    EXPECT_TRUE(root.exists("/nand2/Music/Alpha/a1.mp3"));
    tdb_search_info found{};
    // The search answers 1 even when nothing matches, so the total is what shows that the song is
    // gone.
    EXPECT_EQ(tdb_search_find("Song B1", &found), 1);
    EXPECT_EQ(found.total, 0) << "the deleted song left the tag database";
}

// The state that matters exists only while the deletion runs, so it is sampled from inside, by a
// hook the deletion calls, and compared with the state after the command has returned.
TEST_F(BrowserCommandsTest, DeletingHoldsFileSystemEventsAndShowsTheAnimationUntilItEnds)
{
    make(sample_browse_tree());
    build();
    // The fields start at -1, a value none of the expectations below accepts, so a hook that is
    // never called fails the test.
    struct Seen {
        int format_lock_busy = -1;
        int ums_lock = -1;
        int animation = -1;
        int kind = -1;
    };
    // Static so that the hook, a lambda without captures, can write to it. The assignment that
    // follows clears it again when the test is repeated in one process, as a static is initialised
    // once.
    static Seen seen;
    seen = Seen{};
    BRWS_set_delete_hooks({
        .SCN_MUSIC_pause = nullptr,
        .SCN_MUSIC_resume = nullptr,
        .SCN_MUSIC_stop_and_wait_until_state_update = nullptr,
        .SCN_LIST_playlist_update_by_delete_file =
            [](int kind) {
                // Trying the lock tells whether it is held without waiting for it; a plain lock
                // here could block the deletion that called the hook. If the try succeeds the lock
                // has to be given back at once, or the probe itself would leave it taken.
                const int busy = pthread_mutex_trylock(&g_format_mutex);
                if (busy == 0)
                    pthread_mutex_unlock(&g_format_mutex);
                // Filled in the order the fields are declared. Reordering Seen would silently swap
                // the values, as they are all ints.
                seen = {busy == EBUSY ? 1 : 0, get_state_ums_lock(), waiting_delete_animation_thread_running_SYSTEMUI.load(),
                        kind};
                return 1;
            },
    });
    run_rows({
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9},
        {"EtcBrwSetNextStage", {"1", "reply"}, 1},
        {"EtcBrwDeleteAll", {"", "done"}, 0, {"done=0"}, [] { at_step(4, 0, 0); }},
    });
    SCN_HOOKS_register();
    // During the deletion the format lock is held, the UMS lock state reads 0 and the animation
    // flag 1. The checks further down expect the opposite of each once the command has returned.
    EXPECT_EQ(seen.format_lock_busy, 1);
    EXPECT_EQ(seen.ums_lock, 0);
    EXPECT_EQ(seen.animation, 1);
    EXPECT_EQ(seen.kind, 0);
    EXPECT_EQ(pthread_mutex_trylock(&g_format_mutex), 0) << "released at the end";
    // Gives back the lock the line above has just taken, so that code running later in this
    // process can take it.
    pthread_mutex_unlock(&g_format_mutex);
    EXPECT_EQ(get_state_ums_lock(), 1);
    EXPECT_EQ(waiting_delete_animation_thread_running_SYSTEMUI.load(), 0);
    EXPECT_FALSE(root.exists("/nand2/Music/_under/u.mp3"));
}

// done=1 marks the refusals, whose results differ: some answer with a positive number, so the
// result alone does not tell them from a deletion. Deleting favourite groups is accepted with
// done=0 and shrinks the list from 3 to 2 to 0, yet it must not touch the files either.
TEST_F(BrowserCommandsTest, NothingIsDeletedAtTheListOfStoragesOrOutsideTheFolderView)
{
    make(sample_browse_tree());
    // A file outside the music folders, so that a deletion reaching the whole storage would show
    // in the listing even if it spared the songs.
    root.write("/nand2/System/FlashUI/ui.swf", "movie");
    build();
    // Taken after build(), so that anything the build writes is part of both listings. The
    // comparison at the end covers paths, not file contents.
    const std::string before = run_tool({"/usr/bin/find", root.host("/nand2")}).out;
    run_rows({
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwDeleteAll", {"", "done"}, 1, {"done=1"}, [] { at_step(1, 1, 1); }},
        {"EtcBrwDeleteSelection", {"", "0", "1", "done"}, 1, {"done=1"}},
        {"EtcBrwSetCategory", {"2"}, 10},
        {"EtcBrwDeleteAll", {"", "done"}, -1, {"done=1"}},
        {"EtcBrwDeleteSelection", {"", "0,1", "2", "done"}, 2, {"done=1"}},
        // Favourites: groups go with their rows.
        {"EtcBrwAddFavoriteGroup", {"Road"}, 1},
        {"EtcBrwAddFavoriteGroup", {"Home"}, 0},
        {"EtcBrwSetCategory", {"1"}, 3},
        {"EtcBrwDeleteSelection", {"", "1", "1", "done"}, 2, {"done=0"}},
        {"EtcBrwDeleteAll", {"", "done"}, 0, {"done=0"}},
        {"EtcBrwGetFavoriteListSize", {"0"}, 0},
    });
    EXPECT_EQ(run_tool({"/usr/bin/find", root.host("/nand2")}).out, before);
}

// Adding or renaming a group answers with its place in the order of names, which ignores case:
// "Road" lands at 1, after "my favorite", where byte order would put it at 0. Renaming row 2 to
// "Bus" gives Arc, Bus, my favorite, hence 1. A name already taken gives -2 and a row outside the
// list -1. Adding songs answers with how many went in: a folder counts with its songs, so "2,8"
// gives 2 + 1 = 3, and a selection without songs gives -3.
TEST_F(BrowserCommandsTest, FavouriteGroupsAndTheSongsOfASelection)
{
    make(sample_browse_tree());
    build();
    run_rows({
        // Groups in the order of their names, the default one among them.
        {"EtcBrwAddFavoriteGroup", {"Road"}, 1},
        {"EtcBrwAddFavoriteGroup", {"Road"}, -2},
        {"EtcBrwAddFavoriteGroup", {"Arc"}, 0},
        {"EtcBrwGetFavoriteListSize", {"0"}, 3},
        {"EtcBrwGetFavoriteListSize", {"1"}, -1},
        {"EtcBrwGetFavoriteListString", {"0", "2", "name"}, 1, {"name=Road"}},
        {"EtcBrwGetFavoriteListString", {"0", "5", "name"}, 1, {"name=#Exception#"}},
        {"EtcBrwGetFavoriteListString", {"1", "0", "name"}, -1},
        {"EtcBrwChangeFavoriteGroupName", {"2", "Arc"}, -2},
        {"EtcBrwChangeFavoriteGroupName", {"2", "Bus"}, 1},
        {"EtcBrwChangeFavoriteGroupName", {"9", "Car"}, -1},
        // The folder view: Alpha's two songs and Zed; list.m3u adds nothing.
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9},
        {"EtcBrwAddFavoriteSong", {"0", "2,8", "2"}, 3},
        {"EtcBrwAddFavoriteSong", {"0", "6", "1"}, -3},
        {"EtcBrwAddFavoriteSong", {"0", "2,8", "3"}, -1},
        {"EtcBrwAddFavoriteSong", {"0", "9", "1"}, -3},
        // A tag list's rows.
        {"EtcBrwSetCategory", {"2"}, 10},
        {"EtcBrwAddFavoriteSong", {"1", "0,1", "2"}, 2},
        {"EtcBrwSetCategory", {"1"}, 3},
        {"EtcBrwAddFavoriteSong", {"0", "0", "1"}, -1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3, {}, [] { EXPECT_EQ(BRWS_get_CurStep(), 2); }},
        {"EtcBrwMoveFavoriteEntry", {"", "0", "2"}, 1},
        {"EtcBrwMoveFavoriteEntry", {"", "0", "0"}, -1},
        {"EtcBrwGetListString", {"2", "row"}, 2, {"row=Song A1"}},
        {"EtcBrwIsFavoriteEntry", {}, 0},
    });
}

// EtcBrwSearchFind answers with the number of results, and each result's kind comes from
// EtcBrwSearchListString: 6 for a title, 0 for a folder, 4 for an artist, 1 for a file. The kind
// decides where opening it leads: a title goes to category 2, a folder to its own step in the
// folder view, an artist to category 3. The search "zed" finding Zed.mp3 shows that case does not
// matter.
TEST_F(BrowserCommandsTest, SearchResultsAreListedAndOpened)
{
    make(sample_browse_tree());
    build();
    start_taking_play_requests();
    run_rows({
        {"EtcBrwSearchFind", {"Song"}, 3},
        {"EtcBrwSearchListString", {"0", "text"}, 6, {"text=Song A1"}},
        {"EtcBrwSearchListPopupString", {"0", "text"}, 0, {"text=Song A1"}},
        {"EtcBrwSearchListString", {"3", "text"}, -1},
        {"EtcBrwSearchNextStage", {"1", "text"}, -2, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 2); }},
        {"EtcBrwSearchFind", {"Alpha"}, 2},
        {"EtcBrwSearchListString", {"0", "text"}, 0, {"text=Alpha"}},
        {"EtcBrwSearchListPopupString", {"0", "text"}, 1, {"text=MIRANO/Music/Alpha"}},
        {"EtcBrwSearchNextStage", {"0"}, 2, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 0); at_step(4, 2, 0); }},
        {"EtcBrwSearchListString", {"1", "text"}, 4, {"text=Alpha"}},
        // The artist's albums and its "all" row.
        {"EtcBrwSearchNextStage", {"1"}, 4, {}, [] { EXPECT_EQ(MTPUI_GetCurrentCategory(), 3); }},
        {"EtcBrwSearchFind", {"zed"}, 2},
        {"EtcBrwSearchListString", {"0", "text"}, 1, {"text=Zed.mp3"}},
        {"EtcBrwSearchNextStage", {"0"}, -2},
        {"EtcBrwSearchNextStage", {"9"}, -1},
        // A file deeper than the steps reach cannot be shown in its folder.
        {"EtcBrwSearchFind", {"deep18"}, 1},
        {"EtcBrwSearchListString", {"0", "text"}, 1, {"text=deep18.mp3"}},
        {"EtcBrwSearchNextStage", {"0"}, -1},
    });
    const std::vector<PlayRequestSeen> seen = play_requests();
    // The two rows that answered -2 are the two requests. The index outside the results and the
    // file that lies too deep answer -1 and must ask for nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/nand2/Music/Alpha/a2.flac");
    EXPECT_EQ(seen[1].path, "/nand2/Music/Zed.mp3");
    // Zed.mp3 was found by its file name, so it plays from the folder view, category 0, and not
    // from the titles.
    EXPECT_EQ(seen[1].category, 0);
}

// A language the keypad accepts is answered with its own number, a refused one with -1. Input goes
// in one byte at a time: "ka" in a single call is refused, while "k" followed by "a" is taken.
TEST_F(BrowserCommandsTest, TheJapaneseKeypadTypesAndTheOtherLanguagesAreRefused)
{
    run_rows({
        {"EtcKpdSetLanguage", {"3"}, -1},
        {"EtcKpdSetLanguage", {"8"}, 8},
        {"EtcKpdJpnGetInputString", {"input"}, -1, {"input="}},
        {"EtcKpdJpnInsertChar", {"ka", "cands"}, -1},
        {"EtcKpdJpnClearInputString", {}, 0},
    });
    // "k" waits for its vowel; "ka" is か.
    EXPECT_EQ(fsc2_call("EtcKpdJpnInsertChar", {"k", "cands"}), 0);
    // The exact number of candidates depends on the dictionary, so the test asks just for some.
    EXPECT_GT(fsc2_call("EtcKpdJpnInsertChar", {"a", "cands"}), 0);
    Strings set = keys->movie().variables_set();
    // Two calls were made since the rows ended but one variable was set, so the lone "k" left the
    // movie's list alone.
    ASSERT_EQ(set.size(), 1u);
    // The bytes are か in UTF-8. The "|" after them separates candidates, so this also checks that
    // か stands first and whole.
    EXPECT_EQ(set[0].rfind("cands=\xE3\x81\x8B|", 0), 0u) << set[0];
    EXPECT_EQ(fsc2_call("EtcKpdJpnGetInputString", {"input"}), 0);
    EXPECT_EQ(keys->movie().variables_set(), Strings{"input=\xE3\x81\x8B"});
    EXPECT_GE(fsc2_call("EtcKpdJpnDeleteChar", {"cands"}), 0);
    // Deleting the one character typed empties the input, and empty input is answered with -1, as
    // it was before typing.
    EXPECT_EQ(fsc2_call("EtcKpdJpnGetInputString", {"input"}), -1);
    // é is one letter but two bytes in UTF-8, and the command measures bytes, so it is refused
    // just as "ka" was.
    std::string printed = captured_stdout([&] { EXPECT_EQ(fsc2_call("EtcKpdJpnInsertChar", {"\xC3\xA9", "c"}), -1); });
    // The whole message is compared, including the number in parentheses, so a change to any part
    // of that text has to be made here as well.
    EXPECT_EQ(printed, "***ERROR*** [EtcKpdJpnInsertChar](1281) - strlen(inputStringArray[0]) != 1\n");
    EXPECT_EQ(fsc2_call("EtcKpdChnMatchString", {"2", "cands"}), 0) << "not a Chinese keypad";
    EXPECT_EQ(fsc2_call("EtcKpdDeinit", {}), 0);
}

TEST_F(BrowserCommandsTest, TheChineseKeypadListsItsCandidatesInTheCommandsOwnBuffer)
{
    // No buffer is registered beforehand: the command brings its own.
    EXPECT_EQ(fsc2_call("EtcKpdSetLanguage", {"11"}), 11);
    // Drops anything set while the language was chosen, so that the list read below comes from the
    // match alone.
    keys->movie().variables_set();
    const int count = fsc2_call("EtcKpdChnMatchString", {"2", "cands"});
    // Stops here on an empty result: the count of separators plus one used below makes sense only
    // for at least one candidate.
    ASSERT_GT(count, 0);
    const Strings set = keys->movie().variables_set();
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].rfind("cands=", 0), 0u);
    const std::string list = set[0].substr(6);
    // Candidates are joined by "|" with none at the end, so three of them hold two separators and
    // 2 + 1 must equal the command's answer.
    EXPECT_EQ(static_cast<int>(std::count(list.begin(), list.end(), '|')) + 1, count) << list;
    EXPECT_EQ(fsc2_call("EtcKpdChnMatchString", {"", "cands"}), 0);
    EXPECT_EQ(keys->movie().variables_set(), Strings{}) << "nothing found leaves the variable";
    EXPECT_EQ(fsc2_call("EtcKpdDeinit", {}), 0);
}

// Checks both sides of the overlap: no keypad call may be refused because a save is running, and
// the settings files must hold the complete record afterwards.
TEST_F(BrowserCommandsTest, TheKeypadsListingTheirCandidatesBesideASettingsSaveLeaveBothFilesWhole)
{
    // Each keypad asked again and again, as by a movie on every frame, while
    // another thread saves the settings.
    const struct {
        // Pairs each keypad language with a command that lists its candidates and can be repeated
        // with the same arguments.
        int language;
        const char* command;
        std::vector<std::string> args;
    } keypads[] = {{8, "EtcKpdJpnDeleteChar", {"cands"}}, {11, "EtcKpdChnMatchString", {"2", "cands"}}};
    for (const auto& k : keypads) {
        SCOPED_TRACE(k.command);
        ASSERT_EQ(fsc2_call("EtcKpdSetLanguage", {std::to_string(k.language)}), k.language);
        int asked = 0;
        int lowest = 0;
        const auto ask = [&] {
            // Starts at 0 and keeps the smallest answer, so candidate counts leave it alone and a
            // single negative answer among many calls is remembered.
            lowest = std::min(lowest, fsc2_call(k.command, k.args));
            ++asked;
        };
        EXPECT_EQ(save_settings_beside(root, ask, true), 0);
        // Without one call made, lowest would still be 0 and the check below would pass without
        // having tested anything.
        EXPECT_GT(asked, 0);
        EXPECT_EQ(lowest, 0) << "a command refused";
        EXPECT_TRUE(settings_files_hold_the_record(root));
        // Throws away the variables the repeated calls piled up, so the next keypad starts with
        // none pending.
        keys->movie().variables_set();
        EXPECT_EQ(fsc2_call("EtcKpdDeinit", {}), 0);
    }
}

// Needs no library or movie, as the parser works on its arguments alone. The text must hold
// exactly count items separated by commas, or it is refused.
TEST(BrowserIndexList, CountsTheNumbersInTheTextBeforeReadingThem)
{
    // An item is read up to its first non-digit after leading blanks and a sign, so " 4x" is 4,
    // and an empty item is 0, which makes "" one index. Nine digits pass and ten are refused, even
    // 1234567890, which would fit an int. The very large and the negative counts must be refused
    // by comparison with the text, not used as a size.
    struct Case {
        const char* text;
        int count;
        int result;
        std::vector<int> indexes;
    } cases[] = {
        {"3,5", 2, 0, {3, 5}},
        {"3,5", 3, -1, {}},
        {"3,5", 1, -1, {}},
        {"0", 1, 0, {0}},
        {"", 1, 0, {0}},
        {" 4x, -1", 2, 0, {4, -1}},
        {"1,,2", 3, 0, {1, 0, 2}},
        {"123456789", 1, 0, {123456789}},
        {"1234567890", 1, -1, {}},
        {"1,2", 2147483647, -1, {}},
        {"1", 0, -1, {}},
        {"1", -4, -1, {}},
    };
    for (const Case& c : cases) {
        // The 42 shows what happens to the caller's vector: a refusal must leave it there, and a
        // success must replace it instead of adding to it.
        std::vector<int> indexes{42};
        EXPECT_EQ(fsc2_parse_index_list(c.text, c.count, &indexes), c.result) << c.text << " " << c.count;
        EXPECT_EQ(indexes, c.result == 0 ? c.indexes : std::vector<int>{42}) << c.text;
    }
    std::vector<int> indexes;
    EXPECT_EQ(fsc2_parse_index_list(nullptr, 1, &indexes), -1);
}

// The row buffer holds 511 bytes and a terminator. The opening bracket takes one of them, which
// leaves 510 for the title, exactly 255 two-byte letters; the closing bracket no longer fits.
TEST_F(BrowserCommandsTest, ListTextsAreCutAt512BytesOnAWholeCharacter)
{
    // A sheet's title of 300 two-byte letters: the track list keeps 511
    // bytes of it, and its row in brackets is handed over in 511 bytes.
    std::string title;
    // 300 letters of two bytes make 600 bytes, well past the limit.
    for (int i = 0; i < 300; i++)
        title += "\xC3\xA9";
    // The sheet names the song lying beside it and is the one track list of this library, so
    // category 6 has a single row, row 0.
    make({{"/nand2/Music/z.mp3", "mp3"},
          {"/nand2/Music/z.cue", "file", {},
           "TITLE \"" + title + "\"\nFILE \"z.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"}});
    build();
    EXPECT_EQ(fsc2_call("EtcBrwSetCategory", {"6"}), 1);
    keys->movie().variables_set();
    EXPECT_EQ(fsc2_call("EtcBrwGetListString", {"0", "row"}), 1);
    EXPECT_EQ(keys->movie().variables_set(), Strings{"row=[" + title.substr(0, 510)});
}

// A playing song has an index only in the list it was started from. After row 1 of Alpha is opened
// the answer is 1; one step up it is -1, and so it is in the titles, although the song is listed
// there too. Opening row 4 of the titles makes it 4. EtcBrwIsFavoriteEntry follows the playing
// song, turning from 0 to 1 once that song is added to a group.
TEST_F(BrowserCommandsTest, ThePlayingItemIsFoundInTheListItWasChosenFrom)
{
    make(sample_browse_tree());
    build();
    start_taking_play_requests();
    run_rows({
        {"EtcBrwCurListPLIndex", {}, -1},
        {"EtcBrwSetCategory", {"0"}, 1},
        {"EtcBrwSetNextStage", {"0", "reply"}, 3},
        {"EtcBrwSetNextStage", {"1", "reply"}, 9},
        {"EtcBrwSetNextStage", {"2", "reply"}, 2},
        {"EtcBrwSetNextStage", {"1", "reply"}, -2, {"reply=Music"}},
        {"EtcBrwCurListPLIndex", {}, 1},
        {"EtcBrwIsFavoriteEntry", {}, 0},
        {"EtcBrwAddFavoriteSong", {"0", "1", "1"}, 1},
        {"EtcBrwIsFavoriteEntry", {}, 1},
        {"EtcBrwSetPrevStage", {}, 9},
        {"EtcBrwCurListPLIndex", {}, -1},
        // Another category than the song was chosen in.
        {"EtcBrwSetCategory", {"2"}, 10},
        {"EtcBrwCurListPLIndex", {}, -1},
        {"EtcBrwSetNextStage", {"4", "reply"}, -2, {"reply=Music"}},
        {"EtcBrwCurListPLIndex", {}, 4},
        {"EtcBrwSetCategory", {"3"}, 2},
        {"EtcBrwCurListPLIndex", {}, -1},
    });
}

// The text is cut to 31 bytes without splitting a letter. Of the 40 plain letters, 26 + 5 = 31
// stay, ending in "E"; of 16 two-byte letters, 15 stay, as the sixteenth would need byte 32.
TEST_F(BrowserCommandsTest, TheSavedSearchKeepsItsFirst31Bytes)
{
    // Loading answers with the number saved beside the text. A negative number or an empty text is
    // accepted by the save, but the next load then answers -1 and sets no variable, just as it
    // does before anything was saved.
    run_rows({
        {"EtcBrwSearchLoadInfo", {"text"}, -1},
        {"EtcBrwSearchSaveInfo", {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "5"}, 0},
        {"EtcBrwSearchLoadInfo", {"text"}, 5, {"text=abcdefghijklmnopqrstuvwxyzABCDE"}},
        // Two-byte letters: a whole one that fits.
        {"EtcBrwSearchSaveInfo", {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                                  "0"},
         0},
        {"EtcBrwSearchLoadInfo", {"text"}, 0,
         {"text=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
          "\xC3\xA9\xC3\xA9"}},
        {"EtcBrwSearchSaveInfo", {"rock", "-1"}, 0},
        {"EtcBrwSearchLoadInfo", {"text"}, -1},
        {"EtcBrwSearchSaveInfo", {"", "3"}, 0},
        {"EtcBrwSearchLoadInfo", {"text"}, -1},
    });
}
