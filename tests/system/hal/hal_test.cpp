// Hardware layer core: registration, the polling thread's timing on a frozen
// monotonic clock, the repair of a cleared handler, suspend, and a Deinit that
// ends both threads.
#include "system/hal/hal.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"

#include "platform/board/system_clock_control.h"
#include "platform/board/alsa/alsa_setup.h"
#include "system/hal/hal_codec.h"
#include "tests/support/board_logs.h"
#include "tests/support/bounded_run.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/thread_waits.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct CountingDevice : HalDevice {
    std::atomic<int> runs{0};
};

int count_run(HalDevice* device)
{
    static_cast<CountingDevice*>(device)->runs.fetch_add(1);
    return 0;
}

void make_device(CountingDevice& d, int period)
{
    d.fd = -1;
    d.enabled.store(1);
    d.period = period;
    d.last_run = 0;
    d.handler.store(count_run);
}

// A layer initialised and ended on a root without devices, and its polling
// list emptied (the storage and jack modules register even without their
// files): a clean device manager to register test devices into.
class HalCoreTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        Init_KQ_Hardware();
        Deinit_KQ_Hardware();
        g_devData.polling_count.store(0);
        g_devData.polling_interval.store(-1);
    }
    void TearDown() override { kq_clock_monotonic_release(); }

    // Runs the polling thread's body on a thread of the test.
    void start_polling()
    {
        isExit.store(0);
        poller = std::thread(devMgr_PollingThread_Handler, nullptr);
    }
    void stop_polling()
    {
        isExit.store(1);
        if (poller.joinable())
            poller.join();
    }
    std::thread poller;
};

}  // namespace

TEST_F(HalCoreTest, PollingListHoldsTwentyDevicesAndRefusesTheNext)
{
    static CountingDevice devices[21];
    EXPECT_EQ(g_devData.polling_interval.load(), -1);
    for (int i = 0; i < 20; ++i) {
        make_device(devices[i], 50);
        EXPECT_EQ(DEV_register_polling_device(&devices[i]), 0) << i;
    }
    EXPECT_EQ(g_devData.polling_interval.load(), 50);
    make_device(devices[20], 50);
    EXPECT_EQ(DEV_register_polling_device(&devices[20]), -1);
    EXPECT_EQ(g_devData.polling_count.load(), 20);
    // No epoll set after Deinit: a detecting device is refused.
    EXPECT_EQ(DEV_register_detecting_device(&devices[0]), -1);
}

// A device runs when more than its period has passed, not at exactly the
// period; a device registered after the thread started is never polled.
TEST_F(HalCoreTest, DeviceRunsOnlyAfterMoreThanItsPeriodOnTheLayersClock)
{
    struct timespec t0 = {1000, 0};
    kq_clock_monotonic_freeze(&t0);
    static CountingDevice slow;
    static CountingDevice witness;
    static CountingDevice late;
    make_device(slow, 500);
    make_device(witness, 499);
    make_device(late, 0);
    ASSERT_EQ(DEV_register_polling_device(&slow), 0);
    ASSERT_EQ(DEV_register_polling_device(&witness), 0);
    start_polling();
    ASSERT_TRUE(wait_until([] { return slow.last_run == systemTime(CLOCK_MONOTONIC); }));
    ASSERT_EQ(DEV_register_polling_device(&late), 0);

    kq_clock_monotonic_advance_us(500 * 1000);
    // The witness comes after the slow device in the same pass.
    ASSERT_TRUE(wait_until([] { return witness.runs.load() == 1; }));
    EXPECT_EQ(slow.runs.load(), 0) << "exactly the period is not more than it";
    kq_clock_monotonic_advance_us(1000);
    EXPECT_TRUE(wait_until([] { return slow.runs.load() == 1; }));
    stop_polling();
    EXPECT_EQ(late.runs.load(), 0);
}

TEST_F(HalCoreTest, ClockWrapsAsAnUnsignedSumAndDevicesKeepRunning)
{
    // 49.7 days: the 32-bit millisecond clock is about to wrap.
    struct timespec near_wrap = {4294967, 200000000};
    kq_clock_monotonic_freeze(&near_wrap);
    EXPECT_EQ(systemTime(CLOCK_MONOTONIC), 4294967200u);
    static CountingDevice d;
    make_device(d, 50);
    ASSERT_EQ(DEV_register_polling_device(&d), 0);
    start_polling();
    ASSERT_TRUE(wait_until([] { return d.last_run == 4294967200u; }));
    kq_clock_monotonic_advance_us(200 * 1000);  // now wraps to 104
    EXPECT_EQ(systemTime(CLOCK_MONOTONIC), 104u);
    // last_run + period wraps to 3, below now: the device runs.
    EXPECT_TRUE(wait_until([] { return d.runs.load() == 1; }));
    stop_polling();
}

TEST_F(HalCoreTest, ClearedHandlerIsRestoredFromItsBackupWithOneLinePerOccurrence)
{
    static CountingDevice d;
    make_device(d, 0);
    ASSERT_EQ(DEV_register_polling_device(&d), 0);
    std::string out = captured_stdout([&] {
        start_polling();
        ASSERT_TRUE(wait_until([] { return d.runs.load() >= 1; }));
        d.handler.store(nullptr);
        d.enabled.store(0);
        int before = d.runs.load();
        ASSERT_TRUE(wait_until([&] { return d.runs.load() > before; }));
        stop_polling();
    });
    EXPECT_EQ(d.enabled.load(), 1) << "enabled restored too";
    EXPECT_EQ(d.handler.load(), count_run);
    EXPECT_EQ(out.rfind("fail device : 0, add - 0X", 0), 0u) << out;
    size_t lines = 0;
    for (size_t p = out.find("fail device"); p != std::string::npos; p = out.find("fail device", p + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

TEST_F(HalCoreTest, SuspendedLayerPollsNothingUntilResumed)
{
    static CountingDevice d;
    make_device(d, 0);
    ASSERT_EQ(DEV_register_polling_device(&d), 0);
    Suspend_KQ_Hardware();
    EXPECT_EQ(g_codecdev.head.enabled.load(), 0);
    struct timespec t0 = {50, 0};
    kq_clock_monotonic_freeze(&t0);
    start_polling();
    // Let it pass its interval several times with the clock moving.
    for (int i = 0; i < 5; ++i) {
        kq_clock_monotonic_advance_us(100 * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(d.runs.load(), 0);
    Resume_KQ_Hardware();
    kq_clock_monotonic_advance_us(100 * 1000);
    EXPECT_TRUE(wait_until([] { return d.runs.load() >= 1; }));
    stop_polling();
    EXPECT_EQ(g_codecdev.head.enabled.load(), 1);
    EXPECT_EQ(g_batterydev[3].head.enabled.load(), 1) << "the last module, the battery, was resumed";
}

// A suspended layer's polling thread waits for the resume instead of ticking;
// the end of the layer must reach it in that wait too.
TEST_F(DeviceRootTest, DeinitEndsThePollingThreadWaitingForTheResume)
{
    ASSERT_EQ(kq_board_alsa_setup(), 0);
    Init_KQ_Hardware();
    ASSERT_GE(thread_waits("kq_hal_poll"), 0);
    Suspend_KQ_Hardware();
    // The suspension ends the thread's nap at once; once it is asleep again it
    // waits for the resume.
    ASSERT_TRUE(wait_until([] { return thread_state("kq_hal_poll") == 'S'; }, 10000));
    run_bounded("Deinit of a suspended layer", std::chrono::seconds(10), [] { Deinit_KQ_Hardware(); });
    EXPECT_EQ(thread_waits("kq_hal_poll"), -1) << "the thread ended";
    isSuspend.store(0);
}

// Without board files only the storage and jack modules register (they open
// their files at each poll): the polling thread naps its idle 50 ms (not a
// -1 ms spin) and Deinit wakes the endless epoll wait, joins both threads and
// runs the modules' deinit in order.
TEST_F(DeviceRootTest, LayerWithoutDevicesIdlesAndDeinitEndsBothThreads)
{
    ASSERT_EQ(kq_board_alsa_setup(), 0);  // the DAC's mixer is the build's stand-in
    Init_KQ_Hardware();
    EXPECT_EQ(g_devData.polling_count.load(), 2);
    EXPECT_EQ(g_devData.polling[0], &g_storagedev.head);
    EXPECT_EQ(g_devData.polling[1], &g_hotplugdev.head);
    EXPECT_GE(g_devData.epoll_fd, 0);
    EXPECT_EQ(g_codecdev.head.enabled.load(), 1);
    EXPECT_EQ(g_storagedev.head.enabled.load(), 1);
    EXPECT_EQ(g_hotplugdev.head.enabled.load(), 1);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    long cpu_us = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                  (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                  (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                  (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    // A spinning thread would use the whole half second.
    EXPECT_LT(cpu_us, 250000) << "a device thread spins";
    auto start = std::chrono::steady_clock::now();
    Deinit_KQ_Hardware();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(isExit.load(), 1);
    EXPECT_EQ(g_devData.epoll_fd, -1);
    EXPECT_EQ(g_storagedev.head.enabled.load(), 0);
    EXPECT_EQ(g_hotplugdev.head.enabled.load(), 0);
    // The codec mutes on its way down.
    std::vector<BoardLogEntry> mixer = read_mixer_log(root);
    ASSERT_FALSE(mixer.empty());
    EXPECT_EQ(board_log_text(mixer.back()), "Playback Path=5");
    EXPECT_EQ(g_codecdev.head.enabled.load(), 0);
    // A second init after the first ended starts cleanly again.
    Init_KQ_Hardware();
    Deinit_KQ_Hardware();
}
