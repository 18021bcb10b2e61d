#include "library/art/albumart_cache_thread.h"

#include "library/art/albumart.h"
#include "library/db/db.h"
#include "system/base/diag.h"
#include "system/base/message_queue.h"

#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

std::atomic<int> Albumart_Cache_thread_running{0};
std::atomic<int> Albumart_Cache_thread_destroy_flag{0};

namespace {

// The cache thread, joinable once made until joined.
struct CacheThread {
    pthread_t id;
    bool joinable = false;
};
CacheThread cache_thread;

// Until a job is posted or a wake-up is asked for: nothing the thread does is
// due on time. The build's cancel flag wakes nothing: a cancelled build still
// ends the thread through Albumart_Cache_Thread_Wait_Destroy, which wakes it,
// and a job posted meanwhile wakes it too.
void wait_for_work()
{
    if (Albumart_Cache_Queue_Wait(nullptr) == 0)
        ::usleep(50 * 1000);  // no queue to wait on: the plain poll
}

// A cancelled build keeps its unfinished jobs for the next build.
void albumart_save_remaining_jobs()
{
    int count = Albumart_Cache_Queue_Get_Count();
    if (count > 0) {
        ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(count);
        while (QueueMessage* message = Albumart_Cache_Queue_Get_Message()) {
            auto* data = static_cast<albumart_cache_job_data*>(message->data);
            if (data != nullptr) {
                ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(data);
                std::free(data->job);
                data->job = nullptr;
            }
            message_queue_destroy_message(message);
        }
        ALBUMART_CACHE_REMAINING_JOBS_save_info();
    }
}

}  // namespace

void* Albumart_Cache_Thread_Loop(void*)
{
    for (;;) {
        if (Albumart_Cache_thread_running.load(std::memory_order_relaxed) != 1)
            break;
        if (flag_DB_make_force_stop.load(std::memory_order_relaxed) == 1) {
            albumart_save_remaining_jobs();
            Albumart_Cache_thread_running.store(0, std::memory_order_relaxed);
            return nullptr;
        }
        QueueMessage* message = Albumart_Cache_Queue_Get_Count() > 0 ? Albumart_Cache_Queue_Get_Message() : nullptr;
        if (message != nullptr) {
            if (message->handler != nullptr)
                message->handler(message->data);
            message_queue_destroy_message(message);
            continue;
        }
        if (Albumart_Cache_thread_destroy_flag.load(std::memory_order_relaxed) == 1)
            break;
        wait_for_work();
    }
    if (flag_DB_make_force_stop.load(std::memory_order_relaxed) == 1)
        albumart_save_remaining_jobs();
    Albumart_Cache_thread_running.store(0, std::memory_order_relaxed);
    return nullptr;
}

int Albumart_Cache_Thread_Init()
{
    if (cache_thread.joinable) {
        Albumart_Cache_thread_running.store(0, std::memory_order_relaxed);
        Albumart_Cache_Queue_Wake();
        pthread_join(cache_thread.id, nullptr);
        cache_thread.joinable = false;
    }
    Albumart_Cache_thread_destroy_flag.store(0, std::memory_order_relaxed);
    if (Albumart_Cache_Queue_Init() != 0) {
        SCN_ERROR("cannot initialize message queue!\n");
        return -1;
    }
    ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue();
    Albumart_Cache_thread_running.store(1, std::memory_order_relaxed);
    if (pthread_create(&cache_thread.id, nullptr, Albumart_Cache_Thread_Loop, nullptr) != 0) {
        Albumart_Cache_thread_running.store(0, std::memory_order_relaxed);
        SCN_ERROR("cannot create message processing thread!\n");
        return -1;
    }
    cache_thread.joinable = true;
    pthread_setname_np(cache_thread.id, "kq_albumart");
    return 0;
}

void Albumart_Cache_Thread_Wait_Destroy()
{
    Albumart_Cache_thread_destroy_flag.store(1, std::memory_order_relaxed);
    Albumart_Cache_Queue_Wake();
    // The join waits for the last job and the thread's end, as a poll of its
    // run flag did.
    if (cache_thread.joinable) {
        pthread_join(cache_thread.id, nullptr);
        cache_thread.joinable = false;
    }
    Albumart_Cache_thread_destroy_flag.store(0, std::memory_order_relaxed);
    Albumart_Cache_Queue_Destroy();
    ::sync();
}
