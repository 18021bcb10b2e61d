// The engine's font services on a root with a Debian font: the hold of the
// font lock, measuring (also of code-page text), drawing into the engine's
// alpha buffer against python3-freetype, right-to-left texts, and the
// external text on the screen.
#include "ui_bridge/host/flash_porting_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/base/char_encoding.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/text_reference.h"
#include "text/font/font.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"

namespace {

// Whether another thread could take the font lock now.
bool lock_is_free()
{
    // The try runs on a second thread because the caller may hold the lock itself, and its own
    // trylock would not show what others see. A successful try is undone at once, so the check
    // leaves the lock as it was.
    bool free_now = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&font_mutex) == 0) {
            free_now = true;
            pthread_mutex_unlock(&font_mutex);
        }
    }).join();
    // Read only after the join, so the other thread's write to the flag is complete.
    return free_now;
}

// Fixture for the font services. It points UI_framebuffer at a black screen of its own, so a test
// can count the pixels a draw left behind. Each test calls start() itself, because the font
// differs between tests and one of them needs none at all.
class FontPortingTest : public DeviceRootTest {
protected:
    std::vector<uint16_t> screen = std::vector<uint16_t>(UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT, 0);
    uint16_t* saved = nullptr;
    // Has to run before any font call of a test. With a null font_file no font is installed, and
    // Font_GetFont() then answers null.
    void start(const char* font_file)
    {
        saved = UI_framebuffer;
        UI_framebuffer = screen.data();
        if (font_file != nullptr)
            install_system_font(root, font_file);
        // The font file is already in the root at this point, so the initialisation can find it.
        // The capture keeps its messages out of the test output.
        captured_stdout([] { Font_initialize(); });
    }
    void TearDown() override
    {
        // A test cut short by an ASSERT may still hold the font. The hold is given back before the
        // font goes down, or the lock would stay taken for the tests that follow in this process.
        flash_font_release_open_hold("the test");
        Font_destroy();
        if (saved != nullptr)
            UI_framebuffer = saved;
        // The display language outlives a test; the code-page and Hebrew tests change it, so it
        // goes back to 0, 0 here.
        setting_SetDisplayLanguage(0, 0);
    }
    // The engine's draw of a UTF-16 text into a w x rows buffer, rows w + 3 apart.
    std::vector<unsigned char> draw(const std::u16string& text, int size, int w, int rows)
    {
        // Rows are w + 3 bytes apart: w = 50 and rows = 24 make 53 * 24 = 1272 bytes. The fill
        // 0xEE makes a write into the three padding bytes visible, which a zero fill could hide.
        std::vector<unsigned char> alpha(static_cast<size_t>(w + 3) * rows, 0xEE);
        const int id = s3wa_fontGet(&g_devInfo, nullptr, size, 0);
        int fit = 0, width = 0, font_size = 0;
        // The results are not used here. The measure is made for its effect, because it sets the
        // target pixel type to 0 and the draw that follows puts the screen's type back.
        s3wa_fontMeasureText(&g_devInfo, id, text.data(), static_cast<int>(text.size()), 0, 1000, &fit, &width, &font_size);
        EXPECT_EQ(s3wa_fontDrawText(&g_devInfo, id, reinterpret_cast<const unsigned short*>(text.data()),
                                    static_cast<int>(text.size()), alpha.data(), w, rows, 3),
                  1);
        s3wa_fontRelease(&g_devInfo, id);
        return alpha;
    }
    // The buffer's rows equal the reference image of `text` in characters of
    // `size` pixels; the padding is untouched.
    void expect_reference(const std::vector<unsigned char>& alpha, const char* font, const std::u16string& text,
                          int size, int w, int rows)
    {
        // The reference is rendered at the same w x rows, so both images are clipped alike.
        // `alpha` must come from a buffer with the stride of w + 3 that draw() uses.
        TextReference ref = reference_text(font, 0, size, 0, w, rows, 0, 0, text);
        ASSERT_TRUE(ref.ok) << ref.error;
        // `wrong` limits the report to the first three differing pixels, and `lit` makes sure that
        // two blank images do not pass as equal.
        int wrong = 0, lit = 0;
        for (int r = 0; r < rows; r++) {
            for (int x = 0; x < w; x++) {
                // With w = 50, row 2 column 5 is byte 2 * 53 + 5 = 111 in the engine's buffer,
                // while the reference has no padding and is indexed by row and column.
                lit += alpha[r * (w + 3) + x] != 0;
                if (alpha[r * (w + 3) + x] != ref.rows[r][x] && wrong++ < 3)
                    ADD_FAILURE() << "row " << r << " column " << x;
            }
            for (int p = 0; p < 3; p++)
                EXPECT_EQ(alpha[r * (w + 3) + w + p], 0xEE) << "padding of row " << r;
        }
        EXPECT_GT(lit, 0);
    }
};

TEST_F(FontPortingTest, IdsCountFromOneAndHoldsNestOnTheirThread)
{
    // The order of the steps matters: each check of the lock depends on how many gets are still
    // open at that point.
    start(kMicroHeiFile);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(s3wa_fontGet(&g_devInfo, nullptr, 20, 0), 1);
    // The second get comes from the thread that already holds the font. It must nest rather than
    // wait for itself, and it takes the next id.
    EXPECT_EQ(s3wa_fontGet(&g_devInfo, nullptr, 22, 3), 2);
    // The size in force is that of the latest get, 22 and not 20.
    EXPECT_EQ(Font_GetFontSize(), 22);
    EXPECT_FALSE(lock_is_free());
    EXPECT_EQ(flash_font_is_held(), 1);
    s3wa_fontRelease(&g_devInfo, 2);
    EXPECT_FALSE(lock_is_free()) << "the outer get still holds it";
    s3wa_fontRelease(&g_devInfo, 1);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(flash_font_is_held(), 0);
    // A release without a hold unlocks nothing, also a lock another user took.
    pthread_mutex_lock(&font_mutex);
    // The mutex was taken directly here, so no get is open. The release has to go by the count of
    // open gets, not by whether the mutex is locked.
    s3wa_fontRelease(&g_devInfo, 1);
    EXPECT_FALSE(lock_is_free());
    pthread_mutex_unlock(&font_mutex);
    // A hold an engine call left open is released after it, with one line.
    s3wa_fontGet(&g_devInfo, nullptr, 20, 1);
    // Two gets stay open, so one call has to undo both levels; the message names the 2. The second
    // call below finds nothing open, answers 0 and prints nothing.
    s3wa_fontGet(&g_devInfo, nullptr, 20, 1);
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(flash_font_release_open_hold("s3wi_handlePlayerEvent"), 1); }),
              "[flash_font_release_open_hold] ERROR - s3wi_handlePlayerEvent returned holding the font (2 gets): released\n");
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(flash_font_release_open_hold("s3wi_handlePlayerEvent"), 0); }), "");
}

TEST_F(FontPortingTest, StyleBitsBecomeAttributes)
{
    start(kDejaVuSansFile);
    const std::u16string text = u"Wide";
    // Bit 0 is oblique (2), bit 1 bold (1): the widths follow the engine's styles.
    int widths[4];
    // Each style gets its own get and release, so no style is measured under the attributes of an
    // outer hold.
    for (int style = 0; style < 4; style++) {
        const int id = s3wa_fontGet(&g_devInfo, nullptr, 30, style);
        widths[style] = Font_GetTextWidth(reinterpret_cast<const unsigned short*>(text.data()), 4);
        s3wa_fontRelease(&g_devInfo, id);
    }
    // The calls below go to the font directly, without s3wa_fontGet, so the test takes the lock
    // itself. The loop has released its last hold by then.
    FontLockHeld held;
    Font_SetFontSize(30);
    Font_SetFontAttribute(QT_ATTR_BOLD, 0);
    const int bold = Font_GetTextWidth(reinterpret_cast<const unsigned short*>(text.data()), 4);
    // Style 2 sets only bit 1 and style 3 sets both bits. Both must be as wide as plain bold text,
    // so oblique adds nothing to the width.
    EXPECT_EQ(widths[2], bold);
    EXPECT_EQ(widths[3], bold);
    // Without this check the comparisons above would also hold if the bold attribute had no
    // effect.
    EXPECT_GT(bold, widths[0]);
}

TEST_F(FontPortingTest, MeasureThenDrawEqualsTheReferenceImageAndRestoresThePixelType)
{
    start(kMicroHeiFile);
    const std::u16string text = u"Ag\u4E2D 12";
    const int id = s3wa_fontGet(&g_devInfo, nullptr, 24, 0);
    int fit = -1, width = -1, font_size = -1;
    // Twice before the draw: the screen's type still comes back.
    for (int i = 0; i < 2; i++) {
        // The text has 6 units: A, g, one Chinese character, a space, 1 and 2. The second round
        // finds type 0 already set; if it remembered that as the screen's type, the later draw
        // would restore 0 instead of 1.
        EXPECT_EQ(s3wa_fontMeasureText(&g_devInfo, id, text.data(), 6, 0, 1000, &fit, &width, &font_size), 1);
        EXPECT_EQ(font_target_pixel_type(), 0);
    }
    EXPECT_EQ(fit, 6) << "all fit: the whole length";
    EXPECT_EQ(font_size, 24);
    // Only the width of this reference is used, so a 4 x 4 image is enough.
    TextReference whole = reference_text(kMicroHeiFile, 0, 24, 0, 4, 4, 0, 0, text);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(width, whole.width);
    int part = 0;
    // One pixel less than the full width no longer holds the last character, so 5 of 6 units fit
    // and the reported width is that of the part.
    EXPECT_EQ(s3wa_fontMeasureText(&g_devInfo, id, text.data(), 6, 0, whole.width - 1, &fit, &part, &font_size), 1);
    EXPECT_EQ(fit, 5);
    EXPECT_LT(part, whole.width);
    s3wa_fontRelease(&g_devInfo, id);

    // The box is two pixels wider than the text and only as high as the font size, so what lies
    // below row 24 is cut off in both images.
    const int w = whole.width + 2, rows = 24;
    std::vector<unsigned char> alpha = draw(text, 24, w, rows);
    EXPECT_EQ(font_target_pixel_type(), 1) << "the draw restored the screen's type";
    expect_reference(alpha, kMicroHeiFile, text, 24, w, rows);
    // A box taller than the font holds the line: the characters keep the
    // font's size and the descender of "g" lies below row 24.
    const int line_rows = 36;
    std::vector<unsigned char> line = draw(text, 24, w, line_rows);
    expect_reference(line, kMicroHeiFile, text, 24, w, line_rows);
    // Counts ink in rows 24 to 35. None there would mean that the taller box did not gain the
    // descender.
    int below = 0;
    for (int r = 24; r < line_rows; r++)
        for (int x = 0; x < w; x++)
            below += line[static_cast<size_t>(r * (w + 3) + x)] != 0;
    EXPECT_GT(below, 0);
    // A draw without a measure leaves the type alone.
    set_font_target_pixel_type(1);
    draw(text, 24, w, rows);
    EXPECT_EQ(font_target_pixel_type(), 1);
}

TEST_F(FontPortingTest, CodePageTextMeasuresAsItsUtf16)
{
    // The tables must be in the root before CHAR_ENCODING_SetCodePage(1) below selects the code
    // page.
    ASSERT_TRUE(install_codepage_tables(root));
    start(kMicroHeiFile);
    setting_SetDisplayLanguage(1, 0);
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(1), 0);
    // iconv supplies the bytes independently of the code under test, and the literal below pins
    // them: two bytes for each of the two syllables.
    ToolResult cp949 = run_tool({"iconv", "-f", "UTF-8", "-t", "CP949"}, "\xEA\xB0\x80\xEB\x82\x98");  // "가나"
    ASSERT_EQ(cp949.status, 0) << cp949.err;
    ASSERT_EQ(cp949.out, "\xB0\xA1\xB3\xAA");
    const std::u16string utf16 = u"\uAC00\uB098";
    const int id = s3wa_fontGet(&g_devInfo, nullptr, 20, 0);
    int fit_local = 0, width_local = 0, size = 0, fit_utf16 = 0, width_utf16 = 0;
    // The length given is 4 bytes with encoding 1. The fit comes back in UTF-16 units, so it is 2,
    // the same as for the two units measured with encoding 0 below.
    s3wa_fontMeasureText(&g_devInfo, id, cp949.out.data(), 4, 1, 1000, &fit_local, &width_local, &size);
    s3wa_fontMeasureText(&g_devInfo, id, utf16.data(), 2, 0, 1000, &fit_utf16, &width_utf16, &size);
    EXPECT_EQ(fit_local, 2);
    EXPECT_EQ(fit_utf16, 2);
    EXPECT_EQ(width_local, width_utf16);
    // Equal widths would also come out if both were zero, for example without glyphs.
    EXPECT_GT(width_utf16, 0);
    // Past the scratch buffer's 75000 units only the first are converted.
    const std::string huge(80000, 'a');
    s3wa_fontMeasureText(&g_devInfo, id, huge.data(), static_cast<int>(huge.size()), 1, 100000, &fit_local, &width_local, &size);
    EXPECT_EQ(fit_local, 75000);
    s3wa_fontRelease(&g_devInfo, id);
}

TEST_F(FontPortingTest, HebrewIsDrawnInVisualOrder)
{
    start(kDejaVuSansFile);
    setting_SetDisplayLanguage(16, 0);
    // The same five characters in the order they are typed and in the order they stand from left
    // to right: the letters swap, while the digits of 12 keep their order and move to the left.
    const std::u16string logical = u"\u05D0\u05D1 12";
    const std::u16string visual = u"12 \u05D1\u05D0";
    // The reference is given the visual order, so an equal image shows that the draw did the
    // reordering itself.
    TextReference whole = reference_text(kDejaVuSansFile, 0, 20, 0, 4, 4, 0, 0, visual);
    ASSERT_TRUE(whole.ok) << whole.error;
    const int w = whole.width + 2, rows = 20;
    std::vector<unsigned char> alpha = draw(logical, 20, w, rows);
    expect_reference(alpha, kDejaVuSansFile, visual, 20, w, rows);
    // A text past the scratch buffer is drawn as the engine gave it.
    std::u16string huge(80000, u'\u05D0');
    std::vector<unsigned char> big(static_cast<size_t>(40 + 3) * 20, 0);
    const int id = s3wa_fontGet(&g_devInfo, nullptr, 20, 0);
    // 80000 units are more than the scratch buffer's 75000. Only the result is checked; the text
    // runs far beyond the 40 pixel box.
    EXPECT_EQ(s3wa_fontDrawText(&g_devInfo, id, reinterpret_cast<const unsigned short*>(huge.data()), 80000, big.data(), 40, 20, 3), 1);
    s3wa_fontRelease(&g_devInfo, id);
}

TEST_F(FontPortingTest, WithoutAFontNothingIsCopiedAndTheTypeComesBack)
{
    start(nullptr);
    ASSERT_EQ(Font_GetFont(), nullptr);
    const std::u16string text = u"abc";
    const int id = s3wa_fontGet(&g_devInfo, nullptr, 20, 0);
    int fit = -1, width = -1, size = -1;
    // Without a font the measure still reports success and the full length as fitting, but a width
    // of 0. The -1 start values show that both were written.
    EXPECT_EQ(s3wa_fontMeasureText(&g_devInfo, id, text.data(), 3, 0, 1000, &fit, &width, &size), 1);
    EXPECT_EQ(fit, 3);
    EXPECT_EQ(width, 0);
    // Four rows of 20 + 3 bytes. A draw without a font must leave every byte at 0xEE and still
    // answer 1.
    std::vector<unsigned char> alpha(23 * 4, 0xEE);
    EXPECT_EQ(s3wa_fontDrawText(&g_devInfo, id, reinterpret_cast<const unsigned short*>(text.data()), 3, alpha.data(), 20, 4, 3), 1);
    EXPECT_EQ(alpha, std::vector<unsigned char>(23 * 4, 0xEE));
    // The measure above set type 0, so the draw has to restore the type even when it has nothing
    // to draw.
    EXPECT_EQ(font_target_pixel_type(), 1);
    s3wa_fontRelease(&g_devInfo, id);
}

TEST_F(FontPortingTest, ExternalTextLandsOnTheScreenInsideItsClip)
{
    start(kMicroHeiFile);
    const std::u16string text = u"Hello";
    // Value-initialised, so any field not set below is zero.
    s3wa_external_text request{};
    request.text = text.data();
    request.length = 5;
    request.encoding = 0;
    request.colour = 0xFFFFFFFF;
    request.x = 100;
    request.y = 200;
    // The clip is 30 x 30 pixels, columns 100 to 129 and rows 200 to 229, and the text starts in
    // its upper left corner. "Hello" in 24 pixel characters is wider than that, so the clip really
    // cuts it.
    request.left = 100;
    request.top = 200;
    request.right = 129;  // inclusive
    request.bottom = 229;
    const int id = s3wa_fontGet(&g_devInfo, nullptr, 24, 0);
    // After a measure (type 0) the draw of external text must not add coverage into the screen.
    int fit, width, size;
    s3wa_fontMeasureText(&g_devInfo, id, text.data(), 5, 0, 1000, &fit, &width, &size);
    // The measured width sizes the buffer, so the measure has to come before this line.
    std::vector<unsigned char> alpha(static_cast<size_t>(width + 3) * 24);
    s3wa_fontDrawText(&g_devInfo, id, reinterpret_cast<const unsigned short*>(text.data()), 5, alpha.data(), width, 24, 3);
    EXPECT_EQ(s3wa_externalFontDrawText(&g_devInfo, &request), 1);
    s3wa_fontRelease(&g_devInfo, id);
    int inside = 0, white = 0;
    for (int y = 0; y < 800; y++)
        for (int x = 0; x < 480; x++) {
            const uint16_t p = screen[y * 480 + x];
            // The bounds of the request are inclusive, hence the strict comparison with 130 and
            // 230.
            if (x >= 100 && x < 130 && y >= 200 && y < 230) {
                inside += p != 0;
                white += p == 0xFFFF;
            } else {
                // Outside the clip a single lit pixel ends the test, which avoids one failure for
                // each pixel of a stray draw.
                ASSERT_EQ(p, 0) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(white, 0) << "blended as RGB565, full coverage is white";
}

}  // namespace
