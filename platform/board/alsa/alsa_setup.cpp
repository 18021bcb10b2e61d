#include "platform/board/alsa/alsa_setup.h"

#include "system/device_path.h"
#include "system/diag.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSystemConfig = "/usr/share/alsa/alsa.conf";
constexpr const char* kBuildConfig = "alsa/kqout.conf";
// build/player, build/tools/play and build/asan/tests/test_x are at most two
// folders below the tree that holds the configuration.
constexpr int kParentsSearched = 3;

bool is_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string kq_board_alsa_find_config(const std::string& exe_path)
{
    std::string dir = exe_path;
    for (int level = 0; level < kParentsSearched; level++) {
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return std::string();
        dir.resize(slash);
        std::string candidate = dir + "/" + kBuildConfig;
        if (is_file(candidate))
            return candidate;
    }
    return std::string();
}

int kq_board_alsa_setup()
{
    // Both devices write their capture there; the file PCM does not make folders.
    ::mkdir(kq_device_path("/capture").c_str(), 0755);

    const char* current = std::getenv("ALSA_CONFIG_PATH");
    if (current != nullptr && current[0] != '\0')
        return 0;
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        SCN_ERROR("cannot find the running program (%d)\n", errno);
        return -1;
    }
    exe[n] = '\0';
    std::string config = kq_board_alsa_find_config(exe);
    if (config.empty()) {
        SCN_ERROR("no sound device configuration beside %s\n", exe);
        return -1;
    }
    std::string value = std::string(kSystemConfig) + ":" + config;
    ::setenv("ALSA_CONFIG_PATH", value.c_str(), 1);
    return 0;
}
