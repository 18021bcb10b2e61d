// The screen mapping, image drawing with rotation, the popup and the flush
// from the UI engine's buffer, on a device root's "dev/fb0".
#include "text/screen/display.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "text/screen/ui_images.h"
#include "ui_bridge/host/flash_host.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A screen mapped from the root, and a UI buffer with every pixel distinct.
class DisplayTest : public DeviceRootTest {
protected:
    std::vector<uint16_t> ui = std::vector<uint16_t>(480 * 800);

    void SetUp() override
    {
        init_display();
        ASSERT_NE(Get_UI_FrameBuffer(), nullptr);
        // Values run from 1 to 65535 and then start over: index 65534 holds 65535 and index 65535
        // holds 1. None is 0, so a zero on the screen means a pixel no flush has written.
        for (size_t i = 0; i < ui.size(); ++i)
            ui[i] = static_cast<uint16_t>(i % 65535 + 1);
        g_devInfo.ui_buffer = ui.data();
    }
    void TearDown() override
    {
        // The global record would otherwise keep pointing into `ui`, which is freed with the
        // fixture.
        g_devInfo.ui_buffer = nullptr;
        destroy_display();
    }
    uint16_t screen(int column, int row) const { return UI_framebuffer[row * 480 + column]; }
    // The bounding box of the non-zero screen pixels: columns and rows, inclusive.
    std::vector<int> drawn_box() const
    {
        // The box starts inside out, so a screen of zeros returns {480, -1, 800, -1}, which is
        // what the refused draws expect.
        int x0 = 480, y0 = 800, x1 = -1, y1 = -1;
        for (int row = 0; row < 800; ++row)
            for (int column = 0; column < 480; ++column)
                if (screen(column, row) != 0) {
                    x0 = std::min(x0, column);
                    x1 = std::max(x1, column);
                    y0 = std::min(y0, row);
                    y1 = std::max(y1, row);
                }
        return {x0, x1, y0, y1};
    }
    // Counts the places where the screen holds the UI buffer's pixel of the same index. This
    // equals the number of pixels flushed only while the rest of the screen is zero, hence the
    // fills between flushes.
    int copied_count() const
    {
        int n = 0;
        for (int i = 0; i < 480 * 800; ++i)
            n += UI_framebuffer[i] == ui[static_cast<size_t>(i)] ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST_F(DisplayTest, TheMappingIsTheRootsDeviceAndItsRecordReachesTheHost)
{
    EXPECT_GE(Get_UI_FrameBuffer_fd(), 0);
    EXPECT_EQ(g_devInfo.fb, Get_UI_FrameBuffer());
    EXPECT_EQ(g_devInfo.fb_fd, Get_UI_FrameBuffer_fd());
    // Pixel 479 sits at byte 958 of the file, and 0x8410 is stored low byte first, so 0x10 is read
    // back there.
    UI_framebuffer[479] = 0x8410;
    destroy_display();
    EXPECT_EQ(Get_UI_FrameBuffer(), nullptr);
    EXPECT_EQ(Get_UI_FrameBuffer_fd(), -1);
    std::string bytes = root.read("/dev/fb0");
    ASSERT_EQ(bytes.size(), 768000u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[958]), 0x10) << "the write reached the file";
    EXPECT_EQ(draw_565_image(0, 0, UIIMAGE_565_Hold_OFF, 0), -1) << "unmapped: nothing drawn";
    init_display();
}

TEST(DisplayDevice, AMissingOrShortDeviceLeavesTheScreenUnmapped)
{
    DeviceRoot root;
    // A full screen takes 768000 bytes; a file of 1000 must be refused with the same message as a
    // missing one.
    std::filesystem::resize_file(root.host("/dev/fb0"), 1000);
    EXPECT_EQ(captured_stdout(init_display), "[init_display] failed to open /dev/fb0!\n");
    EXPECT_EQ(Get_UI_FrameBuffer(), nullptr);
    std::filesystem::remove(root.host("/dev/fb0"));
    EXPECT_EQ(captured_stdout(init_display), "[init_display] failed to open /dev/fb0!\n");
    EXPECT_EQ(Get_UI_FrameBuffer(), nullptr);
    std::vector<uint16_t> ui(480 * 800, 1);
    g_devInfo.ui_buffer = ui.data();
    flush_fb2(0, 0, 480, 800, 0);  // nothing to write into: no fault
    flush_fb2_all();
    g_devInfo.ui_buffer = nullptr;
}

TEST_F(DisplayTest, ImagesLandWhereTheRotationPutsThem)
{
    struct draw_case {
        int x, y;
        const UiImage565* image;
        int rotation, result;
        std::vector<int> box;  // columns first..last, rows first..last
    };
    // The image is 80x68. Rotation 1 puts logical (x, y) at column y, row 799 - x, so x 711..790
    // becomes rows 88 down to 9. Rotation 3 uses column 479 - y, row x; rotation 2 uses column 479
    // - x, row 799 - y. An image that does not fit the logical frame is refused whole, not
    // clipped: 721 + 80 exceeds 800, and the 800 rows of the background exceed the 480 of a turned
    // frame.
    const draw_case cases[] = {
        {711, 49, UIIMAGE_565_Hold_OFF, 1, 0, {49, 116, 9, 88}},
        {711, 49, UIIMAGE_565_Hold_OFF, 3, 0, {363, 430, 711, 790}},
        {10, 20, UIIMAGE_565_Hold_OFF, 2, 0, {390, 469, 712, 779}},
        {0, 0, UIIMAGE_565_System_BG, 0, 0, {0, 479, 0, 799}},
        {0, 0, UIIMAGE_565_System_BG, 1, -1, {480, -1, 800, -1}},
        {721, 0, UIIMAGE_565_Hold_OFF, 1, -1, {480, -1, 800, -1}},
        {-1, 0, UIIMAGE_565_Hold_OFF, 0, -1, {480, -1, 800, -1}},
        {0, -5, UIIMAGE_565_Hold_OFF, 0, -1, {480, -1, 800, -1}},
    };
    for (const draw_case& c : cases) {
        std::fill(UI_framebuffer, UI_framebuffer + 480 * 800, 0);
        EXPECT_EQ(draw_565_image(c.x, c.y, c.image, c.rotation), c.result) << c.x << "," << c.y << " r" << c.rotation;
        EXPECT_EQ(drawn_box(), c.box) << c.x << "," << c.y << " r" << c.rotation;
    }
    // The image's first pixel (its border) lands at the rotated corner.
    std::fill(UI_framebuffer, UI_framebuffer + 480 * 800, 0);
    draw_565_image(711, 49, UIIMAGE_565_Hold_OFF, 1);
    // Logical (711, 49) gives column 49 and row 799 - 711 = 88, the bottom left of the box.
    EXPECT_EQ(screen(49, 88), 0xFFFF);
}

TEST_F(DisplayTest, FlushKeepsThePopupAndClipsRectanglesToTheFrame)
{
    EXPECT_EQ(set_popup_image(UIIMAGE_565_Hold_ON, 310, 49, 0), 68);
    flush_fb2(0, 0, 480, 800, 0);
    // The popup covers columns 310..469 and rows 49..116, which the full flush must leave out.
    EXPECT_EQ(copied_count(), 480 * 800 - 160 * 68);
    for (int row : {49, 116})
        for (int column : {310, 469})
            EXPECT_EQ(screen(column, row), 0) << column << "," << row;
    EXPECT_EQ(screen(309, 49), ui[49 * 480 + 309]);
    EXPECT_EQ(screen(310, 117), ui[117 * 480 + 310]);

    // Touching only the popup's edge: copied whole.
    std::fill(UI_framebuffer, UI_framebuffer + 480 * 800, 0);
    flush_fb2(0, 117, 480, 10, 0);
    EXPECT_EQ(copied_count(), 480 * 10);
    // The record has to go before the clip cases, or the full-frame one would come out short by
    // the popup's area.
    clear_popup_image();
    EXPECT_EQ(get_popup_onoff(), 0);

    struct clip_case {
        int x, y, width, height, rotation, copied;
    };
    // Clipping uses the logical frame, 800x480 for rotations 1 and 3: (790, 470) leaves 10x10 in
    // rotation 1. The rotation only places the rectangle; pixels keep their index, as copied_count
    // requires.
    const clip_case cases[] = {
        {-10, -10, 50, 50, 0, 40 * 40},       {470, 790, 100, 100, 0, 10 * 10},
        {-32768, -32768, 65535, 65535, 0, 480 * 800}, {500, 0, 10, 10, 0, 0},
        {790, 470, 100, 100, 1, 10 * 10},     {-5, 0, 10, 10, 3, 5 * 10},
        {0, 0, 0, 10, 0, 0},                  {80, 8, 80, 68, 1, 80 * 68},
    };
    for (const clip_case& c : cases) {
        std::fill(UI_framebuffer, UI_framebuffer + 480 * 800, 0);
        flush_fb2(c.x, c.y, c.width, c.height, c.rotation);
        EXPECT_EQ(copied_count(), c.copied) << c.x << "," << c.y << " " << c.width << "x" << c.height << " r" << c.rotation;
    }
}

TEST_F(DisplayTest, ClearingFillsWithTheBackgroundImage)
{
    clear_fb2_all();
    EXPECT_EQ(screen(0, 0), 0xFFFF) << "border";
    // Pixel data follows a 5-byte header, two bytes per pixel with the low byte first.
    EXPECT_EQ(screen(240, 400), UIIMAGE_565_System_BG[5 + 2 * (400 * 480 + 240)] |
                                    UIIMAGE_565_System_BG[6 + 2 * (400 * 480 + 240)] << 8);
    clear_target_lcd_size_buffer_all(nullptr);
}

TEST(DisplayTime, DurationPassesOnlyStrictlyAfterItsEnd)
{
    // The end is 10 s + 900000 us + 200000 us = 11 s 100000 us; reaching it exactly does not
    // count, one microsecond more does.
    EXPECT_EQ(check_if_duration_has_passed(11, 100000, 10, 900000, 200000), 0);
    EXPECT_EQ(check_if_duration_has_passed(11, 100001, 10, 900000, 200000), 1);
    // A negative duration never passes here, even 90 seconds after the start.
    EXPECT_EQ(check_if_duration_has_passed(100, 0, 10, 0, -1), 0);
}
