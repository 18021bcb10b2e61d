// The hardware clock through the Linux RTC driver "/dev/rtc0", opened for each call.
#include "system/hal/hal_rtc.h"

#include "platform/board/board_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {

// Reads the hardware clock, sets its alarm and switches the alarm interrupt, each by one ioctl on
// a descriptor that lives for that call. RtcNode owns the descriptor, and failures are printed to
// standard error.
constexpr const char* kRtcDevice = "/dev/rtc0";
constexpr unsigned long kRtcReadTime = 0x80247009;
constexpr unsigned long kRtcSetAlarm = 0x40247007;
constexpr unsigned long kRtcAlarmIrqOn = 0x7001;
constexpr unsigned long kRtcAlarmIrqOff = 0x7002;

// The kernel's RTC record: month 0..11, year minus 1900.
struct KernelRtcTime {
    // The initializers below fill this by position, and the weekday comes after the year here,
    // unlike in RtcDateTime.
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
static_assert(sizeof(KernelRtcTime) == 36, "the driver's record");

// Closes the node on every return path. Do not copy it, or both copies would close the same
// descriptor.
struct RtcNode {
    int fd = kq_board_dev_open(kRtcDevice, O_RDONLY);
    ~RtcNode()
    {
        if (fd != -1)
            kq_board_dev_close(fd);
    }
};

}  // namespace

int HAL_RTC_GetDateTime(RtcDateTime* out)
{
    RtcNode node;
    if (node.fd == -1) {
        std::perror(kRtcDevice);
        return -1;
    }
    KernelRtcTime t = {};
    if (kq_board_dev_ioctl(node.fd, kRtcReadTime, &t) == -1) {
        std::perror("RTC_RD_TIME ioctl");
        return -1;
    }
    // Reorders the fields and shifts two: month 0 and year 113 become January 2013.
    if (out != nullptr)
        *out = RtcDateTime{t.tm_sec, t.tm_min, t.tm_hour, t.tm_wday, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900};
    return 0;
}

// Sets the alarm time only; HAL_RTC_AlarmOnOff switches the interrupt.
int HAL_RTC_SetALARM(const RtcDateTime* date)
{
    if (date == nullptr)
        return -1;
    RtcNode node;
    if (node.fd == -1) {
        std::perror(kRtcDevice);
        return -1;
    }
    KernelRtcTime t = {date->second, date->minute, date->hour, date->day, date->month - 1, date->year - 1900,
                       date->weekday, 0, 0};
    if (kq_board_dev_ioctl(node.fd, kRtcSetAlarm, &t) == -1) {
        // Kept because fprintf may change errno before perror reads it.
        int error = errno;
        if (error == ENOTTY)
            std::fprintf(stderr, "\n...Alarm IRQs not supported.\n");
        errno = error;
        std::perror("RTC_ALM_SET ioctl");
        return -1;
    }
    return 0;
}

int HAL_RTC_AlarmOnOff(int on)
{
    RtcNode node;
    if (node.fd == -1) {
        std::perror(kRtcDevice);
        return 0;
    }
    if (kq_board_dev_ioctl(node.fd, on ? kRtcAlarmIrqOn : kRtcAlarmIrqOff, nullptr) == -1) {
        std::perror(on ? "RTC_AIE_ON ioctl" : "RTC_AIE_OFF ioctl");
        return 0;
    }
    return 1;
}
