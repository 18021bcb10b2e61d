#include "system/scenario/scn_thread.h"

#include "system/base/message_queue.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/scn_state.h"
#include "tests/support/thread_waits.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int ROW = SCN_TIMER_WHEEL_POPUP_RELEASE;  // a one-shot row, given the interval under test
constexpr int OTHER_ROW = SCN_TIMER_FUNCTION_KEY;   // the 60 ms periodic row
constexpr long long MS = 1000000;

std::atomic<long long> fired_at{0};
std::atomic<int> other_calls{0};
std::atomic<long> scenario_tid{0};

void record_fire(void*)
{
    fired_at.store(scn_timer_now_ns());
}

void count_other(void*)
{
    ++other_calls;
}

void record_tid(void*)
{
    scenario_tid.store(static_cast<long>(::syscall(SYS_gettid)));
}

// The thread's state letter from /proc: 'S' while it waits.
char thread_state(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::string::size_type paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

void spin_for(long long ns)
{
    long long until = scn_timer_now_ns() + ns;
    while (scn_timer_now_ns() < until) {
    }
}

// The scenario thread with every timer stopped and ROW and OTHER_ROW calling
// the recorders above; the table's rows are put back afterwards.
class ScnThreadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_callback_ = scn_timers[ROW].callback;
        saved_interval_ = scn_timers[ROW].interval.load();
        saved_other_ = scn_timers[OTHER_ROW].callback;
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        scn_timers[ROW].callback = record_fire;
        scn_timers[OTHER_ROW].callback = count_other;
        ASSERT_EQ(SCN_Message_Thread_Init(), 0);
        ASSERT_EQ(SCN_Message_Queue_Add_Command(28, nullptr, record_tid), 1);
        ASSERT_TRUE(wait_until([] { return scenario_tid.load() != 0; }));
    }

    void TearDown() override
    {
        SCN_Message_Thread_Destroy();
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        scn_timers[ROW].callback = saved_callback_;
        SCN_TIMER_set_interval(ROW, saved_interval_);
        scn_timers[OTHER_ROW].callback = saved_other_;
    }

    static bool thread_waits()
    {
        return wait_until([] { return thread_state(scenario_tid.load()) == 'S'; });
    }

private:
    ScnTimerCallback saved_callback_ = nullptr;
    int saved_interval_ = 0;
    ScnTimerCallback saved_other_ = nullptr;
};

// Timers count idle time of the queue only. Each measurement gives the idle
// time from the start of ROW to its call less ROW's interval, the handlers'
// own run time taken off; an early call is a fault at once, a late one may be
// the machine's load (which only ever delays the call) and is measured again.
class ScnThreadTimingTest : public ScnThreadFixture {
protected:
    static constexpr long long TOLERANCE = 10 * MS;
    static constexpr int TRIES = 3;

    template <typename Measure>
    void expect_on_time(const char* what, Measure measure)
    {
        std::ostringstream errors;
        for (int attempt = 1; attempt <= TRIES; ++attempt) {
            long long error = measure();
            errors << ' ' << error / 1000 << " us";
            ASSERT_GE(error, -TOLERANCE) << what << ": early by more than 10 ms:" << errors.str();
            if (error <= TOLERANCE)
                return;
        }
        ADD_FAILURE() << what << ": late by more than 10 ms in every try:" << errors.str();
    }

    // Starts ROW with `interval_ms` from this thread; the time of the start.
    static long long start_row(int interval_ms)
    {
        fired_at.store(0);
        SCN_TIMER_set_interval(ROW, interval_ms);
        long long started = scn_timer_now_ns();
        SCN_TIMER_reset_timer(ROW);
        return started;
    }

    // The time of ROW's call, 0 when it did not come.
    static long long fire_time()
    {
        if (!wait_until([] { return fired_at.load() != 0; }, 10000))
            return 0;
        return fired_at.load();
    }
};

std::atomic<long long> busy_ns{0};
std::atomic<long long> last_end{0};

void busy_handler(void* data)
{
    long long start = scn_timer_now_ns();
    spin_for(*static_cast<int*>(data) * 1000LL);
    long long end = scn_timer_now_ns();
    busy_ns += end - start;
    last_end.store(end);
}

void post_busy(int us)
{
    int* data = static_cast<int*>(std::malloc(sizeof(int)));
    *data = us;
    ASSERT_EQ(SCN_Message_Queue_Add_Command(28, data, busy_handler), 1);
}

void clear_busy()
{
    busy_ns.store(0);
    last_end.store(0);
}

}  // namespace

// ROW is started by another thread while the scenario thread waits, without a
// deadline or for the periodic row's; the time it already waited must not count.
TEST_F(ScnThreadTimingTest, ATimerStartedWhileTheThreadWaitsFiresAfterItsInterval)
{
    struct Case {
        const char* what;
        bool periodic_row_runs;
        int interval_ms;
    };
    const Case cases[] = {
        {"no other timer", false, 100},
        {"no other timer, short", false, 20},
        {"the 60 ms row running", true, 100},
        {"the 60 ms row running, short", true, 20},
    };
    for (const Case& c : cases) {
        if (c.periodic_row_runs)
            SCN_TIMER_reset_timer(OTHER_ROW);
        expect_on_time(c.what, [&] {
            EXPECT_TRUE(thread_waits());
            // Idle time before the start, which a wrong account would give ROW.
            // This sleep waits for no event: it makes the idle time, and a
            // longer one on a loaded machine only tests the account harder.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            long long started = start_row(c.interval_ms);
            long long fired = fire_time();
            EXPECT_NE(fired, 0) << c.what;
            return fired == 0 ? 0 : fired - started - c.interval_ms * MS;
        });
        SCN_TIMER_disable_timer(OTHER_ROW);
    }
}

// A burst queued behind ROW's start holds it for the burst's run time: the
// call comes the interval of idle time after the start, run time not counted.
TEST_F(ScnThreadTimingTest, ABurstOfMessagesDelaysATimerByItsRunTime)
{
    expect_on_time("after a burst", [&] {
        EXPECT_TRUE(thread_waits());
        clear_busy();
        long long started = start_row(100);
        for (int i = 0; i < 20; ++i)
            post_busy(3000);
        long long fired = fire_time();
        EXPECT_NE(fired, 0);
        EXPECT_GT(fired, last_end.load());
        return fired == 0 ? 0 : fired - started - busy_ns.load() - 100 * MS;
    });
}

// Messages that come one at a time during the countdown wake the thread in
// the middle of a step each; the part of the step already waited still counts.
TEST_F(ScnThreadTimingTest, MessagesTricklingInDuringACountdownLoseNoIdleTime)
{
    expect_on_time("messages every 7 ms", [&] {
        EXPECT_TRUE(thread_waits());
        clear_busy();
        long long started = start_row(150);
        // The sleeps space the messages and wait for no event: a longer gap
        // only moves a wake-up within the countdown, which the result nets out.
        for (int i = 0; i < 15; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
            post_busy(100);
        }
        long long fired = fire_time();
        EXPECT_NE(fired, 0);
        return fired == 0 ? 0 : fired - started - busy_ns.load() - 150 * MS;
    });
}

namespace {

std::mutex order_lock;
std::string order;

void note(char c)
{
    std::lock_guard<std::mutex> hold(order_lock);
    order += c;
}

void handler_c(void*) { note('C'); }

void handler_b(void*)
{
    note('B');
    SCN_Message_Queue_Add_Command(28, nullptr, handler_c);
}

// Starts ROW at 5 ms, stays busy well past it, then posts to its own queue.
void handler_a(void*)
{
    note('A');
    SCN_TIMER_set_interval(ROW, 5);
    SCN_TIMER_reset_timer(ROW);
    spin_for(20 * MS);
    SCN_Message_Queue_Add_Command(28, nullptr, handler_b);
}

void note_timer(void*) { note('T'); }

}  // namespace

using ScnThreadTest = ScnThreadFixture;

TEST_F(ScnThreadTest, MessagesAHandlerPostsToItsOwnQueueRunBeforeTheTimers)
{
    scn_timers[ROW].callback = note_timer;
    ASSERT_EQ(SCN_Message_Queue_Add_Command(28, nullptr, handler_a), 1);
    ASSERT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> hold(order_lock);
        return order.find('T') != std::string::npos;
    }));
    std::lock_guard<std::mutex> hold(order_lock);
    EXPECT_EQ(order, "ABCT");
}

// The destroy wakes the waiting thread: it returns after its own short pause,
// whether the thread waits without a deadline or for a distant expiry.
TEST_F(ScnThreadTest, DestroyEndsAWaitingThreadAtOnce)
{
    struct Case {
        const char* what;
        int interval_ms;  // of ROW; 0: no timer runs
    };
    const Case cases[] = {{"no timer running", 0}, {"a 60 s timer running", 60000}};
    for (const Case& c : cases) {
        if (c.interval_ms > 0) {
            SCN_TIMER_set_interval(ROW, c.interval_ms);
            SCN_TIMER_reset_timer(ROW);
        }
        ASSERT_TRUE(thread_waits()) << c.what;
        std::atomic<bool> done{false};
        long long started = scn_timer_now_ns();
        std::thread destroyer([&] {
            SCN_Message_Thread_Destroy();
            done.store(true);
        });
        bool ended = wait_until([&] { return done.load(); }, 5000);
        EXPECT_TRUE(ended) << c.what << ": the destroy did not return";
        if (!ended)
            SCN_Message_Queue_Add_Command(28, nullptr, nullptr);  // a post wakes it, so that the test ends
        destroyer.join();
        EXPECT_LT(scn_timer_now_ns() - started, 2000 * MS) << c.what;
        EXPECT_EQ(SCN_message_thread_running.load(), 0);
        scenario_tid.store(0);
        ASSERT_EQ(SCN_Message_Thread_Init(), 0);
        ASSERT_EQ(SCN_Message_Queue_Add_Command(28, nullptr, record_tid), 1);
        ASSERT_TRUE(wait_until([] { return scenario_tid.load() != 0; }));
        SCN_TIMER_disable_timer(ROW);
    }
}

namespace {

std::atomic<int> key_ticks{0};

void counted_key_tick(void*)
{
    ++key_ticks;
    SCN_DEV_process_function_key(nullptr);
}

}  // namespace

// The real key machine on timer 5: with no key down the timer rests and the
// thread does not wake at all; a key report wakes it for the ticks of the
// press, and once the key is up the timer rests again. The hold locks the
// keys, so that the ticks act on nothing but the machine.
TEST_F(ScnThreadTest, TheThreadSleepsThroughTheKeyTicksWhileNoKeyIsDown)
{
    const int hold = get_state_hold();
    set_state_hold(1);
    scn_timers[OTHER_ROW].callback = counted_key_tick;
    SCN_DEV_reset_function_key_process_timer();
    ASSERT_TRUE(wait_until([] { return SCN_TIMER_is_resting(OTHER_ROW) == 1; }));
    ASSERT_TRUE(thread_waits());
    const long waits = task_waits(scenario_tid.load());
    const int ticks = key_ticks.load();
    // Idle time for five ticks of a running timer; it waits for no event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(task_waits(scenario_tid.load()), waits) << "the thread woke while no key was down";
    EXPECT_EQ(key_ticks.load(), ticks);

    SCN_DEV_function_key_process_MENU(1);
    EXPECT_TRUE(wait_until([&] { return key_ticks.load() >= ticks + 2; })) << "the press is ticked";
    EXPECT_EQ(SCN_TIMER_is_resting(OTHER_ROW), 0) << "a key is down";
    SCN_DEV_function_key_process_MENU(0);
    EXPECT_TRUE(wait_until([] { return SCN_TIMER_is_resting(OTHER_ROW) == 1; })) << "rests after the release";
    set_state_hold(hold);
}
