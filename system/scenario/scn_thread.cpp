#include "system/scenario/scn_thread.h"

#include "system/base/diag.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_timer.h"

#include <pthread.h>
#include <unistd.h>

std::atomic<int> SCN_message_thread_running{0};

namespace {

pthread_t scenario_thread;
bool scenario_thread_joinable = false;

void sleep_ms(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

}  // namespace

void* SCN_Message_Thread_Loop(void*)
{
    // The run flag is raised by SCN_Message_Thread_Init before the thread
    // exists, so a destroy that follows at once still finds and joins it.
    while (SCN_message_thread_running.load(std::memory_order_relaxed) != 0) {
        if (SCN_Message_Queue_Get_Count() < 1) {
            sleep_ms(5);
            SCN_TIMER_process_timers(5);
            continue;
        }
        while (SCN_message_thread_running.load(std::memory_order_relaxed) != 0) {
            QueueMessage* message = SCN_Message_Queue_Get_Message();
            if (message == nullptr)
                break;
            if (message->handler != nullptr)
                message->handler(message->data);
            message_queue_destroy_message(message);
        }
    }
    return nullptr;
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
    if (pthread_create(&scenario_thread, nullptr, SCN_Message_Thread_Loop, nullptr) != 0) {
        SCN_message_thread_running.store(0, std::memory_order_relaxed);
        SCN_ERROR("cannot create message processing thread!\n");
        return -1;
    }
    scenario_thread_joinable = true;
    return 0;
}

void SCN_Message_Thread_Destroy()
{
    if (scenario_thread_joinable) {
        SCN_message_thread_running.store(0, std::memory_order_relaxed);
        sleep_ms(10);
        pthread_join(scenario_thread, nullptr);
        scenario_thread_joinable = false;
    }
    SCN_Message_Queue_Destroy();
    SCN_Flash_KeyEvent_Queue_Destroy();
    SCN_Flash_MouseEvent_Queue_Destroy();
}
