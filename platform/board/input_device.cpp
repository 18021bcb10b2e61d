// On the host an input device is a FIFO under KQ_ROOT. It is opened read-write
// so the reader holds a write end itself: the open never waits, an empty read
// gives EAGAIN, writers come and go, and epoll never sees a hang-up (a FIFO
// read-only without writer reports EPOLLHUP at every wait). Other files open
// as on the board.
#include "platform/board/input_device.h"
#include "platform/board/input_device_control.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

std::atomic<bool> abs_query_fails{false};

bool is_fifo(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A single-touch panel with multi-touch position reports: ABS_X, ABS_Y,
// ABS_PRESSURE, ABS_MT_POSITION_X/Y, ABS_MT_TRACKING_ID, ABS_MT_PRESSURE.
constexpr int panel_axes[] = {0, 1, 24, 53, 54, 57, 58};

}  // namespace

int kq_board_input_open(const char* path)
{
    if (path == nullptr)
        return -1;
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int kq_board_input_abs_bits(int fd, unsigned char* bits, int size)
{
    if (bits == nullptr || size <= 0)
        return -1;
    if (is_fifo(fd)) {
        if (abs_query_fails.load())
            return -1;
        std::memset(bits, 0, size);
        for (int axis : panel_axes) {
            if (axis / 8 < size)
                bits[axis / 8] |= static_cast<unsigned char>(1u << (axis % 8));
        }
        return size;
    }
    return ::ioctl(fd, EVIOCGBIT(EV_ABS, size), bits);
}

void kq_board_input_fail_abs_query(bool on)
{
    abs_query_fails.store(on);
}
