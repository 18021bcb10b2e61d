/*
 * Drives the host's overlay device through descriptors, as a program would drive the real one, and
 * checks its answers, error codes and captured output. Pixels written into a mapping of /dev/mem
 * reach the screen when soc_overlay_set_video_update names the same physical address; each push
 * then shows up in the capture files under the test root. The device's state belongs to the
 * process and not to a descriptor, so the fixture resets it and sets a size before each test.
 */
#include "platform/board/overlay_device.h"

#include "library/lyrics/soc_overlay.h"
#include "platform/board/overlay_device_control.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OverlayDeviceTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        overlay_device_reset();
        overlay_device_set_size(480, 800);
    }
    // The variable would outlive the test in this process; clearing it here also covers a test
    // that an ASSERT ends early.
    void TearDown() override { ::unsetenv("KQ_OVERLAY_PNG"); }
};

TEST_F(OverlayDeviceTest, OpensOnlyTheRootsRegularFiles)
{
    int fd = overlay_device_open("/dev/overlay1", O_RDWR | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    overlay_device_close(fd);
    // symlink fails on a name that exists, so the root's own file has to go first.
    std::remove(root.host("/dev/mem").c_str());
    ASSERT_EQ(::symlink("/dev/null", root.host("/dev/mem").c_str()), 0);
    EXPECT_EQ(overlay_device_open("/dev/mem", O_RDWR), -1) << "a device node behind a link";
    EXPECT_EQ(overlay_device_open("/dev/overlay2", O_RDWR), -1);
}

TEST_F(OverlayDeviceTest, RequestsAnswerAsTheDriverDoes)
{
    overlay_device_set_size(320, 240);
    int fd = overlay_device_open("/dev/overlay1", O_RDWR);
    ASSERT_GE(fd, 0);
    // Filled with nines so that the zeros expected below must have been written by the device.
    uint32_t info[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(overlay_device_request(fd, 20, info), 0);
    EXPECT_EQ(std::vector<uint32_t>(info, info + 6), (std::vector<uint32_t>{0, 0, 320, 240, 0, 0}));
    info[4] = OVERLAY_FORMAT_RGBP;
    EXPECT_EQ(overlay_device_request(fd, 50, info), 0);
    ASSERT_EQ(overlay_device_request(fd, 20, info), 0);
    EXPECT_EQ(info[4], OVERLAY_FORMAT_RGBP);
    int value = 17;
    EXPECT_EQ(overlay_device_request(fd, 120, &value), -1);
    EXPECT_EQ(errno, EINVAL);
    value = 16;
    EXPECT_EQ(overlay_device_request(fd, 120, &value), 0);
    EXPECT_EQ(overlay_device_is_on(), 1);
    // This test maps no memory, so no address can be valid for request 40.
    uint32_t unmapped = 0x1234;
    EXPECT_EQ(overlay_device_request(fd, 40, &unmapped), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(overlay_device_request(fd, 99, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    // With request 60 made to fail, soc_overlay_disable returns -3; a bad descriptor gives -2 even
    // while that failure is set, so callers can tell the two apart.
    overlay_device_fail(60, 1);
    EXPECT_EQ(soc_overlay_disable(fd), -3);
    EXPECT_EQ(soc_overlay_disable(-1), -2);
    overlay_device_fail(60, 0);
    EXPECT_EQ(overlay_device_push_count(), 0);
    overlay_device_close(fd);
}

TEST_F(OverlayDeviceTest, PushesWriteTheRawImageTheLogAndAPictureFfmpegReadsAlike)
{
    ::setenv("KQ_OVERLAY_PNG", "1", 1);
    overlay_device_set_size(48, 32);
    int fd = overlay_device_open("/dev/overlay1", O_RDWR);
    int mem = overlay_device_open("/dev/mem", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_GE(mem, 0);
    void* map = overlay_device_map(nullptr, 48 * 32 * 2, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x8e000000);
    ASSERT_NE(map, MAP_FAILED);
    auto* pixels = static_cast<uint16_t*>(map);
    // The largest value is 1535 * 37 = 56795, which fits 16 bits, so no two pixels are equal and
    // any misplaced one shows.
    for (int i = 0; i < 48 * 32; ++i)
        pixels[i] = static_cast<uint16_t>(i * 37);
    int observed = 0;
    overlay_device_set_push_observer([&](int push) { observed = push; });
    overlay_source_info src{0x8e000000, 0, 0, 0, 0, 48, 32, OVERLAY_FORMAT_RGBP};
    ASSERT_EQ(soc_overlay_set_video_update(fd, &src), 0);
    ASSERT_EQ(soc_overlay_set_video_update(fd, &src), 0);
    // The observer holds a reference to a local variable, so it is removed before the test
    // returns.
    overlay_device_set_push_observer(nullptr);
    EXPECT_EQ(observed, 2);
    EXPECT_EQ(overlay_device_pushed_image(), std::vector<uint16_t>(pixels, pixels + 48 * 32));
    std::string raw = root.read("/capture/overlay1.raw");
    // After two pushes the file is still one image long: a push replaces the raw image, while the
    // log gains a line.
    ASSERT_EQ(raw.size(), 48u * 32u * 2u);
    std::string log = root.read("/capture/overlay1.log");
    EXPECT_EQ(log.substr(0, 5), "1 off");
    EXPECT_NE(log.find("\n2 off "), std::string::npos);
    ToolResult from_raw = run_tool({"ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s",
                                    "48x32", "-i", root.host("/capture/overlay1.raw"), "-f", "rawvideo", "-pix_fmt",
                                    "rgb24", "-"});
    ToolResult from_png = run_tool({"ffmpeg", "-loglevel", "error", "-i", root.host("/capture/overlay1-2.png"), "-f",
                                    "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(from_raw.status, 0) << from_raw.err;
    ASSERT_EQ(from_png.status, 0) << from_png.err;
    EXPECT_EQ(from_png.out, from_raw.out);
    overlay_device_unmap(map, 48 * 32 * 2);
    overlay_device_close(mem);
    overlay_device_close(fd);
}

}  // namespace
