// Host stand-in of the board's ioctl control nodes. A node is an empty file
// under KQ_ROOT (tools/make-device-root.sh --board makes them); a missing one
// fails the open with ENOENT, as a missing driver does. Each request is
// appended as "<s.us> <device> <request> <value>" (CLOCK_MONOTONIC; value:
// the int argument) to "<KQ_ROOT>/capture/kq_ioctl.log", never truncated, so
// tests and other processes can follow what the player asked of the board,
// and answers 0; a request failed by the control is not logged. With
// KQ_BOARD_TRACE set each request is also printed as
// "[board] ioctl <device> <request> <value> (<result>)".
#include "platform/board/board_ioctl.h"

#include "platform/board/board_ioctl_control.h"
#include "system/device_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct BoardNodes {
    std::mutex lock;
    std::map<int, std::string> open_nodes;  // descriptor -> device path
    std::map<std::pair<std::string, unsigned long>, int> failures;
};

// Never destroyed: device threads may issue requests while the process exits.
BoardNodes& nodes()
{
    static BoardNodes* n = new BoardNodes;
    return *n;
}

void append_log(const std::string& device, unsigned long request, int value)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    int n = std::snprintf(line, sizeof line, "%ld.%06ld %s %lu %d\n", static_cast<long>(now.tv_sec),
                          static_cast<long>(now.tv_nsec / 1000), device.c_str(), request, value);
    if (n <= 0 || n >= static_cast<int>(sizeof line))
        return;
    std::string dir = kq_device_path("/capture");
    ::mkdir(dir.c_str(), 0755);
    int fd = ::open((dir + "/kq_ioctl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    // One write per line: O_APPEND keeps lines of several processes whole.
    ssize_t written = ::write(fd, line, static_cast<size_t>(n));
    (void)written;
    ::close(fd);
}

}  // namespace

int kq_board_dev_open(const char* device_path, int flags)
{
    if (device_path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // A node is opened, never made: creation and truncation flags are dropped.
    int fd = ::open(kq_device_path(device_path).c_str(), (flags & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_CLOEXEC);
    if (fd == -1)
        return -1;
    BoardNodes& n = nodes();
    std::lock_guard<std::mutex> guard(n.lock);
    n.open_nodes[fd] = device_path;
    return fd;
}

int kq_board_dev_ioctl(int fd, unsigned long request, void* arg)
{
    BoardNodes& n = nodes();
    // A success leaves errno as it was, as the system call does; the log's
    // own calls may set it.
    int saved_errno = errno;
    std::string device;
    int error = 0;
    int value = arg != nullptr ? *static_cast<const int*>(arg) : 0;
    {
        std::lock_guard<std::mutex> guard(n.lock);
        auto it = n.open_nodes.find(fd);
        if (it == n.open_nodes.end()) {
            errno = EBADF;
            return -1;
        }
        device = it->second;
        auto failure = n.failures.find({device, request});
        if (failure != n.failures.end())
            error = failure->second;
        else
            append_log(device, request, value);
    }
    int result = error != 0 ? -1 : 0;
    if (std::getenv("KQ_BOARD_TRACE") != nullptr) {
        std::printf("[board] ioctl %s %lu %d (%d)\n", device.c_str(), request, value, result);
        std::fflush(stdout);
    }
    errno = error != 0 ? error : saved_errno;
    return result;
}

int kq_board_dev_close(int fd)
{
    BoardNodes& n = nodes();
    {
        std::lock_guard<std::mutex> guard(n.lock);
        if (n.open_nodes.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
    }
    return ::close(fd);
}

void kq_board_dev_fail(const char* device_path, unsigned long request, int error)
{
    BoardNodes& n = nodes();
    std::lock_guard<std::mutex> guard(n.lock);
    if (error == 0)
        n.failures.erase({device_path, request});
    else
        n.failures[{device_path, request}] = error;
}

void kq_board_dev_fail_clear()
{
    BoardNodes& n = nodes();
    std::lock_guard<std::mutex> guard(n.lock);
    n.failures.clear();
}
