// File-system statistics of the board's partitions ("/nand2", "/sd"), as the
// kernel's statfs gives them for a path on the partition. The host answers from
// the partition table "/proc/kq_partitions" of the device root, one line per
// partition: mount point, block size, total blocks, free blocks and the
// file-system magic (0x4d44 FAT), so tests choose the sizes; never the host's disk.
#pragma once

#include <sys/vfs.h>

// 0 with *out filled, or -1 with errno set (ENOENT: no such partition).
int kq_partition_statfs(const char* path, struct statfs* out);
