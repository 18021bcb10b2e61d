/*
 * Checks the message queue alone, then the named queues built on it, then the scenario and album
 * art threads that drain such queues. A message carries a command, a heap data pointer and, for
 * some queues, a handler that the draining thread calls with the data. Ownership passes with the
 * post, so a test frees only what it takes out itself. The named queues, the threads and the
 * build's stop flag are process-wide, so each test pairs Init with Destroy and puts the flag back.
 * Results recorded on a thread are read once that thread has ended.
 */
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "library/art/albumart_cache_thread.h"

#include "library/art/albumart.h"
#include "library/db/db.h"
#include "tests/support/device_root.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Allocated with malloc because the queue side releases the data, whether the message is run,
// flushed or refused.
int* heap_int(int value)
{
    int* p = static_cast<int*>(std::malloc(sizeof(int)));
    *p = value;
    return p;
}

}  // namespace

// A refused message is freed with its data: LeakSanitizer fails the test otherwise.
TEST(MessageQueue, The70001stPostIsRefusedAndFreedAndTheQueueIsUnchanged)
{
    MessageQueue queue;
    message_queue_init(&queue);
    for (int i = 0; i < MESSAGE_QUEUE_MAX; ++i) {
        QueueMessage* m = message_queue_create_message();
        m->data = heap_int(i);
        // An accepted put returns the new count, so the first gives 1; that leaves 0 free to mean
        // refused.
        ASSERT_EQ(message_queue_put_message(&queue, m), i + 1);
    }
    QueueMessage* extra = message_queue_create_message();
    extra->data = heap_int(-1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(message_queue_put_message(&queue, extra), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[message_queue_put_message] ------------- Message Overflow -------------- \n");
    EXPECT_EQ(message_queue_get_message_count(&queue), MESSAGE_QUEUE_MAX);

    QueueMessage* first = message_queue_get_message(&queue);
    ASSERT_NE(first, nullptr);
    // The head is still the first value posted, so the overflow dropped the new message and not
    // the oldest one. The command was never set here: -1 is what a fresh message holds.
    EXPECT_EQ(*static_cast<int*>(first->data), 0);
    EXPECT_EQ(first->command, -1);
    message_queue_destroy_message(first);
    message_queue_deinit(&queue);  // flushes the rest with their data
    // A negative count marks a queue that is not initialised, which keeps it apart from an empty
    // one at 0.
    EXPECT_LT(message_queue_get_message_count(&queue), 0);
}

TEST(MessageQueue, MissingOrUninitialisedQueuesRefuseAndFree)
{
    QueueMessage* m = message_queue_create_message();
    m->data = heap_int(1);
    // Even with no queue to go to, the put takes the message over; the test must not free it
    // afterwards.
    EXPECT_EQ(message_queue_put_message(nullptr, m), 0);
    EXPECT_EQ(message_queue_get_message(nullptr), nullptr);
    EXPECT_EQ(message_queue_get_message_count(nullptr), 0);

    EXPECT_EQ(SCN_Message_Queue_Add_Command(5, heap_int(2), nullptr), 0);  // never initialised

    MessageQueue queue;
    message_queue_init(&queue);
    message_queue_deinit(&queue);
    pthread_mutex_init(&queue.mutex, nullptr);  // a mutex to lock, the count still says "not initialised"
    m = message_queue_create_message();
    m->data = heap_int(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(message_queue_put_message(&queue, m), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Message Queue is not initialized"), std::string::npos);
    pthread_mutex_destroy(&queue.mutex);
}

TEST(MessageQueue, NamedQueueFamiliesKeepCommandDataAndHandler)
{
    ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
    EXPECT_EQ(Audio_Dec_Message_Queue_Add_Command(100, heap_int(7)), 1);
    // The named add returns 1 for success, not the count: this is the second message and the
    // result is still 1. Null data is accepted too.
    EXPECT_EQ(Audio_Dec_Message_Queue_Add_Command(101, nullptr), 1);
    EXPECT_EQ(Audio_Dec_Message_Queue_Get_Count(), 2);
    QueueMessage* m = Audio_Dec_Message_Queue_Get_Message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command, 100);
    EXPECT_EQ(*static_cast<int*>(m->data), 7);
    EXPECT_EQ(m->handler, nullptr);
    message_queue_destroy_message(m);
    Audio_Dec_Message_Queue_Destroy();  // frees the queued stop command
    EXPECT_EQ(Audio_Dec_Message_Queue.load(), nullptr);
    // With the queue gone the add returns 0, and the data is still released.
    EXPECT_EQ(Audio_Dec_Message_Queue_Add_Command(102, heap_int(1)), 0);

    ASSERT_EQ(SCN_Flash_KeyEvent_Queue_Init(), 0);
    SCN_Flash_KeyEvent_Queue_Add_Command(12, heap_int(0x7700), nullptr);
    SCN_Flash_KeyEvent_Queue_Add_Command(12, heap_int(0x7B00), nullptr);
    SCN_Flash_KeyEvent_Queue_Flush();
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Count(), 0);
    // Reading an empty queue gives null at once; it does not wait for a message.
    EXPECT_EQ(SCN_Flash_KeyEvent_Queue_Get_Message(), nullptr);
    SCN_Flash_KeyEvent_Queue_Destroy();
}

namespace {

std::mutex order_lock;
std::vector<int> put_order;
std::vector<int> run_order;  // written by the scenario thread only

// Only reads the tag: the data still belongs to the message and must not be freed here.
void record_run(void* data)
{
    run_order.push_back(*static_cast<int*>(data));
}

}  // namespace

// The scenario thread runs messages of several producers in the order the puts
// took the queue's lock.
TEST(MessageQueue, ScenarioThreadRunsMessagesOfAllThreadsInPostingOrder)
{
    ASSERT_EQ(SCN_Message_Thread_Init(), 0);
    constexpr int producers = 4;
    constexpr int per_producer = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p] {
            for (int i = 0; i < per_producer; ++i) {
                // Held over both the post and the push_back. Without it another producer could
                // post in between, and put_order would no longer match the order in the queue.
                std::lock_guard<std::mutex> guard(order_lock);
                // Unique over all producers: producer 2 at i = 3 gives 2 * 500 + 3 = 1003, and the
                // whole range is 0 to 1999.
                int tag = p * per_producer + i;
                ASSERT_EQ(SCN_Message_Queue_Add_Command(28, heap_int(tag), record_run), 1);
                put_order.push_back(tag);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // A count of 0 only says that the last message was taken out; its handler may still be
    // running, so the results are read after the join below.
    wait_until([] { return SCN_Message_Queue_Get_Count() == 0; }, 10000);
    SCN_Message_Thread_Destroy();  // joins: run_order is complete and visible
    EXPECT_EQ(run_order.size(), static_cast<size_t>(producers * per_producer));
    EXPECT_EQ(run_order, put_order);
    EXPECT_EQ(SCN_Message_Queue.load(), nullptr);
    EXPECT_EQ(SCN_message_thread_running.load(), 0);
}

// Shutdown destroys the decoder queue while the output thread may still post
// an end of track to it; under AddressSanitizer a post into the freed queue fails.
TEST(MessageQueue, PostsAndReadsRacingADestroyNeverTouchAFreedQueue)
{
    std::atomic<bool> done{false};
    std::thread poster([&] {
        while (!done.load()) {
            // Results are ignored in this loop: each call may land before, between or after an
            // Init and Destroy pair, so either outcome is right.
            Audio_Dec_Message_Queue_Add_Command(105, heap_int(1));
            message_queue_destroy_message(Audio_Dec_Message_Queue_Get_Message());
            Audio_Dec_Message_Queue_Get_Count();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        Audio_Dec_Message_Queue_Destroy();
    }
    done.store(true);
    poster.join();
    // The poster has been joined and the last round ended in Destroy, so here the refusal is
    // certain.
    EXPECT_EQ(Audio_Dec_Message_Queue_Add_Command(105, heap_int(1)), 0);
}

// Destroy may come before the new thread has run at all; each following Init must still succeed.
TEST(MessageQueue, InitAndDestroyAtOnceStillJoinTheThread)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(SCN_Message_Thread_Init(), 0);
        SCN_Message_Thread_Destroy();
    }
    EXPECT_EQ(SCN_Flash_MouseEvent_Queue.load(), nullptr);
}

namespace {

// A gate rather than a count: it stays 0 until the cancel test has queued all its jobs, then
// becomes 1.
std::atomic<int> jobs_posted{0};

// Two allocations, the record and the job inside it. calloc leaves everything but the album id
// zero, so the paths are empty.
albumart_cache_job_data* new_job(int album)
{
    auto* data = static_cast<albumart_cache_job_data*>(std::calloc(1, sizeof(albumart_cache_job_data)));
    data->job = static_cast<MAKE_RGB888_ALBUMART_CACHE_INFO*>(std::calloc(1, sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO)));
    data->job->album_id = album;
    return data;
}

// Album ids of the jobs the thread ran, in order; each then goes to the
// product's handler (which finds no picture at an empty path and frees the job).
std::mutex jobs_run_lock;
std::vector<std::string> jobs_run;

void run_job(void* data)
{
    auto* record = static_cast<albumart_cache_job_data*>(data);
    {
        std::lock_guard<std::mutex> hold(jobs_run_lock);
        // Noted before the handler is called, because the handler frees the job that holds the id.
        jobs_run.push_back(std::to_string(record->job->album_id));
    }
    kq_image_make_rgb888_cache_thread_func(data);
}

// First job of the cancel case: the build is cancelled while it runs.
void cancel_build_job(void* data)
{
    while (jobs_posted.load() == 0)
        ::usleep(1000);
    // Set only once the other jobs are queued, and from inside a running job, so the thread meets
    // the flag with exactly those jobs left.
    flag_DB_make_force_stop.store(1);
    run_job(data);
}

}  // namespace

TEST(AlbumartCacheThread, DestroyRunsEveryQueuedJobFirst)
{
    DeviceRoot root;
    root.make_dir("/nand1/DB");
    jobs_run.clear();
    ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
    for (int album = 1; album <= 5; ++album)
        ASSERT_EQ(Albumart_Cache_Queue_Add_Command(-1, new_job(album), run_job), 1);
    Albumart_Cache_Thread_Wait_Destroy();
    EXPECT_EQ(jobs_run, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_FALSE(root.exists("/nand1/DB/albumart_cache_remaining_jobs.dat"));
    EXPECT_EQ(Albumart_Cache_Queue.load(), nullptr);
    EXPECT_EQ(Albumart_Cache_thread_running.load(), 0);
}

TEST(AlbumartCacheThread, CancelledBuildSavesTheJobsInsteadOfRunningThem)
{
    DeviceRoot root;
    root.make_dir("/nand1/DB");
    jobs_run.clear();
    ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
    ASSERT_EQ(Albumart_Cache_Queue_Add_Command(-1, new_job(1), cancel_build_job), 1);
    for (int album = 2; album <= 4; ++album)
        ASSERT_EQ(Albumart_Cache_Queue_Add_Command(-1, new_job(album), run_job), 1);
    jobs_posted.store(1);
    // The thread ends by itself after the cancel. Waiting for that, before any Destroy, makes
    // jobs_run and the saved file final.
    wait_until([] { return Albumart_Cache_thread_running.load() == 0; }, 10000);
    EXPECT_EQ(jobs_run, (std::vector<std::string>{"1"}));
    // The three jobs left are in the file, in queue order.
    const std::string saved = root.read("/nand1/DB/albumart_cache_remaining_jobs.dat");
    // Eight bytes come first, then one 2060-byte record per job with the album id at its start:
    // album 2 at offset 8, album 3 at 2068, album 4 at 4128, 6188 bytes in all.
    ASSERT_EQ(saved.size(), 8u + 3 * 2060);
    for (int i = 0; i < 3; ++i) {
        int album = 0;
        std::memcpy(&album, saved.data() + 8 + 2060 * i, sizeof album);
        EXPECT_EQ(album, i + 2);
    }
    Albumart_Cache_Thread_Wait_Destroy();
    // Cleared before the next Init; left set, it would cancel the new thread's work as well.
    flag_DB_make_force_stop.store(0);
    // The next start queues them ahead of the new ones and deletes the file.
    ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
    EXPECT_FALSE(root.exists("/nand1/DB/albumart_cache_remaining_jobs.dat"));
    ASSERT_EQ(Albumart_Cache_Queue_Add_Command(-1, new_job(9), run_job), 1);
    Albumart_Cache_Thread_Wait_Destroy();
    // Albums 2 to 4 are absent because jobs reloaded from the file do not go through run_job,
    // which is what fills this list; only the newly posted 9 does.
    EXPECT_EQ(jobs_run, (std::vector<std::string>{"1", "9"}));
}
