/*
 * Draws one glyph bitmap into a video target, with a writer function per pixel layout that
 * qt_pixel_writer_for looks up by pixel type. A writer first calls place, which fills a Ctx with
 * the glyph's position, colour and clipped rectangle, and returns at once if nothing is left to
 * draw. It then walks that rectangle, mostly through each_pixel, which passes on the pixel's
 * address, its coverage and the row's colour for blending in the target's own bit layout. The
 * writers keep nothing between calls, but they read the globals for clip mode, mask-out and gamma,
 * which must be set beforehand.
 */
#include "text/draw/qt_pixel_writers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct Rgb {
    int r, g, b;
};

// Coverage per channel, 0 to 255. Sub-pixel glyphs have three separate values; the other kinds
// repeat one value.
struct Cov {
    int r, g, b;
    // Writers use this to leave uncovered pixels alone. Blending them would not be neutral, since
    // the mix truncates: an old value of 200 with coverage 0 comes out as 200 * 255 >> 8 = 199.
    bool zero() const { return r == 0 && g == 0 && b == 0; }
};

// The drawn part of one glyph on one target.
struct Ctx {
    // Both are borrowed for the length of one call. place has tested them and their buffers for
    // null, so the methods below do not.
    qt_video_target* t;
    const qt_glyph_bitmap* glyph;
    int gx, gy;              // the glyph's top-left pixel
    int xs, xe, ys, ye;      // drawn columns and rows (half-open)
    int cx0, cy0, cx1, cy1;  // the clip, half-open
    int step;                // bytes from one pixel to the next
    int baseline, height, g_offset;
    unsigned colour, attribute, value;
    int opacity;  // 255 - T
    bool transparent;

    // Does no range check: x and y must already lie inside the clip, either from the xs..xe and
    // ys..ye loops or through in_clip.
    unsigned char* at(int x, int y) const
    {
        return static_cast<unsigned char*>(t->pixels) + static_cast<long>(y) * t->stride + static_cast<long>(x) * step;
    }
    bool in_clip(int x, int y) const { return x >= cx0 && x < cx1 && y >= cy0 && y < cy1; }
    bool bit(int row, int col) const
    {
        // The highest bit of a byte is the leftmost pixel: column 10 is tested in byte 1 with mask
        // 0x80 >> 2 = 0x20.
        return (glyph->buffer[static_cast<long>(row) * glyph->pitch + col / 8] & (0x80 >> (col % 8))) != 0;
    }
    // The raw coverages of a drawn pixel. A 1-bit glyph on a member without a
    // 1-bit path counts as 0 or 255 per bit, reading only the bitmap's bytes.
    Cov coverage(int x, int y) const
    {
        // Neither index can be negative, because the drawn rectangle starts at or after the
        // glyph's own corner.
        const int row = y - gy, col = x - gx;
        switch (glyph->kind) {
        case 1: {
            const int c = bit(row, col) ? 255 : 0;
            return Cov{c, c, c};
        }
        case 9:
        case 11: {
            const unsigned char* p = glyph->buffer + static_cast<long>(row) * glyph->pitch + col * 3;
            return Cov{p[0], p[1], p[2]};
        }
        default: {
            const int c = glyph->buffer[static_cast<long>(row) * glyph->pitch + col];
            return Cov{c, c, c};
        }
        }
    }
    Cov scaled(Cov c) const
    {
        // An opaque colour returns early because scaling by 255 would still lose a step: 255 * 255
        // >> 8 = 254. With a top byte of 0x80 opacity is 127, and coverage 255 becomes 126.
        if (!transparent)
            return c;
        return Cov{(c.r * opacity) >> 8, (c.g * opacity) >> 8, (c.b * opacity) >> 8};
    }
    Rgb text() const { return Rgb{static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF)}; }
    // The colour of row y: the vertical gradient toward the value's colour
    // above the baseline, when asked for.
    Rgb row_colour(int y) const
    {
        Rgb c = text();
        // The height test also keeps the divisions below from dividing by zero.
        if (!(attribute & QT_ATTR_GRADIENT) || height <= 0)
            return c;
        // w counts the rows above the shifted baseline and is 0 from there down, where the text
        // colour stays. With baseline 100, offset 0 and height 20, row 90 has w = 10 and gets half
        // of each colour.
        const int w = std::max(0, baseline + g_offset - y);
        const int h = height;
        // The second colour is packed differently from the text colour: red is in the top byte,
        // and the low byte is unused.
        const int r2 = static_cast<int>(value >> 24), g2 = static_cast<int>((value >> 16) & 0xFF),
                  b2 = static_cast<int>((value >> 8) & 0xFF);
        return Rgb{((c.r * (h - w) + r2 * w) / h) & 0xFF, ((c.g * (h - w) + g2 * w) / h) & 0xFF,
                   ((c.b * (h - w) + b2 * w) / h) & 0xFF};
    }
};

// Returns true only when at least one pixel is to be drawn. After false, k may be partly or wholly
// unset and must not be used.
bool place(Ctx& k, qt_video_target* t, int px, int py, int pixel_height, int g_offset, const qt_glyph_bitmap* glyph,
           int left, int top, unsigned colour, unsigned attribute, unsigned value)
{
    if (t == nullptr || t->pixels == nullptr || glyph == nullptr || glyph->buffer == nullptr)
        return false;
    int width;
    switch (glyph->kind) {
    case 1:
    case 4:
        width = glyph->width;
        break;
    case 9:
    case 11:
        // The bitmap's width counts single coverages for these kinds, three to a pixel: 30 means
        // 10 pixels.
        width = glyph->width / 3;
        break;
    default:
        // Vertical sub-pixel glyphs never reach the writers.
        return false;
    }
    k.t = t;
    k.glyph = glyph;
    k.gx = px + left;
    // py is the baseline and top the distance up to the glyph's first row, hence the subtraction.
    k.gy = py - top;
    // With qt_WiseTypeClip set, the clip's right and bottom edges belong to the drawn area: an
    // edge of 99 becomes the half-open limit 100.
    const int extra = qt_WiseTypeClip != 0 ? 1 : 0;
    // Also held to the target's own size: a clip wider than the pixels
    // must not lead a glyph out of them.
    k.cx0 = std::max(t->clip_x0, 0);
    k.cy0 = std::max(t->clip_y0, 0);
    k.cx1 = std::min(t->clip_x1 + extra, static_cast<int>(t->width));
    k.cy1 = std::min(t->clip_y1 + extra, static_cast<int>(t->height));
    k.xs = std::max(k.gx, k.cx0);
    k.xe = std::min(k.gx + width, k.cx1);
    k.ys = std::max(k.gy, k.cy0);
    k.ye = std::min(k.gy + glyph->rows, k.cy1);
    k.step = t->bits_per_pixel / 8;
    k.baseline = py;
    k.height = pixel_height;
    k.g_offset = g_offset;
    k.colour = colour;
    k.attribute = attribute;
    k.value = value;
    // The top byte of the colour is transparency, not alpha: 0 draws fully opaque and 255 gives
    // opacity 0.
    k.opacity = 255 - static_cast<int>(colour >> 24);
    k.transparent = (colour >> 24) != 0;
    return k.xs < k.xe && k.ys < k.ye;
}

uint32_t load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t load16(const unsigned char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void store16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

uint32_t swap_halves(uint32_t v) { return v << 16 | v >> 16; }

// An 8-bit channel mixed toward C with coverage c, truncating.
int mix8(int c_value, int old, int c) { return (c_value * c + old * (255 - c)) >> 8; }
// Narrower channels: the widened old value, the mix, and the shift back.
int mix_shift(int c_value, int widened, int c, int shift) { return (c_value * c + widened * (255 - c)) >> shift; }

// Walks the drawn pixels row by row; `op(pixel, raw, scaled, row colour)`.
// Gradient and Transparent fix at compile time what a path looks at.
template <bool Gradient, bool Transparent, typename Op>
void each_pixel(const Ctx& k, Op op)
{
    for (int y = k.ys; y < k.ye; y++) {
        // The gradient runs only vertically, so one colour per row is enough.
        const Rgb c = Gradient ? k.row_colour(y) : k.text();
        for (int x = k.xs; x < k.xe; x++) {
            const Cov raw = k.coverage(x, y);
            const Cov s = Transparent ? k.scaled(raw) : raw;
            op(k.at(x, y), raw, s, c);
        }
    }
}

template <typename Op>
void each_pixel_all(const Ctx& k, Op op)
{
    // Plain glyphs come out right here too: row_colour returns the text colour without the
    // gradient attribute, and scaled returns opaque coverage unchanged.
    each_pixel<true, true>(k, op);
}

// Every covered pixel of a 16-bit or 32-bit layout becomes
// blend(old value, scaled coverage, row colour).
template <typename Blend>
void blend_each16(const Ctx& k, Blend blend)
{
    each_pixel_all(k, [&](unsigned char* at, Cov, Cov s, Rgb c) {
        if (!s.zero())
            store16(at, blend(load16(at), s, c));
    });
}

template <typename Blend>
void blend_each32(const Ctx& k, Blend blend)
{
    each_pixel_all(k, [&](unsigned char* at, Cov, Cov s, Rgb c) {
        if (!s.zero())
            store32(at, blend(load32(at), s, c));
    });
}

// The styles of a 1-bit glyph on the four 8888 members: each set bit writes
// P (oblique rows shifted, outline rings, emboldening), only inside the clip.
void bits_with_styles(const Ctx& k, uint32_t p)
{
    // Styles carry pixels beyond the glyph's box, so each write is tested against the clip and not
    // against the drawn rectangle.
    auto put = [&](int x, int y) {
        if (k.in_clip(x, y))
            store32(k.at(x, y), p);
    };
    const bool bold = k.attribute & QT_ATTR_BOLD;
    const bool oblique = k.attribute & QT_ATTR_OBLIQUE;
    const bool outline = k.attribute & QT_ATTR_OUTLINE;
    for (int y = k.ys; y < k.ye; y++) {
        // Toward zero: rows up to three below the baseline stay in place.
        const int shift = oblique ? (k.baseline - y) / 4 : 0;
        for (int col = k.xs; col < k.xe; col++) {
            if (!k.bit(y - k.gy, col - k.gx))
                continue;
            // The shift grows by one column for every four rows: 20 rows above the baseline a
            // pixel moves 5 to the right, and 4 rows below it moves 1 to the left.
            const int x = col + shift;
            // A set bit writes its four neighbours and not itself, so an isolated pixel becomes a
            // hollow ring. Bold adds the outer neighbours of the pixel to its right, which widens
            // the ring by one column.
            if (outline) {
                put(x + 1, y);
                put(x - 1, y);
                put(x, y + 1);
                put(x, y - 1);
                if (bold) {
                    put(x + 2, y);
                    put(x + 1, y + 1);
                    put(x + 1, y - 1);
                }
            } else {
                put(x, y);
            }
        }
    }
    // Emboldening repeats the set bits one column to the right. Each write stores the same P, so
    // overlapping the first pass changes nothing.
    if (bold && !outline)
        for (int y = k.ys; y < k.ye; y++) {
            const int shift = oblique ? (k.baseline - y) / 4 : 0;
            for (int col = k.xs; col < k.xe; col++)
                if (k.bit(y - k.gy, col - k.gx))
                    put(col + shift + 1, y);
        }
}

// A 1-bit glyph without styles: P at every set bit.
template <typename Store>
void bits_plain(const Ctx& k, Store store)
{
    for (int y = k.ys; y < k.ye; y++)
        for (int x = k.xs; x < k.xe; x++)
            if (k.bit(y - k.gy, x - k.gx))
                store(k.at(x, y));
}

// The 8888 members: byte lanes of R, G and B in the word; what stays zero.
struct Lanes8888 {
    int r_shift, g_shift, b_shift;
};

void write8888(const Ctx& k, Lanes8888 lanes, uint32_t p)
{
    // A 1-bit glyph takes the prepared word P whole, top byte included, without mixing.
    if (k.glyph->kind == 1) {
        bits_with_styles(k, p);
        return;
    }
    auto op = [lanes](unsigned char* px, Cov, Cov s, Rgb c) {
        if (s.zero())
            return;
        const uint32_t w = load32(px);
        const int r = mix8(c.r, (w >> lanes.r_shift) & 0xFF, s.r);
        const int g = mix8(c.g, (w >> lanes.g_shift) & 0xFF, s.g);
        const int b = mix8(c.b, (w >> lanes.b_shift) & 0xFF, s.b);
        // The byte outside the three lanes is not carried over from the old word; it becomes zero
        // in a blended pixel.
        store32(px, static_cast<uint32_t>(r) << lanes.r_shift | static_cast<uint32_t>(g) << lanes.g_shift |
                        static_cast<uint32_t>(b) << lanes.b_shift);
    };
    // Three paths with one result: styled, coverage or transparency only,
    // and raw sub-pixel coverage.
    if (k.attribute != 0)
        each_pixel<true, true>(k, op);
    else if (k.transparent || k.glyph->kind == 4)
        each_pixel<false, true>(k, op);
    else
        each_pixel<false, false>(k, op);
}

// Type 9's word from 6-bit R, G and an 8-bit blue.
uint32_t pack6642(int r6, int g6, int b8)
{
    // Expects red and green already narrowed to six bits but blue still at eight, of which the top
    // six are kept: 252 gives 0xF at bit 16 and 3 at bit 0.
    return static_cast<uint32_t>(r6 & 0x3F) << 26 | static_cast<uint32_t>(g6 & 0x3F) << 20 |
           static_cast<uint32_t>((b8 >> 4) & 0xF) << 16 | static_cast<uint32_t>((b8 >> 2) & 3);
}
int blue6642(uint32_t w) { return static_cast<int>(((w >> 16) & 0xF) << 4 | (w & 3) << 2); }

uint32_t blend6642(uint32_t w, Cov s, Rgb c)
{
    const int r = mix_shift(c.r, static_cast<int>((w >> 26) & 0x3F) * 4, s.r, 10);
    const int g = mix_shift(c.g, static_cast<int>((w >> 20) & 0x3F) * 4, s.g, 10);
    // Blue is mixed with mix8 because pack6642 does the narrowing; red and green come out of the
    // shift by 10 as six-bit fields.
    const int b = mix8(c.b, blue6642(w), s.b);
    return pack6642(r, g, b);
}

uint32_t blend666(uint32_t w, Cov s, Rgb c)
{
    const int r = mix_shift(c.r, static_cast<int>((w >> 26) & 0x3F) * 4, s.r, 10);
    const int g = mix_shift(c.g, static_cast<int>((w >> 20) & 0x3F) * 4, s.g, 10);
    const int b = mix_shift(c.b, static_cast<int>((w >> 14) & 0x3F) * 4, s.b, 10);
    // The fields fill the top 18 bits, and the low 14 are written as zero.
    return static_cast<uint32_t>(r & 0x3F) << 26 | static_cast<uint32_t>(g & 0x3F) << 20 |
           static_cast<uint32_t>(b & 0x3F) << 14;
}

// A 32-bit word read, changed and written back through a view of it (halves
// exchanged, shifted) in which the type 10 or type 9 rules apply.
template <typename In, typename Out, typename Blend>
void write_viewed(const Ctx& k, uint32_t p, In in, Out out, Blend blend)
{
    // P must already be in the target's stored layout, since this path goes through neither in nor
    // out.
    if (k.glyph->kind == 1) {
        bits_plain(k, [p](unsigned char* px) { store32(px, p); });
        return;
    }
    // in and out must undo each other, otherwise the blended fields would land in the wrong bits.
    blend_each32(k, [&](uint32_t w, Cov s, Rgb c) { return out(blend(in(w), s, c)); });
}

uint32_t same(uint32_t v) { return v; }

// The alpha layouts' union of two coverages.
int alpha_union(int l, int old_alpha) { return 255 - (((255 - l) * (255 - old_alpha) + 127) >> 8); }

void write_osd32(const Ctx& k, int r_shift, int b_shift)
{
    each_pixel_all(k, [&](unsigned char* px, Cov raw, Cov s, Rgb c) {
        // Alpha takes a single value, so sub-pixel coverage is averaged. It is the raw coverage:
        // transparency weakens the colour mix below but not the alpha.
        const int l = k.glyph->kind == 9 || k.glyph->kind == 11 ? (raw.r + raw.g + raw.b) / 3 : raw.g;
        if (l == 0)
            return;
        const uint32_t w = load32(px);
        const int old_alpha = static_cast<int>(w >> 24);
        // In mask-out mode the glyph cuts a hole: the colour stays and alpha becomes 255 - l, so a
        // fully covered pixel ends at 0.
        if (qt_MaskOut != 0) {
            store32(px, (w & 0x00FFFFFF) | static_cast<uint32_t>(255 - l) << 24);
            return;
        }
        uint32_t out;
        // An empty pixel has no colour worth mixing with, so it takes the text colour undiluted
        // and carries the coverage in its alpha.
        if (old_alpha == 0) {
            out = static_cast<uint32_t>(l) << 24 | static_cast<uint32_t>(c.r) << r_shift | static_cast<uint32_t>(c.g) << 8 |
                  static_cast<uint32_t>(c.b) << b_shift;
        } else {
            const int r = mix8(c.r, (w >> r_shift) & 0xFF, s.r);
            const int g = mix8(c.g, (w >> 8) & 0xFF, s.g);
            const int b = mix8(c.b, (w >> b_shift) & 0xFF, s.b);
            out = static_cast<uint32_t>(alpha_union(l, old_alpha)) << 24 | static_cast<uint32_t>(r) << r_shift |
                  static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << b_shift;
        }
        store32(px, out);
    });
}

// For equal coverages the limit lies at a quarter: 64 in each channel adds up to 192 and is on, 63
// adds up to 189 and is off.
bool threshold_on(Cov raw) { return raw.r + raw.g + raw.b > 191; }

// The RGB565 blend of pixel type 1: channels widened with ones, no gamma.
uint16_t blend565_filled(uint16_t old, Cov s, Rgb c)
{
    // Filling with ones makes a full field count as 255; filled with zeros, as DumpToTarget_BGR565
    // does, it counts as 248.
    const int r = mix_shift(c.r, ((old >> 11) << 3) | 7, s.r, 11);
    const int g = mix_shift(c.g, (((old >> 5) & 0x3F) << 2) | 3, s.g, 10);
    const int b = mix_shift(c.b, ((old & 0x1F) << 3) | 7, s.b, 11);
    return static_cast<uint16_t>((r & 0x1F) << 11 | (g & 0x3F) << 5 | (b & 0x1F));
}

// ---- the in-place layouts -----------------------------------------------

// 13: the colour's low nibble selects a palette row, coverage / 16 the column.
void write_index(QT_PIXEL_WRITER_ARGS)
{
    Ctx k;
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value))
        return;
    // The index replaces the old pixel without mixing. Colour nibble 3 with coverage 200 gives 48
    // + 12 = 60.
    const int row = static_cast<int>(colour & 0xF) << 4;
    for (int y = k.ys; y < k.ye; y++)
        for (int x = k.xs; x < k.xe; x++) {
            const int c = k.coverage(x, y).g;
            if (c != 0)
                *k.at(x, y) = static_cast<unsigned char>(row + (c >> 4));
        }
}

// 18: no antialiasing: the colour or 0 over the whole glyph box.
void write_mono565(QT_PIXEL_WRITER_ARGS)
{
    Ctx k;
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value))
        return;
    if (glyph->kind == 1) {
        const Rgb c = k.text();
        // Here the colour is read as 8-bit R, G and B and narrowed, and clear bits leave the
        // target alone. For the other glyph kinds the colour's low 16 bits are already the pixel.
        const uint16_t p = static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
        bits_plain(k, [p](unsigned char* at) { store16(at, p); });
        return;
    }
    each_pixel<false, false>(k, [&](unsigned char* at, Cov raw, Cov, Rgb) {
        store16(at, threshold_on(raw) ? static_cast<uint16_t>(colour & 0xFFFF) : 0);
    });
}

// 20: coverage packed as RGB565, exclusive-or: drawing twice restores.
void write_xor_coverage(QT_PIXEL_WRITER_ARGS)
{
    Ctx k;
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value))
        return;
    const int o = k.opacity;
    // The text colour is not used; only coverage is stored. The packed value does not depend on
    // the old pixel, which is what lets a second drawing cancel the first. On 0xF81F, full opaque
    // coverage gives 0xF81F ^ 0xFFFF = 0x07E0, the form that qt_BlendTarget reads from type 20.
    each_pixel<false, false>(k, [&](unsigned char* at, Cov raw, Cov, Rgb) {
        if (raw.zero())
            return;
        uint16_t packed;
        if (!k.transparent)
            packed = static_cast<uint16_t>((raw.r >> 3) << 11 | (raw.g >> 2) << 5 | (raw.b >> 3));
        else
            packed = static_cast<uint16_t>(((o * raw.r) >> 11) << 11 | (((o * raw.g) >> 10) & 0x3F) << 5 |
                                           (((o * raw.b) >> 11) & 0x1F));
        store16(at, static_cast<uint16_t>(load16(at) ^ packed));
    });
}

// 22: the type 1 blend, exclusive-or the old value.
void write_xor_blend(QT_PIXEL_WRITER_ARGS)
{
    Ctx k;
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value))
        return;
    // Over a pixel of 0 the exclusive-or changes nothing, so the blend itself is stored there.
    blend_each16(k, [](uint16_t old, Cov s, Rgb c) { return static_cast<uint16_t>(blend565_filled(old, s, c) ^ old); });
}

// 27: ARGB1555 with the top bit always set.
void write_argb1555(QT_PIXEL_WRITER_ARGS)
{
    Ctx k;
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value))
        return;
    blend_each16(k, [](uint16_t old, Cov s, Rgb c) {
        const int r = mix_shift(c.r, (((old >> 10) & 0x1F) << 3) | 7, s.r, 11);
        const int g = mix_shift(c.g, (((old >> 5) & 0x1F) << 3) | 7, s.g, 11);
        const int b = mix_shift(c.b, ((old & 0x1F) << 3) | 7, s.b, 11);
        return static_cast<uint16_t>(0x8000 | (r & 0x1F) << 10 | (g & 0x1F) << 5 | (b & 0x1F));
    });
}

struct writer_row {
    int pixel_type;
    qt_pixel_stage writer;
};

// Pixel types 0 and 1 belong to the pipeline; the types missing here draw nothing.
constexpr writer_row kWriters[] = {
    {2, DumpToTarget_BGR565},
    {5, DumpToTarget_RGB888},
    {7, DumpToTarget_ARGB8888},
    {8, DumpToTarget_ABGR8888},
    {9, DumpToTarget_6642},
    {10, DumpToTarget_666},
    {11, DumpToTarget_666_SWAP},
    {12, DumpToTarget_666_SHIFT},
    {13, write_index},
    {14, DumpToTarget_OSD32},
    {15, DumpToTarget_6642_SWAP},
    {16, DumpToTarget_6642_BW},
    {17, DumpToTarget_666_SHIFT},
    {18, write_mono565},
    {19, DumpToTarget_8626262},
    {20, write_xor_coverage},
    {21, DumpToTarget_6642_SWAP_TPC},
    {22, write_xor_blend},
    {23, DumpToTarget_OSD16},
    {24, DumpToTarget_666},
    {25, DumpToTarget_666_SWAP},
    {27, write_argb1555},
    {28, DumpToTarget_OSD32_BRG},
    {30, DumpToTarget_RGBA8888},
    {31, DumpToTarget_ARGB8565},
    {32, DumpToTarget_ARGB8888_BW},
};

}  // namespace

// A linear search over the table. Null means that this table has no writer for the type, types 0
// and 1 included, so the caller must test the result.
qt_pixel_stage qt_pixel_writer_for(int pixel_type)
{
    for (const writer_row& row : kWriters)
        if (row.pixel_type == pixel_type)
            return row.writer;
    return nullptr;
}

// Declares k in the writer's own scope, so it cannot be wrapped in a block. It relies on the
// parameter names of QT_PIXEL_WRITER_ARGS, and the caller supplies the last semicolon.
#define PLACE_OR_RETURN(k)                                                                                  \
    Ctx k;                                                                                                  \
    if (!place(k, target, px, py, pixel_height, g, glyph, left, top, colour, attribute, value)) \
    return

void DumpToTarget_BGR565(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    blend_each16(k, [](uint16_t old, Cov s, Rgb c) {
        // Blue holds the top five bits and red the low five.
        const int b = mix_shift(c.b, (old >> 11) * 8, s.b, 11);
        const int gg = mix_shift(c.g, ((old >> 5) & 0x3F) * 4, s.g, 10);
        const int r = mix_shift(c.r, (old & 0x1F) * 8, s.r, 11);
        return static_cast<uint16_t>((b & 0x1F) << 11 | (gg & 0x3F) << 5 | (r & 0x1F));
    });
}

void DumpToTarget_RGB888(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // The last argument matters for 1-bit glyphs only; clearing its top byte keeps transparency
    // out of the stored word.
    write8888(k, Lanes8888{16, 8, 0}, colour & 0x00FFFFFF);
}

void DumpToTarget_ARGB8888(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    write8888(k, Lanes8888{16, 8, 0}, colour);
}

void DumpToTarget_ABGR8888(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // Exchanges red and blue and keeps the other two bytes: 0x00112233 becomes 0x00332211.
    write8888(k, Lanes8888{0, 8, 16}, (colour & 0xFF00FF00u) | ((colour >> 16) & 0xFF) | (colour & 0xFF) << 16);
}

void DumpToTarget_RGBA8888(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // Rotates the word left by one byte to match the lanes: 0x80112233 becomes 0x11223380.
    write8888(k, Lanes8888{24, 16, 8}, colour << 8 | colour >> 24);
}

void DumpToTarget_6642(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // There is no separate 1-bit path here: set bits arrive as coverage 255 and are blended like
    // the rest.
    blend_each32(k, blend6642);
}

void DumpToTarget_666(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // For 1-bit glyphs the colour counts as a ready pixel in this layout; the mask keeps its three
    // six-bit fields.
    write_viewed(k, colour & 0xFFFFC000u, same, same, blend666);
}

void DumpToTarget_666_SWAP(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    write_viewed(k, swap_halves(colour & 0xFFFFC000u), swap_halves, swap_halves, blend666);
}

void DumpToTarget_666_SHIFT(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // The fields sit in the low 18 bits of the stored word. Shifting left by 14 lines them up for
    // blend666 and drops whatever lay above them.
    write_viewed(
        k, (colour & 0xFFFFC000u) >> 14, [](uint32_t v) { return v << 14; }, [](uint32_t v) { return v >> 14; },
        blend666);
}

void DumpToTarget_6642_SWAP(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // The mask keeps exactly the bits that type 9 uses: the upper half and the two low bits of
    // blue.
    write_viewed(k, swap_halves(colour & 0xFFFF0003u), swap_halves, swap_halves, blend6642);
}

void DumpToTarget_OSD32(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    write_osd32(k, 16, 0);
}

void DumpToTarget_OSD32_BRG(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    write_osd32(k, 0, 16);
}

void DumpToTarget_6642_BW(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    each_pixel<false, false>(k, [](unsigned char* at, Cov raw, Cov, Rgb) {
        // All colour bits set, or zero: pixels under the threshold are cleared, so the glyph's
        // whole box is overwritten and the text colour plays no part.
        store32(at, threshold_on(raw) ? 0xFFFF0003u : 0u);
    });
}

void DumpToTarget_ARGB8888_BW(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    each_pixel<true, false>(k, [](unsigned char* at, Cov raw, Cov, Rgb c) {
        // Pixels under the threshold keep their old value here. The gradient applies, transparency
        // does not.
        if (threshold_on(raw))
            store32(at, static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b));
    });
}

void DumpToTarget_8626262(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    blend_each32(k, [](uint32_t w, Cov s, Rgb c) {
        auto lane = [w](int shift, int value, int cov) {
            // Only the upper six bits of each byte carry colour. The low two are set for the mix,
            // so a full lane counts as 255, and are cleared again in the result.
            const int old = static_cast<int>(((w >> shift) & 0xFC) | 3);
            return static_cast<uint32_t>(mix8(value, old, cov) & 0xFC) << shift;
        };
        return lane(16, c.r, s.r) | lane(8, c.g, s.g) | lane(0, c.b, s.b);
    });
}

void DumpToTarget_6642_SWAP_TPC(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    blend_each32(k, [](uint32_t w, Cov s, Rgb) {
        // Stores scaled coverage instead of colour. The word is swapped into the type 9 layout,
        // combined by exclusive-or and swapped back, so drawing the same glyph again restores it.
        const uint32_t packed = static_cast<uint32_t>(s.r >> 2) << 26 | static_cast<uint32_t>(s.g >> 2) << 20 |
                                static_cast<uint32_t>(s.b >> 4) << 16 | static_cast<uint32_t>((s.b >> 2) & 3);
        return swap_halves(swap_halves(w) ^ packed);
    });
}

void DumpToTarget_OSD16(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    each_pixel_all(k, [](unsigned char* at, Cov, Cov s, Rgb c) {
        // Green stands for the whole pixel: it decides whether anything is drawn and supplies the
        // alpha.
        if (s.g == 0)
            return;
        const uint16_t old = load16(at);
        const int old_alpha = old >> 12;
        if (old_alpha == 0) {
            // An empty pixel takes the high nibbles of the colour directly: 0x80C040 with coverage
            // 200 is stored as 0xC8C4.
            store16(at, static_cast<uint16_t>((s.g >> 4) << 12 | (c.r >> 4) << 8 | (c.g & 0xF0) | (c.b >> 4)));
            return;
        }
        const int r = mix_shift(c.r, ((old >> 8) & 0xF) * 16 + 15, s.r, 12);
        const int gg = mix_shift(c.g, ((old >> 4) & 0xF) * 16 + 15, s.g, 12);
        const int b = mix_shift(c.b, (old & 0xF) * 16 + 15, s.b, 12);
        // The same union as alpha_union, brought down to four bits: old alpha 8 with coverage 128
        // leaves 16256 >> 12 = 3, so the result is 12.
        const int a = 15 - (((255 - 16 * old_alpha) * (255 - s.g) + 127) >> 12);
        store16(at, static_cast<uint16_t>((a & 0xF) << 12 | (r & 0xF) << 8 | (gg & 0xF) << 4 | (b & 0xF)));
    });
}

void DumpToTarget_ARGB8565(QT_PIXEL_WRITER_ARGS)
{
    PLACE_OR_RETURN(k);
    // The table is read as rows of 256 bytes, one per gamma index; the clamp keeps the row within
    // 0 to 10.
    const unsigned char* gamma = qt_GammaTab + std::clamp(qt_GammaIndex, 0, 10) * 256;
    for (int y = k.ys; y < k.ye; y++) {
        const Rgb c = k.row_colour(y);
        for (int x = k.xs; x < k.xe; x++) {
            const Cov raw = k.coverage(x, y);
            // Gamma is applied to the raw coverage first, and transparency then scales the
            // corrected value.
            const Cov s = k.scaled(Cov{gamma[raw.r], gamma[raw.g], gamma[raw.b]});
            if (s.g == 0)
                continue;
            unsigned char* at = k.at(x, y);
            // A pixel is three separate bytes: alpha, then the RGB565 value with its high byte
            // first. Writing them singly keeps this order on any machine.
            if (at[0] == 0) {
                const int v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
                at[0] = static_cast<unsigned char>(s.g);
                at[1] = static_cast<unsigned char>(v >> 8);
                at[2] = static_cast<unsigned char>(v & 0xFF);
                continue;
            }
            const int r = mix_shift(c.r, at[1] & 0xF8, s.r, 11);
            // Green is split over both bytes: three bits from the first and three from the second.
            // 0x07 and 0xE0 give 0xE0 | 0x1C = 252. All channels are read before either byte is
            // overwritten.
            const int gg = mix_shift(c.g, ((at[1] << 5) | (at[2] >> 5 << 2)) & 0xFF, s.g, 10);
            const int b = mix_shift(c.b, (at[2] << 3) & 0xFF, s.b, 11);
            const int v = (r & 0x1F) << 11 | (gg & 0x3F) << 5 | (b & 0x1F);
            at[0] = static_cast<unsigned char>(alpha_union(s.g, at[0]));
            at[1] = static_cast<unsigned char>(v >> 8);
            at[2] = static_cast<unsigned char>(v & 0xFF);
        }
    }
}
