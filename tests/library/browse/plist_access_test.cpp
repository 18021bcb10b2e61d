// Play-list access: the result codes of every operation, positions and list
// indexes under shuffle, the play windows and kinds of virtual tracks.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "system/settings/setting.h"
#include "tests/library/browse/plist_fixture.h"
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts on the built sample library and then writes the play list directly with
// list_of, so the expected positions do not depend on how a media-list build would sort or choose
// songs.
class PlayListAccessTest : public PlayListTest {
protected:
    void SetUp() override
    {
        PlayListTest::SetUp();
        make(sample_browse_tree());
        build();
    }
    // The list of these db_index values, position 0.
    void list_of(const std::vector<int>& items)
    {
        // Only the given entries are overwritten. Older ones behind them stay in the array, and
        // the total set next is what ends the list.
        std::copy(items.begin(), items.end(), uiPlayFileList);
        UI_DRV_SetTotalMusicFileNum(static_cast<int>(items.size()));
        // An empty list has no position 0, so its position is -1; the case table checks for that
        // value after failed calls.
        UI_DRV_SetCurrentFileNum(items.empty() ? -1 : 0);
    }
};

TEST_F(PlayListAccessTest, CodesOfTheItemOperations)
{
    const int a1 = index_of("/nand2/Music/Alpha/a1.mp3");
    const int zed = index_of("/nand2/Music/Zed.mp3");
    struct Case {
        const char* name;
        std::vector<int> list;
        int position;
        int mode;
        int set;   // PLIST_set_current_item
        // The two calls report the same bad input with different codes: position 2 of a two-item
        // list gives 5 from the set and 1302 from the get.
        int get;   // PLIST_get_item_by_pl_index
        const char* set_says;
        const char* get_says;
    } cases[] = {
        {"an item", {a1, zed}, 1, 0, 0, 0, "", ""},
        {"a negative position", {a1, zed}, -1, 0, 5, 1302, "", ""},
        {"the length", {a1, zed}, 2, 0, 5, 1302, "", ""},
        {"an empty list", {}, 0, 0, 1301, 1302, "", ""},
        {"the video mode", {a1, zed}, 1, 1, 0, 0, "", ""},
        {"mode 5", {a1, zed}, 0, 5, 2, 1302, "undefined !", ""},
        {"mode 3", {a1, zed}, 0, 3, 2, 2, "undefined !", "undefined !"},
        {"an item without a path", {a1, DB_SD_OFFSET + 3}, 1, 0, -1, -1, "PLIST_get_current_item",
         "PLIST_get_current_item"},
    };
    for (const Case& c : cases) {
        list_of(c.list);
        // The lists compared below do not hold -9, so a get that returns 0 without filling
        // db_index fails the comparison.
        int db_index = -9;
        char path[2048] = "";
        char name[512] = "";
        std::string out = captured_stdout(
            [&] { EXPECT_EQ(PLIST_get_item_by_pl_index(c.position, c.mode, &db_index, path, name), c.get) << c.name; });
        EXPECT_NE(out.find(c.get_says), std::string::npos) << c.name << ": " << out;
        if (c.get == 0) {
            EXPECT_EQ(db_index, c.list[static_cast<size_t>(c.position)]) << c.name;
            EXPECT_EQ(path, path_of(db_index)) << c.name;
            // The name is the last part of the path with its extension kept:
            // "/nand2/Music/Zed.mp3" gives "Zed.mp3".
            EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/') + 1), name) << c.name;
            // list_of left the position at 0, and reading position 1 must not move it there.
            EXPECT_EQ(UI_DRV_GetCurrentFileNum(), c.list.empty() ? -1 : 0) << c.name << ": only read";
        }
        out = captured_stdout(
            [&] { EXPECT_EQ(PLIST_set_current_item(c.position, c.mode, nullptr, path, nullptr), c.set) << c.name; });
        EXPECT_NE(out.find(c.set_says), std::string::npos) << c.name << ": " << out;
        // A result of -1 counts as moved: in the row without a path, the position is already 1
        // when the path lookup fails. The other error codes leave the position where list_of put
        // it.
        const bool moved = c.set == 0 || c.set == -1;
        EXPECT_EQ(UI_DRV_GetCurrentFileNum(), moved ? c.position : c.list.empty() ? -1 : 0) << c.name;
    }
}

TEST_F(PlayListAccessTest, SizesPositionsAndIndexesOfEveryMode)
{
    const int a1 = index_of("/nand2/Music/Alpha/a1.mp3");
    const int b1 = index_of("/nand2/Music/beta/b1.mp3");
    const int zed = index_of("/nand2/Music/Zed.mp3");
    // The same song stands at list indexes 1 and 3, so a search by db_index has two candidates,
    // and which one it finds depends on whether it walks the list or the shuffle order.
    list_of({a1, zed, b1, zed});
    UI_DRV_SetCurrentFileNum(2);
    EXPECT_EQ(PLIST_get_pl_size(0), 4);
    EXPECT_EQ(PLIST_get_pl_size(1), 4);
    // Mode 5 answers like an empty list: size 0 and position -1.
    EXPECT_EQ(PLIST_get_pl_size(5), 0);
    EXPECT_EQ(PLIST_get_current_pl_index(0), 2);
    EXPECT_EQ(PLIST_get_current_pl_index(5), -1);
    EXPECT_EQ(UI_FSC_GetTotalPLNum(5), 0);
    EXPECT_EQ(UI_FSC_GetCurPLIndex(5), -1);
    EXPECT_EQ(PLIST_get_current_item(5, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(list_get_current_db_index_music_mode(), b1);
    EXPECT_EQ(list_MusVid_GetIndexOfPlayList(0, zed, 0), 1) << "the first of two";
    std::string out = captured_stdout([&] {
        EXPECT_EQ(PLIST_get_pl_size(3), 0);
        EXPECT_EQ(PLIST_get_current_pl_index(3), -1);
        EXPECT_EQ(PLIST_get_current_item(3, nullptr, nullptr, nullptr), -1);
        // Failure values differ between these calls: the db_index lookup gives 0 for mode 2, while
        // both real-index lookups give -1.
        EXPECT_EQ(list_get_db_index_from_pl_index(2, 1, 0), 0);
        EXPECT_EQ(list_MusVid_GetRealPLIndex(2, 1, 0), -1);
        EXPECT_EQ(PLIST_get_real_pl_index(2, 1), -1);
        // A song that is not in the list also gives 0, the index of the first entry, so a caller
        // cannot tell the two apart by the result.
        EXPECT_EQ(list_MusVid_GetIndexOfPlayList(0, index_of("/nand2/top.mp3"), 0), 0);
    });
    for (const char* said : {"undefined !", "wrong used ", "not defined", " no match !"})
        EXPECT_NE(out.find(said), std::string::npos) << said << " in " << out;
    // Valid positions of this list are 0 to 3; -1 and 4 are the nearest ones outside. In music
    // mode the lookup answers -1 for them, not the 0 of mode 2 above.
    EXPECT_EQ(list_get_db_index_from_pl_index(0, -1, 0), -1);
    EXPECT_EQ(list_get_db_index_from_pl_index(0, 4, 0), -1);

    // A position past a shrunk list is no position.
    UI_DRV_SetCurrentFileNum(9);
    EXPECT_EQ(PLIST_get_current_pl_index(0), -1);
    // The missing current item is 0 here, but -1 from PLIST_get_current_pl_index.
    EXPECT_EQ(list_get_current_db_index_music_mode(), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 9) << "the raw position as set";

    // With shuffle on, positions go through the order in music mode only.
    setting_SetMusicShuffle(1, 0);
    // Each entry maps a play position to a list index: position 0 plays index 3 (zed), 1 plays 0
    // (a1), 2 plays 2 (b1) and 3 plays 1 (zed again).
    const std::vector<int> order = {3, 0, 2, 1};
    std::copy(order.begin(), order.end(), MTPUI_GetShuffleList());
    MTPUI_SetTotalShuffleNum(4);
    UI_DRV_SetCurrentFileNum(1);
    int db_index = 0;
    ASSERT_EQ(PLIST_get_item_by_pl_index(0, 0, &db_index, nullptr, nullptr), 0);
    EXPECT_EQ(db_index, zed) << "list index 3, not uiPlayFileList[0]";
    EXPECT_EQ(PLIST_get_real_pl_index(0, 0), 3);
    EXPECT_EQ(PLIST_get_real_pl_index(1, 0), 0);
    EXPECT_EQ(list_get_current_db_index_music_mode(), a1);
    // With a last argument of 1 the result is a position in the shuffle order. b1, list index 2,
    // is at position 2; zed is met first at position 0, through list index 3, where the plain
    // search above gave 1.
    EXPECT_EQ(list_MusVid_GetIndexOfPlayList(0, b1, 1), 2);
    EXPECT_EQ(list_MusVid_GetIndexOfPlayList(0, zed, 1), 0);
    ASSERT_EQ(PLIST_get_item_by_pl_index(0, 1, &db_index, nullptr, nullptr), 0);
    EXPECT_EQ(db_index, a1) << "the video mode has no order";
    // On success the call returns the current position, here 1, and not a plain 0.
    ASSERT_EQ(PLIST_get_current_item(0, &db_index, nullptr, nullptr), 1);
    EXPECT_EQ(db_index, a1);
}

TEST_F(PlayListAccessTest, PlayWindowsAndKindsOfVirtualTracks)
{
    const int zed = index_of("/nand2/Music/Zed.mp3");
    // Track numbers count from 0, so this is the sheet's second track.
    const int second = track_of("/nand2/Music/sheet.cue", 1);
    const int listed = track_of("/nand2/Music/list.m3u", 0);
    list_of({zed, second, listed});
    unsigned int start = 7;
    int end = 7;
    EXPECT_EQ(PLIST_get_cue_info_by_pl_index(0, &start, &end), -2) << "a plain file";
    EXPECT_EQ(PLIST_get_current_item_cue_or_sacd(), 0);
    EXPECT_EQ(PLIST_get_cue_info_current_item(&start, &end), -2);
    // Position 1 is read while the current position is still 0, so the window belongs to the
    // position asked for.
    EXPECT_EQ(PLIST_get_cue_info_by_pl_index(1, &start, &end), 1);
    // 30 x 1000 / 75 = 400, so the start is in milliseconds.
    EXPECT_EQ(start, 400u) << "00:00:30: 30 frames of 1/75 s";
    EXPECT_EQ(end, -1) << "the last track runs to the end of the file";
    EXPECT_EQ(PLIST_get_cue_info_by_pl_index(3, &start, &end), -2) << "outside the list";
    ASSERT_EQ(PLIST_set_current_item(1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PLIST_get_current_item_cue_or_sacd(), 1);
    EXPECT_EQ(PLIST_get_cue_info_current_item(&start, &end), 1);
    ASSERT_EQ(PLIST_set_current_item(2, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PLIST_get_current_item_cue_or_sacd(), 4) << "an M3U list's entry";
    char path[2048] = "";
    // The result 2 is the current position again; it is not the kind, which was 4 just above.
    EXPECT_EQ(PLIST_get_current_item(0, nullptr, path, nullptr), 2);
    EXPECT_STREQ(path, "/nand2/Music/Alpha/a1.mp3") << "the track's audio file";
    list_of({});
    // Without a current item the kind is -1, which keeps it apart from the 0 of a plain file.
    EXPECT_EQ(PLIST_get_current_item_cue_or_sacd(), -1);
    EXPECT_EQ(PLIST_get_cue_info_by_pl_index(0, &start, &end), -2);
}

TEST_F(PlayListAccessTest, ListingNamesEveryEntry)
{
    const int zed = index_of("/nand2/Music/Zed.mp3");
    list_of({zed, index_of("/nand2/top.mp3")});
    const std::string out = captured_stdout([] { list_print_pl(); });
    // The whole output is compared, so a changed space or line break fails too. The db_index
    // values come from the built library and are filled in at run time.
    EXPECT_EQ(out, "***************** list_print_pl called / playlist size : 2\n"
                   "PlayList[0] / DB : " + std::to_string(zed) + " / Path : /nand2/Music/Zed.mp3\n"
                   "PlayList[1] / DB : " + std::to_string(index_of("/nand2/top.mp3")) + " / Path : /nand2/top.mp3\n");
}

}  // namespace
