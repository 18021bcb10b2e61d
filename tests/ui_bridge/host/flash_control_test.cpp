// Scenario-side control of the UI engine through the stand-in engine: counted
// keys, the signal-key senders, pause and resume, the launcher start by mode,
// and keys sent from other threads while ticks run.
#include "platform/swf_engine/swf_engine.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/board_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/thread_waits.h"
#include "tests/support/ui_keys.h"
#include "tests/support/wait_until.h"
#include "text/screen/display.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <csignal>
#include <thread>

namespace {

using Keys = std::vector<std::string>;

class FlashControlTest : public DeviceRootTest {
protected:
    UiKeyWatch keys{root};

    void TearDown() override
    {
        for (const std::string& line : swf_trace_lines(keys.trace_path()))
            EXPECT_EQ(line.find("\"CONCURRENT\""), std::string::npos) << line;
    }
    size_t trace_count(const std::string& text)
    {
        size_t n = 0;
        for (const std::string& line : swf_trace_lines(keys.trace_path()))
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

}  // namespace

// n steps announced before the first is sent: the last min(n, 2) reach the
// movie at once, the others are dropped (and freed: ASan), nothing is queued.
TEST_F(FlashControlTest, ABurstOfAnnouncedStepsRefreshesAtMostTwice)
{
    struct counted {
        const char* name;
        int key;
        int (*send)();
    };
    const counted rows[] = {
        {"F3", 0x7200, SCN_FLASH_send_F3_key},
        {"F4", 0x7300, SCN_FLASH_send_F4_key},
        {"F5", 0x7400, SCN_FLASH_send_F5_key},
    };
    for (const counted& row : rows) {
        for (int n = 1; n <= 5; ++n) {
            keys.sent();
            for (int i = 0; i < n; ++i)
                SCN_FLASH_Key_increase_count(row.key);
            std::vector<int> results;
            for (int i = 0; i < n; ++i)
                results.push_back(row.send());
            std::vector<int> expected(static_cast<size_t>(n), 0);
            for (int i = std::max(0, n - 2); i < n; ++i)
                expected[static_cast<size_t>(i)] = 1;
            EXPECT_EQ(results, expected) << row.name << " n=" << n;
            EXPECT_EQ(keys.delivered(), Keys(static_cast<size_t>(std::min(n, 2)), row.name)) << row.name << " n=" << n;
            EXPECT_TRUE(keys.queued().empty()) << "delivered at once, not queued";
        }
    }
    // Unannounced sends push the count below zero and are all delivered; an
    // announcement brings it back to 0 and that step is delivered too.
    EXPECT_EQ(keyCount[0].count.load(), 0);
    EXPECT_EQ(SCN_FLASH_send_F3_key(), 1);
    EXPECT_EQ(keyCount[0].count.load(), -1);
    SCN_FLASH_Key_increase_count(0x7200);
    EXPECT_EQ(keyCount[0].count.load(), 0);
    EXPECT_EQ(SCN_FLASH_send_F3_key(), 1);
    EXPECT_EQ(keys.delivered(), (Keys{"F3", "F3"}));
    // The home key is counted in both directions.
    SCN_FLASH_Key_increase_count(0x2D00);
    SCN_FLASH_Key_increase_count(0x2D00);
    SCN_FLASH_Key_increase_count(0x2D00);
    EXPECT_EQ(SCN_FLASH_Key_handlePlayerEvent(10, 0x2D00), 0);
    EXPECT_EQ(SCN_FLASH_Key_handlePlayerEvent(10, 0x2D00), 1);
    EXPECT_EQ(SCN_FLASH_Key_handlePlayerEvent(12, 0x2D00), 1);
    EXPECT_EQ(keys.sent(), (Keys{"down 0x2D00", "up 0x2D00"}));
}

TEST_F(FlashControlTest, SendersByEngineStateAndHold)
{
    struct sender {
        const char* name;
        int (*send)();
        bool counted;
    };
    const sender senders[] = {
        {"F3", SCN_FLASH_send_F3_key, true},   {"F4", SCN_FLASH_send_F4_key, true},
        {"F5", SCN_FLASH_send_F5_key, true},   {"F6", SCN_FLASH_send_F6_key, false},
        {"F7", SCN_FLASH_send_F7_key, false},  {"F8", SCN_FLASH_send_F8_key, false},
        {"F11", SCN_FLASH_send_F11_key, false}, {"F12", SCN_FLASH_update_GUI, false},
    };
    set_state_hold(0);
    for (const sender& s : senders) {
        keys.sent();
        EXPECT_EQ(s.send(), 1) << s.name;
        EXPECT_EQ(keys.delivered(), s.counted ? Keys{s.name} : Keys{}) << s.name;
        EXPECT_EQ(keys.queued(), s.counted ? Keys{} : Keys{s.name}) << s.name;
        set_state_flash_engine(1);
        EXPECT_EQ(s.send(), 0) << s.name << " while paused";
        set_state_flash_engine(0);
        EXPECT_TRUE(keys.sent().empty()) << s.name;
    }
    set_state_hold(1);
    EXPECT_EQ(SCN_FLASH_send_F11_key(), 0) << "no rotation key under the hold lock";
    EXPECT_EQ(SCN_FLASH_update_GUI(), 1) << "the hold lock stops only the rotation key";
    set_state_hold(0);
    // A key without a count row is not counted and always queued.
    int counts_before[FLASH_KEY_COUNT_ROWS];
    for (int i = 0; i < FLASH_KEY_COUNT_ROWS; ++i)
        counts_before[i] = keyCount[i].count.load();
    SCN_FLASH_Key_increase_count(0x7700);
    for (int i = 0; i < FLASH_KEY_COUNT_ROWS; ++i)
        EXPECT_EQ(keyCount[i].count.load(), counts_before[i]) << i;
    SCN_FLASH_send_F8_key();
    SCN_FLASH_send_F8_key();
    EXPECT_EQ(keys.sent(), (Keys{"F12", "F8", "F8"}));
    // Without an engine nothing is sent.
    Destroy_Flash_Player();
    for (const sender& s : senders)
        EXPECT_EQ(s.send(), 0) << s.name << " without an engine";
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Count(), 0);
}

// Pause twice, resume twice: the engine is paused once and resumed once, and
// the resume first copies the UI buffer to the screen.
TEST_F(FlashControlTest, PauseAndResumeActOnlyFromTheMatchingState)
{
    init_display();
    ASSERT_NE(Get_UI_FrameBuffer(), nullptr);
    uint16_t* ui = Get_FlashUI_Buffer();
    ASSERT_NE(ui, nullptr);
    for (int i = 0; i < UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT; ++i)
        ui[i] = static_cast<uint16_t>(i * 7 + 1);
    SCN_FLASH_pause();
    EXPECT_EQ(get_state_flash_engine(), 1);
    SCN_FLASH_pause();
    EXPECT_EQ(trace_count("\"s3wi_pause\""), 1u);
    EXPECT_NE(std::memcmp(Get_UI_FrameBuffer(), ui, UI_SCREEN_BYTES), 0) << "nothing copied while paused";
    SCN_FLASH_resume();
    EXPECT_EQ(get_state_flash_engine(), 0);
    EXPECT_EQ(std::memcmp(Get_UI_FrameBuffer(), ui, UI_SCREEN_BYTES), 0) << "the resume copied the UI buffer";
    std::memset(Get_UI_FrameBuffer(), 0, UI_SCREEN_BYTES);
    SCN_FLASH_resume();
    EXPECT_EQ(trace_count("\"s3wi_resume\""), 1u);
    EXPECT_EQ(static_cast<const uint16_t*>(Get_UI_FrameBuffer())[1], 0) << "a second resume copies nothing";
    destroy_display();
}

TEST_F(FlashControlTest, LauncherStartByModeAndUsbMode)
{
    ASSERT_TRUE(install_board_files(root));
    root.write(FLASH_USB_DAC_MOVIE, swf_write_movie("", swf_write_options{}));
    std::strcpy(g_target_swf_filepath, "/nand2/test.swf");
    struct start_case {
        int mode;
        int usb_mode;
        const char* heap;  // of the movie started; null: refused
    };
    const start_case cases[] = {
        {SCN_MODE_DB_UPDATE, 1, nullptr},
        {SCN_MODE_USB, 0, nullptr},
        {SCN_MODE_USB, 1, "8388608"},   // the USB DAC movie
        {SCN_MODE_USB, 2, "33554432"},  // a stored value the setter refuses: the command-line movie
        {SCN_MODE_MUSIC, 0, "33554432"},
    };
    for (const start_case& c : cases) {
        set_state_mode(c.mode);
        user_setting.usb_mode = c.usb_mode;
        set_state_flash_engine(1);
        size_t created = trace_count("\"s3wi_createFromMemory\"");
        std::string out = captured_stdout([] { SCN_FLASH_process_launcher_start(nullptr); });
        if (c.heap == nullptr) {
            EXPECT_EQ(out, "[SCN_FLASH_process_launcher_start] cannot start Flash engine due to current mode (" +
                               std::to_string(c.mode) + ")!\n");
            EXPECT_EQ(trace_count("\"s3wi_createFromMemory\""), created) << c.mode;
            EXPECT_EQ(get_state_flash_engine(), 1) << "a refused start leaves the engine as it was";
            continue;
        }
        EXPECT_EQ(trace_count("\"s3wi_createFromMemory\""), created + 1) << c.mode << "/" << c.usb_mode;
        std::vector<std::string> lines = swf_trace_lines(keys.trace_path());
        std::string last_create;
        for (const std::string& line : lines)
            if (line.find("\"s3wi_createFromMemory\"") != std::string::npos)
                last_create = line;
        EXPECT_NE(last_create.find(std::string(",") + c.heap + "]"), std::string::npos) << last_create;
        EXPECT_EQ(get_state_flash_engine(), 0);
        EXPECT_EQ(get_state_lcd(), STATE_LCD_ON) << "the start lights the screen";
    }
    set_state_mode(0);
}

// The tick holds g_timer_mutex: an immediate delivery from another thread
// never waits for it but queues the event; pause and resume wait and return
// once the tick is done.
TEST_F(FlashControlTest, ABusyTickQueuesTheImmediateDeliveryAndPauseWaitsForIt)
{
    std::atomic<bool> held{false}, release{false};
    std::thread tick([&] {
        flash_timer_lock lock;
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 10000));
    keys.sent();
    EXPECT_EQ(SCN_FLASH_send_F3_key(), 1) << "posted";
    EXPECT_TRUE(keys.delivered().empty());
    EXPECT_EQ(keys.queued(), Keys{"F3"});

    std::atomic<int> step{0};
    std::thread scenario([&] {
        SCN_FLASH_pause();
        step.store(1);
        SCN_FLASH_resume();
        step.store(2);
    });
    EXPECT_EQ(step.load(), 0);
    release.store(true);
    tick.join();
    EXPECT_TRUE(wait_until([&] { return step.load() == 2; }, 20000)) << "pause and resume returned";
    scenario.join();
    EXPECT_EQ(trace_count("\"s3wi_pause\""), 1u);
    EXPECT_EQ(trace_count("\"s3wi_resume\""), 1u);
}

// A tick that was already waiting for the engine's lock when a pause came
// (the state set, then the lock awaited) runs no frame of the movie once it
// has the lock, whichever of the two gets it first: the pause's caller goes
// on to work in what the movie's commands use.
TEST_F(FlashControlTest, ATickWaitingAsThePauseComesRunsNoFrame)
{
    swf_write_options fast;
    fast.frame_rate = 200;
    root.write("/nand2/frames.swf", swf_write_movie("every 1 frames: log frame", fast));
    Destroy_Flash_Player();
    ASSERT_EQ(Play_Buffer_Flash("/nand2/frames.swf"), 0);
    TimerProc(SIGALRM);
    ASSERT_GT(trace_count("[\"frame"), 0u) << "the movie runs its frames";

    std::atomic<bool> held{false}, release{false};
    std::thread busy([&] {
        flash_timer_lock lock;
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 10000));
    std::thread tick([] {
        pthread_setname_np(pthread_self(), "waiting tick");
        TimerProc(SIGALRM);
    });
    ASSERT_TRUE(wait_until([] { return thread_state("waiting tick") == 'S'; }, 10000)) << "the tick waits";
    std::thread scenario([] {
        pthread_setname_np(pthread_self(), "pausing");
        SCN_FLASH_pause();
    });
    ASSERT_TRUE(wait_until([] { return get_state_flash_engine() == 1 && thread_state("pausing") == 'S'; }, 10000))
        << "the pause waits";
    const size_t frames = trace_count("[\"frame");
    release.store(true);
    busy.join();
    tick.join();
    scenario.join();
    EXPECT_EQ(trace_count("[\"frame"), frames) << "a frame ran as the engine was paused";
    EXPECT_EQ(trace_count("\"s3wi_pause\""), 1u);
    SCN_FLASH_resume();
}

// Scenario, device-polling and output threads send counted and plain keys
// while the main thread ticks the movie: no two calls are ever inside the
// engine at once (the fixture reads the engine's trace).
TEST_F(FlashControlTest, KeysFromThreeThreadsDuringTicksNeverOverlapATick)
{
    swf_write_options fast;
    fast.frame_rate = 200;
    root.write("/nand2/fast.swf", swf_write_movie("every 1 frames: rect 0 0 480 10 00FF00", fast));
    Destroy_Flash_Player();
    ASSERT_EQ(Play_Buffer_Flash("/nand2/fast.swf"), 0);
    std::atomic<int> running{3};
    std::atomic<int> ticks_run{0};
    auto sender = [&](int kind) {
        for (int i = 0; i < 150; ++i) {
            const int before = ticks_run.load();
            switch (kind) {
            case 0:  // scenario: F3 refreshes and the F12 of a setting
                SCN_FLASH_send_F3_key();
                SCN_FLASH_update_GUI();
                break;
            case 1:  // device polling: announced wheel steps, then their keys
                SCN_FLASH_Key_increase_count(0x7400);
                SCN_FLASH_send_F5_key();
                SCN_FLASH_Key_handlePlayerEvent(10, 0x2000);
                break;
            default:  // output: the playback state
                SCN_FLASH_send_F8_key();
                break;
            }
            // The next send comes after a tick, so sends and ticks interleave.
            wait_until([&] { return ticks_run.load() != before; });
        }
        running.fetch_sub(1);
    };
    std::thread a(sender, 0), b(sender, 1), c(sender, 2);
    int ticks = 0;
    while (running.load() > 0 || SCN_Flash_KeyEvent_Queue_Get_Count() > 0) {
        ticks += flash_host_run_frame_timer_tick(100) == 1 ? 1 : 0;
        ticks_run.fetch_add(1);
    }
    a.join();
    b.join();
    c.join();
    EXPECT_GT(ticks, 0);
    EXPECT_GT(trace_count("s3wa_disFlushLCD"), 0u) << "the movie was ticked meanwhile";
}
