// Latency of the playback engine on the paced "kqout" at the DAC's rate:
// from a play request to the track's first sample played by the device, and
// from a seek request to the first sample of the new position played, for a
// FLAC and an MP3 file at 44.1 kHz. The device keeps what it plays when it
// plays it, so the capture tells the time. Then the whole `build/tools/play`
// process on a 1 s file (FLAC and WAV): from its launch to its "start" line
// (the output began to play the track) and from its "end" line (the output
// played the track's end) to the process's exit.
//
//   build/bench/bench_playback_latency [rounds]
//
// Prints, per format, the median of the rounds in ms and as a ratio to the
// device's buffer time at that rate (what the device still holds of the old
// audio when the new audio is written to it); for `play`, median and minimum.
#include "bench/spawn.h"
#include "platform/board/alsa/alsa_setup.h"
#include "playback/output/alsa_output.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_queue.h"
#include "system/base/device_path.h"
#include "system/settings/scn_state.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned int kRate = 44100;
constexpr int kSeekTargetMs = 6000;
// The files are quiet before 4 s and loud after it: the first loud sample in
// the capture after a seek is the new position's audio.
constexpr int kLoud = 12000;

long file_size(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// True once a 16-bit sample louder than `level` lies in the capture beyond `from`.
bool sample_after(const std::string& capture, long from, int level)
{
    std::ifstream in(capture, std::ios::binary);
    in.seekg(from);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        if (v > level || v < -level)
            return true;
    }
    return false;
}

template <typename F>
double ms_until(Clock::time_point from, F done, int timeout_ms = 5000)
{
    auto until = from + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void post(int command, int position, const char* path)
{
    auto* r = static_cast<audio_dec_play_request*>(std::calloc(1, sizeof(audio_dec_play_request)));
    r->position = position;
    if (path != nullptr) {
        r->path = static_cast<char*>(std::calloc(2048, 1));
        std::snprintf(r->path, 2048, "%s", path);
    }
    audio_dec_process_add_command(command, r);
}

void stop_track()
{
    int* clear = static_cast<int*>(std::malloc(sizeof(int)));
    *clear = 1;
    audio_dec_process_add_command(AUDIO_DEC_CMD_STOP, clear);
    while (audio_dec_process_get_state() != AUDIO_DEC_STATE_STOPPED)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

struct PlayTimes {
    double to_start = -1;  // launch -> "start 0" line, ms
    double end_to_exit = -1;  // "end 0" line -> exit, ms
};

// One `play -q FILE` on the paced device; its event lines are read as they come.
PlayTimes time_play(const std::string& play, const std::string& file)
{
    PlayTimes times;
    int out[2];
    if (::pipe(out) != 0)
        return times;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args = {const_cast<char*>(play.c_str()), const_cast<char*>("-q"),
                               const_cast<char*>(file.c_str()), nullptr};
    auto launch = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return times;
    }
    Clock::time_point ended;
    bool end_seen = false;
    std::string pending;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        auto now = Clock::now();
        pending.append(buf, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            std::string line = pending.substr(0, eol);
            if (line.rfind("start 0 ", 0) == 0 && times.to_start < 0)
                times.to_start = std::chrono::duration<double, std::milli>(now - launch).count();
            if (line.rfind("end 0 ", 0) == 0) {
                ended = now;
                end_seen = true;
            }
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto exited = Clock::now();
    if (end_seen && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        times.end_to_exit = std::chrono::duration<double, std::milli>(exited - ended).count();
    else
        times.to_start = -1;
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char dir[] = "/tmp/kqbench.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    ::setenv("KQ_ROOT", dir, 1);
    ::unsetenv("KQ_ALSA_SPEED");
    kq_board_alsa_setup();
    std::string music = std::string(dir) + "/nand2/Music";
    bench_run({"mkdir", "-p", music});
    std::string wav = music + "/signal.wav";
    if (!bench_run({"sox", "-q", "-r", std::to_string(kRate), "-n", "-b", "16", "-c", "2", wav, "synth", "4", "sine",
                    "440", "vol", "0.05", ":", "synth", "6", "sine", "660", "vol", "0.8"}) ||
        !bench_run({"flac", "-s", "-f", "-o", music + "/signal.flac", wav}) ||
        !bench_run({"lame", "--quiet", "-b", "192", wav, music + "/signal.mp3"})) {
        std::fprintf(stderr, "needs sox, flac and lame\n");
        return 1;
    }

    set_state_background_mode(9);  // no scenario reactions: the bench drives the engine alone
    if (audio_dec_process_init() != 0 || KQ_GAPLESS_GET_INIT_NORMALLY() != 1) {
        std::fprintf(stderr, "cannot open \"kqout\"\n");
        return 1;
    }
    const std::string capture = kq_device_path("/capture/kqout.raw");
    double buffer_ms = KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(kRate);
    std::printf("paced \"kqout\" at %u Hz, device buffer %.0f ms, median of %d rounds\n", kRate, buffer_ms, rounds);
    for (const char* format : {"flac", "mp3"}) {
        std::string path = std::string("/nand2/Music/signal.") + format;
        std::vector<double> play_ms, seek_ms;
        for (int i = 0; i < rounds; i++) {
            long before = file_size(capture);
            auto t0 = Clock::now();
            post(AUDIO_DEC_CMD_PLAY, 0, path.c_str());
            // The silence the output writes before a track is not the track.
            play_ms.push_back(ms_until(t0, [&] { return sample_after(capture, before, 0); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            long at = file_size(capture);
            auto t1 = Clock::now();
            post(AUDIO_DEC_CMD_SEEK, kSeekTargetMs, nullptr);
            seek_ms.push_back(ms_until(t1, [&] { return sample_after(capture, at, kLoud); }));
            stop_track();
        }
        double p = median(play_ms), s = median(seek_ms);
        std::printf("%-4s play request -> first sample played: %7.1f ms (%.2f x buffer)\n", format, p, p / buffer_ms);
        std::printf("%-4s seek request -> new audio played:    %7.1f ms (%.2f x buffer)\n", format, s, s / buffer_ms);
    }
    audio_dec_process_deinit();

    // The whole tool, start-up and shutdown included, on a 1 s file.
    std::string one = music + "/one.wav";
    if (!bench_run({"sox", "-q", "-r", std::to_string(kRate), "-n", "-b", "16", "-c", "2", one, "synth", "1", "sine",
                    "440", "vol", "0.5"}) ||
        !bench_run({"flac", "-s", "-f", "-o", music + "/one.flac", one})) {
        std::fprintf(stderr, "needs sox and flac\n");
        return 1;
    }
    std::string play = std::string(KQ_BUILD_DIR) + "/tools/play";
    std::printf("\nplay -q on a 1 s file, paced \"kqout\", %d rounds; ms, median (minimum)\n", rounds);
    std::printf("%-5s %-22s %-22s\n", "file", "launch -> start line", "end line -> exit");
    for (const char* format : {"flac", "wav"}) {
        std::vector<double> to_start, to_exit;
        for (int i = 0; i < rounds; i++) {
            PlayTimes t = time_play(play, std::string("/nand2/Music/one.") + format);
            if (t.to_start < 0 || t.end_to_exit < 0)
                continue;
            to_start.push_back(t.to_start);
            to_exit.push_back(t.end_to_exit);
        }
        if (to_start.empty()) {
            std::printf("%-5s failed\n", format);
            continue;
        }
        std::printf("%-5s %8.1f (%8.1f)     %8.1f (%8.1f)\n", format, median(to_start), minimum(to_start),
                    median(to_exit), minimum(to_exit));
    }
    std::printf("lower is better; the targets are 150 ms for both\n");
    bench_run({"rm", "-rf", dir});
    return 0;
}
