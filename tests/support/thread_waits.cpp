#include "tests/support/thread_waits.h"

#include <dirent.h>
#include <fstream>

long thread_waits(const std::string& name)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    long waits = -1;
    while (const struct dirent* entry = ::readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string comm_name;
        if (!std::getline(comm, comm_name) || comm_name != name)
            continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                waits = std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(tasks);
    return waits;
}
