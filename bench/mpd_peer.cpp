/*
 * Forks an mpd process over a fresh temporary folder and observes it from outside, through mpc for
 * commands and /proc for its costs. Starting launches it twice in the same folder, so the second
 * process finds the database that the first one left. The folder and process id in mpd_peer are
 * the only state: start fills them, the mpc and /proc calls read them, and stop clears them, so
 * those calls belong between the two.
 */
#include "bench/mpd_peer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Runs argv with MPD_HOST set, its output captured; the exit status.
int run_captured(const std::vector<std::string>& argv, const std::string& mpd_host, std::string* out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        // Its complaints while the peer starts are expected.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::setenv("MPD_HOST", mpd_host.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Drain the pipe before waiting: a child with more output than the pipe holds would block in
    // write and never exit. The loop ends only because the parent has closed its own write end.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // -1 covers a failed fork and a child killed by a signal; a program that could not be executed
    // shows as 127 instead.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Opening the file truncates it, so the second call of a start replaces the music folder of the
// first.
bool write_config(const mpd_peer& peer, const std::string& music_dir, const std::vector<std::string>& extra)
{
    std::ofstream conf(peer.dir + "/mpd.conf");
    conf << "music_directory \"" << music_dir << "\"\n"
         << "db_file \"" << peer.dir << "/db\"\n"
         << "state_file \"" << peer.dir << "/state\"\n"
         << "pid_file \"" << peer.dir << "/pid\"\n"
         << "log_file \"" << peer.dir << "/log\"\n"
         << "bind_to_address \"" << peer.dir << "/socket\"\n"
         << "auto_update \"no\"\n"
         // Blocks over several lines: mpd refuses tokens after "{".
         << "audio_output {\n    type \"null\"\n    name \"null\"\n}\n"
         << "playlist_plugin {\n    name \"cue\"\n    enabled \"false\"\n}\n";
    for (const std::string& line : extra)
        conf << line << "\n";
    return conf.good();
}

// Launches mpd in the foreground and waits until mpc gets an answer.
bool launch(mpd_peer* peer)
{
    const std::string conf = peer->dir + "/mpd.conf";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("mpd", "mpd", "--no-daemon", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    peer->pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        if (run_captured({"mpc", "status"}, peer->dir + "/socket", &out) == 0)
            return true;
        int status = 0;
        // Catches an mpd that exits early, without sitting out the deadline. This call reaps it,
        // so the id is dropped and end() cannot signal an unrelated process that reuses it.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            peer->pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The process id stays set on a timeout, which lets the caller's mpd_peer_stop end the
    // process.
    return false;
}

void end(mpd_peer* peer)
{
    // The test matters: kill with -1 would signal every process we may signal. The wait makes sure
    // the old mpd is gone before another uses the same folder.
    if (peer->pid > 0) {
        ::kill(peer->pid, SIGTERM);
        ::waitpid(peer->pid, nullptr, 0);
        peer->pid = -1;
    }
}

}  // namespace

bool mpd_peer_start(mpd_peer* peer, const std::string& music_dir, const std::vector<std::string>& extra)
{
    char dir[] = "/tmp/kq-mpd.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return false;
    peer->dir = dir;
    const std::string empty = peer->dir + "/empty";
    ::mkdir(empty.c_str(), 0755);
    if (!write_config(*peer, empty, extra) || !launch(peer)) {
        mpd_peer_stop(peer);
        return false;
    }
    end(peer);
    if (!write_config(*peer, music_dir, extra) || !launch(peer)) {
        mpd_peer_stop(peer);
        return false;
    }
    return true;
}

std::string mpd_peer_mpc(const mpd_peer& peer, const std::vector<std::string>& args, int* status)
{
    std::vector<std::string> argv = {"mpc"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = run_captured(argv, peer.dir + "/socket", &out);
    if (status != nullptr)
        *status = rc;
    return out;
}

long mpd_peer_vmhwm_kib(const mpd_peer& peer)
{
    std::ifstream in("/proc/" + std::to_string(peer.pid) + "/status");
    std::string line;
    // strtol skips the padding and stops at the unit: "VmHWM:   20480 kB" gives 20480.
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double proc_stat_cpu_ns(const std::string& stat)
{
    // The fields after the command name, which is in parentheses: utime and stime are the 12th and 13th.
    const size_t name_end = stat.rfind(')');
    // The search runs from the right because a command name may itself contain spaces and
    // parentheses.
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::strtod(field.c_str(), nullptr);
    const long hz = ::sysconf(_SC_CLK_TCK);
    // A line with fewer than 13 fields leaves the stream failed and gives -1. With 150 and 50
    // ticks at 100 Hz the result is 2e9 ns.
    return fields && hz > 0 ? ticks * 1e9 / static_cast<double>(hz) : -1;
}

double mpd_peer_cpu_ns(const mpd_peer& peer)
{
    std::ifstream in("/proc/" + std::to_string(peer.pid) + "/stat");
    std::string stat;
    // If the process is gone the string stays empty, has no parenthesis and so yields -1.
    std::getline(in, stat);
    return proc_stat_cpu_ns(stat);
}

// Works on a half-started peer and when called twice, since an unset id and an empty folder name
// are each skipped.
void mpd_peer_stop(mpd_peer* peer)
{
    end(peer);
    if (!peer->dir.empty()) {
        const std::string dir = peer->dir;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("rm", "rm", "-rf", dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        peer->dir.clear();
    }
}
