// Decode speed of the per-track graph against ffmpeg: FLAC, MP3, AAC and a
// 24-bit/96 kHz WAV file, each decoded through the graph into a sink whose
// queue is emptied at once (no sound device), and by
// `ffmpeg -i FILE -f null -` on the same file.
//
//   build/bench/bench_graph_decode [seconds]
//
// Prints, per file, both wall-clock times and the ratio graph / ffmpeg.
#include "bench/spawn.h"
#include "playback/audio_dec_omx.h"
#include "playback/gapless_queue.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The encoders' and ffmpeg's standard output is not wanted.
bool run(const std::vector<std::string>& argv)
{
    return bench_run(argv, true);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes every entry of the queue as it arrives; counts the end markers.
class NullOutput {
public:
    NullOutput()
    {
        kq_gapless_queue_open();
        thread_ = std::thread([this] {
            while (running_) {
                kq_gapless_queue_entry* entry = kq_gapless_take_head_item();
                if (entry == nullptr) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                if (entry->chunk->type == PCM_PLAYING_END)
                    ends_++;
                kq_gapless_free_queue_entry(entry);
                kq_gapless_signal_producer();
            }
        });
    }
    ~NullOutput()
    {
        running_ = false;
        thread_.join();
        kq_gapless_queue_close();
    }
    int ends() const { return ends_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> ends_{0};
    std::thread thread_;
};

// Seconds from the open of the graph to its track-end marker; -1 on failure.
double graph_seconds(NullOutput& output, const std::string& device_path)
{
    int ends = output.ends();
    Clock::time_point start = Clock::now();
    audio_dec_omx_set_filepath(device_path.c_str());
    if (audio_dec_omx_open() != OMX_ErrorNone)
        return -1;
    audio_dec_omx_play(0);
    while (output.ends() == ends) {
        if (seconds_since(start) > 600) {
            audio_dec_omx_stop(1);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double elapsed = seconds_since(start);
    audio_dec_omx_stop(0);
    return elapsed;
}

double ffmpeg_seconds(const std::string& host_path)
{
    Clock::time_point start = Clock::now();
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", host_path, "-f", "null", "-"}))
        return -1;
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0)
        seconds = 60;
    char dir[] = "/tmp/kq-graph-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/nand2").c_str(), 0755);
    std::string music = root + "/nand2";
    std::string length = std::to_string(seconds);
    std::string source = music + "/source.wav";
    bool made = run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", source, "synth", length, "sine", "440",
                     "sine", "1000", "gain", "-2"}) &&
                run({"flac", "--silent", "-f", "-o", music + "/track.flac", source}) &&
                run({"lame", "--quiet", "-V", "2", source, music + "/track.mp3"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "aac", "-b:a", "192k",
                     "-f", "ipod", music + "/track.m4a"}) &&
                run({"sox", "-D", "-r", "96000", "-n", "-c", "2", "-b", "24", music + "/track96.wav", "synth", length,
                     "sine", "440", "sine", "1000", "gain", "-2"});
    if (!made) {
        std::fprintf(stderr, "bench_graph_decode: sox, flac, lame and ffmpeg are needed\n");
        return 1;
    }

    struct Row {
        const char* what;
        const char* file;
    } rows[] = {
        {"FLAC 16-bit/44.1 kHz", "track.flac"},
        {"MP3 VBR", "track.mp3"},
        {"AAC in MP4", "track.m4a"},
        {"WAV 24-bit/96 kHz", "track96.wav"},
    };
    audio_dec_omx_init();
    std::printf("%d s of audio per file; wall-clock seconds\n", seconds);
    std::printf("%-22s %10s %10s %8s\n", "file", "graph", "ffmpeg", "ratio");
    int failures = 0;
    {
        NullOutput output;
        for (const Row& row : rows) {
            double graph = graph_seconds(output, std::string("/nand2/") + row.file);
            double peer = ffmpeg_seconds(music + "/" + row.file);
            if (graph < 0 || peer <= 0) {
                std::printf("%-22s %10s\n", row.what, "failed");
                failures++;
                continue;
            }
            std::printf("%-22s %10.3f %10.3f %8.2f\n", row.what, graph, peer, graph / peer);
        }
    }
    audio_dec_omx_deinit();
    for (const Row& row : rows)
        std::remove((music + "/" + row.file).c_str());
    std::remove(source.c_str());
    rmdir(music.c_str());
    rmdir(root.c_str());
    return failures == 0 ? 0 : 1;
}
