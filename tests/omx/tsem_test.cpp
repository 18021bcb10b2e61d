#include "omx/tsem.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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

namespace {

// The ways a unit is handed over: in one call, or counted under a lock of the
// caller's and woken after it (the ports' arrivals).
struct Post {
    const char* name;
    void (*post)(tsem*);
};
const Post kPosts[] = {
    {"up", tsem_up},
    {"raise then wake", [](tsem* sem) {
         tsem_raise(sem);
         tsem_wake(sem);
     }},
};

// A down that gives up after a long deadline: a lost wake-up shows as a
// timeout with a unit left over instead of a test that never ends.
constexpr int kLostWakeUpSeconds = 10;

}  // namespace

// Producers and consumers on one semaphore, the consumers mostly asleep:
// every unit is taken, none is left, and no down is left unwoken with a
// unit counted. The waiters count no sleeper once all have gone.
TEST(Tsem, ManyProducersAndConsumersLoseNoWakeUp)
{
    constexpr int kProducers = 4, kConsumers = 4, kUnitsEach = 20000;
    for (const Post& way : kPosts) {
        SCOPED_TRACE(way.name);
        tsem sem;
        tsem_init(&sem, 0);
        std::atomic<int> timeouts{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < kConsumers; c++)
            threads.emplace_back([&] {
                for (int i = 0; i < kProducers * kUnitsEach / kConsumers; i++)
                    if (tsem_down_timewait(&sem, kLostWakeUpSeconds) == 0)
                        timeouts++;
            });
        for (int p = 0; p < kProducers; p++)
            threads.emplace_back([&, p] {
                for (int i = 0; i < kUnitsEach; i++) {
                    way.post(&sem);
                    if ((i + p) % 64 == 0)
                        std::this_thread::yield();  // lets the consumers fall asleep again
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(timeouts.load(), 0);
        EXPECT_EQ(sem.semval.load(), 0u);
        EXPECT_EQ(sem.waiters.load(), 0);
        tsem_deinit(&sem);
    }
}

// One unit in flight between two threads: every hand-off needs the other
// side woken, the pattern of a buffer passed on and back.
TEST(Tsem, PingPongWakesEverySide)
{
    constexpr int kRounds = 20000;
    for (const Post& way : kPosts) {
        SCOPED_TRACE(way.name);
        tsem ping, pong;
        tsem_init(&ping, 0);
        tsem_init(&pong, 0);
        std::atomic<int> timeouts{0};
        std::thread other([&] {
            for (int i = 0; i < kRounds; i++) {
                if (tsem_down_timewait(&ping, kLostWakeUpSeconds) == 0)
                    timeouts++;
                way.post(&pong);
            }
        });
        for (int i = 0; i < kRounds; i++) {
            way.post(&ping);
            if (tsem_down_timewait(&pong, kLostWakeUpSeconds) == 0)
                timeouts++;
        }
        other.join();
        EXPECT_EQ(timeouts.load(), 0);
        EXPECT_EQ(ping.semval.load() + pong.semval.load(), 0u);
        EXPECT_EQ(ping.waiters.load() + pong.waiters.load(), 0);
        tsem_deinit(&ping);
        tsem_deinit(&pong);
    }
}

// A reset drops the count and wakes nobody: a down that follows sleeps (it
// shows in the waiters) until the next unit, which it takes.
TEST(Tsem, ResetCountLeavesTheNextDownAsleepUntilAnUp)
{
    tsem sem;
    tsem_init(&sem, 0);
    for (int i = 0; i < 3; i++)
        tsem_up(&sem);
    tsem_reset(&sem);
    EXPECT_EQ(sem.semval.load(), 0u);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        tsem_down(&sem);
        woke = true;
    });
    EXPECT_TRUE(wait_until([&] { return sem.waiters.load() == 1; }, 10000));
    EXPECT_FALSE(woke.load());
    tsem_up(&sem);
    EXPECT_TRUE(wait_until([&] { return woke.load(); }, 10000));
    if (!woke.load())
        tsem_up(&sem);
    waiter.join();
    EXPECT_EQ(sem.semval.load(), 0u);
    EXPECT_EQ(sem.waiters.load(), 0);
    tsem_deinit(&sem);
}

// Every bare waiter is woken by a unit, whichever way it came; a quiet one
// (raise then quiet wake) leaves the down asleep with the unit counted, and
// the wake of a later up hands it over.
TEST(Tsem, UnitsWakeAllBareWaitersAndQuietOnesNoDown)
{
    constexpr int kBareWaiters = 3;
    tsem sem;
    tsem_init(&sem, 0);
    std::atomic<int> bare_woken{0};
    std::atomic<bool> down_woken{false};
    std::vector<std::thread> bare;
    for (int i = 0; i < kBareWaiters; i++)
        bare.emplace_back([&] {
            tsem_wait(&sem);
            bare_woken++;
        });
    std::thread down([&] {
        tsem_down(&sem);
        down_woken = true;
    });
    ASSERT_TRUE(wait_until([&] { return sem.bare_waiters.load() == kBareWaiters && sem.waiters.load() == 1; },
                           10000));
    tsem_raise(&sem);
    tsem_wake_quiet(&sem);
    EXPECT_TRUE(wait_until([&] { return bare_woken.load() == kBareWaiters; }, 10000));
    while (bare_woken.load() != kBareWaiters)  // lets the threads end for the report
        tsem_signal(&sem);
    for (std::thread& t : bare)
        t.join();
    EXPECT_EQ(sem.waiters.load(), 1);  // still asleep: the unit was posted without waking it
    EXPECT_FALSE(down_woken.load());
    tsem_wake(&sem);
    EXPECT_TRUE(wait_until([&] { return down_woken.load(); }, 10000));
    if (!down_woken.load())
        tsem_up(&sem);
    down.join();
    EXPECT_EQ(sem.semval.load(), 0u);
    tsem_deinit(&sem);
}
