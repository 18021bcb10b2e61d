#include "system/scenario/scn_thread.h"

#include "system/base/diag.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_timer.h"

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
// Held by the scenario thread while a message's handler or a timer step runs,
// and by an exit signal's tear-down from its start to the process's end.
std::timed_mutex handler_lock;
// Raised by the tear-down before it waits for the lock: the thread then runs
// nothing more.
std::atomic<bool> handlers_held{false};

constexpr long long STEP_NS = SCN_TIMER_STEP_MS * 1000000LL;

void sleep_ms(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

struct timespec monotonic_time(long long ns)
{
    struct timespec at;
    at.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    at.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return at;
}

// Runs a message's handler or a timer step, unless the handlers are held; then
// it waits for the end of the process, which the tear-down brings.
template <typename Run>
void run_handler(Run run)
{
    {
        std::lock_guard<std::timed_mutex> running(handler_lock);
        if (!handlers_held.load()) {
            run();
            return;
        }
    }
    for (;;)
        sleep_ms(100);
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
        run_handler([&] { SCN_TIMER_process_step(first_step_end + i * STEP_NS); });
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
                run_handler([&] { message->handler(message->data); });
            message_queue_destroy_message(message);
        }
    }
    return nullptr;
}

void scn_thread_wake_for_timers()
{
    // The thread itself looks at the timers again before it waits.
    if (!on_scenario_thread)
        SCN_Message_Queue_Wake();
}

void scn_thread_hold_handlers()
{
    if (on_scenario_thread)
        return;
    handlers_held.store(true);
    // Never released: the tear-down that holds it ends the process. A handler
    // that outlasts the wait (the sleep, until the board wakes) is not waited for.
    (void)handler_lock.try_lock_for(std::chrono::seconds(SCN_THREAD_HOLD_WAIT_S));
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
