// The board's ioctl control nodes ("/dev/kq_ioctl": amplifiers, output
// switches, DSD gain, optical detection, charger current limit, watchdog,
// wake-up reason; "/dev/sensor" the accelerometer; "/dev/rtc0" the RTC). Every open, request and close of
// such a node goes through here; input devices and the overlay plane have
// their own layers.
#pragma once

// Opens a control node by its device path ("/dev/kq_ioctl"); flags as open(2).
// The descriptor, or -1 with errno set.
int kq_board_dev_open(const char* device_path, int flags);
// Issues one request on a descriptor from kq_board_dev_open; arg points to
// the request's argument (one int for the requests of "/dev/kq_ioctl").
// The driver's result (0 or more), or -1 with errno set.
int kq_board_dev_ioctl(int fd, unsigned long request, void* arg);
// 0, or -1 with errno set (EBADF for a descriptor not opened here).
int kq_board_dev_close(int fd);
