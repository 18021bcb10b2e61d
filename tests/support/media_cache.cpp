#include "tests/support/media_cache.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string cached_media(const std::string& name, const std::function<bool(const std::string& path)>& make)
{
    const std::string dir = std::string(KQ_BUILD_DIR) + "/test-media";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string path = dir + "/" + name;
    if (fs::exists(path))
        return path;
    // Test processes run side by side: one makes the file, the others wait for it.
    int lock = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    std::string result = path;
    if (!fs::exists(path)) {
        const std::string tmp = path + ".tmp." + std::to_string(::getpid());
        fs::remove(tmp, ec);
        if (make(tmp) && fs::exists(tmp)) {
            fs::rename(tmp, path, ec);
            if (ec)
                result.clear();
        } else {
            fs::remove(tmp, ec);
            result.clear();
        }
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return result;
}
