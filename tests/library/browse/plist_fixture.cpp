/*
 * Puts play-list tests into a known state and gives them ways to look at the result. SetUp lays
 * the play settings over the browser library, and TearDown empties the list before that library is
 * taken down. list_paths follows uiPlayFileList as stored, while play_order_paths and current_path
 * go through the PLIST calls and so through the shuffle order when it is on. play_favourite_group
 * steps the tag browser to a song, and walk_tree generates a repeatable folder tree from a seed.
 */
#include "tests/library/browse/plist_fixture.h"

#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/settings/setting.h"

#include <gtest/gtest.h>

void PlayListTest::SetUp()
{
    BrowserLibraryTest::SetUp();
    setting_SetMusicBoundary(0, 0);
    setting_SetMusicShuffle(0, 0);
    settingSetAIShuffleOnOff(0, 0);
    setting_SetMusicDPLOn(0, 0);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_FOLDER);
    // At 1, the next build could take over an order already in the shuffle list; 0 makes it start
    // a new one.
    FDB_useStoredShuffleList = 0;
}

void PlayListTest::TearDown()
{
    PLIST_clear_music_playlist();
    BrowserLibraryTest::TearDown();
}

std::string PlayListTest::path_of(int db_index) const
{
    char path[2048] = "";
    // A failed lookup becomes readable text, so it shows up as a wrong entry in a compared list.
    if (DB_info_get_filepath(db_index, path) != 0)
        return "(no path for " + std::to_string(db_index) + ")";
    return path;
}

std::vector<std::string> PlayListTest::list_paths() const
{
    std::vector<std::string> paths;
    for (int i = 0; i < UI_DRV_GetTotalMusicFileNum(); i++)
        paths.push_back(path_of(uiPlayFileList[i]));
    return paths;
}

std::vector<std::string> PlayListTest::play_order_paths() const
{
    std::vector<std::string> paths;
    for (int p = 0; p < UI_DRV_GetTotalMusicFileNum(); p++) {
        char path[2048] = "";
        // A failed expectation does not stop the loop, so the result still has one entry for each
        // position.
        EXPECT_EQ(PLIST_get_item_by_pl_index(p, 0, nullptr, path, nullptr), 0) << p;
        paths.push_back(path);
    }
    return paths;
}

std::vector<int> PlayListTest::shuffle_order() const
{
    const int32_t* order = MTPUI_GetShuffleList();
    return std::vector<int>(order, order + MTPUI_GetTotalShuffleNum());
}

std::string PlayListTest::current_path() const
{
    char path[2048] = "";
    return PLIST_get_current_item(0, nullptr, path, nullptr) < 0 ? "" : path;
}

int PlayListTest::track_of(const std::string& source, int number)
{
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath(source.c_str());
    const int storage = FDB_get_storage_type_from_db_index(list);
    // Tracks of one source have consecutive db_index values, so the number is simply added to the
    // first; it is not checked against the track count.
    return KQ_CUE_info_get_start_track_db_index_from_cue_file_index(
               storage, KQ_CUE_info_get_cue_file_index_from_db_index(list)) +
           number;
}

// The group's index selects it in the browser, while the returned id is what the play record
// keeps. The row matters when a song occurs twice: with it at rows 1 and 3, row 3 makes the later
// one current.
int PlayListTest::play_favourite_group(const std::string& name, const std::vector<std::string>& songs, int row)
{
    const int index = tdb_favorite_add_group(name.c_str());
    EXPECT_GE(index, 0) << name;
    std::vector<int> ids;
    for (const std::string& s : songs)
        ids.push_back(index_of(s));
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(index, static_cast<int>(ids.size()), ids.data()),
              static_cast<int>(ids.size()));
    int group_id = -1;
    EXPECT_EQ(tdb_favorite_get_group_id_by_index(index, &group_id), 1);
    EXPECT_GT(tdb_list_set_mode(TDB_MODE_FAVORITE), 0);
    EXPECT_GT(tdb_list_go_next_step(index), 0);
    EXPECT_EQ(tdb_list_go_next_step(row), TDB_SONG_CHOSEN);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_FAVORITE);
    return group_id;
}

std::vector<BrowseFile> walk_tree(unsigned seed)
{
    // Compared lower-cased byte by byte, "[" (0x5B) and "_" (0x5F) come
    // before every letter, "10" before "9" and "É" (0xC3 0x89) after all;
    // sort -f folds to upper case and puts "_" after the letters.
    const std::vector<std::string> names = {"alpha", "Beta", "_under", "[bracket]", "Zed", "zulu", "Écoute", "mIxEd",
                                            "a_b",   "A-B",  "10",     "9"};
    std::vector<BrowseFile> files;
    unsigned x = seed * 2654435761u + 1;
    const auto next = [&x](unsigned bound) {
        // Unsigned overflow wraps, so one seed gives the same tree each time. The upper bits are
        // used because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        return (x >> 16) % bound;
    };
    // The seed shifts the names: with seed 4, name(0) is "Zed" and name(8) wraps round to "alpha".
    const auto name = [&](int i) { return names[(i + seed) % names.size()]; };
    for (const std::string& top : {std::string("/nand2/Music"), std::string("/sd/Albums")}) {
        for (int a = 0; a < 4; a++) {
            const std::string album = top + "/" + name(a);
            const int tracks = 1 + static_cast<int>(next(3));
            for (int t = 0; t < tracks; t++)
                files.push_back(
                    {album + "/" + name(t + 5) + (t % 2 == 0 ? ".mp3" : ".flac"), t % 2 == 0 ? "mp3" : "flac"});
            if (next(2) == 0)
                files.push_back({album + "/cover.jpg", "file", {}, "not really a picture"});
            // A sub-folder of music, and one of images only.
            files.push_back({album + "/" + name(a + 3) + "/" + name(a + 7) + ".mp3", "mp3"});
            files.push_back({album + "/" + name(a + 3) + "/" + name(a + 8) + "/deep.flac", "flac"});
            // Pictures and texts must stay out of a play list, and this folder holds nothing else.
            files.push_back({album + "/scans/" + name(a) + ".png", "file", {}, "not really a picture"});
            files.push_back({album + "/scans/notes.txt", "file", {}, "a text"});
        }
        files.push_back({top + "/Empty", "dir"});
        files.push_back({top + "/" + name(1) + ".mp3", "mp3"});
        files.push_back({top + "/" + name(2) + ".flac", "flac"});
    }
    files.push_back({"/nand2/top.mp3", "mp3"});
    files.push_back({"/sd/card.flac", "flac"});
    return files;
}
