// Latency of the playback engine on the paced "kqout" at the DAC's rate:
// from a play request to the track's first sample played by the device, and
// from a seek request to the first sample of the new position played, for a
// FLAC and an MP3 file at 44.1 kHz. The device keeps what it plays when it
// plays it, so the capture tells the time. Then the whole `build/tools/play`
// process on a 1 s file (FLAC and WAV): from its launch to its "start" line
// (the output began to play the track) and from its "end" line (the output
// played the track's end) to the process's exit, and its launch on a demo
// root of 11 songs step by step. Then the player itself (build/player) on a
// fresh copy of the demo root (tools/make-device-root.sh) per round: its
// start-up to the first frame on the screen, `send-input key nextsong` to the
// first sample of the track at the device, and the power key held to the
// process's exit, each cut into the steps its trace lines, the UI engine's
// trace, the board's logs and its file opens and writes show.
//
//   build/bench/bench_playback_latency [rounds] [engine|play|player|timeline|play-timeline]
//
// Prints, per format, the median of the rounds in ms and as a ratio to the
// device's buffer time at that rate (what the device still holds of the old
// audio when the new audio is written to it); for `play`, median and minimum;
// for the player, the median of each step with what it is: a wait the design
// prescribes (named) or our own cost. "timeline" prints every event of one
// player round instead, "play-timeline" those of one launch of play.
#include "bench/player_watch.h"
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
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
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


// ---- the player on the demo root -------------------------------------------

std::string tool(const char* name)
{
    return std::string(KQ_BUILD_DIR) + "/tools/" + name;
}

// A send-input run in the background: the key's press is its launch.
pid_t spawn_quiet(const std::vector<std::string>& argv, const std::string& root)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs = {"KQ_ROOT=" + root};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KQ_ROOT=", 8) != 0)
            envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One step of a path: from the event `from` to the event `to`, each the first
// of its source with that text after the previous step's end.
struct Step {
    const char* name;
    const char* source;
    const char* text;
    const char* what;  // the prescribed wait in it, or our own cost
};

// The frame of the first sample louder than `level` in the capture at or
// after frame `from`, -1 when none.
long first_loud_frame(const std::string& capture, long from, int level)
{
    std::ifstream in(capture, std::ios::binary);
    in.seekg(from * 4);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        int16_t l, r;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        if (l > level || l < -level || r > level || r < -level)
            return from + static_cast<long>(i / 4);
    }
    return -1;
}

// The first event of `source` containing `text` at or after `after`, or nullptr.
const watched_event* find_event(const std::vector<watched_event>& events, const char* source, const char* text,
                                double after)
{
    const watched_event* found = nullptr;
    for (const watched_event& e : events)
        if (e.t >= after && e.source == source && e.text.find(text) != std::string::npos &&
            (found == nullptr || e.t < found->t))
            found = &e;
    return found;
}

const watched_event* find_last(const std::vector<watched_event>& events, const char* source, const char* text,
                               double after, double before)
{
    const watched_event* found = nullptr;
    for (const watched_event& e : events)
        if (e.t >= after && e.t <= before && e.source == source && e.text.find(text) != std::string::npos &&
            (found == nullptr || e.t > found->t))
            found = &e;
    return found;
}

// The times of one path's steps in ms from the previous step, -1 for a step
// not seen; the path starts at `start`.
std::vector<double> step_times(const std::vector<watched_event>& events, const std::vector<Step>& steps, double start)
{
    std::vector<double> ms;
    double at = start;
    // The logs with their own times and the lines timed on arrival may
    // disagree by a little: an event up to 2 ms before the last step is taken.
    constexpr double kSlack = 0.002;
    for (const Step& s : steps) {
        const watched_event* e = find_event(events, s.source, s.text, at - kSlack);
        if (e == nullptr) {
            ms.push_back(-1);
            continue;
        }
        ms.push_back(std::max(0.0, e->t - at) * 1000);
        at = std::max(at, e->t);
    }
    return ms;
}

// Start-up, in the order of its steps as the logs and file opens show them.
const std::vector<Step> kStartSteps = {
    {"main: wake-up check (ioctl 50)", "ioctl", "/dev/kq_ioctl 50 ", "own: launch, loader, static set-up"},
    {"settings loaded (factory volume line)", "out", "setting_SetSystemFactoryVolumeAdjust", "own: library boot load, scenario thread"},
    {"firmware information written", "out", "FWUpdate_write_config", "own"},
    {"hardware init: accelerometer on", "ioctl", "/dev/sensor 60009", "own: device modules"},
    {"screen mapped (dev/fb0 opened)", "open", "dev/fb0", "own"},
    {"font opened", "open", "nand1/Tarsa_Gothic_0707.ttf", "own"},
    {"code page opened", "open", "nand1/Codepage/", "own"},
    {"browser, play list boot (played info saved)", "write", "nand1/System/recently_played_info", "own"},
    {"hardware start: mixer path set", "dac", "Playback Path", "own: sound effects, UI host, hardware start"},
    {"music init: sound device opened", "kqout", "open", "own"},
    {"boot-up action: screen on (backlight)", "write", "lcd-backlight/brightness", "own"},
    {"library: tag database written", "write", "nand2/System/.TAGDB/tagdb.cfg", "own: the scan"},
    {"library: file database written", "write", "nand1/DB/storage_intl0.db", "own: album-art cache, sync(); wait: the album-art thread's end (<= 2 x 50 ms polls)"},
    {"library: listening history saved", "write", "nand2/System/ai_audio.cfg", "own"},
    {"library: music list written (build end)", "write", "nand1/DB/media.db", "wait: 200 ms after setting_SaveBuffer (ai_audio.cfg)"},
    {"movie loaded (engine created)", "swf", "s3wi_createFromMemory", "own: build end to the movie's start"},
    {"first frame flushed to the screen", "swf", "s3wa_disFlushLCD", "wait: the first frame tick (33 ms at 30 fps); own: the first frame"},
};

// `send-input key nextsong` on the demo movie: the movie's key-down actions
// run in one tick, the last stage chooses the file and the scenario plays it.
// The output shows the track's start when it takes the track's first chunk:
// the unmute begins (its line), pads silence into the device (the stream
// starts) and ends with the DAC's soft unmute (the mixer's path 6).
const std::vector<Step> kKeySteps = {
    {"key down 0x2500 in the movie (EtcBrwSetCategory)", "swf", "EtcBrwSetCategory", "wait: <= 50 ms input poll, <= 60 ms key tick, <= 33 ms frame tick; own: send-input"},
    {"browse stage 1", "swf", "EtcBrwSetNextStage", "own"},
    {"browse stage 2", "swf", "EtcBrwSetNextStage", "own"},
    {"browse stage 3", "swf", "EtcBrwSetNextStage", "own"},
    {"browse stage 4 (file chosen, play asked)", "swf", "EtcBrwSetNextStage", "own"},
    {"graph open (play list made, tunnels set)", "err", "set_buffer_supplier", "own: play list, play request, demuxer and decoder open"},
    {"track start at the output (unmute begun)", "out", "HAL_Set_Digital_Mute] - onoff = 0", "own: graph start, first PCM to the queue"},
    {"first device write (stream start)", "kqout", "start", "wait: 10 ms before the unmute's first padding"},
    {"DAC unmuted (soft unmute, mixer path 6)", "dac", "Playback Path 6", "wait: the unmute's 50 + 80 + 10 ms and its writes of 60 + 120 ms of silence"},
};

// The power key held 1.5 s, while the first track plays.
const std::vector<Step> kPowerSteps = {
    {"shutdown begun (movie paused for standby)", "swf", "s3wi_pause", "wait: <= 50 ms input poll, 1 s hold (+ <= 60 ms key tick); own: send-input, playback stop"},
    {"power-off screen, tag database saved, watchdog", "ioctl", "/dev/kq_ioctl 99 ", "wait: 50 ms after the engine's pause; own: screen, saves"},
    {"tear-down: listening history saved", "write", "nand2/System/ai_audio.cfg", "own: play state, play list, browser files"},
    {"tear-down done (hardware off)", "ioctl", "/dev/kq_ioctl 60 1", "wait: 200 ms after setting_SaveBuffer (ai_audio.cfg); own: library, hardware"},
    {"poweroff requested", "out", "[board] poweroff", "wait: 2 s before the power-off"},
};

struct PlayerRound {
    std::vector<double> start, key, power;
    double to_frame = -1, key_to_sample = -1, power_to_exit = -1;
    double first_sample_after_write = -1;
    int saves_at_start = 0, saves_at_power = 0;  // whole-file writes with their 200 ms pause
    std::vector<watched_event> events;
    double launched = 0, key_at = 0, power_at = 0;
};

// The writes of the settings and listening-history files, each followed by a 200 ms pause.
bool is_paced_save(const std::string& path)
{
    for (const char* name : {"nand1/system_setting.cfg", "nand2/System/user_setting.cfg", "nand1/System/user_setting.cfg",
                             "nand2/System/ai_audio.cfg", "nand2/System/ai_vexaura.cfg"})
        if (path.rfind(name, 0) == 0)
            return true;
    return false;
}

bool player_round(const std::string& templ, PlayerRound* r)
{
    char dir[] = "/tmp/kq_player_bench.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return false;
    std::string root = std::string(dir) + "/root";
    if (!bench_run({"cp", "-a", templ, root}))
        return false;
    bool ok = false;
    {
        player_watch watch;
        if (!watch.launch(root, {std::string(KQ_BUILD_DIR) + "/player", "/nand2/ui.swf"},
                          {"KQ_BOARD_TRACE=1", "NO_COLOR=1"}, root + "/swf.jsonl"))
            return false;
        r->launched = watch.launched();
        double frame = watch.wait_for("swf", "s3wa_disFlushLCD", 0, 60);
        if (frame > 0) {
            r->to_frame = (frame - r->launched) * 1000;
            // A settled player: the key comes a second after the first frame.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            r->key_at = monotonic_s();
            pid_t key = spawn_quiet({tool("send-input"), "key", "nextsong"}, root);
            double started = watch.wait_for("kqout", "start", r->key_at, 20);
            ::waitpid(key, nullptr, 0);
            if (started > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                r->power_at = monotonic_s();
                pid_t power = spawn_quiet({tool("send-input"), "--hold", "1500", "key", "power"}, root);
                double exited = watch.wait_exit(60);
                ::waitpid(power, nullptr, 0);
                if (exited > 0) {
                    r->power_to_exit = (exited - r->power_at) * 1000;
                    ok = true;
                }
            }
        }
        r->events = watch.events();
    }
    if (ok) {
        const auto& ev = r->events;
        r->start = step_times(ev, kStartSteps, r->launched);
        r->key = step_times(ev, kKeySteps, r->key_at);
        r->power = step_times(ev, kPowerSteps, r->power_at);
        // The track's first sound: the frames the device consumed since its
        // stream start, at the rate of its parameters.
        const watched_event* start = find_event(ev, "kqout", "start", r->key_at);
        const watched_event* params = find_last(ev, "kqout", "hw_params", 0, start != nullptr ? start->t + 1 : 0);
        if (start != nullptr && params != nullptr) {
            long played = std::atol(start->text.c_str() + start->text.find("played=") + 7);
            size_t rate_at = params->text.find("rate=");
            double rate = rate_at == std::string::npos ? 0 : std::atof(params->text.c_str() + rate_at + 5);
            long loud = first_loud_frame(root + "/capture/kqout.raw", played, 0);
            if (loud >= 0 && rate > 0) {
                r->first_sample_after_write = (loud - played) / rate * 1000;
                r->key_to_sample = (start->t - r->key_at) * 1000 + r->first_sample_after_write;
            }
        }
        for (const watched_event& e : ev) {
            if (e.source != "write" || !is_paced_save(e.text))
                continue;
            if (e.t >= r->power_at)
                r->saves_at_power++;
            else if (e.t <= r->launched + r->to_frame / 1000)
                r->saves_at_start++;
        }
    }
    bench_run({"rm", "-rf", dir});
    return ok;
}

double median_of(const std::vector<PlayerRound>& rounds, const std::function<double(const PlayerRound&)>& pick)
{
    std::vector<double> v;
    for (const PlayerRound& r : rounds) {
        double x = pick(r);
        if (x >= 0)
            v.push_back(x);
    }
    return median(v);
}

void print_steps(const char* title, const std::vector<Step>& steps, const std::vector<PlayerRound>& rounds,
                 std::vector<double> PlayerRound::*field, double total, const char* last_name, double last,
                 const char* last_what)
{
    std::printf("\n%s: %.1f ms (median of %zu); steps, median ms from the step before:\n", title, total, rounds.size());
    for (size_t i = 0; i < steps.size(); i++) {
        size_t seen = 0;
        for (const PlayerRound& r : rounds)
            if ((r.*field)[i] >= 0)
                seen++;
        double m = median_of(rounds, [&](const PlayerRound& r) { return (r.*field)[i]; });
        if (seen == 0)
            std::printf("  %-48s %8s  (not seen)\n", steps[i].name, "-");
        else
            std::printf("  %-48s %8.1f  %s%s\n", steps[i].name, m, steps[i].what,
                        seen < rounds.size() ? "  (not seen in every round)" : "");
    }
    if (last_name != nullptr)
        std::printf("  %-48s %8.1f  %s\n", last_name, last, last_what);
}

void print_timeline(const PlayerRound& r)
{
    for (const watched_event& e : r.events) {
        if (e.source == "ioctl" && e.text.find("/dev/sensor 60005") != std::string::npos)
            continue;  // the accelerometer's 200 ms reads
        if (e.source == "out" && e.text.find("[board] ioctl /dev/sensor 60005") != std::string::npos)
            continue;
        if (e.source == "swf" && (e.text.find("disFlushLCD") != std::string::npos ||
                                  e.text.find("knlSetTimer") != std::string::npos) &&
            e.t > r.launched + r.to_frame / 1000 + 0.1)
            continue;
        std::printf("%9.1f %-6s %.150s\n", (e.t - r.launched) * 1000, e.source.c_str(), e.text.c_str());
    }
    std::printf("key at %.1f ms, power key at %.1f ms (from the launch)\n", (r.key_at - r.launched) * 1000,
                (r.power_at - r.launched) * 1000);
}

// send-input's own share of a key press: its launch to the report in a FIFO the bench reads.
double send_input_ms(int rounds)
{
    char dir[] = "/tmp/kq_send_input.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return -1;
    std::string root = dir;
    bench_run({"mkdir", "-p", root + "/dev/input"});
    std::string fifo = root + "/dev/input/event2";
    ::mkfifo(fifo.c_str(), 0644);
    // Read and write: the bench is a writer too, so the FIFO never hangs up between rounds.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::vector<double> v;
    for (int i = 0; i < rounds && fd >= 0; i++) {
        double t0 = monotonic_s();
        pid_t pid = spawn_quiet({tool("send-input"), "key", "nextsong", "down"}, root);
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1)
            v.push_back((monotonic_s() - t0) * 1000);
        char drain[256];
        while (::read(fd, drain, sizeof drain) > 0) {
        }
        ::waitpid(pid, nullptr, 0);
    }
    if (fd >= 0)
        ::close(fd);
    bench_run({"rm", "-rf", dir});
    return v.empty() ? -1 : median(v);
}

int player_section(int rounds, bool timeline)
{
    char dir[] = "/tmp/kq_demo_root.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    std::string templ = std::string(dir) + "/root";
    if (!bench_run({std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", templ}, true)) {
        std::fprintf(stderr, "tools/make-device-root.sh failed\n");
        return 1;
    }
    if (timeline)
        rounds = 1;
    std::vector<PlayerRound> done;
    for (int i = 0; i < rounds; i++) {
        PlayerRound r;
        if (player_round(templ, &r))
            done.push_back(std::move(r));
        else
            std::fprintf(stderr, "player round %d failed\n", i + 1);
    }
    bench_run({"rm", "-rf", dir});
    if (done.empty())
        return 1;
    if (timeline) {
        print_timeline(done[0]);
        return 0;
    }
    std::printf("\nbuild/player on a fresh copy of the demo root per round, %zu rounds\n", done.size());
    print_steps("player launch -> first frame on the screen", kStartSteps, done, &PlayerRound::start,
                median_of(done, [](const PlayerRound& r) { return r.to_frame; }), nullptr, 0, nullptr);
    int start_saves = static_cast<int>(median_of(done, [](const PlayerRound& r) { return double(r.saves_at_start); }));
    std::printf("  settings and listening-history files written before the first frame: %d (%d ms of 200 ms pauses)\n",
                start_saves, start_saves * 200);
    // From the DAC's unmute, the last step: the device's time to it is that step's.
    double sample = median_of(done, [](const PlayerRound& r) {
        double unmute = r.key.back();
        return r.first_sample_after_write < 0 || unmute < 0 ? -1.0 : r.first_sample_after_write - unmute;
    });
    print_steps("send-input key nextsong -> first sample of the track at the device", kKeySteps, done,
                &PlayerRound::key, median_of(done, [](const PlayerRound& r) { return r.key_to_sample; }),
                "first sample of the track played", sample,
                "wait: silence before a stream's first track: the unmute's last 60 ms and the output's block");
    std::printf("  (send-input's own launch to its report, on a FIFO read by the bench: %.1f ms)\n",
                send_input_ms(rounds));
    print_steps("power key held 1.5 s -> process exit", kPowerSteps, done, &PlayerRound::power,
                median_of(done, [](const PlayerRound& r) { return r.power_to_exit; }), "process exit",
                median_of(done, [](const PlayerRound& r) {
                    const watched_event* off = find_event(r.events, "out", "[board] poweroff", r.power_at);
                    return off == nullptr ? -1.0 : r.power_to_exit - (off->t - r.power_at) * 1000;
                }),
                "own");
    int saves = static_cast<int>(median_of(done, [](const PlayerRound& r) { return double(r.saves_at_power); }));
    std::printf("  settings and listening-history files written after the press: %d (%d ms of 200 ms pauses)\n",
                saves, saves * 200);
    std::printf("lower is better; each step says what the design prescribes in it\n");
    return 0;
}

// ---- play's launch on a demo root of 11 songs ---------------------------------

// Ticks of the time-stamp counter per ms, to read the loader's statistics.
double tsc_per_ms()
{
#if defined(__x86_64__) || defined(__i386__)
    double t0 = monotonic_s();
    unsigned long long c0 = __builtin_ia32_rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    unsigned long long c1 = __builtin_ia32_rdtsc();
    return static_cast<double>(c1 - c0) / ((monotonic_s() - t0) * 1000);
#else
    return 0;
#endif
}

// LD_DEBUG=statistics of `play --help`: the loader's start-up in cycles.
double loader_cycles(const std::string& play)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> envs = {"LD_DEBUG=statistics"};
    for (char** e = environ; *e != nullptr; ++e)
        envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char*> args = {const_cast<char*>(play.c_str()), const_cast<char*>("--help"), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (spawned != 0)
        return -1;
    ::waitpid(pid, nullptr, 0);
    size_t at = text.find("total startup time in dynamic loader:");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 37);
}

const std::vector<Step> kPlaySteps = {
    {"sound device opened (modules started)", "kqout", "open", "own: launch, loader, static set-up, module start"},
    {"library build: internal file database begun", "open", "nand1/DB/cue_file_info_intl", "own"},
    {"library build: card's file database begun", "open", "nand1/DB/cue_file_info_extl", "wait: 1 s before the card's database"},
    {"library build: tag database written", "write", "nand2/System/.TAGDB/tagdb.cfg", "own: the scan"},
    {"library build: file database written", "write", "nand1/DB/storage_", "own: album-art cache, sync(); wait: the album-art thread's end (<= 2 x 50 ms polls)"},
    {"library build: listening history saved", "write", "nand2/System/ai_audio.cfg", "own"},
    {"library build: music list written (build end)", "write", "nand1/DB/media.db", "wait: 200 ms after setting_SaveBuffer (ai_audio.cfg)"},
    {"first start line", "out", "start 0 ", "own: play list, graph open, first PCM"},
};

int play_launch_section(int rounds, bool timeline)
{
    char dir[] = "/tmp/kq_play_launch.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    std::string templ = std::string(dir) + "/root";
    if (!bench_run({std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", templ}, true)) {
        std::fprintf(stderr, "tools/make-device-root.sh failed\n");
        return 1;
    }
    // 8 more songs beside the three demo tracks: 11 in the library.
    std::string more = templ + "/nand2/Music/More";
    bench_run({"mkdir", "-p", more});
    for (int i = 1; i <= 8; i++) {
        std::string name = more + "/" + std::to_string(i) + ".wav";
        if (!bench_run({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", name, "synth", "2", "sine",
                        std::to_string(200 + 50 * i), "vol", "0.3"}) ||
            !bench_run({"flac", "-s", "-f", "--delete-input-file", "-o", more + "/" + std::to_string(i) + ".flac", name}))
            return 1;
    }
    const std::string play = tool("play");
    // Two launches per fresh copy: the first builds the library, the second finds the first one's.
    std::vector<std::vector<double>> steps[2];
    std::vector<double> total[2];
    for (int i = 0; i < rounds; i++) {
        std::string root = std::string(dir) + "/copy";
        bench_run({"rm", "-rf", root});
        if (!bench_run({"cp", "-a", templ, root}))
            return 1;
        for (int launch = 0; launch < 2; launch++) {
            player_watch watch;
            if (!watch.launch(root, {play, "-q", "/nand2/Music/Demo/01-glide.wav"}, {}))
                return 1;
            double started = watch.wait_for("out", "start 0 ", 0, 60);
            watch.wait_exit(60);
            if (started < 0 || watch.exit_status() != 0) {
                std::fprintf(stderr, "play round %d failed\n", i + 1);
                continue;
            }
            total[launch].push_back((started - watch.launched()) * 1000);
            steps[launch].push_back(step_times(watch.events(), kPlaySteps, watch.launched()));
            if (timeline) {
                for (const watched_event& e : watch.events())
                    std::printf("%9.1f %-6s %.150s\n", (e.t - watch.launched()) * 1000, e.source.c_str(), e.text.c_str());
                bench_run({"rm", "-rf", dir});
                return 0;
            }
        }
    }
    std::vector<double> help_ms, cycles;
    for (int i = 0; i < rounds; i++) {
        double t0 = monotonic_s();
        if (bench_run({play, "--help"}, true))
            help_ms.push_back((monotonic_s() - t0) * 1000);
        double c = loader_cycles(play);
        if (c > 0)
            cycles.push_back(c);
    }
    double per_ms = tsc_per_ms();
    bench_run({"rm", "-rf", dir});
    std::printf("\nplay -q /nand2/Music/Demo/01-glide.wav on a demo root of 11 songs, %d rounds, ms (median)\n", rounds);
    const char* titles[2] = {"fresh root (library built)", "second launch (library of the first)"};
    for (int launch = 0; launch < 2; launch++) {
        if (total[launch].empty())
            continue;
        std::printf("%s: launch -> first start line %.1f ms\n", titles[launch], median(total[launch]));
        for (size_t k = 0; k < kPlaySteps.size(); k++) {
            std::vector<double> v;
            for (const auto& one : steps[launch])
                if (one[k] >= 0)
                    v.push_back(one[k]);
            if (v.empty())
                std::printf("  %-46s %8s  (not seen)\n", kPlaySteps[k].name, "-");
            else
                std::printf("  %-46s %8.1f  %s\n", kPlaySteps[k].name, median(v), kPlaySteps[k].what);
        }
    }
    if (!help_ms.empty())
        std::printf("play --help, launch to exit (loader, static set-up, exit): %.1f ms\n", median(help_ms));
    if (!cycles.empty())
        std::printf("dynamic loader (LD_DEBUG=statistics): %.0f cycles = %.1f ms at %.0f cycles per ms\n",
                    median(cycles), per_ms > 0 ? median(cycles) / per_ms : -1, per_ms);
    std::printf("lower is better\n");
    return 0;
}

// The engine alone, in this process, on the root's signal files.
bool engine_section(int rounds)
{
    set_state_background_mode(9);  // no scenario reactions: the bench drives the engine alone
    if (audio_dec_process_init() != 0 || KQ_GAPLESS_GET_INIT_NORMALLY() != 1) {
        std::fprintf(stderr, "cannot open \"kqout\"\n");
        return false;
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
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string section = argc > 2 ? argv[2] : "all";
    if (section != "all" && section != "engine" && section != "play" && section != "player" && section != "timeline" &&
        section != "play-timeline") {
        std::fprintf(stderr, "usage: bench_playback_latency [rounds] [engine|play|player|timeline|play-timeline]\n");
        return 2;
    }
    if (section == "player" || section == "timeline")
        return player_section(rounds, section == "timeline");
    if (section == "play-timeline")
        return play_launch_section(1, true);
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

    if ((section == "all" || section == "engine") && !engine_section(rounds))
        return 1;

    if (section == "engine") {
        bench_run({"rm", "-rf", dir});
        return 0;
    }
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
    if (play_launch_section(rounds, false) != 0)
        return 1;
    return section == "all" ? player_section(rounds, false) : 0;
}
