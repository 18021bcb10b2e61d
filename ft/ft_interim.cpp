/*
 * Keeps one record for the whole process: the texts of noted calls and a map of answers chosen
 * ahead of time. An interim piece notes its call first, then asks for a chosen answer, while a
 * test sets answers, reads the calls back and clears both. Each function that touches the record
 * takes its lock, and none calls another while holding it, since std::mutex does not allow the
 * same thread to lock twice.
 */
#include "ft/ft_interim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

constexpr size_t kMaxRecordedCalls = 65536;

struct record {
    std::mutex lock;
    std::deque<std::string> calls;
    std::map<std::string, int> answers;
};

// Never destroyed: code may still record while the program exits.
record& the_record()
{
    static record* r = new record;
    return *r;
}

}  // namespace

void ft_interim_call(const char* function, const char* fmt, ...)
{
    std::string args;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        // The measuring pass uses up ap, so the writing pass needs a copy taken beforehand.
        va_list again;
        va_copy(again, ap);
        int n = std::vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        if (n > 0) {
            // Room for the terminator that vsnprintf writes, cut off again below: "0x1f" measures
            // 4, gets 5 bytes and ends as 4.
            args.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(&args[0], args.size(), fmt, again);
            args.resize(static_cast<size_t>(n));
        }
        va_end(again);
    }
    std::string entry = std::string(function) + "(" + args + ")";
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.calls.size() >= kMaxRecordedCalls)
        r.calls.pop_front();
    r.calls.push_back(entry);
    if (std::getenv("KQ_INTERIM_TRACE") != nullptr) {
        std::printf("[interim] %s\n", entry.c_str());
        std::fflush(stdout);
    }
}

std::vector<std::string> ft_interim_calls()
{
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    return std::vector<std::string>(r.calls.begin(), r.calls.end());
}

std::vector<std::string> ft_interim_calls_of(const char* function)
{
    std::vector<std::string> found;
    size_t n = std::strlen(function);
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    // The '(' test keeps a name from matching a longer one that starts with it. For "f(1,2)", n is
    // 1 and the size 6, so substr(2, 3) gives "1,2".
    for (const std::string& c : r.calls)
        if (c.compare(0, n, function) == 0 && c.size() > n && c[n] == '(')
            found.push_back(c.substr(n + 1, c.size() - n - 2));
    return found;
}

void ft_interim_calls_clear()
{
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.clear();
    r.answers.clear();
}

void ft_interim_answer_next(const char* function, int code)
{
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    // One answer is held per function: choosing again before the call replaces the earlier one.
    r.answers[function] = code;
}

bool ft_interim_take_answer(const char* function, int* code)
{
    record& r = the_record();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.answers.find(function);
    if (found == r.answers.end())
        return false;
    *code = found->second;
    r.answers.erase(found);
    return true;
}

int ft_interim_answer(const char* function, int otherwise)
{
    int code = otherwise;
    ft_interim_take_answer(function, &code);
    return code;
}
