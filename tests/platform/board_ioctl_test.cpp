#include "platform/board/board_ioctl.h"

#include "platform/board/board_ioctl_control.h"
#include "platform/board/system_clock_control.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

// The node gets the address of this function's own copy, so whatever it writes there is lost to
// the caller. Tests that need the answer call kq_board_dev_ioctl with their own buffer.
int request(int fd, unsigned long req, int value)
{
    return kq_board_dev_ioctl(fd, req, &value);
}

}  // namespace

TEST_F(DeviceRootTest, ControlNodeOpensOnlyUnderTheRootAndBadDescriptorsFailAsTheSystemCalls)
{
    // Cleared first, so that the value checked afterwards must come from the call under test; the
    // same pattern repeats below.
    errno = 0;
    EXPECT_EQ(kq_board_dev_open("/dev/kq_ioctl", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(install_board_files(root));
    ASSERT_TRUE(root.exists("/dev/kq_ioctl"));
    int fd = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(request(fd, 58, 1), 0);
    EXPECT_EQ(kq_board_dev_close(fd), 0);
    errno = 0;
    // Nothing was opened since the close, so the number in fd still names no open descriptor.
    EXPECT_EQ(request(fd, 58, 0), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(kq_board_dev_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    // A descriptor of another kind of file is no control node.
    int other = ::open(root.host("/nand1").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    errno = 0;
    EXPECT_EQ(request(other, 58, 0), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(other);
    // Four requests and closes went wrong or right above, yet one line is logged: the refused
    // requests on the closed and the foreign descriptor left no trace.
    ASSERT_EQ(read_ioctl_log(root).size(), 1u);
    EXPECT_EQ(board_log_text(read_ioctl_log(root)[0]), "/dev/kq_ioctl 58 1");
}

TEST_F(DeviceRootTest, RequestsAreAppendedInOrderAcrossOpensAndAFailedRequestSetsItsErrno)
{
    ASSERT_TRUE(install_board_files(root));
    struct Step {
        unsigned long req;
        int value;
        int error;  // made to fail with this errno (0: answered)
    };
    // Failing steps sit between answered ones, to show that a failure neither reaches the log nor
    // disturbs the requests after it.
    const Step steps[] = {
        {61, 1, 0}, {59, 0, 0}, {58, 1, 0}, {68, 12, EIO}, {60, 0, 0}, {77, 1, EINVAL}, {62, 0, 0},
    };
    for (const Step& s : steps) {
        int fd = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
        ASSERT_GE(fd, 0);
        // Also called for the answered steps, where an error of 0 asks for no failure.
        kq_board_dev_fail("/dev/kq_ioctl", s.req, s.error);
        errno = 0;
        EXPECT_EQ(request(fd, s.req, s.value), s.error != 0 ? -1 : 0) << s.req;
        // For an answered step this demands that errno is still 0, so success must not touch it.
        EXPECT_EQ(errno, s.error) << s.req;
        EXPECT_EQ(kq_board_dev_close(fd), 0);
    }
    kq_board_dev_fail_clear();
    std::vector<BoardLogEntry> log = read_ioctl_log(root);
    std::vector<std::string> texts;
    for (const BoardLogEntry& e : log)
        texts.push_back(board_log_text(e));
    // Five of the seven steps: 68 and 77 failed and are absent.
    EXPECT_EQ(texts, (std::vector<std::string>{"/dev/kq_ioctl 61 1", "/dev/kq_ioctl 59 0", "/dev/kq_ioctl 58 1",
                                               "/dev/kq_ioctl 60 0", "/dev/kq_ioctl 62 0"}));
    // Equal times are allowed, since two requests can fall on the same clock reading.
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_LE(log[i - 1].time, log[i].time);
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    ASSERT_FALSE(log.empty());
    EXPECT_NEAR(log.back().time, now.tv_sec + now.tv_nsec / 1e9, 60.0);  // the real monotonic clock
    // A fresh board set-up keeps what was logged.
    ASSERT_TRUE(install_board_files(root));
    EXPECT_EQ(read_ioctl_log(root).size(), log.size());
}

TEST_F(DeviceRootTest, BoardTracePrintsEachRequestWithItsResult)
{
    ASSERT_TRUE(install_board_files(root));
    ::setenv("KQ_BOARD_TRACE", "1", 1);
    // The node is opened, used and closed inside the capture, while the trace variable is set.
    std::string out = captured_stdout([] {
        int fd = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
        request(fd, 96, 0);
        kq_board_dev_fail("/dev/kq_ioctl", 63, EIO);
        request(fd, 63, 0);
        kq_board_dev_fail_clear();
        kq_board_dev_close(fd);
    });
    ::unsetenv("KQ_BOARD_TRACE");
    // Unlike the log, the trace also shows the failed request, with its result of -1 in brackets.
    EXPECT_EQ(out, "[board] ioctl /dev/kq_ioctl 96 0 (0)\n[board] ioctl /dev/kq_ioctl 63 0 (-1)\n");
}

TEST_F(DeviceRootTest, SensorRtcAndWakeupNodesAnswerTheirRecordsAndRefuseOtherRequests)
{
    ASSERT_TRUE(install_board_files(root));
    kq_clock_hardware_fix(1710142200);  // 2024-03-11 07:30:00, a Monday
    int sensor = kq_board_dev_open("/dev/sensor", O_RDONLY);
    int rtc = kq_board_dev_open("/dev/rtc0", O_RDONLY);
    int ctl = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
    ASSERT_GE(sensor, 0);
    ASSERT_GE(rtc, 0);
    ASSERT_GE(ctl, 0);

    EXPECT_EQ(request(sensor, 60009, 1), 0);
    root.write("/dev/sensor", "-150 20\n");
    // Filled with 9 so that the zeros expected behind the two axis values must have been written
    // by the node.
    int xy[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(kq_board_dev_ioctl(sensor, 60005, xy), 0);
    EXPECT_EQ(std::vector<int>(xy, xy + 8), (std::vector<int>{-150, 20, 0, 0, 0, 0, 0, 0}));

    int now[9] = {};
    EXPECT_EQ(kq_board_dev_ioctl(rtc, 0x80247009, now), 0);
    // Laid out as struct tm counts: month 2 is March, 124 is 2024 less 1900, weekday 1 is Monday,
    // and day 70 is 31 + 29 + 11 - 1.
    EXPECT_EQ(std::vector<int>(now, now + 9), (std::vector<int>{0, 30, 7, 11, 2, 124, 1, 70, 0}));
    int alarm[9] = {0, 30, 7, 12, 2, 124, 2, 0, 0};
    EXPECT_EQ(kq_board_dev_ioctl(rtc, 0x40247007, alarm), 0);
    EXPECT_EQ(kq_board_dev_ioctl(rtc, 0x7001, nullptr), 0);
    // The alarm must come back exactly as it was given, including the day of the year left at 0.
    int kept[9] = {};
    EXPECT_EQ(kq_board_rtc_alarm(kept), 1);
    EXPECT_EQ(std::vector<int>(kept, kept + 9), std::vector<int>(alarm, alarm + 9));
    EXPECT_EQ(kq_board_rtc_alarm_irq(), 1);
    EXPECT_EQ(kq_board_dev_ioctl(rtc, 0x7002, nullptr), 0);
    EXPECT_EQ(kq_board_rtc_alarm_irq(), 0);

    for (int fd : {sensor, rtc}) {
        errno = 0;
        // An open node that does not know a request answers ENOTTY, where a descriptor that is no
        // node gave EBADF.
        EXPECT_EQ(request(fd, 58, 0), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    // Starts at 7 so that the 0 read next is known to be the node's answer.
    int reason = 7;
    EXPECT_EQ(kq_board_dev_ioctl(ctl, 50, &reason), 0);
    EXPECT_EQ(reason, 0);
    kq_board_set_wakeup_reason(2);
    EXPECT_EQ(kq_board_dev_ioctl(ctl, 50, &reason), 0);
    EXPECT_EQ(reason, 2);
    kq_board_set_wakeup_reason(0);
    // The alarm request can be made to fail as an RTC without alarm does.
    kq_board_dev_fail("/dev/rtc0", 0x40247007, ENOTTY);
    errno = 0;
    EXPECT_EQ(kq_board_dev_ioctl(rtc, 0x40247007, alarm), -1);
    EXPECT_EQ(errno, ENOTTY);
    kq_board_dev_fail_clear();
    for (int fd : {sensor, rtc, ctl})
        kq_board_dev_close(fd);
    kq_clock_hardware_release();

    std::vector<std::string> log;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        log.push_back(board_log_text(e));
    // The values are those after the answer: request 50 is logged with 0, not the 7 passed in. A
    // null argument is logged as a dash, and the three failed requests are absent.
    std::vector<std::string> want = {
        "/dev/sensor 60009 1",
        "/dev/sensor 60005 -150,20,0,0,0,0,0,0",
        "/dev/rtc0 2149871625 0,30,7,11,2,124,1,70,0",
        "/dev/rtc0 1076129799 0,30,7,12,2,124,2,0,0",
        "/dev/rtc0 28673 -",
        "/dev/rtc0 28674 -",
        "/dev/kq_ioctl 50 0",
        "/dev/kq_ioctl 50 2",
    };
    EXPECT_EQ(log, want);
}

// The stand-in keeps the log and the accelerometer's file open between
// requests: each request still reads and appends to the file its path names
// at that moment.
TEST_F(DeviceRootTest, TheLogAndTheSensorFollowTheFilesTheirPathsName)
{
    ASSERT_TRUE(install_board_files(root));
    int sensor = kq_board_dev_open("/dev/sensor", O_RDONLY);
    ASSERT_GE(sensor, 0);
    // Uses the one descriptor opened above for all reads, so a change in the result comes from the
    // file behind the path.
    auto read_xy = [&] {
        int xy[8] = {};
        EXPECT_EQ(kq_board_dev_ioctl(sensor, 60005, xy), 0);
        return std::to_string(xy[0]) + " " + std::to_string(xy[1]);
    };
    auto log_texts = [](const DeviceRoot& r) {
        std::vector<std::string> texts;
        for (const BoardLogEntry& e : read_ioctl_log(r))
            texts.push_back(board_log_text(e));
        return texts;
    };
    const std::string line_of = "/dev/sensor 60005 ";

    root.write("/dev/sensor", "1 2\n");
    EXPECT_EQ(read_xy(), "1 2");
    root.write("/dev/sensor", "3 4\n");
    EXPECT_EQ(read_xy(), "3 4") << "rewritten in place";
    // The log lives under this folder, so the lines of the first two reads go with it.
    ASSERT_EQ(std::system(("rm -rf '" + root.host("/capture") + "'").c_str()), 0);
    const std::string renamed = root.host("/dev/sensor.new");
    {
        FILE* f = std::fopen(renamed.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("-5 6\n", f);
        std::fclose(f);
    }
    // The rename puts a different file at the path; a handle kept on the old one would still read
    // "3 4".
    ASSERT_EQ(std::rename(renamed.c_str(), root.host("/dev/sensor").c_str()), 0);
    EXPECT_EQ(read_xy(), "-5 6") << "replaced by a rename";
    EXPECT_EQ(log_texts(root), (std::vector<std::string>{line_of + "-5,6,0,0,0,0,0,0"}))
        << "the removed log's folder and file are made again";
    ASSERT_EQ(std::remove(root.host("/dev/sensor").c_str()), 0);
    EXPECT_EQ(read_xy(), "0 0") << "removed";
    {
        // Constructing a second root makes it the current one until the end of this block, and the
        // open descriptor follows it.
        DeviceRoot other;
        other.write("/dev/sensor", "7 8\n");
        EXPECT_EQ(read_xy(), "7 8") << "under another root";
        EXPECT_EQ(log_texts(other), (std::vector<std::string>{line_of + "7,8,0,0,0,0,0,0"}));
    }
    root.write("/dev/sensor", "9 10\n");
    EXPECT_EQ(read_xy(), "9 10") << "back under the first root";
    // The read of "7 8" is not here, because it was logged under the other root.
    EXPECT_EQ(log_texts(root), (std::vector<std::string>{line_of + "-5,6,0,0,0,0,0,0", line_of + "0,0,0,0,0,0,0,0",
                                                         line_of + "9,10,0,0,0,0,0,0"}));
    kq_board_dev_close(sensor);
}
