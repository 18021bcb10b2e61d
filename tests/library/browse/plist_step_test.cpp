// Next, previous and look-ahead: wraps, skipping unplayable items, new
// shuffle orders at a wrap and the look-ahead that chooses the next order's
// first item, the tag cursor following the steps, the shuffle switch, and
// one lock around every operation.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "playback/engine/ai_audio.h"
#include "platform/board/system_clock_control.h"
#include "system/settings/setting.h"
#include "tests/library/browse/plist_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/listening_history.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr time_t kSecond = 1710063000;

class PlayListStepTest : public PlayListTest {
protected:
    void SetUp() override
    {
        PlayListTest::SetUp();
        make(sample_browse_tree());
        build();
        setting_SetMusicRepeat(1, 0);
        at(kSecond);
    }
    void TearDown() override
    {
        kq_clock_release();
        PlayListTest::TearDown();
    }
    void at(time_t seconds)
    {
        const timeval tv = {seconds, 0};
        kq_clock_fix(&tv);
    }
    // The list of every music file of the internal storage, at position p.
    int list_all(int position = 0)
    {
        const int n = PLIST_make_media_list("", index_of("/nand2"), 0);
        UI_DRV_SetCurrentFileNum(position);
        return n;
    }
    int next(int skip, int* wrapped, int* db_index = nullptr)
    {
        return PLIST_get_next_item(0, skip, wrapped, db_index, nullptr, nullptr);
    }
    int prev(int skip, int* wrapped, int* db_index = nullptr)
    {
        return PLIST_get_prev_item(0, skip, wrapped, db_index, nullptr, nullptr);
    }
    void mark(int list_index, int value) { DB_info_set_is_play_error(uiPlayFileList[list_index], value); }
    static bool is_permutation(const std::vector<int>& order)
    {
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); i++)
            if (sorted[i] != static_cast<int>(i))
                return false;
        return true;
    }
};

TEST_F(PlayListStepTest, StepsWrapAtBothEnds)
{
    const int n = list_all();
    ASSERT_GE(n, 5);
    struct Case {
        const char* name;
        int from;
        int direction;
        int to;
        int wrapped;
    } cases[] = {
        {"forward from the middle", 2, 1, 3, 0},
        {"forward from the last", n - 1, 1, 0, 1},
        {"backward from the middle", 2, -1, 1, 0},
        {"backward from the first", 0, -1, n - 1, 1},
        {"forward without a position", -1, 1, 0, 0},
        {"staying", 3, 0, 3, 0},
    };
    for (const Case& c : cases) {
        UI_DRV_SetCurrentFileNum(c.from);
        int wrapped = -1;
        int db_index = 0;
        char path[2048] = "";
        EXPECT_EQ(PLIST_get_item(0, c.direction, 0, &wrapped, &db_index, path, nullptr),
                  c.from < 0 && c.direction == 0 ? -1 : c.to)
            << c.name;
        EXPECT_EQ(wrapped, c.wrapped) << c.name;
        EXPECT_EQ(db_index, uiPlayFileList[c.to]) << c.name;
        EXPECT_EQ(path, path_of(uiPlayFileList[c.to])) << c.name;
    }
    int wrapped = 0;
    EXPECT_EQ(PLIST_get_item(0, 2, 0, &wrapped, nullptr, nullptr, nullptr), -1);
    UI_DRV_SetCurrentFileNum(n - 1);
    EXPECT_EQ(UI_DRV_GetNextFileNum(), 1);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(UI_DRV_GetPrevFileNum(), 1);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), n - 1);

    // Looking does not move; the video mode steps its list too.
    UI_DRV_SetCurrentFileNum(n - 1);
    char path[2048] = "";
    EXPECT_EQ(PLIST_peek_next_music_item(0, &wrapped, path, nullptr), 0);
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(path, path_of(uiPlayFileList[0]));
    EXPECT_EQ(PLIST_peek_prev_music_item(0, &wrapped, path, nullptr), n - 2);
    EXPECT_EQ(wrapped, 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), n - 1);
    EXPECT_EQ(PLIST_get_next_item(1, 0, &wrapped, nullptr, nullptr, nullptr), 0);

    // Bad arguments and an empty list.
    const std::string out = captured_stdout([&] {
        EXPECT_EQ(PLIST_get_next_item(0, 0, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(PLIST_get_next_item(2, 0, &wrapped, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(PLIST_get_prev_item(2, 0, &wrapped, nullptr, nullptr, nullptr), -1);
    });
    for (const char* said : {"OUT_is_ended invalid argument", "undefined !", "undefined - 1 !"})
        EXPECT_NE(out.find(said), std::string::npos) << said << " in " << out;
    PLIST_clear_music_playlist();
    EXPECT_EQ(next(0, &wrapped), -1);
    EXPECT_EQ(PLIST_peek_next_music_item(0, &wrapped, nullptr, nullptr), -1);
    int q = 7;
    EXPECT_EQ(UI_DRV_PeekMusicPlayModeNextFileNum(0, &q, 0), 0);
    EXPECT_EQ(q, -1);
    UI_DRV_SetCurrentFileNum(3);
    EXPECT_EQ(UI_DRV_GetPlayModeNextFileNum(0, 0, 0), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), -1);
}

TEST_F(PlayListStepTest, SkipsPassOverUnplayableItems)
{
    const int n = list_all();
    for (int i = 0; i < n; i++)
        mark(i, 0);
    mark(n - 1, 1);
    mark(0, 1);
    int wrapped = 0;
    UI_DRV_SetCurrentFileNum(n - 2);
    EXPECT_EQ(PLIST_peek_next_music_item(1, &wrapped, nullptr, nullptr), 1);
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(next(1, &wrapped), 1);
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(PLIST_peek_prev_music_item(1, &wrapped, nullptr, nullptr), n - 2);
    EXPECT_EQ(prev(1, &wrapped), n - 2);
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(next(0, &wrapped), n - 1) << "without skip the marked item is played";
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 1);
    EXPECT_EQ(PLIST_ERROR_FILE_is_all_error(), 0);

    // Every item marked: the position stays and nothing wrapped.
    for (int i = 0; i < n; i++)
        mark(i, 1);
    EXPECT_EQ(PLIST_ERROR_FILE_is_all_error(), 1);
    UI_DRV_SetCurrentFileNum(2);
    EXPECT_EQ(UI_DRV_GetPlayModeNextFileNum(0, 0, 1), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 2);
    EXPECT_EQ(UI_DRV_GetPlayModePrevFileNum(0, 0, 1), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 2);
    int q = -1;
    EXPECT_EQ(UI_DRV_PeekMusicPlayModeNextFileNum(0, &q, 1), 0);
    EXPECT_EQ(q, 2);
    EXPECT_EQ(UI_DRV_PeekMusicPlayModePrevFileNum(0, &q, 1), 0);
    EXPECT_EQ(q, 2);

    // The marks themselves.
    mark(2, 0);
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 0);
    EXPECT_EQ(PLIST_ERROR_FILE_set_error_flag(), 1);
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 1);
    PLIST_clear_music_playlist();
    EXPECT_EQ(PLIST_ERROR_FILE_set_error_flag(), -1);
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), -1);
    EXPECT_EQ(PLIST_ERROR_FILE_is_all_error(), -1);
}

// Over many seconds (the seed of every order): a look-ahead followed by a
// step gives the looked-at item, also across the end of an order, where the
// step makes a new order that starts with it; without a look-ahead the new
// order never starts with the item that just ended; a backward step keeps
// the order.
TEST_F(PlayListStepTest, ShuffleCyclesAgreeWithTheLookAhead)
{
    setting_SetMusicShuffle(1, 0);
    // The weighted orders need a listening history of the list's tracks.
    root.write("/proc/kq_partitions", kListeningHistoryPartitions);
    const int n = list_all();
    ASSERT_GE(n, 5);
    std::vector<history_track> history;
    for (int i = 0; i < n; i++)
        history.push_back({i + 1, uiPlayFileList[i], i % 5 - 2, {}});
    root.write(kListeningHistoryFile, listening_history_image(history));
    ASSERT_EQ(ai_audio_load_info(), 1);
    for (int ai : {0, 1}) {
        settingSetAIShuffleOnOff(ai, 0);
        ASSERT_EQ(settingGetAIShuffleOnOff(), ai);
        for (time_t s = 0; s < 40; s++) {
            SCOPED_TRACE("AI " + std::to_string(ai) + " second " + std::to_string(s));
            at(kSecond + 3600 * ai + s);
            ASSERT_EQ(list_all(), n);
            const int skip = static_cast<int>(s % 2);
            for (int i = 0; i < n; i++)
                mark(i, skip != 0 && i % 3 == 1 ? 1 : 0);
            for (int step = 0; step < 3 * n; step++) {
                at(kSecond + 3600 * ai + s + step);
                const int from = UI_DRV_GetCurrentFileNum();
                const int ending = list_get_current_db_index_music_mode();
                int looked = 0;
                int wrapped_look = -1;
                ASSERT_GE(PLIST_peek_next_music_item(skip, &wrapped_look, nullptr, &looked), 0);
                // The step's own order is made in another second.
                at(kSecond + 3600 * ai + s + step + 1);
                int got = 0;
                int wrapped = -1;
                const int p = next(skip, &wrapped, &got);
                ASSERT_EQ(got, looked) << "step " << step;
                EXPECT_EQ(wrapped, wrapped_look);
                EXPECT_NE(DB_info_get_is_play_error(got), 1);
                if (wrapped == 1) {
                    EXPECT_EQ(p, 0) << "the chosen item leads the new order";
                    EXPECT_TRUE(is_permutation(shuffle_order()));
                    // A skip walks on from the chosen position, over marked
                    // items, and may come to the one that ended.
                    if (from == n - 1 && skip == 0) {
                        EXPECT_NE(got, ending);
                    }
                }
            }
            // Without a look-ahead, the plain order does not start with the
            // item that just ended.
            UI_DRV_SetCurrentFileNum(n - 1);
            const int ending = list_get_current_db_index_music_mode();
            int wrapped = 0;
            int got = 0;
            ASSERT_EQ(next(0, &wrapped, &got), 0);
            EXPECT_EQ(wrapped, 1);
            EXPECT_TRUE(is_permutation(shuffle_order()));
            if (ai == 0) {
                EXPECT_NE(got, ending);
            }
            const std::vector<int> order = shuffle_order();
            EXPECT_EQ(prev(0, &wrapped), n - 1);
            EXPECT_EQ(wrapped, 1);
            EXPECT_EQ(shuffle_order(), order) << "a backward step makes no order";
        }
    }
}

TEST_F(PlayListStepTest, ShuffleSwitchKeepsThePlayingItem)
{
    const int n = list_all(2);
    const int playing = uiPlayFileList[2];
    ASSERT_EQ(PLIST_set_audio_shuffle(1, 0), 0);
    setting_SetMusicShuffle(1, 0);
    EXPECT_EQ(shuffle_order().size(), static_cast<size_t>(n));
    EXPECT_EQ(shuffle_order()[0], 2);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(list_get_current_db_index_music_mode(), playing);
    int wrapped = 0;
    next(0, &wrapped);
    const int now_playing = list_get_current_db_index_music_mode();
    const int index = PLIST_get_real_pl_index(0, UI_DRV_GetCurrentFileNum());
    ASSERT_EQ(PLIST_set_audio_shuffle(0, 1), 0);
    setting_SetMusicShuffle(0, 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), index);
    EXPECT_EQ(list_get_current_db_index_music_mode(), now_playing);
    PLIST_clear_music_playlist();
    EXPECT_EQ(PLIST_set_audio_shuffle(1, 0), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), -1) << "nothing to reorder";
}

TEST_F(PlayListStepTest, StepsInATagListMoveTheTagCursor)
{
    const std::vector<std::string> songs = {"/nand2/Music/Alpha/a1.mp3", "/nand2/Music/Zed.mp3", "/nand2/top.mp3"};
    play_favourite_group("Three", songs, 0);
    ASSERT_EQ(PLIST_make_media_list(songs[0].c_str(), 0, 0), 3);
    BRWS_get_played_info(0)->category = BRWS_CATEGORY_FAVORITE;
    int wrapped = 0;
    ASSERT_EQ(next(0, &wrapped), 1);
    EXPECT_EQ(gTDBRESUME.cursor[gTDBRESUME.step], 1);
    ASSERT_EQ(prev(0, &wrapped), 0);
    ASSERT_EQ(prev(0, &wrapped), 2);
    EXPECT_EQ(gTDBRESUME.cursor[gTDBRESUME.step], 2);
    // With shuffle on the cursor is the item's list index, not the position.
    setting_SetMusicShuffle(1, 0);
    ASSERT_EQ(PLIST_set_audio_shuffle(1, 0), 0);
    ASSERT_EQ(next(0, &wrapped), 1);
    EXPECT_EQ(gTDBRESUME.cursor[gTDBRESUME.step], shuffle_order()[1]);
}

// One lock around every operation: a step waits while another thread holds
// the list, and steps from two threads never lose one another.
TEST_F(PlayListStepTest, OperationsOfTwoThreadsDoNotInterleave)
{
    const int n = list_all();
    std::atomic<bool> returned{false};
    std::thread stepper;
    {
        std::lock_guard<kq_recursive_mutex> hold(plist_lock);
        stepper = std::thread([&] {
            int wrapped = 0;
            PLIST_get_next_item(0, 0, &wrapped, nullptr, nullptr, nullptr);
            returned = true;
        });
        // No event to wait for: the check is that the step does not run in this window.
        EXPECT_FALSE(wait_until([&] { return returned.load(); }, 200)) << "the step ran while the list was held";
    }
    EXPECT_TRUE(wait_until([&] { return returned.load(); }, 5000));
    stepper.join();
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 1);

    constexpr int kSteps = 20000;
    UI_DRV_SetCurrentFileNum(0);
    std::atomic<int> wraps{0};
    const auto steps = [&] {
        for (int i = 0; i < kSteps; i++)
            wraps += UI_DRV_GetPlayModeNextFileNum(0, 0, 0);
    };
    std::thread other(steps);
    steps();
    other.join();
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 2 * kSteps % n);
    EXPECT_EQ(wraps.load(), 2 * kSteps / n);
}

}  // namespace
