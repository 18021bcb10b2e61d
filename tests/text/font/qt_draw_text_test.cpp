/*
 * Drives the text engine from qt_DrawText down to single pixel stages and checks the pixels,
 * widths and global state it leaves. The fixture installs two fonts in a fresh engine; its measure
 * passes no target and gets a width back, while its draw passes a Canvas and gets a character
 * count. Spacing, the not-defined character, the keep-height flag and the last text width are
 * engine-wide, so tests put settings back before further checks and read results before the next
 * call. The glyph memory pool is verified after each test, before the engine is shut down.
 */
#include "text/font/qt_draw_text.h"
#include "text/draw/qt_pixel_writers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "mempool/mempool.h"
#include "tests/support/font_fixtures.h"
#include "text/font/qt_glyph_style.h"
#include "text/font/qt_memory.h"

namespace {

// The result has no terminator; callers pass its size along as the length.
std::vector<uint16_t> utf16(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

// Owns its pixels, and target points into them. A copied Canvas would still draw into the first
// one's buffer, so pass it by reference.
struct Canvas {
    Canvas(int w, int h, int type) : width(w), height(h)
    {
        // Type 0 is a coverage image of one byte per pixel; the other types used here take two.
        int bpp = type == 0 ? 8 : 16;
        // Zeroed, so in the tests a non-zero pixel is one that was drawn. It must be allocated
        // before target.pixels takes its address.
        pixels.assign(static_cast<size_t>(w) * h * bpp / 8, 0);
        target.render_mode = 0;
        target.width = static_cast<uint16_t>(w);
        target.height = static_cast<uint16_t>(h);
        target.stride = static_cast<uint16_t>(w * bpp / 8);
        target.bits_per_pixel = static_cast<uint16_t>(bpp);
        target.pixel_type = static_cast<uint8_t>(type);
        target.pixels = pixels.data();
        qt_SetClipRect(&target, 0, 0, w, h);
    }
    // For 16-bit canvases only, and x and y are not checked. Copying the bytes avoids reading a
    // byte buffer through a uint16_t pointer.
    uint16_t at565(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, &pixels[(static_cast<size_t>(y) * width + x) * 2], 2);
        return v;
    }
    int width, height;
    std::vector<unsigned char> pixels;
    // Zero-initialised, so the angles the constructor does not set mean unrotated.
    qt_video_target target{};
};

class DrawTextTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The second argument is the ceiling that the last test holds qt_GetCacheWeight to.
        qt_InitFontEngine(0, 400000);
        std::string dejavu = install_test_font(root, kDejaVuSansFile, "dejavu.ttf");
        std::string micro = install_test_font(root, kMicroHeiFile, "microhei.ttc");
        ASSERT_EQ(qt_InstallFont(dejavu.c_str(), 1), 0);
        ASSERT_EQ(qt_InstallFont(micro.c_str(), 1), 0);
        // Fonts are listed in the order of installation, so index 1 is the first face of the Micro
        // Hei collection.
        dejavu_ = fonts[0];
        micro_ = fonts[1];
    }
    void TearDown() override
    {
        // A result of 1 means the pool's bookkeeping is intact. It has to be asked while the
        // engine is still running.
        EXPECT_EQ(mp_poolv(qt_bmalloc_buffer), 1);
        qt_TermFontEngine(0, 0);
    }
    // With a null target nothing is drawn and the result is the width in pixels. When given,
    // widths needs an entry per byte of text, so two for each UTF-16 unit.
    int measure(qt_font_entry* font, const std::u16string& text, int size = 16, int* widths = nullptr)
    {
        std::vector<uint16_t> units = utf16(text);
        return qt_DrawText(nullptr, font, 0, 0, size, size, units.data(), static_cast<int>(units.size()), 0, 0, 0,
                           0, widths);
    }
    // With a target the result is the number of characters handled, not a width.
    int draw(Canvas& canvas, qt_font_entry* font, const std::u16string& text, int x, int y, int size,
             unsigned colour = 0xFFFFFF, unsigned attribute = 0, unsigned value = 0)
    {
        std::vector<uint16_t> units = utf16(text);
        return qt_DrawText(&canvas.target, font, x, y, size, size, units.data(), static_cast<int>(units.size()), 0,
                           colour, attribute, value, nullptr);
    }
    qt_font_entry* dejavu_ = nullptr;
    qt_font_entry* micro_ = nullptr;
};

TEST_F(DrawTextTest, UnitsThatEndOrAreSkippedInUtf16)
{
    Canvas canvas(200, 40, 1);
    EXPECT_EQ(draw(canvas, dejavu_, u"ab\ncd", 0, 0, 16), 2) << "a line feed ends the text";
    EXPECT_EQ(draw(canvas, dejavu_, u"ab\rcd", 0, 0, 16), 2);
    EXPECT_EQ(draw(canvas, dejavu_, std::u16string(u"ab\0cd", 5), 0, 0, 16), 2);
    EXPECT_EQ(draw(canvas, dejavu_, u"\uFEFFab", 0, 0, 16), 2) << "byte-order marks are not characters";
    // A width this time, not a count: the marks take no room either.
    EXPECT_EQ(measure(dejavu_, u"\uFEFF\uFEFF"), 0);
    EXPECT_EQ(draw(canvas, dejavu_, u"", 0, 0, 16), 0);

    // Big-endian text has no end codes.
    const unsigned char be[] = {0, 'a', 0, '\n', 0, 'b'};
    // The length counts two-byte units, so these six bytes are passed as 3, and the line feed in
    // the middle is counted like the letters.
    EXPECT_EQ(qt_DrawText(&canvas.target, dejavu_, 0, 0, 16, 16, be, 3, 401, 0xFFFFFF, 0, 0, nullptr), 3);
    const unsigned char other[] = {'a', 'b'};
    EXPECT_EQ(qt_DrawText(&canvas.target, dejavu_, 0, 0, 16, 16, other, 2, 7, 0xFFFFFF, 0, 0, nullptr), 0)
        << "other encodings draw nothing";
    // Bad arguments are told apart from empty text by negative results: -1 for a missing font, -2
    // for a size of zero.
    EXPECT_EQ(qt_DrawText(&canvas.target, nullptr, 0, 0, 16, 16, other, 2, 1, 0xFFFFFF, 0x1000, 0, nullptr), -1);
    EXPECT_EQ(qt_DrawText(&canvas.target, dejavu_, 0, 0, 0, 0, other, 2, 1, 0xFFFFFF, 0, 0, nullptr), -2);
}

TEST_F(DrawTextTest, Utf8SequencesCutByTheLengthEndTheWalk)
{
    // The number of complete sequences expected. In "A\xC3" the second byte announces one more
    // that the length cuts off, so only the A counts; with \xA9 added there are two.
    struct Case {
        std::string bytes;
        int characters;
    };
    const Case cases[] = {
        {"A\xC3", 1},           {"A\xE4\xB8", 1},         {"A\xE4", 1},          {"\xF0\x9F\x98", 0},
        {"A\xC3\xA9", 2},       {"\xE4\xB8\xAD", 1},      {"\xF0\x9F\x98\x80", 1}, {"abc", 3},
    };
    for (const Case& c : cases) {
        // Exactly as long as the text, so that a read past it is caught.
        std::vector<unsigned char> text(c.bytes.begin(), c.bytes.end());
        auto* exact = new unsigned char[text.size()];
        std::memcpy(exact, text.data(), text.size());
        // -7 marks entries that were not written. A placed character fills one entry, so counting
        // the others gives the number of characters.
        std::vector<int> widths(text.size(), -7);
        int result = qt_DrawText(nullptr, micro_, 0, 0, 16, 16, exact, static_cast<int>(text.size()), 1, 0, 0, 0,
                                 widths.data());
        delete[] exact;
        EXPECT_GE(result, 0) << c.bytes;
        int placed = 0;
        for (int w : widths)
            placed += w != -7;
        EXPECT_EQ(placed, c.characters) << c.bytes;
    }
}

TEST_F(DrawTextTest, WidthsGoToEachCharactersLastByteAndScaleByTheSpacing)
{
    // Four units are eight bytes, so the widths land at 1, 3, 5 and 7 and the entries between keep
    // their -1.
    std::vector<int> widths(8, -1);
    int total = measure(micro_, u"Aa\u4E2D\u4E2D", 16, widths.data());
    EXPECT_EQ(widths[0], -1);
    EXPECT_GT(widths[1], 0);
    EXPECT_EQ(widths[2], -1);
    EXPECT_EQ(widths[7], 16) << "an ideograph advances by the EM";
    EXPECT_EQ(total, widths[1] + widths[3] + widths[5] + widths[7]);

    std::vector<int> half(8, -1);
    qt_SetCharSpace(500, 1000);
    int scaled = measure(micro_, u"Aa\u4E2D\u4E2D", 16, half.data());
    // An entry is rounded down, while the total adds advances rounded by FT_MulDiv. An advance of
    // 11 would show as 5 in the array but add 6 to the total, so the total cannot be checked by
    // summing the entries.
    EXPECT_EQ(half[1], widths[1] * 500 / 1000);
    // Ideographs are not scaled; two of them at 16 are the 32 in the sum below.
    EXPECT_EQ(half[7], widths[7]);
    EXPECT_EQ(scaled, static_cast<int>(FT_MulDiv(widths[1], 500, 1000) + FT_MulDiv(widths[3], 500, 1000)) + 32);
    // Put back because the measurements below would be scaled too.
    qt_SetCharSpace(1000, 1000);

    // A character the font lacks takes the place of the not-defined one.
    qt_SetNotDefCharacter(32);
    EXPECT_EQ(measure(dejavu_, u"\u4E2D"), measure(dejavu_, u" "));
    qt_SetNotDefCharacter(0);
    EXPECT_GE(measure(dejavu_, u"\u4E2D"), 1);
}

TEST_F(DrawTextTest, KeepHeightTurnsTheLineHeightIntoTheRequestedSize)
{
    struct Case {
        int flag;
        int width, height;  // pixel size of a 16 x 16 request
    };
    // Micro Hei: EM 2048, line height 2401; 16 × 2048 / 2401 = 13.6.
    const Case cases[] = {{0, 16, 16}, {1, 14, 14}, {2, 16, 14}, {7, 16, 14}};
    // The order matters: flag 1 scales both sides to 14 and 2 scales the height alone, while 7 is
    // not recognised and shows what 2 left behind. With 7 placed first the expectation would
    // differ.
    for (const Case& c : cases) {
        qt_SetKeepHeightFlag(c.flag);
        // Measuring is what makes the engine work out the pixel size; setting the flag alone is
        // not relied on.
        ASSERT_GT(measure(micro_, u"A"), 0);
        EXPECT_EQ(current_font.width, c.width) << c.flag;
        EXPECT_EQ(current_font.height, c.height) << c.flag << ": other values keep the last size";
    }
    qt_SetKeepHeightFlag(0);
    EXPECT_EQ(measure(micro_, u"A", 600), measure(micro_, u"A", 512)) << "sizes stop at 512";
}

TEST_F(DrawTextTest, HeightsElevenToTwentyThreeHintBothWaysOnAScreen)
{
    struct Case {
        int height;
        int hint;
    };
    const Case cases[] = {{10, 0}, {11, 1}, {23, 1}, {24, 0}};
    Canvas canvas(100, 40, 1);
    for (const Case& c : cases) {
        // Neither -1 is a valid expectation, so a draw that left the flags alone would fail
        // instead of passing on an old value.
        HORIZONTAL_HINT = VERTICAL_HINT = -1;
        draw(canvas, dejavu_, u"a", 0, 0, c.height);
        EXPECT_EQ(HORIZONTAL_HINT, c.hint) << c.height;
        EXPECT_EQ(VERTICAL_HINT, c.hint) << c.height;
    }
    Canvas coverage(100, 40, 0);
    // A height of 30 is outside the range hinted on a screen, so the 1 here comes from the
    // coverage type and not from the size.
    draw(coverage, dejavu_, u"a", 0, 0, 30);
    EXPECT_EQ(HORIZONTAL_HINT, 1) << "coverage images always hint";
    EXPECT_EQ(lcd_mode, 0);
    canvas.target.render_mode = 1;
    draw(canvas, dejavu_, u"a", 0, 0, 16);
    EXPECT_EQ(HORIZONTAL_HINT, 1);
    EXPECT_EQ(VERTICAL_HINT, 0) << "placing only: horizontal hinting alone";
}

TEST_F(DrawTextTest, CoverageImagesAddUpAndSaturateAtFull)
{
    // The second canvas gets the same text twice, so each of its pixels must be double the first
    // one's, capped: 100 becomes 200, and 200 becomes 255.
    Canvas once(120, 40, 0), twice(120, 40, 0);
    ASSERT_EQ(draw(once, micro_, u"A\u4E2D\uAC00", 2, 2, 20), 3);
    ASSERT_EQ(draw(twice, micro_, u"A\u4E2D\uAC00", 2, 2, 20), 3);
    ASSERT_EQ(draw(twice, micro_, u"A\u4E2D\uAC00", 2, 2, 20), 3);
    int inked = 0, full = 0;
    for (size_t i = 0; i < once.pixels.size(); i++) {
        ASSERT_EQ(twice.pixels[i], std::min(255, 2 * once.pixels[i])) << i;
        inked += once.pixels[i] != 0;
        // From 128 upwards the doubled value passes 255. Without some of these the cap would go
        // untested.
        full += once.pixels[i] >= 128;
    }
    EXPECT_GT(inked, 50);
    EXPECT_GT(full, 10) << "pixels whose sum passes 255";
}

TEST_F(DrawTextTest, Rgb565StageBlendsThroughTheGammaRow)
{
    Canvas canvas(4, 1, 1);
    // Black, an arbitrary colour, magenta and green lie under coverages of 255, 255, 0 and 128.
    std::vector<uint16_t> start = {0x0000, 0x1234, 0xF81F, 0x07E0};
    std::memcpy(canvas.pixels.data(), start.data(), 8);
    unsigned char coverage[4] = {255, 255, 0, 128};
    qt_glyph_bitmap glyph{1, 4, 4, 4, 256, coverage};
    // The stage is called directly, without fonts or layout, so the blend arithmetic can be
    // checked exactly.
    qt_pixel_stage stage = qt_pixel_stage_for(1);
    ASSERT_NE(stage, nullptr);
    stage(&canvas.target, 0, 0, 16, 0, &glyph, 0, 0, 0xFFFFFF, 0, 0);
    EXPECT_EQ(canvas.at565(0, 0), 0xFFFF);
    EXPECT_EQ(canvas.at565(1, 0), 0xFFFF);
    EXPECT_EQ(canvas.at565(2, 0), 0xF81F) << "no coverage, untouched";
    // 128 on green 0x07E0 in white: red (255*128 + 7*127) >> 11 = 16.
    EXPECT_EQ(canvas.at565(3, 0), (16 << 11) | (((255 * 128 + 255 * 127) >> 10) & 0x3F) << 5 | 16);

    // Transparency scales coverage; a clip keeps the rest.
    std::memcpy(canvas.pixels.data(), start.data(), 8);
    // Narrowed to the first pixel, so the second must keep its 0x1234 even though its coverage is
    // full.
    qt_SetClipRect(&canvas.target, 0, 0, 1, 1);
    stage(&canvas.target, 0, 0, 16, 0, &glyph, 0, 0, 0x80FFFFFF, 0, 0);
    // The colour's top byte is transparency: 0x80 leaves 255 * 127 >> 8 = 126 of full coverage.
    // Over black, whose channels widen to 7, 3 and 7, that gives red 16, green 31 and blue 16.
    int c = (255 * (255 - 0x80)) >> 8;
    EXPECT_EQ(canvas.at565(0, 0), ((255 * c + 7 * (255 - c)) >> 11) << 11 | ((255 * c + 3 * (255 - c)) >> 10) << 5 |
                                      ((255 * c + 7 * (255 - c)) >> 11));
    EXPECT_EQ(canvas.at565(1, 0), 0x1234);
    EXPECT_EQ(qt_pixel_stage_for(2), qt_pixel_writer_for(2)) << "the layer formats have writers of their own";
    // A type with neither a stage nor a writer gives null, so callers must test the result before
    // calling it.
    EXPECT_EQ(qt_pixel_stage_for(3), nullptr);
}

TEST_F(DrawTextTest, OneBitGlyphsImitateBoldObliqueAndOutlineOnTheScreen)
{
    // One set pixel at the glyph's origin, two rows above the pen's baseline.
    unsigned char bits[2] = {0x80, 0x00};
    qt_glyph_bitmap glyph{1, 1, 1, 1, 2, bits};
    struct Case {
        unsigned attribute;
        std::vector<std::pair<int, int>> written;
    };
    // Pen (5, 10), top 6: the pixel is at (5, 4); (10 - 4) / 4 leans it one right.
    const Case cases[] = {
        {0, {{5, 4}}},
        {QT_ATTR_BOLD, {{5, 4}, {6, 4}}},
        {QT_ATTR_OBLIQUE, {{6, 4}}},
        {QT_ATTR_OUTLINE, {{4, 4}, {6, 4}, {5, 3}, {5, 5}}},
        {QT_ATTR_OUTLINE | QT_ATTR_BOLD, {{4, 4}, {6, 4}, {5, 3}, {5, 5}, {7, 4}, {6, 3}, {6, 5}}},
        {QT_ATTR_OUTLINE | QT_ATTR_OBLIQUE, {{5, 4}, {7, 4}, {6, 3}, {6, 5}}},
    };
    for (const Case& c : cases) {
        // A new canvas per case, since pixels from the one before would be collected as well.
        Canvas canvas(12, 12, 1);
        qt_pixel_stage_for(1)(&canvas.target, 5, 10, 16, 0, &glyph, 0, 6, 0xFF0000, c.attribute, 0);
        std::vector<std::pair<int, int>> got;
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 12; x++)
                if (canvas.at565(x, y) != 0)
                    got.emplace_back(x, y);
        std::vector<std::pair<int, int>> want = c.written;
        // Sorted by row and then column, the order in which the scan above finds pixels, so the
        // two lists can be compared directly.
        std::sort(want.begin(), want.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
        EXPECT_EQ(got, want) << std::hex << c.attribute;
        for (auto [x, y] : got)
            EXPECT_EQ(canvas.at565(x, y), 0xF800);
    }
    // Below the baseline the lean goes left, rounded down.
    Canvas canvas(12, 12, 1);
    // Pen row 4 with top -1 puts the pixel in row 5. The lean of -1 moves it from column 5 to 4;
    // division that rounds towards zero would leave it at 5.
    qt_pixel_stage_for(1)(&canvas.target, 5, 4, 16, 0, &glyph, 0, -1, 0xFFFFFF, QT_ATTR_OBLIQUE, 0);
    EXPECT_NE(canvas.at565(4, 5), 0) << "floor(-1 / 4) is -1";
}

TEST_F(DrawTextTest, UnderlineAndStrikeThroughOnlyOnUnrotatedTargets)
{
    Canvas canvas(200, 40, 1);
    ASSERT_EQ(draw(canvas, dejavu_, u"lines", 10, 5, 16, 0x00FF00, QT_ATTR_UNDERLINE | QT_ATTR_STRIKE), 5);
    // Read at once, because the next draw overwrites it.
    const int w = qt_CurrentTextWidth;
    ASSERT_GT(w, 20);
    // The font's ascender to descender distance scaled to 16 pixels. The strike runs at half of
    // it, while the underline sits in the last row of the requested size, 5 + 16 - 1 = 20.
    const int m = static_cast<int>(FT_MulDiv(dejavu_->ascender - dejavu_->descender, 16, dejavu_->units_per_EM));
    for (int x = 10; x < 10 + w; x++) {
        EXPECT_EQ(canvas.at565(x, 5 + 16 - 1), 0x07E0) << x;
        EXPECT_EQ(canvas.at565(x, 5 + m / 2), 0x07E0) << x;
    }
    // The line ends exactly with the text's width: its last column is 10 + w - 1.
    EXPECT_NE(canvas.at565(10 + w, 5 + 15), 0x07E0);

    Canvas turned(200, 200, 1);
    turned.target.text_angle = 90;
    draw(turned, dejavu_, u"lines", 100, 100, 16, 0x00FF00, QT_ATTR_UNDERLINE);
    int full_rows = 0;
    for (int y = 0; y < 200; y++) {
        int run = 0;
        for (int x = 0; x < 200; x++)
            run = turned.at565(x, y) == 0x07E0 ? run + 1 : 0;
        full_rows += run > 20;
    }
    EXPECT_EQ(full_rows, 0) << "no underline on turned text";
}

TEST_F(DrawTextTest, UpsideDownScreenStartsAtTheFarCorner)
{
    Canvas canvas(480, 800, 1);
    canvas.target.screen_angle = 180;
    ASSERT_EQ(draw(canvas, dejavu_, u"H", 0, 0, 20), 1);
    // An inside-out box, so the first lit pixel sets all four sides.
    int x_min = 480, y_min = 800, x_max = -1, y_max = -1;
    for (int y = 0; y < 800; y++)
        for (int x = 0; x < 480; x++)
            if (canvas.at565(x, y) != 0) {
                x_min = std::min(x_min, x);
                x_max = std::max(x_max, x);
                y_min = std::min(y_min, y);
                y_max = std::max(y_max, y);
            }
    // Position (0, 0) becomes (479, 799) when the screen is upside down, and the letter grows left
    // and up from there. Its columns must therefore lie above 459 and its rows above 775.
    EXPECT_GT(x_min, 479 - 20);
    EXPECT_LE(x_max, 479);
    EXPECT_GT(y_min, 799 - 24);
    EXPECT_LE(y_max, 799);
}

TEST_F(DrawTextTest, PlacingOnlyWritesNothingAndMeasuresAsDrawing)
{
    Canvas drawn(300, 40, 1), placed(300, 40, 1);
    placed.target.render_mode = 1;
    std::vector<uint16_t> text = utf16(u"Place \u4E2D\uAC00");
    // One entry per byte of text, hence twice the number of units.
    std::vector<int> w_drawn(text.size() * 2, 0), w_placed(text.size() * 2, 0);
    qt_DrawText(&drawn.target, micro_, 0, 0, 16, 16, text.data(), static_cast<int>(text.size()), 0, 0xFFFFFF,
                QT_ATTR_UNDERLINE, 0, w_drawn.data());
    // Kept aside because the placing call below writes the same global.
    int width_drawn = qt_CurrentTextWidth;
    qt_DrawText(&placed.target, micro_, 0, 0, 16, 16, text.data(), static_cast<int>(text.size()), 0, 0xFFFFFF,
                QT_ATTR_UNDERLINE, 0, w_placed.data());
    EXPECT_EQ(qt_CurrentTextWidth, width_drawn);
    for (unsigned char p : placed.pixels)
        ASSERT_EQ(p, 0);
    // Placing hints horizontally only, so widths may differ by the hinting;
    // each character is still placed.
    for (size_t i = 1; i < w_placed.size(); i += 2)
        EXPECT_GT(w_placed[i], 0) << i;

    // A target without pixels is measured, never written.
    Canvas null_pixels(300, 40, 1);
    null_pixels.target.pixels = nullptr;
    // A target without pixels still counts as a target: the result is the number of characters,
    // where a null target would return the width.
    EXPECT_EQ(qt_DrawText(&null_pixels.target, micro_, 0, 0, 16, 16, text.data(), static_cast<int>(text.size()), 0,
                          0xFFFFFF, QT_ATTR_UNDERLINE, 0, nullptr),
              static_cast<int>(text.size()));
}

TEST_F(DrawTextTest, EveryAttributeDrawsAndStyledGlyphsAreCachedApart)
{
    // The plain drawing must stay first, as images[0] is what the styled ones are compared with.
    // The values after the single bits are pairs.
    const unsigned attributes[] = {0,     0x1,   0x2,   0x4,   0x8,   0x10,  0x20,          0x40,
                                   0x80,  0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000,       0x1 | 0x2,
                                   0x4 | 0x10, 0x100 | 0x20, 0x40 | 0x200, 0x8 | 0x400};
    std::vector<std::vector<unsigned char>> images;
    for (unsigned a : attributes) {
        Canvas canvas(200, 60, 1);
        // Text, size and font are the same throughout, so a glyph cache that ignored the attribute
        // would return the plain glyphs from the first round.
        ASSERT_EQ(draw(canvas, micro_, u"Ag\u4E2D", 20, 10, 24, 0xFFFFFF, a, 0x20400004), 3) << std::hex << a;
        images.push_back(canvas.pixels);
    }
    // Single bits that must alter the picture. 0x80, 0x1000 and 0x2000 are absent: they are only
    // required to draw all three characters.
    const unsigned changes_glyph[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100, 0x200, 0x400, 0x800};
    for (unsigned a : changes_glyph) {
        // Both lists keep the same order, so an attribute's position is also the position of its
        // image.
        size_t i = std::find(std::begin(attributes), std::end(attributes), a) - std::begin(attributes);
        EXPECT_NE(images[i], images[0]) << std::hex << a;
    }
    EXPECT_EQ(mp_poolv(qt_bmalloc_buffer), 1);
}

TEST_F(DrawTextTest, RectanglesFollowTheTargetsDepthAndType)
{
    struct Case {
        int bpp, type;
        unsigned colour;
        // The bytes as they lie in memory, low byte first. For 16 bits and type 23, 0xF0FF8040
        // keeps the top four bits of each channel, F, F, 8 and 4, making 0xFF84 and so 84 FF.
        std::vector<unsigned char> pixel;
    };
    const Case cases[] = {
        {32, 0, 0x11223344, {0x44, 0x33, 0x22, 0x11}},
        {32, 8, 0x11223344, {0x22, 0x33, 0x44, 0x11}},
        {32, 30, 0x11223344, {0x11, 0x44, 0x33, 0x22}},
        {24, 0, 0x00FF0000, {0xFF, 0xF8, 0x00}},
        {16, 1, 0x0000FF00, {0xE0, 0x07}},
        {16, 23, 0xF0FF8040, {0x84, 0xFF}},
        {16, 27, 0x00FF0000, {0x00, 0x7C}},
        {8, 0, 0x00FFFFFF, {0x00}},
    };
    for (const Case& c : cases) {
        const int bytes = c.bpp / 8;
        std::vector<unsigned char> pixels(static_cast<size_t>(4) * 3 * bytes, 0);
        qt_video_target t{};
        t.width = 4;
        t.height = 3;
        t.stride = static_cast<uint16_t>(4 * bytes);
        t.bits_per_pixel = static_cast<uint16_t>(c.bpp);
        t.pixel_type = static_cast<uint8_t>(c.type);
        t.pixels = pixels.data();
        qt_SetClipRect(&t, 1, 0, 3, 3);
        // The rectangle covers row 1 from column 0 to 9 on a target four wide. The clip cuts it to
        // columns 1 and 2, as right and bottom edges are exclusive.
        qt_DrawRectangle(&t, 0, 1, 10, 2, c.colour);
        for (int x = 0; x < 4; x++) {
            // Four pixels are skipped to reach row 1, then one pixel's bytes are taken.
            std::vector<unsigned char> got(pixels.begin() + (4 + x) * bytes, pixels.begin() + (5 + x) * bytes);
            bool inside = x >= 1 && x < 3;
            EXPECT_EQ(got, inside ? c.pixel : std::vector<unsigned char>(bytes, 0)) << c.bpp << "/" << c.type << " x " << x;
        }
    }
    // A null target is reported with 1 by both the setter and the getter.
    EXPECT_EQ(qt_SetClipRect(nullptr, 0, 0, 1, 1), 1);
    int a, b, c, d;
    EXPECT_EQ(qt_GetClipRect(nullptr, &a, &b, &c, &d), 1);

    Canvas canvas(10, 10, 1);
    // Two pixels thick and inside the given edges: columns 1 and 2 on the left, 7 and 8 on the
    // right. Column 9 is the exclusive edge and stays black.
    qt_DrawRectangleEx(&canvas.target, 1, 1, 9, 9, 0xFFFFFF, 2);
    EXPECT_EQ(canvas.at565(1, 1), 0xFFFF);
    EXPECT_EQ(canvas.at565(8, 8), 0xFFFF);
    EXPECT_EQ(canvas.at565(2, 5), 0xFFFF);
    EXPECT_EQ(canvas.at565(3, 3), 0x0000) << "a frame, not a fill";
    EXPECT_EQ(canvas.at565(9, 9), 0x0000);
}

TEST_F(DrawTextTest, GlyphsWiderThanThreeThousandPixelsAreSmoothedInRowsOfTheirOwn)
{
    std::string face = built_face("eight_em");
    ASSERT_FALSE(face.empty());
    ASSERT_EQ(qt_InstallMemoryFont(face.data(), static_cast<int>(face.size())), 0);
    // Newly installed fonts go to the end of the list, behind the two from SetUp.
    qt_font_entry* wide = fonts[num_fonts - 1];
    const unsigned char a[] = {'A'};
    int width = qt_DrawText(nullptr, wide, 0, 0, 512, 512, a, 1, 1, 0, 0, 0, nullptr);
    // 8 * 512 = 4096, the largest size the engine uses times the glyph's width in ems.
    EXPECT_EQ(width, 4096) << "an 8-em glyph at 512 pixels";
    EXPECT_GE(qt_textBBox.x1 - qt_textBBox.x0, 4096);
}

TEST_F(DrawTextTest, EveryGlyphOfDejaVuSansDrawsAndThePoolStaysSound)
{
    FT_Face face = nullptr;
    // A separate FreeType face, opened through the engine's own library handle, serves only to
    // list the character codes.
    ASSERT_EQ(FT_New_Face(library, kDejaVuSansFile, 0, &face), 0);
    std::vector<uint16_t> codes;
    FT_UInt gindex = 0;
    // FreeType ends the walk by setting the glyph index to 0. Codes from 0x10000 do not fit one
    // unit, and line feed, carriage return and the byte-order mark would end the text or go
    // uncounted, upsetting the exact count below.
    for (FT_ULong code = FT_Get_First_Char(face, &gindex); gindex != 0; code = FT_Get_Next_Char(face, code, &gindex))
        if (code < 0x10000 && code != 0x0A && code != 0x0D && code != 0xFEFF)
            codes.push_back(static_cast<uint16_t>(code));
    FT_Done_Face(face);
    ASSERT_GT(codes.size(), 3000u);
    Canvas canvas(480, 800, 1);
    for (size_t at = 0; at < codes.size(); at += 40) {
        size_t n = std::min<size_t>(40, codes.size() - at);
        // Batches of 40 characters take rows 20 pixels apart and return to the top after 40 rows,
        // which is the 800 of the canvas: batch 39 is at 780, batch 40 at 0.
        int y = static_cast<int>((at / 40) % 40) * 20;
        ASSERT_EQ(qt_DrawText(&canvas.target, dejavu_, 0, y, 16, 16, &codes[at], static_cast<int>(n), 0, 0xFFFFFF, 0,
                              0, nullptr),
                  static_cast<int>(n))
            << at;
    }
    // Checked here as well as in TearDown, after thousands of different glyphs have passed through
    // the pool.
    EXPECT_EQ(mp_poolv(qt_bmalloc_buffer), 1);
    // The limit given to qt_InitFontEngine in SetUp; the two numbers must change together.
    EXPECT_LE(qt_GetCacheWeight(), 400000);
}

}  // namespace
