#include "system/base/call_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// The record of a player that runs for days stays this long: the oldest
// calls go first. A test clears it before the calls it checks.
constexpr size_t kMaxRecordedCalls = 65536;

std::mutex calls_lock;

// Never destroyed: threads of the player may still record while it exits.
std::deque<std::string>& calls()
{
    static std::deque<std::string>* recorded = new std::deque<std::string>;
    return *recorded;
}

// KQ_CALL_TRACE set: each call is also printed, so that a test can follow
// a running player from its standard output.
bool trace_to_stdout()
{
    return std::getenv("KQ_CALL_TRACE") != nullptr;
}

}  // namespace

void call_log_note(const char* function, const char* fmt, ...)
{
    // Whole arguments: menu texts run to a few kilobytes.
    std::string args;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        va_list again;
        va_copy(again, ap);
        int n = std::vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        if (n > 0) {
            args.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(&args[0], args.size(), fmt, again);
            args.resize(static_cast<size_t>(n));
        }
        va_end(again);
    }
    std::string entry = std::string(function) + "(" + args + ")";
    std::lock_guard<std::mutex> guard(calls_lock);
    std::deque<std::string>& kept = calls();
    if (kept.size() >= kMaxRecordedCalls)
        kept.pop_front();
    kept.push_back(entry);
    if (trace_to_stdout()) {
        std::printf("[call] %s\n", entry.c_str());
        std::fflush(stdout);
    }
}

std::vector<std::string> call_log()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    return std::vector<std::string>(calls().begin(), calls().end());
}

std::vector<std::string> call_log_of(const char* function)
{
    std::vector<std::string> found;
    size_t n = std::strlen(function);
    std::lock_guard<std::mutex> guard(calls_lock);
    for (const std::string& c : calls()) {
        if (c.compare(0, n, function) == 0 && c.size() > n && c[n] == '(')
            found.push_back(c.substr(n + 1, c.size() - n - 2));
    }
    return found;
}

void call_log_clear()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    calls().clear();
}
