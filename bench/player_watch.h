// A player process (build/player or build/tools/play) followed by a benchmark
// from what it shows anyway: its standard output and error lines, the UI
// engine's trace (KQ_SWF_TRACE), the board's logs under the root's "capture"
// (the ioctl and mixer logs carry their own monotonic times, the sound
// device's log its start and stop since the open) and the files it opens and
// writes below "nand1", "nand2" (but "nand2/Music"), "dev" and the backlight.
// Each event carries the CLOCK_MONOTONIC time in seconds at which it was seen
// (or which its log wrote), so that steps are differences of these times.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct watched_event {
    double t;            // CLOCK_MONOTONIC, seconds
    std::string source;  // out, err, swf, ioctl, dac, kqout, open, write
    std::string text;    // the line, or the path below the root
};

double monotonic_s();

class player_watch {
public:
    player_watch() = default;
    player_watch(const player_watch&) = delete;
    player_watch& operator=(const player_watch&) = delete;
    // Ends the process when it still runs (SIGKILL) and stops watching.
    ~player_watch();

    // Watches the root, then launches argv with KQ_ROOT set, the NAME=VALUE
    // entries of `env` added and, when `swf_trace` is given, the UI engine
    // tracing into that file. False when the launch failed.
    bool launch(const std::string& root, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& swf_trace = "");
    double launched() const { return launched_at; }
    pid_t pid() const { return child; }

    // The time of the first event from `source` at or after `after` whose
    // text contains `text`; waits up to `timeout_s` for it; -1 when none came.
    double wait_for(const std::string& source, const std::string& text, double after, double timeout_s);
    // Waits for the exit: its time (when the watcher reaped it), -1 on timeout.
    double wait_exit(double timeout_s);
    int exit_status() const { return status; }
    // Every event so far, in the order they were seen.
    std::vector<watched_event> events() const;

private:
    void watch_loop();
    void add(double t, const std::string& source, const std::string& text);
    bool read_lines(int fd, std::string& pending, const char* source);  // false at the end
    void tail(size_t file);
    void add_dir_watch(const std::string& rel);

    struct tailed {
        std::string path, source;
        int wd = -1;
        off_t offset = 0;
        std::string pending;
        double opened = -1;  // the sound device's log: when its "open" line came
    };
    static tailed tailed_file(const std::string& path, const char* source)
    {
        tailed f;
        f.path = path;
        f.source = source;
        return f;
    }

    std::string root;
    std::vector<tailed> files;
    std::vector<std::pair<int, std::string>> dirs;  // watch descriptor, path below the root
    int inotify_fd = -1, out_fd = -1, err_fd = -1, stop_fd = -1;
    pid_t child = -1;
    int status = -1;
    double launched_at = -1, exited_at = -1;
    std::thread watcher;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<watched_event> seen;
};
