// Widths, fits and string images of the font engine, compared with
// python3-freetype (tests/support/text_reference.py) and fontTools' metrics.
#include "text/font/qt_text_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/text_reference.h"

namespace {

// One font, size and pixel type to measure. Type 0 uses one byte per pixel and type 1 two, as
// Target lays them out.
struct MetricsCase {
    const char* name;
    const char* font;
    int size;
    int pixel_type;
    std::u16string text;
};

// GoogleTest finds this by argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name << " " << c.size << " type " << c.pixel_type; }

// Four sizes, two pixel types and two fonts make 16 cases. The Chinese and Japanese characters go
// to MicroHei only.
std::vector<MetricsCase> metrics_cases()
{
    std::vector<MetricsCase> cases;
    for (int size : {12, 16, 24, 40})
        for (int type : {0, 1}) {
            cases.push_back({"MicroHei", kMicroHeiFile, size, type, u"Ag\u4E2D\u3042 1"});
            cases.push_back({"DejaVuSans", kDejaVuSansFile, size, type, u"AVg fi 1"});
        }
    return cases;
}

// Owns the pixels that target.pixels points into. A copy would still point at the first object's
// buffer, so pass the member target by address and keep this object alive while it is in use.
struct Target {
    std::vector<unsigned char> pixels;
    qt_video_target target{};
    Target(int width, int height, int pixel_type)
    {
        const int bytes = pixel_type == 0 ? 1 : 2;
        pixels.assign(static_cast<size_t>(width) * height * bytes, 0);
        target.width = static_cast<uint16_t>(width);
        target.height = static_cast<uint16_t>(height);
        // The stride is in bytes, not pixels: 16 pixels of type 1 give 32.
        target.stride = static_cast<uint16_t>(width * bytes);
        target.bits_per_pixel = static_cast<uint16_t>(8 * bytes);
        target.pixel_type = static_cast<uint8_t>(pixel_type);
        target.pixels = pixels.data();
        qt_SetClipRect(&target, 0, 0, width, height);
    }
};

// Starts and ends the engine around each test, so installed fonts do not carry over.
class EngineTest : public DeviceRootTest {
protected:
    void SetUp() override { qt_InitFontEngine(0, 1 << 20); }
    void TearDown() override { qt_TermFontEngine(0, 0); }
    qt_font_entry* install(const char* file)
    {
        std::string path = install_test_font(root, file, "face.ttc");
        EXPECT_EQ(qt_InstallFont(path.c_str(), 1), 0);
        // Each test installs a single font into a fresh engine, so it sits in the first entry. A
        // failed install does not stop here; the caller has to check for null.
        return fonts[0];
    }
};

class MetricsReferenceTest : public EngineTest, public ::testing::WithParamInterface<MetricsCase> {};

// Sends one text through every measuring call and, for type 0, through both image calls. The
// results are linked: the widths list supplies the limits for the fits, and the total sets the
// width of the images.
TEST_P(MetricsReferenceTest, WidthsFitsAndImagesMatchPythonFreetype)
{
    const MetricsCase& c = GetParam();
    qt_font_entry* font = install(c.font);
    ASSERT_NE(font, nullptr);
    const int n = static_cast<int>(c.text.size());
    const void* text = c.text.data();
    Target t(c.size, c.size, c.pixel_type);

    // Only the width is used from this reference, so a 4 by 4 target is enough.
    TextReference whole = reference_text(c.font, 0, c.size, c.pixel_type, 4, 4, 0, 0, c.text);
    ASSERT_TRUE(whole.ok) << whole.error;
    // Comes before the calls without a target, which then work under this pixel type's rules.
    const int total = qt_GetTextWidthExt(&t.target, font, c.size, c.size, text, n, QT_UTF16LE, 0, 0);
    EXPECT_EQ(total, whole.width);
    // Without a target the walk keeps the rules of the last target.
    EXPECT_EQ(qt_GetTextWidth(font, c.size, c.size, text, n, QT_UTF16LE, 0, 0), whole.width);
    EXPECT_EQ(qt_PreCache(font, c.size, c.size, text, n, QT_UTF16LE, 0, 0), whole.width);

    // The widths list: each character's advance at its last byte.
    std::vector<int> widths(2 * n, 0);
    // The origin at -1024, -1024 keeps the text off the target, so the call serves only to fill
    // the list. The list has one entry per byte, 12 for a text of six characters.
    qt_DrawText(&t.target, font, -1024, -1024, c.size, c.size, text, n, QT_UTF16LE, 0, 0, 0, widths.data());
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(widths[2 * k], 0) << k;
        // Each character is measured alone, so its entry must not depend on its neighbours.
        TextReference one = reference_text(c.font, 0, c.size, c.pixel_type, 4, 4, 0, 0, c.text.substr(k, 1));
        ASSERT_TRUE(one.ok) << one.error;
        EXPECT_EQ(widths[2 * k + 1], one.width) << "character " << k;
    }

    // Fits, in bytes of UTF-16 text.
    const int two = widths[1] + widths[3];
    // A value the call would not produce, so an output left unwritten shows up.
    int out = -7;
    // The result is the index of the first entry that no longer fits. Two characters fill entries
    // 0 to 3, entry 4 adds nothing, and entry 5 holds the third character's advance and goes over,
    // hence 5.
    EXPECT_EQ(qt_GetTextBytes_Ext(&t.target, two, font, c.size, c.size, text, n, QT_UTF16LE, 0, 0, &out), 5);
    EXPECT_EQ(out, two);
    // One pixel less than the first character stops at entry 1 with nothing counted.
    EXPECT_EQ(qt_GetTextBytes_Ext(&t.target, widths[1] - 1, font, c.size, c.size, text, n, QT_UTF16LE, 0, 0, &out), 1);
    EXPECT_EQ(out, 0);
    // When the whole text fits the result is 0, not the length, and the output holds the full
    // width.
    EXPECT_EQ(qt_GetTextBytes_Ext(&t.target, total, font, c.size, c.size, text, n, QT_UTF16LE, 0, 0, &out), 0);
    EXPECT_EQ(out, total);
    // The last character has a width, so one pixel less than the total stops at its last byte:
    // entry 11 for six characters, 15 for eight.
    EXPECT_EQ(qt_GetTextBytes(&t.target, total - 1, font, c.size, c.size, text, n, QT_UTF16LE, 0, 0), 2 * n - 1);

    // The string image: the text at (0, 0), characters as tall as the image,
    // against the reference's coverage target. Only type 0's rules apply there.
    if (c.pixel_type == 0) {
        // The three extra columns lie to the right of the text's advance, so the comparison covers
        // the space after it as well.
        const int w = total + 3, h = c.size;
        qt_string_image* image = qt_GetStringImage(font, text, n, w, h, 0xFFFFFF, 0, 0);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, w);
        ASSERT_EQ(image->height, h);
        TextReference drawn = reference_text(c.font, 0, h, 0, w, h, 0, 0, c.text);
        ASSERT_TRUE(drawn.ok) << drawn.error;
        // Counts up only on a mismatch, because the && below skips the increment otherwise. The
        // first three are reported, which keeps a badly wrong image from flooding the log.
        int differing = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (image->pixels[y * w + x] != drawn.rows[y][x] && differing++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(image->pixels[y * w + x]) << " vs "
                                  << drawn.rows[y][x];
        // The block is twice the image and its second half stays clear.
        EXPECT_TRUE(std::all_of(image->pixels + w * h, image->pixels + 2 * w * h, [](unsigned char b) { return b == 0; }));

        qt_string_image_bw* bw = qt_GetStringImageBW(font, text, n, w, h, 0xFFFFFF, 0, 0);
        ASSERT_NE(bw, nullptr);
        // Rows are rounded up to whole bytes: 17 pixels take 3.
        const int row_bytes = (w + 7) / 8;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 under the mask 0x80
                // >> 2, which is 0x20.
                const bool on = (bw->bits[y * row_bytes + x / 8] & (0x80 >> (x % 8))) != 0;
                // The threshold is strict: coverage 128 stays off and 129 is on.
                ASSERT_EQ(on, drawn.rows[y][x] > 128) << x << "," << y;
            }
        qt_DeleteStringImageBW(bw);
        qt_DeleteStringImage(image);
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, MetricsReferenceTest, ::testing::ValuesIn(metrics_cases()),
                         [](const ::testing::TestParamInfo<MetricsCase>& info) {
                             // Gives names such as MicroHei_12_type0. GoogleTest needs them unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name) + "_" + std::to_string(info.param.size) + "_type" +
                                    std::to_string(info.param.pixel_type);
                         });

TEST_F(EngineTest, RightBearIsTheInkBoxAndNothingForASpace)
{
    qt_font_entry* font = install(kDejaVuSansFile);
    Target t(16, 16, 0);
    const std::u16string space = u" ";
    const int advance = qt_GetTextWidthExt(&t.target, font, 16, 16, space.data(), 1, QT_UTF16LE, 0, 0);
    EXPECT_GT(advance, 0);
    EXPECT_EQ(qt_GetCharRightBear(font, 16, 16, space.data(), 1, QT_UTF16LE, 0, 0), 0);
    // Measured again after the ink call, which must not change how later widths are counted.
    EXPECT_EQ(qt_GetTextWidth(font, 16, 16, space.data(), 1, QT_UTF16LE, 0, 0), advance);

    // "l" has ink narrower than its advance; the box is what a draw covers.
    const std::u16string ell = u"l";
    const int ink = qt_GetCharRightBear(font, 16, 16, ell.data(), 1, QT_UTF16LE, 0, 0);
    int x0, y0, x1, y1;
    // The box belongs to the latest measuring call, so it is read before any other call is made.
    qt_GetTextBBOX(&x0, &y0, &x1, &y1);
    EXPECT_EQ(ink, x1 - x0);
    EXPECT_GT(ink, 0);
    EXPECT_LT(ink, qt_GetTextWidth(font, 16, 16, ell.data(), 1, QT_UTF16LE, 0, 0));
    // An empty text leaves no ink flag behind for the next width.
    EXPECT_EQ(qt_GetCharRightBear(font, 16, 16, ell.data(), 0, QT_UTF16LE, 0, 0), 0);
    EXPECT_EQ(qt_GetTextWidth(font, 16, 16, space.data(), 1, QT_UTF16LE, 0, 0), advance);
}

TEST_F(EngineTest, CharWidthFollowsTheHorizontalMetricsOfFontTools)
{
    qt_font_entry* font = install(kDejaVuSansFile);
    const std::u16string chars = u"AWgi1 ";
    // The characters travel as decimal codes, "65,87,...", each followed by a comma; the script
    // drops the empty piece after the last one.
    std::string codes;
    for (char16_t ch : chars)
        codes += std::to_string(static_cast<int>(ch)) + ",";
    ToolResult r = run_tool({"/usr/bin/python3", "-c",
                             "import sys\nfrom fontTools.ttLib import TTFont\n"
                             "f = TTFont(sys.argv[1])\ncmap = f.getBestCmap()\n"
                             "print(f['head'].unitsPerEm)\n"
                             "for c in sys.argv[2].split(',')[:-1]: print(f['hmtx'][cmap[int(c)]][0])\n",
                             kDejaVuSansFile, codes});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is the units per em, then one advance per character in the order sent.
    std::istringstream in(r.out);
    long em = 0;
    in >> em;
    std::vector<long> advances;
    for (long a; in >> a;)
        advances.push_back(a);
    ASSERT_EQ(advances.size(), chars.size());
    EXPECT_EQ(advances[0], 1401);  // DejaVu Sans "A"
    // With 2048 units per em this is (1024 + 16 * 1401) / 2048 = 23440 / 2048, which gives 11;
    // without the added half it would be 10.
    EXPECT_EQ(qt_GetCharWidth(font, 0, 16, u'A'), 11);
    for (int size : {12, 16, 23, 40}) {
        long sum = 0;
        for (size_t i = 0; i < chars.size(); i++) {
            // Adding half an em before the integer division rounds to the nearest pixel.
            const long expected = (em / 2 + size * advances[i]) / em;
            EXPECT_EQ(qt_GetCharWidth(font, 0, size, chars[i]), expected) << size << " " << i;
            // Sums the rounded widths, which can differ from rounding the sum once.
            sum += expected;
        }
        std::vector<unsigned short> units(chars.begin(), chars.end());
        // The count passed below is 8 for six characters, so the W after the zero is in reach. A
        // walk that went on would add its width and miss the sum.
        units.push_back(0);
        units.push_back(u'W');
        // Stops at the zero unit.
        EXPECT_EQ(qt_FastGetTextWidth(font, 0, size, units.data(), static_cast<int>(units.size())), sum);
    }
}

TEST_F(EngineTest, BitImageRowsAreWholeBytesWithUnusedBitsClear)
{
    qt_font_entry* font = install(kDejaVuSansFile);
    // At 20 pixels the first W alone is wider than either image, so ink reaches the right edge
    // where the spare bit begins.
    const std::u16string text = u"WWWW";
    // Both widths take two bytes per row; at 15 the lowest bit of the second byte belongs to no
    // pixel.
    for (int width : {16, 15}) {
        qt_string_image_bw* bw = qt_GetStringImageBW(font, text.data(), 4, width, 20, 0xFFFFFF, 0, 0);
        ASSERT_NE(bw, nullptr);
        EXPECT_EQ(bw->width, width);
        int lit = 0;
        for (int y = 0; y < 20; y++) {
            for (int b = 0; b < 2; b++)
                lit += __builtin_popcount(bw->bits[y * 2 + b]);
            if (width == 15) {
                EXPECT_EQ(bw->bits[y * 2 + 1] & 1, 0) << y;
            }
        }
        // Guards against a blank image, which would pass the check on the spare bit.
        EXPECT_GT(lit, 0);
        qt_DeleteStringImageBW(bw);
    }
}

TEST_F(EngineTest, WithoutAFontOrRoomNothingIsMeasuredOrMade)
{
    qt_font_entry* font = install(kDejaVuSansFile);
    const std::u16string text = u"Ab";
    Target t(16, 16, 0);
    EXPECT_EQ(qt_GetTextWidth(nullptr, 16, 16, text.data(), 2, QT_UTF16LE, 0, 0), -1);
    EXPECT_EQ(qt_GetCharWidth(nullptr, 0, 16, u'A'), -1);
    int out = -7;
    // Without a font the fit gives 0, not the -1 of the width calls, and still overwrites the
    // output.
    EXPECT_EQ(qt_GetTextBytes_Ext(&t.target, 5, nullptr, 16, 16, text.data(), 2, QT_UTF16LE, 0, 0, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(qt_GetStringImage(nullptr, text.data(), 2, 20, 16, 0xFFFFFF, 0, 0), nullptr);
    EXPECT_EQ(qt_GetStringImageBW(nullptr, text.data(), 2, 20, 16, 0xFFFFFF, 0, 0), nullptr);
    // 40000 * 40000 is 1.6 billion and fits an int, but the doubled block does not. 70000 is over
    // the 65535 a 16-bit field holds, and 131072 squared is 2^34, which would wrap to 0 in 32
    // bits.
    struct Size {
        int width, height;
    };
    // Empty, or a block whose size does not fit an int (or the target's fields).
    for (Size s : {Size{0, 16}, Size{16, 0}, Size{-4, 16}, Size{40000, 40000}, Size{70000, 2}, Size{65536 * 2, 65536 * 2}})
        EXPECT_EQ(qt_GetStringImage(font, text.data(), 2, s.width, s.height, 0xFFFFFF, 0, 0), nullptr)
            << s.width << "x" << s.height;
    // Null is accepted, so a caller can delete the result of a failed request without a check.
    qt_DeleteStringImage(nullptr);
    qt_DeleteStringImageBW(nullptr);
}

TEST_F(EngineTest, LongTextsInEveryEncodingStayInsideTheirLists)
{
    qt_font_entry* font = install(kDejaVuSansFile);
    Target t(16, 16, 0);
    // 700 characters: past the fitting scan and past the small on-stack list.
    std::u16string le(700, u'W');
    std::string be;
    // Writes the high byte first. The length passed below stays 700 in each encoding, because it
    // counts characters and not bytes.
    for (char16_t ch : le)
        be += static_cast<char>(ch >> 8), be += static_cast<char>(ch & 0xFF);
    std::string utf8(700, 'W');
    const int width = qt_GetTextWidthExt(&t.target, font, 16, 16, le.data(), 700, QT_UTF16LE, 0, 0);
    EXPECT_EQ(qt_GetTextWidthExt(&t.target, font, 16, 16, be.data(), 700, QT_UTF16BE, 0, 0), width);
    EXPECT_EQ(qt_GetTextWidthExt(&t.target, font, 16, 16, utf8.data(), 700, QT_UTF8, 0, 0), width);
    // The scan stops after 512 characters' entries.
    int out = 0;
    // The limit leaves room for 699 characters, but the scan ends first: 512 characters of two
    // bytes give 1024.
    EXPECT_EQ(qt_GetTextBytes_Ext(&t.target, width - 1, font, 16, 16, le.data(), 700, QT_UTF16LE, 0, 0, &out), 1024);
    // All characters are the same, so the total divides evenly by 700 and the quotient is one W's
    // advance.
    EXPECT_EQ(out, width / 700 * 512);
    EXPECT_EQ(qt_GetTextBytes(&t.target, width - 1, font, 16, 16, be.data(), 700, QT_UTF16BE, 0, 0), 1024);
}

}  // namespace
