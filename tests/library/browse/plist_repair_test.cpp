// Play-list repair: files deleted from the browser, and changes of the
// favourite group the list was made from, followed through the tag
// database's callback and scenario message 7. The playing song stays
// current, the same entry of it when the group holds it twice; when it is
// gone playback stops and the list is emptied.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "platform/board/system_clock_control.h"
#include "system/base/message_queue.h"
#include "system/settings/setting.h"
#include "tests/library/browse/plist_fixture.h"
#include "tools/file_db_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kA1 = "/nand2/Music/Alpha/a1.mp3";
const std::string kA2 = "/nand2/Music/Alpha/a2.flac";
const std::string kB1 = "/nand2/Music/beta/b1.mp3";
const std::string kU = "/nand2/Music/_under/u.mp3";
const std::string kK = "/nand2/Music/[bracket]/k.flac";
const std::string kZed = "/nand2/Music/Zed.mp3";
const std::string kTop = "/nand2/top.mp3";

class PlayListRepairTest : public PlayListTest {
protected:
    void SetUp() override
    {
        PlayListTest::SetUp();
        make(sample_browse_tree());
        build();
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        // Changes of a group reach the scenario queue through this callback; run_messages() then
        // does the repair.
        tdb_favorite_set_callback_func(PLIST_FAV_change_callback);
        // Group changes are followed for a dynamic play list only, so every test starts with the
        // setting on.
        setting_SetMusicDPLOn(1, 0);
    }
    void TearDown() override
    {
        // Taken out first, so that no later change of the favourites posts to the queues while
        // they are being torn down.
        tdb_favorite_set_callback_func(nullptr);
        Audio_Dec_Message_Queue_Destroy();
        kq_clock_release();
        PlayListTest::TearDown();
    }
    // The group as the play list, from the entry at `row`, as a play from
    // the browser records it. The notices of making the group are dropped.
    int play_group(const std::vector<std::string>& songs, int row)
    {
        const int group = play_favourite_group("Group", songs, row);
        while (QueueMessage* m = SCN_Message_Queue_Get_Message())
            message_queue_destroy_message(m);
        EXPECT_EQ(PLIST_make_media_list(songs[static_cast<size_t>(row)].c_str(), 0, 0), static_cast<int>(songs.size()));
        // The category is written by hand here, while the group id must already have been recorded
        // by the calls above.
        BRWS_get_played_info(0)->category = BRWS_CATEGORY_FAVORITE;
        EXPECT_EQ(BRWS_get_played_info(0)->favorite_group_id, group);
        return group;
    }
    // Runs the queued scenario messages: the number of message 7 among them.
    int run_messages()
    {
        // Only message 7 has its handler run; others are dropped. The handler is given the
        // message's data, so the message is destroyed after it. Reading until the queue is empty
        // also picks up what a handler posts meanwhile.
        int favourite = 0;
        while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
            if (m->command == 7) {
                favourite++;
                m->handler(m->data);
            }
            message_queue_destroy_message(m);
        }
        return favourite;
    }
    int stops_posted()
    {
        // Counts whatever is queued without looking at the command, and empties the queue, so a
        // call before a change also resets the count.
        int n = 0;
        while (QueueMessage* m = Audio_Dec_Message_Queue_Get_Message()) {
            n++;
            message_queue_destroy_message(m);
        }
        return n;
    }
    // The current number is a position in play order; with shuffle on it can differ from the
    // entry's place in the list, which is what the group's rows correspond to.
    int current_list_index() { return PLIST_get_real_pl_index(0, UI_DRV_GetCurrentFileNum()); }
};

TEST_F(PlayListRepairTest, DeletedFilesLeaveTheListAndThePlayingSongStaysCurrent)
{
    setting_SetMusicBoundary(2, 0);
    ASSERT_EQ(PLIST_make_media_list(kZed.c_str(), 0, 0), static_cast<int>(python_playlist({"/nand2/Music"}).size()));
    std::vector<std::string> want = list_paths();
    ASSERT_EQ(file_db_fill_mark_deleted(kA1), 0);
    // Marking the folder takes its songs along: b1.mp3 is the one entry the expected list loses
    // for it.
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/Music/beta"), 0);
    want.erase(std::remove_if(want.begin(), want.end(), [](const std::string& p) { return p == kA1 || p == kB1; }),
               want.end());
    EXPECT_EQ(list_update_pl_by_delete_file(0), 0);
    EXPECT_EQ(list_paths(), want);
    EXPECT_EQ(current_path(), kZed);

    // With shuffle on the playing song leads a new order.
    setting_SetMusicShuffle(1, 0);
    ASSERT_GT(PLIST_make_media_list(kU.c_str(), 0, 0), 0);
    ASSERT_EQ(file_db_fill_mark_deleted(kK), 0);
    EXPECT_EQ(list_update_pl_by_delete_file(0), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(current_path(), kU);
    EXPECT_EQ(MTPUI_GetTotalShuffleNum(), UI_DRV_GetTotalMusicFileNum());
    const std::vector<std::string> after = list_paths();
    EXPECT_EQ(std::count(after.begin(), after.end(), kK), 0);

    // Other modes, and no current item: nothing.
    const std::vector<std::string> kept = list_paths();
    EXPECT_EQ(list_update_pl_by_delete_file(2), 0);
    UI_DRV_SetCurrentFileNum(-1);
    EXPECT_EQ(list_update_pl_by_delete_file(0), 0);
    EXPECT_EQ(list_paths(), kept);
}

TEST_F(PlayListRepairTest, VirtualTracksWhoseFileWentLeaveTheList)
{
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_TRACK_LIST);
    const int first = track_of("/nand2/Music/list.m3u", 0);
    ASSERT_EQ(PLIST_make_media_list("", first + 1, 0), 2);
    ASSERT_EQ(file_db_fill_mark_deleted(kA1), 0);
    // Tracks have numbers of their own, so the track list is updated for the lost file before the
    // play list is repaired against it.
    ASSERT_EQ(KQ_CUE_update_after_file_delete(STORAGE_INTL0), 0);
    EXPECT_EQ(list_update_pl_by_delete_file(0), 0);
    // The surviving track keeps its number, first + 1, and becomes entry 0.
    EXPECT_EQ(std::vector<int>(uiPlayFileList, uiPlayFileList + UI_DRV_GetTotalMusicFileNum()),
              std::vector<int>{first + 1});
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
}

TEST_F(PlayListRepairTest, TheSameEntryOfASongHeldTwicePlaysOn)
{
    // X (Zed) at rows 2 and 5, the second one playing.
    const std::vector<std::string> songs = {kA1, kA2, kZed, kB1, kU, kZed, kTop};
    const int group = play_group(songs, 5);
    ASSERT_EQ(UI_DRV_GetCurrentFileNum(), 5);

    // Removed from the group: the songs at rows 0 and 1.
    const int first_rows[] = {0, 1};
    // The result 1 means success, not a number of songs. Both rows lie before the playing one, so
    // it goes from 5 to 5 - 2 = 3; a search by path alone would stop at the other Zed, now row 0.
    ASSERT_EQ(tdb_favorite_delete_song_list(group, 2, first_rows), 1);
    EXPECT_EQ(run_messages(), 1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kZed, kB1, kU, kZed, kTop}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 3);
    EXPECT_EQ(gTDBRESUME.cursor[gTDBRESUME.step], 3) << "the tag cursor follows";

    // The first X removed: the playing one is the only X left.
    const int x_row[] = {0};
    ASSERT_EQ(tdb_favorite_delete_song_list(group, 1, x_row), 1);
    EXPECT_EQ(run_messages(), 1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kB1, kU, kZed, kTop}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 2);
    EXPECT_EQ(current_path(), kZed);

    // Moves: the playing entry by one, another across it, one past the end.
    ASSERT_EQ(tdb_favorite_move_song_pos(group, 2, -1), 1);
    EXPECT_EQ(run_messages(), 1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kB1, kZed, kU, kTop}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);
    // b1.mp3 jumps from row 0 to row 3 across the playing entry at 1, which slides down to 0.
    ASSERT_EQ(tdb_favorite_move_song_pos(group, 0, 3), 1);
    EXPECT_EQ(run_messages(), 1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kZed, kU, kTop, kB1}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    // Row 3 plus 1 is 4, outside a list of four. A shift of 0 is refused as well, and neither call
    // touches the list.
    EXPECT_EQ(list_move_entry_by_TDB(3, 1), -1) << "past the end";
    EXPECT_EQ(list_move_entry_by_TDB(1, 0), -1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kZed, kU, kTop, kB1}));

    // Songs added: the group's list again, the same song current.
    const int added[] = {index_of(kZed)};
    // The new Zed is appended as row 4; the current entry stays the one at row 0.
    ASSERT_EQ(tdb_favorite_add_file_db_id_list(tdb_favorite_get_group_index_by_id(group), 1, added), 1);
    EXPECT_EQ(run_messages(), 1);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kZed, kU, kTop, kB1, kZed}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);

    // A file deleted from the browser: the occurrence is kept.
    ASSERT_GT(PLIST_set_current_item(4, 0, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(file_db_fill_mark_deleted(kU), 0);
    EXPECT_EQ(list_update_pl_by_delete_file(0), 0);
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kZed, kTop, kB1, kZed}));
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 3) << "the second Zed";
    EXPECT_EQ(gTDBRESUME.cursor[gTDBRESUME.step], 3) << "the tag cursor follows";
    EXPECT_EQ(stops_posted(), 0);
}

TEST_F(PlayListRepairTest, ThePlayingSongOrItsGroupGoneStopsPlaybackAndEmptiesTheList)
{
    struct Case {
        const char* name;
        int (*change)(int group);
    } cases[] = {
        {"the playing song removed", [](int group) {
             const int row[] = {1};
             return tdb_favorite_delete_song_list(group, 1, row);
         }},
        {"the group emptied", [](int group) { return tdb_favorite_delete_all_song(group); }},
        {"every group deleted", [](int) { return tdb_favorite_delete_all_group(); }},
    };
    for (const Case& c : cases) {
        // The groups of the case before go and their notices are drained, so that the one message
        // 7 below can come from this case's change alone.
        tdb_favorite_delete_all_group();
        run_messages();
        play_group({kA1, kZed, kTop}, 1);
        // Empties the audio queue, so that the one message counted below is the stop caused by the
        // change.
        stops_posted();
        ASSERT_EQ(c.change(BRWS_get_played_info(0)->favorite_group_id), 1) << c.name;
        // One notice, even when the change takes three songs or the whole group.
        EXPECT_EQ(run_messages(), 1) << c.name;
        EXPECT_EQ(stops_posted(), 1) << c.name;
        EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0) << c.name;
        EXPECT_EQ(PLIST_get_current_pl_index(0), -1) << c.name;
    }
}

TEST_F(PlayListRepairTest, ChangesOutsideThePlayedGroupAreNotFollowed)
{
    const int other_index = tdb_favorite_add_group("Other");
    int other = -1;
    ASSERT_EQ(tdb_favorite_get_group_id_by_index(other_index, &other), 1);
    const int songs[] = {index_of(kTop), index_of(kU)};
    ASSERT_EQ(tdb_favorite_add_file_db_id_list(other_index, 2, songs), 2);
    run_messages();
    play_group({kA1, kZed, kTop}, 1);
    const int row[] = {0};
    ASSERT_EQ(tdb_favorite_delete_song_list(other, 1, row), 1);
    EXPECT_EQ(run_messages(), 0) << "another group";
    setting_SetMusicDPLOn(0, 0);
    ASSERT_EQ(tdb_favorite_delete_song_list(BRWS_get_played_info(0)->favorite_group_id, 1, row), 1);
    EXPECT_EQ(run_messages(), 0) << "not a dynamic play list";
    // The list keeps a1.mp3 although the played group has lost it: with the setting off, list and
    // group may differ.
    EXPECT_EQ(list_paths(), (std::vector<std::string>{kA1, kZed, kTop}));
    EXPECT_EQ(current_path(), kZed);
}

// Over many seconds and shuffle on or off: whatever the group loses or
// gains around it, the playing song stays current.
TEST_F(PlayListRepairTest, AfterEveryRepairTheSameSongIsCurrent)
{
    const std::vector<std::string> pool = {kA1, kA2, kB1, kU, kK, kZed, kTop};
    unsigned x = 12345;
    // A linear congruential generator with a set seed, so a failing round comes out the same on
    // each run. Unsigned arithmetic wraps, and the high bits are used because the low ones repeat
    // after short periods.
    const auto next = [&x](unsigned bound) {
        x = x * 1103515245u + 12345u;
        return static_cast<int>((x >> 16) % bound);
    };
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Shuffle orders follow the clock's second, so each round gets one of its own.
        const timeval tv = {1710063000 + round, 0};
        kq_clock_fix(&tv);
        setting_SetMusicShuffle(round % 2, 0);
        tdb_favorite_delete_all_group();
        run_messages();
        std::vector<std::string> songs;
        // Twelve picks from seven songs, so at least one song is held twice.
        for (int i = 0; i < 12; i++)
            songs.push_back(pool[static_cast<size_t>(next(static_cast<unsigned>(pool.size())))]);
        const int row = next(12);
        const int group = play_group(songs, row);
        const std::string playing = songs[static_cast<size_t>(row)];
        ASSERT_EQ(current_path(), playing);
        for (int change = 0; change < 4; change++) {
            const int n = UI_DRV_GetTotalMusicFileNum();
            const int at = current_list_index();
            int other = next(static_cast<unsigned>(n));
            // Removing the playing entry would stop playback, so its neighbour is taken, wrapping
            // to 0 from the last row. Rows are compared in list order because the playing song's
            // play position is 0 with shuffle on.
            if (other == at)
                other = (other + 1) % n;
            if (change % 2 == 0) {
                const int rows[] = {other};
                ASSERT_EQ(tdb_favorite_delete_song_list(group, 1, rows), 1);
            } else {
                const int shift = next(2) == 0 ? -1 : 1;
                // n is 11 or 10 here, and rows 1 to n - 2 can move either way without leaving the
                // list. The clamp may land on the playing entry again, for example 0 becomes 1
                // when 1 is playing; moving that one is allowed.
                const int from = std::clamp(other, 1, n - 2);
                ASSERT_EQ(tdb_favorite_move_song_pos(group, from, shift), 1);
            }
            ASSERT_EQ(run_messages(), 1);
            ASSERT_EQ(current_path(), playing) << "change " << change;
            // In shuffled rounds each repair makes an order led by the playing song.
            if (round % 2 == 1) {
                EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
            }
        }
    }
}

}  // namespace
