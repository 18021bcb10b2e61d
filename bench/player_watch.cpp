/*
 * Runs a player as a child process and merges its output lines, its logs and its file accesses
 * into one list of timed events. launch sets up the inotify watches and pipes, spawns the child,
 * then starts a thread in watch_loop, which reads those sources and reaps the child. That thread
 * adds events under the mutex and signals the condition variable, on which wait_for and wait_exit
 * sleep in the caller's thread. The tables of watches and logs carry no lock: launch fills them
 * before the thread starts, and afterwards only the thread touches them.
 */
#include "bench/player_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Folders whose opens and writes are steps: the partitions' system files,
// the screen and the backlight. "nand2/Music" is left out (the library
// build reads every track), so are "sys" and "proc" (the polling thread's
// reads), and "capture" is tailed file by file (the capture grows all along).
constexpr const char* kWatchedTrees[] = {"nand1", "nand2"};
// Watched flat, without a walk into subfolders, unlike the trees above.
constexpr const char* kWatchedDirs[] = {"dev", "sys/class/leds/lcd-backlight"};
constexpr const char* kSkippedDir = "nand2/Music";
// A file that a rename replaces (the whole-file saves) counts as written.
constexpr uint32_t kDirEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;

// stat follows links, so a link to a folder counts as one; a missing path gives false.
bool is_dir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Shares its clock with the ioctl and mixer logs, so times taken here and times parsed from those
// lines can be subtracted from each other.
double monotonic_s()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

player_watch::~player_watch()
{
    if (child > 0 && exited_at < 0)
        ::kill(child, SIGKILL);
    // Not joinable when launch failed or was never called. The wait gives the thread up to 10 s to
    // reap the child, because nothing else calls waitpid for it.
    if (watcher.joinable()) {
        wait_exit(10);
        // An eventfd takes an 8-byte count; a nonzero one makes it readable, which wakes the poll
        // in watch_loop and ends its loop.
        uint64_t one = 1;
        if (::write(stop_fd, &one, sizeof one) < 0)
            std::perror("stop");
        watcher.join();
    }
    // Closed only after the join, since the thread polls these descriptors. Those that launch
    // never reached are still -1.
    for (int fd : {inotify_fd, out_fd, err_fd, stop_fd})
        if (fd >= 0)
            ::close(fd);
}

void player_watch::add(double t, const std::string& source, const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back({t, source, text});
    changed.notify_all();
}

void player_watch::add_dir_watch(const std::string& rel)
{
    if (rel == kSkippedDir)
        return;
    // A folder that cannot be watched is left out silently: it gives no events, and launch goes
    // on.
    int wd = inotify_add_watch(inotify_fd, (root + "/" + rel).c_str(), kDirEvents);
    if (wd >= 0)
        dirs.push_back({wd, rel});
}

bool player_watch::launch(const std::string& root_dir, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& swf_trace)
{
    root = root_dir;
    inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (inotify_fd < 0 || stop_fd < 0)
        return false;
    for (const char* tree : kWatchedTrees) {
        // The folders that exist now; new ones are added as they come.
        std::vector<std::string> pending = {tree};
        // A depth-first walk with its own stack. Skipping "nand2/Music" here also keeps its
        // subfolders out, which add_dir_watch alone would not do, as it compares the whole path.
        while (!pending.empty()) {
            std::string rel = pending.back();
            pending.pop_back();
            if (rel == kSkippedDir || !is_dir(root + "/" + rel))
                continue;
            add_dir_watch(rel);
            if (DIR* d = ::opendir((root + "/" + rel).c_str())) {
                while (struct dirent* e = ::readdir(d)) {
                    const std::string child = rel + "/" + e->d_name;
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && is_dir(root + "/" + child))
                        pending.push_back(child);
                }
                ::closedir(d);
            }
        }
    }
    for (const char* dir : kWatchedDirs)
        add_dir_watch(dir);
    // The logs: the board's are appended to, the sound device's restarts at every open.
    ::mkdir((root + "/capture").c_str(), 0755);
    // Only creations matter here: they tell watch_loop that a log which did not exist at launch
    // can now be watched.
    int capture_wd = inotify_add_watch(inotify_fd, (root + "/capture").c_str(), IN_CREATE);
    dirs.push_back({capture_wd, "capture"});
    files.push_back(tailed_file(root + "/capture/kq_ioctl.log", "ioctl"));
    files.push_back(tailed_file(root + "/capture/kqdac.log", "dac"));
    files.push_back(tailed_file(root + "/capture/kqout.log", "kqout"));
    if (!swf_trace.empty()) {
        ::close(::open(swf_trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        files.push_back(tailed_file(swf_trace, "swf"));
    }
    // A log that does not exist yet keeps wd -1 and offset 0, the state by which watch_loop
    // recognises it when it is created, and is then read from its start.
    for (tailed& f : files) {
        struct stat st;
        if (::stat(f.path.c_str(), &st) == 0) {
            f.offset = st.st_size;  // what an earlier run left is not this run's
            f.wd = inotify_add_watch(inotify_fd, f.path.c_str(), IN_MODIFY);
        }
    }

    int out[2], err[2];
    // Close-on-exec keeps the child from inheriting the pipes' own descriptors; the dup2 copies on
    // 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> envs;
    // Inherited values are dropped so that each name occurs once from here, and so that a trace
    // set in the benchmark's own environment does not reach a player launched without one.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KQ_ROOT=", 8) != 0 && std::strncmp(*e, "KQ_SWF_TRACE=", 13) != 0)
            envs.push_back(*e);
    envs.push_back("KQ_ROOT=" + root);
    if (!swf_trace.empty())
        envs.push_back("KQ_SWF_TRACE=" + swf_trace);
    envs.insert(envs.end(), env.begin(), env.end());
    // These arrays point into the strings of argv and envs, which must stay unchanged until the
    // spawn returns.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envs)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Taken before the spawn, so the child's start-up counts as part of the time since launch.
    launched_at = monotonic_s();
    int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the reads reach end of file once the last process
    // holding the other copies is gone.
    out_fd = out[0];
    err_fd = err[0];
    if (spawned != 0) {
        child = -1;
        return false;
    }
    // Started last, because the thread uses the descriptors, the child's pid and the tables
    // without a lock.
    watcher = std::thread(&player_watch::watch_loop, this);
    return true;
}

// Does one read per call; poll reports the descriptor again if more is left. Lines completed by
// the same read share one time, and an unfinished line waits in pending: "ab\ncd" adds "ab" and
// keeps "cd".
bool player_watch::read_lines(int fd, std::string& pending, const char* source)
{
    char buffer[8192];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    double now = monotonic_s();
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
        add(now, source, pending.substr(0, eol));
    return true;
}

void player_watch::tail(size_t index)
{
    tailed& f = files[index];
    double now = monotonic_s();
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // A file shorter than what was already read has been truncated, so reading restarts at 0 and
    // the half line of the old content is dropped.
    if (::fstat(fd, &st) == 0 && st.st_size < f.offset) {
        f.offset = 0;  // opened afresh
        f.pending.clear();
    }
    char buffer[8192];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, f.offset)) > 0) {
        f.offset += n;
        f.pending.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    for (size_t eol; (eol = f.pending.find('\n')) != std::string::npos; f.pending.erase(0, eol + 1)) {
        std::string line = f.pending.substr(0, eol);
        double t = now;
        if (f.source == "ioctl" || f.source == "dac") {
            // "<s.us> ..." in CLOCK_MONOTONIC
            char* end = nullptr;
            double own = std::strtod(line.c_str(), &end);
            // With "12.500000 open", t becomes 12.5 and the text "open"; the + 1 skips the space.
            // A line without a leading number keeps the time of reading.
            if (end != line.c_str()) {
                t = own;
                line = line.substr(static_cast<size_t>(end - line.c_str()) + 1);
            }
        } else if (f.source == "kqout") {
            if (line.rfind("open", 0) == 0)
                f.opened = now;
            // Times in this log count from the open, so they are added to the moment its "open"
            // line was read: opened at 100.0, " t=0.25" gives 100.25.
            size_t at = line.find(" t=");
            if (at != std::string::npos && f.opened > 0)
                t = f.opened + std::strtod(line.c_str() + at + 3, nullptr);
        }
        add(t, f.source, line);
    }
}

void player_watch::watch_loop()
{
    // A pidfd becomes readable when the process exits, so one poll covers the exit too. Where it
    // cannot be had, the poll below times out every 10 ms and waitpid is tried each time.
    int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    std::string out_pending, err_pending;
    bool out_open = true, err_open = true, running = true;
    for (;;) {
        // poll ignores negative descriptors. Without the -1, an ended stream or a reaped child
        // would stay ready and make the loop spin.
        struct pollfd fds[5] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}, {out_open ? out_fd : -1, POLLIN, 0},
                                {err_open ? err_fd : -1, POLLIN, 0}, {running ? pid_fd : -1, POLLIN, 0}};
        if (::poll(fds, 5, pid_fd < 0 && running ? 10 : -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            alignas(struct inotify_event) char buffer[16384];
            ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
            double now = monotonic_s();
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<struct inotify_event*>(buffer + at);
                // Records vary in length: a header, then e->len bytes of padded name.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
                for (size_t i = 0; i < files.size(); i++)
                    if (files[i].wd == e->wd)
                        tail(i);
                for (size_t i = 0; i < dirs.size(); i++) {
                    // A record without a name concerns the folder itself, not an entry in it.
                    if (dirs[i].first != e->wd || e->len == 0)
                        continue;
                    std::string rel = dirs[i].second + "/" + e->name;
                    if (dirs[i].second == "capture") {
                        for (size_t k = 0; k < files.size(); k++)
                            if (files[k].wd < 0 && files[k].path == root + "/" + rel) {
                                // The watch comes before the read: lines written before it raise
                                // no event and are picked up by tail, later ones raise IN_MODIFY.
                                files[k].wd = inotify_add_watch(inotify_fd, files[k].path.c_str(), IN_MODIFY);
                                tail(k);
                            }
                        break;
                    }
                    if ((e->mask & IN_ISDIR) != 0) {
                        if ((e->mask & IN_CREATE) != 0 && dirs[i].second.rfind("nand", 0) == 0) {
                            add(now, "create", rel + "/");
                            add_dir_watch(rel);
                        }
                        break;
                    }
                    // What is neither an open nor a creation is a closed write or a rename into
                    // place, and both count as "write".
                    add(now, (e->mask & IN_OPEN) != 0 ? "open" : (e->mask & IN_CREATE) != 0 ? "create" : "write",
                        rel);
                    break;
                }
            }
        }
        // A hang-up without data is the end of the stream.
        if (fds[2].revents != 0)
            out_open = read_lines(out_fd, out_pending, "out");
        if (fds[3].revents != 0)
            err_open = read_lines(err_fd, err_pending, "err");
        if (running) {
            int st = 0;
            if ((pid_fd < 0 || fds[4].revents != 0) && ::waitpid(child, &st, WNOHANG) == child) {
                double now = monotonic_s();
                running = false;
                // Status and time are set under one lock, so a caller that got the time from
                // wait_exit finds the status set. The loop runs on after the exit to collect
                // remaining output until the destructor stops it.
                std::lock_guard<std::mutex> guard(lock);
                status = st;
                exited_at = now;
                changed.notify_all();
            }
        }
    }
    if (pid_fd >= 0)
        ::close(pid_fd);
}

double player_watch::wait_for(const std::string& source, const std::string& text, double after, double timeout_s)
{
    std::unique_lock<std::mutex> guard(lock);
    double until = monotonic_s() + timeout_s;
    // An index, not an iterator, since the list may be reallocated during a wait; it only grows,
    // so checked events need no second look. Scanning before the timeout test finds an event
    // already there even with a timeout of 0.
    size_t checked = 0;
    for (;;) {
        for (; checked < seen.size(); checked++) {
            const watched_event& e = seen[checked];
            if (e.t >= after && e.source == source && e.text.find(text) != std::string::npos)
                return e.t;
        }
        double left = until - monotonic_s();
        if (left <= 0)
            return -1;
        // Releases the mutex while it sleeps, so add can get in. The loop tests again after every
        // wake-up, at the latest after 50 ms.
        changed.wait_for(guard, std::chrono::duration<double>(std::min(left, 0.05)));
    }
}

double player_watch::wait_exit(double timeout_s)
{
    std::unique_lock<std::mutex> guard(lock);
    double until = monotonic_s() + timeout_s;
    while (exited_at < 0) {
        double left = until - monotonic_s();
        if (left <= 0)
            return -1;
        changed.wait_for(guard, std::chrono::duration<double>(std::min(left, 0.05)));
    }
    return exited_at;
}

std::vector<watched_event> player_watch::events() const
{
    // Returns a copy, so the caller can go through it while the thread keeps appending.
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}
