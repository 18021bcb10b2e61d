// Entering and leaving steps of the folder view, the track lists and the tag
// lists, the play request, opening the browser for a screen and the category
// at music-mode start.
#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_list.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each test runs on a fresh fixture object with the sample tree made again, so a test may delete
// files from it. The helpers move the browser through shared state such as brws_info_p, so a row
// number only has meaning for the list on display when it is used.
class BrowserStateTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        // The override replaces the base's SetUp, so the base has to be called by hand, before the
        // tree is made and built.
        BrowserLibraryTest::SetUp();
        make(sample_browse_tree());
        build();
    }
    // The folder view at /nand2/Music.
    void open_music()
    {
        // Six bytes hold "Music" and its terminator, the longest reply expected in these tests.
        char reply[6];
        // Expects exactly one storage, so this helper only fits while no card database is flagged.
        // A failing ASSERT leaves this helper only; the calling test still runs on.
        ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 1);
        ASSERT_GT(BRWS_set_next_stage(0, reply, 0), 0);
        // The row is looked up after the storage has been entered, when the rows are "[D1]",
        // "[Music]" and "top.mp3", so position 1 is passed.
        ASSERT_GT(BRWS_set_next_stage(position_of("[Music]"), reply, 0), 0);
    }
    // Matches the whole displayed text, case and brackets included: a folder needs "[Music]", a
    // file plain "Zed.mp3". The first match wins and -1 means the list has no such row.
    int position_of(const std::string& text) const
    {
        const std::vector<std::string> r = rows();
        for (size_t i = 0; i < r.size(); i++)
            if (r[i] == text)
                return static_cast<int>(i);
        return -1;
    }
    // Gives the database index of the play list's current item, or -1 when there is none; in that
    // case *path keeps its old value.
    int current_item(std::string* path = nullptr)
    {
        int db_index = 0;
        char buffer[2048] = "";
        if (PLIST_get_current_item(0, &db_index, buffer, nullptr) < 0)
            return -1;
        if (path != nullptr)
            *path = buffer;
        return db_index;
    }
    // A tag category as the movie's category buttons open it.
    int open_tag_category(int category)
    {
        // Setting the mode moves the tag list itself; the following lines then bring the browser's
        // own category, selection and step into line with it. BRWS_SetCategory can't be used here,
        // since it answers -1 for a tag category.
        const int count = tdb_list_set_mode(brws_category_table[category].tag_list_mode);
        MTPUI_SetCurrentCategory(category);
        MTPUI_SetSelectItem(1, count, 0);
        brws_info_p->mStep = 1;
        return count;
    }
};

}  // namespace

TEST_F(BrowserStateTest, StoragesFoldersAndGoingUpKeepTheirSelections)
{
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 1) << "no card database";
    EXPECT_EQ(BRWS_get_folder_num(), 1);
    // At the top the parent is the marker BRWS_STORAGE_LIST, while inside a folder it is that
    // folder's database index.
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, BRWS_STORAGE_LIST);
    int type = -1;
    EXPECT_EQ(row(0, &type), "[MIRANO]");
    EXPECT_EQ(type, BRWS_TYPE_FOLDER);

    char reply[6] = "";
    // A positive result is the number of rows in the list just entered, and the reply is then a
    // single space.
    ASSERT_EQ(BRWS_set_next_stage(0, reply, 0), 3);
    EXPECT_STREQ(reply, " ");
    EXPECT_EQ(rows(), (std::vector<std::string>{"[D1]", "[Music]", "top.mp3"})) << "System is not scanned";
    // Row 1 is "[Music]", and 9 is its five folders plus four files. The brackets are added for
    // display, so "[[bracket]]" is a folder whose own name has brackets.
    ASSERT_EQ(BRWS_set_next_stage(1, reply, 0), 9);
    // strcasecmp's order: "[" and "_" before the letters; no images, no text file.
    EXPECT_EQ(rows(), (std::vector<std::string>{"[[bracket]]", "[_under]", "[Alpha]", "[beta]", "[Empty]",
                                                "embedded.flac", "list.m3u", "sheet.cue", "Zed.mp3"}));
    ASSERT_EQ(BRWS_set_next_stage(3, reply, 0), 1) << "beta";
    // The storage list is step 1, the storage's root 2, Music 3 and beta 4.
    EXPECT_EQ(BRWS_get_CurStep(), 4);
    EXPECT_EQ(UI_BRW_GetCurIndex(), 0);

    // Going up returns the parent's row count, as entering it did, and restores the row that was
    // selected at that step: 3 for beta, then 1 for Music.
    EXPECT_EQ(BRWS_set_prev_stage(), 9);
    EXPECT_EQ(BRWS_get_CurStep(), 3);
    EXPECT_EQ(UI_BRW_GetCurIndex(), 3) << "beta stays selected";
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, index_of("/nand2/Music"));
    EXPECT_EQ(BRWS_set_prev_stage(), 3);
    EXPECT_EQ(UI_BRW_GetCurIndex(), 1);
    EXPECT_EQ(BRWS_set_prev_stage(), 1);
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, BRWS_STORAGE_LIST);
    EXPECT_EQ(BRWS_set_prev_stage(), -1) << "the top";
    EXPECT_EQ(BRWS_get_CurStep(), 1);

    // The card's root is the second storage once its database exists.
    DB_info_set_is_EXTL_exist(1);
    // The category is set again after the flag changes, so that the storage list is made with the
    // card included.
    EXPECT_EQ(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"[MIRANO]", "[SD CARD]"}));
    EXPECT_EQ(MTPUI_GetDisplayFileRealIndex(1), DB_SD_OFFSET + 1);
    EXPECT_EQ(BRWS_SetCategory(BRWS_CATEGORY_ARTIST), -1) << "only 0 and 6 are built here";
}

TEST_F(BrowserStateTest, EnteringAMusicFileHandsItToTheScenarioThread)
{
    // Something must take the requests before one is made; otherwise BRWS_set_next_stage waits
    // until it gives up, as the last test shows.
    start_taking_play_requests();
    open_music();
    const int zed = position_of("Zed.mp3");
    char reply[6] = "";
    // Negative results are no row counts: -2 means a play request was made, -3 that the file could
    // not be found.
    EXPECT_EQ(BRWS_set_next_stage(zed, reply, 0), -2);
    EXPECT_STREQ(reply, "Music");
    // The call returns after the flag has dropped, so the recorded requests can be read at once
    // without waiting.
    EXPECT_EQ(SCN_LIST_get_play_contents_by_browser_flag(), 0) << "the request was taken before the answer";
    const std::vector<PlayRequestSeen> seen = play_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].list_index, zed);
    EXPECT_EQ(seen[0].db_index, index_of("/nand2/Music/Zed.mp3"));
    EXPECT_EQ(seen[0].path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(seen[0].category, BRWS_CATEGORY_FOLDER);
    EXPECT_EQ(seen[0].browser_mode, BRWS_MODE_DEFAULT);
    std::string path;
    EXPECT_EQ(current_item(&path), index_of("/nand2/Music/Zed.mp3")) << "the play list was made around it";
    EXPECT_EQ(path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(BRWS_get_CurStep(), 3) << "no step is entered";
    // The step stays, but the selection moves to the played row.
    EXPECT_EQ(UI_BRW_GetCurIndex(), zed);

    // Playing the folder itself: the folder's index and no path.
    EXPECT_EQ(BRWS_set_next_stage(1, reply, 1), -2);
    // With 1 as the last argument the request names the folder on display, not the given row: row
    // 1 is "[_under]", yet the index is that of /nand2/Music. The selection still moves to row 1.
    ASSERT_EQ(play_requests().size(), 2u);
    EXPECT_EQ(play_requests()[1].db_index, index_of("/nand2/Music"));
    EXPECT_EQ(play_requests()[1].path, "");
    EXPECT_EQ(UI_BRW_GetCurIndex(), 1);
}

TEST_F(BrowserStateTest, AFileGoneFromTheStorageIsNotPlayed)
{
    start_taking_play_requests();
    open_music();
    // The file goes after the database was built, so its row is still listed and can be chosen.
    ASSERT_EQ(std::remove(root.host("/nand2/Music/Zed.mp3").c_str()), 0);
    char reply[6] = "";
    const std::string out = captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(position_of("Zed.mp3"), reply, 0), -3); });
    // Searching backwards from position 0 tests for a prefix. What stands between the parentheses
    // is left open by these two checks.
    EXPECT_EQ(out.rfind("***ERROR*** [BRWS_set_next_stage](", 0), 0u) << out;
    EXPECT_NE(out.find(") - **ERROR** DB_info_get_filepath\n"), std::string::npos) << out;
    EXPECT_STREQ(reply, "");
    EXPECT_TRUE(play_requests().empty());
    // Music has rows 0 to 8, so 9 is the first one outside. The folder view answers 9 here while a
    // tag list answers -1, so a positive result alone does not prove that a list was entered.
    const std::string outside = captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(9, reply, 0), 9); });
    EXPECT_NE(outside.find(") - exceptional case \n"), std::string::npos) << outside;
}

// Each kind of list source opens its tracks at step 2 of category 6, and
// going up returns to the folder with the source's file selected.
TEST_F(BrowserStateTest, ListSourcesOpenTheirTracksAndGoBackToTheirFile)
{
    struct Case {
        const char* file;
        const char* title;
        // Its size is also the result expected from entering the source.
        std::vector<std::string> tracks;
    };
    // The cue sheet and the FLAC are expected under an album title, the m3u under its file name
    // without the extension.
    const Case cases[] = {
        {"sheet.cue", "Sheet Album", {"01-One", "02-Two"}},
        {"embedded.flac", "Inside", {"01-E1", "02-E2"}},
        {"list.m3u", "list", {"01-L1", "02-L2"}},
    };
    for (const Case& c : cases) {
        // Starts again from the storage list, so no round depends on the category or step the
        // previous one ended in.
        open_music();
        char reply[6] = "";
        const int position = position_of(c.file);
        ASSERT_EQ(BRWS_set_next_stage(position, reply, 0), static_cast<int>(c.tracks.size())) << c.file;
        EXPECT_STREQ(reply, " ") << c.file;
        EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_TRACK_LIST) << c.file;
        EXPECT_EQ(BRWS_get_CurStep(), 2) << c.file;
        // This origin decides where going up leads: from here back to the folder, but from a list
        // opened in the track list category to that category's step 1.
        EXPECT_EQ(brws_info_p->mTrackListFrom, BRWS_TRACK_LIST_FROM_FOLDER) << c.file;
        EXPECT_EQ(rows(), c.tracks) << c.file;
        const char* title = nullptr;
        BRWS_get_title_string(0, &title);
        EXPECT_STREQ(title, c.title) << c.file;

        // 9 is Music's row count; step 1 of the track list category would have given 3.
        EXPECT_EQ(BRWS_set_prev_stage(), 9) << c.file;
        EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_FOLDER) << c.file;
        EXPECT_EQ(BRWS_get_CurStep(), 3) << c.file;
        EXPECT_EQ(UI_BRW_GetCurIndex(), position) << c.file;
        EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, index_of("/nand2/Music")) << c.file;
    }
}

TEST_F(BrowserStateTest, TheTrackListCategoryListsEverySourceAndPlaysItsTracks)
{
    start_taking_play_requests();
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_TRACK_LIST), 3);
    EXPECT_EQ(BRWS_get_folder_num(), 3);
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, 0);
    // The files the scan met (in the folder's reading order), then the sheet inside a FLAC.
    const int sheet = position_of("[Sheet Album]");
    // The reading order may put either first, and 0 + 1 and 1 + 0 both make 1. A missing name
    // counts -1 and would need the other at row 2, which the next check gives to "[Inside]".
    EXPECT_EQ(sheet + position_of("[list]"), 1);
    EXPECT_EQ(row(2), "[Inside]");
    char reply[6] = "";
    ASSERT_EQ(BRWS_set_next_stage(sheet, reply, 0), 2);
    EXPECT_STREQ(reply, " ");
    EXPECT_EQ(brws_info_p->mTrackListFrom, BRWS_TRACK_LIST_FROM_LISTS);
    // A list's own entry comes directly before its first track in the database, so the first
    // track's index minus 1 is the parent.
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, MTPUI_GetDisplayFileRealIndex(0) - 1);
    int type = -1;
    EXPECT_EQ(row(1, &type), "02-Two");
    EXPECT_EQ(type, BRWS_TYPE_MUSIC);

    const int track = MTPUI_GetDisplayFileRealIndex(1);
    ASSERT_EQ(KQ_CUE_info_get_is_tentry(track), 1);
    EXPECT_EQ(BRWS_set_next_stage(1, reply, 0), -2);
    EXPECT_STREQ(reply, "Music");
    ASSERT_EQ(play_requests().size(), 1u);
    EXPECT_EQ(play_requests()[0].db_index, track);
    EXPECT_EQ(play_requests()[0].path, "") << "a virtual track goes by its index";
    EXPECT_EQ(play_requests()[0].category, BRWS_CATEGORY_TRACK_LIST);

    // Opened from the lists, so going up stays in this category and returns to its three sources.
    EXPECT_EQ(BRWS_set_prev_stage(), 3);
    EXPECT_EQ(BRWS_get_CurStep(), 1);
    EXPECT_EQ(UI_BRW_GetCurIndex(), sheet) << "the list stays selected";

    // Positioning on a virtual track opens its list with the track selected.
    BRWS_get_played_info(0)->track_list_origin = BRWS_TRACK_LIST_FROM_LISTS;
    EXPECT_EQ(UI_BRW_noTagDB_Initialize_M1(0, track), 2);
    EXPECT_EQ(BRWS_get_CurStep(), 2);
    EXPECT_EQ(UI_BRW_GetCurIndex(), 1);
    // mSelectItem is indexed by step: entry 1 is the row of the opened list at step 1, set here
    // although that row was never chosen by hand.
    EXPECT_EQ(brws_info_p->mSelectItem[1], sheet);
    EXPECT_EQ(brws_info_p->mTrackListFrom, BRWS_TRACK_LIST_FROM_LISTS);
    // The first track's index minus 1 is the list's own entry, which sends the browser to the ten
    // songs of the all-tracks list.
    EXPECT_EQ(UI_BRW_noTagDB_Initialize_M1(0, MTPUI_GetDisplayFileRealIndex(0) - 1), 10)
        << "a list entry is no track: the all-tracks list";
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_ALL_TRACKS);
}

TEST_F(BrowserStateTest, TagListsAreMirroredStepByStep)
{
    start_taking_play_requests();
    ASSERT_EQ(open_tag_category(BRWS_CATEGORY_ARTIST), 2);
    int type = -1;
    EXPECT_EQ(row(0, &type), "[Alpha]");
    EXPECT_EQ(type, BRWS_TYPE_TAG_NODE);
    char reply[6] = "";
    ASSERT_EQ(BRWS_set_next_stage(0, reply, 0), 4) << "the 'all' row and Alpha's three albums";
    EXPECT_STREQ(reply, " ");
    EXPECT_EQ(BRWS_get_CurStep(), 2);
    EXPECT_EQ(BRWS_GetDisplayListCount(), 4);
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_ARTIST);
    const char* title = nullptr;
    BRWS_get_title_string(0, &title);
    EXPECT_STREQ(title, "Alpha");
    // Row 0 is the 'all' row, so the albums start at row 1 and First is the second of them.
    ASSERT_EQ(BRWS_set_next_stage(2, reply, 0), 3) << "First: a1, a2 and Zed";
    EXPECT_EQ(BRWS_get_CurStep(), 3);
    const char* text = nullptr;
    const char* second = nullptr;
    BRWS_get_list_string_M1(1, 0, &type, &text, &second);
    EXPECT_STREQ(text, "Song A2");
    EXPECT_STREQ(second, "Alpha");
    EXPECT_EQ(type, BRWS_TYPE_MUSIC);

    EXPECT_EQ(BRWS_set_next_stage(1, reply, 0), -2);
    EXPECT_STREQ(reply, "Music");
    ASSERT_EQ(play_requests().size(), 1u);
    // Unlike a folder's file, which carries index and path, and a virtual track, which carries
    // only its index.
    EXPECT_EQ(play_requests()[0].db_index, 0) << "a song of a tag list goes by its path";
    EXPECT_EQ(play_requests()[0].path, "/nand2/Music/Alpha/a2.flac");
    EXPECT_EQ(play_requests()[0].category, BRWS_CATEGORY_ARTIST);
    EXPECT_EQ(tdb_playlist_get_mode(), TDB_MODE_ARTIST) << "the tag play list took the position";

    // A row beyond the list: its line, -1, nothing changed.
    const std::string out = captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(3, reply, 0), -1); });
    EXPECT_NE(out.find("[UI_BRW_TagDB_SetNextStage]("), std::string::npos) << out;
    EXPECT_NE(out.find(") - exceptional case  ulTotalNum : 3, listIndex : 3\n"), std::string::npos) << out;
    EXPECT_EQ(BRWS_set_next_stage(-1, reply, 0), -1);
    // The browser's step and the tag list's own step are kept separately; both must stay at 3, or
    // later moves would act on different lists.
    EXPECT_EQ(BRWS_get_CurStep(), 3);
    EXPECT_EQ(tdb_list_get_step(), 3);

    EXPECT_EQ(BRWS_set_prev_stage(), 4);
    EXPECT_EQ(BRWS_get_CurStep(), 2);
    EXPECT_EQ(BRWS_GetDisplayListCount(), 4);
    EXPECT_EQ(BRWS_set_prev_stage(), 2);
    EXPECT_EQ(BRWS_get_CurStep(), 1);
    EXPECT_EQ(BRWS_set_prev_stage(), -1) << "step 1 of the tag list";
    EXPECT_EQ(BRWS_get_CurStep(), 1);

    // A song whose file went: -3, and no request.
    ASSERT_EQ(open_tag_category(BRWS_CATEGORY_ALL_TRACKS), 10);
    // Removed once the list is open, so the song still has a row to choose.
    ASSERT_EQ(std::remove(root.host("/nand2/top.mp3").c_str()), 0);
    int top = -1;
    // Tag lists show song titles, so the row is found by "Top" and not by the file's name.
    for (int i = 0; i < 10; i++)
        if (row(i) == "Top")
            top = i;
    ASSERT_GE(top, 0);
    EXPECT_EQ(BRWS_set_next_stage(top, reply, 0), -3);
    // Still the one request from the artist list.
    EXPECT_EQ(play_requests().size(), 1u);
}

TEST_F(BrowserStateTest, ScreensOpenByName)
{
    struct Case {
        const char* name;
        int application_mode;
        int result;
        int mode;
        int category;
        const char* line;  // printed, or ""
    };
    // Where opening fails or the name is unknown, mode and category must keep the values
    // MTPUI_InitBRWSDB left. "Default" is refused in application mode 1 without a line, "Album"
    // with one.
    const Case cases[] = {
        {nullptr, 0, -1, BRWS_MODE_DEFAULT, BRWS_CATEGORY_FOLDER, "[BRWS_init_M1]**ERROR** string is NULL\n"},
        {"Other", 0, 0, BRWS_MODE_DEFAULT, BRWS_CATEGORY_FOLDER, ""},
        {"Album", 1, -1, BRWS_MODE_DEFAULT, BRWS_CATEGORY_FOLDER, "[BRWS_init_M1]**ERROR** mode error \n"},
        {"Album", 0, 4, BRWS_MODE_ALBUM, BRWS_CATEGORY_ALBUM, ""},
        {"Default", 1, -1, BRWS_MODE_DEFAULT, BRWS_CATEGORY_FOLDER, ""},
        // No current play-list item: the all-tracks list.
        {"Default", 0, 10, BRWS_MODE_DEFAULT, BRWS_CATEGORY_ALL_TRACKS, ""},
    };
    for (const Case& c : cases) {
        // Resets the browser each round; otherwise the Album round's mode and category would carry
        // over into the Default rounds.
        MTPUI_InitBRWSDB();
        const std::string out = captured_stdout([&] { EXPECT_EQ(BRWS_init_M1(c.name, c.application_mode), c.result); });
        const std::string name = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(out, c.line) << name;
        EXPECT_EQ(BRWS_get_browser_mode(), c.mode) << name;
        EXPECT_EQ(MTPUI_GetCurrentCategory(), c.category) << name;
    }
    // The Album screen shows albums as items, with its own answers.
    ASSERT_EQ(BRWS_init_M1("Album", 0), 4);
    EXPECT_EQ(BRWS_get_CurStep(), 1);
    EXPECT_EQ(BRWS_get_type(), 1);
    EXPECT_EQ(BRWS_get_cur_index(0), 0);
    int type = -1;
    EXPECT_EQ(row(0, &type), "[Deep]");
    // On this screen an album counts as music although it can be entered; in the artist category
    // the rows of step 1 are BRWS_TYPE_TAG_NODE.
    EXPECT_EQ(type, BRWS_TYPE_MUSIC);
    char reply[6];
    EXPECT_EQ(BRWS_set_next_stage(0, reply, 0), 2) << "Deep holds two songs";
    EXPECT_EQ(BRWS_get_CurStep(), 2);
    EXPECT_EQ(BRWS_set_next_stage(5, reply, 0), -1);
    EXPECT_EQ(BRWS_set_prev_stage(), 4);
}

TEST_F(BrowserStateTest, TheDefaultScreenOpensAroundTheCurrentItem)
{
    start_taking_play_requests();
    // A file chosen in the folder view: its folder, the file selected.
    open_music();
    char reply[6];
    ASSERT_EQ(BRWS_set_next_stage(position_of("[Alpha]"), reply, 0), 2);
    ASSERT_EQ(BRWS_set_next_stage(1, reply, 0), -2);
    ASSERT_EQ(current_item(), index_of("/nand2/Music/Alpha/a2.flac"));
    // Resets the browser but leaves the play list, whose current item is what the Default screen
    // then opens around.
    MTPUI_InitBRWSDB();
    EXPECT_EQ(BRWS_init_M1("Default", 0), 2);
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_FOLDER);
    EXPECT_EQ(BRWS_get_CurStep(), 4);
    EXPECT_EQ(UI_BRW_GetCurIndex(), 1);

    // Chosen in a tag list, with the record's category: the tag list around the song.
    ASSERT_EQ(open_tag_category(BRWS_CATEGORY_GENRE), 2);
    ASSERT_EQ(BRWS_set_next_stage(1, reply, 0), 2) << "Rock: the 'all' row and Alpha";
    // Row 0 is the 'all' row, which leads to every song of the genre and not to one artist's
    // albums.
    ASSERT_EQ(BRWS_set_next_stage(0, reply, 0), 6) << "every Rock song";
    ASSERT_EQ(BRWS_set_next_stage(0, reply, 0), -2);
    ASSERT_EQ(play_requests().size(), 2u);
    // The play list finds a tag song's index by its path.
    const std::string song = play_requests()[1].path;
    // The request of a tag song carries index 0, so the play list is made again here with the
    // index looked up from the path.
    PLIST_clear_music_playlist();
    ASSERT_GT(PLIST_make_media_list(song.c_str(), index_of(song), 0), 0);
    // The recorded category makes the difference: with the genre recorded, the screen opens the
    // six Rock songs at step 3 and not the song's folder.
    BRWS_get_played_info(0)->category = BRWS_CATEGORY_GENRE;
    MTPUI_InitBRWSDB();
    EXPECT_EQ(BRWS_init_M1("Default", 0), 6);
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_GENRE);
    EXPECT_EQ(BRWS_get_CurStep(), 3);
    EXPECT_EQ(BRWS_GetDisplayListCount(), 6);
}

TEST_F(BrowserStateTest, MusicModeStartTakesTheRecordedCategory)
{
    struct Case {
        const char* name;
        int track;  // the recorded track's db_index
        int category;
        bool tag_play_list;
        int expect_category;
        int expect_step;
        bool play_list_cleared;
    };
    const int zed = index_of("/nand2/Music/Zed.mp3");
    // A tag category comes back only with its tag play list, and then at step 2, among the album's
    // songs. A track list category, or a tag category without that play list, falls back to all
    // tracks, but only a missing track clears the play list.
    const Case cases[] = {
        {"no track", 0, BRWS_CATEGORY_FOLDER, false, BRWS_CATEGORY_ALL_TRACKS, 1, true},
        {"folder view", zed, BRWS_CATEGORY_FOLDER, false, BRWS_CATEGORY_FOLDER, 1, false},
        {"tag list with its play list", zed, BRWS_CATEGORY_ALBUM, true, BRWS_CATEGORY_ALBUM, 2, false},
        {"tag list without one", zed, BRWS_CATEGORY_ALBUM, false, BRWS_CATEGORY_ALL_TRACKS, 1, false},
        {"track list", zed, BRWS_CATEGORY_TRACK_LIST, false, BRWS_CATEGORY_ALL_TRACKS, 1, false},
    };
    for (const Case& c : cases) {
        // Without this the album round's tag play list would still be there for the round that
        // expects none.
        tdb_playlist_clear();
        if (c.tag_play_list) {
            // A song of the album Second (the fourth album) takes the tag play list.
            ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALBUM), 4);
            // Row 3 is the fourth album and holds four songs. Choosing one of them returns
            // TDB_SONG_CHOSEN in place of a row count.
            ASSERT_EQ(tdb_list_go_next_step(3), 4);
            ASSERT_EQ(tdb_list_go_next_step(0), TDB_SONG_CHOSEN);
        }
        // The list of all music, chosen in the folder view.
        MTPUI_InitBRWSDB();
        // Every round starts with a current item, so an empty play list afterwards must come from
        // BRWS_LoadModeInfo.
        PLIST_make_media_list("/nand2/Music/Zed.mp3", zed, 0);
        recently_played_info* played = BRWS_get_played_info(0);
        // The record has to be filled in before BRWS_LoadModeInfo, which chooses category and step
        // by it.
        played->track_db_index = c.track;
        played->category = c.category;
        BRWS_LoadModeInfo(0);
        EXPECT_EQ(MTPUI_GetCurrentCategory(), c.expect_category) << c.name;
        EXPECT_EQ(BRWS_get_CurStep(), c.expect_step) << c.name;
        EXPECT_EQ(current_item() < 0, c.play_list_cleared) << c.name;
    }
}

// Nobody takes the request: the browser stops waiting after about 2 s.
TEST_F(BrowserStateTest, APlayRequestNobodyTakesIsGivenUp)
{
    // start_taking_play_requests is left out on purpose, so the request stays where it is put.
    open_music();
    char reply[6] = "";
    // The result is -2 and the reply "Music" just as for a request that was taken; only the
    // printed line and the flag tell the two apart.
    const std::string out = captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(position_of("Zed.mp3"), reply, 0), -2); });
    EXPECT_NE(out.find("[BRWS_set_next_stage]("), std::string::npos) << out;
    // 200 rounds in about 2 s make each wait roughly 10 ms.
    EXPECT_NE(out.find(") - loop_num > 200\n"), std::string::npos) << out;
    EXPECT_STREQ(reply, "Music");
    // Giving up ends only the wait: the flag stays set and the message stays queued, so the
    // request can still be taken later.
    EXPECT_EQ(SCN_LIST_get_play_contents_by_browser_flag(), 1) << "still waiting for the scenario thread";
    EXPECT_EQ(SCN_Message_Queue_Get_Count(), 1);
}
