// CPU cost of the output against aplay's on the same audio.
//
//   build/bench/bench_output_thread [seconds] [runs]
//
// 1. The output (queue, output thread, sound device) fed with the chunk
//    sizes the sink delivers per format (a FLAC frame of 4096 samples, an MP3
//    frame of 1152, the WAV decoder's 1024-sample units) and played to the
//    unpaced "kqout", against `aplay` of the same samples as a WAV file to
//    the same device. Both include their start-up and shutdown; the output's
//    figure leaves out the producer (this thread, which stands for the sink).
// 2. `build/tools/play` at real time on the paced "kqout" for a 44.1 kHz
//    16-bit WAV and FLAC file, against `aplay` of the WAV file on the same
//    device, beside the output idling with nothing to play (its thread at
//    rest until an entry is queued).
// 3. The same at the margin: the CPU of the long run less that of a 1 s run of
//    the same kind, over the difference in length, for `play` and `aplay`
//    alike; this leaves out what a run pays once (loading, start-up,
//    shutdown), which the whole-run figures of 2 spread over its length.
//
// Every figure is CPU time (user + system) per second of audio in ms,
// median and minimum of the runs, with the ratio of the medians.
#include "bench/spawn.h"
#include "platform/board/alsa/alsa_setup.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

double cpu_seconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs a program and returns its CPU time (user + system), or -1.
double run_for_cpu(const std::vector<std::string>& argv, bool quiet = false)
{
    struct rusage usage;
    if (!bench_run(argv, quiet, &usage))
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Figures {
    double median;
    double min;
};

Figures summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front()};
}

// The output's CPU time for the PCM, start-up and shutdown included: the
// process's time less the producer's (this thread's).
double output_cpu(const std::string& pcm, unsigned int rate, int bits, size_t chunk_bytes)
{
    double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    double producer_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    if (KQ_GAPLESS_INIT() != 0)
        return -1;
    const int frame_bytes = bits > 16 ? 8 : 4;
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    int64_t frames = 0;
    for (size_t at = 0; at < pcm.size(); at += chunk_bytes) {
        size_t n = std::min(chunk_bytes, pcm.size() - at);
        kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(static_cast<int>(n));
        std::memcpy(chunk->data, pcm.data() + at, n);
        chunk->length = chunk->bytes_to_write = static_cast<int>(n);
        chunk->timestamp_ms = frames * 1000 / rate;
        chunk->pcm_info->nChannels = 2;
        chunk->pcm_info->eEndian = OMX_EndianLittle;
        chunk->pcm_info->bInterleaved = OMX_TRUE;
        chunk->pcm_info->nBitPerSample = static_cast<OMX_U32>(bits);
        chunk->pcm_info->nSamplingRate = rate;
        if (KQ_GAPLESS_PUT_PCM_BUFFER(chunk) == 0)
            kq_gapless_free_pcm_buffer(chunk);
        KQ_GAPLESS_CHECK_AND_WAIT();
        frames += static_cast<int64_t>(n / frame_bytes);
    }
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    while (KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KQ_GAPLESS_UNINIT();
    double producer = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - producer_before;
    double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;
    return process - producer;
}

// The output started with nothing to play for the given time.
double idle_output_cpu(int seconds)
{
    double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    if (KQ_GAPLESS_INIT() != 0)
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    KQ_GAPLESS_UNINIT();
    return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before;
}

void print_row(const char* what, const Figures& ours, const Figures& peer)
{
    std::printf("%-24s %7.2f (%7.2f) %7.2f (%7.2f) %7.2f\n", what, ours.median, ours.min, peer.median, peer.min,
                ours.median / peer.median);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0)
        seconds = 10;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 3)
        runs = 3;
    std::string dir = std::string(KQ_BUILD_DIR) + "/bench-output";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/capture").c_str(), 0755);
    mkdir((dir + "/nand2").c_str(), 0755);
    setenv("KQ_ROOT", dir.c_str(), 1);
    std::string unpaced = std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR + "/alsa/kqout-unpaced.conf";
    std::string paced = std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR + "/alsa/kqout.conf";
    setenv("ALSA_CONFIG_PATH", unpaced.c_str(), 1);
    kq_board_alsa_setup();
    std::string length = std::to_string(seconds);

    struct Row {
        const char* what;
        unsigned int rate;
        int bits;
        size_t chunk_bytes;  // one chunk as the sink delivers it
    } rows[] = {
        {"FLAC 44.1 kHz 16-bit", 44100, 16, 4096 * 4},
        {"MP3 44.1 kHz", 44100, 16, 1152 * 4},
        {"WAV 44.1 kHz 16-bit", 44100, 16, 1024 * 4},
        {"WAV 96 kHz 24-bit", 96000, 24, 1024 * 8},
    };
    std::printf("%d s of audio, %d runs; CPU ms per second of audio, median (minimum)\n", seconds, runs);
    std::printf("%-24s %-17s %-17s %s\n", "unpaced kqout", "output", "aplay", "output / aplay");
    for (const Row& row : rows) {
        std::string r = std::to_string(row.rate);
        std::string b = std::to_string(row.bits);
        std::string wav = dir + "/tone-" + r + "-" + b + ".wav";
        std::string raw = dir + "/tone-" + r + "-" + b + ".raw";
        // The output takes 24-bit samples in 32-bit words.
        if (run_for_cpu({"sox", "-r", r, "-n", "-c", "2", "-b", b, wav, "synth", length, "sine", "997"}) < 0 ||
            run_for_cpu({"sox", wav, "-t", "raw", "-e", "signed", "-b", row.bits > 16 ? "32" : "16", raw}) < 0) {
            std::fprintf(stderr, "sox could not make the test tone\n");
            return 1;
        }
        std::string pcm = read_all(raw);
        if (row.bits > 16) {
            // sox scales to the full 32-bit word; the output expects the 24-bit value sign-extended.
            for (size_t at = 0; at + 4 <= pcm.size(); at += 4) {
                int32_t v;
                std::memcpy(&v, pcm.data() + at, 4);
                v >>= 8;
                std::memcpy(&pcm[at], &v, 4);
            }
        }
        std::vector<double> ours, peer;
        for (int n = 0; n < runs; ++n) {
            double a = run_for_cpu({"aplay", "-q", "-D", "kqout", wav});
            double o = output_cpu(pcm, row.rate, row.bits, row.chunk_bytes);
            std::remove((dir + "/capture/kqout.raw").c_str());
            if (a <= 0 || o < 0) {
                std::fprintf(stderr, "a run failed (aplay %.3f s, output %.3f s)\n", a, o);
                return 1;
            }
            ours.push_back(o * 1000 / seconds);
            peer.push_back(a * 1000 / seconds);
        }
        print_row(row.what, summarise(ours), summarise(peer));
        std::remove(raw.c_str());
    }
    std::printf("ratio: output / aplay, above 1.00 the output spends more CPU per second of audio\n");

    // Real time on the paced device.
    setenv("ALSA_CONFIG_PATH", paced.c_str(), 1);
    unsetenv("KQ_ALSA_SPEED");
    std::string wav = dir + "/nand2/music.wav";
    std::string flac = dir + "/nand2/music.flac";
    std::string short_wav = dir + "/nand2/short.wav";
    std::string short_flac = dir + "/nand2/short.flac";
    constexpr int kShortSeconds = 1;
    const std::tuple<std::string, std::string, std::string> lengths[] = {
        {wav, flac, length}, {short_wav, short_flac, std::to_string(kShortSeconds)}};
    for (const auto& [w, f, len] : lengths) {
        if (run_for_cpu({"sox", "-r", "44100", "-n", "-c", "2", "-b", "16", w, "synth", len, "sine", "440", "sine",
                         "1000", "gain", "-2"}) < 0 ||
            run_for_cpu({"flac", "--silent", "-f", "-o", f, w}) < 0) {
            std::fprintf(stderr, "sox and flac are needed\n");
            return 1;
        }
    }
    std::string play = std::string(KQ_BUILD_DIR) + "/tools/play";
    std::vector<double> idle;
    for (int n = 0; n < runs; ++n) {
        double c = idle_output_cpu(seconds);
        if (c < 0)
            return 1;
        idle.push_back(c * 1000 / seconds);
    }
    Figures idle_figures = summarise(idle);
    std::printf("\nreal time, paced kqout; CPU ms per second of music, median (minimum)\n");
    std::printf("%-24s %-17s %-17s %s\n", "file", "play", "aplay WAV", "play / aplay");
    struct Margin {
        const char* file;
        std::vector<double> ours, peer, ours_once;
    } margins[] = {{"music.wav", {}, {}, {}}, {"music.flac", {}, {}, {}}};
    const char* short_of[] = {"short.wav", "short.flac"};
    for (int f = 0; f < 2; ++f) {
        const char* file = margins[f].file;
        std::vector<double> ours, peer;
        for (int n = 0; n < runs; ++n) {
            double p = run_for_cpu({play, std::string("/nand2/") + file}, true);
            double a = run_for_cpu({"aplay", "-q", "-D", "kqout", wav});
            double ps = run_for_cpu({play, std::string("/nand2/") + short_of[f]}, true);
            double as = run_for_cpu({"aplay", "-q", "-D", "kqout", short_wav});
            if (p < 0 || a <= 0 || ps < 0 || as <= 0) {
                std::fprintf(stderr, "a real-time run failed (play %.3f s, aplay %.3f s)\n", p, a);
                return 1;
            }
            ours.push_back(p * 1000 / seconds);
            peer.push_back(a * 1000 / seconds);
            if (seconds > kShortSeconds) {
                double per_second = (p - ps) * 1000 / (seconds - kShortSeconds);
                margins[f].ours.push_back(per_second);
                margins[f].peer.push_back((a - as) * 1000 / (seconds - kShortSeconds));
                margins[f].ours_once.push_back(ps * 1000 - per_second * kShortSeconds);
            }
        }
        print_row(file, summarise(ours), summarise(peer));
    }
    std::printf("%-24s %7.2f (%7.2f)   nothing to play: the output thread at rest\n", "output idle",
                idle_figures.median, idle_figures.min);
    std::printf("ratio: play / aplay, above 1.00 the player spends more CPU per second of music\n");
    if (seconds > kShortSeconds) {
        std::printf("\nmarginal cost, paced kqout: CPU of the %d s run less a %d s run, over the %d s between;\n"
                    "CPU ms per second of music, median (minimum); start-up and shutdown left out\n",
                    seconds, kShortSeconds, seconds - kShortSeconds);
        std::printf("%-24s %-17s %-17s %-14s %s\n", "file", "play", "aplay WAV", "play / aplay", "play once, ms");
        for (const Margin& m : margins) {
            Figures ours = summarise(m.ours), peer = summarise(m.peer), once = summarise(m.ours_once);
            std::printf("%-24s %7.2f (%7.2f) %7.2f (%7.2f) %7.2f        %7.1f\n", m.file, ours.median, ours.min,
                        peer.median, peer.min, peer.median > 0 ? ours.median / peer.median : 0.0, once.median);
        }
        std::printf("ratio: play / aplay at the margin, above 1.00 the player spends more CPU per added second\n"
                    "of music.\n"
                    "\"play once\": what a run of play pays whatever its length (the 1 s run less 1 s at the margin),\n"
                    "lower is better\n");
    }
    for (const std::string& f : {wav, flac, short_wav, short_flac})
        std::remove(f.c_str());
    return 0;
}
