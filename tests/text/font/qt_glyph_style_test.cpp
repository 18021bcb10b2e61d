/*
 * Checks the glyph styling steps: rotation and perspective matrices, bold, oblique and blur on a
 * loaded glyph slot, the translation of hint switches into FreeType flags, and the size bound on
 * outlines. Expected values come from arithmetic, from numpy or from a copy taken before the
 * operation, since most operations change their input in place. The slot tests need a running
 * engine for its FreeType library and allocator. The others work on globals, and the hint test
 * puts the antialias switches back when it is done.
 */
#include "text/font/qt_glyph_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include FT_TRIGONOMETRY_H

#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "text/font/qt_font_engine.h"
#include "text/font/qt_memory.h"

namespace {

TEST(RotationTest, AnglesOfTheScreenAndTheTextMakeOneRotation)
{
    struct Case {
        int screen, text, angle;
        FT_Fixed xx, xy, yx, yy;
    };
    // The rotation is 360 - screen - text, or 0 when both are 0: 270 and 180 give -90, and 330
    // alone gives 30. The matrix holds cosine and sine in 16.16, so 30 degrees gives 0.8660 ×
    // 65536 = 56756 and 0.5 × 65536 = 32768. The angles -90 and 270 share one matrix.
    const Case cases[] = {
        {0, 0, 0, 0x10000, 0, 0, 0x10000},
        {90, 0, 270, 0, 0x10000, -0x10000, 0},
        {180, 0, 180, -0x10000, 0, 0, -0x10000},
        {270, 180, -90, 0, 0x10000, -0x10000, 0},
        {0, 330, 30, 56756, -32768, 32768, 56756},
    };
    for (const Case& c : cases) {
        // A fresh target starts with both angles at 0, so no case inherits from the one before.
        qt_video_target target{};
        qt_SetRotateScreenAngle(&target, c.screen);
        qt_SetRotateTextAngle(&target, c.text);
        EXPECT_EQ(target.screen_angle, c.screen);
        // Checked after both setters, because the result depends on the pair.
        EXPECT_EQ(qt_RotateAngle, c.angle) << c.screen << "/" << c.text;
        EXPECT_EQ(qt_transform, c.angle != 0);
        EXPECT_EQ(qt_trans_matrix.xx, c.xx) << c.angle;
        EXPECT_EQ(qt_trans_matrix.xy, c.xy) << c.angle;
        EXPECT_EQ(qt_trans_matrix.yx, c.yx) << c.angle;
        EXPECT_EQ(qt_trans_matrix.yy, c.yy) << c.angle;
    }
    qt_SetRotateTextAngle(nullptr, 90);  // nothing to store into
    qt_SetRotateScreenAngle(nullptr, 90);

    // The point lies 10 to the right of the centre (100, 50). The turn changes the offset (10, 0)
    // into (0, 10) and writes the result back through the pointers.
    int x = 110, y = 50;
    EXPECT_EQ(qt_RotatePoint(100, 50, &x, &y, 270), 0) << "a quarter turn";
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(qt_GetHorzMetrics(), 0);
}

TEST(PerspectiveTest, MatricesMatchTheHomographyNumpySolves)
{
    // Fills both global matrices, which the transforms below read.
    qt_get_trapezoid_metrix();
    // numpy's solution through the four corners of each quadrilateral.
    const char* script = R"PY(
import numpy as np
def homography(dst):
    src = [(256, 300), (768, 300), (256, 812), (768, 812)]
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); rhs.append(u)
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y]); rhs.append(v)
    h = np.linalg.solve(np.array(rows, float), np.array(rhs, float))
    return list(h) + [1.0]
for dst in ([(100, 0), (450, 0), (0, 500), (500, 500)], [(0, 0), (500, 0), (100, 500), (450, 500)]):
    print(" ".join("%.17g" % v for v in homography(dst)))
)PY";
    // Four corner pairs give eight equations for eight unknowns, with the ninth element fixed at
    // 1. Seventeen digits are enough to carry a double through text without loss.
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    // In the order in which the script prints its two quadrilaterals.
    const qt_mat3* ours[] = {&qt_trapezoid_matrix, &qt_trapezoid_matrix2};
    for (const qt_mat3* m : ours) {
        // A homography is defined only up to a common factor. The script's last element is 1 and
        // the engine's is not, so the engine's elements are divided by it first.
        const double scale = (*m)[2][2];
        for (int i = 0; i < 9; i++) {
            double expected;
            ASSERT_TRUE(in >> expected);
            EXPECT_NEAR((*m)[i / 3][i % 3] / scale, expected, 1e-9) << i;
        }
    }
    // The engine's scale makes the divisor 1 on the source's top edge, y = 300. At y = 0 it is 1 +
    // 0.3 × 300 / 512.
    EXPECT_DOUBLE_EQ(qt_trapezoid_matrix[2][2], 1.17578125);
    EXPECT_NEAR(qt_trapezoid_matrix2[2][2], 0.74888, 1e-5);

    struct Case {
        bool second;
        long x, y, ox, oy;
    };
    // The centre of the source square lands where the target's diagonals cross, at (264.7, 205.9)
    // for the first matrix, and the fraction is cut off. Cutting goes toward zero: the origin,
    // outside the square, gives -13.95 and becomes -13.
    const Case cases[] = {{false, 512, 556, 264, 205}, {true, 512, 556, 264, 294}, {false, 0, 0, -13, -174}};
    for (const Case& c : cases) {
        long ox, oy;
        (c.second ? qt_matrix3_transform_point2 : qt_matrix3_transform_point)(c.x, c.y, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y;
    }

    // For (2, 2) the rows give 5, 7 and 2 - 2 + 0 = 0. Dividing by that last value would be
    // undefined, so the first two come back as they are.
    qt_mat3 flat = {{2, 0, 1}, {0, 3, 1}, {1, -1, 0}};
    double x, y;
    mat3_transform_point(flat, 2, 2, &x, &y);  // w = 0 counts as 1
    EXPECT_DOUBLE_EQ(x, 5);
    EXPECT_DOUBLE_EQ(y, 7);

    FT_Vector point = {512, 556};
    qt_Vector_Transform3(&point, nullptr);
    EXPECT_EQ(point.x, 512) << "nothing without the marker";
    // With a non-null second argument the point is changed in place, to the same result as the
    // second matrix gave above.
    qt_Vector_Transform32(&point, &point);
    EXPECT_EQ(point.x, 264);
    EXPECT_EQ(point.y, 294);
}

// A face of the engine's library at a pixel size, for the slot operations.
class SlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, because it creates the library the face is opened in.
        qt_InitFontEngine(0, 200000);
        image_ = read_host_file(kMicroHeiFile);
        // FreeType reads from this memory for as long as the face is open and does not copy it, so
        // the bytes are kept in a member.
        ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(image_.data()),
                                     static_cast<FT_Long>(image_.size()), 0, &face_),
                  0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face_, 16, 16), 0);
    }
    void TearDown() override
    {
        // The face goes before the engine, since ending the engine takes the library with it.
        FT_Done_Face(face_);
        qt_Attribute = 0;
        qt_TermFontEngine(0, 0);
    }
    // A face has a single slot that each load overwrites, so tests must copy what they want to
    // compare. Hinting is off by default so that outline points are not moved to the pixel grid.
    FT_GlyphSlot load(FT_UInt32 code, FT_Int32 flags = FT_LOAD_NO_HINTING)
    {
        EXPECT_EQ(FT_Load_Glyph(face_, FT_Get_Char_Index(face_, code), flags), 0);
        return face_->glyph;
    }
    std::string image_;
    FT_Face face_ = nullptr;
};

TEST_F(SlotTest, EmboldeningGrowsOutlinesByFourStrengthsAndBitmapsByWholePixels)
{
    // The em in 26.6 units: 16 pixels × 64. The emboldening strengths are fractions of it.
    EXPECT_EQ(FT_MulFix(face_->units_per_EM, face_->size->metrics.y_scale), 1024);
    struct Case {
        void (*embolden)(FT_GlyphSlot);
        FT_Pos growth;  // 4 × (1024 / 80) and 4 × (1024 / 256)
    };
    // The division drops its fraction before the multiplication: 1024 / 80 is 12.8, cut to 12,
    // which makes 48 and not 51.
    const Case cases[] = {{qt_GlyphSlot_Embolden, 48}, {qt_GlyphSlot_SemiEmbolden, 16}};
    for (const Case& c : cases) {
        FT_GlyphSlot slot = load(0x4E2D);
        FT_Glyph_Metrics before = slot->metrics;
        FT_Vector advance = slot->advance;
        c.embolden(slot);
        EXPECT_EQ(slot->advance.x - advance.x, c.growth);
        EXPECT_EQ(slot->advance.y - advance.y, c.growth);
        EXPECT_EQ(slot->metrics.width - before.width, c.growth);
        EXPECT_EQ(slot->metrics.height - before.height, c.growth);
        EXPECT_EQ(slot->metrics.horiAdvance - before.horiAdvance, c.growth);
        // The vertical origin moves left by half the growth, 24 or 8, which keeps the wider glyph
        // centred on it.
        EXPECT_EQ(slot->metrics.vertBearingX - before.vertBearingX, -c.growth / 2);
    }

    // A rendered glyph: 12 / 64 pixel rounds down to none, so one pixel wider only.
    FT_GlyphSlot slot = load(0x4E2D);
    // From here the slot holds a bitmap, so the same function takes its bitmap path, which works
    // in whole pixels.
    ASSERT_EQ(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL), 0);
    unsigned rows = slot->bitmap.rows, width = slot->bitmap.width;
    FT_Int top = slot->bitmap_top;
    FT_Pos advance = slot->advance.x;
    qt_GlyphSlot_Embolden(slot);
    EXPECT_EQ(slot->bitmap.width, width + 1);
    EXPECT_EQ(slot->bitmap.rows, rows);
    EXPECT_EQ(slot->bitmap_top, top);
    // The advance is in 26.6 units, so 64 is the one added pixel.
    EXPECT_EQ(slot->advance.x - advance, 64);
}

TEST_F(SlotTest, ObliquesShearByThreeSixteenthsEitherWay)
{
    struct Case {
        void (*shear)(FT_GlyphSlot);
        double factor;
    };
    const Case cases[] = {{qt_GlyphSlot_Oblique, 0.1875}, {qt_GlyphSlot_Oblique2, -0.1875}};
    for (const Case& c : cases) {
        FT_GlyphSlot slot = load('l');
        // The shear overwrites the slot's points, so they are compared with a separate copy. That
        // copy has its own arrays and is freed with FT_Outline_Done.
        FT_Outline copy;
        ASSERT_EQ(FT_Outline_New(library, slot->outline.n_points, slot->outline.n_contours, &copy), 0);
        FT_Outline_Copy(&slot->outline, &copy);
        FT_Pos advance = slot->advance.x;
        c.shear(slot);
        for (int i = 0; i < copy.n_points; i++) {
            // A point 64 units high moves by 12 to the right or left. The tolerance of one unit
            // covers rounding to whole 26.6 units.
            EXPECT_NEAR(slot->outline.points[i].x, copy.points[i].x + c.factor * copy.points[i].y, 1.0) << i;
            EXPECT_EQ(slot->outline.points[i].y, copy.points[i].y);
        }
        EXPECT_EQ(slot->advance.x, advance) << "advances unchanged";
        FT_Outline_Done(library, &copy);
    }
}

TEST_F(SlotTest, BlursSpreadEachPixelOverTheirBox)
{
    struct Case {
        int box;
        unsigned char value;
    };
    // The pixel's 255 is shared evenly over the box and the fraction dropped: 255 / 25 = 10.2 and
    // 255 / 9 = 28.3.
    const Case cases[] = {{5, 10}, {3, 28}};
    for (const Case& c : cases) {
        // The dot is rendered only to get a slot in bitmap form. Its pixels are replaced below.
        FT_GlyphSlot slot = load('.');
        ASSERT_EQ(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL), 0);
        // One full pixel in place of the dot.
        ft_free(nullptr, slot->bitmap.buffer);
        // The replacement has to come from the engine's allocator, because the slot's buffer is
        // released through it later.
        slot->bitmap.buffer = static_cast<unsigned char*>(ft_alloc(nullptr, 1));
        slot->bitmap.buffer[0] = 255;
        slot->bitmap.rows = slot->bitmap.width = 1;
        slot->bitmap.pitch = 1;
        slot->bitmap_left = 5;
        slot->bitmap_top = 5;
        ASSERT_EQ(qt_blur_bitmap(slot, c.box), 0);
        EXPECT_EQ(slot->bitmap.rows, static_cast<unsigned>(c.box));
        EXPECT_EQ(slot->bitmap.width, static_cast<unsigned>(c.box));
        EXPECT_EQ(slot->bitmap.pitch, c.box);
        // The bitmap grows by half the box on each side, so a box of 5 moves left from 5 to 3 and
        // top from 5 to 7.
        EXPECT_EQ(slot->bitmap_left, 5 - c.box / 2);
        EXPECT_EQ(slot->bitmap_top, 5 + c.box / 2);
        // The pitch equals the width, so the rows have no padding and one index runs over the
        // whole box.
        for (int i = 0; i < c.box * c.box; i++)
            EXPECT_EQ(slot->bitmap.buffer[i], c.value) << c.box << " " << i;
    }
}

TEST(HintSwitchTest, SwitchesBecomeLoadFlagsAndTheRenderModeStays)
{
    struct Case {
        int h, v, aa;
        FT_Int32 flags;  // what the key carries
        FT_Int32 load;   // what FreeType gets
    };
    const FT_Int32 base = 0x200 | FT_LOAD_FORCE_AUTOHINT;
    // Both switches, or the horizontal one alone, give the normal target, and the vertical one
    // alone gives light. With neither, hinting is turned off and the autohinter flag dropped. A
    // key that already forbids hinting wins over the switches, and without antialiasing the target
    // is mono.
    const Case cases[] = {
        {1, 1, 1, base | FT_LOAD_TARGET_LCD, 0x200 | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL},
        {1, 0, 1, base | FT_LOAD_TARGET_LIGHT, 0x200 | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL},
        {0, 1, 1, base, 0x200 | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT},
        {0, 0, 1, base | FT_LOAD_TARGET_LIGHT, 0x200 | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LIGHT},
        {1, 1, 1, base | FT_LOAD_NO_HINTING, 0x200 | FT_LOAD_NO_HINTING},
        {1, 1, 0, 0x20200 | FT_LOAD_FORCE_AUTOHINT, 0x200 | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_MONO},
    };
    for (const Case& c : cases) {
        HORIZONTAL_HINT = c.h;
        VERTICAL_HINT = c.v;
        antialias = c.aa;
        // The render flag is added to the input and is absent from every expected result: the
        // function must strip it, so loading does not render.
        EXPECT_EQ(qt_autohint_flags(c.flags | FT_LOAD_RENDER), c.load) << c.h << c.v << " " << std::hex << c.flags;
    }
    // The start value, which the settings test also expects.
    antialias = 1;

    struct Mode {
        int aa;
        FT_Int32 flags;
        FT_Render_Mode mode;
    };
    // The target bits select the mode, and the monochrome flag alone also means mono. With
    // qt_antialiase at 0 even an LCD target becomes mono. This is a different variable from
    // antialias, which the load flags above depend on.
    const Mode modes[] = {
        {1, FT_LOAD_TARGET_LCD, FT_RENDER_MODE_LCD},     {1, FT_LOAD_TARGET_LCD_V, FT_RENDER_MODE_LCD_V},
        {1, FT_LOAD_TARGET_LIGHT, FT_RENDER_MODE_LIGHT}, {1, FT_LOAD_TARGET_MONO, FT_RENDER_MODE_MONO},
        {1, FT_LOAD_MONOCHROME, FT_RENDER_MODE_MONO},    {1, 0, FT_RENDER_MODE_NORMAL},
        {0, FT_LOAD_TARGET_LCD, FT_RENDER_MODE_MONO},
    };
    for (const Mode& m : modes) {
        qt_antialiase = m.aa;
        EXPECT_EQ(qt_render_mode(m.flags), m.mode) << std::hex << m.flags;
    }
    qt_antialiase = 1;
}

}  // namespace

namespace {

TEST(GlyphBoundTest, OutlinesBeyondSixteenEmsOrAnEightEmGlyphAtTheLargestSizeAreNotRendered)
{
    struct Case {
        long width, height;  // pixels
        int ppem;
        bool fits;
    };
    // At 16 pixels per em the width limit falls between 319 and 320, and 320 is sixteen ems plus
    // 64. At 600, 9000 is refused although sixteen ems would be 9600, so the allowance stops
    // growing with the size. The 5000 square is within sixteen ems on each side and fails on its
    // area, where 4500 still passes.
    const Case cases[] = {
        {4096, 4096, 512, true}, {4500, 4500, 512, true}, {8000, 100, 512, true}, {9000, 10, 600, false},
        {5000, 5000, 512, false}, {300, 300, 16, true}, {319, 100, 16, true}, {320, 100, 16, false},
    };
    for (const Case& c : cases) {
        // Two opposite corners are enough to set the bounding box. It starts one pixel left of and
        // below the origin and spans one pixel less than the case names: 320 gives -64 to 20352,
        // which is 319 × 64 units.
        FT_Vector points[2] = {{-64, -64}, {(c.width - 1) * 64 - 64, (c.height - 1) * 64 - 64}};
        char tags[2] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
        // Holds the index of the contour's last point, so both points belong to one contour.
        short contours[1] = {1};
        // The outline only points at the local arrays, so nothing is freed afterwards.
        FT_Outline outline{};
        outline.n_points = 2;
        outline.n_contours = 1;
        outline.points = points;
        outline.tags = tags;
        outline.contours = contours;
        EXPECT_EQ(qt_outline_fits(&outline, c.ppem), c.fits) << c.width << "x" << c.height << " at " << c.ppem;
    }
}

}  // namespace
