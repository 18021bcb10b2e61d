// Seek cost of the TAK reader, which estimates a position from the data span
// and then walks the frame headers: the time of one absolute seek plus the
// first next-frame call after it, at 10, 50 and 90 % of a 20-minute 44.1 kHz
// file, as a ratio to the audio of one frame (4134 / 44100 s).
//
//   build/bench/bench_tak_seek [runs]
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"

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
    char dir[] = "/tmp/kq-tak-seek-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/nand2").c_str(), 0755);
    std::string source = root + "/nand2/source.wav";
    std::string file = root + "/nand2/long.tak";
    bool made = bench_run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", source, "synth", "1200", "sine",
                           "440", "sine", "1000", "gain", "-2"},
                          true) &&
                bench_run({std::string(KQ_BUILD_DIR) + "/tools/tak-encode", source, file}, true);
    std::remove(source.c_str());
    if (!made) {
        std::fprintf(stderr, "bench_tak_seek: sox and build/tools/tak-encode are needed\n");
        return 1;
    }
    AudioDmxInit init{};
    init.path = "/nand2/long.tak";
    init.cb.malloc_fn = std::malloc;
    init.cb.free_fn = std::free;
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_TAK_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != 0) {
        std::fprintf(stderr, "bench_tak_seek: the reader refused the file\n");
        return 1;
    }
    const double frame_audio = 4134.0 / 44100.0;
    std::printf("20-minute TAK file, %d seeks each; seek and first frame against one frame's audio (%.1f ms)\n", runs,
                frame_audio * 1000);
    std::printf("%-9s %-14s %-14s %s\n", "position", "median ms", "minimum ms", "(seek + frame) / frame audio");
    int failures = 0;
    for (int percent : {10, 50, 90}) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            AudioDmxSeek seek{info.duration / 100 * percent, 1};
            AudioDmxOutput out{};
            Clock::time_point start = Clock::now();
            int result = KQ_TAK_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
            if (result == 0)
                result = KQ_TAK_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (result != 0) {
                std::printf("%d %%: the seek or the frame after it failed\n", percent);
                failures++;
                break;
            }
        }
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("%3d %%     %10.3f     %10.3f     %8.4f\n", percent, median * 1000, times.front() * 1000,
                    median / frame_audio);
    }
    KQ_TAK_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    bench_run({"rm", "-rf", root});
    return failures == 0 ? 0 : 1;
}
