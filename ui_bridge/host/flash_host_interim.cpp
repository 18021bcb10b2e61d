// Interim UI engine host: no engine and no movie. Its frame timer is the
// process's one-shot interval timer, as on the device; each expiry runs one
// tick on the thread that installed the timer (the main thread), which takes
// the blocked SIGALRM with sigtimedwait and runs the tick outside any signal
// handler: one key event and all pointer events, each recorded with the
// tick's number in place of being delivered to a movie.
#include "ui_bridge/host/flash_host.h"

#include "system/base/interim_calls.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int FRAME_INTERVAL_US = 40000;

pthread_t ui_thread;
std::atomic<int> timer_installed{0};
std::atomic<int> tick_count{0};

void arm_frame_timer()
{
    struct itimerval timer {};
    timer.it_value.tv_usec = FRAME_INTERVAL_US;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void run_tick()
{
    int tick = tick_count.fetch_add(1) + 1;
    if (get_state_flash_engine() != 0)
        return;
    if (QueueMessage* key = SCN_Flash_KeyEvent_Queue_Get_Message()) {
        if (key->handler != nullptr)
            key->handler(key->data);
        message_queue_destroy_message(key);
    }
    while (QueueMessage* pointer = SCN_Flash_MouseEvent_Queue_Get_Message()) {
        if (pointer->handler != nullptr)
            pointer->handler(pointer->data);
        message_queue_destroy_message(pointer);
    }
    int popup = get_state_draw_hold_popup();
    if (popup != 0) {
        interim_call("flash_hold_popup", "%d,tick %d", popup, tick);
        set_state_draw_hold_popup(0);
    }
}

// Only a thread that left SIGALRM unblocked gets here: it runs no tick, but
// re-arms the timer so that the UI thread's next expiry still comes.
void frame_timer_handler(int)
{
    int saved_errno = errno;  // the interrupted code may be about to read it
    arm_frame_timer();
    errno = saved_errno;
}

void block_frame_timer_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void Init_FSC2_Handlers() { interim_call("Init_FSC2_Handlers"); }

void init_flash_timer()
{
    interim_call("init_flash_timer");
    ui_thread = pthread_self();
    block_frame_timer_signal();
    struct sigaction action {};
    action.sa_handler = frame_timer_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    timer_installed.store(1);
}

int flash_host_run_frame_timer_tick(int timeout_ms)
{
    if (timer_installed.load() == 0 || !pthread_equal(pthread_self(), ui_thread))
        return -1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    int signal_number;
    if (timeout_ms < 0) {
        signal_number = sigwaitinfo(&set, nullptr);
    } else {
        struct timespec wait {};
        wait.tv_sec = timeout_ms / 1000;
        wait.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
        signal_number = sigtimedwait(&set, nullptr, &wait);
    }
    if (signal_number != SIGALRM)
        return 0;
    // Ticks never overlap: the next expiry is armed only after this one ran.
    run_tick();
    arm_frame_timer();
    return 1;
}

void Initialize_Flash_Player() { interim_call("Initialize_Flash_Player"); }

int SCN_FLASH_start_launcher()
{
    return SCN_Message_Queue_Add_Command(3, nullptr, SCN_FLASH_process_launcher_start);
}

void SCN_FLASH_process_launcher_start(void*)
{
    int mode = get_state_mode();
    if (mode == SCN_MODE_DB_UPDATE || mode == SCN_MODE_USB) {
        interim_call("SCN_FLASH_process_launcher_start", "refused in mode %d", mode);
        return;
    }
    interim_call("SCN_FLASH_process_launcher_start", "%s", g_target_swf_filepath);
    set_state_flash_engine(0);
    SCN_HOLD_release(1);
    SCN_DISP_refresh_LCD_state();
    if (timer_installed.load() != 0)
        arm_frame_timer();
}

void SCN_FLASH_pause()
{
    if (get_state_flash_engine() != 0)
        return;
    interim_call("SCN_FLASH_pause");
    set_state_flash_engine(1);
    ::usleep(50000);
}

void SCN_FLASH_resume()
{
    interim_call("SCN_FLASH_resume");
    if (get_state_flash_engine() == 1)
        set_state_flash_engine(0);
}

void SCN_FLASH_update_GUI()
{
    interim_call("SCN_FLASH_update_GUI");
    if (get_state_flash_engine() != 0)
        return;
    SCN_FLASH_Key_handlePlayerEvent(12, 0x7B00);
}

int SCN_FLASH_Key_handlePlayerEvent(int type, int key)
{
    int* data = static_cast<int*>(std::malloc(2 * sizeof(int)));
    if (data == nullptr)
        return 0;
    data[0] = type;
    data[1] = key;
    return SCN_Flash_KeyEvent_Queue_Add_Command(type, data, SCN_FLASH_process_Key_handlePlayerEvent);
}

int SCN_FLASH_Mouse_handlePlayerEvent(int action, int x, int y)
{
    int* data = static_cast<int*>(std::malloc(4 * sizeof(int)));
    if (data == nullptr)
        return 0;
    data[0] = action;
    data[1] = x;
    data[2] = y;
    data[3] = 0;
    return SCN_Flash_MouseEvent_Queue_Add_Command(20, data, SCN_FLASH_process_Mouse_handlePlayerEvent);
}

void SCN_FLASH_process_Key_handlePlayerEvent(void* data)
{
    const int* event = static_cast<const int*>(data);
    if (event != nullptr)
        interim_call("SCN_FLASH_process_Key_handlePlayerEvent", "%d,0x%04X,tick %d", event[0], event[1],
                     tick_count.load());
}

void SCN_FLASH_process_Mouse_handlePlayerEvent(void* data)
{
    const int* event = static_cast<const int*>(data);
    if (event != nullptr)
        interim_call("SCN_FLASH_process_Mouse_handlePlayerEvent", "%d,%d,%d,tick %d", event[0], event[1], event[2],
                     tick_count.load());
}

int SCN_FLASH_send_F3_key()
{
    interim_call("SCN_FLASH_send_F3_key");
    return 1;
}

int SCN_FLASH_send_F6_key()
{
    interim_call("SCN_FLASH_send_F6_key");
    return 1;
}

int SCN_FLASH_send_F8_key()
{
    interim_call("SCN_FLASH_send_F8_key");
    return 1;
}

void SCN_FLASH_Key_increase_count(int key)
{
    interim_call("SCN_FLASH_Key_increase_count", "0x%04X", key);
}

int SCN_FLASH_send_F4_key()
{
    interim_call("SCN_FLASH_send_F4_key");
    return 1;
}

int SCN_FLASH_send_F5_key()
{
    interim_call("SCN_FLASH_send_F5_key");
    return 1;
}

int SCN_FLASH_send_F7_key()
{
    interim_call("SCN_FLASH_send_F7_key");
    return 1;
}
