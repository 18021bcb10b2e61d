/*
 * Turns a text into pixels or a width. qt_DrawText maps the origin for a turned screen and sets
 * hinting, LCD mode and antialiasing from the target; qt_DrawText_normal then decodes character
 * after character, looks the glyph up in the caches, hands its bitmap to the stage of the target's
 * pixel type and moves the pen. A null target takes the same walk without drawing. Settings and
 * results travel in globals such as current_font, lcd_mode and qt_CurrentTextWidth, so only one
 * text at a time may be in work. Underline and strike-through come last, since they need the width
 * of the walk.
 */
#include "text/font/qt_draw_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_BITMAP_H

#include "text/font/qt_glyph_cache.h"
#include "text/font/qt_glyph_style.h"
#include "text/draw/qt_pixel_writers.h"

// Starts inside out, so that the first merged box replaces all four bounds. qt_DrawText_normal
// resets it at each call.
qt_bbox qt_textBBox = {32000, 32000, -32000, -32000};
int qt_CurrentTextWidth = 0;
// Good for one measurement: the next finished walk without a target returns the width of the ink
// box instead of the pen's advance, and clears the flag.
int qt_rightbear_flag = 0;

namespace {

constexpr int kMaxPixels = 512;

// The text walker's record: the size of the last walk, which a
// qt_KeepHeightFlag other than 0, 1 and 2 keeps for the next one.
struct walker_record {
    int previous_width = 0;
    int previous_height = 0;
};
walker_record walker;

struct Rgb {
    int r, g, b;
};

Rgb channels(unsigned colour) { return Rgb{static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF)}; }

uint16_t rgb565(Rgb c) { return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)); }

// The clip rectangle as half-open bounds, inside the target's pixels.
struct Clip {
    int x0, y0, x1, y1;
};
// With the option and qt_WiseTypeClip set, x1 and y1 count as the last column and row inside,
// hence the extra 1: a bound of 100 then includes column 100. The cut to the target's size follows
// the addition, so 480 on a 480-pixel target stays 480. An inverted rectangle stays inverted, and
// the callers draw nothing.
Clip clip_of(const qt_video_target* t, bool inclusive_option)
{
    int extra = inclusive_option && qt_WiseTypeClip ? 1 : 0;
    return Clip{std::max(t->clip_x0, 0), std::max(t->clip_y0, 0), std::min(t->clip_x1 + extra, static_cast<int>(t->width)),
                std::min(t->clip_y1 + extra, static_cast<int>(t->height))};
}

int pixel_width(const qt_glyph_bitmap* g) { return g->kind == 1 || g->kind == 4 ? g->width : g->width / 3; }
int pixel_rows(const qt_glyph_bitmap* g) { return g->kind == 10 || g->kind == 12 ? g->rows / 3 : g->rows; }

bool bit_at(const qt_glyph_bitmap* g, int row, int col)
{
    return (g->buffer[static_cast<long>(row) * g->pitch + col / 8] & (0x80 >> (col % 8))) != 0;
}

// One coverage byte of a glyph pixel, whatever its kind (type 0's view).
int coverage_at(const qt_glyph_bitmap* g, int row, int col)
{
    switch (g->kind) {
    case 1:
        return bit_at(g, row, col) ? 255 : 0;
    case 9:
    case 11:
        // The middle of the pixel's three bytes stands for the whole pixel: column 4 reads byte
        // 13.
        return g->buffer[static_cast<long>(row) * g->pitch + col * 3 + 1];
    case 10:
    case 12:
        return g->buffer[static_cast<long>(row * 3 + 1) * g->pitch + col];
    default:
        return g->buffer[static_cast<long>(row) * g->pitch + col];
    }
}

void stage_coverage(qt_video_target* t, int px, int py, int, int, const qt_glyph_bitmap* g, int left, int top,
                    unsigned, unsigned, unsigned)
{
    Clip c = clip_of(t, true);
    // py is the baseline and top counts upward from it, so the glyph's first row lies at py - top.
    // The box is cut to the clip once, and the loops need no test per pixel.
    const int gx = px + left, gy = py - top;
    const int xs = std::max(gx, c.x0), xe = std::min(gx + pixel_width(g), c.x1);
    const int ys = std::max(gy, c.y0), ye = std::min(gy + pixel_rows(g), c.y1);
    auto* pixels = static_cast<unsigned char*>(t->pixels);
    // Overlapping glyphs add up; full coverage stays full rather than wrapping to a hole.
    for (int y = ys; y < ye; y++)
        for (int x = xs; x < xe; x++) {
            unsigned char& p = pixels[static_cast<long>(y) * t->stride + x];
            p = static_cast<unsigned char>(std::min(255, p + coverage_at(g, y - gy, x - gx)));
        }
}

uint16_t* pixel565(qt_video_target* t, int x, int y)
{
    // The stride is in bytes, so it is added before the cast; x then counts whole pixels.
    return reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(t->pixels) + static_cast<long>(y) * t->stride) + x;
}

inline uint16_t blend565(uint16_t old, Rgb colour, int cr, int cg, int cb)
{
    // The low bits are set to survive the shifts: a red of 1 becomes 15, and 15 * 255 >> 11 is 1
    // again, where 8 * 255 >> 11 would be 0. With zero weights the old pixel therefore comes back
    // unchanged, and white stays at 31, 63, 31.
    const int r8 = ((old >> 11) << 3) | 7;
    const int g8 = (((old >> 5) & 0x3F) << 2) | 3;
    const int b8 = ((old & 0x1F) << 3) | 7;
    const int vr = colour.r * cr + r8 * (255 - cr);
    const int vg = colour.g * cg + g8 * (255 - cg);
    const int vb = colour.b * cb + b8 * (255 - cb);
    return static_cast<uint16_t>(((vr >> 11) & 0x1F) << 11 | ((vg >> 10) & 0x3F) << 5 | ((vb >> 11) & 0x1F));
}

// One-bit glyphs have no coverage to blend, so the colour is written whole, and bold, oblique and
// outline are made here while drawing. The writes go through put, since the styles reach past the
// glyph's own box and may cross the clip.
void stage_rgb565_bits(qt_video_target* t, int px, int py, const qt_glyph_bitmap* g, int left, int top,
                       unsigned colour, unsigned attribute)
{
    Clip c = clip_of(t, true);
    const uint16_t value = rgb565(channels(colour));
    auto put = [&](int x, int y) {
        if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)
            *pixel565(t, x, y) = value;
    };
    const bool bold = attribute & QT_ATTR_BOLD;
    const bool oblique = attribute & QT_ATTR_OBLIQUE;
    const bool outline = attribute & QT_ATTR_OUTLINE;
    const int gx = px + left, gy = py - top;
    for (int row = 0; row < g->rows; row++) {
        const int y = gy + row;
        int shift = 0;
        if (oblique) {
            // d is the height above the baseline: 8 rows up moves 2 pixels right. One row below, d
            // is -1: the plain glyph moves 1 left, the ring not at all.
            int d = py - y;
            // Rows above the baseline lean right; the ring rounds toward zero.
            shift = outline ? d / 4 : (d >= 0 ? d / 4 : -((-d + 3) / 4));
        }
        for (int col = 0; col < g->width; col++) {
            if (!bit_at(g, row, col))
                continue;
            const int x = gx + col + shift;
            if (!outline) {
                put(x, y);
                if (bold)
                    put(x + 1, y);
                continue;
            }
            put(x - 1, y);
            put(x + 1, y);
            put(x, y - 1);
            put(x, y + 1);
            // Bold adds a second pixel at x + 1, so its own neighbours join the ring.
            if (bold) {
                put(x + 2, y);
                put(x + 1, y - 1);
                put(x + 1, y + 1);
            }
        }
    }
}

void stage_rgb565(qt_video_target* t, int px, int py, int pixel_height, int g_offset, const qt_glyph_bitmap* g,
                  int left, int top, unsigned colour, unsigned attribute, unsigned value)
{
    if (g->kind == 1) {
        stage_rgb565_bits(t, px, py, g, left, top, colour, attribute);
        return;
    }
    Clip c = clip_of(t, true);
    const int gx = px + left, gy = py - top;
    const int xs = std::max(gx, c.x0), xe = std::min(gx + pixel_width(g), c.x1);
    const int ys = std::max(gy, c.y0), ye = std::min(gy + pixel_rows(g), c.y1);
    if (xs >= xe)
        return;
    // 0 is opaque and 255 leaves no weight at all. In weigh, a gamma value of 255 with
    // transparency 128 gives 255 * 127 >> 8, which is 126.
    const int transparency = static_cast<int>(colour >> 24);
    const unsigned char* gamma = qt_GammaTab + qt_GammaIndex * 256;
    const Rgb text = channels(colour);
    const Rgb second = channels(value >> 8);
    for (int y = ys; y < ye; y++) {
        Rgb row_colour = text;
        if ((attribute & QT_ATTR_GRADIENT) && pixel_height > 0) {
            // Rows at or below py + g_offset keep the text colour, and the second colour gains
            // with each row up: at a pixel height of 20, a row 5 above mixes 5 parts of it with 15
            // of the text's. The height test above prevents a division by zero.
            const int w = std::max(0, py + g_offset - y);
            const int h = pixel_height;
            row_colour = Rgb{((second.r * w + text.r * (h - w)) / h) & 0xFF, ((second.g * w + text.g * (h - w)) / h) & 0xFF,
                             ((second.b * w + text.b * (h - w)) / h) & 0xFF};
        }
        const int row = y - gy;
        uint16_t* p = pixel565(t, xs, y);
        auto weigh = [&](int v) { return transparency != 0 ? (gamma[v] * (255 - transparency)) >> 8 : gamma[v]; };
        // One loop per layout: the layout is the same for every pixel.
        switch (g->kind) {
        case 9:
        case 11: {
            const unsigned char* src = g->buffer + static_cast<long>(row) * g->pitch + (xs - gx) * 3;
            for (int x = xs; x < xe; x++, p++, src += 3) {
                const int cr = weigh(src[0]), cg = weigh(src[1]), cb = weigh(src[2]);
                if (cr != 0 || cg != 0 || cb != 0)
                    *p = blend565(*p, row_colour, cr, cg, cb);
            }
            break;
        }
        case 10:
        case 12: {
            // Here the weights of red, green and blue lie in successive rows, one pitch apart.
            const unsigned char* src = g->buffer + static_cast<long>(row * 3) * g->pitch + (xs - gx);
            for (int x = xs; x < xe; x++, p++, src++) {
                const int cr = weigh(src[0]), cg = weigh(src[g->pitch]), cb = weigh(src[2 * g->pitch]);
                if (cr != 0 || cg != 0 || cb != 0)
                    *p = blend565(*p, row_colour, cr, cg, cb);
            }
            break;
        }
        default: {
            const unsigned char* src = g->buffer + static_cast<long>(row) * g->pitch + (xs - gx);
            for (int x = xs; x < xe; x++, p++, src++) {
                const int v = weigh(*src);
                if (v != 0)
                    *p = blend565(*p, row_colour, v, v, v);
            }
        }
        }
    }
}

// Pixel stages by pixel type: coverage images and RGB565 here; the other
// layouts have writers of their own.
const qt_pixel_stage kStages[] = {stage_coverage, stage_rgb565};

void merge_box(int x0, int y0, int x1, int y1)
{
    qt_textBBox.x0 = std::min(qt_textBBox.x0, x0);
    qt_textBBox.y0 = std::min(qt_textBBox.y0, y0);
    qt_textBBox.x1 = std::max(qt_textBBox.x1, x1);
    qt_textBBox.y1 = std::max(qt_textBBox.y1, y1);
}

// The kind of a bitmap's pixel mode; 2- and 4-bit grays are widened into the
// scratch bitmap. 0 for a mode the stages cannot take.
int kind_of(FT_Bitmap* bitmap, int max_grays, qt_glyph_bitmap* out)
{
    // The pixels are not copied: the result is valid as long as the source bitmap or, for 2- and
    // 4-bit grays, until the next conversion into ft_bitmap.
    out->rows = static_cast<int>(bitmap->rows);
    out->width = static_cast<int>(bitmap->width);
    out->pitch = bitmap->pitch;
    out->buffer = bitmap->buffer;
    switch (bitmap->pixel_mode) {
    case FT_PIXEL_MODE_MONO:
        out->grays = 2;
        return out->kind = 1;
    case FT_PIXEL_MODE_GRAY:
        out->grays = max_grays + 1;
        return out->kind = 4;
    case FT_PIXEL_MODE_LCD:
        out->grays = 256;
        return out->kind = lcd_mode == 2 ? 9 : 11;
    case FT_PIXEL_MODE_LCD_V:
        out->grays = 256;
        return out->kind = lcd_mode == 4 ? 10 : 12;
    case FT_PIXEL_MODE_GRAY2:
    case FT_PIXEL_MODE_GRAY4:
        if (FT_Bitmap_Convert(library, bitmap, &ft_bitmap, 1) != FT_Err_Ok)
            return 0;
        out->rows = static_cast<int>(ft_bitmap.rows);
        out->width = static_cast<int>(ft_bitmap.width);
        out->pitch = ft_bitmap.pitch;
        out->buffer = ft_bitmap.buffer;
        out->grays = ft_bitmap.num_grays;
        return out->kind = 4;
    default:
        return 0;
    }
}

// Horizontal 1-4-6-4-1 smoothing of one row, as two 1-2-1 passes in bytes.
void smooth_row(unsigned char* row, int width, std::vector<unsigned char>& work1, std::vector<unsigned char>& work2)
{
    // The work rows must hold width + 2 and width + 4 bytes. A lone 255 spreads to 63, 129, 63 and
    // then to 15, 65, 95, 65, 15. The middle share is what the two quarters leave over, so
    // rounding loses nothing, and since 63 + 129 + 63 is 255 no byte overflows.
    std::fill(work1.begin(), work1.begin() + width + 2, 0);
    std::fill(work2.begin(), work2.begin() + width + 4, 0);
    for (int x = 0; x < width; x++) {
        const int s = row[x];
        work1[x] += static_cast<unsigned char>(s >> 2);
        work1[x + 1] += static_cast<unsigned char>(s - 2 * (s >> 2));
        work1[x + 2] += static_cast<unsigned char>(s >> 2);
    }
    for (int x = 0; x < width + 2; x++) {
        const int s = work1[x];
        work2[x] += static_cast<unsigned char>(s >> 2);
        work2[x + 1] += static_cast<unsigned char>(s - 2 * (s >> 2));
        work2[x + 2] += static_cast<unsigned char>(s >> 2);
    }
    // Column x of the result sits at x + 2. What spreads past either end is dropped, so the glyph
    // keeps its width.
    std::memcpy(row, work2.data() + 2, width);
}

// A UTF-8 or UTF-16 character at `at`; false at an end code or when the
// rest of the text cannot hold the character.
struct Decoded {
    FT_UInt32 code;
    int last;  // index of its last byte
    bool skip;
};
// Needs at < bytes. On success at stands behind the character, and out.last is the index of its
// final byte.
bool decode(const unsigned char* text, int bytes, int encoding, int& at, Decoded& out)
{
    out.skip = false;
    if (encoding == QT_UTF16LE || encoding == QT_UTF16BE) {
        if (at + 1 >= bytes)
            return false;
        unsigned unit = encoding == QT_UTF16LE ? (text[at] | text[at + 1] << 8) : (text[at] << 8 | text[at + 1]);
        out.last = at + 1;
        at += 2;
        out.code = unit;
        // Zero, line feed and carriage return end a text in this byte order only; in the other
        // encodings they pass as characters. A byte order mark is skipped without a glyph.
        if (encoding == QT_UTF16LE) {
            if (unit == 0x0000 || unit == 0x000A || unit == 0x000D)
                return false;
            out.skip = unit == 0xFEFF;
        }
        return true;
    }
    const unsigned lead = text[at];
    const int more = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // A sequence cut by the end of the text ends the walk: nothing past the
    // length is read (tags and movies hand over damaged texts).
    if (at + more >= bytes)
        return false;
    const unsigned b1 = more > 0 ? text[at + 1] & 0x3F : 0;
    const unsigned b2 = more > 1 ? text[at + 2] & 0x3F : 0;
    const unsigned b3 = more > 2 ? text[at + 3] & 0x3F : 0;
    switch (more) {
    case 0:
        out.code = lead;
        break;
    case 1:
        out.code = (lead & 0x1F) << 6 | b1;
        break;
    case 2:
        // The mask removes the lead's marker bits: E2 82 AC gives 0xE20AC and then 0x20AC.
        out.code = (lead << 12 | b1 << 6 | b2) & 0xFFFF;
        break;
    default:
        out.code = (b1 << 12 | b2 << 6 | b3) & 0xFFFF;
    }
    out.last = at + more;
    at += more + 1;
    return true;
}

// Makes the whole line, ascender to descender, fit the size instead of the em: with 1000 units per
// em, ascender 900 and descender -300, a size of 24 gives 24 * 1000 / 1200 = 20. A font without
// line height keeps the size, which avoids dividing by zero.
int scaled_size(int size, const qt_font_entry* font)
{
    const int line = font->ascender - font->descender;
    return line != 0 ? static_cast<int>(FT_MulDiv(size, font->units_per_EM, line)) : size;
}

}  // namespace

// Works out the load flags from the globals and stores them in current_font, which both cache
// lookups receive. It has to run again after a change to lcd_mode, antialias or hinted.
void set_current_image_type()
{
    FT_Int32 flags = antialias ? 0x200 : 0x20200;
    if (!hinted)
        flags |= FT_LOAD_NO_HINTING;
    flags |= FT_LOAD_FORCE_AUTOHINT;
    if (!use_sbits)
        flags |= FT_LOAD_NO_BITMAP;
    if (antialias) {
        if (lcd_mode == 1)
            flags |= FT_LOAD_TARGET_LIGHT;
        else if (lcd_mode == 2 || lcd_mode == 3)
            flags |= FT_LOAD_TARGET_LCD;
        else if (lcd_mode >= 4)
            flags |= FT_LOAD_TARGET_LCD_V;
    }
    qt_antialiase = antialias;
    current_font.flags = flags;
}

// Depends on current_font, so the walk fills that first. 0 means a missing glyph as well as a
// missing cache or font.
FT_UInt get_glyph_index(FT_UInt32 code)
{
    if (cmap_cache == nullptr || current_font.font == nullptr)
        return 0;
    return FTC_CMapCache_Lookup(cmap_cache, current_font.font, current_font.font->charmap_index, code);
}

qt_pixel_stage qt_pixel_stage_for(int pixel_type)
{
    if (pixel_type >= 0 && pixel_type < static_cast<int>(sizeof kStages / sizeof kStages[0]))
        return kStages[pixel_type];
    return qt_pixel_writer_for(pixel_type);
}

// Renders a cached glyph into a bitmap of its own. On return *owned is either null or a glyph the
// caller releases with FT_Done_Glyph, also when the pixel format is refused at the end. The bitmap
// points into that glyph, so the release comes after drawing. Advances are 16.16 fixed point
// rounded to whole pixels: 0x88000, which is 8.5, gives 9.
FT_Error glyph_to_bitmap(FT_Glyph glyph, qt_glyph_bitmap* bitmap, int* left, int* top, int* xadvance,
                         int* yadvance, FT_Glyph* owned)
{
    *owned = nullptr;
    FT_Glyph mine = nullptr;
    FT_Error error;
    if (glyph->format == FT_GLYPH_FORMAT_BITMAP) {
        // The cache keeps its bitmap; the smoothing works on a copy.
        error = FT_Glyph_Copy(glyph, &mine);
    } else if (glyph->format == FT_GLYPH_FORMAT_OUTLINE &&
               !qt_outline_fits(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, std::max(current_font.width, current_font.height))) {
        error = FT_Err_Raster_Overflow;
    } else {
        // The final 0 keeps the cache's glyph alive while mine is replaced by the new bitmap
        // glyph. After a failure mine still names the cached one, which is not to be released
        // here.
        mine = glyph;
        error = FT_Glyph_To_Bitmap(&mine, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO, nullptr, 0);
        if (error != FT_Err_Ok)
            mine = nullptr;
    }
    if (error != FT_Err_Ok)
        return error;
    *owned = mine;
    auto* b = reinterpret_cast<FT_BitmapGlyph>(mine);
    FT_Bitmap& bm = b->bitmap;
    // Work rows sized from this bitmap: glyphs can be wider than any fixed row.
    const int width = std::min(static_cast<int>(bm.width), std::abs(bm.pitch));
    std::vector<unsigned char> work1(width + 2), work2(width + 4);
    if (bm.buffer != nullptr && width > 0)
        for (unsigned r = 0; r < bm.rows; r++)
            smooth_row(bm.buffer + static_cast<long>(r) * std::abs(bm.pitch), width, work1, work2);
    if (kind_of(&bm, bm.num_grays - 1, bitmap) == 0)
        return FT_Err_Invalid_Glyph_Format;
    *left = b->left;
    *top = b->top;
    *xadvance = static_cast<int>((glyph->advance.x + 0x8000) >> 16);
    *yadvance = static_cast<int>((glyph->advance.y + 0x8000) >> 16);
    return FT_Err_Ok;
}

// Returns the number of characters with a target and the width without one. -1 is a missing font,
// -2 an unusable size or cache, -3 a glyph that failed; the glyphs before that one are already
// drawn.
int qt_DrawText_normal(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                       const unsigned char* text, int length, int encoding, unsigned colour, unsigned attribute,
                       unsigned value, int* widths)
{
    qt_Attribute = attribute;
    qt_AttrValue = value;
    qt_textBBox = qt_bbox{32000, 32000, -32000, -32000};
    if (font == nullptr)
        return -1;

    int pw, ph;
    switch (qt_KeepHeightFlag) {
    case 0:
        pw = std::min(width, kMaxPixels);
        ph = std::min(height, kMaxPixels);
        break;
    case 1:
        pw = std::min(scaled_size(width, font), kMaxPixels);
        ph = std::min(scaled_size(height, font), kMaxPixels);
        break;
    case 2:
        pw = std::min(width, kMaxPixels);
        ph = std::min(scaled_size(height, font), kMaxPixels);
        break;
    default:
        pw = walker.previous_width;
        ph = walker.previous_height;
    }
    walker.previous_width = pw;
    walker.previous_height = ph;

    const unsigned ww = value & 0xFF;
    // Both cache lookups get this word and style2 through current_font, so a setting that changes
    // a glyph's look needs its bits here; otherwise a glyph made in another style could come back.
    unsigned style = static_cast<unsigned>(qt_RotateAngle) * 256;
    if (attribute & QT_ATTR_BOLD)
        style += 0x1000000;
    if (attribute & QT_ATTR_OBLIQUE)
        style += 0x2000000;
    if (attribute & QT_ATTR_OBLIQUE2)
        style += 0x80000000u;
    if (attribute & QT_ATTR_OUTLINE)
        style += 0x4000000 + ww * 65536;
    if (attribute & QT_ATTR_SEMIBOLD)
        style += 0x8000000;
    if (attribute & QT_ATTR_BLUR3)
        style += 0x10000000;
    if (attribute & QT_ATTR_BLUR5)
        style += 0x20000000;
    if (attribute & QT_ATTR_BORDER)
        style += 0x40000000 + ww * 65536;
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such weights
    // give 0.
    const int shift = qt_MMF_DesignWeight + 8;
    unsigned style2 = shift >= 0 && shift < 32 ? static_cast<unsigned>(qt_MMF_DesignWidth) << shift : 0;
    if (attribute & QT_ATTR_TRAPEZOID)
        style2 += 0x80000000u;
    if (attribute & QT_ATTR_TRAPEZOID2)
        style2 += 0x40000000;
    current_font.font = font;
    current_font.width = pw;
    current_font.height = ph;
    current_font.style = style;
    current_font.style2 = style2;

    const int upem = font->units_per_EM;
    // y is the top of the line: ascender 900, 1000 units per em and 20 pixels put the baseline at
    // y + 18. Flash text passes the baseline itself.
    const int baseline = qt_isFlashText ? y : y + static_cast<int>(FT_MulDiv(font->ascender, ph, upem));

    if (cache_manager == nullptr || pw <= 0 || ph <= 0)
        return -2;
    FTC_ScalerRec scaler{};
    scaler.face_id = font;
    scaler.width = static_cast<FT_UInt>(pw);
    scaler.height = static_cast<FT_UInt>(ph);
    scaler.pixel = 1;
    FT_Size size = nullptr;
    qt_error = FTC_Manager_LookupSize(cache_manager, &scaler, &size);
    if (qt_error != FT_Err_Ok)
        return -2;

    // length counts bytes in UTF-8 and 16-bit units in UTF-16; an unknown encoding gives 0 bytes
    // and so an empty text.
    const int bytes = encoding == QT_UTF8 ? length : encoding == QT_UTF16LE || encoding == QT_UTF16BE ? 2 * length : 0;
    if (bytes <= 0 || text == nullptr)
        return 0;

    const qt_pixel_stage stage = target != nullptr && target->render_mode != 1 && target->pixels != nullptr
                                     ? qt_pixel_stage_for(target->pixel_type)
                                     : nullptr;
    // Half of what the line height exceeds the pixel height by: a line of 1200 units at 1000 per
    // em and 20 pixels is 24, so the gradient starts 2 rows below the baseline.
    const int g_offset = static_cast<int>(((font->ascender - font->descender) * static_cast<long>(ph) / upem - ph) / 2);
    // FreeType's y axis points up. With height and ph both 20 and the baseline at y + 18 this is
    // 18 - 36 = -18, which an identity matrix turns back into py = y + 18.
    const int rotated_b = qt_isFlashText ? 0 : (baseline - y) + static_cast<int>(static_cast<long>(height) * font->ascender * -2 / upem);

    int pen = x;
    int count = 0;
    int at = 0;
    Decoded ch{};
    while (at < bytes && decode(text, bytes, encoding, at, ch)) {
        if (ch.skip)
            continue;
        const bool narrow = ch.code <= 0x7F;
        // Needed even though qt_DrawText sets the flags: it may clear lcd_mode after its own call,
        // and the flags it stored are then out of date.
        hinted = 1;
        set_current_image_type();
        FT_UInt gindex = get_glyph_index(ch.code);
        if (gindex == 0)
            gindex = get_glyph_index(static_cast<FT_UInt32>(qt_NotDefCode));

        qt_glyph_bitmap bitmap{};
        int left = 0, top = 0, xadvance = 0, yadvance = 0;
        qt_cache_node* node = nullptr;
        FT_Glyph owned = nullptr;
        FT_Error error = FT_Err_Ok;
        bool have = false;
        // Sizes below 512 try the small-bitmap cache first; an entry without a buffer falls
        // through to the image cache.
        if (pw <= 511 && ph < 512) {
            qt_sbit* sbit = nullptr;
            error = qt_SBitCache_Lookup(&current_font, gindex, &sbit, &node);
            if (error == FT_Err_Ok && sbit->buffer != nullptr) {
                // The view borrows the cache's pixels, so the node is held until the stage has
                // run.
                FT_Bitmap view;
                FT_Bitmap_Init(&view);
                view.rows = sbit->height;
                view.width = sbit->width;
                view.pitch = sbit->pitch;
                view.buffer = sbit->buffer;
                view.pixel_mode = sbit->format;
                view.num_grays = static_cast<unsigned short>(sbit->max_grays + 1);
                if (kind_of(&view, sbit->max_grays, &bitmap) == 0)
                    error = FT_Err_Invalid_Glyph_Format;
                left = sbit->left;
                top = sbit->top;
                xadvance = sbit->xadvance;
                yadvance = sbit->yadvance;
                have = true;
            }
        }
        if (error == FT_Err_Ok && !have) {
            // Released before the second lookup overwrites node, or the first hold would be lost.
            qt_glyph_cache_release(node);
            node = nullptr;
            FT_Glyph image = nullptr;
            error = qt_ImageCache_Lookup(&current_font, gindex, &image, &node);
            if (error == FT_Err_Ok)
                error = glyph_to_bitmap(image, &bitmap, &left, &top, &xadvance, &yadvance, &owned);
        }
        if (error != FT_Err_Ok) {
            qt_error = error;
            if (owned != nullptr)
                FT_Done_Glyph(owned);
            qt_glyph_cache_release(node);
            return -3;
        }
        if (gindex == 0 && xadvance < 1)
            xadvance = 1;
        // Makes room for the second pixel that stage_rgb565_bits sets to the right.
        if (bitmap.kind == 1 && (attribute & QT_ATTR_BOLD))
            xadvance += 1;

        const int bx0 = pen + left;
        const int by0 = baseline - top;
        merge_box(bx0, by0, bx0 + (bitmap.kind == 9 ? bitmap.width / 3 : bitmap.width),
                  by0 + (bitmap.kind == 10 ? bitmap.rows / 3 : bitmap.rows));

        if (target != nullptr) {
            int px = pen, py = baseline;
            if (qt_transform) {
                // The pen's way from the origin is turned by the matrix and applied to x and y;
                // the vertical part is subtracted because the matrix works with y upward.
                FT_Vector offset = {pen - x, rotated_b};
                FT_Vector_Transform(&offset, &qt_trans_matrix);
                px = x + static_cast<int>(offset.x);
                py = y - static_cast<int>(offset.y);
            }
            if (stage != nullptr && bitmap.buffer != nullptr)
                stage(target, px, py, ph, g_offset, &bitmap, left, top, colour, qt_Attribute, qt_AttrValue);
        }
        if (owned != nullptr)
            FT_Done_Glyph(owned);
        qt_glyph_cache_release(node);

        // Spacing is in thousandths: 1000 keeps the advance, 950 turns 20 pixels into 19.
        const int scale = narrow ? qt_nEngSpace : qt_nHanSpace;
        pen += static_cast<int>(FT_MulDiv(xadvance, scale, 1000));
        // Indexed by byte, not by character: the second UTF-16 unit writes widths[3]. The caller's
        // array needs one entry per byte of text, and the entries between are left as they were.
        if (widths != nullptr)
            widths[ch.last] = static_cast<int>(static_cast<long>(xadvance) * scale / 1000);
        count++;
    }
    if (target != nullptr) {
        qt_CurrentTextWidth = pen - x;
        return count;
    }
    if (qt_rightbear_flag) {
        qt_rightbear_flag = 0;
        return qt_textBBox.x1 - qt_textBBox.x0;
    }
    return pen - x;
}

int qt_DrawText(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                const void* text, int length, int encoding, unsigned colour, unsigned attribute, unsigned value,
                int* widths)
{
    int ox = x, oy = y;
    if (target != nullptr) {
        const bool mid = height >= 11 && height <= 23;
        switch (target->render_mode) {
        case 0: {
            HORIZONTAL_HINT = VERTICAL_HINT = mid;
            const int w = target->width, h = target->height;
            // Maps the origin from the turned screen to the buffer: at 90 on a buffer 480 wide,
            // (10, 20) becomes (459, 10). x and y keep the caller's values for the lines drawn
            // below.
            switch (target->screen_angle) {
            case 90:
                ox = w - 1 - y;
                oy = x;
                break;
            case 180:
                ox = w - 1 - x;
                oy = h - 1 - y;
                break;
            case 270:
                ox = y;
                oy = h - 1 - x;
                break;
            default:
                break;
            }
            qt_CalcRotateAngle(target);
            break;
        }
        case 1:
        case 2:
            HORIZONTAL_HINT = mid;
            VERTICAL_HINT = 0;
            break;
        default:
            break;
        }
        lcd_mode = 1;
        const int type = target->pixel_type;
        if (type == 0 || type == 13 || type == 22) {
            HORIZONTAL_HINT = VERTICAL_HINT = 1;
            lcd_mode = 0;
        }
        antialias = 1;
        // One-bit text for these types. Clearing the attribute drops the styles, the underline and
        // strike-through below included.
        if (type == 17 || type == 18 || type == 24 || type == 25) {
            antialias = 0;
            HORIZONTAL_HINT = VERTICAL_HINT = 1;
            attribute = 0;
            value = 0;
        }
        set_current_image_type();
    }
    // Applies without a target too. It comes after the flags were set, which works because the
    // walk sets them again for each character.
    if (width > 24 || height > 24 ||
        (attribute & (QT_ATTR_BLUR3 | QT_ATTR_BLUR5 | QT_ATTR_GRADIENT | QT_ATTR_PLAIN_EFFECT | QT_ATTR_BORDER)) ||
        qt_GrayScaleMode)
        lcd_mode = 0;

    int result = qt_DrawText_normal(target, font, ox, oy, width, height, static_cast<const unsigned char*>(text),
                                    length, encoding, colour, attribute, value, widths);

    // The lines are upright rectangles, so turned text gets none. A result of 0 or more also
    // proves that font is not null, which the strike-through relies on.
    if (result >= 0 && target != nullptr && target->render_mode != 1 && target->screen_angle == 0 &&
        target->text_angle == 0) {
        const int w = qt_CurrentTextWidth;
        if (attribute & QT_ATTR_UNDERLINE)
            qt_DrawRectangle(target, x, y + height - 1, x + w, y + height, colour);
        if (attribute & QT_ATTR_STRIKE) {
            // Half the line height: a line of 1200 units at 1000 per em and height 20 makes 24, so
            // the strike-through lies at y + 12.
            const int m = static_cast<int>(FT_MulDiv(font->ascender - font->descender, height, font->units_per_EM));
            qt_DrawRectangle(target, x, y + m / 2, x + w, y + m / 2 + 1, colour);
        }
    }
    return result;
}

int qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1)
{
    if (target == nullptr)
        return 1;
    // Stored as given, also when outside the target or inverted; clip_of cuts the bounds at each
    // draw.
    target->clip_x0 = x0;
    target->clip_y0 = y0;
    target->clip_x1 = x1;
    target->clip_y1 = y1;
    return 0;
}

int qt_GetClipRect(qt_video_target* target, int* x0, int* y0, int* x1, int* y1)
{
    if (target == nullptr)
        return 1;
    *x0 = target->clip_x0;
    *y0 = target->clip_y0;
    *x1 = target->clip_x1;
    *y1 = target->clip_y1;
    return 0;
}

// Fills columns x0 to x1 - 1 and rows y0 to y1 - 1, overwriting instead of blending. The clip is
// taken without the qt_WiseTypeClip extra, and a target whose depth is not 16, 24 or 32 bits stays
// unchanged.
void qt_DrawRectangle(qt_video_target* target, int x0, int y0, int x1, int y1, unsigned colour)
{
    if (target == nullptr || target->pixels == nullptr)
        return;
    Clip c = clip_of(target, false);
    x0 = std::max(x0, c.x0);
    y0 = std::max(y0, c.y0);
    x1 = std::min(x1, c.x1);
    y1 = std::min(y1, c.y1);
    const unsigned t = colour >> 24, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    const uint16_t v565 = rgb565(channels(colour));
    auto* base = static_cast<unsigned char*>(target->pixels);
    for (int y = y0; y < y1; y++) {
        unsigned char* row = base + static_cast<long>(y) * target->stride;
        for (int x = x0; x < x1; x++) {
            switch (target->bits_per_pixel) {
            case 32: {
                // From 0xFF112233, type 8 swaps red and blue to 0xFF332211, and type 30 moves the
                // top byte to the end, 0x112233FF. Type 21 keeps 6 bits per channel and splits
                // blue, the upper four at bit 16 and the lower two at bit 0.
                uint32_t word = colour;
                if (target->pixel_type == 8)
                    word = (colour & 0xFF00FF00u) | (b << 16) | r;
                else if (target->pixel_type == 30)
                    word = (colour << 8) | (colour >> 24);
                else if (target->pixel_type == 21)
                    word = (b >> 4) << 16 | (g >> 2) << 20 | (r >> 2) << 26 | ((b >> 2) & 3);
                std::memcpy(row + x * 4, &word, 4);
                break;
            }
            case 24:
                row[x * 3] = 0xFF;
                row[x * 3 + 1] = static_cast<unsigned char>(v565 >> 8);
                row[x * 3 + 2] = static_cast<unsigned char>(v565 & 0xFF);
                break;
            case 16: {
                // Type 23 keeps the top 4 bits of each of the four bytes; type 27 keeps 5 bits per
                // colour, so white is 0x7FFF.
                uint16_t v = v565;
                if (target->pixel_type == 23)
                    v = static_cast<uint16_t>((t >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
                else if (target->pixel_type == 27)
                    v = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                std::memcpy(row + x * 2, &v, 2);
                break;
            }
            default:
                return;
            }
        }
    }
}

void qt_DrawRectangleEx(qt_video_target* target, int x0, int y0, int x1, int y1, unsigned colour, int thickness)
{
    // The bars lie inside the rectangle and overlap at the corners, which changes nothing because
    // the fill overwrites instead of blending.
    qt_DrawRectangle(target, x0, y0, x1, y0 + thickness, colour);
    qt_DrawRectangle(target, x0, y0, x0 + thickness, y1, colour);
    qt_DrawRectangle(target, x1 - thickness, y0, x1, y1, colour);
    qt_DrawRectangle(target, x0, y1 - thickness, x1, y1, colour);
}
