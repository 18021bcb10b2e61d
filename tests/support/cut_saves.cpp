#include "tests/support/cut_saves.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `save` in a child under a file size limit of `bytes`, where SIGXFSZ
// ends the child or is ignored so that the write fails: false when no child
// could be run, else `status` is the child's wait status.
bool run_under_size_limit(rlim_t bytes, bool ignore_sigxfsz, const std::function<int()>& save, int& status)
{
    // What the parent has buffered must not be written twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        const struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        const struct rlimit limit = {bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save() & 0xFF);
    }
    if (::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid failed";
        return false;
    }
    return true;
}

}  // namespace

int save_cut_after(rlim_t bytes, const std::function<int()>& save)
{
    int status = 0;
    return run_under_size_limit(bytes, false, save, status) && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int save_failing_after(rlim_t bytes, const std::function<int()>& save)
{
    int status = 0;
    return run_under_size_limit(bytes, true, save, status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, off_t> names_and_sizes(const std::string& host_folder,
                                             const std::function<bool(const std::string&)>& keep)
{
    std::map<std::string, off_t> found;
    DIR* dir = ::opendir(host_folder.c_str());
    if (dir == nullptr)
        return found;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st;
        if (name != "." && name != ".." && keep(name) && ::stat((host_folder + "/" + name).c_str(), &st) == 0)
            found[name] = st.st_size;
    }
    ::closedir(dir);
    return found;
}
