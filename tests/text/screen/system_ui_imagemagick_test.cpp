// The system screens and popups against imagemagick: ffmpeg turns each
// built-in image into a PNG, convert composes them at their places on a
// canvas of the rotation's logical frame and turns it to the physical one,
// and fb-png's picture of the root's screen must equal that composition
// (compare -metric AE: no pixel differs).
#include "platform/board/system_clock_control.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/run_tool.h"
#include "tests/support/ui_keys.h"
#include "text/screen/display.h"
#include "text/screen/system_ui.h"
#include "text/screen/ui_images.h"
#include "ui_bridge/host/flash_host.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Debian's imagemagick, by its full path: another convert may come first in PATH.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kCompare = "/usr/bin/compare";

// An image and its top left corner in the logical frame of the rotation in use. In a list, later
// entries cover earlier ones.
struct placed {
    const UiImage565* image;
    int x, y;
};

// Sizes are stored low byte first in the image's header: 480 is the bytes 0xE0, 0x01, or 224 +
// 256.
int image_width(const UiImage565* image) { return image[1] | image[2] << 8; }
int image_height(const UiImage565* image) { return image[3] | image[4] << 8; }

// Each check builds two PNG files in the root's directory, one from the mapped screen through
// fb-png and one composed from the source images, and compares them. The screen has to be drawn
// before expect_screen is called.
class SystemUiImagemagickTest : public DeviceRootTest {
protected:
    UiKeyWatch keys{root};

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, but gtest still calls TearDown, which then runs without a
        // mapped screen or a frozen clock.
        if (access(kConvert, X_OK) != 0 || access(kCompare, X_OK) != 0)
            GTEST_SKIP() << "imagemagick is not installed (scripts/install-deps.sh)";
        // No animation frame is drawn while the clock stands still.
        struct timespec t0 = {1000, 0};
        kq_clock_monotonic_freeze(&t0);
        init_display();
        ASSERT_NE(Get_UI_FrameBuffer(), nullptr);
    }
    void TearDown() override
    {
        // The animations stop before the screen is unmapped, because their threads draw on it. The
        // clock stays frozen until they are gone, so no late frame comes due.
        SYSTEMUI_clear_DB_UPDATE_image();
        SYSTEMUI_clear_usb_image();
        SYSTEMUI_clear_waiting_format_image();
        SYSTEMUI_clear_waiting_delete_image();
        clear_popup_image();
        destroy_display();
        kq_clock_monotonic_release();
    }

    // The image as ffmpeg reads its RGB565 pixels, made once per test.
    std::string png_of(const UiImage565* image)
    {
        auto found = pngs_.find(image);
        if (found != pngs_.end())
            return found->second;
        // Each miss adds one map entry, so the map's size gives a file name not used before in
        // this test.
        const std::string name = "/img" + std::to_string(pngs_.size());
        const int w = image_width(image), h = image_height(image);
        // Skips the 5-byte header and writes two bytes per pixel, as rgb565le expects; a full
        // screen is 768000 bytes.
        root.write(name + ".raw", std::string(reinterpret_cast<const char*>(image) + 5, static_cast<size_t>(w * h * 2)));
        const std::string png = root.host(name + ".png");
        ToolResult r = run_tool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s",
                                 std::to_string(w) + "x" + std::to_string(h), "-i", root.host(name + ".raw"),
                                 "-frames:v", "1", png});
        EXPECT_EQ(r.status, 0) << r.err;
        return pngs_[image] = png;
    }

    // The canvas of the rotation's logical frame (black, or the background
    // image for the unrotated full screens), the images composed at their
    // logical places, turned as the rotation turns the screen.
    std::string composition(const std::vector<placed>& images, int rotation, bool background)
    {
        // Rotations 1 and 3 have an 800x480 frame, which the turn at the end brings back to
        // 480x800.
        const int w = get_display_width(rotation), h = get_display_height(rotation);
        std::vector<std::string> argv = {kConvert, "-size", std::to_string(w) + "x" + std::to_string(h), "xc:black"};
        std::vector<placed> all = images;
        // The background goes in first so that the other images lie on top of it.
        if (background)
            all.insert(all.begin(), placed{UIIMAGE_565_System_BG, 0, 0});
        for (const placed& p : all) {
            argv.push_back(png_of(p.image));
            argv.push_back("-geometry");
            argv.push_back("+" + std::to_string(p.x) + "+" + std::to_string(p.y));
            // Merges this image into the canvas at once, so the next one is laid over the result.
            argv.push_back("-composite");
        }
        // convert turns clockwise, so rotation 1 needs 270: logical (711, 49) lands at column 49,
        // row 88. The index must be 0 to 3, and entry 0 is not used since an unrotated frame gets
        // no -rotate.
        static const char* const turn[] = {nullptr, "270", "180", "90"};
        if (rotation != 0) {
            argv.push_back("-rotate");
            argv.push_back(turn[rotation]);
        }
        // screen_png uses the same counter, so no picture overwrites an earlier one.
        const std::string out = root.dir() + "/expected" + std::to_string(made_++) + ".png";
        argv.push_back("-depth");
        argv.push_back("8");
        // Forces 8-bit RGB; left to itself, convert may pick a smaller colour type for a mostly
        // black picture.
        argv.push_back("png24:" + out);
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    std::string screen_png()
    {
        const std::string out = root.dir() + "/screen" + std::to_string(made_++) + ".png";
        ToolResult r = run_tool({built_program("tools/fb-png"), "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // compare's count of differing pixels, as it prints it.
    std::string differing_pixels(const std::string& a, const std::string& b)
    {
        // compare prints the metric on stderr, and "null:" throws away its difference image.
        // Status 1 only means that the pictures differ, so the caller reports the count; 2 is a
        // real error.
        ToolResult r = run_tool({kCompare, "-metric", "AE", a, b, "null:"});
        EXPECT_LE(r.status, 1) << r.err;
        return r.err;
    }

    void expect_screen(const std::vector<placed>& images, int rotation, bool background, const std::string& what)
    {
        EXPECT_EQ(differing_pixels(screen_png(), composition(images, rotation, background)), "0") << what;
    }

private:
    std::map<const UiImage565*, std::string> pngs_;
    int made_ = 0;
};

}  // namespace

TEST_F(SystemUiImagemagickTest, EveryScreenIsTheCompositionOfItsImages)
{
    struct screen_case {
        const char* name;
        int (*draw)();
        int result;
        std::vector<placed> images;
    };
    // An empty list expects the bare background. For "usb 7" this means the screen is cleared even
    // though the unknown status returns -1.
    const screen_case cases[] = {
        {"card removed", SYSTEMUI_draw_sdcard_unmount_image, 0,
         {{UIIMAGE_565_SD_Unmounted_Text, 0, 507}, {UIIMAGE_565_SD_Unmounted_Icon, 380, 690}}},
        {"card mounted", SYSTEMUI_draw_sdcard_mount_image, 0,
         {{UIIMAGE_565_SD_Mounted_Text, 0, 567}, {UIIMAGE_565_SD_Mounted_Icon, 380, 690}}},
        {"low battery", SYSTEMUI_draw_low_battery_image, 0, {{UIIMAGE_565_Low_Battery, 0, 541}}},
        {"power off", SYSTEMUI_draw_power_off_image, 0, {{UIIMAGE_565_Power_OFF, 0, 0}}},
        {"library update", SYSTEMUI_draw_DB_UPDATE_image, 0,
         {{UIIMAGE_565_DB_Update_Text, 0, 555}, {UIIMAGE_565_DB_Update_Icon[0], 380, 690}}},
        {"usb 0", [] { return SYSTEMUI_draw_usb_image(0); }, 0,
         {{UIIMAGE_565_USB_Connected_Text, 0, 520}, {UIIMAGE_565_USB_Connected_Icon[0], 342, 652}}},
        {"usb 1", [] { return SYSTEMUI_draw_usb_image(1); }, 0,
         {{UIIMAGE_565_USB_Connected_Text, 0, 520}, {UIIMAGE_565_USB_Connected_Icon[0], 342, 652}}},
        {"usb 2", [] { return SYSTEMUI_draw_usb_image(2); }, 0, {{UIIMAGE_565_USB_Disconnected, 0, 448}}},
        {"usb 3", [] { return SYSTEMUI_draw_usb_image(3); }, 0,
         {{UIIMAGE_565_USB_DAC_Connected_Text, 104, 417}, {UIIMAGE_565_USB_DAC_Connected_Icon[0], 184, 340}}},
        {"usb 7", [] { return SYSTEMUI_draw_usb_image(7); }, -1, {}},
        // Their first frame comes one period after the start.
        {"formatting", SYSTEMUI_draw_waiting_format_image, 0, {}},
        {"deleting", SYSTEMUI_draw_waiting_delete_image, 0, {}},
        {"clear all", SYSTEMUI_clear_all, 0, {}},
    };
    for (const screen_case& c : cases) {
        // The fill is a pattern that differs from the expected picture, so an area the draw fails
        // to clear shows up as differing pixels.
        std::memset(Get_UI_FrameBuffer(), 0xA5, UI_SCREEN_BYTES);
        EXPECT_EQ(c.draw(), c.result) << c.name;
        expect_screen(c.images, 0, true, c.name);
        // Stops the animation this case may have started and maps the screen afresh, so nothing
        // carries over. The loop ends on SetUp because gtest calls TearDown once more.
        TearDown();
        SetUp();
    }
}

// Both popups in every rotation over a black screen; the clear restores the
// hold-on area (the larger one) from the UI buffer while the engine runs, and
// nothing while it is paused. The warning popup likewise.
TEST_F(SystemUiImagemagickTest, HoldAndWarningPopupsInEveryRotationAndWhatTheHoldClearRestores)
{
    uint16_t* ui = Get_FlashUI_Buffer();
    ASSERT_NE(ui, nullptr);
    // The unsigned product wraps and the cast keeps 16 bits of it, so index 0 gives 0 and index 1
    // gives 7100. Neighbouring pixels differ widely, and a restore shifted by one pixel would be
    // seen.
    for (int i = 0; i < UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT; ++i)
        ui[i] = static_cast<uint16_t>(i * 2654435761u >> 9);
    root.write("/ui.raw", std::string(reinterpret_cast<const char*>(ui), UI_SCREEN_BYTES));
    const std::string ui_png = root.dir() + "/ui.png";
    // Uses the same pixel conversion as png_of, so the colours of both kinds of expected picture
    // agree.
    ToolResult made = run_tool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s", "480x800", "-i",
                                root.host("/ui.raw"), "-frames:v", "1", ui_png});
    ASSERT_EQ(made.status, 0) << made.err;
    struct hold_case {
        int rotation;
        placed on, off;
        int columns[2], rows[2];  // the hold-on area on the screen
    };
    // Hold-on is 160x68. In rotation 1 its x 631..790 becomes rows 799 - 790 = 9 to 799 - 631 =
    // 168. In rotation 2, x 10..169 and y 683..750 turn into the same screen area as in rotation
    // 0.
    const hold_case cases[] = {
        {0, {UIIMAGE_565_Hold_ON, 310, 49}, {UIIMAGE_565_Hold_OFF, 390, 49}, {310, 469}, {49, 116}},
        {1, {UIIMAGE_565_Hold_ON, 631, 49}, {UIIMAGE_565_Hold_OFF, 711, 49}, {49, 116}, {9, 168}},
        {2, {UIIMAGE_565_Hold_ON, 10, 683}, {UIIMAGE_565_Hold_OFF, 10, 683}, {310, 469}, {49, 116}},
        {3, {UIIMAGE_565_Hold_ON, 631, 49}, {UIIMAGE_565_Hold_OFF, 711, 49}, {363, 430}, {631, 790}},
    };
    auto black_screen = [] { std::memset(Get_UI_FrameBuffer(), 0, UI_SCREEN_BYTES); };
    for (const hold_case& c : cases) {
        const std::string r = "rotation " + std::to_string(c.rotation);
        // State 0 is the running engine, in which the hold clear copies from the UI buffer; 1 is
        // paused.
        set_state_flash_engine(0);
        black_screen();
        EXPECT_EQ(SYSTEMUI_draw_hold_off_image(c.rotation), 0);
        expect_screen({c.off}, c.rotation, false, r + ": hold off");
        black_screen();
        // Only the pixels were wiped, so the hold-off popup is still recorded here; hold-on has to
        // replace it and leave nothing else on the screen.
        EXPECT_EQ(SYSTEMUI_draw_hold_on_image(c.rotation), 0);
        expect_screen({c.on}, c.rotation, false, r + ": hold on");

        EXPECT_EQ(SYSTEMUI_clear_hold_image(), 0);
        // Both bounds are inclusive, hence the + 1: rotation 1 gives 68x160.
        const int w = c.columns[1] - c.columns[0] + 1, h = c.rows[1] - c.rows[0] + 1;
        const std::string at = "+" + std::to_string(c.columns[0]) + "+" + std::to_string(c.rows[0]);
        const std::string restored = root.dir() + "/restored" + std::to_string(c.rotation) + ".png";
        // The parentheses keep the crop to the UI picture, and +repage drops the offset the crop
        // leaves behind, so -geometry alone places the piece. It goes back where it was cut, as
        // the clear copies pixels without moving them.
        ToolResult r1 = run_tool({kConvert, "-size", "480x800", "xc:black", "(", ui_png, "-crop",
                                  std::to_string(w) + "x" + std::to_string(h) + at, "+repage", ")", "-geometry", at,
                                  "-composite", "-depth", "8", "png24:" + restored});
        ASSERT_EQ(r1.status, 0) << r1.err;
        EXPECT_EQ(differing_pixels(screen_png(), restored), "0") << r << ": the clear restores the area and nothing else";

        black_screen();
        // The clear above removed the popup, so it is drawn again, before the pause.
        SYSTEMUI_draw_hold_on_image(c.rotation);
        set_state_flash_engine(1);
        EXPECT_EQ(SYSTEMUI_clear_hold_image(), 0);
        EXPECT_EQ(get_popup_onoff(), 0);
        expect_screen({c.on}, c.rotation, false, r + ": paused, the pixels stay");

        set_state_flash_engine(0);
        black_screen();
        EXPECT_EQ(SYSTEMUI_draw_warning_on_image(c.rotation), 0);
        // The place is (100, 50) in each rotation's own frame, so it moves on the screen: in
        // rotation 1 the icon's first pixel is at column 50, row 699.
        expect_screen({{UIIMAGE_565_SD_Mounted_Icon, 100, 50}}, c.rotation, false, r + ": warning");
        // Lets the next rotation start with no popup recorded.
        clear_popup_image();
    }
}

TEST_F(SystemUiImagemagickTest, FbPngsPictureIsA480By800Rgb24PngForFfprobe)
{
    SYSTEMUI_draw_sdcard_mount_image();
    // Without the wrappers, ffprobe prints just the three key=value lines, so the whole output can
    // be compared.
    EXPECT_EQ(ffprobe_output({"-show_entries", "stream=width,height,pix_fmt", "-of", "default=noprint_wrappers=1"},
                             screen_png()),
              "width=480\nheight=800\npix_fmt=rgb24\n");
}
