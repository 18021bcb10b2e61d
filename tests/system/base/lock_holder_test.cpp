/*
 * Checks the record of which thread holds which lock, kept by the kq_ lock types and the
 * kq_pthread_ calls. Each test takes a lock, asks the record on the same thread and often on a
 * second one, then releases it and asks again; condition waits are checked for the release and
 * retaking inside them. The file-scope locks are shared by the tests, so each test must give back
 * what it took. The last test breaks the rules on purpose, in child processes that are expected to
 * die.
 */
#include "system/base/lock_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

// Statically initialised, as the player's file-scope locks are: __constinit
// refuses to compile a lock whose constructor runs at start-up.
__constinit kq_mutex file_scope_mutex;
// Never locked: it shows that holding one mutex does not make another of the same type count as
// held.
__constinit kq_mutex other_file_scope_mutex;
__constinit kq_timed_mutex file_scope_timed_mutex;
// A plain pthread type can't note its own holder, so the record follows it only when it is taken
// and released through the kq_pthread_ calls.
pthread_mutex_t posix_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t posix_condition = PTHREAD_COND_INITIALIZER;

// The record answers for the thread that asks, so the question is put from a new thread. held
// starts as true, so a false result can only have come from the record, and the join makes it
// ready to read.
bool held_on_another_thread(const void* lock)
{
    bool held = true;
    std::thread([&] { held = kq_lock_record::held(lock); }).join();
    return held;
}

// The message names the calling function and the lock as they are spelt here, and the death tests
// match that text, so renaming either breaks them.
void needs_the_posix_mutex() { KQ_ASSERT_HELD(posix_mutex); }
void needs_the_file_scope_mutex() { KQ_ASSERT_HELD(file_scope_mutex); }
void needs_the_timed_mutex() { KQ_ASSERT_HELD(file_scope_timed_mutex); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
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
        // Two locks are now held at once, and releasing this one must leave the other's entry
        // alone.
        EXPECT_EQ(kq_pthread_trylock(&posix_mutex), 0);
        EXPECT_TRUE(kq_lock_held(posix_mutex));
        kq_pthread_unlock(&posix_mutex);
    }
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    // The record has to count takings: a plain held flag would already be cleared by the first of
    // the two unlocks.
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
    // Carries into the seconds: 999000000 + 2000000 becomes one second more and 1000000 ns. With a
    // nanosecond field of a full second or more the wait would fail with EINVAL, and the loop
    // below, which ends only on ETIMEDOUT, would never finish.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    int r = 0;
    // A wait may return without a signal, so it is repeated. The deadline is a fixed point in
    // time, so repeating does not extend it.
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
    // The poster may have run before this thread took the lock. posted is then already true and
    // the wait is skipped, so a signal sent early is not missed.
    while (!posted)
        kq_pthread_cond_wait(&posix_condition, &posix_mutex);
    EXPECT_TRUE(kq_lock_held(posix_mutex));
    kq_pthread_unlock(&posix_mutex);
    poster.join();
    EXPECT_FALSE(kq_lock_held(posix_mutex));

    // This kind of condition variable releases and retakes through the lock object it is given,
    // and so through kq_mutex's own lock and unlock.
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
        // ready is already true, and the predicate is asked before any sleep, so this returns at
        // once.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::milliseconds(1), [&] { return ready; }));
    }
    // The setter may still be inside notify_one, so it has to be joined before changed goes out of
    // scope.
    setter.join();
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));
}

// The timed and shared takings note their holder as the plain ones do; a
// timed try that runs out, like a try on a held lock, notes nothing.
TEST(LockHolderTest, TimedAndSharedLocksAreHeldFromTheirTakingToTheirRelease)
{
    SKIP_WITHOUT_THE_RECORD();
    {
        // Given a duration, unique_lock calls try_lock_for, so the timed path is the one tested
        // here.
        std::unique_lock<kq_timed_mutex> hold(file_scope_timed_mutex, std::chrono::milliseconds(100));
        ASSERT_TRUE(hold.owns_lock());
        EXPECT_TRUE(kq_lock_held(file_scope_timed_mutex));
        needs_the_timed_mutex();
        // The failing tries need a thread of their own: trying a non-recursive mutex that the same
        // thread already holds is undefined.
        std::thread([] {
            EXPECT_FALSE(file_scope_timed_mutex.try_lock_for(std::chrono::milliseconds(2)));
            // The deadline has passed by the time it is looked at, so this is a single try without
            // a wait.
            EXPECT_FALSE(file_scope_timed_mutex.try_lock_until(std::chrono::steady_clock::now()));
            EXPECT_FALSE(kq_lock_held(file_scope_timed_mutex));
        }).join();
    }
    EXPECT_FALSE(kq_lock_held(file_scope_timed_mutex));
    ASSERT_TRUE(file_scope_timed_mutex.try_lock_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    EXPECT_TRUE(kq_lock_held(file_scope_timed_mutex));
    file_scope_timed_mutex.unlock();
    EXPECT_FALSE(kq_lock_held(file_scope_timed_mutex));

    // Several threads can hold this lock at once as readers, so each reader must be noted for its
    // own thread only.
    kq_shared_mutex shared;
    {
        std::shared_lock<kq_shared_mutex> reading(shared);
        EXPECT_TRUE(kq_lock_held(shared));
        EXPECT_FALSE(held_on_another_thread(&shared));
        // Another reader comes in beside this one; a writer does not.
        std::thread([&] {
            std::shared_lock<kq_shared_mutex> also(shared, std::try_to_lock);
            EXPECT_TRUE(also.owns_lock());
            EXPECT_TRUE(kq_lock_held(shared));
            EXPECT_FALSE(shared.try_lock());
        }).join();
    }
    EXPECT_FALSE(kq_lock_held(shared));
    {
        std::unique_lock<kq_shared_mutex> writing(shared);
        EXPECT_TRUE(kq_lock_held(shared));
        std::thread([&] { EXPECT_FALSE(shared.try_lock_shared()); }).join();
    }
    EXPECT_FALSE(kq_lock_held(shared));
}

// kq_condition_variable waits on the std::mutex inside a kq_mutex: the lock
// is let go while it sleeps (another thread takes it and notifies), held when
// it returns, whether notified or timed out, and held while the predicate runs.
TEST(LockHolderTest, TheConditionVariableOfAKqMutexKeepsTheRecordRight)
{
    SKIP_WITHOUT_THE_RECORD();
    kq_condition_variable changed;
    bool ready = false;
    // Used as the predicate of the waits below, so the record is checked each time a wait
    // evaluates it, not only after the wait returns.
    auto ready_and_held = [&] {
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
        return ready;
    };
    {
        std::unique_lock<kq_mutex> hold(file_scope_mutex);
        EXPECT_EQ(changed.wait_for(hold, std::chrono::milliseconds(1)), std::cv_status::timeout);
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
        // No thread sets ready yet, so the wait runs out and returns the predicate's last answer,
        // false.
        EXPECT_FALSE(changed.wait_for(hold, std::chrono::milliseconds(1), ready_and_held));
        EXPECT_FALSE(changed.wait_until(hold, std::chrono::steady_clock::now() + std::chrono::milliseconds(1),
                                        ready_and_held));
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
    }
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));

    std::thread setter([&] {
        {
            std::lock_guard<kq_mutex> hold(file_scope_mutex);
            EXPECT_TRUE(kq_lock_held(file_scope_mutex));
            // Set under the mutex so that the change can't fall between the waiter's look at ready
            // and its sleep, where the notification would be lost.
            ready = true;
        }
        changed.notify_all();
    });
    {
        std::unique_lock<kq_mutex> hold(file_scope_mutex);
        changed.wait(hold, ready_and_held);
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
        needs_the_file_scope_mutex();
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), ready_and_held));
    }
    setter.join();
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));

    // Needs no lock, as the setter has been joined and the next thread has not started. The second
    // round covers the wait without a predicate.
    ready = false;
    std::thread notifier([&] {
        {
            std::lock_guard<kq_mutex> hold(file_scope_mutex);
            ready = true;
        }
        changed.notify_one();
    });
    {
        std::unique_lock<kq_mutex> hold(file_scope_mutex);
        // The plain wait can wake without a notification, and the notifier may have finished
        // before this point; testing ready around it handles both.
        while (!ready)
            changed.wait(hold);
        EXPECT_TRUE(kq_lock_held(file_scope_mutex));
    }
    notifier.join();
    EXPECT_FALSE(kq_lock_held(file_scope_mutex));
}

using LockHolderDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, so the child processes
// start before other tests have made threads.
TEST_F(LockHolderDeathTest, AFunctionCalledWithoutItsLockOrAnUnlockWithoutATakingStopsTheProgram)
{
    SKIP_WITHOUT_THE_RECORD();
    // This style runs the test program afresh for each death check instead of going on from a bare
    // fork, which suits statements that start threads. A lock left held in a child is gone with it
    // and does not reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is a pattern searched for in what the child writes to stderr, so part of the
    // message is enough.
    EXPECT_DEATH(needs_the_posix_mutex(), "needs_the_posix_mutex: the caller does not hold posix_mutex");
    EXPECT_DEATH(needs_the_file_scope_mutex(), "the caller does not hold file_scope_mutex");
    EXPECT_DEATH(needs_the_timed_mutex(), "the caller does not hold file_scope_timed_mutex");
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
