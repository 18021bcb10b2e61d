// Latency of the input path on the host's input FIFOs: from a report written
// to "/dev/input/event2" to its entry in the key list, and from a wheel detent
// on "/dev/input/event3" to its volume step posted to the scenario queue, idle
// (50 ms polling) and accelerated (5 ms). Also how long the acceleration lasts
// after the last event ("about one second") and the CPU time of an idle second
// against an accelerated one.
//
//   build/bench/bench_input_latency [rounds]     (200; idle rounds are a tenth)
#include "system/hal/hal.h"
#include "system/hal/hal_input.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_key.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set once in main from the temporary directory, before the FIFOs are made; write_report and the
// clean-up build their paths from it.
std::string root;

// Sends the event and an all-zero one behind it, 16 bytes each, in a single 32-byte write, so a
// reader gets the pair together. The FIFO is opened non-blocking for writing, which fails when
// nobody has it open for reading, so the hardware must have been started first.
void write_report(int n, int type, int code, int value)
{
    unsigned char bytes[32];
    hal_input_event ev {};
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    hal_input_event_encode(ev, bytes);
    hal_input_event sync {};
    hal_input_event_encode(sync, bytes + 16);
    int fd = ::open((root + "/dev/input/event" + std::to_string(n)).c_str(), O_WRONLY | O_NONBLOCK);
    // The write is tried only on a good descriptor; a failed open and a short write both end in
    // the same message.
    if (fd < 0 || ::write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
        std::perror("write");
    if (fd >= 0)
        ::close(fd);
}

// Polls pred every 50 us or a little more, so a result can be late by about that much. There is no
// time limit: the caller must have caused something that makes pred true.
template <typename Pred>
double wait_us(Pred pred)
{
    auto start = Clock::now();
    while (!pred())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void wait_idle()
{
    while (f_polling_accel.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Takes a copy because it sorts. The list must not be empty; for an even count the upper middle
// value is the median, so 20 rounds give the 11th smallest.
void report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    std::printf("%-34s median %7.2f ms  worst %7.2f ms  (%zu)\n", what, us[us.size() / 2] / 1000.0,
                us.back() / 1000.0, us.size());
}

double key_round(bool idle)
{
    if (idle)
        wait_idle();
    // The clock starts before the report is written, so opening and writing the FIFO are part of
    // the latency.
    auto start = Clock::now();
    write_report(2, HAL_INPUT_EV_KEY, 164, 1);
    wait_us([] { return key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load() == 1; });
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // The release is not timed, but it must be seen before returning: otherwise the next round
    // would find the entry still at 1 and measure nothing.
    write_report(2, HAL_INPUT_EV_KEY, 164, 0);
    wait_us([] { return key_onoff_state_list[KEY_TYPE_PLAYPAUSE].load() == 0; });
    return us;
}

double wheel_round(bool idle)
{
    if (idle)
        wait_idle();
    // Read before the report goes out; a step posted before this count was taken would be missed
    // by the wait.
    int before = SCN_Message_Queue_Get_Count();
    auto start = Clock::now();
    write_report(3, HAL_INPUT_EV_KEY, 126, 1);
    wait_us([&] { return SCN_Message_Queue_Get_Count() > before; });
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // Emptying the queue keeps steps from piling up over the rounds; each message taken is
    // destroyed here.
    while (QueueMessage* m = SCN_Message_Queue_Get_Message())
        message_queue_destroy_message(m);
    return us;
}

// User plus system time of the whole process, so threads polling in the background count while
// main sleeps.
double cpu_seconds()
{
    struct rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    // At least 10, so that the idle loops' rounds / 10 gives one sample or more.
    if (rounds < 10)
        rounds = 10;
    char dir[] = "/tmp/kq_input_bench.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    root = dir;
    ::mkdir((root + "/dev").c_str(), 0755);
    ::mkdir((root + "/dev/input").c_str(), 0755);
    for (int n = 1; n <= 4; ++n)
        ::mkfifo((root + "/dev/input/event" + std::to_string(n)).c_str(), 0644);
    // The LED files the volume steps write (empty, as on a fresh root).
    for (const char* led : {"/sys", "/sys/class", "/sys/class/leds", "/sys/class/leds/status-led",
                            "/sys/class/leds/status-led1"})
        ::mkdir((root + led).c_str(), 0755);
    for (const char* file : {"/sys/class/leds/status-led/trigger", "/sys/class/leds/status-led1/trigger"})
        ::close(::open((root + file).c_str(), O_WRONLY | O_CREAT, 0644));
    ::setenv("KQ_ROOT", dir, 1);

    SCN_Message_Queue_Init();
    setting_LoadUserSetting();
    setting_SetSystemMultiWheelMode(5, 0);  // the wheels step the volume
    set_state_mode(0);
    set_state_lcd(STATE_LCD_ON);
    set_state_hold(0);
    set_state_play(1);
    SCN_DEV_reset_function_key_process_timer();
    Init_KQ_Hardware();
    Start_KQ_Hardware();

    std::vector<double> key_idle, key_fast, wheel_idle, wheel_fast;
    // Each idle round first waits for the acceleration left by the one before to run out, about a
    // second, hence 20 rounds here for 200 accelerated ones.
    for (int i = 0; i < rounds / 10; ++i)
        key_idle.push_back(key_round(true));
    for (int i = 0; i < rounds; ++i)
        key_fast.push_back(key_round(false));
    for (int i = 0; i < rounds / 10; ++i)
        wheel_idle.push_back(wheel_round(true));
    for (int i = 0; i < rounds; ++i)
        wheel_fast.push_back(wheel_round(false));
    report("event2 key, idle (period 50 ms)", key_idle);
    report("event2 key, accelerated", key_fast);
    report("event3 wheel step, idle", wheel_idle);
    report("event3 wheel step, accelerated", wheel_fast);

    // Acceleration after the last event.
    write_report(2, HAL_INPUT_EV_KEY, 164, 1);
    wait_us([] { return f_polling_accel.load() == 1; });
    double accel_us = wait_us([] { return f_polling_accel.load() == 0; });
    std::printf("acceleration lasts %.0f ms after the last event (about 1000)\n", accel_us / 1000.0);
    // Sent only after the measurement, as another event during the wait would prolong the
    // acceleration.
    write_report(2, HAL_INPUT_EV_KEY, 164, 0);

    wait_idle();
    double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double idle_cpu = cpu_seconds() - c0;
    devMgr_set_polling_accel(1);
    c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // inside one acceleration
    // Scaled to a full second: 1.8 ms used in 0.9 s is 2.0 ms per second.
    double fast_cpu = (cpu_seconds() - c0) / 0.9;
    std::printf("CPU per second: idle %.2f ms, accelerated %.2f ms, ratio %.2f\n", idle_cpu * 1000, fast_cpu * 1000,
                fast_cpu > 0 ? idle_cpu / fast_cpu : 0.0);

    Deinit_KQ_Hardware();
    for (int n = 1; n <= 4; ++n)
        ::unlink((root + "/dev/input/event" + std::to_string(n)).c_str());
    // Removes what the unlinks leave, the LED files and the directories.
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
