// The wall time of a host program (a peer tool) run by a benchmark.
#pragma once

#include "bench/bench_stats.h"
#include "bench/spawn.h"

#include <chrono>
#include <string>
#include <vector>

// The median wall time in ns of `runs` quiet runs of a program, after one
// untimed run that warms the page cache; -1 stands for a failed run.
inline double median_tool_ns(const std::vector<std::string>& argv, int runs = 5)
{
    auto once = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!bench_run(argv, true))
            return -1.0;
        return elapsed_us(start) * 1000;
    };
    once();
    std::vector<double> v;
    for (int i = 0; i < runs; i++)
        v.push_back(once());
    return median(v);
}
