#include "system/base/device_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

std::string kq_device_root()
{
    const char* root = std::getenv("KQ_ROOT");
    if (root == nullptr || root[0] == '\0')
        return std::string();
    std::string r(root);
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

namespace {

std::atomic<bool> relative_kept{false};

// A device path with "." and ".." resolved by name alone (no symbolic link
// is followed) and repeated slashes made one; a relative path starts at "/".
// ".." of "/" is "/", so that no path leaves the root. A path ending in "/",
// "." or ".." names a folder and keeps a trailing "/".
std::string resolve(const char* path)
{
    std::string out;
    out.reserve(std::strlen(path));
    bool names_folder = false;  // a last component of "", "." or ".." names a folder
    for (const char* component = path; *component != '\0';) {
        while (*component == '/')
            ++component;
        const char* end = std::strchr(component, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
        names_folder = length == 0 || (length == 1 && component[0] == '.') ||
                       (length == 2 && component[0] == '.' && component[1] == '.');
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            // Above "/" is "/": the root is never left.
            const size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (length != 0 && !(length == 1 && component[0] == '.')) {
            out += '/';
            out.append(component, length);
        }
        component += length;
    }
    if (out.empty() || names_folder)
        out += '/';
    return out;
}

}  // namespace

std::string kq_device_path(const char* path)
{
    if (path == nullptr)
        return std::string();
    if (path[0] == '\0' || (path[0] != '/' && relative_kept.load(std::memory_order_relaxed)))
        return std::string(path);
    return kq_device_root() + resolve(path);
}

void kq_device_path_keep_relative() { relative_kept.store(true, std::memory_order_relaxed); }

int kq_device_path_buf(const char* path, char* out, size_t size)
{
    if (path == nullptr || out == nullptr || size == 0)
        return -1;
    std::string host = kq_device_path(path);
    if (host.size() + 1 > size)
        return -1;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return 0;
}
