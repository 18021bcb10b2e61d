#include "tests/support/thread_waits.h"

#include <dirent.h>
#include <fstream>

namespace {

// The /proc/self/task folder of the thread of that name, empty when none runs.
std::string task_of(const std::string& name)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return {};
    std::string found;
    while (const struct dirent* entry = ::readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string comm_name;
        if (std::getline(comm, comm_name) && comm_name == name)
            found = task;
    }
    ::closedir(tasks);
    return found;
}

// The voluntary context switches of a /proc/self/task folder, -1 without one.
long waits_of(const std::string& task)
{
    if (task.empty())
        return -1;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

}  // namespace

long thread_waits(const std::string& name)
{
    return waits_of(task_of(name));
}

long task_waits(long tid)
{
    return waits_of("/proc/self/task/" + std::to_string(tid));
}

char thread_state(const std::string& name)
{
    const std::string task = task_of(name);
    std::ifstream stat(task + "/stat");
    std::string text;
    if (task.empty() || !std::getline(stat, text))
        return 0;
    // "pid (comm) S ...": the state follows the name's closing parenthesis.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}
