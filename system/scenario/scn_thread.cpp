#include "system/scenario/scn_thread.h"

#include "system/base/diag.h"
#include "system/base/message_queue.h"
#include "system/base/lock_holder.h"
#include "system/scenario/scn_timer.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

std::atomic<int> SCN_message_thread_running{0};

namespace {

// The scenario thread, joinable once made until joined.
struct MessageThread {
    pthread_t id;
    bool joinable = false;
};
MessageThread message_thread;
thread_local bool on_scenario_thread = false;

// Held while a message's handler or a timer step runs. The exit signal's
// tear-down takes it and keeps it: a handler half-way through (a mode change,
// a build request) ends first, and nothing of the scenario runs beside it.
kq_timed_mutex scenario_work;
// Raised by the tear-down before it waits for scenario_work: the lock is not
// fair, so without it the thread could take the lock again for the next
// message and keep the tear-down waiting.
std::atomic<bool> held_for_exit{false};

constexpr long long STEP_NS = SCN_TIMER_STEP_MS * 1000000LL;

void sleep_ms(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Runs a message's handler or a timer step, unless the thread is held for
// the process's end; then it waits for that end, which the tear-down brings.
template <typename Work>
void run_work(Work work)
{
    {
        std::lock_guard<kq_timed_mutex> working(scenario_work);
        if (!held_for_exit.load()) {
            work();
            return;
        }
    }
    for (;;)
        sleep_ms(100);
}

struct timespec monotonic_time(long long ns)
{
    struct timespec at;
    at.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    at.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return at;
}

// The timers advance by one step for every SCN_TIMER_STEP_MS the thread spent
// waiting on an empty queue. `idle_ns` is the idle time not yet spent on steps;
// a part of a step is kept for the next idle wait, so that messages arriving
// while the timers run delay them by no more than their own run time.
void idle_pass(long long& idle_ns)
{
    long long start = scn_timer_now_ns();
    int steps = SCN_TIMER_steps_until_expiry();
    int waited;
    if (steps == 0) {
        waited = SCN_Message_Queue_Wait(nullptr);
    } else {
        long long due = start + steps * STEP_NS - idle_ns;
        struct timespec deadline = monotonic_time(due > start ? due : start);
        waited = SCN_Message_Queue_Wait(&deadline);
    }
    if (waited == 0)
        sleep_ms(SCN_TIMER_STEP_MS);  // no queue to wait on
    long long end = scn_timer_now_ns();
    long long first_step_end = start - idle_ns + STEP_NS;
    idle_ns += end - start;
    long long passed = idle_ns / STEP_NS;
    idle_ns -= passed * STEP_NS;
    // The steps passed on an empty queue (the message that woke the thread came
    // after them); a message that a timer's callback posts runs before the
    // next step, which then waits for the next idle pass.
    int queued = SCN_Message_Queue_Get_Count();
    for (long long i = 0; i < passed; ++i) {
        if (SCN_Message_Queue_Get_Count() > queued || SCN_message_thread_running.load(std::memory_order_relaxed) == 0) {
            idle_ns += (passed - i) * STEP_NS;
            return;
        }
        run_work([&] { SCN_TIMER_process_step(first_step_end + i * STEP_NS); });
    }
}

}  // namespace

void* SCN_Message_Thread_Loop(void*)
{
    on_scenario_thread = true;
    long long idle_ns = 0;
    // The run flag is raised by SCN_Message_Thread_Init before the thread
    // exists, so a destroy that follows at once still finds and joins it.
    while (SCN_message_thread_running.load(std::memory_order_relaxed) != 0) {
        if (SCN_Message_Queue_Get_Count() < 1) {
            idle_pass(idle_ns);
            continue;
        }
        while (SCN_message_thread_running.load(std::memory_order_relaxed) != 0) {
            QueueMessage* message = SCN_Message_Queue_Get_Message();
            if (message == nullptr)
                break;
            if (message->handler != nullptr)
                run_work([&] { message->handler(message->data); });
            message_queue_destroy_message(message);
        }
    }
    return nullptr;
}

bool SCN_Message_Thread_Hold_For_Exit(int timeout_ms)
{
    // The scenario thread's own tear-down (power-off) is the work in progress.
    if (on_scenario_thread)
        return true;
    held_for_exit.store(true);
    return scenario_work.try_lock_for(std::chrono::milliseconds(timeout_ms));
}

void scn_thread_wake_for_timers()
{
    // The thread itself looks at the timers again before it waits.
    if (!on_scenario_thread)
        SCN_Message_Queue_Wake();
}

int SCN_Message_Thread_Init()
{
    SCN_Message_Thread_Destroy();
    if (SCN_Flash_KeyEvent_Queue_Init() != 0) {
        SCN_ERROR("cannot initialize Flash_KeyEvent queue!\n");
        return -1;
    }
    if (SCN_Flash_MouseEvent_Queue_Init() != 0) {
        SCN_ERROR("cannot initialize Flash_MouseEvent queue!\n");
        return -1;
    }
    if (SCN_Message_Queue_Init() != 0) {
        SCN_ERROR("cannot initialize message queue!\n");
        return -1;
    }
    SCN_message_thread_running.store(1, std::memory_order_relaxed);
    if (pthread_create(&message_thread.id, nullptr, SCN_Message_Thread_Loop, nullptr) != 0) {
        SCN_message_thread_running.store(0, std::memory_order_relaxed);
        SCN_ERROR("cannot create message processing thread!\n");
        return -1;
    }
    message_thread.joinable = true;
    return 0;
}

void SCN_Message_Thread_Destroy()
{
    if (message_thread.joinable) {
        SCN_message_thread_running.store(0, std::memory_order_relaxed);
        SCN_Message_Queue_Wake();
        sleep_ms(10);
        pthread_join(message_thread.id, nullptr);
        message_thread.joinable = false;
    }
    SCN_Message_Queue_Destroy();
    SCN_Flash_KeyEvent_Queue_Destroy();
    SCN_Flash_MouseEvent_Queue_Destroy();
}
