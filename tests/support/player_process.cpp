/*
 * Forks and execs the player with its output going to a file, then judges how it ended. Whichever
 * of stop(), ended_within() or kill() collects the child hands its wait status to reaped(), which
 * turns a sanitizer report or a bad exit into a test failure. The forked pid_ is what is waited
 * for and player_pid_ is what gets the signals; the two differ only under a wrapper. Once reaped_
 * is set no further signal or wait is made, as the system may reuse the id.
 */
#include "tests/support/player_process.h"

#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How each sanitizer's report begins (UndefinedBehaviorSanitizer's: the
// source position, then these words).
constexpr const char* kReportStarts[] = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
    ": runtime error: ",
};
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"};
constexpr size_t kReportShown = 8000;

// The log_path of a sanitizer's options (flags apart by ':', ',' or white
// space, a value perhaps quoted); "" when none names a file.
std::string log_path_in(const char* options)
{
    std::string path;
    const std::string text = options != nullptr ? options : "";
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::strchr(":, \t\n\r", text[at]) != nullptr)
            at++;
        const size_t name_end = text.find('=', at);
        if (name_end == std::string::npos)
            break;
        const std::string name = text.substr(at, name_end - at);
        at = name_end + 1;
        std::string value;
        // A quoted value may hold separators: log_path='/tmp/a:b' gives /tmp/a:b. Without a
        // closing quote the value runs to the end of the text.
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
            const size_t close = text.find(text[at], at + 1);
            value = text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
            at = close == std::string::npos ? text.size() : close + 1;
        } else {
            size_t end = at;
            while (end < text.size() && std::strchr(":, \t\n\r", text[end]) == nullptr)
                end++;
            value = text.substr(at, end - at);
            at = end;
        }
        // The loop goes on after a match, so the last one wins: "log_path=a:log_path=b" gives b.
        if (name == "log_path")
            path = value;
    }
    return path == "stderr" || path == "stdout" ? "" : path;
}

std::string end_in_words(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

std::string sanitizer_report(const std::string& output, pid_t pid)
{
    std::string report;
    for (const char* start : kReportStarts) {
        const size_t at = output.find(start);
        if (at == std::string::npos)
            continue;
        // Backs up to the start of the line, which keeps the source position standing before
        // UndefinedBehaviorSanitizer's words.
        const size_t line = output.rfind('\n', at);
        report = output.substr(line == std::string::npos ? 0 : line + 1, kReportShown);
        break;
    }
    if (pid <= 0)
        return report;
    for (const char* variable : kOptionVariables) {
        const std::string path = log_path_in(std::getenv(variable));
        if (path.empty())
            continue;
        // A sanitizer with a log_path adds the process id to it: /tmp/san becomes /tmp/san.42 for
        // pid 42. A file that exists counts as a report even when it is empty, since its name
        // alone makes the result non-empty.
        const std::string file = path + "." + std::to_string(pid);
        if (::access(file.c_str(), F_OK) == 0)
            report += (report.empty() ? "" : "\n") + file + ":\n" + read_file(file).substr(0, kReportShown);
    }
    return report;
}

std::string swf_trace_path(const std::string& out_path) { return out_path + ".swf.jsonl"; }

PlayerOptions traced_player(const std::string& out_path, PlayerTraces traces)
{
    PlayerOptions options;
    if (traces == PlayerTraces::swf_and_board)
        options.env.emplace_back("KQ_BOARD_TRACE", "1");
    options.env.emplace_back("KQ_SWF_TRACE", swf_trace_path(out_path));
    return options;
}

PlayerProcess::PlayerProcess(const std::string& out_path, const PlayerOptions& options) : out_(out_path)
{
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(built_program("player"));
    argv.push_back(options.movie);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        bool replaced = false;
        // An inherited entry that options.env sets again is dropped, so the old value cannot stand
        // ahead of the new one. The '=' keeps a name from matching a longer one that begins with
        // it.
        for (const auto& [name, value] : options.env)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        env.push_back(name + "=" + value);
    // Made before the fork: the child of a threaded test only opens, dups and execs.
    std::vector<char*> args, envp;
    // The pointers lead into the strings of argv and env, which must stay unchanged until the
    // exec.
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    write_file(out_, "");  // exists before the child writes
    pid_ = ::fork();
    if (pid_ == 0) {
        // Output and error share one open file in append mode, so neither overwrites the other. If
        // the exec fails, the child leaves by _exit with 127, without running the test program's
        // exit handlers.
        const int fd = ::open(out_.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Under a wrapper this is the wrapper's id until set_player_pid() gives the player's own.
    player_pid_ = pid_;
    EXPECT_GT(pid_, 0) << "cannot fork the player";
}

PlayerProcess::~PlayerProcess()
{
    if (pid_ <= 0 || reaped_)
        return;
    // A test that failed may leave a player hung: its tear-down is not waited for.
    if (::testing::Test::HasFailure())
        kill();
    else
        stop();
}

void PlayerProcess::stop(int timeout_ms)
{
    if (pid_ <= 0 || reaped_)
        return;
    ::kill(player_pid_, SIGTERM);
    if (ended_within(timeout_ms))
        return;
    ADD_FAILURE() << "the player (pid " << player_pid_ << ") did not end within " << timeout_ms
                  << " ms of SIGTERM\n"
                  << read_file(out_);
    kill();
}

bool PlayerProcess::ended_within(int timeout_ms)
{
    if (pid_ <= 0)
        return false;
    if (reaped_)
        return true;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, so the wait succeeds on the very call
    // that collects it and fills status.
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms,
                                  std::chrono::milliseconds(10));
    if (ended)
        reaped(status);
    return ended;
}

void PlayerProcess::kill()
{
    if (pid_ <= 0 || reaped_)
        return;
    // Set before reaped() runs, which then accepts the SIGKILL end but still looks for a sanitizer
    // report.
    killed_ = true;
    ::kill(player_pid_, SIGKILL);
    int status = 0;
    // A signal may interrupt the blocking wait; without the retry the child would stay
    // uncollected.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped(status);
}

bool PlayerProcess::exited_normally() const
{
    return reaped_ && !killed_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void PlayerProcess::reaped(int status)
{
    // Both fields are set first because exited_normally() below reads them.
    reaped_ = true;
    status_ = status;
    const std::string output = read_file(out_);
    const std::string report = sanitizer_report(output, player_pid_);
    if (!report.empty())
        ADD_FAILURE() << "the player (pid " << player_pid_ << ") reported:\n" << report;
    else if (!killed_ && !exited_normally())
        ADD_FAILURE() << "the player (pid " << player_pid_ << ") ended with " << end_in_words(status) << ":\n"
                      << output.substr(output.size() > kReportShown ? output.size() - kReportShown : 0);
}
