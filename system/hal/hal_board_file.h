// A board file the layer reads again at every reading (a sysfs attribute on
// the device). The descriptor stays open between readings and each reading
// takes the first byte at offset 0, as a fresh open would; the file is opened
// anew when it was removed or replaced, when a read fails and when the device
// root moved, so that every reading still sees the file the path names now.
#pragma once

#include "system/base/lock_holder.h"

#include <string>

struct HalBoardFile {
    const char* path;  // device path
    int flags;         // open flags besides O_CLOEXEC
    // Guards fd and opened_as: the storage files are read on the polling and
    // the scenario thread.
    kq_mutex lock{};
    int fd = -1;
    std::string opened_as{};  // the host path fd was opened under

    HalBoardFile(const char* device_path, int open_flags) : path(device_path), flags(open_flags) {}
    HalBoardFile(const HalBoardFile&) = delete;
    HalBoardFile& operator=(const HalBoardFile&) = delete;
};

// The file's first byte; 0 when it is empty or cannot be read, -1 when it
// cannot be opened.
int hal_board_file_first_byte(HalBoardFile& file);

// Closes the descriptor; the next reading opens the file again.
void hal_board_file_close(HalBoardFile& file);
