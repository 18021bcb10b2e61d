// The palette of index layers and the compositing of layers onto targets.
#include "text/draw/qt_blend_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A pixel buffer with the target that describes it. The target points into the vector's storage,
// so a copied Surface would still have its target aimed at the first one's pixels; the tests build
// each one in place.
struct Surface {
    int bytes;
    std::vector<unsigned char> pixels;
    qt_video_target target{};
    // The stride has to be in the target before the fill loop, since set() finds its rows through
    // it. Rows carry no padding: 8 pixels of 4 bytes make a stride of 32.
    Surface(int w, int h, int pixel_type, int pixel_bytes, uint32_t fill = 0) : bytes(pixel_bytes)
    {
        pixels.resize(static_cast<size_t>(w) * h * pixel_bytes);
        target.width = static_cast<uint16_t>(w);
        target.height = static_cast<uint16_t>(h);
        target.stride = static_cast<uint16_t>(w * pixel_bytes);
        target.bits_per_pixel = static_cast<uint16_t>(8 * pixel_bytes);
        target.pixel_type = static_cast<uint8_t>(pixel_type);
        target.pixels = pixels.data();
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                set(x, y, fill);
    }
    // Copies just the pixel's own bytes into a zeroed word, so on a little-endian host a 16-bit
    // pixel reads as 0x0000nnnn and compares directly with the expected values.
    uint32_t get(int x, int y) const
    {
        uint32_t v = 0;
        std::memcpy(&v, &pixels[static_cast<size_t>(y) * target.stride + x * bytes], bytes);
        return v;
    }
    void set(int x, int y, uint32_t v) { std::memcpy(&pixels[static_cast<size_t>(y) * target.stride + x * bytes], &v, bytes); }
};

// Fills the global table from twelve ramp colours and four alpha colours. The top bytes 0xAA and
// 0xEE are there to show that they do not reach the table: ramp entries come out with 0xFF on top
// and alpha entries with an alpha made from their column.
void build_palette()
{
    uint32_t ramps[12];
    for (int i = 0; i < 12; i++)
        ramps[i] = 0xAA000000u | static_cast<uint32_t>(0x123456 + i * 0x111111);
    // White replaces the computed colour, so that the last ramp tests the upper limit.
    ramps[11] = 0x00FFFFFF;
    const uint32_t alphas[4] = {0xEE112233, 0x00FF0000, 0x0000FF00, 0x000000FF};
    qt_GenColorLookUpTable(ramps, alphas);
}

TEST(ColourLookUpTest, RampsAndAlphaRows)
{
    // This holds only while nothing in the process has built the table, so the test has to run
    // ahead of the ones that call build_palette().
    for (uint32_t entry : qt_ColorLookUpTable)
        ASSERT_EQ(entry, 0u) << "zero until built";
    build_palette();
    // The expected ramp channels follow 15 + column x (high nibble + 1). For 0x123456 the nibbles
    // are 1, 3 and 5, so column 1 gives 17, 19, 21 (0x111315) and column 15 gives 45, 75, 105
    // (0x2D4B69).
    EXPECT_EQ(qt_ColorLookUpTable[0], 0xFF0F0F0Fu);
    EXPECT_EQ(qt_ColorLookUpTable[1], 0xFF111315u);
    EXPECT_EQ(qt_ColorLookUpTable[2], 0xFF13171Bu);
    EXPECT_EQ(qt_ColorLookUpTable[15], 0xFF2D4B69u);
    // For white this is 15 + 15 x 16 = 255, the most a channel can hold, so no clamping is needed.
    EXPECT_EQ(qt_ColorLookUpTable[11 * 16 + 15], 0xFFFFFFFFu) << "high nibbles 15 end at 255";
    // At column 0 the colour has no share, so each ramp starts at the same grey.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(qt_ColorLookUpTable[i * 16], 0xFF0F0F0Fu) << i;
    // Rows 12 to 15 keep their colour and take alpha from the column as column x 16 + 15: 0x0F,
    // 0x1F and so on to 0xFF. Index 0xC5 is row 12, column 5, hence alpha 0x5F.
    EXPECT_EQ(qt_ColorLookUpTable[12 * 16], 0x0F112233u);
    EXPECT_EQ(qt_ColorLookUpTable[12 * 16 + 1], 0x1F112233u);
    EXPECT_EQ(qt_ColorLookUpTable[12 * 16 + 15], 0xFF112233u);
    EXPECT_EQ(qt_ColorLookUpTable[0xC5], 0x5F112233u);
    EXPECT_EQ(qt_ColorLookUpTable[15 * 16 + 3], 0x3F0000FFu);
}

TEST(BlendTargetTest, OnePixelRules)
{
    // The indexed case reads the global palette, so it is built here rather than left to another
    // test.
    build_palette();
    struct Case {
        const char* what;
        int dtype, dbytes;
        uint32_t d;
        int stype, sbytes;
        uint32_t s;
        uint32_t colour;
        // For index 0xC5 the weights are 95 and 255 - 95 = 160. Red is 17 x 95 + 255 x 160 =
        // 42415, and >> 11 divides by 256 and drops three more bits for the 5-bit lane, giving 20.
        // Green shifts by 10 for its 6 bits and gives 42, blue gives 22, so the word is 0xA556.
        uint32_t expected;
    } cases[] = {
        {"index 255 is skipped", 1, 2, 0x1234, 13, 1, 0xFF, 0xFFFFFF, 0x1234},
        {"index 0 is skipped", 1, 2, 0x1234, 13, 1, 0x00, 0xFFFFFF, 0x1234},
        // 0xC5: alpha 0x5F toward 0x112233 over white.
        {"index through the palette", 1, 2, 0xFFFF, 13, 1, 0xC5, 0,
         static_cast<uint32_t>(((0x11 * 0x5F + 255 * 160) >> 11) << 11 | ((0x22 * 0x5F + 255 * 160) >> 10) << 5 |
                               ((0x33 * 0x5F + 255 * 160) >> 11))},
        {"565 mask full", 1, 2, 0x0000, 1, 2, 0xFFFF, 0xFFFFFF, 0xFFFF},
        {"565 mask 0 skipped", 1, 2, 0x1234, 1, 2, 0x0000, 0xFFFFFF, 0x1234},
        {"OSD32 opaque own colour", 1, 2, 0x0000, 14, 4, 0xFFFFFFFF, 0, 0xFFFF},
        {"OSD32 BRG opaque red", 1, 2, 0x0000, 28, 4, 0xFF0000FF, 0, 0xF800},
        {"XOR layer key skipped", 1, 2, 0x1234, 20, 2, 0xF81F, 0xFFFFFF, 0x1234},
        {"blend layer key skipped", 1, 2, 0x1234, 22, 2, 0xF81F, 0xFFFFFF, 0x1234},
        {"blend layer colour replaces", 1, 2, 0x1234, 22, 2, 0x07E0, 0xFFFFFF, 0x07E0},
        {"blend layer colour onto 32-bit", 7, 4, 0xAA123456, 22, 2, 0x07E0, 0xFFFFFF, 0x0007FF07},
        {"blend layer key onto 32-bit", 7, 4, 0xAA123456, 22, 2, 0xF81F, 0xFFFFFF, 0xAA123456},
        {"OSD16 opaque", 1, 2, 0x0000, 23, 2, 0xFFFF, 0, 0xFFFF},
        {"ARGB1555 mask onto 32-bit", 7, 4, 0, 27, 2, 0xFFFF, 0x00FF8040, 0x00FE7F3F},
        {"coverage word onto 32-bit", 7, 4, 0x11000000, 5, 4, 0x00FFFFFF, 0x00FF8040, 0x00FE7F3F},
        {"coverage word onto RGB888", 5, 4, 0, 7, 4, 0x00FF0000, 0x00FF8040, 0x00FE0000},
        {"16-bit source onto a 32-bit rule is not read", 5, 4, 0x00ABCDEF, 20, 2, 0x1234, 0xFFFFFF, 0x00ABCDEF},
        // A full 6-bit weight is 4 x 63 = 252: 255 x 252 >> 10 = 62, and a blue of 252 gives 251.
        {"666 full", 10, 4, 0, 10, 4, 0xFFFFC000, 0xFFFFFF, 0xFBEF8000},
        {"6642 full", 9, 4, 0, 9, 4, 0xFFFF0003, 0xFFFFFF, 0xFBEF0002},
        {"6642 swapped full", 15, 4, 0, 15, 4, 0x0003FFFF, 0xFFFFFF, 0x0002FBEF},
        {"6642 swapped zero skipped", 15, 4, 0x12345678, 15, 4, 0, 0xFFFFFF, 0x12345678},
        {"TPC key skipped", 15, 4, 0x12345678, 21, 4, 0x00FF00FF, 0xFFFFFF, 0x12345678},
        {"TPC zero word is composited: red and blue weights inverted", 15, 4, 0, 21, 4, 0, 0xFFFFFF, 0x0003FC0F},
        {"destination 3 is not served", 3, 4, 0x12345678, 7, 4, 0x00FFFFFF, 0xFFFFFF, 0x12345678},
        {"destination 8 is not served", 8, 4, 0x12345678, 7, 4, 0x00FFFFFF, 0xFFFFFF, 0x12345678},
        {"source 2 onto 565 is not served", 1, 2, 0x1234, 2, 2, 0xFFFF, 0xFFFFFF, 0x1234},
    };
    for (const Case& c : cases) {
        // Fresh surfaces for each case keep one result from becoming the next case's background.
        Surface d(1, 1, c.dtype, c.dbytes, c.d);
        Surface s(1, 1, c.stype, c.sbytes, c.s);
        qt_BlendTarget(&d.target, &s.target, 0, 0, 0, 0, 1, 1, c.colour);
        EXPECT_EQ(d.get(0, 0), c.expected) << c.what << std::hex << " got " << d.get(0, 0);
    }
}

TEST(BlendTargetTest, RegionsAreCutAtTheEdgesAndOffsetsMustBeNonNegative)
{
    struct Case {
        int dx, dy, sx, sy, w, h;
        // The count is the cut width times the cut height. From (6, 6) on the 8 x 8 destination 2
        // x 2 pixels remain, and from (2, 2) in the 4 x 4 source also 2 x 2. A negative offset
        // draws nothing at all; it is not cut to the part that would overlap.
        int lit;  // destination pixels changed
    } cases[] = {
        {0, 0, 0, 0, 4, 4, 16},
        {6, 6, 0, 0, 4, 4, 4},      // past the right and bottom edges: cut
        {8, 0, 0, 0, 4, 4, 0},      // starts beyond the destination
        {0, 0, 2, 2, 4, 4, 4},      // the source runs out
        {0, 0, 0, 0, 100, 1, 4},    // no wider than the source
        {-1, 0, 0, 0, 4, 4, 0},
        {0, -1, 0, 0, 4, 4, 0},
        {0, 0, -2, 0, 4, 4, 0},
        {0, 0, 0, -3, 4, 4, 0},
        {0, 0, 0, 0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        // The destination starts at zero and a full source weight with white leaves a nonzero
        // word, so counting nonzero pixels counts the ones written.
        Surface d(8, 8, 7, 4, 0);
        Surface s(4, 4, 7, 4, 0x00FFFFFF);
        qt_BlendTarget(&d.target, &s.target, c.dx, c.dy, c.sx, c.sy, c.w, c.h, 0x00FFFFFF);
        int lit = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                lit += d.get(x, y) != 0;
        EXPECT_EQ(lit, c.lit) << c.dx << "," << c.dy << " " << c.sx << "," << c.sy << " " << c.w << "x" << c.h;
    }
    Surface d(8, 8, 7, 4, 0);
    Surface s(4, 4, 7, 4, 0x00FFFFFF);
    // A source without pixels and a missing destination must both return without drawing. The
    // first call has a valid destination, so its pixel shows whether anything was written.
    s.target.pixels = nullptr;
    qt_BlendTarget(&d.target, &s.target, 0, 0, 0, 0, 4, 4, 0xFFFFFF);
    qt_BlendTarget(nullptr, &s.target, 0, 0, 0, 0, 4, 4, 0xFFFFFF);
    EXPECT_EQ(d.get(0, 0), 0u);
}

}  // namespace
