// One benchmark run in a child process of its own: its set-up untimed, then
// the timed operation, whose time comes back through a pipe; the child's
// peak memory is its ru_maxrss.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct BenchSample {
    double ns = 0;  // -1 when the child failed
    long max_rss_kib = 0;
};

inline BenchSample bench_in_child(const std::function<void()>& set_up, const std::function<void()>& timed)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        set_up();
        const auto start = std::chrono::steady_clock::now();
        timed();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ssize_t written = ::write(fds[1], &s, sizeof s);
        ::_exit(written == sizeof s ? 0 : 1);
    }
    ::close(fds[1]);
    double s = -1;
    if (::read(fds[0], &s, sizeof s) != sizeof s)
        s = -1;
    ::close(fds[0]);
    struct rusage usage {};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    return {s < 0 ? -1 : s * 1e9, usage.ru_maxrss};
}

// The median of `runs` samples after one untimed run, by time.
inline BenchSample bench_median_sample(const std::function<BenchSample()>& run, int runs = 5)
{
    run();
    std::vector<BenchSample> samples;
    for (int i = 0; i < runs; i++)
        samples.push_back(run());
    std::sort(samples.begin(), samples.end(), [](const BenchSample& a, const BenchSample& b) { return a.ns < b.ns; });
    return samples[static_cast<size_t>(runs / 2)];
}
