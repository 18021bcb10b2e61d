// Host stand-in of the board's ioctl control nodes. A node is an empty file
// under KQ_ROOT (tools/make-device-root.sh --board makes them); a missing one
// fails the open with ENOENT, as a missing driver does. Each request is
// appended as "<s.us> <device> <request> <value>" (CLOCK_MONOTONIC; value:
// the int argument, a record's ints joined by commas, "-" without argument) to "<KQ_ROOT>/capture/kq_ioctl.log", never truncated, so
// tests and other processes can follow what the player asked of the board,
// and answers 0; a request failed by the control is not logged. With
// KQ_BOARD_TRACE set each request is also printed as
// "[board] ioctl <device> <request> <value> (<result>)".
#include "platform/board/board_ioctl.h"

#include "platform/board/board_ioctl_control.h"
#include "platform/board/system_clock.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Guards both maps and the nodes' state (node_state): requests come from
    // the device threads and the scenario thread.
    kq_mutex lock;
    std::map<int, std::string> open_nodes;  // descriptor -> device path
    std::map<std::pair<std::string, unsigned long>, int> failures;
};

// Never destroyed: device threads may issue requests while the process exits.
BoardNodes& nodes()
{
    static BoardNodes* n = new BoardNodes;
    return *n;
}

// A file the stand-in reads or appends to at every request, kept open between
// them (the accelerometer is asked every 200 ms): opened anew when its host
// path changes or the file lost its name (removed, or replaced by a rename).
struct KeptFile {
    kq_mutex lock;  // guards opened_as, fd and the kept host path below
    std::string opened_as;
    int fd = -1;
    // The host path of the file's device path, and the KQ_ROOT it was made
    // under: made again only when the root changes, not at every request.
    std::string root_seen;
    std::string host;
    bool resolved = false;

    // The host path of `device_path` under the present root. Under lock.
    const std::string& host_of(const char* device_path)
    {
        KQ_ASSERT_HELD(lock);
        const char* root = std::getenv("KQ_ROOT");
        if (root == nullptr)
            root = "";
        if (!resolved || root_seen != root) {
            root_seen = root;
            host = kq_device_path(device_path);
            resolved = true;
        }
        return host;
    }

    // The descriptor for the host path, -1 when it cannot be opened. Under lock.
    int for_path(const std::string& host, int flags)
    {
        KQ_ASSERT_HELD(lock);
        struct stat st {};
        if (fd != -1 && opened_as == host && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        if (fd != -1)
            ::close(fd);
        fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
        opened_as = fd == -1 ? std::string() : host;
        return fd;
    }
};

// Never destroyed, as the nodes.
KeptFile& kept_log()
{
    static KeptFile* f = new KeptFile;
    return *f;
}

KeptFile& kept_sensor()
{
    static KeptFile* f = new KeptFile;
    return *f;
}

// Appends text to a line buffer of `size` bytes at *at; false (nothing
// written) when it does not fit with room for the end of the line.
bool put_text(char* line, size_t size, size_t* at, const char* text, size_t length)
{
    if (*at + length + 1 >= size)
        return false;
    std::memcpy(line + *at, text, length);
    *at += length;
    return true;
}

template <typename Number>
bool put_number(char* line, size_t size, size_t* at, Number value, int width = 0)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    const size_t length = static_cast<size_t>(r.ptr - digits);
    for (size_t pad = length; static_cast<int>(pad) < width; ++pad)
        if (!put_text(line, size, at, "0", 1))
            return false;
    return put_text(line, size, at, digits, length);
}

// The line is put together by hand: the log is written five times a second
// while the player idles, and a format call costs more than the rest.
void append_log(const std::string& device, unsigned long request, const std::string& value)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    size_t n = 0;
    if (!put_number(line, sizeof line, &n, static_cast<long>(now.tv_sec)) || !put_text(line, sizeof line, &n, ".", 1) ||
        !put_number(line, sizeof line, &n, static_cast<long>(now.tv_nsec / 1000), 6) ||
        !put_text(line, sizeof line, &n, " ", 1) || !put_text(line, sizeof line, &n, device.data(), device.size()) ||
        !put_text(line, sizeof line, &n, " ", 1) || !put_number(line, sizeof line, &n, request) ||
        !put_text(line, sizeof line, &n, " ", 1) || !put_text(line, sizeof line, &n, value.data(), value.size()))
        return;
    line[n++] = '\n';
    KeptFile& log = kept_log();
    std::lock_guard<kq_mutex> guard(log.lock);
    const std::string& path = log.host_of("/capture/kq_ioctl.log");
    int fd = log.for_path(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd == -1) {
        ::mkdir(kq_device_path("/capture").c_str(), 0755);
        fd = log.for_path(path, O_WRONLY | O_CREAT | O_APPEND);
    }
    if (fd == -1)
        return;
    // One write per line: O_APPEND keeps lines of several processes whole.
    ssize_t written = ::write(fd, line, static_cast<size_t>(n));
    (void)written;
}

// The accelerometer, the RTC and the wake-up reason: nodes whose requests
// carry records or answers. Other nodes answer every request with 0.
constexpr unsigned long kWakeupReason = 50;
constexpr unsigned long kSensorEnable = 60009;
constexpr unsigned long kSensorRead = 60005;
constexpr unsigned long kRtcReadTime = 0x80247009;
constexpr unsigned long kRtcSetAlarm = 0x40247007;
constexpr unsigned long kRtcAlarmIrqOn = 0x7001;
constexpr unsigned long kRtcAlarmIrqOff = 0x7002;
constexpr int kRtcRecordInts = 9;
constexpr int kSensorRecordInts = 8;

struct NodeState {
    int wakeup_reason = 0;
    bool alarm_set = false;
    int alarm[kRtcRecordInts] = {};
    int alarm_irq = 0;
};

NodeState& node_state()
{
    static NodeState* s = new NodeState;
    return *s;
}

std::string ints_text(const int* values, int count)
{
    char text[kRtcRecordInts * 12];
    size_t at = 0;
    for (int i = 0; i < count && i < kRtcRecordInts; ++i) {
        if (i > 0)
            text[at++] = ',';
        at = static_cast<size_t>(std::to_chars(text + at, text + sizeof text, values[i]).ptr - text);
    }
    return std::string(text, at);
}

// The accelerometer's X and Y: the node file's text at the time of the request.
void read_sensor(int* out)
{
    int x = 0, y = 0;
    KeptFile& node = kept_sensor();
    std::lock_guard<kq_mutex> guard(node.lock);
    const int fd = node.for_path(node.host_of("/dev/sensor"), O_RDONLY);
    char text[64];
    const ssize_t got = fd == -1 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    if (got > 0) {
        text[got] = '\0';
        // Two numbers as "%d %d" takes them, or none.
        char* end_x = nullptr;
        char* end_y = nullptr;
        const long read_x = std::strtol(text, &end_x, 10);
        const long read_y = end_x != text ? std::strtol(end_x, &end_y, 10) : 0;
        if (end_x != text && end_y != end_x) {
            x = static_cast<int>(read_x);
            y = static_cast<int>(read_y);
        }
    }
    out[0] = x;
    out[1] = y;
    for (int i = 2; i < kSensorRecordInts; ++i)
        out[i] = 0;
}

// The kernel's RTC record from the board's hardware clock.
void read_rtc(int* out)
{
    time_t now = kq_clock_hardware_time();
    struct tm t {};
    ::gmtime_r(&now, &t);
    int record[kRtcRecordInts] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, 0};
    std::memcpy(out, record, sizeof record);
}

// Answers one request of a node: 0, or the errno it fails with. *value is
// the text logged for the argument (its ints joined by commas, "-" for none).
int answer_request(const std::string& device, unsigned long request, void* arg, std::string* value)
{
    KQ_ASSERT_HELD(nodes().lock);
    NodeState& st = node_state();
    int* ints = static_cast<int*>(arg);
    if (device == "/dev/sensor") {
        if (request == kSensorEnable) {
            *value = ints ? std::to_string(ints[0]) : "-";
            return 0;
        }
        if (request == kSensorRead) {
            if (ints == nullptr)
                return EFAULT;
            read_sensor(ints);
            *value = ints_text(ints, kSensorRecordInts);
            return 0;
        }
        return ENOTTY;
    }
    if (device == "/dev/rtc0") {
        switch (request) {
        case kRtcReadTime:
            if (ints == nullptr)
                return EFAULT;
            read_rtc(ints);
            *value = ints_text(ints, kRtcRecordInts);
            return 0;
        case kRtcSetAlarm:
            if (ints == nullptr)
                return EFAULT;
            std::memcpy(st.alarm, ints, sizeof st.alarm);
            st.alarm_set = true;
            *value = ints_text(ints, kRtcRecordInts);
            return 0;
        case kRtcAlarmIrqOn:
        case kRtcAlarmIrqOff:
            st.alarm_irq = request == kRtcAlarmIrqOn ? 1 : 0;
            *value = "-";
            return 0;
        default:
            return ENOTTY;
        }
    }
    if (request == kWakeupReason && ints != nullptr)
        ints[0] = st.wakeup_reason;
    *value = ints ? std::to_string(ints[0]) : "-";
    return 0;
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
    std::lock_guard<kq_mutex> guard(n.lock);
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
    std::string value;
    {
        std::lock_guard<kq_mutex> guard(n.lock);
        auto it = n.open_nodes.find(fd);
        if (it == n.open_nodes.end()) {
            errno = EBADF;
            return -1;
        }
        device = it->second;
        auto failure = n.failures.find({device, request});
        if (failure != n.failures.end()) {
            error = failure->second;
            value = arg != nullptr ? std::to_string(*static_cast<const int*>(arg)) : "-";
        } else if ((error = answer_request(device, request, arg, &value)) == 0)
            append_log(device, request, value);
    }
    int result = error != 0 ? -1 : 0;
    if (std::getenv("KQ_BOARD_TRACE") != nullptr) {
        std::printf("[board] ioctl %s %lu %s (%d)\n", device.c_str(), request, value.empty() ? "-" : value.c_str(),
                    result);
        std::fflush(stdout);
    }
    errno = error != 0 ? error : saved_errno;
    return result;
}

int kq_board_dev_close(int fd)
{
    BoardNodes& n = nodes();
    {
        std::lock_guard<kq_mutex> guard(n.lock);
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
    std::lock_guard<kq_mutex> guard(n.lock);
    if (error == 0)
        n.failures.erase({device_path, request});
    else
        n.failures[{device_path, request}] = error;
}

void kq_board_dev_fail_clear()
{
    BoardNodes& n = nodes();
    std::lock_guard<kq_mutex> guard(n.lock);
    n.failures.clear();
}

void kq_board_set_wakeup_reason(int reason)
{
    BoardNodes& n = nodes();
    std::lock_guard<kq_mutex> guard(n.lock);
    node_state().wakeup_reason = reason;
}

int kq_board_rtc_alarm(int* record)
{
    BoardNodes& n = nodes();
    std::lock_guard<kq_mutex> guard(n.lock);
    if (!node_state().alarm_set)
        return 0;
    if (record != nullptr)
        std::memcpy(record, node_state().alarm, sizeof node_state().alarm);
    return 1;
}

int kq_board_rtc_alarm_irq()
{
    BoardNodes& n = nodes();
    std::lock_guard<kq_mutex> guard(n.lock);
    return node_state().alarm_irq;
}
