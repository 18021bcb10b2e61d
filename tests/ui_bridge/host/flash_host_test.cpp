#include "ui_bridge/host/flash_host.h"

#include "system/base/interim_calls.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int tick_of(const std::string& call)
{
    return std::stoi(call.substr(call.rfind("tick ") + 5));
}

}  // namespace

// The frame timer ticks on the thread that installed it (here the test thread,
// while it waits for the timer): one key event and every pointer event per tick.
TEST(FlashHost, EachTickRunsOneKeyEventAndAllPointerEvents)
{
    ASSERT_EQ(SCN_Flash_KeyEvent_Queue_Init(), 0);
    ASSERT_EQ(SCN_Flash_MouseEvent_Queue_Init(), 0);
    set_state_mode(0);
    init_flash_timer();
    SCN_FLASH_update_GUI();  // no engine yet: nothing queued
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Count(), 0);
    SCN_FLASH_Key_handlePlayerEvent(12, 0x7700);
    SCN_FLASH_Key_handlePlayerEvent(10, 0x2000);
    SCN_FLASH_Mouse_handlePlayerEvent(1, 10, 20);
    SCN_FLASH_Mouse_handlePlayerEvent(2, 11, 21);
    SCN_FLASH_process_launcher_start(nullptr);
    SCN_FLASH_update_GUI();  // F12 now that the engine runs
    // The ticks run here, on the thread that installed the timer; 400 expiries of
    // 40 ms are far more than three need.
    for (int i = 0; i < 400 && interim_calls_of("SCN_FLASH_process_Key_handlePlayerEvent").size() < 3; ++i)
        ASSERT_GE(flash_host_run_frame_timer_tick(1000), 0);

    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    std::signal(SIGALRM, SIG_IGN);

    std::vector<std::string> keys = interim_calls_of("SCN_FLASH_process_Key_handlePlayerEvent");
    std::vector<std::string> pointers = interim_calls_of("SCN_FLASH_process_Mouse_handlePlayerEvent");
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(keys[0].substr(0, 9), "12,0x7700");
    EXPECT_EQ(keys[1].substr(0, 9), "10,0x2000");
    EXPECT_EQ(keys[2].substr(0, 9), "12,0x7B00");
    EXPECT_LT(tick_of(keys[0]), tick_of(keys[1]));
    EXPECT_LT(tick_of(keys[1]), tick_of(keys[2]));
    EXPECT_EQ(pointers[0].substr(0, 7), "1,10,20");
    EXPECT_EQ(tick_of(pointers[0]), tick_of(keys[0]));
    EXPECT_EQ(tick_of(pointers[1]), tick_of(keys[0]));
    SCN_Flash_KeyEvent_Queue_Destroy();
    SCN_Flash_MouseEvent_Queue_Destroy();
}

TEST(FlashHost, TheMovieIsNotStartedDuringALibraryUpdate)
{
    set_state_mode(7);
    SCN_FLASH_process_launcher_start(nullptr);
    EXPECT_EQ(get_state_flash_engine(), 2);
}
