#include "platform/board/board_ioctl.h"

#include "platform/board/board_ioctl_control.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

int request(int fd, unsigned long req, int value)
{
    return kq_board_dev_ioctl(fd, req, &value);
}

}  // namespace

TEST_F(DeviceRootTest, ControlNodeOpensOnlyUnderTheRootAndBadDescriptorsFailAsTheSystemCalls)
{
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
    const Step steps[] = {
        {61, 1, 0}, {59, 0, 0}, {58, 1, 0}, {68, 12, EIO}, {60, 0, 0}, {77, 1, EINVAL}, {62, 0, 0},
    };
    for (const Step& s : steps) {
        int fd = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
        ASSERT_GE(fd, 0);
        kq_board_dev_fail("/dev/kq_ioctl", s.req, s.error);
        errno = 0;
        EXPECT_EQ(request(fd, s.req, s.value), s.error != 0 ? -1 : 0) << s.req;
        EXPECT_EQ(errno, s.error) << s.req;
        EXPECT_EQ(kq_board_dev_close(fd), 0);
    }
    kq_board_dev_fail_clear();
    std::vector<BoardLogEntry> log = read_ioctl_log(root);
    std::vector<std::string> texts;
    for (const BoardLogEntry& e : log)
        texts.push_back(board_log_text(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"/dev/kq_ioctl 61 1", "/dev/kq_ioctl 59 0", "/dev/kq_ioctl 58 1",
                                               "/dev/kq_ioctl 60 0", "/dev/kq_ioctl 62 0"}));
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
    std::string out = captured_stdout([] {
        int fd = kq_board_dev_open("/dev/kq_ioctl", O_RDONLY);
        request(fd, 96, 0);
        kq_board_dev_fail("/dev/kq_ioctl", 63, EIO);
        request(fd, 63, 0);
        kq_board_dev_fail_clear();
        kq_board_dev_close(fd);
    });
    ::unsetenv("KQ_BOARD_TRACE");
    EXPECT_EQ(out, "[board] ioctl /dev/kq_ioctl 96 0 (0)\n[board] ioctl /dev/kq_ioctl 63 0 (-1)\n");
}
