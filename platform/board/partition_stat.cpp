/*
 * Answers a statfs query from a text table under the device root. Each call reads the table
 * afresh, so an edit shows at the next query. Of the lines whose mount point holds the path, the
 * longest mount point wins, and the caller's record is written only once a match is known.
 */
#include "platform/board/partition_stat.h"

#include "system/base/device_path.h"
#include "system/base/owned.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kPartitionTable = "/proc/kq_partitions";

// True when path lies on the partition mounted at mount.
bool on_partition(const std::string& path, const std::string& mount)
{
    // A shared prefix is not enough: "/sd" holds "/sd/a" but not "/sdcard".
    if (path.compare(0, mount.size(), mount) != 0)
        return false;
    return path.size() == mount.size() || path[mount.size()] == '/' || mount == "/";
}

}  // namespace

int kq_partition_statfs(const char* path, struct statfs* out)
{
    if (path == nullptr || out == nullptr || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    unique_file table(std::fopen(kq_device_path(kPartitionTable).c_str(), "r"));
    if (!table) {
        errno = ENOENT;
        return -1;
    }
    const std::string wanted(path);
    std::string best;
    struct statfs found = {};
    char line[512];
    while (std::fgets(line, sizeof(line), table.get()) != nullptr) {
        char mount[256];
        unsigned long long block_size = 0, blocks = 0, free_blocks = 0;
        // Stays "0" when a line has just four fields, giving type 0.
        char magic[32] = "0";
        if (line[0] == '#')
            continue;
        int fields = std::sscanf(line, "%255s %llu %llu %llu %31s", mount, &block_size, &blocks, &free_blocks, magic);
        if (fields < 4 || block_size == 0)
            continue;
        // The longest mount point that holds the path is its partition.
        if (!on_partition(wanted, mount) || std::strlen(mount) <= best.size())
            continue;
        // Just a strictly longer mount gets here, so the first of two equal lines counts.
        best = mount;
        found = {};
        // Base 0 accepts hexadecimal and decimal: 0x4d44 and 19780 are equal.
        found.f_type = static_cast<decltype(found.f_type)>(std::strtoull(magic, nullptr, 0));
        found.f_bsize = static_cast<decltype(found.f_bsize)>(block_size);
        found.f_frsize = static_cast<decltype(found.f_frsize)>(block_size);
        found.f_blocks = blocks;
        found.f_bfree = free_blocks;
        found.f_bavail = free_blocks;
        found.f_namelen = 255;
    }
    if (best.empty()) {
        errno = ENOENT;
        return -1;
    }
    *out = found;
    return 0;
}
