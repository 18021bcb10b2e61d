// SACD reader next-frame time: an image of a sigma-delta tone, laid by
// sacd-image as a plain area and (through dst-encode) as a DST area, read to
// its end through KQ_SACD_DMX; each call's time over the 26.67 ms of audio it
// delivers, median and worst (below 1: faster than real time).
//
//   build/bench/bench_sacd_reader [seconds]     (default 20)
//
// The tools are taken from the tree the benchmark was built in (../tools).
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/sacd_dmx.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "system/settings/setting_record.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kCallMs = 2000.0 / 75;

bool write_raw(const std::string& path, double seconds)
{
    size_t frames = static_cast<size_t>(seconds * 75);
    std::string s(frames * 9408, '\0');
    double acc[2] = {0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
        int c = static_cast<int>(i % 2);
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            double t = static_cast<double>((i / 2) * 8 + static_cast<size_t>(b)) / 2822400.0;
            double x = 0.5 * std::sin(2 * M_PI * (c == 0 ? 1000 : 1500) * t);
            int bit = acc[c] >= 0 ? 1 : 0;
            acc[c] += x - (bit ? 1.0 : -1.0);
            byte = static_cast<uint8_t>(byte << 1 | bit);
        }
        s[i] = static_cast<char>(byte);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

// A plain area in PCM mode plays at the DSD output frequency setting's 176400 Hz,
// a DST area at 44100 Hz whatever the setting.
void read_image(const char* what, const char* device_path, int native)
{
    user_setting.dsd_out_mode = native;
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
    if (KQ_SACD_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != 0) {
        std::printf("%-34s the reader refused the image\n", what);
        return;
    }
    std::vector<double> ms;
    AudioDmxOutput out{};
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        int r = KQ_SACD_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out);
        double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (r != 0)
            break;
        ms.push_back(t);
    }
    KQ_SACD_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    if (ms.empty())
        return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-34s %5zu calls   median %.3f   worst %.3f   (x 26.67 ms)\n", what, ms.size(),
                sorted[sorted.size() / 2] / kCallMs, sorted.back() / kCallMs);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    if (seconds <= 0)
        seconds = 20;
    std::string tools = std::string(argv[0]);
    tools = tools.substr(0, tools.rfind('/') + 1) + "../tools/";
    char dir[] = "/tmp/kq-sacd-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string d = dir;
    bool ok = write_raw(d + "/a.raw", seconds) &&
              bench_run({tools + "sacd-image", "-d", d + "/a.raw", d + "/plain.iso"}, true) &&
              bench_run({tools + "dst-encode", "-c", "2", "-F", "frames", d + "/a.raw", d + "/a.frames"}, true) &&
              bench_run({tools + "sacd-image", "-f", d + "/a.frames", d + "/dst.iso"}, true);
    if (ok) {
        setenv("KQ_ROOT", dir, 1);
        std::printf("SACD reader next frame, %.0f s images:\n", seconds);
        read_image("DST area, PCM 44100 Hz", "/dst.iso", 0);
        read_image("DST area, native DSD", "/dst.iso", 1);
        read_image("plain area, PCM 176400 Hz", "/plain.iso", 0);
        read_image("plain area, native DSD", "/plain.iso", 1);
    } else {
        std::printf("making the images failed\n");
    }
    for (const char* f : {"/a.raw", "/a.frames", "/plain.iso", "/dst.iso"})
        std::remove((d + f).c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
