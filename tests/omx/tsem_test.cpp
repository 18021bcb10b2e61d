#include "omx/tsem.h"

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
