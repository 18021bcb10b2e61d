// What the player costs while it waits and while it plays, beside mpd and
// aplay in the same run:
//
// - build/player on a copy of the demo root (tools/make-device-root.sh),
//   idle: measured over `seconds` after an 8 s start;
// - build/player playing a 44.1 kHz 16-bit FLAC at real time to the paced
//   "kqout": the demo folder holds only that file, `send-input key nextsong`
//   plays it, measured from 1 s after the device started;
// - mpd (Debian's, a "null" output, which keeps real time) idle after an 8 s
//   start, then playing the same FLAC;
// - aplay of the decoded WAV to the paced "kqout".
//
//   build/bench/bench_player_cost [seconds] [runs]     (30 and 1)
//
// With `movies` first, instead: build/player idle on copies of the demo root
// whose UI movie is the same stand-in movie at 1, 4 and 30 frames per second
// (its strip drawn each frame, nothing else), each measured over `seconds`
// after an 8 s start, and each rate's cost against the 30 fps movie's (lower
// is better: at or below 1.00 a slow movie costs no more than a fast one).
//
//   build/bench/bench_player_cost movies [seconds] [runs]     (20 and 3)
//
// For each: CPU ms per second of wall time (user + system from
// /proc/PID/stat, ended threads included), wake-ups per second (voluntary
// context switches from /proc/PID/task/*/status, of the threads alive at the
// end of the window), the thread count and the resident memory (VmRSS) at
// the end; then the player's threads one by one, and the ratios player /
// peer (lower is better; "-" where the peer spends nothing). Run it pinned
// with its peers on one core: `taskset -c 3 build/bench/bench_player_cost`.
#include "bench/bench_stats.h"
#include "bench/mpd_peer.h"
#include "bench/spawn.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ThreadSample {
    std::string name;
    long wakeups = 0;   // voluntary context switches
    double cpu_ms = 0;  // time on the CPU (schedstat, ns precision)
    std::string waits_in;  // the system call it sleeps in at the sample
};

// The calls our threads and the peers' sleep in, by x86-64 number.
std::string call_name(long number)
{
    static const std::map<long, const char*> names = {
        {0, "read"}, {7, "poll"}, {23, "select"}, {35, "nanosleep"}, {61, "wait4"}, {128, "rt_sigtimedwait"},
        {202, "futex"}, {230, "clock_nanosleep"}, {232, "epoll_wait"}, {270, "pselect6"}, {271, "ppoll"},
        {281, "epoll_pwait"}, {441, "epoll_pwait2"}};
    auto it = names.find(number);
    return it != names.end() ? it->second : number < 0 ? "running" : "call " + std::to_string(number);
}

struct ProcSample {
    double t = 0;
    double cpu_ms = -1;
    long rss_kib = -1;
    std::map<int, ThreadSample> threads;
};

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of a stat line in ms; -1 when it cannot be read.
double stat_cpu_ms(const std::string& stat)
{
    const double ns = proc_stat_cpu_ns(stat);
    return ns < 0 ? -1 : ns / 1e6;
}

long status_field(const std::string& status, const char* name)
{
    const size_t at = status.find(name);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
}

ProcSample sample(pid_t pid)
{
    ProcSample s;
    s.t = now_s();
    const std::string dir = "/proc/" + std::to_string(pid);
    s.cpu_ms = stat_cpu_ms(read_file(dir + "/stat"));
    s.rss_kib = status_field(read_file(dir + "/status"), "VmRSS:");
    if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
        while (struct dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = dir + "/task/" + e->d_name;
            ThreadSample t;
            t.name = read_file(task + "/comm");
            if (!t.name.empty() && t.name.back() == '\n')
                t.name.pop_back();
            t.wakeups = status_field(read_file(task + "/status"), "voluntary_ctxt_switches:");
            t.cpu_ms = std::strtod(read_file(task + "/schedstat").c_str(), nullptr) / 1e6;
            const std::string call = read_file(task + "/syscall");
            t.waits_in = call.empty() ? "?" : call_name(std::strtol(call.c_str(), nullptr, 10));
            if (t.wakeups >= 0)
                s.threads[std::atoi(e->d_name)] = t;
        }
        ::closedir(tasks);
    }
    return s;
}

struct Cost {
    double cpu_ms_per_s = -1;
    double wakeups_per_s = -1;
    int threads = 0;
    long rss_kib = -1;
    std::vector<std::pair<std::string, std::pair<double, double>>> per_thread;  // name, wake-ups/s, CPU ms/s
};

// The window's cost of a running process.
Cost measure(pid_t pid, int seconds)
{
    ProcSample a = sample(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ProcSample b = sample(pid);
    Cost c;
    const double dt = b.t - a.t;
    if (a.cpu_ms < 0 || b.cpu_ms < 0 || dt <= 0)
        return c;
    c.cpu_ms_per_s = (b.cpu_ms - a.cpu_ms) / dt;
    c.threads = static_cast<int>(b.threads.size());
    c.rss_kib = b.rss_kib;
    long wakeups = 0;
    for (const auto& [tid, t] : b.threads) {
        auto before = a.threads.find(tid);
        long w = t.wakeups - (before != a.threads.end() ? before->second.wakeups : 0);
        double cpu = t.cpu_ms - (before != a.threads.end() ? before->second.cpu_ms : 0);
        wakeups += w;
        std::string name = t.name + (tid == pid ? " main" : " +" + std::to_string(tid - pid)) + ", in " + t.waits_in;
        c.per_thread.push_back({name, {w / dt, cpu / dt}});
    }
    c.wakeups_per_s = wakeups / dt;
    std::sort(c.per_thread.begin(), c.per_thread.end(),
              [](const auto& x, const auto& y) { return x.second.first > y.second.first; });
    return c;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<std::string> envs = env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& mine : env)
            replaced = replaced || std::strncmp(*e, mine.c_str(), mine.find('=') + 1) == 0;
        if (!replaced)
            envs.push_back(*e);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Waits until the sound device of the root has started a stream.
bool device_started(const std::string& root, int timeout_s)
{
    for (int i = 0; i < timeout_s * 20; i++) {
        if (read_file(root + "/capture/kqout.log").find("\nstart ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

const std::string kBuild = KQ_BUILD_DIR;

Cost player_idle(const std::string& templ, const std::string& scratch, int seconds)
{
    const std::string root = scratch + "/idle";
    bench_run({"rm", "-rf", root});
    bench_run({"cp", "-a", templ, root});
    pid_t pid = spawn({kBuild + "/player", "/nand2/ui.swf"}, {"KQ_ROOT=" + root});
    std::this_thread::sleep_for(std::chrono::seconds(8));
    Cost c = measure(pid, seconds);
    end(pid);
    return c;
}

Cost player_playing(const std::string& templ, const std::string& scratch, const std::string& flac, int seconds)
{
    const std::string root = scratch + "/playing";
    bench_run({"rm", "-rf", root});
    bench_run({"cp", "-a", templ, root});
    // The demo folder with the one FLAC: the movie's next key plays it.
    const std::string demo = root + "/nand2/Music/Demo";
    bench_run({"sh", "-c", "rm -f '" + demo + "'/*.wav '" + demo + "'/*.flac"});
    bench_run({"cp", flac, demo + "/01-tone.flac"});
    pid_t pid = spawn({kBuild + "/player", "/nand2/ui.swf"}, {"KQ_ROOT=" + root});
    std::this_thread::sleep_for(std::chrono::seconds(8));
    Cost c;
    ::setenv("KQ_ROOT", root.c_str(), 1);
    if (bench_run({kBuild + "/tools/send-input", "key", "nextsong"}, true) && device_started(root, 10)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c = measure(pid, seconds);
    } else {
        std::fprintf(stderr, "the player did not start the FLAC\n");
    }
    end(pid);
    return c;
}

// The demo root with its UI movie at another frame rate.
Cost player_movie(const std::string& templ, const std::string& scratch, int rate, int seconds)
{
    const std::string root = scratch + "/movie-" + std::to_string(rate);
    bench_run({"rm", "-rf", root});
    bench_run({"cp", "-a", templ, root});
    const std::string script = scratch + "/movie.txt";
    std::ofstream(script) << "on start: log paced movie started\n";
    if (!bench_run({kBuild + "/tools/mkswf", "-z", "-r", std::to_string(rate), "-f", "300", "-b", "202040", "-o",
                    root + "/nand2/ui.swf", script})) {
        std::fprintf(stderr, "mkswf failed\n");
        return Cost{};
    }
    pid_t pid = spawn({kBuild + "/player", "/nand2/ui.swf"}, {"KQ_ROOT=" + root});
    std::this_thread::sleep_for(std::chrono::seconds(8));
    Cost c = measure(pid, seconds);
    end(pid);
    return c;
}

Cost mpd_run(const std::string& music, bool play, int seconds)
{
    mpd_peer peer;
    Cost c;
    if (!mpd_peer_start(&peer, music)) {
        std::fprintf(stderr, "mpd did not start\n");
        return c;
    }
    if (play) {
        int status = 0;
        mpd_peer_mpc(peer, {"update", "--wait"}, &status);
        mpd_peer_mpc(peer, {"add", "01-tone.flac"}, &status);
        mpd_peer_mpc(peer, {"play"}, &status);
        if (status != 0)
            std::fprintf(stderr, "mpc play failed\n");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(8));
    }
    c = measure(peer.pid, seconds);
    mpd_peer_stop(&peer);
    return c;
}

Cost aplay_run(const std::string& wav, const std::string& scratch, int seconds)
{
    const std::string root = scratch + "/aplay";
    bench_run({"mkdir", "-p", root});
    pid_t pid = spawn({"aplay", "-q", "-D", "kqout", wav},
                      {"KQ_ROOT=" + root, "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + kBuild + "/alsa/kqout.conf"});
    Cost c;
    if (device_started(root, 10)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c = measure(pid, seconds);
    }
    end(pid);
    return c;
}

Cost median_cost(std::vector<Cost> runs)
{
    std::vector<Cost> ok;
    for (const Cost& c : runs)
        if (c.cpu_ms_per_s >= 0)
            ok.push_back(c);
    if (ok.empty())
        return Cost{};
    std::sort(ok.begin(), ok.end(), [](const Cost& a, const Cost& b) { return a.cpu_ms_per_s < b.cpu_ms_per_s; });
    return ok[ok.size() / 2];
}

void print_row(const char* name, const Cost& c)
{
    if (c.cpu_ms_per_s < 0) {
        std::printf("%-30s failed\n", name);
        return;
    }
    std::printf("%-30s %8.2f %10.1f %8d %9.1f\n", name, c.cpu_ms_per_s, c.wakeups_per_s, c.threads, c.rss_kib / 1024.0);
}

void print_threads(const char* name, const Cost& c)
{
    std::printf("\n%s, per thread (name, thread id - process id, the call it sleeps in): wake-ups per s, CPU ms per s\n",
                name);
    for (const auto& [thread, v] : c.per_thread)
        std::printf("  %-44s %8.1f %8.2f\n", thread.c_str(), v.first, v.second);
}

std::string ratio(double ours, double peer)
{
    if (ours < 0 || peer <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / peer);
    return text;
}

// The player idle with a movie of each rate, rates interleaved within a run.
int movies_main(const std::string& templ, const std::string& scratch, int seconds, int runs)
{
    const int rates[] = {1, 4, 30};
    std::map<int, std::vector<Cost>> costs;
    for (int i = 0; i < runs; i++)
        for (int rate : rates)
            costs[rate].push_back(player_movie(templ, scratch, rate, seconds));
    std::map<int, Cost> med;
    for (int rate : rates)
        med[rate] = median_cost(costs[rate]);
    std::printf("%d s windows, median of %d run%s (by CPU)\n", seconds, runs, runs > 1 ? "s" : "");
    std::printf("%-30s %8s %10s %8s %9s\n", "", "CPU ms/s", "wake-ups/s", "threads", "RSS MB");
    for (int rate : rates) {
        const std::string name = "player idle, " + std::to_string(rate) + " fps movie";
        print_row(name.c_str(), med[rate]);
    }
    for (int rate : rates) {
        const std::string name = "player idle, " + std::to_string(rate) + " fps movie";
        print_threads(name.c_str(), med[rate]);
    }
    std::printf("\nratios to the 30 fps movie (lower is better; at or below 1.00 the slow movie costs no more)\n");
    for (int rate : rates)
        if (rate != 30)
            std::printf("%2d fps / 30 fps: CPU %s, wake-ups %s\n", rate, ratio(med[rate].cpu_ms_per_s, med[30].cpu_ms_per_s).c_str(),
                        ratio(med[rate].wakeups_per_s, med[30].wakeups_per_s).c_str());
    bench_run({"rm", "-rf", scratch});
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool movies = argc > 1 && std::strcmp(argv[1], "movies") == 0;
    if (movies) {
        --argc;
        ++argv;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : movies ? 20 : 30;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : movies ? 3 : 1;
    char dir[] = "/tmp/kq_player_cost.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    const std::string scratch = dir;
    const std::string templ = scratch + "/demo-root";
    if (!bench_run({std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", templ}, true)) {
        std::fprintf(stderr, "tools/make-device-root.sh failed\n");
        return 1;
    }
    if (movies)
        return movies_main(templ, scratch, seconds, runs);
    // Longer than a window and its start: two gliding tones as in the demo tracks.
    const std::string music = scratch + "/music";
    const std::string wav = scratch + "/tone.wav", flac = music + "/01-tone.flac";
    bench_run({"mkdir", "-p", music});
    const std::string length = std::to_string(seconds + 15);
    if (!bench_run({"sox", "-q", "-D", "-r", "44100", "-n", "-b", "16", "-c", "2", wav, "synth", length, "sine",
                    "220-660", "sine", "330-990", "vol", "0.4"}) ||
        !bench_run({"flac", "-s", "-f", "-o", flac, wav})) {
        std::fprintf(stderr, "needs sox and flac\n");
        return 1;
    }

    std::vector<Cost> idle, playing, mpd_idle, mpd_playing, aplay;
    for (int i = 0; i < runs; i++) {
        idle.push_back(player_idle(templ, scratch, seconds));
        mpd_idle.push_back(mpd_run(music, false, seconds));
        playing.push_back(player_playing(templ, scratch, flac, seconds));
        mpd_playing.push_back(mpd_run(music, true, seconds));
        aplay.push_back(aplay_run(wav, scratch, seconds));
    }
    const Cost pi = median_cost(idle), pp = median_cost(playing), mi = median_cost(mpd_idle),
               mp = median_cost(mpd_playing), ap = median_cost(aplay);

    std::printf("%d s windows, median of %d run%s (by CPU)\n", seconds, runs, runs > 1 ? "s" : "");
    std::printf("%-30s %8s %10s %8s %9s\n", "", "CPU ms/s", "wake-ups/s", "threads", "RSS MB");
    print_row("player idle (demo root)", pi);
    print_row("mpd idle", mi);
    print_row("player playing FLAC", pp);
    print_row("mpd playing FLAC (null output)", mp);
    print_row("aplay WAV (paced kqout)", ap);
    print_threads("player idle", pi);
    print_threads("player playing FLAC", pp);
    std::printf("\nratios (lower is better for the player; 1.00 costs what the peer costs)\n");
    std::printf("idle    CPU player / mpd %s, wake-ups player / mpd %s, RSS player / mpd %s\n",
                ratio(pi.cpu_ms_per_s, mi.cpu_ms_per_s).c_str(), ratio(pi.wakeups_per_s, mi.wakeups_per_s).c_str(),
                ratio(static_cast<double>(pi.rss_kib), static_cast<double>(mi.rss_kib)).c_str());
    std::printf("playing CPU player / mpd %s, player / aplay %s; wake-ups player / mpd %s, player / aplay %s\n",
                ratio(pp.cpu_ms_per_s, mp.cpu_ms_per_s).c_str(), ratio(pp.cpu_ms_per_s, ap.cpu_ms_per_s).c_str(),
                ratio(pp.wakeups_per_s, mp.wakeups_per_s).c_str(), ratio(pp.wakeups_per_s, ap.wakeups_per_s).c_str());
    bench_run({"rm", "-rf", scratch});
    return 0;
}
