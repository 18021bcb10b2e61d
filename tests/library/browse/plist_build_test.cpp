// Play-list building on generated libraries: the folder trees against a
// python walk of the same files, the position and shuffle order of the
// chosen song, track lists, tag lists and favourite groups, the record's
// scope fields, and the failures.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/library/browse/plist_fixture.h"
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

class PlayListBuildTest : public PlayListTest {
protected:
    int choose(const std::string& path)
    {
        return PLIST_make_media_list(path.c_str(), 0, 0);
    }
    static bool is_permutation_of_list(const std::vector<int>& order)
    {
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> want(order.size());
        std::iota(want.begin(), want.end(), 0);
        return sorted == want;
    }
};

TEST_F(PlayListBuildTest, FolderTreesMatchAPythonWalkInBothStorages)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        make(walk_tree(seed));
        build(true);
        const std::vector<std::string> all = python_playlist({"/nand2", "/sd"});
        ASSERT_GT(all.size(), 20u);

        // Scope 0: the internal storage first, then the SD card; a song on
        // the card is found at its index in the combined list.
        setting_SetMusicBoundary(0, 0);
        const std::string on_card = all[all.size() - 2];
        ASSERT_EQ(on_card.rfind("/sd/", 0), 0u) << on_card;
        EXPECT_EQ(choose(on_card), static_cast<int>(all.size()));
        EXPECT_EQ(list_paths(), all);
        EXPECT_EQ(UI_DRV_GetCurrentFileNum(), static_cast<int>(all.size()) - 2);

        // Scope 2: the chosen song's folder tree, every folder of both storages.
        setting_SetMusicBoundary(2, 0);
        for (const std::string& song : all) {
            const std::string folder = song.substr(0, song.rfind('/'));
            const std::vector<std::string> want = python_playlist({folder});
            ASSERT_EQ(choose(song), static_cast<int>(want.size())) << song;
            ASSERT_EQ(list_paths(), want) << song;
            EXPECT_EQ(current_path(), song);
        }
        // A folder chosen (the play-folder command): its tree from position 0.
        const int folder = index_of("/sd/Albums");
        ASSERT_GT(PLIST_make_media_list("", folder, 0), 0);
        EXPECT_EQ(list_paths(), python_playlist({"/sd/Albums"}));
        EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
        // A folder without music below it: an empty list.
        EXPECT_EQ(PLIST_make_media_list("/nand2/Music/Empty", 0, 0), 0);
        EXPECT_EQ(PLIST_get_current_pl_index(0), -1);
        TearDown();
        SetUp();
    }
}

TEST_F(PlayListBuildTest, ShuffleOnPutsTheChosenSongFirstOfAFreshOrderUnlessTheSavedOneIsReused)
{
    make(walk_tree(4));
    build(true);
    setting_SetMusicShuffle(1, 0);
    const std::vector<std::string> all = python_playlist({"/nand2", "/sd"});
    const std::string song = all[5];
    const int n = choose(song);
    ASSERT_EQ(n, static_cast<int>(all.size()));
    EXPECT_TRUE(is_permutation_of_list(shuffle_order()));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(current_path(), song);

    // The order saved with the music list is reused by the first build only,
    // when its length fits: the song keeps its place in it.
    std::vector<int> saved(static_cast<size_t>(n));
    std::iota(saved.begin(), saved.end(), 0);
    std::reverse(saved.begin(), saved.end());
    std::copy(saved.begin(), saved.end(), MTPUI_GetShuffleList());
    MTPUI_SetTotalShuffleNum(n);
    FDB_useStoredShuffleList = 1;
    ASSERT_EQ(choose(song), n);
    EXPECT_EQ(shuffle_order(), saved);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), n - 1 - 5);
    EXPECT_EQ(current_path(), song);
    EXPECT_EQ(FDB_useStoredShuffleList, 0);
    ASSERT_EQ(choose(song), n);
    EXPECT_NE(shuffle_order(), saved) << "the next build makes a new order";
    EXPECT_EQ(current_path(), song);

    // A saved order of another length is not reused.
    std::copy(saved.begin(), saved.end() - 1, MTPUI_GetShuffleList());
    MTPUI_SetTotalShuffleNum(n - 1);
    FDB_useStoredShuffleList = 1;
    ASSERT_EQ(choose(song), n);
    EXPECT_TRUE(is_permutation_of_list(shuffle_order()));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);

    // A folder chosen: a random first item.
    setting_SetMusicBoundary(2, 0);
    ASSERT_GT(PLIST_make_media_list("", index_of("/nand2/Music"), 0), 0);
    EXPECT_TRUE(is_permutation_of_list(shuffle_order()));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
}

TEST_F(PlayListBuildTest, TheRecordTakesTheScopeOfEachKindOfList)
{
    make(sample_browse_tree());
    build();
    recently_played_info* played = BRWS_get_played_info(0);
    played->favorite_group_id = 7;
    setting_SetMusicBoundary(2, 0);
    ASSERT_GT(choose("/nand2/Music/Alpha/a1.mp3"), 0);
    EXPECT_EQ(played->scope_db_index, index_of("/nand2/Music/Alpha"));
    EXPECT_STREQ(played->scope_path, "/nand2/Music/Alpha");
    EXPECT_EQ(played->favorite_group_id, -1);

    setting_SetMusicBoundary(0, 0);
    ASSERT_GT(choose("/nand2/Music/Alpha/a1.mp3"), 0);
    EXPECT_EQ(played->scope_db_index, 0);

    // A track list: its entry and its source's file, and how it was entered.
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath("/nand2/Music/list.m3u");
    ASSERT_GT(list, 0);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_TRACK_LIST);
    brws_info_p->mTrackListFrom = BRWS_TRACK_LIST_FROM_LISTS;
    const int storage = FDB_get_storage_type_from_db_index(list);
    const int source = KQ_CUE_info_get_cue_file_index_from_db_index(list);
    const int second = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source) + 1;
    ASSERT_EQ(PLIST_make_media_list("", second, 0), 2);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);
    EXPECT_EQ(played->scope_db_index, list);
    EXPECT_STREQ(played->scope_path, "/nand2/Music/list.m3u");
    EXPECT_EQ(played->track_list_origin, BRWS_TRACK_LIST_FROM_LISTS);

    // Music-mode start in the recorded folder (scope 2), or in the whole
    // library; a play-scope change rebuilds folder lists only.
    played->category = BRWS_CATEGORY_FOLDER;
    played->scope_db_index = index_of("/nand2/Music/beta");
    setting_SetMusicBoundary(2, 0);
    ASSERT_EQ(PLIST_remake_media_list_force("/nand2/Music/Zed.mp3", 0, 0), 1);
    EXPECT_EQ(list_paths(), std::vector<std::string>{"/nand2/Music/beta/b1.mp3"});
    PLIST_remake_media_list("/nand2/Music/Zed.mp3", 0);
    EXPECT_EQ(list_paths(), python_playlist({"/nand2/Music"})) << "the song's own folder now";
    EXPECT_EQ(current_path(), "/nand2/Music/Zed.mp3");
    played->category = BRWS_CATEGORY_TRACK_LIST;
    setting_SetMusicBoundary(0, 0);
    PLIST_remake_media_list("/nand2/Music/Zed.mp3", 0);
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), static_cast<int>(python_playlist({"/nand2/Music"}).size()))
        << "a track list stays";
    ASSERT_EQ(PLIST_remake_media_list_force("", second, 0), 2);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);
}

TEST_F(PlayListBuildTest, TrackListsHoldTheirTracksWhoseFilesExist)
{
    make(sample_browse_tree());
    // Three tracks, the second's file missing.
    root.write("/nand2/Music/gaps.m3u", "#EXTM3U\r\n#EXTINF:1,G1\r\nAlpha/a1.mp3\r\n#EXTINF:1,G2\r\nnone.mp3\r\n"
                                        "#EXTINF:1,G3\r\nZed.mp3\r\n");
    build();
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_TRACK_LIST);
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath("/nand2/Music/gaps.m3u");
    const int storage = FDB_get_storage_type_from_db_index(list);
    const int source = KQ_CUE_info_get_cue_file_index_from_db_index(list);
    const int first = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source);
    ASSERT_EQ(KQ_CUE_info_get_tentry_cnt(storage, source), 3);
    ASSERT_EQ(PLIST_make_media_list("", first + 2, 0), 2);
    EXPECT_EQ(std::vector<int>(uiPlayFileList, uiPlayFileList + 2), (std::vector<int>{first, first + 2}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);

    // A list in an unusable state gives an empty list; a file is no track.
    KQ_CUE_file_info_not_save_p[storage][source].state = TLIST_STATE_UNREADABLE;
    EXPECT_EQ(PLIST_make_media_list("", first, 0), 0);
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0);
    const std::string out = captured_stdout([&] { EXPECT_EQ(choose("/nand2/Music/Zed.mp3"), 0); });
    EXPECT_NE(out.find(") - is_track == 0\n"), std::string::npos) << out;
    EXPECT_EQ(PLIST_get_current_pl_index(0), -1);
}

TEST_F(PlayListBuildTest, TagListsTakeTheCursorAndFavouriteGroupsTheirId)
{
    make(sample_browse_tree());
    build();
    recently_played_info* played = BRWS_get_played_info(0);
    // X at rows 1 and 3: the second X is chosen.
    const std::vector<std::string> songs = {"/nand2/Music/Alpha/a1.mp3", "/nand2/Music/Zed.mp3", "/nand2/top.mp3",
                                            "/nand2/Music/Zed.mp3"};
    const int group = play_favourite_group("Mix", songs, 3);
    ASSERT_EQ(choose("/nand2/Music/Zed.mp3"), 4);
    EXPECT_EQ(list_paths(), songs);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 3) << "the cursor, not the first occurrence";
    EXPECT_EQ(played->favorite_group_id, group);
    EXPECT_EQ(played->scope_db_index, 0);

    // With shuffle on, the cursor's entry leads a new order.
    setting_SetMusicShuffle(1, 0);
    ASSERT_EQ(choose("/nand2/Music/Zed.mp3"), 4);
    EXPECT_TRUE(is_permutation_of_list(shuffle_order()));
    EXPECT_EQ(shuffle_order()[0], 3);
    setting_SetMusicShuffle(0, 0);

    // Another tag category: no group.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALBUM), 4);
    ASSERT_EQ(tdb_list_go_next_step(3), 4);
    ASSERT_EQ(tdb_list_go_next_step(1), TDB_SONG_CHOSEN);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_ALBUM);
    ASSERT_EQ(choose("/nand2/Music/_under/u.mp3"), 4);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);
    EXPECT_EQ(played->favorite_group_id, -1);

    // No tag play list: an empty list.
    tdb_playlist_clear();
    EXPECT_EQ(choose("/nand2/Music/Zed.mp3"), 0);
    EXPECT_EQ(PLIST_get_current_pl_index(0), -1);
    EXPECT_EQ(played->track_db_index, -1);
}

TEST_F(PlayListBuildTest, FailedBuildsEmptyTheListAndModesWithoutOneLeaveIt)
{
    make(sample_browse_tree());
    build();
    const auto music_list_built = [&] {
        MTPUI_SetCurrentCategory(BRWS_CATEGORY_FOLDER);
        return choose("/nand2/Music/Zed.mp3") > 0;
    };
    struct Case {
        const char* name;
        const char* path;
        int db_index;
        int mode;
        int result;
        bool emptied;
        const char* says;
    } cases[] = {
        {"no path", nullptr, 5, 0, 0, true, ""},
        {"a path not in the library", "/nand2/Music/none.mp3", 5, 0, 0, true, ""},
        {"no db_index", "", 0, 0, 0, true, ""},
        {"a mode without a list", "/nand2/Music/Zed.mp3", 0, 3, 2, false, "does not support playlist!"},
        {"a list-less mode with nothing", "", 0, 4, 0, false, ""},
        {"mode 2 with a file", "/nand2/Music/Zed.mp3", 0, 2, 1, false, ""},
        {"mode 5 with a file", "/nand2/Music/Zed.mp3", 0, 5, 0, false, "IN_state_mode : 5"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(music_list_built()) << c.name;
        const int before = UI_DRV_GetTotalMusicFileNum();
        int result = -9;
        const std::string out = captured_stdout([&] { result = PLIST_make_media_list(c.path, c.db_index, c.mode); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), c.emptied ? 0 : before) << c.name;
        EXPECT_EQ(PLIST_get_current_pl_index(0) < 0, c.emptied) << c.name;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
    }

    // Settings out of their range, as a damaged settings file could hold them.
    for (int field : {0, 1}) {
        ASSERT_TRUE(music_list_built());
        const UserSetting kept = user_setting;
        (field == 0 ? user_setting.music_boundary : user_setting.music_shuffle) = 3;
        std::string out = captured_stdout([&] { EXPECT_EQ(choose("/nand2/Music/Zed.mp3"), 0); });
        user_setting = kept;
        EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0);
        EXPECT_NE(out.find(field == 0 ? "input is wrong  - 1!" : "input is wrong - 2!"), std::string::npos) << out;
    }
    EXPECT_EQ(BRWS_get_played_info(0)->track_db_index, -1);
    EXPECT_EQ(BRWS_get_played_info(0)->scope_db_index, -1);
}

}  // namespace
