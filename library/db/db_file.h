// Writing and reading the library database's own files.
#pragma once

#include <cstddef>
#include <initializer_list>

struct db_file_part {
    const void* bytes;
    size_t size;
};

// Writes the parts as the whole file at a device path: into a file beside
// it, synced, then renamed over it, so that a power loss leaves the old file
// or the new one. When any step fails nothing is left at the path (an old
// file would load beside newer data). 0, or -1.
int db_file_replace(const char* device_path, std::initializer_list<db_file_part> parts);

// Reads up to size bytes; the count read.
size_t db_file_read_up_to(int fd, void* bytes, size_t size);
