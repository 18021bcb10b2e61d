/*
 * Turns packed RGB888 pictures into RGB565, or into 3 or 4 bytes per pixel, at another size. The
 * public entries check the parameters, one of them may first crop and blur a private copy of the
 * source, and `scale` then picks a plain copy, bilinear enlarging or area averaging. These paths
 * meet in put_pixel, which alone knows the output formats. Rows are tightly packed on both sides,
 * and the caller provides a destination of width x height x bytes per pixel.
 */
#include "library/art/albumart_scale.h"
#include "system/base/owned.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Blur weights by distance from the centre pixel, which has index 0.
const int expTable[6] = {30, 27, 26, 23, 21, 16};

namespace {

// Taps on either side of the centre. It indexes expTable, so it must stay below the table's
// length.
constexpr int kBlurReach = 3;

using Pixels = std::unique_ptr<unsigned char, FreeDeleter>;

unsigned char* alloc_pixels(int width, int height)
{
    // A size of zero still asks for one byte, so a null result means that memory ran out.
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    return static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
}

// Writes one pixel in the output format; every conversion truncates.
void put_pixel(unsigned char* dst, int bpp, unsigned r, unsigned g, unsigned b)
{
    switch (bpp) {
    case 2:
        // RGB565 is stored low byte first. For 200, 100, 50 the fields are 25, 25 and 6: the low
        // byte takes the lower three green bits and blue, 0x26, the high byte red and the upper
        // green bits, 0xCB, together 0xCB26.
        dst[0] = static_cast<unsigned char>(((g >> 2) & 7) << 5 | b >> 3);
        dst[1] = static_cast<unsigned char>((r & 0xF8) | g >> 5);
        break;
    case 3:
        dst[0] = static_cast<unsigned char>(r);
        dst[1] = static_cast<unsigned char>(g);
        dst[2] = static_cast<unsigned char>(b);
        break;
    // Four bytes per pixel; the public entries let no other value through to here.
    default:
        dst[0] = static_cast<unsigned char>(r);
        dst[1] = static_cast<unsigned char>(g);
        dst[2] = static_cast<unsigned char>(b);
        dst[3] = 0;
        break;
    }
}

// The code below divides by these sizes and allocates from them, so both entries call this first.
bool sizes_usable(const image_resize_params* p)
{
    return p != nullptr && p->src != nullptr && p->dst != nullptr && p->src_width > 0 && p->src_height > 0 &&
           p->dst_width > 0 && p->dst_height > 0;
}

void copy_same_size(const unsigned char* src, int width, int height, unsigned char* dst, int bpp)
{
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i)
        put_pixel(dst + i * static_cast<size_t>(bpp), bpp, src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
}

// Source position of destination pixel `d`, in 1/256 pixel: pixel centres
// map onto pixel centres, so the whole source covers the whole destination
// without drift (exact integer arithmetic, clamped to the outer centres).
int source_position(int d, int src, int dst)
{
    // For 2 pixels enlarged to 4 the positions are -64, 64, 192 and 320; the clamp makes them 0,
    // 64, 192 and 256. The 128 is half a pixel, the distance from an edge to a centre.
    const long long pos = ((2LL * d + 1) * src * 256) / (2LL * dst) - 128;
    return static_cast<int>(std::max(0LL, std::min(pos, (static_cast<long long>(src) - 1) * 256)));
}

void enlarge_bilinear(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int bpp)
{
    // Column positions are the same for every row, so they are worked out once.
    std::vector<int> columns(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x)
        columns[static_cast<size_t>(x)] = source_position(x, sw, dw);
    for (int y = 0; y < dh; ++y) {
        const int sy = source_position(y, sh, dh);
        const int y0 = sy >> 8;
        // At the last row there is no neighbour below, so the row is paired with itself; x1 does
        // the same at the right edge.
        const int y1 = std::min(y0 + 1, sh - 1);
        const unsigned fy = static_cast<unsigned>(sy & 255);
        const unsigned char* top = src + static_cast<size_t>(y0) * static_cast<size_t>(sw) * 3;
        const unsigned char* bottom = src + static_cast<size_t>(y1) * static_cast<size_t>(sw) * 3;
        unsigned char* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dw) * static_cast<size_t>(bpp);
        for (int x = 0; x < dw; ++x) {
            const int sx = columns[static_cast<size_t>(x)];
            const int x0 = sx >> 8;
            const int x1 = std::min(x0 + 1, sw - 1);
            const unsigned fx = static_cast<unsigned>(sx & 255);
            unsigned c[3];
            for (int k = 0; k < 3; ++k) {
                // Blends vertically at both columns, then horizontally between them. The weights
                // of a blend add up to 256, so a result cannot exceed 255 and needs no clamp.
                unsigned left = (top[x0 * 3 + k] * (256 - fy) + bottom[x0 * 3 + k] * fy) >> 8;
                unsigned right = (top[x1 * 3 + k] * (256 - fy) + bottom[x1 * 3 + k] * fy) >> 8;
                c[k] = (left * (256 - fx) + right * fx) >> 8;
            }
            put_pixel(out + static_cast<size_t>(x) * static_cast<size_t>(bpp), bpp, c[0], c[1], c[2]);
        }
    }
}

// How one source column (or row) `s` splits over destination cells of `step`
// 1/1024 units: the first cell and its coverage, and the next cell's share.
// Parts at or past cells x step count toward no cell.
struct Split {
    int cell;
    int cover;       // of `cell`, 0 .. 1024
    int next_cover;  // of cell + 1
};

// With 3 pixels reduced to 2 the step is 1536. Pixel 1 runs from 1024 to 2048 and crosses the
// boundary at 1536, so it gives 512 to cell 0 and 512 to cell 1. Two cells are enough because
// reducing keeps `step` at 1024 or more, at least one source pixel wide.
Split split_of(int s, int step, int cells)
{
    const long long start = static_cast<long long>(s) * 1024;
    const long long end = start + 1024;
    // The step is truncated, so the cells can end just before the source does: 10 pixels to 3 give
    // a step of 3413 and a limit of 10239 against 10240.
    const long long limit = static_cast<long long>(cells) * step;
    Split split{static_cast<int>(start / step), 0, 0};
    // A cell number equal to `cells` marks a pixel that belongs nowhere; callers test for it
    // before indexing.
    if (start >= limit)
        return Split{cells, 0, 0};
    const long long boundary = static_cast<long long>(split.cell + 1) * step;
    const long long clipped_end = std::min(end, limit);
    if (clipped_end <= boundary) {
        split.cover = static_cast<int>(clipped_end - start);
    } else {
        split.cover = static_cast<int>(boundary - start);
        split.next_cover = static_cast<int>(clipped_end - boundary);
    }
    return split;
}

// Averages the source area under each destination pixel in one pass from top to bottom. Neither
// destination side may exceed the source side; `scale` sees to that.
void reduce_area(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int bpp)
{
    const int step_x = static_cast<int>(1024.0f * static_cast<float>(sw) / static_cast<float>(dw));
    const int step_y = static_cast<int>(1024.0f * static_cast<float>(sh) / static_cast<float>(dh));
    const float ratio_x = static_cast<float>(sw) / static_cast<float>(dw);
    const float ratio_y = static_cast<float>(sh) / static_cast<float>(dh);
    // The total weight of one destination pixel, in 1/1024 of a source pixel. For 3 x 3 to 2 x 2
    // it is 2304, which matches the weights of the four source pixels in a cell: 1024, 512, 512
    // and 256.
    const long long divisor = std::max(1LL, static_cast<long long>(1024.0f * ratio_x * ratio_y));

    std::vector<Split> columns(static_cast<size_t>(sw));
    for (int sx = 0; sx < sw; ++sx)
        columns[static_cast<size_t>(sx)] = split_of(sx, step_x, dw);

    // The destination row being finished and the next one, 3 sums per pixel.
    std::vector<long long> rows[2] = {std::vector<long long>(static_cast<size_t>(dw) * 3, 0),
                                      std::vector<long long>(static_cast<size_t>(dw) * 3, 0)};
    int current_row = 0;  // destination row held in rows[0]

    auto write_row = [&](int dy, const std::vector<long long>& sums) {
        unsigned char* out = dst + static_cast<size_t>(dy) * static_cast<size_t>(dw) * static_cast<size_t>(bpp);
        for (int dx = 0; dx < dw; ++dx) {
            unsigned c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = static_cast<unsigned>(std::min(255LL, sums[static_cast<size_t>(dx) * 3 + k] / divisor));
            put_pixel(out + static_cast<size_t>(dx) * static_cast<size_t>(bpp), bpp, c[0], c[1], c[2]);
        }
    };
    auto add_row = [&](const unsigned char* line, int cover_y, std::vector<long long>& sums) {
        for (int sx = 0; sx < sw; ++sx) {
            const Split& s = columns[static_cast<size_t>(sx)];
            if (s.cell >= dw)
                continue;
            const unsigned char* p = line + static_cast<size_t>(sx) * 3;
            // The product of two covers in 1/1024 units, brought back to 1/1024.
            const long long w0 = (static_cast<long long>(s.cover) * cover_y) >> 10;
            for (int k = 0; k < 3; ++k)
                sums[static_cast<size_t>(s.cell) * 3 + k] += p[k] * w0;
            if (s.next_cover > 0 && s.cell + 1 < dw) {
                const long long w1 = (static_cast<long long>(s.next_cover) * cover_y) >> 10;
                for (int k = 0; k < 3; ++k)
                    sums[static_cast<size_t>(s.cell + 1) * 3 + k] += p[k] * w1;
            }
        }
    };

    // On entry to a pass the source row's first cell is current_row, the one held in rows[0]. What
    // spills past its lower edge is gathered in rows[1].
    for (int sy = 0; sy < sh && current_row < dh; ++sy) {
        const Split s = split_of(sy, step_y, dh);
        if (s.cell >= dh)
            break;
        const unsigned char* line = src + static_cast<size_t>(sy) * static_cast<size_t>(sw) * 3;
        add_row(line, s.cover, rows[0]);
        if (s.next_cover > 0 && s.cell + 1 < dh)
            add_row(line, s.next_cover, rows[1]);
        // The row is complete once this source row reaches its lower edge.
        const long long row_end = static_cast<long long>(sy + 1) * 1024;
        // With a step of 1536 the source rows end at 1024, 2048 and 3072, so row 0 is written
        // after the second and row 1 after the third. A step of at least 1024 means one source row
        // completes at most one destination row.
        if (row_end >= static_cast<long long>(current_row + 1) * step_y) {
            write_row(current_row, rows[0]);
            // The spilled shares become the current row, and the finished sums are cleared to
            // serve as the next one.
            std::swap(rows[0], rows[1]);
            std::fill(rows[1].begin(), rows[1].end(), 0);
            ++current_row;
        }
    }
    // A last row the source leaves open is written from what it gathered.
    if (current_row < dh) {
        write_row(current_row, rows[0]);
        ++current_row;
        for (; current_row < dh; ++current_row)
            write_row(current_row, rows[1]);
    }
}

// Enlarging on one side is enough to choose bilinear, even when the other side shrinks, because
// reduce_area cannot handle a step below one pixel.
void scale(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int bpp)
{
    if (sw == dw && sh == dh)
        copy_same_size(src, sw, sh, dst, bpp);
    else if (dw > sw || dh > sh)
        enlarge_bilinear(src, sw, sh, dst, dw, dh, bpp);
    else
        reduce_area(src, sw, sh, dst, dw, dh, bpp);
}

// One 7-tap pass along rows (horizontal) or columns; edge pixels divide by the
// weights of the taps inside the image.
void blur_pass(const unsigned char* in, unsigned char* out, int width, int height, bool horizontal)
{
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    // `along` is the distance in bytes between neighbours on a line and `across` the distance
    // between lines. Swapping them lets the same loop run over rows or columns.
    const size_t along = horizontal ? 3 : static_cast<size_t>(width) * 3;
    const size_t across = horizontal ? static_cast<size_t>(width) * 3 : 3;
    for (int line = 0; line < lines; ++line) {
        const unsigned char* base_in = in + static_cast<size_t>(line) * across;
        unsigned char* base_out = out + static_cast<size_t>(line) * across;
        for (int i = 0; i < length; ++i) {
            unsigned sum[3] = {0, 0, 0};
            unsigned weights = 0;
            for (int d = -kBlurReach; d <= kBlurReach; ++d) {
                const int j = i + d;
                // Taps outside are left out of both sum and weights, so edges do not darken.
                // Inside, the weights add up to 182; at the first pixel of a long line they are 30
                // + 27 + 26 + 23 = 106.
                if (j < 0 || j >= length)
                    continue;
                const unsigned w = static_cast<unsigned>(expTable[d < 0 ? -d : d]);
                const unsigned char* p = base_in + static_cast<size_t>(j) * along;
                for (int k = 0; k < 3; ++k)
                    sum[k] += p[k] * w;
                weights += w;
            }
            unsigned char* q = base_out + static_cast<size_t>(i) * along;
            for (int k = 0; k < 3; ++k)
                q[k] = static_cast<unsigned char>(sum[k] / weights);
        }
    }
}

// The kept rectangle of a centre crop to the destination's ratio.
struct Rect {
    int x, y, width, height;
};

// Cuts the side that is too long for the target ratio and keeps the other whole. Equal ratios keep
// the full picture.
Rect crop_rect(int sw, int sh, int dw, int dh)
{
    const float src_ratio = static_cast<float>(sw) / static_cast<float>(sh);
    const float dst_ratio = static_cast<float>(dw) / static_cast<float>(dh);
    Rect r{0, 0, sw, sh};
    if (src_ratio > dst_ratio) {
        // An odd result is raised to even while there is room. For 500 x 333 to a square, 333
        // becomes 334 and x is (500 - 334) / 2 = 83. The clamp keeps at least one pixel and no
        // more than the source has.
        int kept = static_cast<int>(static_cast<float>(sh) * static_cast<float>(dw) / static_cast<float>(dh) + 0.5f);
        if (kept % 2 != 0 && kept < sw)
            ++kept;
        kept = std::max(1, std::min(kept, sw));
        r.width = kept;
        r.x = (sw - kept) / 2;
    } else if (src_ratio < dst_ratio) {
        // The same for a source that is too tall: the width stays and rows are cut evenly from top
        // and bottom.
        int kept = static_cast<int>(static_cast<float>(sw) * static_cast<float>(dh) / static_cast<float>(dw) + 0.5f);
        if (kept < sh && kept % 2 != 0)
            ++kept;
        kept = std::max(1, std::min(kept, sh));
        r.height = kept;
        r.y = (sh - kept) / 2;
    }
    return r;
}

}  // namespace

void kq_image_common_adjust_size_by_ratio(int box, int* width, int* height)
{
    if (width == nullptr || height == nullptr || box <= 0 || *width <= 0 || *height <= 0)
        return;
    // The smaller factor makes both sides fit the box, and it enlarges small pictures too. For a
    // box of 300, 600 x 400 has factors 0.5 and 0.75 and becomes 300 x 200. Unusable input leaves
    // both values as they were.
    const double s = std::min(static_cast<double>(box) / *width, static_cast<double>(box) / *height);
    *width = static_cast<int>(s * *width);
    *height = static_cast<int>(s * *height);
}

// Writes RGB565 whatever bytes_per_pixel says. It returns 0 for unusable parameters or when the
// working copies cannot be allocated, in both cases before the destination is touched.
int kq_image_common_resize(const image_resize_params* params)
{
    if (!sizes_usable(params))
        return 0;
    const int sw = params->src_width, sh = params->src_height;
    const int dw = params->dst_width, dh = params->dst_height;
    if (params->crop_blur != 1) {
        scale(params->src, sw, sh, params->dst, dw, dh, 2);
        return 1;
    }
    // Cropping comes first, so the blur handles just the kept pixels and does not mix in colours
    // from the part cut away.
    const Rect r = crop_rect(sw, sh, dw, dh);
    Pixels kept(alloc_pixels(r.width, r.height));
    Pixels pass(alloc_pixels(r.width, r.height));
    if (!kept || !pass)
        return 0;
    const size_t row_bytes = static_cast<size_t>(r.width) * 3;
    // Copied row by row, because the kept rows are narrower than the source rows; the caller's
    // source stays unchanged.
    for (int y = 0; y < r.height; ++y)
        std::memcpy(kept.get() + static_cast<size_t>(y) * row_bytes,
                    params->src + (static_cast<size_t>(r.y + y) * static_cast<size_t>(sw) + static_cast<size_t>(r.x)) * 3,
                    row_bytes);
    // The blur is split into a horizontal and a vertical pass, 14 taps per pixel in place of 49.
    // The two buffers trade roles, so the finished picture is back in `kept`, which is what gets
    // scaled.
    blur_pass(kept.get(), pass.get(), r.width, r.height, true);
    blur_pass(pass.get(), kept.get(), r.width, r.height, false);
    scale(kept.get(), r.width, r.height, params->dst, dw, dh, 2);
    return 1;
}

// Ignores crop_blur and scales the full source to the requested format.
int kq_image_common_resize_with_bpp_convert(const image_resize_params* params)
{
    if (!sizes_usable(params))
        return 0;
    const int bpp = params->bytes_per_pixel;
    // Checked here because the value is also the destination's pixel stride.
    if (bpp != 2 && bpp != 3 && bpp != 4)
        return 0;
    scale(params->src, params->src_width, params->src_height, params->dst, params->dst_width, params->dst_height, bpp);
    return 1;
}
