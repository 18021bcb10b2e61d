// Lyrics against the playback engine: a WAV with an LRC line every 400 ms
// played through the music scenario to the paced device. At every push of
// the overlay plane the rows highlighted follow the time the lyrics thread
// took from the engine, that time runs at most its lead ahead of the engine,
// and nothing moves while the track is paused.
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_process.h"
#include "library/browse/plist.h"
#include "platform/board/overlay_device_control.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/vexaura.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/kqout_device.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "text/font/font.h"
#include "tools/play_list_of_files.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLeadMs = 150;  // the lyrics thread's lead over the engine for text lyrics
constexpr int kRows = 4;      // a page of four rows: the 13 lines turn pages


std::string song_wav()
{
    return cached_media("lyrics-timing-6500ms.wav", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "wav", path, "synth", "6.5",
                         "sine", "300-900", "vol", "0.5"})
                   .status == 0;
    });
}

// A line every 400 ms from 0.4 s to 5.2 s.
std::string song_lrc()
{
    std::string lrc = "[ti:Timing]\r\n";
    for (int i = 1; i <= 13; i++) {
        int ms = i * 400;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
        lrc += std::string(stamp) + "Line " + std::to_string(i) + "\r\n";
    }
    return lrc;
}

// What one push showed, noted on the pushing thread.
struct Push {
    int last_time;
    int engine_ms;
    uint32_t page_time;
    const unsigned short* first_row;
    int row_count;
    uint32_t row_time[LYRICS_MAX_ROWS];
    int row_highlighted[LYRICS_MAX_ROWS];

    int highlighted_count() const
    {
        int n = 0;
        for (int r = 0; r < row_count; r++)
            n += row_highlighted[r] != 0;
        return n;
    }
    bool same_page(const Push& other) const
    {
        return page_time == other.page_time && first_row == other.first_row && row_count == other.row_count;
    }
    std::string describe() const
    {
        std::ostringstream s;
        s << "last_time " << last_time << ", engine " << engine_ms << ", rows";
        for (int r = 0; r < row_count; r++)
            s << " " << row_time[r] << (row_highlighted[r] ? "*" : "");
        return s.str();
    }
};

std::mutex pushes_lock;
std::vector<Push> pushes;

// Inside a display pass: the lyrics lock is held, the page is stable.
void note_push(int)
{
    const lyrics_sync_display_data_t& d = lyrics_sync_display_data;
    Push p{};
    p.last_time = lyrics_status.last_time.load(std::memory_order_relaxed);
    p.engine_ms = audio_dec_process_get_current_time(1);
    p.page_time = d.page_time;
    p.first_row = d.row_text[0];
    p.row_count = std::min(std::max(d.row_count, 0), LYRICS_MAX_ROWS);
    for (int r = 0; r < p.row_count; r++) {
        p.row_time[r] = d.row_time[r];
        p.row_highlighted[r] = d.row_highlighted[r];
    }
    std::lock_guard<std::mutex> lock(pushes_lock);
    pushes.push_back(p);
}

std::vector<Push> pushes_so_far()
{
    std::lock_guard<std::mutex> lock(pushes_lock);
    return pushes;
}

// The highest stamp highlighted so far.
uint32_t highlighted_up_to()
{
    uint32_t t = 0;
    for (const Push& p : pushes_so_far())
        for (int r = 0; r < p.row_count; r++)
            if (p.row_highlighted[r])
                t = std::max(t, p.row_time[r]);
    return t;
}

std::string track_path;

// On the scenario thread, as a play chosen in the browser.
void play_from_browser(void*)
{
    SCN_MODE_change_from_browser(SCN_MODE_MUSIC);
    if (play_list_build_library() == 0)
        play_list_of_files({track_path});
    SCN_MUSIC_play_current_item(1);
}

// One round of the lyrics thread's loop: a show while shown changes nothing,
// and the loop's time step follows each command it takes. Two commands taken
// in turn mean one whole round ran between them.
bool lyrics_loop_ran()
{
    for (int i = 0; i < 2; i++) {
        if (SCN_LYRICS_set_onoff(1) != 0)
            return false;
        if (!wait_until([] { return Lyrics_Message_Queue_Get_Count() == 0; }, 5000))
            return false;
    }
    return true;
}

class LyricsTimingTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("python3"))
            GTEST_SKIP() << "needs sox and python3";
        prepare_play_root(root);
        // Twice real time: the lyrics thread's 50 ms steps still see each 400 ms line several times.
        select_kqout(KqoutDevice::paced, 2);
        overlay_device_reset();
        install_box_system_font(root);
        Font_initialize();
        set_state_lcd(STATE_LCD_ON);
        {
            std::lock_guard<std::mutex> lock(pushes_lock);
            pushes.clear();
        }
        overlay_device_set_push_observer(note_push);
        scn_power_make_system_directories();
        ASSERT_EQ(SCN_Message_Thread_Init(), 0);
        setting_LoadUserSetting();
        setting_LoadSystemSetting();
        setting_SetMusicRepeat(0, 0);
        setting_SetMusicShuffle(0, 0);
        setting_SetMusicBoundary(0, 0);
        setting_SetMusicSilenceDelete(0, 1);
        SCN_TIMER_set_interval(SCN_TIMER_AUTO_POWER_OFF, 0);
        SCN_TIMER_set_interval(SCN_TIMER_SLEEP, 0);
        vexaura_ThreadsInit();
        SCN_MUSIC_init();
        modules_ = true;
        ASSERT_EQ(lyrics_process_get_thread_runflag(), 1);
    }
    void TearDown() override
    {
        stop_modules();
        overlay_device_set_push_observer(nullptr);
        Font_destroy();
    }
    void stop_modules()
    {
        if (!modules_)
            return;
        SCN_MUSIC_destroy();
        SCN_Message_Thread_Destroy();
        modules_ = false;
    }
    bool modules_ = false;
};

TEST_F(LyricsTimingTest, RowsFollowTheEnginesPlayTimeAndStandWhilePaused)
{
    std::string wav = song_wav();
    ASSERT_FALSE(wav.empty());
    const std::string lrc = song_lrc();
    LyricRows python = python_lrc_rows(lrc);
    ASSERT_EQ(python.size(), 13u);
    std::set<uint32_t> stamps;
    for (const auto& row : python)
        stamps.insert(row.first);
    track_path = "/nand2/Music/timing.wav";
    root.install(track_path, wav);
    root.write("/nand2/Music/timing.LRC", lrc);

    LyricsConfig config = kLyricsDefaultConfig;
    config.max_line_num = kRows;
    ASSERT_EQ(SCN_LYRICS_set_config(&config), 0);
    ASSERT_EQ(SCN_LYRICS_set_onoff(1), 0);
    ASSERT_EQ(SCN_Message_Queue_Add_Command(6, nullptr, play_from_browser), 1);

    // Paused once the lines up to 2 s have been highlighted.
    ASSERT_TRUE(wait_until([] { return highlighted_up_to() >= 2000; }, 30000)) << "no row reached 2000 ms";
    ASSERT_EQ(SCN_MUSIC_pause(0), 0);
    ASSERT_TRUE(wait_until([] { return audio_dec_process_check_state(2) == 1; }, 30000)) << "never paused";
    // A pass already under way when the pause came ends first.
    ASSERT_TRUE(lyrics_loop_ran());
    const size_t paused_pushes = pushes_so_far().size();
    const int paused_time = lyrics_status.last_time.load();
    const int paused_engine = audio_dec_process_get_current_time(1);
    for (int round = 0; round < 5; round++)
        ASSERT_TRUE(lyrics_loop_ran());
    EXPECT_EQ(pushes_so_far().size(), paused_pushes) << "a push while paused";
    EXPECT_EQ(lyrics_status.last_time.load(), paused_time);
    EXPECT_EQ(audio_dec_process_get_current_time(1), paused_engine);
    ASSERT_EQ(SCN_MUSIC_resume(), 0);

    ASSERT_TRUE(wait_until([] { return highlighted_up_to() >= 5200; }, 30000)) << "the last line was never highlighted";
    stop_modules();

    std::vector<Push> all = pushes_so_far();
    ASSERT_FALSE(all.empty());
    std::set<uint32_t> highlighted;
    for (size_t i = 0; i < all.size(); i++) {
        const Push& p = all[i];
        SCOPED_TRACE("push " + std::to_string(i + 1) + ": " + p.describe());
        EXPECT_LE(p.last_time - kLeadMs, p.engine_ms) << "the lyrics ran ahead of the engine";
        ASSERT_GT(p.row_count, 0);
        EXPECT_LE(p.row_count, kRows);
        if (p.highlighted_count() == 0) {
            // A page laid out, drawn plain: the next push highlights on it.
            ASSERT_LT(i + 1, all.size()) << "a page never highlighted";
            EXPECT_TRUE(all[i + 1].same_page(p)) << "next: " << all[i + 1].describe();
            EXPECT_GT(all[i + 1].highlighted_count(), 0) << "next: " << all[i + 1].describe();
            continue;
        }
        for (int r = 0; r < p.row_count; r++) {
            EXPECT_EQ(stamps.count(p.row_time[r]), 1u) << "row " << r << " has no stamp of the file";
            // Highlighted exactly when the time has reached the row's stamp.
            EXPECT_EQ(p.row_highlighted[r] != 0, p.row_time[r] <= static_cast<uint32_t>(p.last_time)) << "row " << r;
            if (p.row_highlighted[r])
                highlighted.insert(p.row_time[r]);
        }
    }
    EXPECT_EQ(highlighted, stamps);
}

}  // namespace
