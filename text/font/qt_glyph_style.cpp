/*
 * Loads a glyph, reshapes its outline by process-wide style settings and renders it into the
 * slot's bitmap. The attribute word, the angles and the hint switches are globals, and
 * qt_Load_Glyph reads them in a fixed order: hinted load, weight, slant and trapezoid, then
 * stroke, rotation, a size check, rendering and blur. Screen and text angle are merged into one
 * matrix for the rotation step, while the trapezoids use the 3 by 3 perspective functions. Because
 * the settings are shared, they must be in place before the load they are meant for.
 */
#include "text/font/qt_glyph_style.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include FT_TRIGONOMETRY_H

#include "text/font/qt_font_engine.h"
#include "text/font/qt_memory.h"

// Style bits tested by qt_Load_Glyph, which may be combined: 0x0001 and 0x0040 add weight, 0x0002
// and 0x0200 slant right and left, 0x0004 and 0x0100 stroke, 0x0400 and 0x0800 apply the
// trapezoids, 0x0010 and 0x0008 blur.
unsigned qt_Attribute = 0;
// The low 16 bits are the stroke radius in quarter pixels.
unsigned qt_AttrValue = 0;
int qt_RotateAngle = 0;
int qt_transform = 0;
// 16.16 fixed point, where 0x10000 is 1.0. It is set together with qt_transform, which tells the
// loader whether to apply it.
FT_Matrix qt_trans_matrix = {0x10000, 0, 0, 0x10000};
FT_Face qt_face = nullptr;
// Switches read by qt_autohint_flags. With these starting values glyphs are hinted vertically,
// unless the load flags forbid hinting.
int HORIZONTAL_HINT = 0;
int VERTICAL_HINT = 1;
qt_mat3 qt_trapezoid_matrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
qt_mat3 qt_trapezoid_matrix2 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

namespace {

const qt_mat3 identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A counter-clockwise turn in coordinates with y upwards. FreeType angles are degrees in 16.16, so
// 90 becomes 0x5A0000 and the matrix takes (1, 0) to (0, 1).
FT_Matrix rotation(int degrees)
{
    FT_Angle a = static_cast<FT_Angle>(degrees) * 0x10000L;
    FT_Fixed c = FT_Cos(a);
    FT_Fixed s = FT_Sin(a);
    return FT_Matrix{c, -s, s, c};
}

// Moves each point sideways by xy times its height, so points on the baseline stay where they are.
void shear(FT_GlyphSlot slot, FT_Fixed xy)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    FT_Matrix m = {0x10000, xy, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &m);
}

void embolden(FT_GlyphSlot slot, FT_Pos d)
{
    FT_Pos x, y;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (FT_Outline_Embolden(&slot->outline, d) != FT_Err_Ok)
            return;
        x = y = 4 * d;
    } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
        // The slot may point at pixels it does not own, so it gets a private copy before they are
        // changed.
        if (FT_GlyphSlot_Own_Bitmap(slot) != FT_Err_Ok)
            return;
        // Bitmaps grow by whole pixels, at least one to the right.
        y = d & ~63L;
        // With d = 32, y is 0 and x becomes 64: one pixel wider and no taller. With d = 70 both
        // are 64.
        x = y != 0 ? y : 64;
        if (FT_Bitmap_Embolden(slot->library, &slot->bitmap, x, y) != FT_Err_Ok)
            return;
        // The added rows lie above the old ones, so the top moves up to keep the glyph on its
        // baseline.
        slot->bitmap_top += static_cast<FT_Int>(y / 64);
    } else {
        return;
    }
    // Reached after the shape has really grown; the early returns leave the metrics matching the
    // unchanged glyph.
    slot->advance.x += x;
    slot->advance.y += y;
    slot->metrics.width += x;
    slot->metrics.height += y;
    slot->metrics.horiBearingY += y;
    slot->metrics.horiAdvance += x;
    slot->metrics.vertBearingX -= x / 2;
    slot->metrics.vertBearingY += y;
    slot->metrics.vertAdvance += y;
}

// Height of the em in 1/64 pixel, about 1280 at 20 pixels per em, so weights derived from it grow
// with the glyph size.
FT_Pos em_size(FT_GlyphSlot slot)
{
    return FT_MulFix(slot->face->units_per_EM, slot->face->size->metrics.y_scale);
}

// Results are cut towards zero, so 10.9 becomes 10 and -10.9 becomes -10.
void transform_outline(FT_Outline* outline, const qt_mat3 m)
{
    for (int i = 0; i < outline->n_points; i++) {
        FT_Vector& p = outline->points[i];
        double x, y;
        mat3_transform_point(m, static_cast<double>(p.x), static_cast<double>(p.y), &x, &y);
        p.x = static_cast<FT_Pos>(x);
        p.y = static_cast<FT_Pos>(y);
    }
}

// The stroke (0x4) or outer border (0x100) of the slot's outline, as a glyph
// whose outline stands in for the slot's while it renders.
FT_Glyph stroked(FT_GlyphSlot slot)
{
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(slot->library, &stroker) != FT_Err_Ok)
        return nullptr;
    // The radius is in 1/64 pixel: a value of 4 gives 64, one pixel to each side of the outline.
    // The miter limit of 0 has no effect with round joins.
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(qt_AttrValue & 0xFFFF) * 16, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    FT_Glyph glyph = nullptr;
    FT_Error error = FT_Get_Glyph(slot, &glyph);
    if (error == FT_Err_Ok) {
        // The full stroke wins when both bits are set. The final 1 has FreeType destroy the source
        // glyph on success, which leaves one glyph to free.
        if (qt_Attribute & 0x0004)
            error = FT_Glyph_Stroke(&glyph, stroker, 1);
        else
            error = FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
    }
    FT_Stroker_Done(stroker);
    if (error != FT_Err_Ok) {
        // A failed stroke leaves the glyph as it was.
        if (glyph != nullptr)
            FT_Done_Glyph(glyph);
        return nullptr;
    }
    return glyph;
}

// Copies the slot's current outline, which is the stroked one if a stroke was made, and turns the
// copy. The caller takes just the outline from it, so the slot's advance stays unturned.
FT_Glyph rotated(FT_GlyphSlot slot)
{
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) != FT_Err_Ok)
        return nullptr;
    FT_Vector delta = {0, 0};
    FT_Vector_Transform(&delta, &qt_trans_matrix);
    FT_Glyph_Transform(glyph, &qt_trans_matrix, &delta);
    return glyph;
}

}  // namespace

// A screen angle of 90 with text at 0 gives 270. The remainder keeps its sign, so 270 with 180
// gives -90, which turns the glyph just as 270 would.
void qt_CalcRotateAngle(const qt_video_target* target)
{
    int a = (360 - target->screen_angle - target->text_angle) % 360;
    qt_RotateAngle = a;
    qt_transform = a != 0;
    qt_trans_matrix = rotation(a);
}

void qt_SetRotateScreenAngle(qt_video_target* target, int angle)
{
    if (target == nullptr)
        return;
    target->screen_angle = angle;
    qt_CalcRotateAngle(target);
}

void qt_SetRotateTextAngle(qt_video_target* target, int angle)
{
    if (target == nullptr)
        return;
    target->text_angle = angle;
    qt_CalcRotateAngle(target);
}

// Turns the point about the centre by the negated angle: (15, 10) about (10, 10) by 90 has the
// offset (5, 0), which becomes (0, -5), so the point ends at (10, 5). The return value is the
// turned x offset, here 0.
int qt_RotatePoint(int cx, int cy, int* x, int* y, int angle)
{
    FT_Matrix m = rotation((360 - angle) % 360);
    FT_Vector v = {*x - cx, *y - cy};
    FT_Vector_Transform(&v, &m);
    *x = cx + static_cast<int>(v.x);
    *y = cy + static_cast<int>(v.y);
    return static_cast<int>(v.x);
}

int qt_GetHorzMetrics() { return 0; }

void mat3_identity(qt_mat3 m) { std::memcpy(m, identity, sizeof(qt_mat3)); }

// Multiplies from the left, as mat3_scale and mat3_mult do, so each call acts on the result of the
// earlier ones. Using row 2 keeps this correct for perspective matrices too.
void mat3_translate(qt_mat3 m, double tx, double ty)
{
    for (int c = 0; c < 3; c++) {
        m[0][c] += tx * m[2][c];
        m[1][c] += ty * m[2][c];
    }
}

void mat3_scale(qt_mat3 m, double sx, double sy)
{
    for (int c = 0; c < 3; c++) {
        m[0][c] *= sx;
        m[1][c] *= sy;
    }
}

// Leaves a times b in b. The temporary is needed because elements of b are still read after the
// first results are known.
void mat3_mult(const qt_mat3 a, qt_mat3 b)
{
    qt_mat3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(b, r, sizeof(qt_mat3));
}

void mat3_transform_point(const qt_mat3 m, double x, double y, double* ox, double* oy)
{
    double w = m[2][0] * x + m[2][1] * y + m[2][2];
    // A point with w = 0 has no finite image; dividing by 1 avoids the division by zero.
    if (w == 0)
        w = 1;
    *ox = (m[0][0] * x + m[0][1] * y + m[0][2]) / w;
    *oy = (m[1][0] * x + m[1][1] * y + m[1][2]) / w;
}

// Builds the matrix that takes the rectangle at x, y with size w, h to four corners. Corners 1 and
// 2 belong to the side at y, 3 and 4 to the side at y + h, each pair in order of rising x.
void mat3_perspective(int x, int y, int w, int h, double x1, double y1, double x2, double y2, double x3,
                      double y3, double x4, double y4, qt_mat3 out)
{
    mat3_identity(out);
    mat3_translate(out, -x, -y);
    mat3_scale(out, w > 0 ? 1.0 / w : 1.0, h > 0 ? 1.0 / h : 1.0);
    // dx3 and dy3 tell how far the corners are from a parallelogram. When both are zero an affine
    // matrix is enough and the bottom row stays 0, 0, 1.
    double dx1 = x2 - x4, dx2 = x3 - x4, dx3 = x1 - x2 + x4 - x3;
    double dy1 = y2 - y4, dy2 = y3 - y4, dy3 = y1 - y2 + y4 - y3;
    qt_mat3 t;
    if (dx3 == 0 && dy3 == 0) {
        qt_mat3 affine = {{x2 - x1, x4 - x2, x1}, {y2 - y1, y4 - y2, y1}, {0, 0, 1}};
        std::memcpy(t, affine, sizeof t);
    } else {
        // Solves, by Cramer's rule, for the two perspective terms that bring (1, 1) onto corner 4.
        // The first trapezoid has det2 = -250000, gn = 0 and hn = 75000, so g is 0 and hh is -0.3.
        double det2 = dx1 * dy2 - dy1 * dx2;
        double gn = dx3 * dy2 - dy3 * dx2;
        double hn = dx1 * dy3 - dy1 * dx3;
        double g = gn == 0 && det2 == 0 ? 1 : gn / det2;
        double hh = hn == 0 && det2 == 0 ? 1 : hn / det2;
        qt_mat3 projective = {{x2 - x1 + g * x2, x3 - x1 + hh * x3, x1},
                              {y2 - y1 + g * y2, y3 - y1 + hh * y3, y1},
                              {g, hh, 1}};
        std::memcpy(t, projective, sizeof t);
    }
    // out so far takes the rectangle to the unit square; t then takes that square to the corners.
    mat3_mult(t, out);
}

// Fills both matrices from constants, so repeated calls give the same result. Between y = 300 and
// y = 812 the first widens from 350 to 500 outline units and the second narrows from 500 to 350.
void qt_get_trapezoid_metrix()
{
    mat3_perspective(256, 300, 512, 512, 100, 0, 450, 0, 0, 500, 500, 500, qt_trapezoid_matrix);
    mat3_perspective(256, 300, 512, 512, 0, 0, 500, 0, 100, 500, 450, 500, qt_trapezoid_matrix2);
}

void qt_matrix3_transform_point(long x, long y, long* ox, long* oy)
{
    double tx, ty;
    mat3_transform_point(qt_trapezoid_matrix, static_cast<double>(x), static_cast<double>(y), &tx, &ty);
    *ox = static_cast<long>(tx);
    *oy = static_cast<long>(ty);
}

void qt_matrix3_transform_point2(long x, long y, long* ox, long* oy)
{
    double tx, ty;
    mat3_transform_point(qt_trapezoid_matrix2, static_cast<double>(x), static_cast<double>(y), &tx, &ty);
    *ox = static_cast<long>(tx);
    *oy = static_cast<long>(ty);
}

// The marker is tested for null and not otherwise used. The matrix is the global one, an identity
// until qt_get_trapezoid_metrix has run.
void qt_Outline_Transform3(FT_Outline* outline, const void* marker)
{
    if (outline != nullptr && marker != nullptr)
        transform_outline(outline, qt_trapezoid_matrix);
}

void qt_Outline_Transform32(FT_Outline* outline, const void* marker)
{
    if (outline != nullptr && marker != nullptr)
        transform_outline(outline, qt_trapezoid_matrix2);
}

// The coordinates are passed by value, so the results can be written over the same point.
void qt_Vector_Transform3(FT_Vector* point, const void* marker)
{
    if (point != nullptr && marker != nullptr)
        qt_matrix3_transform_point(point->x, point->y, &point->x, &point->y);
}

void qt_Vector_Transform32(FT_Vector* point, const void* marker)
{
    if (point != nullptr && marker != nullptr)
        qt_matrix3_transform_point2(point->x, point->y, &point->x, &point->y);
}

// An em of 40 pixels is 2560 units, so the strength is 32, half a pixel; the semi-bold divisor of
// 256 gives 10.
void qt_GlyphSlot_Embolden(FT_GlyphSlot slot) { embolden(slot, em_size(slot) / 80); }

void qt_GlyphSlot_SemiEmbolden(FT_GlyphSlot slot) { embolden(slot, em_size(slot) / 256); }

// 0x3000 is 0.1875 in 16.16, so a point 640 units above the baseline moves 120 to the right.
void qt_GlyphSlot_Oblique(FT_GlyphSlot slot) { shear(slot, 0x3000); }

void qt_GlyphSlot_Oblique2(FT_GlyphSlot slot) { shear(slot, -0x3000); }

void qt_GlyphSlot_Trapezoid(FT_GlyphSlot slot)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    qt_get_trapezoid_metrix();
    qt_Outline_Transform3(&slot->outline, slot);
}

void qt_GlyphSlot_Trapezoid2(FT_GlyphSlot slot)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    qt_get_trapezoid_metrix();
    qt_Outline_Transform32(&slot->outline, slot);
}

// Spreads each byte over a box by box square and gives the slot a larger bitmap: 10 rows become 14
// with a box of 5. On failure the old bitmap stays in place.
FT_Error qt_blur_bitmap(FT_GlyphSlot slot, int box)
{
    FT_Bitmap& bitmap = slot->bitmap;
    // Nothing to spread from an empty glyph (a space).
    if (bitmap.rows == 0 || bitmap.width == 0 || bitmap.buffer == nullptr)
        return FT_Err_Ok;
    // Rows are addressed forwards from the start of the buffer, which does not hold for a negative
    // pitch.
    if (bitmap.pitch < 0)
        return FT_Err_Invalid_Argument;
    const int grow = box - 1;
    const int rows = static_cast<int>(bitmap.rows) + grow;
    const int pitch = bitmap.pitch + grow;
    auto* out = static_cast<unsigned char*>(ft_alloc(nullptr, static_cast<long>(rows) * pitch));
    if (out == nullptr)
        return FT_Err_Out_Of_Memory;
    // Every source byte adds its share to the box below and right of it: the
    // sum of shares over a box window, done as a column pass then a row pass.
    const int area = box * box;
    const int src_width = bitmap.pitch;
    std::vector<int> rows_sum(static_cast<size_t>(rows) * src_width, 0);
    for (unsigned r = 0; r < bitmap.rows; r++) {
        const unsigned char* src = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
        for (int c = 0; c < src_width; c++) {
            // At most 10 × 25 or 28 × 9: the sums stay below 256.
            const int share = (src[c] + area / 2) / area;
            // Faint values vanish in the rounding: with a box of 5, 12 gives (12 + 12) / 25 = 0,
            // while 13 gives 1 and 255 gives 10.
            if (share == 0)
                continue;
            for (int dr = 0; dr < box; dr++)
                rows_sum[static_cast<size_t>(r + dr) * src_width + c] += share;
        }
    }
    for (int r = 0; r < rows; r++) {
        const int* column = &rows_sum[static_cast<size_t>(r) * src_width];
        unsigned char* dst = out + static_cast<long>(r) * pitch;
        int window = 0;
        // Keeps a running sum of the last box columns, adding the one that enters and dropping the
        // one that leaves. Past the source width nothing enters, so the sum falls back to zero at
        // the right edge.
        for (int c = 0; c < pitch; c++) {
            if (c < src_width)
                window += column[c];
            if (c - box >= 0 && c - box < src_width)
                window -= column[c - box];
            dst[c] = static_cast<unsigned char>(window);
        }
    }
    // The rendered slot owns its bitmap, which came from the same pool.
    ft_free(nullptr, bitmap.buffer);
    bitmap.buffer = out;
    bitmap.rows = static_cast<unsigned>(rows);
    bitmap.width += static_cast<unsigned>(grow);
    bitmap.pitch = pitch;
    // The shares went right and down, so the bitmap moves back by half its growth, 2 for a box of
    // 5, to stay centred on the glyph.
    slot->bitmap_left -= grow / 2;
    slot->bitmap_top += grow / 2;
    return FT_Err_Ok;
}

// Bounds the bitmap an outline would need before it is rendered. At 20 ppem a side may reach 16 *
// 20 + 64 = 384 pixels; above 284 ppem the area bound is smaller than the square of the side.
bool qt_outline_fits(const FT_Outline* outline, int ppem)
{
    const long side = std::min(8192L, 16L * std::max(ppem, 0) + 64);  // pixels
    const long area = std::min(4608L * 4608L, side * side);            // an 8-em glyph at 512 and its smoothing
    FT_BBox box;
    // The control box includes off-curve points, so it is at least as large as the shape itself.
    FT_Outline_Get_CBox(outline, &box);
    const long w = ((box.xMax - box.xMin) >> 6) + 2;
    const long h = ((box.yMax - box.yMin) >> 6) + 2;
    return w <= side && h <= side && w * h <= area;
}

// Rewrites the load flags to match the two hint switches. FT_LOAD_NO_AUTOHINT in the flags turns
// hinting off here, just as FT_LOAD_NO_HINTING does.
FT_Int32 qt_autohint_flags(FT_Int32 flags)
{
    const bool allowed = (flags & (FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT)) == 0;
    const bool h = allowed && HORIZONTAL_HINT != 0;
    const bool v = allowed && VERTICAL_HINT != 0;
    // FT_LOAD_RENDER is removed so that FreeType does not render before the styles are applied.
    // The target bits are cleared because a new target is combined by OR, which would otherwise
    // mix two modes.
    FT_Int32 load = flags & ~(FT_LOAD_TARGET_(0xF) | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
    if (!h && !v)
        return load | FT_LOAD_NO_HINTING | (flags & FT_LOAD_TARGET_(0xF));
    // FreeType's autohinter has no horizontal-only mode: H alone hints both.
    if (h)
        return load | FT_LOAD_FORCE_AUTOHINT | (antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    // The light target hints vertically and leaves horizontal shapes alone.
    return load | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;
}

FT_Error qt_autohinter_load_glyph(FT_Face face, FT_UInt gindex, FT_Int32 flags)
{
    return FT_Load_Glyph(face, gindex, qt_autohint_flags(flags));
}

// Works from the caller's flags, not the rewritten ones, so a glyph hinted with the light target
// is still rendered for LCD when that was asked for.
FT_Render_Mode qt_render_mode(FT_Int32 flags)
{
    if (qt_antialiase == 0)
        return FT_RENDER_MODE_MONO;
    switch (FT_LOAD_TARGET_MODE(flags)) {
    case FT_RENDER_MODE_LIGHT:
        return FT_RENDER_MODE_LIGHT;
    case FT_RENDER_MODE_LCD:
        return FT_RENDER_MODE_LCD;
    case FT_RENDER_MODE_LCD_V:
        return FT_RENDER_MODE_LCD_V;
    case FT_RENDER_MODE_MONO:
        return FT_RENDER_MODE_MONO;
    // The normal target has the value 0, the same as flags that name no target, so
    // FT_LOAD_MONOCHROME decides here.
    default:
        return (flags & FT_LOAD_MONOCHROME) ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    }
}

// Without FT_LOAD_RENDER the slot is returned as loaded, with no style applied. A stroke or
// rotation that cannot be made is left out, and the glyph is rendered without it.
FT_Error qt_Load_Glyph(FT_Face face, FT_UInt gindex, FT_Int32 flags)
{
    qt_face = face;
    FT_Error error = qt_autohinter_load_glyph(face, gindex, flags);
    if (error != FT_Err_Ok || (flags & FT_LOAD_RENDER) == 0)
        return error;
    FT_GlyphSlot slot = face->glyph;
    // Embedded bitmaps come as they are; the pixel stages imitate styles on them.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return FT_Err_Ok;

    struct Step {
        unsigned bit;
        void (*apply)(FT_GlyphSlot);
    };
    // Applied in table order, so the trapezoids distort an outline that already has its weight and
    // slant.
    static const Step steps[] = {
        {0x0001, qt_GlyphSlot_Embolden},  {0x0002, qt_GlyphSlot_Oblique},
        {0x0200, qt_GlyphSlot_Oblique2},  {0x0040, qt_GlyphSlot_SemiEmbolden},
        {0x0400, qt_GlyphSlot_Trapezoid}, {0x0800, qt_GlyphSlot_Trapezoid2},
    };
    for (const Step& step : steps)
        if (qt_Attribute & step.bit)
            step.apply(slot);

    // The stroked and turned glyphs own their points. The slot's own outline is put back before
    // they are freed, also when rendering failed, so the slot does not keep pointers into freed
    // memory.
    const FT_Outline own = slot->outline;
    FT_Glyph stroke = nullptr;
    if (qt_Attribute & (0x0004 | 0x0100)) {
        stroke = stroked(slot);
        if (stroke != nullptr)
            slot->outline = reinterpret_cast<FT_OutlineGlyph>(stroke)->outline;
    }
    FT_Glyph turned = nullptr;
    if (qt_transform) {
        turned = rotated(slot);
        if (turned != nullptr)
            slot->outline = reinterpret_cast<FT_OutlineGlyph>(turned)->outline;
    }
    const int ppem = std::max(face->size->metrics.x_ppem, face->size->metrics.y_ppem);
    // Checked on the final outline, since stroke and rotation can enlarge it. The small-bitmap
    // lookup remembers an overflow as an entry without pixels.
    error = qt_outline_fits(&slot->outline, ppem) ? FT_Render_Glyph(slot, qt_render_mode(flags))
                                                  : FT_Err_Raster_Overflow;
    slot->outline = own;
    if (turned != nullptr)
        FT_Done_Glyph(turned);
    if (stroke != nullptr)
        FT_Done_Glyph(stroke);
    if (error != FT_Err_Ok)
        return error;
    // With both bits set the box of 3 runs over the result of the box of 5, so the bitmap grows by
    // 4 + 2 = 6 rows.
    if (qt_Attribute & 0x0010)
        error = qt_blur_bitmap(slot, 5);
    if (error == FT_Err_Ok && (qt_Attribute & 0x0008))
        error = qt_blur_bitmap(slot, 3);
    return error;
}
