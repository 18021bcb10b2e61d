#include "system/base/device_path.h"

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

std::string kq_device_path(const char* path)
{
    if (path == nullptr)
        return std::string();
    if (path[0] != '/')
        return std::string(path);
    return kq_device_root() + path;
}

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
