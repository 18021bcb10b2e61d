/*
 * Runs a host program and gathers what it prints. run_tool_watching makes three pipes, spawns the
 * child on them, hands the parent's ends to drain, and reaps the child once drain returns;
 * run_tool is the same path with no callback. SIGPIPE stays ignored from before the spawn until
 * the child is reaped, so the writes in drain fail with an error instead. The remaining functions
 * only find programs, in PATH or in a build tree.
 */
#include "tests/support/run_tool.h"

#include "tests/support/player_label.h"

#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Loops until both output streams have ended, whatever is left of the input: bytes not yet written
// by then are dropped. The descriptors are passed by value and set to -1 here once closed, so the
// caller must not close them again.
void drain(int out_fd, int err_fd, int in_fd, const std::string& input, ToolResult& r,
           const std::function<void(const std::string&)>& on_out)
{
    size_t written = 0;
    if (input.empty() && in_fd >= 0) {
        ::close(in_fd);
        in_fd = -1;
    }
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        // Only open descriptors are packed into fds, so a stream's slot changes. With standard
        // output already closed, standard error takes slot 0 and the input slot 1, while out_i
        // stays -1.
        if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; out_i = n++; }
        if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto read_into = [&](int& fd, int idx, std::string& dst) {
            // A closed writer may raise POLLHUP without POLLIN. Reading then returns 0 and closes
            // the descriptor; testing POLLIN alone would make the loop spin.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                dst.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        };
        const size_t had = r.out.size();
        read_into(out_fd, out_i, r.out);
        // The callback gets the whole output so far, and only when this round added bytes, so end
        // of file does not trigger it.
        if (on_out && r.out.size() > had)
            on_out(r.out);
        read_into(err_fd, err_i, r.err);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            // A failed write usually means the child closed its input, and the rest is given up.
            // After the last byte the close is what shows the child end of file.
            if (put < 0 || written == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        ::close(in_fd);
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& stdin_bytes)
{
    return run_tool_watching(argv, nullptr, stdin_bytes);
}

ToolResult run_tool_watching(const std::vector<std::string>& argv,
                             const std::function<void(const std::string& out_so_far)>& on_out,
                             const std::string& stdin_bytes)
{
    ToolResult r;
    if (argv.empty())
        return r;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // With O_CLOEXEC the child keeps only the copies dup2 makes as 0, 1 and 2. Otherwise it would
    // hold the write end of its own input and never see that input end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A SIGPIPE from a program that stops reading must not end the test.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    pid_t pid = -1;
    int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The child's ends are closed in the parent as well: while a write end stayed open here, drain
    // would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawnp returns the error number itself, hence strerror(err) and not errno. The status
    // keeps its initial -1.
    if (err != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        r.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(err);
        ::sigaction(SIGPIPE, &old, nullptr);
        return r;
    }
    drain(out_pipe[0], err_pipe[0], in_pipe[1], stdin_bytes, r, on_out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool tool_exists(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string p(path);
    size_t start = 0;
    // For "/usr/bin:/bin" the first round takes characters 0 to 7 and moves start to 9; the second
    // finds no colon, ends at 13 and sets start to 14, past the size, which stops the loop.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string built_program(const std::string& name)
{
    // Tests run from the sanitizer build; the programs under test are built there too.
    if (name == "player")
        player_test_started();
    return std::string(KQ_BUILD_DIR) + "/" + name;
}

std::string media_program(const std::string& name)
{
    // Under the sanitizers at -O0 the encoders take most of a cold test run;
    // the media they write is the same from either tree.
    if (const char* dir = std::getenv("KQ_MEDIA_TOOLS_DIR"); dir != nullptr && *dir != '\0') {
        std::string candidate = std::string(dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return built_program(name);
}
