// The album-art scalers against an independent python model of the same
// rules (crop, blur, 8.8 bilinear with centres on centres, RGB565) and the
// exact area average; where enlarged features land.
#include "library/art/albumart_scale.h"

#include "tests/support/albumart_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/mdp_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// argv: mode src.rgb sw sh dw dh out. Modes: "crop_blur_565", "plain_565"
// (the rule chain without crop and blur), "area" (exact floating-point area
// average, RGB888 rounded to nearest).
const char* kModel = R"PY(
import struct, sys
mode, src_path, sw, sh, dw, dh, out_path = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7]), sys.argv[7]
src = open(src_path, 'rb').read()
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
def px(img, w, x, y): i = (y * w + x) * 3; return img[i], img[i + 1], img[i + 2]
def crop(img, w, h):
    sr, dr = f32(w / h), f32(dw / dh)
    x = y = 0; cw, ch = w, h
    if sr > dr:
        k = int(f32(f32(h * dw) / dh) + 0.5)
        if k % 2 and k < w: k += 1
        cw = k; x = (w - k) // 2
    elif sr < dr:
        k = int(f32(f32(w * dh) / dw) + 0.5)
        if k < h and k % 2: k += 1
        ch = k; y = (h - k) // 2
    out = bytearray()
    for r in range(y, y + ch):
        out += img[(r * w + x) * 3:(r * w + x + cw) * 3]
    return bytes(out), cw, ch
W = [30, 27, 26, 23]
def blur(img, w, h, horizontal):
    out = bytearray(len(img))
    for y in range(h):
        for x in range(w):
            s = [0, 0, 0]; t = 0
            for d in range(-3, 4):
                xx, yy = (x + d, y) if horizontal else (x, y + d)
                if 0 <= xx < w and 0 <= yy < h:
                    p = px(img, w, xx, yy); wt = W[abs(d)]
                    for k in range(3): s[k] += p[k] * wt
                    t += wt
            for k in range(3): out[(y * w + x) * 3 + k] = s[k] // t
    return bytes(out)
def centre(d, n, m): return max(0, min(((2 * d + 1) * n * 256) // (2 * m) - 128, (n - 1) * 256))
def bilinear(img, w, h):
    out = []
    for y in range(dh):
        sy = centre(y, h, dh); y0 = sy >> 8; y1 = min(y0 + 1, h - 1); fy = sy & 255
        for x in range(dw):
            sx = centre(x, w, dw); x0 = sx >> 8; x1 = min(x0 + 1, w - 1); fx = sx & 255
            c = []
            for k in range(3):
                l = (px(img, w, x0, y0)[k] * (256 - fy) + px(img, w, x0, y1)[k] * fy) >> 8
                r = (px(img, w, x1, y0)[k] * (256 - fy) + px(img, w, x1, y1)[k] * fy) >> 8
                c.append((l * (256 - fx) + r * fx) >> 8)
            out.append(c)
    return out
def area(img, w, h):
    rx, ry = w / dw, h / dh
    out = []
    for y in range(dh):
        y0, y1 = y * ry, (y + 1) * ry
        for x in range(dw):
            x0, x1 = x * rx, (x + 1) * rx
            s = [0.0, 0.0, 0.0]
            for yy in range(int(y0), min(h, int(y1) + 1)):
                cy = min(y1, yy + 1) - max(y0, yy)
                if cy <= 0: continue
                for xx in range(int(x0), min(w, int(x1) + 1)):
                    cx = min(x1, xx + 1) - max(x0, xx)
                    if cx <= 0: continue
                    p = px(img, w, xx, yy)
                    for k in range(3): s[k] += p[k] * cx * cy
            out.append([int(v / (rx * ry) + 0.5) for v in s])
    return out
def rgb565(c): v = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3); return bytes([v & 255, v >> 8])
img, w, h = src, sw, sh
if mode == 'area':
    data = b''.join(bytes(c) for c in area(img, w, h))
else:
    if mode == 'crop_blur_565':
        img, w, h = crop(img, w, h)
        img = blur(blur(img, w, h, True), w, h, False)
    if (w, h) == (dw, dh):
        pixels = [list(px(img, w, i % w, i // w)) for i in range(w * h)]
    elif dw > w or dh > h:
        pixels = bilinear(img, w, h)
    else:
        raise SystemExit('reduction is checked against the exact average')
    data = b''.join(rgb565(c) for c in pixels)
open(out_path, 'wb').write(data)
)PY";

// The script works on raw RGB888 files inside the device root and gets the dimensions as
// arguments, since the raw data carries none. Mode "area" returns three bytes per pixel, the other
// two modes return two.
std::string model(DeviceRoot& root, const std::string& mode, const ArtPixels& src, int dw, int dh)
{
    root.write("/nand2/src.rgb", src.rgb);
    mdp_python(kModel, {mode, root.host("/nand2/src.rgb"), std::to_string(src.width), std::to_string(src.height),
                        std::to_string(dw), std::to_string(dh), root.host("/nand2/out.raw")});
    return root.read("/nand2/out.raw");
}

// Asking for the fixture's own size gives its pixels unscaled, so the scaler under test meets real
// picture content exactly once.
ArtPixels decoded(const std::string& jpeg_path, int w, int h)
{
    ArtPixels p;
    p.width = w;
    p.height = h;
    EXPECT_EQ(art_decode(art_read(jpeg_path), false, w, h, 1, 0, &p.rgb), 1);
    return p;
}

// Runs the RGB565 resize directly. With crop_blur set, the source is first cut to the target's
// ratio and blurred; without it the whole source is stretched.
std::string resize_565(const ArtPixels& src, int dw, int dh, int crop_blur)
{
    // The buffer is exactly as large as the result, two bytes per pixel, so a write past the end
    // is open to detection.
    std::string out(static_cast<size_t>(dw) * dh * 2, '\0');
    // The braces zero the fields that are not set here; bytes_per_pixel stays 0, and this function
    // writes RGB565 all the same.
    image_resize_params p{};
    p.src_width = src.width;
    p.src_height = src.height;
    p.dst_width = dw;
    p.dst_height = dh;
    p.crop_blur = crop_blur;
    p.src = reinterpret_cast<const unsigned char*>(src.rgb.data());
    p.dst = reinterpret_cast<unsigned char*>(&out[0]);
    EXPECT_EQ(kq_image_common_resize(&p), 1);
    return out;
}

}  // namespace

TEST(AlbumartScale, fit_into_a_box_keeps_the_ratio_and_enlarges)
{
    struct Case {
        int box, w, h, want_w, want_h;
    };
    // The smaller of the two ratios is applied to both sides and the results are cut to integers:
    // 40 x 20 in 154 is scaled by 3.85 to 154 x 77. A box of 0, or a picture side of 0, leaves
    // both sides as they were.
    const Case cases[] = {
        {154, 301, 301, 154, 154},
        {154, 40, 20, 154, 77},
        {154, 289, 100, 153, 53},  // 154 / 289 x 289 falls just short of 154
        {300, 600, 300, 300, 150},
        {0, 600, 300, 600, 300},
        {154, 0, 300, 0, 300},
    };
    for (const Case& c : cases) {
        // The function takes the sizes in and out through the same pointers, so it works on copies
        // and the case keeps its input for the messages.
        int w = c.w, h = c.h;
        kq_image_common_adjust_size_by_ratio(c.box, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " in " << c.box;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " in " << c.box;
    }
}

TEST(AlbumartScale, crop_blur_bilinear_and_rgb565_equal_the_python_model)
{
    DeviceRoot root;
    struct Case {
        const char* name;
        int sw, sh, dw, dh, crop_blur;
    };
    // In the tall row the ratio 0.4 is below the target's 1, so the height is cut to 120 x 160 /
    // 160 = 120 from row (300 - 120) / 2 = 90. In the row from 80 x 90 to 200 x 45 one side grows
    // and the other shrinks: growth on one side is enough to choose bilinear.
    const Case cases[] = {
        {"600x300 cropped to 180x300 from column 210, blurred, enlarged to 480x800", 600, 300, 480, 800, 1},
        {"tall 120x300 cropped and blurred for a square", 120, 300, 160, 160, 1},
        {"same size blurred", 60, 40, 60, 40, 1},
        {"bilinear 50x30 to 173x97", 50, 30, 173, 97, 0},
        {"wider, shorter: 80x90 to 200x45", 80, 90, 200, 45, 0},
        {"same size converted", 64, 48, 64, 48, 0},
    };
    for (const Case& c : cases) {
        const ArtPixels src = decoded(art_jpeg(c.sw, c.sh), c.sw, c.sh);
        // The model must follow the same rule chain as the call below it, or the two outputs would
        // differ by design.
        const std::string want = model(root, c.crop_blur ? "crop_blur_565" : "plain_565", src, c.dw, c.dh);
        const std::string got = resize_565(src, c.dw, c.dh, c.crop_blur);
        // Lengths are compared first, so a model run that produced no output is told apart from
        // wrong pixels.
        ASSERT_EQ(want.size(), got.size()) << c.name;
        EXPECT_TRUE(want == got) << c.name;
    }
}

TEST(AlbumartScale, enlarging_maps_the_whole_source_onto_the_whole_target_without_drift)
{
    // Dark pictures with one white source column and the last three columns red.
    struct Case {
        // The column is the position of the white source column. The sizes mix ratios such as
        // 1.5625 and 3.46, where a rounded step would drift further with every column.
        int sw, sh, dw, dh, column;
    } cases[] = {{640, 480, 1000, 750, 600}, {64, 48, 100, 75, 60}, {300, 300, 1024, 1024, 150}, {50, 30, 173, 97, 10}};
    for (const Case& c : cases) {
        ArtPixels src;
        src.width = c.sw;
        src.height = c.sh;
        // The background is 0x10 and not 0, so the measurements below have to take it off again.
        src.rgb.assign(static_cast<size_t>(c.sw) * c.sh * 3, '\x10');
        for (int y = 0; y < c.sh; ++y) {
            for (int k = 0; k < 3; ++k)
                src.rgb[(static_cast<size_t>(y) * c.sw + c.column) * 3 + k] = '\xF0';
            // Just the red channel is raised here. Green keeps its background value, so these
            // columns do not disturb the white column's centroid.
            for (int x = c.sw - 3; x < c.sw; ++x)
                src.rgb[(static_cast<size_t>(y) * c.sw + x) * 3] = '\xF0';
        }
        const std::string out = art_scale(src, c.dw, c.dh, 3);
        ASSERT_EQ(out.size(), static_cast<size_t>(c.dw) * c.dh * 3);
        // The picture is the same in every row, so one row from the middle stands for the rest.
        const int row = c.dh / 2;
        auto at = [&](int x, int k) { return static_cast<unsigned char>(out[(static_cast<size_t>(row) * c.dw + x) * 3 + k]); };
        // Centroid of the white column's green above the background, against
        // where its centre lands when the source's extent fills the target.
        double sum = 0, weight = 0;
        for (int x = 0; x < c.dw; ++x) {
            // Without taking off the background, the many dark pixels would pull the centroid
            // towards the middle of the row.
            const double v = at(x, 1) - 0x10;
            sum += v * x;
            weight += v;
        }
        // Pixel centres lie half a pixel in: column 600 of 640 goes to 600.5 x 1000 / 640 - 0.5 =
        // 937.78. A mapping that lines up left edges would land at 937.5, outside the tolerance.
        const double expected = (c.column + 0.5) * c.dw / c.sw - 0.5;
        EXPECT_NEAR(sum / weight, expected, 0.25) << c.sw << " to " << c.dw;
        // The last source columns reach the last target column.
        EXPECT_GE(at(c.dw - 1, 0), 0xE0) << c.sw << " to " << c.dw;
        // Low green tells the red edge columns from white ones, so the last target pixel really
        // comes from the end of the source.
        EXPECT_LE(at(c.dw - 1, 1), 0x20) << c.sw << " to " << c.dw;
    }
}

TEST(AlbumartScale, area_reduction_is_within_2_levels_of_the_exact_average)
{
    DeviceRoot root;
    struct Case {
        int sw, sh, dw, dh;
    };
    // The reductions run from a mild 1.25 to a factor of 10, and 1000 x 667 to 300 x 200 has
    // slightly different ratios on its two sides, so the area weights of the axes must be kept
    // apart.
    const Case cases[] = {{300, 150, 154, 77}, {1000, 667, 300, 200}, {375, 375, 300, 300}, {640, 480, 64, 48}};
    for (const Case& c : cases) {
        const ArtPixels src = decoded(art_jpeg(c.sw, c.sh, false, true), c.sw, c.sh);
        // The model averages in floating point and rounds once at the end; the tolerance of 2
        // leaves room for rounding inside the scaler.
        const std::string want = model(root, "area", src, c.dw, c.dh);
        const std::string got = art_scale(src, c.dw, c.dh, 3);
        ASSERT_EQ(want.size(), got.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<unsigned char>(want[i]) - static_cast<unsigned char>(got[i])));
        EXPECT_LE(worst, 2) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(AlbumartScale, output_depths_and_refused_sizes)
{
    ArtPixels src;
    src.width = 2;
    src.height = 1;
    // FF 80 08 packs to 31 << 11 | 32 << 5 | 1 = 0xFC01 and is stored low byte first as 01 FC. 07
    // FC F8 loses its red bits and gives 0x07FF.
    src.rgb = std::string("\xFF\x80\x08\x07\xFC\xF8", 6);
    EXPECT_EQ(art_scale(src, 2, 1, 2), std::string("\x01\xFC\xFF\x07", 4));
    EXPECT_EQ(art_scale(src, 2, 1, 3), src.rgb);
    // At four bytes per pixel the channels keep their order and the fourth byte is written as 0.
    EXPECT_EQ(art_scale(src, 2, 1, 4), std::string("\xFF\x80\x08\x00\x07\xFC\xF8\x00", 8));
    unsigned char out[16];
    image_resize_params p{};
    p.src = reinterpret_cast<const unsigned char*>(src.rgb.data());
    p.dst = out;
    p.src_width = 2;
    p.src_height = 1;
    // One condition is broken at a time: first a target width of 0 with good pointers, then a
    // valid width with a null source. Both must be refused before pixels are touched.
    p.dst_width = 0;
    p.dst_height = 1;
    p.bytes_per_pixel = 3;
    EXPECT_EQ(kq_image_common_resize(&p), 0);
    EXPECT_EQ(kq_image_common_resize_with_bpp_convert(&p), 0);
    p.dst_width = 2;
    p.src = nullptr;
    EXPECT_EQ(kq_image_common_resize(&p), 0);
    // The blur looks three pixels to either side, so the weights of a full window add up to 30 + 2
    // x (27 + 26 + 23) = 182. Changing one weight changes this divisor.
    EXPECT_EQ(expTable[0] + 2 * (expTable[1] + expTable[2] + expTable[3]), 182);
}
