// DSD-to-PCM conversion speed: the converter alone on 60 s of stereo DSD64
// (modes 2 and 0; mode 6 on DSD128), fed in the readers' halves, as audio
// seconds per CPU second of all threads (one core's worth of work) and per
// wall second (with the worker on the other core); then two whole processes
// on the same DSF file: a child of this program reading it through
// KQ_DSF_DMX in PCM mode, and `ffmpeg -nostdin -v error -i F -f null -`
// (its DSD decoder, no resampling), compared by user + system time.
//
//   build/bench/bench_dsd_convert [seconds]
//
// Higher is better for the rates; the ratio is ffmpeg's CPU time over ours
// (above 1: the reader converts the file with less CPU).
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "system/settings/setting_record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double cpu_seconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void converter_alone(const char* what, uint32_t dsd_rate, uint32_t pcm_rate, int half, double seconds)
{
    size_t bytes = static_cast<size_t>(dsd_rate / 8 * 2 * seconds);
    std::vector<uint8_t> dsd(bytes);
    std::mt19937 rng(1);
    for (auto& b : dsd)
        b = static_cast<uint8_t>(rng());
    std::vector<int32_t> pcm(60000);
    if (dsdpcm_converter_init(2, dsd_rate, pcm_rate) != 0) {
        std::printf("%s: the converter refused the rates\n", what);
        return;
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at + static_cast<size_t>(half) <= bytes; at += static_cast<size_t>(half))
        dsdpcm_converter_convert(dsd.data() + at, pcm.data(), half);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    dsdpcm_converter_close();
    double cpu = cpu_seconds(after) - cpu_seconds(before);
    std::printf("%-28s %7.1f x real time per CPU second   %7.1f x per wall second\n", what, seconds / cpu, seconds / wall);
}

std::string le(uint64_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// A DSF file of random stereo DSD64 in 4096-byte blocks.
bool write_dsf(const std::string& path, double seconds)
{
    uint64_t per_channel = static_cast<uint64_t>(2822400 / 8 * seconds) / 4096 * 4096;
    std::string f = "DSD " + le(28, 8) + le(28 + 52 + 12 + 2 * per_channel, 8) + le(0, 8);
    f += "fmt " + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(2, 4) + le(2822400, 4) + le(8, 4) + le(per_channel * 8, 8) +
         le(4096, 4) + le(0, 4);
    f += "data" + le(12 + 2 * per_channel, 8);
    std::mt19937 rng(2);
    std::string data(2 * per_channel, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size() && std::fwrite(data.data(), 1, data.size(), out) == data.size();
    return std::fclose(out) == 0 && ok;
}

// The child: reads the device path through the reader to its end in PCM mode.
int read_child(const char* device_path)
{
    user_setting.dsd_out_mode = 0;
    CdkCallbacks cb = SOC_AUDIO_Dec_callbacks();
    AudioDmxInit init{};
    init.path = device_path;
    init.cb.malloc_fn = cb.malloc_fn;
    init.cb.free_fn = cb.free_fn;
    init.cb.memcpy_fn = cb.memcpy_fn;
    init.cb.memset_fn = cb.memset_fn;
    init.cb.memmove_fn = cb.memmove_fn;
    init.cb.fopen_fn = cb.fopen_fn;
    init.cb.fread_fn = cb.fread_fn;
    init.cb.fseek_fn = cb.fseek_fn;
    init.cb.ftell_fn = cb.ftell_fn;
    init.cb.fclose_fn = cb.fclose_fn;
    init.cb.fseek64_fn = cb.fseek64_fn;
    init.cb.ftell64_fn = cb.ftell64_fn;
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_DSF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != 0)
        return 1;
    AudioDmxOutput out{};
    while (KQ_DSF_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out) == 0) {
    }
    KQ_DSF_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--read")
        return read_child(argv[2]);
    double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (seconds <= 0)
        seconds = 60;
    std::printf("converter alone, %.0f s of audio:\n", seconds);
    converter_alone("DSD64 -> 176400 (mode 2)", 2822400, 176400, 8192, seconds);
    converter_alone("DSD64 -> 44100 (mode 0)", 2822400, 44100, 8192, seconds);
    converter_alone("DSD128 -> 176400 (mode 6)", 5644800, 176400, 16384, seconds);

    char dir[] = "/tmp/kq-dsd-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string file = std::string(dir) + "/bench.dsf";
    if (!write_dsf(file, seconds))
        return 1;
    setenv("KQ_ROOT", dir, 1);
    rusage ours{}, theirs{};
    bool a = bench_run({argv[0], "--read", "/bench.dsf"}, true, &ours);
    bool b = bench_run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, true, &theirs);
    std::remove(file.c_str());
    rmdir(dir);
    if (!a || !b) {
        std::printf("whole processes: %s failed\n", a ? "ffmpeg" : "the reader");
        return 1;
    }
    double o = cpu_seconds(ours), t = cpu_seconds(theirs);
    std::printf("whole processes on the DSF file (user + system):\n");
    std::printf("  KQ_DSF_DMX, PCM 176400 Hz   %6.2f s   %6.1f x real time\n", o, seconds / o);
    std::printf("  ffmpeg DSD decoder          %6.2f s   %6.1f x real time\n", t, seconds / t);
    std::printf("  ratio ffmpeg / ours         %6.2f\n", t / o);
    return 0;
}
