#include "system/base/lock_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Statically initialised, as the player's file-scope locks are: __constinit
// refuses to compile a lock whose constructor runs at start-up.
__constinit kq_mutex file_scope_mutex;
__constinit kq_mutex other_file_scope_mutex;
pthread_mutex_t posix_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t posix_condition = PTHREAD_COND_INITIALIZER;

bool held_on_another_thread(const void* lock)
{
    bool held = true;
    std::thread([&] { held = kq_lock_record::held(lock); }).join();
    return held;
}

void needs_the_posix_mutex() { KQ_ASSERT_HELD(posix_mutex); }
void needs_the_file_scope_mutex() { KQ_ASSERT_HELD(file_scope_mutex); }

#define SKIP_WITHOUT_THE_RECORD() \
    if (!KQ_LOCK_RECORD)          \
    GTEST_SKIP() << "this build keeps no lock record"

}  // namespace

TEST(LockHolderTest, EachKindOfLockIsHeldByItsTakerFromItsLockToItsUnlock)
{
    SKIP_WITHOUT_THE_RECORD();
    EXPECT_FALSE(kq_lock_held(posix_mutex));
    ASSERT_EQ(kq_pthread_lock(&posix_mutex), 0);
    EXPECT_TRUE(kq_lock_held(posix_mutex));
    EXPECT_FALSE(held_on_another_thread(&posix_mutex));
    needs_the_posix_mutex();
    kq_pthread_unlock(&posix_mutex);
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    {
        std::lock_guard<kq_mutex> hold(file_scope_mutex);
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
        EXPECT_FALSE(kq_lock_held(other_file_scope_mutex));
        EXPECT_FALSE(held_on_another_thread(&file_scope_mutex));
        needs_the_file_scope_mutex();
    }
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));

    {
        std::unique_lock<kq_mutex> hold(file_scope_mutex, std::try_to_lock);
        ASSERT_TRUE(hold.owns_lock());
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
        // A second try fails on the held lock and notes nothing.
        std::thread([] { EXPECT_FALSE(file_scope_mutex.try_lock()); }).join();
        EXPECT_EQ(kq_pthread_trylock(&posix_mutex), 0);
        EXPECT_TRUE(kq_lock_held(posix_mutex));
        kq_pthread_unlock(&posix_mutex);
    }
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    kq_recursive_mutex recursive;
    recursive.lock();
    recursive.lock();
    recursive.unlock();
    EXPECT_TRUE(kq_lock_held(recursive)) << "taken twice, given back once";
    recursive.unlock();
    EXPECT_FALSE(kq_lock_held(recursive));
}

// Across a wait the lock is let go and taken back: the record holds it once
// when the wait returns, whether woken or timed out, and not after the unlock.
TEST(LockHolderTest, ConditionWaitsKeepTheRecordRight)
{
    SKIP_WITHOUT_THE_RECORD();
    kq_pthread_lock(&posix_mutex);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 2000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    int r = 0;
    while (r != ETIMEDOUT)
        r = kq_pthread_cond_timedwait(&posix_condition, &posix_mutex, &deadline);
    EXPECT_TRUE(kq_lock_held(posix_mutex));
    kq_pthread_unlock(&posix_mutex);
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    bool posted = false;
    std::thread poster([&] {
        kq_pthread_lock(&posix_mutex);
        posted = true;
        kq_pthread_unlock(&posix_mutex);
        pthread_cond_signal(&posix_condition);
    });
    kq_pthread_lock(&posix_mutex);
    while (!posted)
        kq_pthread_cond_wait(&posix_condition, &posix_mutex);
    EXPECT_TRUE(kq_lock_held(posix_mutex));
    kq_pthread_unlock(&posix_mutex);
    poster.join();
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    std::condition_variable_any changed;
    bool ready = false;
    std::thread setter([&] {
        {
            std::lock_guard<kq_mutex> hold(file_scope_mutex);
            ready = true;
        }
        changed.notify_one();
    });
    {
        std::unique_lock<kq_mutex> hold(file_scope_mutex);
        changed.wait(hold, [&] {
            // The predicate runs with the lock taken back.
            EXPECT_TRUE(kq_lock_held(file_scope_mutex));
            return ready;
        });
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::milliseconds(1), [&] { return ready; }));
    }
    setter.join();
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));
}

using LockHolderDeathTest = ::testing::Test;

TEST_F(LockHolderDeathTest, AFunctionCalledWithoutItsLockOrAnUnlockWithoutATakingStopsTheProgram)
{
    SKIP_WITHOUT_THE_RECORD();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(needs_the_posix_mutex(), "needs_the_posix_mutex: the caller does not hold posix_mutex");
    EXPECT_DEATH(needs_the_file_scope_mutex(), "the caller does not hold file_scope_mutex");
    // Held by another thread is not held by this one.
    EXPECT_DEATH(
        {
            std::thread([] { kq_pthread_lock(&posix_mutex); }).join();
            needs_the_posix_mutex();
        },
        "does not hold posix_mutex");
    // Taken past the record (a bare pthread call) and given back through it.
    EXPECT_DEATH(
        {
            pthread_mutex_lock(&posix_mutex);
            kq_pthread_unlock(&posix_mutex);
        },
        "did not take through lock_holder.h");
}
