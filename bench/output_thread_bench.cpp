// CPU time of the output thread against aplay's for the same WAV file played
// to the same unpaced "kqout", at 44.1 kHz and 192 kHz.
//
//   build/bench/bench_output_thread [seconds]
//
// Prints, per rate, both CPU times and the ratio output thread / aplay.
#include "bench/spawn.h"
#include "platform/board/alsa/alsa_setup.h"
#include "playback/gapless_output.h"
#include "playback/gapless_queue.h"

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
#include <vector>

namespace {

double cpu_seconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs a program and returns its CPU time (user + system), or -1.
double run_for_cpu(const std::vector<std::string>& argv)
{
    struct rusage usage;
    if (!bench_run(argv, false, &usage))
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output thread's CPU time for the PCM: the process's time less the
// producer's (this thread's) while the queue is played to the end.
double output_thread_cpu(const std::string& pcm, unsigned int rate)
{
    if (KQ_GAPLESS_INIT() != 0)
        return -1;
    double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    double producer_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const size_t chunk_bytes = 4608;  // a typical decoder frame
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
        chunk->pcm_info->nBitPerSample = 16;
        chunk->pcm_info->nSamplingRate = rate;
        if (KQ_GAPLESS_PUT_PCM_BUFFER(chunk) == 0)
            kq_gapless_free_pcm_buffer(chunk);
        KQ_GAPLESS_CHECK_AND_WAIT();
        frames += static_cast<int64_t>(n / 4);
    }
    while (KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double producer = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - producer_before;
    double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;
    KQ_GAPLESS_UNINIT();
    return process - producer;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds <= 0)
        seconds = 30;
    std::string dir = std::string(KQ_BUILD_DIR) + "/bench-output";
    mkdir(dir.c_str(), 0755);
    setenv("KQ_ROOT", dir.c_str(), 1);
    std::string config = std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR + "/alsa/kqout-unpaced.conf";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    kq_board_alsa_setup();
    std::printf("%-8s %14s %14s %8s\n", "rate", "output thread", "aplay", "ratio");
    for (unsigned int rate : {44100u, 192000u}) {
        std::string wav = dir + "/tone-" + std::to_string(rate) + ".wav";
        std::string raw = dir + "/tone-" + std::to_string(rate) + ".raw";
        std::string length = std::to_string(seconds);
        std::string r = std::to_string(rate);
        if (run_for_cpu({"sox", "-r", r, "-n", "-c", "2", "-b", "16", wav, "synth", length, "sine", "997"}) < 0 ||
            run_for_cpu({"sox", wav, "-t", "raw", raw}) < 0) {
            std::fprintf(stderr, "sox could not make the test tone\n");
            return 1;
        }
        double aplay = run_for_cpu({"aplay", "-q", "-D", "kqout", wav});
        double output = output_thread_cpu(read_all(raw), rate);
        if (aplay <= 0 || output < 0) {
            std::fprintf(stderr, "a run failed (aplay %.3f s, output %.3f s)\n", aplay, output);
            return 1;
        }
        std::printf("%-8u %12.3f s %12.3f s %8.2f\n", rate, output, aplay, output / aplay);
    }
    return 0;
}
