// JPEG and PNG decoding of album art against the reference decoders: djpeg for
// JPEG (fast integer DCT, the same n/8 scaling), ffmpeg for PNG.
#include "library/art/albumart_decode.h"

#include "library/art/albumart.h"
#include "library/art/albumart_scale.h"
#include "tests/support/albumart_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <jerror.h>
#include <png.h>

namespace {

// The width and height are a request, to which the decoder scales the picture; a caller that wants
// unscaled pixels must pass the picture's own size. The 1 after them selects RGB888, where 0 gives
// RGB565.
ArtPixels decoded_rgb888(const std::string& bytes, bool png, int width, int height)
{
    ArtPixels out;
    out.width = width;
    out.height = height;
    EXPECT_EQ(art_decode(bytes, png, width, height, 1, 0, &out.rgb), 1);
    return out;
}

// Pictures of different length report 1000, far above the largest real difference of 255, so a
// tolerance check cannot pass on them.
int max_channel_difference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    // The casts matter where char is signed: 0xFF against 0x00 would otherwise count as a
    // difference of 1.
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    return worst;
}

// The SOS segment's end: the first byte of entropy-coded data.
size_t scan_start(const std::string& jpeg)
{
    // The walk begins behind the two-byte SOI marker, which has no length field.
    size_t pos = 2;
    // Marker and length take four bytes, so the loop ends before a segment header that would run
    // past the data.
    while (pos + 4 <= jpeg.size()) {
        const unsigned marker = static_cast<unsigned char>(jpeg[pos + 1]);
        // The length is big-endian and counts its own two bytes but not the marker's. For 00 10 it
        // is 16, and the next segment starts 18 bytes on.
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[pos + 2])) << 8 |
                              static_cast<unsigned char>(jpeg[pos + 3]);
        if (marker == 0xDA)
            return pos + 2 + length;
        pos += 2 + length;
    }
    // Without an SOS segment the result is the file's size, which the caller's check against the
    // size rejects.
    return jpeg.size();
}

}  // namespace

TEST(AlbumartJpeg, decoded_size_pixels_equal_djpeg_fast_dct)
{
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> djpeg;
    };
    // djpeg would write a grey picture with one channel; -rgb makes it three, to match the
    // decoder's RGB888.
    const Case cases[] = {
        {"colour 4:2:0", art_jpeg(320, 240), {"-dct", "fast", "-ppm"}},
        {"odd size", art_jpeg(301, 199), {"-dct", "fast", "-ppm"}},
        {"grey", art_jpeg(160, 120, true), {"-dct", "fast", "-rgb", "-ppm"}},
    };
    for (const Case& c : cases) {
        ArtPixels want = djpeg_pixels(c.path, c.djpeg);
        ASSERT_GT(want.width, 0) << c.name;
        // Asking for the size djpeg reported keeps the scaler out of the comparison, so the
        // inverse DCT, the upsampling and the colour conversion must match byte for byte.
        ArtPixels got = decoded_rgb888(art_read(c.path), false, want.width, want.height);
        EXPECT_TRUE(got.rgb == want.rgb) << c.name;
    }
}

TEST(AlbumartJpeg, scale_and_memory_budget_pick_the_djpeg_scale)
{
    // The smallest n/8 still at least as wide as asked, halved while the
    // decoded RGB888 would take 4000000 bytes or more.
    struct Case {
        int side;
        int asked;
        const char* scale;
    };
    // For 2400 asked at 1000, 2/8 is 600 and too narrow, 4/8 is 1200 but takes 1200 x 1200 x 3 =
    // 4320000 bytes, so it is halved to 2/8 again. An exact match is not enough: 640 at 4/8 would
    // be the 320 asked, and the row expects 8/8.
    const Case cases[] = {
        {3000, 300, "1/8"},   // 375, reduced
        {2400, 1000, "2/8"},  // 4/8 would be 4320000 bytes: 600, enlarged
        {6000, 1000, "1/8"},  // 2/8 would be 6750000 bytes: 750, enlarged
        {640, 320, "8/8"},
    };
    for (const Case& c : cases) {
        const std::string path = art_jpeg(c.side, c.side);
        // djpeg supplies the picture at the expected scale and art_scale brings it to the size
        // asked. A wrong choice of scale gives other source pixels, so it shows in the bytes even
        // though the final size is the same.
        ArtPixels reference = djpeg_pixels(path, {"-dct", "fast", "-scale", c.scale, "-ppm"});
        ASSERT_GT(reference.width, 0) << c.side;
        ArtPixels got = decoded_rgb888(art_read(path), false, c.asked, c.asked);
        EXPECT_TRUE(got.rgb == art_scale(reference, c.asked, c.asked, 3)) << c.side << " at " << c.asked;
        std::string rgb565;
        // The same request as RGB565 must come from the same decoded scale, with just the output
        // depth changed.
        ASSERT_EQ(art_decode(art_read(path), false, c.asked, c.asked, 0, 0, &rgb565), 1);
        EXPECT_TRUE(rgb565 == art_scale(reference, c.asked, c.asked, 2)) << c.side << " RGB565";
    }
}

TEST(AlbumartJpeg, truncated_pictures_equal_djpegs_premature_end_and_bad_ones_give_0)
{
    const std::string path = art_jpeg(320, 240);
    const std::string whole = art_read(path);
    const size_t scan = scan_start(whole);
    ASSERT_LT(scan, whole.size());
    DeviceRoot root;
    // The first cut leaves the headers and no entropy-coded data at all, the second half of that
    // data. Both still decode with result 1, the lost part filled in as djpeg fills it.
    for (size_t cut : {scan, scan + (whole.size() - scan) / 2}) {
        root.write("/nand2/cut.jpg", whole.substr(0, cut));
        int status = 0;
        ArtPixels want = djpeg_pixels(root.host("/nand2/cut.jpg"), {"-dct", "fast", "-ppm"}, &status);
        // djpeg exits with 2 when it finished with warnings, so this proves that the cut really
        // reached the missing data.
        EXPECT_EQ(status, 2) << "djpeg warns of the premature end";
        ASSERT_EQ(want.width, 320);
        ArtPixels got = decoded_rgb888(whole.substr(0, cut), false, 320, 240);
        EXPECT_TRUE(got.rgb == want.rgb) << "cut at " << cut;
    }

    std::string out;
    EXPECT_EQ(art_decode("", false, 32, 32, 1, 0, &out), 0) << "empty";
    // The error code is global and belongs to the latest failure, so it has to be read before the
    // next decode.
    EXPECT_EQ(jpeg_error_msg_code, JERR_INPUT_EMPTY);
    // libjpeg has no conversion from CMYK to RGB, which makes this a failure at the start of
    // decompression and not a damaged file.
    EXPECT_EQ(art_decode(art_cmyk_jpeg(64, 48), false, 64, 48, 1, 0, &out), 0) << "CMYK";
    EXPECT_EQ(jpeg_error_msg_code, JERR_CONVERSION_NOTIMPL);
    EXPECT_STRNE(jpeg_error_msg_buffer, "");
}

TEST(AlbumartJpeg, checks_and_size_queries_keep_the_handle_at_the_picture)
{
    DeviceRoot root;
    const std::string jpeg = art_read(art_jpeg(320, 240));
    const std::string png = art_read(art_png(40, 30, "rgb24"));
    // The two pictures lie back to back behind 100 filler bytes, so a check or query that ignores
    // its offset argument meets neither signature.
    root.write("/nand2/both.bin", std::string(100, 'x') + jpeg + png);
    const int png_at = 100 + static_cast<int>(jpeg.size());

    // With a null handle the check opens the path itself and hands the open file over; the later
    // calls pass that handle along, and it is closed once at the end.
    KQ_FILE* file = kq_image_jpeg_check_marker("/nand2/both.bin", 100, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kq_image_get_lastfileoffset(), 100);
    EXPECT_EQ(KQ_ftell(file), 100);
    int w = 0, h = 0;
    EXPECT_EQ(kq_image_jpeg_get_size(file, 100, &w, &h), 1);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Reading the header moved the position; the query puts it back so that a decode can start at
    // the picture.
    EXPECT_EQ(KQ_ftell(file), 100);
    // A given handle that fails the test stays open, back at the offset.
    EXPECT_EQ(kq_image_png_check_is_png(nullptr, 100, file), nullptr);
    EXPECT_EQ(KQ_ftell(file), 100);
    // The path may be null here because the handle is given, and success returns that same handle.
    EXPECT_EQ(kq_image_png_check_is_png(nullptr, png_at, file), file);
    EXPECT_EQ(kq_image_get_lastfileoffset(), png_at);
    EXPECT_EQ(kq_image_png_get_size(file, png_at, &w, &h), 1);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    // A failed query sets both sizes to 0, so the 40 and 30 of the call before do not linger.
    EXPECT_EQ(kq_image_jpeg_get_size(file, png_at, &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    KQ_fclose(file);
    // Offset 0 holds filler and no JPEG marker. Both this and a missing file yield null, so there
    // is nothing to close.
    EXPECT_EQ(kq_image_jpeg_check_marker("/nand2/both.bin", 0, nullptr), nullptr);
    EXPECT_EQ(kq_image_jpeg_check_marker("/nand2/missing.jpg", 0, nullptr), nullptr);
}

namespace {

// One picture with the background its transparent parts should show. Negative background values
// stand for a colour that the test looks up in the picture's own palette.
struct PngCase {
    const char* name;
    std::string bytes;
    bool sixteen;         // reference at 16 bits
    int bg_r, bg_g, bg_b; // 8-bit background the alpha is composited onto
};

// ffmpeg's RGBA composited onto the background, (c a + bg (255 - a)) / 255;
// 16-bit samples at 16 bits, then >> 8.
std::string composited_reference(const PngCase& c, DeviceRoot& root)
{
    root.write("/nand2/ref.png", c.bytes);
    const std::string raw = ffmpeg_raw(root.host("/nand2/ref.png"), c.sixteen ? "rgba64le" : "rgba");
    std::string out;
    const int bg[3] = {c.bg_r, c.bg_g, c.bg_b};
    // Bytes per RGBA pixel, four samples of one or two bytes.
    const size_t step = c.sixteen ? 8 : 4;
    for (size_t i = 0; i + step <= raw.size(); i += step) {
        auto sample = [&](size_t k) -> long {
            if (!c.sixteen)
                return static_cast<unsigned char>(raw[i + k]);
            // The rgba64le samples have their low byte first, unlike the big-endian samples inside
            // a PNG.
            return static_cast<unsigned char>(raw[i + 2 * k]) | static_cast<unsigned char>(raw[i + 2 * k + 1]) << 8;
        };
        const long a = sample(3);
        const long full = c.sixteen ? 65535 : 255;
        for (size_t k = 0; k < 3; ++k) {
            // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 10 becomes 0x0A0A;
            // full white stays full white at 16 bits.
            const long b = c.sixteen ? bg[k] * 257L : bg[k];
            // At 8 bits a sample of 100 with alpha 128 over white is (12800 + 255 x 127) / 255 =
            // 177, rounded down. At 16 bits the product reaches 65535 x 65535, so long has to be
            // 64 bits wide.
            const long v = (sample(k) * a + b * (full - a)) / full;
            out.push_back(static_cast<char>(c.sixteen ? v >> 8 : v));
        }
    }
    return out;
}

// The bKGD data of a colour picture is three big-endian 16-bit values at the picture's own depth:
// 200 is written 00 C8 for 8 bits and C8 C8 for 16.
std::string bkgd_rgb16(int r, int g, int b, bool sixteen)
{
    std::string d;
    for (int v : {r, g, b}) {
        const int s = sixteen ? v * 257 : v;
        d.push_back(static_cast<char>(s >> 8));
        d.push_back(static_cast<char>(s & 0xFF));
    }
    return d;
}

// At 37 pixels the rows do not end on a byte boundary: 74 bits take 10 bytes with 6 bits unused.
// Neither side is a multiple of 8, so Adam7 passes also come out uneven.
PngLayout grey2_spec(bool adam7)
{
    PngLayout layout;
    layout.width = 37;
    layout.height = 21;
    layout.bit_depth = 2;
    layout.color_type = PNG_COLOR_TYPE_GRAY;
    layout.adam7 = adam7;
    for (int y = 0; y < layout.height; ++y) {
        std::string row((layout.width * 2 + 7) / 8, '\0');
        // The leftmost pixel sits in the highest two bits. For x = 5, y = 0 the value 1 goes into
        // byte 1 shifted left by 4, giving 0x10.
        for (int x = 0; x < layout.width; ++x)
            row[static_cast<size_t>(x / 4)] |= static_cast<char>(((x + y) % 4) << (6 - 2 * (x % 4)));
        layout.rows.push_back(row);
    }
    return layout;
}

PngLayout rgba_spec(bool adam7)
{
    PngLayout layout;
    layout.width = 45;
    layout.height = 33;
    layout.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    layout.adam7 = adam7;
    // The four channels follow different formulas and alpha varies over the picture, so swapped
    // channels, misplaced pixels or a dropped alpha would change the result.
    for (int y = 0; y < layout.height; ++y) {
        std::string row;
        for (int x = 0; x < layout.width; ++x)
            for (int v : {x * 5, y * 7, (x * y) & 255, (x * 11 + y * 13) & 255})
                row.push_back(static_cast<char>(v));
        layout.rows.push_back(row);
    }
    return layout;
}

}  // namespace

TEST(AlbumartPng, pixels_within_1_of_ffmpeg_composited_onto_bkgd_or_white)
{
    DeviceRoot root;
    const std::string palette = art_read(art_palette_png(64, 48));
    const std::string rgba8 = art_read(art_png(64, 48, "rgba"));
    const std::string rgba16 = art_read(art_png(64, 48, "rgba64be"));
    const std::string grey2 = art_write_png(grey2_spec(false));
    // Each format comes without bKGD, to be composited onto white, or with it. The two-bit grey
    // sample 1 expands to 1 x 85 = 85, and for a palette picture the chunk is a single index.
    const std::vector<PngCase> cases = {
        {"2-bit grey", grey2, false, 255, 255, 255},
        {"2-bit grey, bKGD", png_insert_chunk(grey2, "bKGD", std::string("\0\1", 2)), false, 85, 85, 85},
        {"palette + tRNS", palette, false, 255, 255, 255},
        {"palette + tRNS, bKGD index 1", png_insert_chunk(palette, "bKGD", std::string("\1", 1)), false, -1, -1, -1},
        {"8-bit RGBA", rgba8, false, 255, 255, 255},
        {"8-bit RGBA, bKGD", png_insert_chunk(rgba8, "bKGD", bkgd_rgb16(10, 200, 90, false)), false, 10, 200, 90},
        {"16-bit RGBA", rgba16, true, 255, 255, 255},
        {"16-bit RGBA, bKGD", png_insert_chunk(rgba16, "bKGD", bkgd_rgb16(10, 200, 90, true)), true, 10, 200, 90},
        {"Adam7 RGBA by libpng", art_write_png(rgba_spec(true)), false, 255, 255, 255},
        {"Adam7 2-bit grey by libpng", art_write_png(grey2_spec(true)), false, 255, 255, 255},
    };
    // The case is copied because the palette row gets its background filled in below.
    for (PngCase c : cases) {
        if (c.bg_r < 0) {
            // The background is palette entry 1: read it from the PLTE chunk.
            const size_t plte = c.bytes.find("PLTE");
            ASSERT_NE(plte, std::string::npos);
            // The four letters of the chunk name and the three bytes of entry 0 come first, so
            // entry 1 starts at 4 + 3 = 7.
            c.bg_r = static_cast<unsigned char>(c.bytes[plte + 7]);
            c.bg_g = static_cast<unsigned char>(c.bytes[plte + 8]);
            c.bg_b = static_cast<unsigned char>(c.bytes[plte + 9]);
        }
        const std::string want = composited_reference(c, root);
        int w = 0, h = 0;
        KQ_FILE* file = KQ_fopen(KQ_FILE_MEMORY_PATH, "rb");
        // KQ_set_mem gets a pointer to non-const bytes, so it is given a copy, which outlives the
        // handle.
        std::string copy = c.bytes;
        KQ_set_mem(file, &copy[0], static_cast<int>(copy.size()), 0);
        ASSERT_EQ(kq_image_png_get_size(file, 0, &w, &h), 1) << c.name;
        KQ_fclose(file);
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 3) << c.name;
        ArtPixels got = decoded_rgb888(c.bytes, true, w, h);
        // One level is allowed because the reference rounds its division down and the decoder may
        // round the blend differently.
        EXPECT_LE(max_channel_difference(got.rgb, want), 1) << c.name;
    }
}

TEST(AlbumartPng, damaged_pictures_give_0)
{
    const std::string good = art_read(art_png(64, 48, "rgb24"));
    // IHDR's width and height changed, its CRC left: libpng refuses the chunk.
    // (Huge sizes with a matching CRC are in the pseudo-file damage table.)
    auto ihdr_of = [&](uint32_t w, uint32_t h) {
        // A fresh copy for each call keeps the good picture intact. Width and height are the first
        // eight bytes behind the chunk's name, both big-endian.
        std::string bytes = good;
        const size_t at = bytes.find("IHDR") + 4;
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(w >> (24 - 8 * i));
            bytes[at + 4 + static_cast<size_t>(i)] = static_cast<char>(h >> (24 - 8 * i));
        }
        return bytes;
    };
    std::string out;
    // The inputs get steadily further into the decoder: nothing, the bare signature, half the
    // data, an unusable header. The last is a sound JPEG passed as PNG, which fails because the
    // flag and not the content picks the decoder.
    EXPECT_EQ(art_decode("", true, 20, 20, 1, 0, &out), 0);
    EXPECT_EQ(art_decode(good.substr(0, 8), true, 20, 20, 1, 0, &out), 0);
    EXPECT_EQ(art_decode(good.substr(0, good.size() / 2), true, 20, 20, 1, 0, &out), 0);
    EXPECT_EQ(art_decode(ihdr_of(100000, 100000), true, 20, 20, 1, 0, &out), 0);
    EXPECT_EQ(art_decode(art_read(art_jpeg(32, 32)), true, 20, 20, 1, 0, &out), 0);
}

TEST(AlbumartPng, covers_above_the_pixel_budget_give_0_before_they_are_decoded)
{
    // 4096 x 4096 pixels is the largest cover decoded (black, which ffmpeg
    // packs small); a side above 16384 is refused by libpng at the header.
    PngLayout tall;
    // With one pixel per row this picture is far below the pixel budget, so its refusal can come
    // from the side limit alone.
    tall.width = 1;
    tall.height = 16385;
    tall.color_type = PNG_COLOR_TYPE_RGB;
    tall.rows.assign(16385, std::string(3, '\0'));
    auto black = [](const char* size) {
        return art_read(art_ffmpeg_picture(std::string("art-black-") + size + ".png", std::string("color=c=black:size=") + size,
                                           true, {"-pix_fmt", "rgb24"}));
    };
    struct Case {
        const char* name;
        std::string png;
        int decoded;
    };
    const Case cases[] = {
        {"4096 x 4096", black("4096x4096"), 1},
        {"4096 x 4098", black("4096x4098"), 0},
        {"1 x 16385", art_write_png(tall), 0},
    };
    for (const Case& c : cases) {
        // Eight bytes are just the PNG signature, so a longer file shows that the fixture was
        // really produced; a 0 for an empty file would prove nothing.
        ASSERT_GT(c.png.size(), 8u) << c.name;
        std::string out;
        EXPECT_EQ(art_decode(c.png, true, 16, 16, 1, 0, &out), c.decoded) << c.name;
        if (c.decoded == 1) {
            // Black stays black through the reduction, so the output can be checked without a
            // reference decoder.
            EXPECT_EQ(out, std::string(16 * 16 * 3, '\0')) << c.name;
        }
    }
}

TEST(AlbumartJpeg, progressive_pictures_beyond_the_decoders_memory_give_0)
{
    // A progressive JPEG keeps every coefficient of the whole picture while
    // it decodes, whatever the scale: libjpeg may use 64 MiB, so 2400 x 2400
    // (17 MB of coefficients at 4:2:0) decodes like djpeg and 6000 x 6000
    // (108 MB) is refused before it is allocated.
    DeviceRoot root;
    struct Case {
        int side;
        bool decoded;
    };
    for (const Case& c : {Case{2400, true}, Case{6000, false}}) {
        const std::string name = "/nand2/progressive-" + std::to_string(c.side) + ".jpg";
        // jpegtran rearranges the coefficients without loss, so the progressive file holds the
        // same picture as its baseline source.
        ToolResult r = run_tool({"jpegtran", "-progressive", "-outfile", root.host(name), art_jpeg(c.side, c.side)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = root.read(name);
        std::string out;
        EXPECT_EQ(art_decode(bytes, false, 300, 300, 1, 0, &out), c.decoded ? 1 : 0) << c.side;
        if (c.decoded) {
            // 1/8 of 2400 is exactly the 300 asked, which is not enough, so the decoder takes 2/8
            // and reduces 600 to 300.
            ArtPixels reference = djpeg_pixels(root.host(name), {"-dct", "fast", "-scale", "2/8", "-ppm"});
            EXPECT_TRUE(out == art_scale(reference, 300, 300, 3)) << c.side;
        }
    }
}
