/*
 * Points ALSA at this build's sound configuration and works out where captured sound is kept.
 * Setup looks upward from the running executable for the configuration and puts it in
 * ALSA_CONFIG_PATH. The capture folder comes from the device root when there is one, otherwise
 * from the build tree named in that variable, otherwise from the same upward search. The
 * environment variable is thus the state shared between the two, and setup sets it before it makes
 * the folder.
 */
#include "platform/board/alsa/alsa_setup.h"

#include "system/base/device_path.h"
#include "system/base/diag.h"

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

std::string running_program()
{
    char exe[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    exe[n] = '\0';
    return exe;
}

// The build tree of a generated configuration ("<tree>/alsa/kqout*.conf"), or "".
std::string tree_of_config(const std::string& config)
{
    size_t slash = config.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    std::string file = config.substr(slash + 1);
    if (file != "kqout.conf" && file != "kqout-unpaced.conf")
        return std::string();
    std::string dir = config.substr(0, slash);
    // "/t/build/alsa/kqout.conf" gives "/t/build". A configuration in "/alsa" gives an empty tree,
    // which callers take as none.
    if (dir.size() < 5 || dir.compare(dir.size() - 5, 5, "/alsa") != 0)
        return std::string();
    return dir.substr(0, dir.size() - 5);
}

}  // namespace

std::string kq_board_alsa_find_config(const std::string& exe_path)
{
    std::string dir = exe_path;
    // For "/t/build/tools/play" the folders tried are "/t/build/tools", "/t/build" and "/t", the
    // nearest match winning. The root folder itself is never tried.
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

std::string kq_board_alsa_capture_dir()
{
    if (!kq_device_root().empty())
        return kq_device_path("/capture");
    // The last of this build's configurations on the search path decides.
    std::string tree;
    const char* search = std::getenv("ALSA_CONFIG_PATH");
    if (search != nullptr) {
        std::string list(search);
        // An entry that is not one of this build's leaves the tree found so far. In
        // "/usr/share/alsa/alsa.conf:/t/alsa/kqout.conf" the first yields nothing and the second
        // yields "/t".
        for (size_t from = 0; from <= list.size();) {
            size_t colon = list.find(':', from);
            if (colon == std::string::npos)
                colon = list.size();
            std::string found = tree_of_config(list.substr(from, colon - from));
            if (!found.empty())
                tree = found;
            from = colon + 1;
        }
    }
    if (tree.empty())
        tree = tree_of_config(kq_board_alsa_find_config(running_program()));
    return tree.empty() ? std::string() : tree + "/capture";
}

namespace {

// Both devices write their capture there; the file PCM does not make folders.
void make_capture_dir()
{
    std::string capture = kq_board_alsa_capture_dir();
    // Makes the last folder only, so its parent must exist; a folder already there is left as it
    // is.
    if (!capture.empty())
        ::mkdir(capture.c_str(), 0755);
}

// The configuration of this build for the running program, or "".
std::string own_config()
{
    std::string exe = running_program();
    if (exe.empty()) {
        SCN_ERROR("cannot find the running program (%d)\n", errno);
        return std::string();
    }
    std::string config = kq_board_alsa_find_config(exe);
    if (config.empty())
        SCN_ERROR("no sound device configuration beside %s\n", exe.c_str());
    return config;
}

}  // namespace

int kq_board_alsa_setup()
{
    const char* current = std::getenv("ALSA_CONFIG_PATH");
    if (current == nullptr || current[0] == '\0') {
        std::string config = own_config();
        // The capture folder may still be known from the device root, so it is made even without a
        // configuration.
        if (config.empty()) {
            make_capture_dir();
            return -1;
        }
        // An empty value counts as unset, hence the overwrite flag.
        std::string value = std::string(kSystemConfig) + ":" + config;
        ::setenv("ALSA_CONFIG_PATH", value.c_str(), 1);
    }
    make_capture_dir();
    return 0;
}
