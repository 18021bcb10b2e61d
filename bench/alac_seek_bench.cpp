// Seek cost of the ALAC reader, which walks the packets from the first one:
// the time of one absolute seek at 10, 50 and 90 % of a 20-minute 44.1 kHz
// file, as a ratio to the audio of one next-frame call (4096 / 44100 s).
//
//   build/bench/bench_alac_seek [runs]
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1)
        runs = 20;
    char dir[] = "/tmp/kq-alac-seek-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/nand2").c_str(), 0755);
    std::string source = root + "/nand2/source.wav";
    std::string file = root + "/nand2/long.m4a";
    bool made = bench_run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", source, "synth", "1200", "sine",
                           "440", "sine", "1000", "gain", "-2"},
                          true) &&
                bench_run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "alac", "-f", "ipod",
                           file},
                          true);
    std::remove(source.c_str());
    if (!made) {
        std::fprintf(stderr, "bench_alac_seek: sox and ffmpeg are needed\n");
        return 1;
    }
    AudioDmxInit init{};
    init.path = "/nand2/long.m4a";
    init.cb.malloc_fn = std::malloc;
    init.cb.free_fn = std::free;
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_ALAC_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != 0) {
        std::fprintf(stderr, "bench_alac_seek: the reader refused the file\n");
        return 1;
    }
    const double call_audio = 4096.0 / 44100.0;
    std::printf("20-minute ALAC file, %d seeks each; one seek against the audio of one call (%.1f ms)\n", runs,
                call_audio * 1000);
    std::printf("%-9s %-14s %-14s %s\n", "position", "median ms", "minimum ms", "seek / call audio");
    for (int percent : {10, 50, 90}) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            AudioDmxSeek seek{info.duration / 100 * percent, 1};
            AudioDmxOutput out{};
            Clock::time_point start = Clock::now();
            int result = KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (result != 0) {
                std::printf("%d %%: the seek failed\n", percent);
                break;
            }
        }
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("%3d %%     %10.3f     %10.3f     %8.4f\n", percent, median * 1000, times.front() * 1000,
                    median / call_audio);
    }
    KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    bench_run({"rm", "-rf", root});
    return 0;
}
