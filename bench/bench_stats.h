// What the benchmarks compute of their runs: the median and elapsed times.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// The middle of the runs (the upper middle for an even count); there is at least one run.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double elapsed_us(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}
