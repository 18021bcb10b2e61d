// The UI host with the stand-in engine: starts and restarts, the frame timer
// and the tick, checked through the engine's trace of every call it made.
#include "ui_bridge/host/flash_host.h"

#include "platform/board/system_clock_control.h"
#include "platform/swf_engine/swf_engine.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/screen_images.h"
#include "text/screen/display.h"
#include "text/screen/ui_images.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_porting.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Fixture that runs the host against a trace file under the test's own root. Tests drive ticks by
// hand through tick() and judge the outcome from the trace lines, and the teardown checks the
// whole trace of each test for forbidden marks.
class FlashHostTest : public DeviceRootTest {
protected:
    // Uses root of the base class, which is constructed before this member is initialised.
    std::string trace = root.dir() + "/trace.jsonl";

    void SetUp() override
    {
        // Set ahead of the host start, so that the engine's calls land in this test's file.
        setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        ui_host_start();
        set_state_mode(0);
    }
    void TearDown() override
    {
        // The host stops while the message queue still exists, because a movie's script error
        // posts a restart message there. The trace is read only after that, so calls made while
        // stopping are checked as well.
        ui_host_stop();
        SCN_Message_Queue_Destroy();
        // tick() leaves the clock fixed at clock_now; without the release the held time would
        // outlast this test.
        kq_clock_release();
        // No two threads were ever inside the engine, and nothing called a destroyed instance.
        for (const std::string& line : swf_trace_lines(trace)) {
            EXPECT_EQ(line.find("\"CONCURRENT\""), std::string::npos) << line;
            EXPECT_EQ(line.find("\"AFTER_DESTROY\""), std::string::npos) << line;
            EXPECT_EQ(line.find("\"FAIL\""), std::string::npos) << line;
        }
    }

    void movie(const std::string& path, const std::string& script, bool compressed = false)
    {
        swf_write_options options;
        options.compressed = compressed;
        root.write(path, swf_write_movie(script, options));
    }
    // One tick by hand, a frame's time (1000 / 30 fps) after the last on the
    // clock the engine paces its frames by, held still between the ticks.
    void tick()
    {
        // The carry into seconds must come before the remainder is taken. From 0, the 31st tick
        // reaches 1023000 us, which becomes one more second and 23000 us.
        clock_now.tv_usec += 33000;
        clock_now.tv_sec += clock_now.tv_usec / 1000000;
        clock_now.tv_usec %= 1000000;
        kq_clock_fix(&clock_now);
        // Calling the signal handler directly runs the tick on the test's own thread, with no wait
        // for the real timer.
        TimerProc(SIGALRM);
    }
    struct timeval clock_now {1700000000, 0};
    // The trace lines holding the text, from line "from" on.
    std::vector<std::string> lines_with(const std::string& text, size_t from = 0)
    {
        // The file is read afresh on each call. A caller that notes the line count before an
        // action and passes it as "from" sees only what that action added.
        std::vector<std::string> lines = swf_trace_lines(trace), out;
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                out.push_back(lines[i]);
        return out;
    }
};

// The interval ring as the program starts with it, read before any test arms the timer.
const std::vector<int> ring_at_start = {arr_inter[0], arr_inter[1], arr_inter[2]};

// The ring and its index are globals that arming the timer changes, so both go back together;
// otherwise the means expected below would depend on which tests ran earlier.
void reset_ring()
{
    std::copy(ring_at_start.begin(), ring_at_start.end(), arr_inter);
    inter_num = 0;
}

}  // namespace

TEST(FlashTimer, IntervalsAboveTwoHundredTakeTheRingsMeanAndZeroIsOne)
{
    reset_ring();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    // The calls below arm the real interval timer. Its SIGALRM could arrive in mid-test, and the
    // default action of that signal ends the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct step {
        int asked, armed_us;
    };
    // The order matters, since the first three steps fill the ring. 1000 is above 200 and takes
    // (40 + 50 + 60) / 3 = 50 ms, 0 becomes 1 ms, and 200 sits on the limit and is armed as asked.
    const step steps[] = {{40, 40000}, {50, 50000}, {60, 60000}, {1000, 50000}, {0, 1000}, {200, 200000}};
    for (const step& s : steps) {
        s3wa_knlSetTimer(nullptr, s.asked);
        EXPECT_EQ(req_it.it_value.tv_sec, 0) << s.asked;
        EXPECT_EQ(req_it.it_value.tv_usec, s.armed_us) << s.asked;
        // A zero interval makes the timer fire once, so it has to be armed again for each further
        // tick.
        EXPECT_EQ(req_it.it_interval.tv_usec, 0) << s.asked;
        if (s.asked == 1000) {
            // The slots fit an index that steps before it stores: 40 went to slot 1, 50 to slot 2
            // and 60 to slot 0. The mean 50, not the 1000 asked for, then replaced the 40 in slot
            // 1.
            EXPECT_EQ(arr_inter[0], 60);
            EXPECT_EQ(arr_inter[1], 50);
            EXPECT_EQ(arr_inter[2], 50);
        }
    }
    s3wa_knlCancelTimer(nullptr);
    // Read back from the system as well as from req_it, to show that the timer itself is disarmed.
    // The last step armed 0.2 s, so the microseconds alone tell.
    struct itimerval now {};
    getitimer(ITIMER_REAL, &now);
    EXPECT_EQ(now.it_value.tv_usec, 0);
    EXPECT_EQ(req_it.it_value.tv_usec, 0);
}

// A movie whose frames all ask for more than 200 ms (here 1 fps, whose
// engine asks for the time left at each wake) is woken every 200 ms.
TEST(FlashTimer, TheRingStartsAtTwoHundredSoLongFramesWakeEveryTwoHundred)
{
    EXPECT_EQ(ring_at_start, (std::vector<int>{200, 200, 200}));
    reset_ring();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Each request is above the limit and takes (200 + 200 + 200) / 3 = 200. That mean is what
    // enters the ring, so the ring stays at 200 however the requests vary.
    for (int asked : {1000, 800, 600, 400, 1000, 250}) {
        s3wa_knlSetTimer(nullptr, asked);
        EXPECT_EQ(req_it.it_value.tv_sec, 0) << asked;
        EXPECT_EQ(req_it.it_value.tv_usec, 200000) << asked;
    }
    s3wa_knlCancelTimer(nullptr);
}

TEST_F(FlashHostTest, MovieStartsWithItsHeapAndAMissingOrDamagedMovieLeavesNoEngine)
{
    movie("/nand2/ui.swf", "on start: log started");
    movie(FLASH_USB_DAC_MOVIE, "", true);
    // This file and the cut one exist but cannot be played, so their failure comes later than that
    // of the missing path.
    root.write("/nand2/zws.swf", "ZWS\x0a\x20\x00\x00\x00" + std::string(24, 'x'));
    root.write("/nand2/cut.swf", swf_write_movie("frame 1: log x", {}).substr(0, 30));
    struct start_case {
        const char* path;
        int result;
        const char* heap;
    };
    // The heap follows the path as it is spelled: FLASH_USB_DAC_MOVIE gets 8388608 bytes, while
    // the same file reached through ".." gets the 33554432 of an ordinary movie.
    const start_case cases[] = {
        {"/nand2/ui.swf", 0, "33554432"},
        {FLASH_USB_DAC_MOVIE, 0, "8388608"},
        {"/nand1/System/FlashUI/../FlashUI/dac_popup.swf", 0, "33554432"},  // the same file named otherwise
        {"/nand2/missing.swf", -1, nullptr},
        {"/nand2/zws.swf", -1, nullptr},
        {"/nand2/cut.swf", -1, nullptr},
    };
    for (const start_case& c : cases) {
        // With the previous row's engine gone, a non-null handle can only come from this row's
        // start. The line count is taken after the destroy, so its calls are not counted either.
        Destroy_Flash_Player();
        size_t from = swf_trace_lines(trace).size();
        EXPECT_EQ(Play_Buffer_Flash(c.path), c.result) << c.path;
        EXPECT_EQ(g_devInfo.handle.load() != nullptr, c.result == 0) << c.path;
        ASSERT_NE(Get_FlashUI_Buffer(), nullptr) << "a start always leaves a zero UI buffer";
        std::vector<std::string> created = lines_with("\"s3wi_createFromMemory\"", from);
        if (c.heap != nullptr) {
            ASSERT_EQ(created.size(), 1u) << c.path;
            // The heap is the last argument on the trace line. Matching the comma and the closing
            // bracket around it keeps a longer number from passing.
            EXPECT_NE(created[0].find(std::string(",") + c.heap + "]"), std::string::npos) << created[0];
            EXPECT_EQ(lines_with("s3wa_knlSetTimer", from).size(), 1u) << "play arms the first tick";
        } else if (std::strcmp(c.path, "/nand2/missing.swf") == 0) {
            EXPECT_TRUE(created.empty()) << "a missing movie never reaches the engine";
        }
    }
}

TEST_F(FlashHostTest, EachTickRunsOneKeyEventAndAllPointerEventsBeforeTheEngineTick)
{
    movie("/nand2/ui.swf",
          "key down 0x2000: log key 2000\n"
          "key up 0x7700: log key 7700\n"
          "pointer down: log pointer\n"
          "pointer up in 0 0 10 10: log corner\n"
          "every 1 frames: log tick\n");
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    // Code 10 reaches the movie as a key down and 12 as a key up, as its two key scripts show.
    SCN_FLASH_Key_handlePlayerEvent(10, 0x2000);
    SCN_FLASH_Key_handlePlayerEvent(12, 0x7700);
    for (int i = 0; i < 10; ++i)
        SCN_FLASH_Mouse_handlePlayerEvent(1, i, i);
    // Of these two pointer-up events only the first lies within 0 0 10 10, so "corner" is expected
    // once although both are consumed.
    SCN_FLASH_Mouse_handlePlayerEvent(2, 5, 5);
    SCN_FLASH_Mouse_handlePlayerEvent(2, 50, 5);
    tick();
    tick();
    std::vector<std::string> order;
    for (const std::string& line : lines_with("s3wa_knlTrace")) {
        // Cuts the logged text out of the trace line: from after the opening bracket and quote up
        // to the newline, which the trace holds in escaped form.
        size_t at = line.find("[\"") + 2;
        order.push_back(line.substr(at, line.find("\\u000a", at) - at));
    }
    // The first tick takes one key, all twelve pointer events and then its frame. The second key
    // waits for the second tick, which finds no pointer events left.
    std::vector<std::string> expected = {"key 2000"};
    for (int i = 0; i < 10; ++i)
        expected.push_back("pointer");
    expected.insert(expected.end(), {"corner", "tick", "key 7700", "tick"});
    EXPECT_EQ(order, expected);
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Count(), 0);
}

TEST_F(FlashHostTest, APausedOrAbsentEngineLeavesTheQueuesAndTheHoldRequestDrawsOnce)
{
    movie("/nand2/ui.swf", "every 1 frames: log tick");
    tick();  // no engine yet: nothing at all
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    SCN_FLASH_Key_handlePlayerEvent(10, 0x2000);
    SCN_FLASH_Mouse_handlePlayerEvent(1, 1, 1);
    // Sets only the state that the tick looks at; the engine itself gets no pause call.
    set_state_flash_engine(1);
    tick();
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Count(), 1);
    EXPECT_EQ(SCN_Flash_MouseEvent_Queue_Get_Count(), 1);
    EXPECT_TRUE(lines_with("tick").empty());

    set_state_flash_engine(0);
    set_state_flash_ui_rotation(3);
    set_state_draw_hold_popup(2);
    init_display();
    tick();
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_Hold_OFF, 711, 49, 3)) << "the hold-off popup in rotation 3";
    EXPECT_EQ(get_popup_onoff(), 1);
    // Wiping the buffer makes a repeated drawing visible: if a later tick drew the popup again,
    // the check further down would find it.
    std::memset(Get_UI_FrameBuffer(), 0, UI_SCREEN_BYTES);
    tick();
    EXPECT_EQ(get_state_draw_hold_popup(), 0);
    set_state_draw_hold_popup(7);  // not a request: only reset
    tick();
    EXPECT_EQ(get_state_draw_hold_popup(), 0);
    EXPECT_FALSE(screen_shows(root, UIIMAGE_565_Hold_OFF, 711, 49, 3)) << "drawn once";
    EXPECT_EQ(get_popup_onoff(), 1);
    clear_popup_image();
    destroy_display();
}

TEST_F(FlashHostTest, AScriptErrorRestartsTheCommandLineMovieEvenAfterTheUsbDacMovie)
{
    movie("/nand2/ui.swf", "on start: log main");
    movie(FLASH_USB_DAC_MOVIE, "frame 1: error \"dac broke\"");
    // The error restart starts the movie named here, not the one that failed.
    std::strcpy(g_target_swf_filepath, "/nand2/ui.swf");
    Restart_Flash_Player_USB_DAC_UI();
    ASSERT_NE(g_devInfo.handle.load(), nullptr);
    tick();
    EXPECT_EQ(g_devInfo.handle.load(), nullptr) << "the engine released itself inside the tick";
    // The test stands in for the scenario thread: it takes the posted message, runs its handler
    // and destroys it. The engine was released within the tick, so the new start is left to this
    // message.
    QueueMessage* restart = SCN_Message_Queue_Get_Message();
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->command, 55);
    EXPECT_EQ(restart->handler, swf_restart_due_to_exception);
    restart->handler(restart->data);
    message_queue_destroy_message(restart);
    ASSERT_NE(g_devInfo.handle.load(), nullptr);
    tick();
    // Only the command-line movie logs "main", so one such line shows which movie came back, and a
    // single error report shows that the USB DAC movie did not run again.
    EXPECT_EQ(lines_with("\"main").size(), 1u);
    EXPECT_EQ(lines_with("s3wa_knlReportError").size(), 1u);
    EXPECT_EQ(SCN_Message_Queue_Get_Count(), 0) << "a normal restart posts nothing";
}

// A start that runs between the error and its restart message leaves a live
// engine; the error restart destroys it instead of dropping it.
TEST_F(FlashHostTest, AStartBetweenTheErrorAndItsRestartIsNotAbandoned)
{
    movie("/nand2/ui.swf", "frame 1: error \"broken\"");
    std::strcpy(g_target_swf_filepath, "/nand2/ui.swf");
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    tick();
    ASSERT_EQ(g_devInfo.handle.load(), nullptr);
    Restart_Flash_Player();  // a launcher start queued before message 55
    ASSERT_NE(g_devInfo.handle.load(), nullptr);
    QueueMessage* restart = SCN_Message_Queue_Get_Message();
    ASSERT_NE(restart, nullptr);
    restart->handler(restart->data);
    message_queue_destroy_message(restart);
    EXPECT_EQ(lines_with("s3wa_knlFinalize").size(), 2u) << "the error's and the destroyed start's";
    // Three instances were started and two finalized, which leaves one block in the count.
    EXPECT_EQ(memory_usage_flash.load(), 1) << "only the running instance holds a block";
}

// The scenario thread restarts the movie (ordinary, USB DAC, and after the
// DAC movie's script error) while the main thread ticks it: the trace shows
// no two threads in the engine and no call on a dead instance.
TEST_F(FlashHostTest, RestartsDuringTicksNeverOverlapATick)
{
    swf_write_options fast;
    fast.frame_rate = 200;  // a tick every 5 ms
    root.write("/nand2/ui.swf",
               swf_write_movie("every 1 frames: rect 0 100 480 100 FF0000\nevery 2 frames: fsc2 GetAudTitle title", fast));
    root.write(FLASH_USB_DAC_MOVIE, swf_write_movie("frame 1: error \"dac\"", fast));
    std::strcpy(g_target_swf_filepath, "/nand2/ui.swf");
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    std::atomic<bool> done{false};
    std::atomic<int> error_restarts{0};
    std::atomic<int> ticks{0};
    std::thread scenario([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        // The timer's signal is sent to the process and may go to a thread that does not block it.
        // Blocking it here leaves it to the main thread, which runs the ticks.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (int i = 0; i < 30; ++i) {
            // Rounds 1, 4, 7 and so on up to 28 start the USB DAC movie, ten of the thirty.
            const bool dac = i % 3 == 1;
            if (dac)
                Restart_Flash_Player_USB_DAC_UI();
            else
                Restart_Flash_Player();
            // Each new movie is ticked before the next restart; the DAC movie
            // until its error arrives (the scenario thread's part: message 55).
            const int ticks_before = ticks.load();
            // Both counts are read after the restart, so ticks and errors counted before it cannot
            // end the wait. Errors are counted on this thread alone, ticks on the main thread.
            const int errors_before = error_restarts.load();
            // Bounds the wait: a round whose tick or error does not come goes on to the next one
            // after ten seconds instead of hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline &&
                   (dac ? error_restarts.load() == errors_before : ticks.load() == ticks_before)) {
                while (QueueMessage* message = SCN_Message_Queue_Get_Message()) {
                    error_restarts += message->command == 55 ? 1 : 0;
                    // For message 55 this starts the command-line movie again from this thread,
                    // one more restart that can meet a running tick.
                    message->handler(message->data);
                    message_queue_destroy_message(message);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        done.store(true);
    });
    while (!done.load())
        ticks += flash_host_run_frame_timer_tick(100) == 1 ? 1 : 0;
    scenario.join();
    EXPECT_GT(ticks.load(), 0);
    EXPECT_GT(error_restarts.load(), 0) << "the DAC movie reached its error at least once";
    // One first start and thirty restarts make 31, and each handled error adds one more. If all
    // ten USB DAC rounds reach their error, the trace holds 41 creations.
    EXPECT_EQ(lines_with("\"s3wi_createFromMemory\"").size(), 31u + static_cast<size_t>(error_restarts.load()));
}
