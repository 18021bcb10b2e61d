#include "system/hal/hal.h"

#include "platform/board/system_clock.h"
#include "system/base/lock_holder.h"
#include "system/hal/hal_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <unistd.h>

HalDevManager g_devData{-1, {}, {}, {0}, {-1}};
std::atomic<int> isExit{0};
std::atomic<int> isSuspend{0};
std::atomic<int> f_polling_accel{0};

namespace {

// Backup of each polling device's fields, taken when the polling thread starts.
struct HandlerBackup {
    int enabled;
    int period;
    HalDeviceHandler handler;
};
HandlerBackup _gHandlerException[HAL_MAX_POLLING_DEVICES];

// Without polling devices the interval stays -1: the thread then naps this long.
constexpr int IDLE_POLL_MS = 50;
// After a failed wait (no epoll set) the detecting thread naps this long.
constexpr int FAILED_WAIT_NAP_MS = 1000;
constexpr int SUSPENDED_NAP_MS = 1000;

// Plain threads: a process that ends without Deinit must not abort in a
// destructor of a joinable thread.
struct DeviceThread {
    pthread_t id;
    bool running;
};
// The layer's two threads, and what wakes the detecting thread's epoll wait
// at Deinit: an event descriptor whose event carries the descriptor's own
// address in place of a device record.
struct DeviceThreads {
    DeviceThread detecting{};
    DeviceThread polling{};
    int wake_fd = -1;
};
DeviceThreads threads;

// Naps end early when Deinit asks the threads to end. Never destroyed: the
// threads may still nap while the process exits.
struct NapGate {
    // Guards the changes of isExit and isSuspend that end a nap, so that a
    // change between a nap's test and its wait still wakes it.
    kq_mutex lock;
    kq_condition_variable wake;
};
NapGate& nap_gate()
{
    static NapGate* gate = new NapGate;
    return *gate;
}

void nap_ms(int ms)
{
    NapGate& g = nap_gate();
    std::unique_lock<kq_mutex> guard(g.lock);
    g.wake.wait_for(guard, std::chrono::milliseconds(ms), [] { return isExit.load() != 0; });
}

// A suspended layer runs no handler: the polling thread waits for the resume
// (or the end) instead of ticking through it.
void nap_while_suspended()
{
    NapGate& g = nap_gate();
    std::unique_lock<kq_mutex> guard(g.lock);
    g.wake.wait(guard, [] { return isExit.load() != 0 || isSuspend.load() == 0; });
}

void end_suspension()
{
    {
        std::lock_guard<kq_mutex> guard(nap_gate().lock);
        isSuspend.store(0);
    }
    nap_gate().wake.notify_all();
}

// Milliseconds of the layer's clock until the first of the polled devices is
// due (0 when one is), or -1 without devices. A device is due once more than
// its period has passed since its last run.
long long first_due_ms(int count, uint32_t now)
{
    long long first = -1;
    for (int i = 0; i < count; ++i) {
        const HalDevice* device = g_devData.polling[i];
        if (device == nullptr)
            continue;
        const uint32_t elapsed = now - device->last_run;
        const uint32_t period = static_cast<uint32_t>(device->period);
        const long long due = elapsed > period ? 0 : static_cast<long long>(period - elapsed) + 1;
        if (first < 0 || due < first)
            first = due;
    }
    return first;
}

// What ends the polling thread's nap between passes early: Deinit writes it.
// A nap is then one call that times out, where a wait on the nap gate costs a
// second call to hand its lock back at every pass. Made once and never
// closed: the thread's body may run without an init.
int pass_wake_fd()
{
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void wake_pass_nap()
{
    uint64_t one = 1;
    ssize_t n = ::write(pass_wake_fd(), &one, sizeof one);
    (void)n;
}

// The nap before the next pass: the polling tick, or longer up to the first
// device due when none falls due within the tick (the passes between would
// run nothing); without devices, until the end.
void nap_until_next_pass(int count, int tick_ms)
{
    const long long due = first_due_ms(count, systemTime(CLOCK_MONOTONIC));
    const long long nap_ms = due < 0 ? -1 : std::max<long long>(tick_ms, due);
    const int fd = pass_wake_fd();
    if (fd < 0) {
        NapGate& g = nap_gate();
        std::unique_lock<kq_mutex> guard(g.lock);
        auto ended = [] { return isExit.load() != 0; };
        if (nap_ms < 0)
            g.wake.wait(guard, ended);
        else
            g.wake.wait_for(guard, std::chrono::milliseconds(nap_ms), ended);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0LL, nap_ms));
    struct pollfd wake {fd, POLLIN, 0};
    // A wake left from an earlier end (the descriptor outlives the threads)
    // is taken and the nap goes on, as it does after a signal.
    while (isExit.load() == 0) {
        struct timespec left {};
        if (nap_ms >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
            if (rest.count() <= 0)
                return;
            left.tv_sec = static_cast<time_t>(rest.count() / 1000000000);
            left.tv_nsec = static_cast<long>(rest.count() % 1000000000);
        }
        int ready = ::ppoll(&wake, 1, nap_ms >= 0 ? &left : nullptr, nullptr);
        if (ready == 0)
            return;
        if (ready > 0) {
            uint64_t count_of_wakes = 0;
            ssize_t n = ::read(fd, &count_of_wakes, sizeof count_of_wakes);
            (void)n;
        }
    }
}

void start_thread(DeviceThread& t, void* (*body)(void*), const char* name)
{
    t.running = ::pthread_create(&t.id, nullptr, body, nullptr) == 0;
    if (t.running)
        ::pthread_setname_np(t.id, name);
}

void join_device_threads()
{
    {
        std::lock_guard<kq_mutex> guard(nap_gate().lock);
        isExit.store(1);
    }
    nap_gate().wake.notify_all();
    wake_pass_nap();
    if (threads.wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(threads.wake_fd, &one, sizeof one);
        (void)n;
    }
    // Never joined from one of the two threads themselves.
    for (DeviceThread* t : {&threads.detecting, &threads.polling}) {
        if (t->running && !::pthread_equal(t->id, ::pthread_self())) {
            ::pthread_join(t->id, nullptr);
            t->running = false;
        }
    }
}

void close_epoll_set()
{
    if (g_devData.epoll_fd >= 0)
        ::close(g_devData.epoll_fd);
    g_devData.epoll_fd = -1;
    if (threads.wake_fd >= 0)
        ::close(threads.wake_fd);
    threads.wake_fd = -1;
}

}  // namespace

uint32_t systemTime(int clock)
{
    (void)clock;  // the layer reads the monotonic clock, never moved by a set
    struct timespec ts {};
    if (kq_clock_monotonic(&ts) != 0)
        return 0;
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int DEV_register_polling_device(HalDevice* device)
{
    int count = g_devData.polling_count.load();
    if (device == nullptr || count >= HAL_MAX_POLLING_DEVICES)
        return -1;
    g_devData.polling[count] = device;
    g_devData.polling_count.store(count + 1);
    g_devData.polling_interval.store(50);
    return 0;
}

int DEV_register_detecting_device(HalDevice* device)
{
    if (g_devData.epoll_fd < 1 || device == nullptr)
        return -1;
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.ptr = device;
    return ::epoll_ctl(g_devData.epoll_fd, EPOLL_CTL_ADD, device->fd, &ev);
}

void devMgr_set_polling_accel(int flag)
{
    f_polling_accel.store(flag);
}

void* devMgr_DetectingThread_Handler(void*)
{
    while (isExit.load() == 0) {
        int n = ::epoll_wait(g_devData.epoll_fd, g_devData.events, HAL_MAX_EPOLL_EVENTS, -1);
        if (n < 0 && errno != EINTR) {
            nap_ms(FAILED_WAIT_NAP_MS);
            continue;
        }
        if (isExit.load() != 0)
            break;
        if (isSuspend.load() == 1) {
            nap_ms(SUSPENDED_NAP_MS);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            void* ptr = g_devData.events[i].data.ptr;
            if (ptr == &threads.wake_fd)
                continue;
            HalDevice* device = static_cast<HalDevice*>(ptr);
            HalDeviceHandler handler = device->handler.load();
            if (handler != nullptr) {
                handler(device);
            } else {
                char discard[128];
                ssize_t r = ::read(device->fd, discard, sizeof discard);
                (void)r;
            }
        }
    }
    return nullptr;
}

void* devMgr_PollingThread_Handler(void*)
{
    int count = g_devData.polling_count.load();
    uint32_t start = systemTime(CLOCK_MONOTONIC);
    for (int i = 0; i < count; ++i) {
        HalDevice* device = g_devData.polling[i];
        if (device == nullptr)
            continue;
        device->last_run = start;
        _gHandlerException[i] = {device->enabled.load(), device->period, device->handler.load()};
    }
    auto last_pass = std::chrono::steady_clock::now();
    while (isExit.load() == 0) {
        int interval = g_devData.polling_interval.load();
        if (interval <= 0)
            interval = IDLE_POLL_MS;
        const int tick_ms = f_polling_accel.load() == 1 ? interval / 10 : interval;
        if (isSuspend.load() != 0) {
            nap_while_suspended();
            // The first pass after the resume comes a tick after the last pass
            // at the earliest, at once after a longer suspension: never later
            // than with ticks run on through it.
            const auto tick_end = last_pass + std::chrono::milliseconds(tick_ms);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tick_end - std::chrono::steady_clock::now());
            if (left.count() > 0)
                nap_ms(static_cast<int>(left.count()));
        } else {
            nap_until_next_pass(count, tick_ms);
        }
        if (isExit.load() != 0)
            break;
        if (isSuspend.load() != 0)
            continue;
        last_pass = std::chrono::steady_clock::now();
        uint32_t now = systemTime(CLOCK_MONOTONIC);
        hal_input_look_before_pass();
        for (int i = 0; i < count; ++i) {
            HalDevice* device = g_devData.polling[i];
            // The clock wraps after 49.7 days: the elapsed time as an unsigned
            // difference stays right across the wrap, where last_run + period
            // compared with now would stall the device until the sum wraps too.
            if (device == nullptr || static_cast<uint32_t>(now - device->last_run) <= static_cast<uint32_t>(device->period))
                continue;
            device->last_run = now;
            if (device->handler.load() == nullptr) {
                const HandlerBackup& b = _gHandlerException[i];
                device->enabled.store(b.enabled);
                device->period = b.period;
                device->handler.store(b.handler);
                std::printf("fail device : %d, add - 0X%X , Original add - 0X%X\n", i,
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(device->handler.load())),
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(b.handler)));
                std::fflush(stdout);
            }
            HalDeviceHandler handler = device->handler.load();
            if (handler != nullptr)
                handler(device);
        }
        hal_input_pass_done();
    }
    return nullptr;
}

int Init_KQ_Hardware()
{
    // A layer still running from an earlier init is ended first: two polling
    // threads would race over the same devices.
    if (threads.detecting.running || threads.polling.running) {
        join_device_threads();
        close_epoll_set();
    }
    for (HalDevice*& p : g_devData.polling)
        p = nullptr;
    g_devData.polling_count.store(0);
    g_devData.polling_interval.store(-1);
    std::memset(g_devData.events, 0, sizeof g_devData.events);
    g_devData.epoll_fd = ::epoll_create(HAL_MAX_EPOLL_EVENTS);
    if (g_devData.epoll_fd < 0) {
        std::printf(" epoll_create error\n");
        std::fflush(stdout);
    } else {
        threads.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (threads.wake_fd >= 0) {
            struct epoll_event ev {};
            ev.events = EPOLLIN;
            ev.data.ptr = &threads.wake_fd;
            ::epoll_ctl(g_devData.epoll_fd, EPOLL_CTL_ADD, threads.wake_fd, &ev);
        }
    }
    HAL_Init_Input();
    HAL_Init_Gsensor();
    HAL_Init_Codec();
    HAL_Init_Storage();
    HAL_Init_Hotplug();
    HAL_Init_Battery();
    isExit.store(0);
    start_thread(threads.detecting, devMgr_DetectingThread_Handler, "kq_hal_detect");
    start_thread(threads.polling, devMgr_PollingThread_Handler, "kq_hal_poll");
    return 0;
}

int Start_KQ_Hardware()
{
    HAL_Start_Input();
    HAL_Start_Gsensor();
    HAL_Start_Codec();
    HAL_Start_Storage();
    HAL_Start_Hotplug();
    HAL_Start_Battery();
    end_suspension();
    return 0;
}

int Suspend_KQ_Hardware()
{
    // The polling thread's nap ends at once: it waits for the resume from now on.
    {
        std::lock_guard<kq_mutex> guard(nap_gate().lock);
        isSuspend.store(1);
    }
    nap_gate().wake.notify_all();
    HAL_Suspend_Input();
    HAL_Suspend_Gsensor();
    HAL_Suspend_Codec();
    HAL_Suspend_Storage();
    HAL_Suspend_Hotplug();
    HAL_Suspend_Battery();
    return 0;
}

int Resume_KQ_Hardware()
{
    HAL_Resume_Input();
    HAL_Resume_Gsensor();
    HAL_Resume_Codec();
    HAL_Resume_Storage();
    HAL_Resume_Hotplug();
    HAL_Resume_Battery();
    end_suspension();
    return 0;
}

int Deinit_KQ_Hardware()
{
    // The threads end before any descriptor closes: a reused number would be
    // read as input.
    join_device_threads();
    HAL_Deinit_Input();
    HAL_Deinit_Gsensor();
    HAL_Deinit_Codec();
    HAL_Deinit_Storage();
    HAL_Deinit_Hotplug();
    HAL_Deinit_Battery();
    close_epoll_set();
    return 0;
}
