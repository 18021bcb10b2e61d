// The least an idle player can cost on this machine: three threads that do
// nothing but wait, each on a condition variable with a deadline, at the
// player's prescribed idle ticks (the UI engine's frame at 30 per second,
// the hardware layer's 50 ms poll, the scenario's 60 ms key tick).
//
//   build/bench/bench_wake_floor [seconds] [runs]     (20 and 3)
//
// Prints the CPU ms per second of wall time (user + system of the whole
// process, from getrusage) and the wake-ups per second, as medians of the
// runs, for the three together and each alone. Lower is better; set beside
// bench_player_cost's "player idle" on the same pinned core
// (`taskset -c 3 build/bench/bench_wake_floor`), the difference is what the
// player's ticks do beyond waking.
#include "bench/bench_stats.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tick {
    const char* what;
    std::chrono::microseconds period;
};

const Tick kTicks[] = {
    {"frame tick (30 per s)", std::chrono::microseconds(33333)},
    {"hardware poll (50 ms)", std::chrono::microseconds(50000)},
    {"key tick (60 ms)", std::chrono::microseconds(60000)},
};

double process_cpu_us()
{
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// One window of the given ticks: CPU ms per s and wake-ups per s.
std::pair<double, double> window(const std::vector<Tick>& ticks, int seconds)
{
    std::atomic<long> wakes{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const double cpu_before = process_cpu_us();
    std::vector<std::thread> threads;
    for (const Tick& t : ticks)
        threads.emplace_back([&, t] {
            // Each thread its own lock and condition, as the player's threads have.
            std::mutex lock;
            std::condition_variable never;
            auto due = start + t.period;
            std::unique_lock<std::mutex> guard(lock);
            while (due < end) {
                never.wait_until(guard, due, [] { return false; });
                wakes.fetch_add(1, std::memory_order_relaxed);
                due += t.period;
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double wall_s = elapsed_us(start) / 1e6;
    return {(process_cpu_us() - cpu_before) / 1000.0 / wall_s, static_cast<double>(wakes.load()) / wall_s};
}

void report(const char* what, const std::vector<Tick>& ticks, int seconds, int runs)
{
    std::vector<double> cpu, wakes;
    for (int r = 0; r < runs; ++r) {
        std::pair<double, double> w = window(ticks, seconds);
        cpu.push_back(w.first);
        wakes.push_back(w.second);
    }
    std::printf("%-28s %8.2f %10.1f\n", what, median(cpu), median(wakes));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: bench_wake_floor [seconds] [runs]   (20 and 3)\n"
                    "CPU of threads that only wait at the player's idle ticks; lower is better.\n");
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "bench_wake_floor: seconds and runs must be positive\n");
        return 2;
    }
    std::printf("%d s windows, median of %d runs\n", seconds, runs);
    std::printf("%-28s %8s %10s\n", "threads that only wait", "CPU ms/s", "wake-ups/s");
    report("all three ticks", {std::begin(kTicks), std::end(kTicks)}, seconds, runs);
    for (const Tick& t : kTicks)
        report(t.what, {t}, seconds, runs);
    return 0;
}
