#include "omx/tsem.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(Tsem, CountIsRememberedAndTimedDownTakesOneUnit)
{
    tsem sem;
    tsem_init(&sem, 2);
    EXPECT_EQ(tsem_down_timewait(&sem, 1), 1);
    EXPECT_EQ(sem.semval, 1u);
    tsem_reset(&sem);
    tsem_up(&sem);
    tsem_down(&sem);  // the earlier up is remembered
    EXPECT_EQ(sem.semval, 0u);
    tsem_deinit(&sem);
}

TEST(Tsem, TimedDownGivesUpWithTheCountUnchanged)
{
    tsem sem;
    tsem_init(&sem, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tsem_down_timewait(&sem, 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(sem.semval, 0u);
    tsem_deinit(&sem);
}

TEST(Tsem, SignalWithNobodyWaitingIsLostButWakesAWaiter)
{
    tsem sem;
    tsem_init(&sem, 0);
    tsem_signal(&sem);  // lost
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        tsem_wait(&sem);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    while (!woke.load()) {
        tsem_signal(&sem);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(sem.semval, 0u);
    tsem_deinit(&sem);
}

// A unit posted quietly stays for the next down; a sleeper it did not wake is
// woken by an up-if-empty that finds the count above 0 (a flush's wake-up of
// a buffer thread that waits for another port's header).
TEST(Tsem, QuietUnitIsTakenByTheSleeperAnUpIfEmptyWakes)
{
    tsem sem;
    tsem_init(&sem, 0);
    tsem_up_quiet(&sem);
    tsem_down(&sem);  // taken without a wake-up
    EXPECT_EQ(sem.semval, 0u);

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        tsem_down(&sem);
        woke = true;
    });
    wait_until([&] { return sem.waiters.load() != 0; }, 10000);
    tsem_up_quiet(&sem);
    tsem_up_if_empty(&sem);  // the count is 1: no unit is added
    EXPECT_TRUE(wait_until([&] { return woke.load(); }, 10000));
    if (!woke.load())
        tsem_up(&sem);  // lets the thread end for the report
    waiter.join();
    EXPECT_EQ(sem.semval, 0u);
    tsem_up_if_empty(&sem);
    tsem_up_if_empty(&sem);
    EXPECT_EQ(sem.semval, 1u);
    tsem_deinit(&sem);
}
