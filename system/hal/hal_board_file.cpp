#include "system/hal/hal_board_file.h"

#include "system/base/device_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void close_locked(HalBoardFile& file)
{
    KQ_ASSERT_HELD(file.lock);
    if (file.fd != -1)
        ::close(file.fd);
    file.fd = -1;
    file.opened_as.clear();
}

// The byte at offset 0: 1 read, 0 at the end, -1 failed.
ssize_t read_first(int fd, unsigned char* c) { return ::pread(fd, c, 1, 0); }

// The open descriptor still stands for the path: the same host path, and a
// file that still has a name (a removed or replaced one has none).
bool still_named(const HalBoardFile& file, const std::string& host)
{
    KQ_ASSERT_HELD(file.lock);
    struct stat st {};
    return file.fd != -1 && file.opened_as == host && ::fstat(file.fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

int hal_board_file_first_byte(HalBoardFile& file)
{
    std::lock_guard<kq_mutex> guard(file.lock);
    const std::string host = kq_device_path(file.path);
    unsigned char c = 0;
    if (still_named(file, host)) {
        ssize_t n = read_first(file.fd, &c);
        if (n >= 0)
            return n == 1 ? c : 0;
    }
    close_locked(file);
    // Descriptor 0 is a valid open (a process started without standard input).
    file.fd = ::open(host.c_str(), file.flags | O_CLOEXEC);
    if (file.fd == -1)
        return -1;
    file.opened_as = host;
    return read_first(file.fd, &c) == 1 ? c : 0;
}

void hal_board_file_close(HalBoardFile& file)
{
    std::lock_guard<kq_mutex> guard(file.lock);
    close_locked(file);
}
