// The font front end: the system font, the screen target's clip, colour and
// pixel type, fitting, and text drawn straight onto the screen.
#include "text/font/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/captured_stdout.h"
#include "tests/support/font_fixtures.h"
#include "text/screen/display.h"

namespace {

// Fifty-two dashes. The failure message is framed by two of these above and two below.
const std::string kRule(52, '-');

// SetUp only swaps the screen buffer, so each test calls start() itself and chooses whether the
// font file exists.
class FontFrontTest : public DeviceRootTest {
protected:
    // A screen buffer of the mapping's exact size: a write past it is caught.
    std::vector<uint16_t> screen = std::vector<uint16_t>(UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT, 0x1234);
    // The global pointer as it was before the test. It goes back in TearDown, since screen dies
    // with the fixture and would leave UI_framebuffer dangling.
    uint16_t* saved = nullptr;
    void SetUp() override
    {
        saved = UI_framebuffer;
        UI_framebuffer = screen.data();
    }
    void TearDown() override
    {
        // The reverse of start(): the lock taken after Font_initialize is given up before
        // Font_destroy, and the frame buffer is handed back last.
        held.reset();
        Font_destroy();
        UI_framebuffer = saved;
    }
    // The tests call the Font_ operations as their callers do, holding the lock.
    void start(bool with_font = true)
    {
        // Without this step the device root has no system font, which is how the failure path is
        // reached.
        if (with_font)
            install_system_font(root);
        // Only what Font_initialize prints lands in output; later messages are not captured.
        output = captured_stdout([] { Font_initialize(); });
        held = std::make_unique<FontLockHeld>();
    }
    std::string output;
    // A pointer rather than a plain member, so the lock can be taken in the middle of start() and
    // released before Font_destroy. A plain member would hold it until the fixture is destroyed.
    std::unique_ptr<FontLockHeld> held;
};

TEST_F(FontFrontTest, StartsWithTheCollectionsFirstFaceOnTheScreenTarget)
{
    start();
    ASSERT_NE(Font_GetFont(), nullptr);
    EXPECT_STREQ(Font_GetFont()->family_name, "WenQuanYi Micro Hei");
    EXPECT_EQ(output, "");
    EXPECT_EQ(Font_GetFontSize(), 16);
    EXPECT_EQ(Font_GetFontColor(), 0xFFFFFFu);
    const qt_video_target* t = Font_GetVideoTarget();
    EXPECT_EQ(t->width, 480);
    EXPECT_EQ(t->height, 800);
    // 480 pixels of two bytes each.
    EXPECT_EQ(t->stride, 960);
    EXPECT_EQ(t->pixel_type, 1);
    EXPECT_EQ(t->bits_per_pixel, 16);
    EXPECT_EQ(t->pixels, screen.data());
    EXPECT_EQ(t->clip_x1, 480);
    EXPECT_EQ(t->clip_y1, 800);
    // A second install keeps the font it has.
    qt_font_entry* font = Font_GetFont();
    qt_font_entry** list = nullptr;
    // The face count is kept as well as the current font: a second install that appended
    // duplicates could leave the current font unchanged.
    const int faces = qt_GetFontList(&list);
    Font_InstallUserFont();
    EXPECT_EQ(Font_GetFont(), font);
    EXPECT_EQ(qt_GetFontList(&list), faces);
}

TEST_F(FontFrontTest, WithoutTheFontFileSixLinesAndHarmlessCalls)
{
    start(false);
    EXPECT_EQ(output, kRule + "\n" + kRule + "\n[Font_InstallUserFont] FontInstall Error\nPlease copy a font file to nand1.\n" +
                          kRule + "\n" + kRule + "\n");
    EXPECT_EQ(Font_GetFont(), nullptr);
    const std::u16string text = u"abc";
    const auto* units = reinterpret_cast<const unsigned short*>(text.data());
    // Compared after all the calls below, so a single pixel written by either drawing function
    // shows up.
    std::vector<uint16_t> before = screen;
    // Having no font is reported differently by each call: 0 from drawing, -1 for a width, 0
    // characters fitted and a null image.
    EXPECT_EQ(Font_DrawUnicodeText(10, 10, units, 3), 0);
    EXPECT_EQ(Font_GetTextWidth(units, 3), -1);
    int width = -7;
    EXPECT_EQ(Font_GetUnicodeFitLength(5, units, 3, &width), 0);
    EXPECT_EQ(Font_GetGrayscaleImage(1, units, 3, 30, 16), nullptr);
    Font_DrawTextDirectly("abc", 16);
    EXPECT_EQ(screen, before);
}

TEST_F(FontFrontTest, ColoursWidenEachChannelWithItsLowBitsSet)
{
    start(false);
    // The freed low bits become ones, so red and blue are v << 3 | 7 and green is v << 2 | 3. For
    // 0xF800 red is 31 << 3 | 7 = 255, green 3 and blue 7, giving 0xFF0307; even black turns into
    // 0x070307.
    struct Case {
        unsigned rgb565, expected;
    } cases[] = {{0xF800, 0xFF0307}, {0x0000, 0x070307}, {0xFFFF, 0xFFFFFF}, {0x07E0, 0x07FF07}, {0x001F, 0x0703FF}};
    for (const Case& c : cases) {
        Font_SetFontColor(c.rgb565);
        EXPECT_EQ(Font_GetFontColor(), c.expected) << std::hex << c.rgb565;
    }
}

TEST_F(FontFrontTest, ClipIsClampedToTheScreenAndToTheBoundTarget)
{
    start(false);
    // The e fields are the expected clip. A start past the edge stops at the last pixel (500
    // becomes 479), an end stops at the size (600 becomes 480), and a reversed pair such as 300 to
    // 200 collapses to 0, 0 on that axis alone.
    struct Case {
        int rotation;
        int x0, y0, x1, y1;
        int ex0, ey0, ex1, ey1;
    } cases[] = {
        {0, -5, 10, 600, 900, 0, 10, 480, 800},
        {0, 300, 0, 200, 100, 0, 0, 0, 100},
        {0, 10, 10, -1, 50, 0, 10, 0, 50},
        {0, 500, 900, 600, 1000, 479, 799, 480, 800},
        {2, -5, 10, 600, 900, 0, 10, 480, 800},
        // Rotated, the target is 800 x 480: its rows end at 480.
        {1, 0, 0, 800, 800, 0, 0, 480, 480},
        {3, 100, 470, 300, 700, 100, 470, 300, 480},
        {1, 10, 600, 20, 700, 10, 479, 20, 480},
    };
    for (const Case& c : cases) {
        // Bound before the clip is set, because the clamping depends on the current target's size.
        Font_SetVideoTarget(c.rotation);
        Font_SetClipRect(c.x0, c.y0, c.x1, c.y1);
        const qt_video_target* t = Font_GetVideoTarget();
        EXPECT_EQ((std::vector<int>{t->clip_x0, t->clip_y0, t->clip_x1, t->clip_y1}),
                  (std::vector<int>{c.ex0, c.ey0, c.ex1, c.ey1}))
            << "rotation " << c.rotation << " clip " << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
    }
    Font_SetVideoTarget(1);
    EXPECT_EQ(Font_GetVideoTarget()->width, 800);
    EXPECT_EQ(Font_GetVideoTarget()->stride, 1600);
    EXPECT_EQ(Font_GetVideoTarget()->height, 480);
}

TEST_F(FontFrontTest, PixelTypeIsSavedOnceAndRestoredOnlyWhenSaved)
{
    start(false);
    qt_video_target* t = Font_GetVideoTarget();
    // Each step: 's' save, 'r' restore, a digit: set that type; then the type seen.
    struct Case {
        const char* steps;
        int expected;
    } cases[] = {
        {"s0r", 1},      // one measure, one draw
        {"s0s0r", 1},    // two measures before the draw: the screen's type comes back
        {"r", 1},        // a draw without a measure changes nothing
        {"s0rr", 1},
        {"5s0r0r", 0},   // the saved type is forgotten once restored
        {"s0r5s0r", 5},
    };
    for (const Case& c : cases) {
        // Each case starts clean: the restore drops a type still saved from the case before, and
        // the assignment then fixes the start at 1 whatever that restore put back.
        Font_SetVideoTarget(0);
        Font_restoreOriginalPixelType(0);
        t->pixel_type = 1;
        for (const char* p = c.steps; *p != '\0'; ++p) {
            // Save and restore hand back their argument unchanged, here 7 and 8, and it has no
            // bearing on the type.
            if (*p == 's')
                EXPECT_EQ(Font_storeOriginalPixelType(7), 7);
            else if (*p == 'r')
                EXPECT_EQ(Font_restoreOriginalPixelType(8), 8);
            else
                Font_setTempPixelType(*p - '0');
        }
        EXPECT_EQ(t->pixel_type, c.expected) << c.steps;
    }
}

TEST_F(FontFrontTest, FitCountsCharactersOfTheFirst512)
{
    start();
    Font_SetFontSize(20);
    // One repeated letter makes each expected width a plain multiple of one, whatever the font's
    // metrics are.
    const std::u16string text(600, u'W');
    const auto* units = reinterpret_cast<const unsigned short*>(text.data());
    const int one = Font_GetTextWidth(units, 1);
    ASSERT_GT(one, 0);
    int width = -7;
    // 0 comes back both when everything examined fits and when not even the first character does.
    // The width tells them apart: 512 * one here, 0 in the last call.
    EXPECT_EQ(Font_GetUnicodeFitLength(100000, units, 600, &width), 0);
    EXPECT_EQ(width, 512 * one);
    EXPECT_EQ(Font_GetUnicodeFitLength(2 * one, units, 600, &width), 2);
    EXPECT_EQ(width, 2 * one);
    // The width pointer may be null, and half a character of spare room does not count as a
    // character.
    EXPECT_EQ(Font_GetUnicodeFitLength(2 * one + one / 2, units, 600, nullptr), 2);
    EXPECT_EQ(Font_GetUnicodeFitLength(one - 1, units, 600, &width), 0);
    EXPECT_EQ(width, 0);
}

TEST_F(FontFrontTest, DirectTextIsTheImageThresholdedAndClippedToTheScreen)
{
    start();
    struct Case {
        const char* text;
        // An ordinary line, one that runs off the right edge, and one taller than the 800 rows.
        int height;
    } cases[] = {{"Hello 12", 24}, {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 40}, {"Tall", 900}};
    for (const Case& c : cases) {
        std::fill(screen.begin(), screen.end(), 0x1234);
        Font_DrawTextDirectly(c.text, c.height);
        // The size stays set after the drawing, and the fit below relies on that to measure at the
        // same height.
        EXPECT_EQ(Font_GetFontSize(), c.height);
        std::u16string u(c.text, c.text + std::strlen(c.text));
        const auto* units = reinterpret_cast<const unsigned short*>(u.data());
        int w = 0;
        Font_GetUnicodeFitLength(1000, units, static_cast<int>(u.size()), &w);
        qt_string_image* image = Font_GetGrayscaleImage(0, units, static_cast<int>(u.size()), w, c.height);
        ASSERT_NE(image, nullptr);
        // Only the copied area is cut to the screen. Rows of the image are still w pixels apart,
        // so it is indexed with w and not cols.
        const int cols = std::min(w, 480), rows = std::min(c.height, 800);
        int lit = 0, wrong = 0;
        for (int y = 0; y < 800; y++)
            for (int x = 0; x < 480; x++) {
                uint16_t expected = 0x1234;
                // Inside the text's box a zero pixel is painted black, so the background is
                // covered too; outside it 0x1234 must survive.
                if (x < cols && y < rows)
                    expected = image->pixels[y * w + x] != 0 ? 0xFFFF : 0x0000;
                lit += expected == 0xFFFF;
                if (screen[y * 480 + x] != expected && wrong++ < 3)
                    ADD_FAILURE() << c.text << ": pixel " << x << "," << y;
            }
        // Guards against a pass in which image and screen are both blank.
        EXPECT_GT(lit, 0) << c.text;
        qt_DeleteStringImage(image);
    }
}

TEST_F(FontFrontTest, DirectTextKeepsTo255Characters)
{
    start();
    // 255 spaces are a few hundred pixels at 6 pixels; what follows them is not drawn.
    const std::string text = std::string(255, ' ') + "WWWW";
    Font_DrawTextDirectly(text.c_str(), 6);
    int lit = 0;
    for (uint16_t p : screen)
        lit += p == 0xFFFF;
    EXPECT_EQ(lit, 0);
    // Cut to 55 spaces and the same four letters, 59 characters in all, so the letters now show.
    // That proves the limit hid them before, not the drawing.
    Font_DrawTextDirectly(text.substr(200).c_str(), 6);
    for (uint16_t p : screen)
        lit += p == 0xFFFF;
    EXPECT_GT(lit, 0);
}

}  // namespace
