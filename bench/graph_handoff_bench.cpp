// What the graph's structure costs per buffer with nothing to do: N buffers
// of four bytes through a source, a filter and a sink on the framework's own
// base loops, tunnels, ports and semaphores (three buffer threads, four
// buffers per tunnel, the scheduling of the player's demuxer, decoder and
// sink), no reading, decoding or queueing. Prints process CPU and context
// switches per buffer, median and minimum of the runs, and what that floor
// comes to for the buffer counts of 60 s of the formats the graph bench times.
//
//   build/bench/bench_graph_handoff [buffers] [runs] [work_us]
//
// work_us: CPU time the filter spends per buffer (a decoder's pace); the
// figures printed leave that work out.
#include "bench/bench_stats.h"
#include "bench/handoff_tunnel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Row {
    const char* what;
    long buffers;  // through the sink for 60 s, as the graph bench counts them
};

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv)
{
    long buffers = argc > 1 ? std::atol(argv[1]) : 2584;
    if (buffers < 100)
        buffers = 100;
    int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    if (runs < 3)
        runs = 3;
    double work_us = argc > 3 ? std::atof(argv[3]) : 0;
    long work_ns = work_us > 0 ? static_cast<long>(work_us * 1000) : 0;
    std::vector<double> cpu, wall, switches, fixed;
    // One pass first: the threads' stacks and the allocator's arenas are warm for the timed runs.
    handoff::run(buffers, work_ns);
    for (int r = 0; r < runs; r++) {
        handoff::Result res = handoff::run(buffers, work_ns);
        if (res.cpu < 0) {
            std::fprintf(stderr, "bench_graph_handoff: the flow failed\n");
            return 1;
        }
        cpu.push_back(res.cpu / static_cast<double>(buffers) * 1e6);
        wall.push_back(res.wall / static_cast<double>(buffers) * 1e6);
        switches.push_back(static_cast<double>(res.switches) / static_cast<double>(buffers));
        fixed.push_back(res.fixed_cpu * 1e3);
    }
    std::printf("%ld buffers source -> filter -> sink, filter work %.1f us per buffer (left out), %d runs;\n"
                "per buffer, median (minimum)\n", buffers, work_ns / 1000.0, runs);
    std::printf("CPU          %8.2f (%8.2f) us\n", median(cpu), minimum(cpu));
    std::printf("wall         %8.2f (%8.2f) us\n", median(wall), minimum(wall));
    std::printf("switches     %8.2f (%8.2f)\n", median(switches), minimum(switches));
    std::printf("per track    %8.2f (%8.2f) ms CPU: creating, tunnelling, Loaded -> Idle -> Executing and back, freeing\n",
                median(fixed), minimum(fixed));
    std::printf("CPU per buffer: what the three buffer threads spend handing one buffer on and back, all\n"
                "threads together, with no work in the callbacks; the floor of the graph's cost per buffer\n\n");
    double per_buffer = median(cpu) / 1e6;
    const Row rows[] = {
        {"FLAC 16-bit/44.1 kHz", 646},  {"MP3 VBR", 2299},          {"AAC in M4A", 2585},
        {"WAV 16-bit/44.1 kHz", 2584}, {"WAV 24-bit/96 kHz", 5625},
    };
    std::printf("60 s of audio          buffers   floor CPU (s)\n");
    for (const Row& row : rows)
        std::printf("%-22s %7ld   %7.3f\n", row.what, row.buffers, per_buffer * static_cast<double>(row.buffers));
    std::printf("floor CPU: buffers x the median CPU per buffer above, the part of the graph bench's\n"
                "\"graph CPU\" the hand-offs alone cost\n");
    return 0;
}
