// Seek cost of one reader: a 20-minute 44.1 kHz stereo file made by a real
// encoder, the time of one absolute seek (with or without the first
// next-frame call after it) at 10, 50 and 90 %, as a ratio to the audio one
// call delivers. Below 1 a seek costs less than the audio of one call.
#pragma once

#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

struct ReaderSeekBench {
    const char* program;   // for messages: "bench_tak_seek"
    const char* format;    // "TAK"
    int (*reader)(int op, void** handle, void* a, void* b);
    const char* file;      // device path of the encoded file, "/nand2/long.tak"
    // Encodes the host WAV into the host file; false when the encoder is missing.
    std::function<bool(const std::string& wav, const std::string& out)> encode;
    const char* needed;    // what the encoding needs, for the message when it fails
    int call_frames;       // frames one next-frame call delivers
    bool with_first_frame; // time the first next-frame call after the seek too
};

// A fresh device root "/tmp/NAME-XXXXXX" with its "nand2" folder, KQ_ROOT
// pointing at it; "" when it cannot be made. The caller removes it.
inline std::string bench_device_root(const std::string& name)
{
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return "";
    }
    std::string root = dir.data();
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/nand2").c_str(), 0755);
    return root;
}

inline int run_reader_seek_bench(const ReaderSeekBench& b, int argc, char** argv)
{
    using Clock = std::chrono::steady_clock;
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1)
        runs = 20;
    std::string root = bench_device_root("kq-reader-seek");
    if (root.empty())
        return 1;
    std::string source = root + "/nand2/source.wav";
    std::string file = root + b.file;
    bool made = bench_run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", source, "synth", "1200", "sine",
                           "440", "sine", "1000", "gain", "-2"},
                          true) &&
                b.encode(source, file);
    std::remove(source.c_str());
    if (!made) {
        std::fprintf(stderr, "%s: %s are needed\n", b.program, b.needed);
        bench_run({"rm", "-rf", root});
        return 1;
    }
    AudioDmxInit init{};
    init.path = b.file;
    init.cb.malloc_fn = std::malloc;
    init.cb.free_fn = std::free;
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (b.reader(AUDIO_DMX_OPEN, &handle, &init, &info) != 0) {
        std::fprintf(stderr, "%s: the reader refused the file\n", b.program);
        bench_run({"rm", "-rf", root});
        return 1;
    }
    const double call_audio = b.call_frames / 44100.0;
    const char* what = b.with_first_frame ? "seek and first frame" : "one seek";
    std::printf("20-minute %s file, %d seeks each; %s against the audio of one call (%.1f ms)\n", b.format, runs, what,
                call_audio * 1000);
    std::printf("%-9s %-14s %-14s %s\n", "position", "median ms", "minimum ms",
                b.with_first_frame ? "(seek + frame) / call audio" : "seek / call audio");
    int failures = 0;
    for (int percent : {10, 50, 90}) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            AudioDmxSeek seek{info.duration / 100 * percent, 1};
            AudioDmxOutput out{};
            Clock::time_point start = Clock::now();
            int result = b.reader(AUDIO_DMX_SEEK, &handle, &seek, &out);
            if (result == 0 && b.with_first_frame)
                result = b.reader(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (result != 0) {
                std::printf("%d %%: the %s failed\n", percent, what);
                failures++;
                break;
            }
        }
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("%3d %%     %10.3f     %10.3f     %8.4f\n", percent, median * 1000, times.front() * 1000,
                    median / call_audio);
    }
    std::printf("ratio: below 1.00 a seek costs less than the audio of one call\n");
    b.reader(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    bench_run({"rm", "-rf", root});
    return failures == 0 ? 0 : 1;
}
