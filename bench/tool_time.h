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

// The peer tag reader beside our scans: a python3 -c program that opens every
// MP3 and FLAC file below its argument with mutagen.
constexpr const char* kMutagenLoop =
    "import mutagen, os, sys\n"
    "for d, _, fs in os.walk(sys.argv[1]):\n"
    "    for f in fs:\n"
    "        if f.endswith(('.mp3', '.flac')):\n"
    "            mutagen.File(os.path.join(d, f))\n";
