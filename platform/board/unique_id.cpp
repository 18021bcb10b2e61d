// Host stand-in: "/proc/kq_unique_id" under the device root; never the
// host's machine id, which would name the host and not the device.
#include "platform/board/unique_id.h"

#include "system/base/device_path.h"

#include <cstdio>
#include <fstream>
#include <sys/random.h>

namespace {

constexpr const char* kIdFile = "/proc/kq_unique_id";

std::string generated_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            return std::string();
        got += static_cast<size_t>(n);
    }
    std::string id;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

}  // namespace

std::string kq_board_unique_id()
{
    std::string path = kq_device_path(kIdFile);
    {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !line.empty())
            return line;
    }
    std::string id = generated_id();
    if (!id.empty()) {
        std::ofstream out(path, std::ios::trunc);
        out << id << '\n';
    }
    return id;
}
