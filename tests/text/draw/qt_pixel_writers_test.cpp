// The pixel writers: the worked values of the layouts, one table; random
// pixels against tests/support/pixel_reference.py; the styles of 1-bit
// glyphs; the three paths of the 8888 members; and every layout through the
// drawing pipeline staying inside its clip.
#include "text/draw/qt_pixel_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"

namespace {

// A w x h target of one layout, every pixel `fill`, clip the whole target.
struct Layer {
    int width, height, bytes;
    std::vector<unsigned char> pixels;
    // Points into `pixels`, so a Layer must stay where it was built and its vector must not be
    // resized.
    qt_video_target target{};
    Layer(int w, int h, int pixel_type, int pixel_bytes, uint32_t fill = 0) : width(w), height(h), bytes(pixel_bytes)
    {
        pixels.resize(static_cast<size_t>(w) * h * pixel_bytes);
        // set() works from width, bytes and the vector, not from the target, so the fill can run
        // before the target is described.
        for (int i = 0; i < w * h; i++)
            set(i % w, i / w, fill);
        target.width = static_cast<uint16_t>(w);
        target.height = static_cast<uint16_t>(h);
        target.stride = static_cast<uint16_t>(w * pixel_bytes);
        target.bits_per_pixel = static_cast<uint16_t>(8 * pixel_bytes);
        target.pixel_type = static_cast<uint8_t>(pixel_type);
        target.pixels = pixels.data();
        // Right and bottom are given as one past the last pixel, since the clip leaves them out
        // unless qt_WiseTypeClip is set.
        qt_SetClipRect(&target, 0, 0, w, h);
    }
    // Type 31's three bytes read as 0xAAHHLL.
    uint32_t get(int x, int y) const
    {
        const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * bytes];
        if (bytes == 3)
            return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        // The zeroed word leaves the unused high bytes 0 for one- and two-byte layouts; the copy
        // relies on a little-endian host.
        uint32_t v = 0;
        std::memcpy(&v, p, bytes);
        return v;
    }
    void set(int x, int y, uint32_t v)
    {
        unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * bytes];
        // The mirror of get(): the highest of the three bytes is stored first, so 0x40FFFF lies in
        // memory as 40 FF FF.
        if (bytes == 3) {
            p[0] = static_cast<unsigned char>(v >> 16);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v);
        } else {
            std::memcpy(p, &v, bytes);
        }
    }
};

// Pixel sizes for the layers the tests build. Types without a writer fall to the default of 4,
// which still gives the drawing test a buffer large enough to look for stray writes.
int bytes_of(int type)
{
    switch (type) {
    case 13:
        return 1;
    case 2:
    case 18:
    case 20:
    case 22:
    case 23:
    case 27:
        return 2;
    case 31:
        return 3;
    default:
        return 4;
    }
}

// A glyph of one kind: coverage bytes (kind 4), sub-pixel triples (9) or bits (1).
struct Glyph {
    // Owns the bytes that bitmap.buffer points at, so the Glyph must outlive the call that draws
    // it.
    std::vector<unsigned char> data;
    qt_glyph_bitmap bitmap{};
    Glyph(int kind, int width, int rows, const std::vector<int>& values)
    {
        // Bytes per row: bits are rounded up to whole bytes, so 12 bits take 2, and sub-pixel
        // glyphs take 3 per pixel. There is no padding beyond that.
        const int pitch = kind == 1 ? (width + 7) / 8 : kind == 9 ? width * 3 : width;
        data.assign(static_cast<size_t>(pitch) * rows, 0);
        for (int i = 0; i < static_cast<int>(values.size()); i++) {
            if (kind == 1) {
                // The leftmost pixel is the highest bit. For width 12, value 13 is row 1, column
                // 1, so it sets 0x40 in byte 2.
                if (values[i])
                    data[(i / width) * pitch + (i % width) / 8] |= static_cast<unsigned char>(0x80 >> (i % width % 8));
            } else {
                // For these kinds the pitch equals the values in a row, so the running index is
                // also the byte offset.
                data[i] = static_cast<unsigned char>(values[i]);
            }
        }
        bitmap.rows = rows;
        // Sub-pixel glyphs give their width in sub-pixels, three times the pixels they cover.
        bitmap.width = kind == 9 ? width * 3 : width;
        bitmap.pitch = pitch;
        bitmap.kind = kind;
        bitmap.grays = kind == 1 ? 2 : 256;
        bitmap.buffer = data.data();
    }
};

// One pixel written at (0, 0): glyph top-left there (pen 0, baseline `top`).
uint32_t one_pixel(int type, uint32_t colour, int kind, std::vector<int> coverage, uint32_t old,
                   unsigned attribute = 0, unsigned value = 0)
{
    Layer layer(1, 1, type, bytes_of(type), old);
    Glyph glyph(kind, 1, 1, coverage);
    qt_pixel_stage writer = qt_pixel_writer_for(type);
    // EXPECT does not leave the function, so the null check below is still needed; without a
    // writer the old pixel is returned.
    EXPECT_NE(writer, nullptr) << type;
    // The glyph's top row is the baseline less its top bearing, 1 - 1 = 0, and its column is the
    // pen plus the left bearing, 0 + 0.
    if (writer != nullptr)
        writer(&layer.target, 0, 1, 16, 0, &glyph.bitmap, 0, 1, colour, attribute, value);
    return layer.get(0, 0);
}

// Keeps the three drawing globals as they were at its construction and puts them back when the
// scope ends. A failed ASSERT leaves by return, so it restores them too and later tests see the
// usual settings.
struct Saved {
    int wise = qt_WiseTypeClip, mask = qt_MaskOut, gamma = qt_GammaIndex;
    ~Saved()
    {
        qt_WiseTypeClip = wise;
        qt_MaskOut = mask;
        qt_GammaIndex = gamma;
    }
};

TEST(PixelWritersTest, WorkedValuesOfTheLayouts)
{
    Saved saved;
    struct Case {
        const char* what;
        int type;
        uint32_t colour;
        int kind;
        // One coverage value is enough, as no case here is a sub-pixel glyph. On the index layer
        // its high nibble becomes the low nibble of the pixel and the colour index the high one:
        // colour 5 with coverage 200 gives 0x5C, with 15 it gives 0x50, while 0 leaves the old
        // pixel.
        int coverage;
        uint32_t old;
        // A transparency of 128 leaves a weight of 127: coverage 255 x 127 >> 8 = 126, then white
        // 255 x 126 >> 8 = 125, or 0x7D in each lane.
        uint32_t expected;
        int mask_out = 0;
        // Index 5 leaves coverage as it is, so cases that do not name a gamma test the layout
        // alone. With index 0, coverage 64 acts as 128.
        int gamma = 5;
    } cases[] = {
        {"8888 opaque full coverage clears the top byte", 7, 0x00FF8040, 4, 255, 0x12000000, 0x00FE7F3F},
        {"8888 coverage 0 leaves the pixel", 7, 0x00FF8040, 4, 0, 0x12345678, 0x12345678},
        {"8888 transparency 128 makes coverage 126", 7, 0x80FFFFFF, 4, 255, 0, 0x007D7D7D},
        {"RGB888 the same", 5, 0x00FF8040, 4, 255, 0x12000000, 0x00FE7F3F},
        {"ABGR lanes", 8, 0x00FF8040, 4, 255, 0, 0x003F7FFE},
        {"RGBA lanes, low byte 0", 30, 0x00FF8040, 4, 255, 0x000000AA, 0xFE7F3F00},
        {"666 1-bit", 10, 0xFFFFFFFF, 1, 1, 0, 0xFFFFC000},
        {"666 shifted 1-bit", 12, 0xFFFFFFFF, 1, 1, 0, 0x0003FFFF},
        {"666 shifted, no antialias", 17, 0xFFFFFFFF, 1, 1, 0, 0x0003FFFF},
        {"666 swapped 1-bit", 11, 0xFFFFFFFF, 1, 1, 0, 0xC000FFFF},
        {"6642 swapped 1-bit", 15, 0x12345678, 1, 1, 0, 0x00001234},
        {"8888 1-bit writes the colour word", 7, 0x80123456, 1, 1, 0, 0x80123456},
        {"ABGR 1-bit", 8, 0x80123456, 1, 1, 0, 0x80563412},
        {"RGBA 1-bit", 30, 0x80123456, 1, 1, 0, 0x12345680},
        {"BW 8888 below the threshold", 32, 0x00ABCDEF, 4, 63, 0x11111111, 0x11111111},
        {"BW 8888 at the threshold", 32, 0xFFABCDEF, 4, 64, 0x11111111, 0x00ABCDEF},
        {"BW 6642 off writes 0", 16, 0x00FFFFFF, 4, 63, 0x12345678, 0},
        {"BW 6642 on writes white", 16, 0x00000000, 4, 64, 0x12345678, 0xFFFF0003},
        {"mono565 on", 18, 0x0000ABCD, 4, 64, 0x1111, 0xABCD},
        {"mono565 off", 18, 0x0000ABCD, 4, 63, 0x1111, 0},
        {"mono565 1-bit is the colour as RGB565", 18, 0x00FF8040, 1, 1, 0, 0xFC08},
        {"index 200", 13, 0x00000005, 4, 200, 0x77, 0x5C},
        {"index 15", 13, 0x00000005, 4, 15, 0x77, 0x50},
        {"index 0 leaves", 13, 0x00000005, 4, 0, 0x77, 0x77},
        {"index 1-bit counts as 255", 13, 0x00000003, 1, 1, 0, 0x3F},
        {"OSD32 over alpha 0", 14, 0x00102030, 4, 128, 0x00FFFFFF, 0x80102030},
        {"OSD32 over alpha 255 keeps it", 14, 0x00102030, 4, 7, 0xFF000000, 0xFF000001},
        {"OSD32 mask-out", 14, 0x00102030, 4, 255, 0xFF445566, 0x00445566, 1},
        {"OSD32 BRG over alpha 0", 28, 0x00102030, 4, 128, 0, 0x80302010},
        {"OSD16 over 0", 23, 0x00FFFFFF, 4, 255, 0x0000, 0xFFFF},
        {"ARGB8565 identity gamma", 31, 0x00FFFFFF, 4, 64, 0, 0x40FFFF},
        {"ARGB8565 gamma 0: 64 counts as 128", 31, 0x00FFFFFF, 4, 64, 0, 0x80FFFF, 0, 0},
        {"ARGB1555 sets bit 15", 27, 0x00000000, 4, 1, 0x0000, 0x8000},
        {"BGR565 white", 2, 0x00FFFFFF, 4, 255, 0, 0xFFFF},
        {"BGR565 red lands low", 2, 0x00FF0000, 4, 255, 0, 0x001F},
        {"1-bit on BGR565 counts as 255", 2, 0x00FF0000, 1, 1, 0, 0x001F},
    };
    for (const Case& c : cases) {
        qt_MaskOut = c.mask_out;
        qt_GammaIndex = c.gamma;
        // The second call runs only on failure, to print the value; it repeats the same result
        // because one_pixel() builds a new layer each time.
        EXPECT_EQ(one_pixel(c.type, c.colour, c.kind, {c.coverage}, c.old), c.expected)
            << c.what << std::hex << " got " << one_pixel(c.type, c.colour, c.kind, {c.coverage}, c.old);
    }
}

TEST(PixelWritersTest, ExclusiveOrLayersRestoreWhenDrawnTwice)
{
    for (int type : {20, 21}) {
        for (uint32_t colour : {0x00FFFFFFu, 0x60123456u}) {
            Layer layer(4, 1, type, bytes_of(type), 0);
            // The old pixels differ so that restoring is tested on more than a blank layer. On the
            // two-byte type 20 the second one keeps just 0xBEEF, and the fourth pixel stays 0.
            layer.set(0, 0, 0x1234);
            layer.set(1, 0, 0xDEADBEEF);
            layer.set(2, 0, 0xF81F);
            const std::vector<unsigned char> before = layer.pixels;
            // Falling coverage down to 0 tests full, partial and absent pixels in one pass.
            Glyph glyph(4, 4, 1, {255, 128, 7, 0});
            qt_pixel_stage writer = qt_pixel_writer_for(type);
            writer(&layer.target, 0, 1, 16, 0, &glyph.bitmap, 0, 1, colour, 0, 0);
            // The first drawing has to change the layer, or the comparison after the second would
            // pass for a writer that does nothing.
            EXPECT_NE(layer.pixels, before) << type;
            writer(&layer.target, 0, 1, 16, 0, &glyph.bitmap, 0, 1, colour, 0, 0);
            EXPECT_EQ(layer.pixels, before) << type << " " << std::hex << colour;
        }
    }
}

TEST(PixelWritersTest, RandomPixelsMatchPixelReferencePy)
{
    Saved saved;
    // The fixed seed makes each run draw the same pixels, so a reported mismatch can be repeated.
    std::mt19937 random(41);
    struct Drawn {
        int type, kind, cr, cg, cb, gamma, mask;
        uint32_t colour, old, ours;
    };
    std::vector<Drawn> drawn;
    for (int type : {2, 9, 14, 19, 23, 27, 31})
        for (int i = 0; i < 300; i++) {
            Drawn d{};
            d.type = type;
            // One pixel in three is a sub-pixel glyph, with its own coverage for each channel.
            d.kind = i % 3 == 0 ? 9 : 4;
            auto pick = [&]() {
                // Edges as often as the middle.
                const int r = static_cast<int>(random() % 6);
                return r == 0 ? 0 : r == 1 ? 255 : static_cast<int>(random() % 256);
            };
            d.cr = pick();
            // A kind 4 glyph has one coverage, so it is repeated for all three channels, the form
            // in which the script receives it.
            d.cg = d.kind == 4 ? d.cr : pick();
            d.cb = d.kind == 4 ? d.cr : pick();
            d.colour = static_cast<uint32_t>(random());
            // Half the colours are made opaque by a zero top byte; the others keep a random
            // transparency.
            if (i % 2 == 0)
                d.colour &= 0x00FFFFFF;
            d.old = static_cast<uint32_t>(random());
            // The old value is cut to what the layer can store, otherwise the script would start
            // from bits that the writer never saw.
            if (type == 23 || type == 2 || type == 27)
                d.old &= 0xFFFF;
            if (type == 31)
                d.old &= 0xFFFFFF;
            // One pixel in four starts with alpha 0, the edge case for layouts that hold alpha:
            // the top nibble goes for type 23 and the top byte for type 31. Types 2 and 27 are
            // already down to 16 bits, so the mask changes nothing there.
            if (i % 4 == 1)
                d.old &= type == 23 ? 0x0FFF : type == 31 ? 0x00FFFF : 0x00FFFFFF;  // alpha 0
            // Only type 31 varies its gamma, over 0 to 10; the others keep the identity index 5.
            d.gamma = type == 31 ? static_cast<int>(random() % 11) : 5;
            d.mask = type == 14 && i % 5 == 0 ? 1 : 0;
            // The writers read both globals while drawing, so they are set before one_pixel() and
            // recorded in `d` for the script.
            qt_GammaIndex = d.gamma;
            qt_MaskOut = d.mask;
            std::vector<int> cov = d.kind == 4 ? std::vector<int>{d.cr} : std::vector<int>{d.cr, d.cg, d.cb};
            d.ours = one_pixel(type, d.colour, d.kind, cov, d.old);
            drawn.push_back(d);
        }
    // All pixels go to a single run of the script, one line each. The fields are told apart by
    // position, so their order must match what the script reads.
    std::string input;
    for (const Drawn& d : drawn)
        input += std::to_string(d.type) + " " + std::to_string(d.colour) + " " + std::to_string(d.kind) + " " +
                 std::to_string(d.cr) + " " + std::to_string(d.cg) + " " + std::to_string(d.cb) + " " +
                 std::to_string(d.old) + " " + std::to_string(d.gamma) + " " + std::to_string(d.mask) + "\n";
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/support/pixel_reference.py"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    int wrong = 0;
    for (const Drawn& d : drawn) {
        unsigned long expected = 0;
        // Answers are matched to pixels by order; output that ends early fails here instead of
        // comparing old values.
        ASSERT_TRUE(in >> expected);
        // The counter is reached only on a mismatch and goes up each time, so the first ten are
        // printed while the total below still counts the rest.
        if (expected != d.ours && wrong++ < 10)
            ADD_FAILURE() << "type " << d.type << " kind " << d.kind << " colour " << std::hex << d.colour << " cov "
                          << d.cr << "," << d.cg << "," << d.cb << " old " << d.old << " gamma " << std::dec << d.gamma
                          << ": ours " << std::hex << d.ours << " python " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// Set pixels of a 12 x 12 type 7 layer after a 1-bit glyph with one bit at (4, 6)
// (baseline at row 6).
std::vector<std::pair<int, int>> lit_by_one_bit(unsigned attribute)
{
    Layer layer(12, 12, 7, 4, 0);
    std::vector<int> bits(3 * 3, 0);
    bits[4] = 1;  // the middle of a 3 x 3 glyph
    Glyph glyph(1, 3, 3, bits);
    // Glyph top-left at (3, 5): the bit at (4, 6), on the baseline.
    DumpToTarget_ARGB8888(&layer.target, 3, 6, 16, 0, &glyph.bitmap, 0, 1, 0x00FFFFFF, attribute, 0);
    // Collected row by row from the left, which is the order the expected lists must follow.
    std::vector<std::pair<int, int>> lit;
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++)
            if (layer.get(x, y) != 0)
                lit.push_back({x, y});
    return lit;
}

TEST(PixelWritersTest, OneBitStylesOfThe8888Members)
{
    using P = std::vector<std::pair<int, int>>;
    // Bold adds the pixel to the right. Outline lights the four direct neighbours and leaves the
    // bit itself dark. Together, the outline pixels are widened to the right, but (4, 6), the
    // bit's own place, still stays dark.
    EXPECT_EQ(lit_by_one_bit(0), (P{{4, 6}}));
    EXPECT_EQ(lit_by_one_bit(QT_ATTR_BOLD), (P{{4, 6}, {5, 6}}));
    EXPECT_EQ(lit_by_one_bit(QT_ATTR_OUTLINE), (P{{4, 5}, {3, 6}, {5, 6}, {4, 7}}));
    EXPECT_EQ(lit_by_one_bit(QT_ATTR_OUTLINE | QT_ATTR_BOLD), (P{{4, 5}, {5, 5}, {3, 6}, {5, 6}, {6, 6}, {4, 7}, {5, 7}}));

    // Oblique: a column of bits from 8 above the baseline to 4 below.
    Layer layer(20, 20, 7, 4, 0);
    std::vector<int> column(13, 1);
    Glyph glyph(1, 1, 13, column);
    // Baseline at row 10; the glyph's rows 2 .. 14, all in column 8.
    DumpToTarget_ARGB8888(&layer.target, 8, 10, 16, 0, &glyph.bitmap, 0, 8, 0x00FFFFFF, QT_ATTR_OBLIQUE, 0);
    // The slant is one column for four whole rows from the baseline, rounded toward it: 8 above
    // shifts 2 right, 4 above 1, 3 below still 0 and 4 below 1 left.
    struct Row {
        int y, x;
    } rows[] = {{2, 10}, {6, 9}, {10, 8}, {13, 8}, {14, 7}};
    for (const Row& r : rows)
        EXPECT_NE(layer.get(r.x, r.y), 0u) << "row " << r.y;
    // Each row holds exactly one pixel.
    for (int y = 2; y <= 14; y++) {
        // The checks above show that the slanted pixel is lit; this one shows that nothing remains
        // at the upright position beside it.
        int n = 0;
        for (int x = 0; x < 20; x++)
            n += layer.get(x, y) != 0;
        EXPECT_EQ(n, 1) << y;
    }
}

TEST(PixelWritersTest, StyledNeighboursStayInsideTheClip)
{
    Layer layer(8, 8, 7, 4, 0);
    qt_SetClipRect(&layer.target, 2, 2, 6, 6);
    std::vector<int> bits(16, 1);
    Glyph glyph(1, 4, 4, bits);
    // With the baseline at 3 and a top bearing of 1 the glyph covers rows and columns 2 to 5,
    // exactly the clip. Any neighbour that a style adds beyond its edge therefore falls outside
    // and must be dropped on its own, not with the glyph.
    DumpToTarget_ARGB8888(&layer.target, 2, 3, 16, 0, &glyph.bitmap, 0, 1, 0x00FFFFFF,
                          QT_ATTR_OUTLINE | QT_ATTR_BOLD | QT_ATTR_OBLIQUE, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            if (x < 2 || x >= 6 || y < 2 || y >= 6) {
                EXPECT_EQ(layer.get(x, y), 0u) << x << "," << y;
            }
        }
}

TEST(PixelWritersTest, InclusiveClipDrawsTheLastColumnAndRow)
{
    Saved saved;
    for (int wise : {0, 1})
        for (int type : {2, 7, 13, 14, 23, 27, 31, 32}) {
            // Set ahead of the clip rectangle and the writer call, so both run under the same
            // mode.
            qt_WiseTypeClip = wise;
            Layer layer(12, 12, type, bytes_of(type), 0);
            qt_SetClipRect(&layer.target, 0, 0, 9, 9);
            // The glyph covers the whole layer, so a pixel left at zero was held back by the clip
            // and not by the glyph's size.
            Glyph glyph(4, 12, 12, std::vector<int>(144, 255));
            qt_pixel_writer_for(type)(&layer.target, 0, 0, 16, 0, &glyph.bitmap, 0, 0, 0x00FFFFFF, 0, 0);
            EXPECT_EQ(layer.get(8, 8) != 0, true) << type;
            // With the clip's far edges at 9, column 9 and row 9 are drawn in the inclusive mode
            // only, while 8 is drawn and 10 left alone in both.
            EXPECT_EQ(layer.get(9, 5) != 0, wise == 1) << type << " wise " << wise;
            EXPECT_EQ(layer.get(5, 9) != 0, wise == 1) << type << " wise " << wise;
            EXPECT_EQ(layer.get(10, 10), 0u) << type;
        }
}

TEST(PixelWritersTest, The8888PathsAgreeAndTheMembersDifferOnlyInChannelOrder)
{
    std::mt19937 random(7);
    struct Member {
        int type;
        // Where each member keeps red, green and blue in its word, used to lay out the old pixel
        // and to read the result back.
        int r, g, b;  // lane shifts
    } members[] = {{7, 16, 8, 0}, {5, 16, 8, 0}, {8, 0, 8, 16}, {30, 24, 16, 8}};
    for (int round = 0; round < 50; round++) {
        const int kind = round % 2 == 0 ? 4 : 9;
        std::vector<int> cov;
        // Six pixels in either case: six coverages, or eighteen for sub-pixel triples.
        for (int i = 0; i < (kind == 4 ? 6 : 18); i++)
            cov.push_back(static_cast<int>(random() % 256));
        // The mask changes every two rounds and the kind every round, so both kinds meet opaque
        // and translucent colours.
        const uint32_t colour = static_cast<uint32_t>(random()) & (round % 4 < 2 ? 0x00FFFFFF : 0xFFFFFFFF);
        const uint32_t old = static_cast<uint32_t>(random());
        // The reference result, filled by type 7 with attribute 0. That pair must stay first in
        // both loops, as later passes compare against it.
        uint32_t first[6] = {};
        for (const Member& m : members) {
            // Attribute 0x40 (a glyph style the writers ignore) takes the styled path.
            for (unsigned attribute : {0u, 0x40u}) {
                Layer layer(6, 1, m.type, 4, 0);
                // The same old colour goes into each member's own lanes, so that every blend
                // starts from the same background.
                const int r = (old >> 16) & 0xFF, g = (old >> 8) & 0xFF, b = old & 0xFF;
                for (int x = 0; x < 6; x++)
                    layer.set(x, 0, static_cast<uint32_t>(r) << m.r | static_cast<uint32_t>(g) << m.g | static_cast<uint32_t>(b) << m.b);
                Glyph glyph(kind, 6, 1, cov);
                qt_pixel_writer_for(m.type)(&layer.target, 0, 1, 16, 0, &glyph.bitmap, 0, 1, colour, attribute, 0);
                for (int x = 0; x < 6; x++) {
                    const uint32_t w = layer.get(x, 0);
                    // Brings the result back to 0xRRGGBB whatever the layout. The fourth byte is
                    // left out of the comparison, since the test is about the colour lanes.
                    const uint32_t canonical = ((w >> m.r) & 0xFF) << 16 | ((w >> m.g) & 0xFF) << 8 | ((w >> m.b) & 0xFF);
                    if (m.type == 7 && attribute == 0)
                        first[x] = canonical;
                    else
                        EXPECT_EQ(canonical, first[x]) << "type " << m.type << " attribute " << attribute << " kind " << kind;
                }
            }
        }
    }
}

TEST(PixelWritersTest, TypesWithoutAWriterDrawNothing)
{
    for (int type : {3, 4, 6, 26, 29, 33, 40, 255})
        EXPECT_EQ(qt_pixel_writer_for(type), nullptr) << type;
    // Vertical sub-pixel glyphs are not drawn either.
    Layer layer(4, 4, 7, 4, 0);
    Glyph glyph(4, 4, 4, std::vector<int>(16, 255));
    // The glyph is built with valid full coverage and relabelled afterwards, so a blank layer can
    // come only from the kind being refused.
    glyph.bitmap.kind = 10;
    DumpToTarget_ARGB8888(&layer.target, 0, 0, 16, 0, &glyph.bitmap, 0, 0, 0x00FFFFFF, 0, 0);
    EXPECT_EQ(layer.pixels, std::vector<unsigned char>(64, 0));
}

TEST(PixelWritersTest, GradientRunsFromTheTextColourAtTheBaselineToTheSecondAbove)
{
    // Height 8, offset 0: the baseline row has the text colour, 8 above the second.
    Layer layer(1, 12, 7, 4, 0);
    // Twelve rows of full coverage from row 0: the baseline at row 10 less the top bearing of 10.
    // The column thus passes through the gradient and one row below the baseline.
    Glyph glyph(4, 1, 12, std::vector<int>(12, 255));
    DumpToTarget_ARGB8888(&layer.target, 0, 10, 8, 0, &glyph.bitmap, 0, 10, 0x00000000, QT_ATTR_GRADIENT, 0xFF000000);
    // Full coverage gives C x 255 >> 8.
    EXPECT_EQ(layer.get(0, 10), 0u);
    // Below the baseline the text colour simply continues.
    EXPECT_EQ(layer.get(0, 11), 0u);
    // Four rows up, half the height, red is 255 x 4 / 8 = 127, and full coverage makes it 127 x
    // 255 >> 8 = 126, or 0x7E0000. The second colour carries its red in the top byte, unlike the
    // text colour.
    EXPECT_EQ(layer.get(0, 6), static_cast<uint32_t>((255 * 4 / 8) * 255 >> 8) << 16);
    EXPECT_EQ(layer.get(0, 2), 0x00FE0000u);
}

class PixelWritersDrawTest : public DeviceRootTest {
protected:
    // The font engine is global, so each test starts it here and TearDown ends it.
    void SetUp() override { qt_InitFontEngine(0, 1 << 20); }
    void TearDown() override { qt_TermFontEngine(0, 0); }
};

TEST_F(PixelWritersDrawTest, EveryLayoutDrawsTextInsideItsClipOnly)
{
    std::string path = install_test_font(root, kDejaVuSansFile, "face.ttf");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    const std::u16string text = u"Ag W";
    // The range also holds types without a writer, which must go through the pipeline and leave
    // the layer blank.
    for (int type = 2; type <= 32; type++) {
        for (unsigned attribute : {0u, 0x23u}) {
            Layer layer(60, 40, type, bytes_of(type), 0);
            qt_SetClipRect(&layer.target, 5, 5, 55, 35);
            // The text starts at x 4, one column left of the clip, so its first glyph meets the
            // edge.
            const int drawn = qt_DrawText(&layer.target, fonts[0], 4, 6, 20, 20, text.data(), 4, QT_UTF16LE, 0x00FFFFFF,
                                          attribute, 0x00FF0000, nullptr);
            // The count covers the characters handled, the space included, and is 4 even for a
            // type that draws nothing.
            EXPECT_EQ(drawn, 4) << type;
            int inside = 0;
            for (int y = 0; y < 40; y++)
                for (int x = 0; x < 60; x++) {
                    const bool in = x >= 5 && x < 55 && y >= 5 && y < 35;
                    if (in) {
                        inside += layer.get(x, y) != 0;
                    } else {
                        EXPECT_EQ(layer.get(x, y), 0u) << "type " << type << " at " << x << "," << y;
                    }
                }
            const bool draws = qt_pixel_writer_for(type) != nullptr;
            // Checked both ways: a layout with a writer must leave something inside the clip, and
            // one without must leave nothing.
            EXPECT_EQ(inside > 0, draws) << type << " attribute " << attribute;
        }
    }
}

}  // namespace
