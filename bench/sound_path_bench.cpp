// Cost of the output thread's chunk chain: the thread CPU time of
// kq_gapless_preprocess_pcm_data_to_write on sox pink noise (16-bit stereo,
// 4096-frame chunks) at 44.1, 96, 192 and 352.8 kHz, with the effects off
// (the flat preset) and all on (a user preset with every level and band
// nonzero), per second of audio; and as a ratio to the user + system time of
// `sox -D FILE -n` running the preset's ten bands as `equalizer F Qq G`
// stages and `reverb` on the same file. Several runs: median and minimum.
//
//   build/bench/bench_sound_path [seconds]
//
// Lower is better for the milliseconds per second of audio; the ratio is
// sox's CPU time over ours (above 1: the chain costs less than sox's
// equaliser and reverb).
#include "bench/spawn.h"
#include "playback/output/pcm_process.h"
#include "playback/output/vexaura.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kChunkFrames = 4096;
constexpr int kNormalPreset = 16;
constexpr int kUserSlot = 0;

double cpu_seconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double thread_cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Stats {
    double median;
    double minimum;
};

Stats stats_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front()};
}

// A user preset with every level, mode and band nonzero: gains alternate
// +3/-3 dB and up to +-6, widths and centres vary.
void make_user_preset()
{
    setting_SetVexUserIndex(kUserSlot);
    setting_SetVexUserClarity(5, 0);
    setting_SetVexUserDeepBass(6, 0);
    setting_SetVexUser3DSurround(4, 0);
    setting_SetVexUserMPEnhance(1, 0);
    setting_SetVexUserStereoEnhance(3, 0);
    setting_SetVexUserReverb(4, 0);
    setting_SetVexUserReverbMode(2, 0);
    setting_SetVexUserChorus(3, 0);
    setting_SetVexUserChorusMode(1, 0);
    for (int band = 0; band < 10; ++band) {
        setting_SetVexUserEQBandGain(band, 12 + (band % 2 == 0 ? 3 + band % 4 : -3 - band % 3), 0);
        setting_SetVexUserEQBandFrequency(band, band % 3, 0);
        setting_SetVexUserEQBandWidth(band, (band + 1) % 3, 0);
    }
}

// Runs f with standard output discarded: a preset change re-applies the
// headphone volume, which has no DAC here and says so there.
template <typename F>
void quietly(F f)
{
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    f();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
}

void use_preset(int index)
{
    quietly([index] {
        setting_SetVexauraIndex(index, 0);
        vexaura_ChangeVexaura(index, 1, 1);
    });
}

// sox's effects for the active preset: its ten bands, then a reverb.
std::vector<std::string> sox_effects()
{
    std::vector<std::string> args;
    for (int band = 0; band < 10; ++band) {
        int hz = setting_GetVexEQCFValue(band, setting_GetVexauraEQBF(band));
        int code = setting_GetVexEQBWValue(band, setting_GetVexauraEQBW(band));
        int gain = setting_GetVexauraEQBG(band) - 12;
        char q[16];
        std::snprintf(q, sizeof q, "%.1fq", code / 10.0);
        args.insert(args.end(), {"equalizer", std::to_string(hz), q, std::to_string(gain)});
    }
    args.push_back("reverb");
    return args;
}

// Thread CPU seconds of the chain over the whole signal, chunk by chunk.
double chain_cpu(unsigned rate, const std::vector<char>& pcm)
{
    vexaura_ResetVexaura(rate, 1);
    const size_t chunk_bytes = kChunkFrames * 4;
    std::vector<unsigned char> chunk(chunk_bytes);
    double total = 0;
    for (size_t at = 0; at + chunk_bytes <= pcm.size(); at += chunk_bytes) {
        std::copy(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + chunk_bytes), chunk.begin());
        double t0 = thread_cpu_now();
        kq_gapless_preprocess_pcm_data_to_write(rate, 16, chunk.data(), static_cast<unsigned>(chunk_bytes));
        total += thread_cpu_now() - t0;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    if (seconds <= 0)
        seconds = 20;
    char dir[] = "/tmp/kq-sound-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    setenv("KQ_ROOT", dir, 1);
    quietly([] {
        setting_Initialize();
        vexaura_ThreadsInit();
        vexaura_InitVexaura();
        make_user_preset();
    });

    std::printf("chunk chain, %g s of pink noise per rate, %d runs (median / minimum):\n", seconds, kRuns);
    std::printf("%-10s %-12s %10s %10s %14s %14s\n", "rate", "effects", "ms/s med", "ms/s min", "sox/ours med",
                "sox/ours min");
    int status = 0;
    for (unsigned rate : {44100u, 96000u, 192000u, 352800u}) {
        const std::string wav = std::string(dir) + "/pink.wav", raw = std::string(dir) + "/pink.raw";
        // The rate before the null input: synthesised at the rate, not resampled.
        if (!bench_run({"sox", "-q", "-D", "-r", std::to_string(rate), "-n", "-b", "16", "-c", "2", wav, "synth",
                        std::to_string(seconds), "pinknoise", "vol", "0.5"}) ||
            !bench_run({"sox", "-q", "-D", wav, "-t", "raw", raw})) {
            std::printf("%u: sox could not make the signal\n", rate);
            status = 1;
            continue;
        }
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        use_preset(kUserSlot);
        std::vector<std::string> sox = {"sox", "-q", "-D", wav, "-n"};
        for (const std::string& e : sox_effects())
            sox.push_back(e);
        std::vector<double> sox_cpu;
        for (int run = 0; run < kRuns; ++run) {
            rusage u{};
            if (!bench_run(sox, true, &u)) {
                std::printf("%u: sox's equaliser and reverb failed\n", rate);
                status = 1;
                break;
            }
            sox_cpu.push_back(cpu_seconds(u));
        }
        if (sox_cpu.size() != kRuns)
            continue;
        Stats theirs = stats_of(sox_cpu);

        for (bool effects : {false, true}) {
            use_preset(effects ? kUserSlot : kNormalPreset);
            std::vector<double> ours;
            for (int run = 0; run < kRuns; ++run)
                ours.push_back(chain_cpu(rate, pcm));
            Stats s = stats_of(ours);
            std::printf("%-10u %-12s %10.3f %10.3f %14.1f %14.1f\n", rate, effects ? "all on" : "off",
                        s.median / seconds * 1000, s.minimum / seconds * 1000, theirs.median / s.median,
                        theirs.minimum / s.minimum);
        }
        std::printf("%-10u %-12s %10.3f %10.3f\n", rate, "sox eq+rev", theirs.median / seconds * 1000,
                    theirs.minimum / seconds * 1000);
        std::remove(wav.c_str());
        std::remove(raw.c_str());
    }
    rmdir(dir);
    return status;
}
