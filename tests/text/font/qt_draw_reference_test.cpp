// Plain text on both of the system's pixel types, compared byte for byte with
// tests/support/text_reference.py, which redoes the drawing with
// python3-freetype from the engine's rules rather than from its code.
#include "text/font/qt_draw_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"

namespace {

// One drawing to compare. The rows in all_cases fill the fields by position and leave the tail at
// its defaults, so a new field belongs at the end.
struct ReferenceCase {
    const char* name;
    const char* font;
    // Position in the engine's fonts list, which equals the face's place in its file because each
    // test installs a single file.
    int face_index;
    int size;
    int pixel_type;
    int screen_angle = 0;
    int text_angle = 0;
    // A share of 1000: 1000 leaves the spacing alone, 500 halves it.
    int eng_space = 1000;
    unsigned attribute = 0;
    // Two Latin letters, a Hangul syllable, a Hiragana letter and an ideograph. DejaVu Sans lacks
    // the ideograph, so its cases also cover the not-defined glyph.
    const char16_t* text = u"Ag\uAC00\u3042\u4E2D";
    const char* text_name = "";
};

// GoogleTest wants unique names of letters, digits and underscores. Values at their default are
// left out, so size 16, type 1 and screen angle 90 give MicroHei_16_type1_screen90. The face index
// and the text itself are not included: cases differing only there need another name or text_name.
std::string name_of(const ReferenceCase& c)
{
    std::string name = std::string(c.name) + c.text_name + "_" + std::to_string(c.size) + "_type" + std::to_string(c.pixel_type);
    if (c.screen_angle != 0)
        name += "_screen" + std::to_string(c.screen_angle);
    if (c.text_angle != 0)
        name += "_text" + std::to_string(c.text_angle);
    if (c.eng_space != 1000)
        name += "_space" + std::to_string(c.eng_space);
    if (c.attribute != 0)
        name += "_attribute" + std::to_string(c.attribute);
    return name;
}

std::vector<ReferenceCase> all_cases()
{
    std::vector<ReferenceCase> cases;
    // 10, 11, 23 and 24 lie on both sides of the range that is hinted on a screen, and 600 lies
    // above the 512 at which sizes stop.
    for (int size : {10, 11, 16, 23, 24, 40, 127, 128, 200, 600}) {
        for (int type : {0, 1}) {
            cases.push_back({"MicroHei", kMicroHeiFile, 0, size, type});
            cases.push_back({"DejaVuSans", kDejaVuSansFile, 0, size, type});
        }
    }
    for (int type : {0, 1}) {
        for (int size : {16, 40}) {
            for (int angle : {30, 90})
                cases.push_back({"MicroHei", kMicroHeiFile, 0, size, type, 0, angle});
            for (int screen : {90, 180, 270})
                cases.push_back({"MicroHei", kMicroHeiFile, 0, size, type, screen, 0});
            // Single bits first, then pairs: 0x3, 0x104 and 0x18 each set two.
            for (unsigned attribute : {0x1u, 0x2u, 0x3u, 0x4u, 0x8u, 0x10u, 0x40u, 0x100u, 0x200u, 0x104u, 0x18u})
                cases.push_back({"MicroHei", kMicroHeiFile, 0, size, type, 0, 0, 1000, attribute});
        }
        // Combinations the loops miss: halved spacing alone, halved spacing with an attribute, and
        // both angles turned together with one.
        cases.push_back({"DejaVuSans", kDejaVuSansFile, 0, 16, type, 0, 0, 500});
        cases.push_back({"MicroHei", kMicroHeiFile, 0, 23, type, 0, 0, 500, 1});
        cases.push_back({"MicroHei", kMicroHeiFile, 0, 24, type, 90, 30, 1000, 2});
    }
    // Neighbouring glyphs whose coverage adds up past full.
    cases.push_back({"MicroHei", kMicroHeiFile, 0, 12, 0, 0, 0, 1000, 0,
                     u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u03BA\u03B5\u03AF\u03BC\u03B5\u03BD\u03BF", "Greek"});
    cases.push_back({"ZenHeiSharp", kZenHeiFile, 2, 16, 0});
    cases.push_back({"ZenHeiSharp", kZenHeiFile, 2, 16, 1});
    return cases;
}

// The engine is started and ended around each case, so glyphs cached by one case cannot help or
// spoil the next.
class DrawReferenceTest : public DeviceRootTest, public ::testing::WithParamInterface<ReferenceCase> {
protected:
    void SetUp() override { qt_InitFontEngine(0, 1 << 20); }
    void TearDown() override { qt_TermFontEngine(0, 0); }
};

TEST_P(DrawReferenceTest, MatchesPythonFreetype)
{
    const ReferenceCase& c = GetParam();
    std::string path = install_test_font(root, c.font, "face.ttc");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    qt_font_entry* font = fonts[c.face_index];

    const std::u16string text = c.text;
    const int n = static_cast<int>(text.size());
    // Only the canvas is sized with the capped value; the drawing and the script both get the
    // uncapped size.
    const int px = std::min(c.size, 512);
    const bool turned = c.screen_angle != 0 || c.text_angle != 0;
    // Turned text starts from the middle of a square (or near a corner of the screen).
    const int width = turned ? 6 * px + 20 : n * px + px / 2 + 10;
    const int height = turned ? 6 * px + 20 : px * 3 / 2 + 10;
    const int x = c.text_angle != 0 ? width / 2 : 4, y = c.text_angle != 0 ? height / 2 : 2;
    const int bytes = c.pixel_type == 0 ? 1 : 2;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bytes, 0);
    // The 16-bit canvas starts at 0x4208 rather than black, so blending with what lies beneath is
    // compared too. The coverage canvas must start at zero because coverage is added to it.
    if (c.pixel_type == 1)
        for (size_t i = 0; i < pixels.size(); i += 2)
            pixels[i] = 0x08, pixels[i + 1] = 0x42;
    qt_video_target target{};
    target.width = static_cast<uint16_t>(width);
    target.height = static_cast<uint16_t>(height);
    target.stride = static_cast<uint16_t>(width * bytes);
    target.bits_per_pixel = static_cast<uint16_t>(8 * bytes);
    target.pixel_type = static_cast<uint8_t>(c.pixel_type);
    target.pixels = pixels.data();
    target.screen_angle = c.screen_angle;
    target.text_angle = c.text_angle;
    qt_SetClipRect(&target, 0, 0, width, height);
    // Set for each case, including the plain ones, as the spacing is engine state and not part of
    // the target.
    qt_SetCharSpace(c.eng_space, 1000);
    std::vector<uint16_t> units(text.begin(), text.end());
    // The result counts characters, so n means none was dropped before the pixels are compared.
    ASSERT_EQ(qt_DrawText(&target, font, x, y, c.size, c.size, units.data(), static_cast<int>(units.size()), 0,
                          0xFFFFFF, c.attribute, 4, nullptr),
              n);

    // The text travels as four hex digits per unit, which keeps it clear of the command line's
    // encoding: "Ag" becomes 00410067.
    std::string hex;
    char digits[8];
    for (uint16_t u : units) {
        std::snprintf(digits, sizeof digits, "%04x", u);
        hex += digits;
    }
    // Arguments go by position, so their order must stay in step with the script.
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/support/text_reference.py",
                             c.font, std::to_string(c.face_index), std::to_string(c.size),
                             std::to_string(c.pixel_type), std::to_string(width), std::to_string(height),
                             std::to_string(x), std::to_string(y), hex, std::to_string(c.screen_angle),
                             std::to_string(c.text_angle), std::to_string(c.eng_space), std::to_string(c.attribute)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    int differing_rows = 0;
    // The script prints a line per row, with two hex digits for a coverage pixel and four for a
    // 16-bit one, and no separators.
    for (int y = 0; y < height; y++) {
        ASSERT_TRUE(std::getline(in, line)) << y;
        std::string ours;
        for (int x = 0; x < width; x++) {
            if (c.pixel_type == 0) {
                std::snprintf(digits, sizeof digits, "%02x", pixels[static_cast<size_t>(y) * width + x]);
            } else {
                uint16_t v;
                std::memcpy(&v, &pixels[(static_cast<size_t>(y) * width + x) * 2], 2);
                std::snprintf(digits, sizeof digits, "%04x", v);
            }
            ours += digits;
        }
        // All differing rows are counted but only the first three are printed, as a row can be
        // thousands of digits long.
        if (ours != line && differing_rows++ < 3)
            ADD_FAILURE() << "row " << y << "\n ours " << ours << "\n python " << line;
    }
    EXPECT_EQ(differing_rows, 0);
    // After the rows comes one more line with the text's width, checked against what the drawing
    // call left in qt_CurrentTextWidth.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "width " + std::to_string(qt_CurrentTextWidth));
}

INSTANTIATE_TEST_SUITE_P(Faces, DrawReferenceTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return name_of(info.param); });

}  // namespace
