// The movie bitmap decoder against libjpeg's own tools: cjpeg makes the
// pictures and its tables, djpeg's fast decode (C path) gives the pixels.
#include "tests/support/movie_bitmaps.h"
#include "ui_bridge/bitmap/mls_decode.h"
#include "ui_bridge/bitmap/mls_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

std::string testsrc() { return bitmap_testsrc_ppm(480, 800); }

// Every field of every pixel within 1 of djpeg's packed the same way; the mean difference is printed.
void expect_near_djpeg(const std::string& jpeg, bool pattern_2x2, const std::string& what)
{
    BitmapDecode ours = bitmap_decode(jpeg);
    ASSERT_EQ(ours.probe, 1) << what;
    ASSERT_EQ(ours.decode, 1) << what;
    ArtPixels ref = bitmap_djpeg(jpeg);
    ASSERT_EQ(ref.width, ours.width) << what;
    ASSERT_EQ(ref.height, ours.height) << what;
    std::vector<uint16_t> want = bitmap_rgb565(ref, pattern_2x2), got = bitmap_words(ours.pixels);
    ASSERT_EQ(want.size(), got.size());
    long total = 0, worst = 0;
    size_t first_bad = want.size();
    for (size_t i = 0; i < want.size(); ++i) {
        int d[3] = {std::abs((want[i] >> 11) - (got[i] >> 11)), std::abs(((want[i] >> 5) & 63) - ((got[i] >> 5) & 63)),
                    std::abs((want[i] & 31) - (got[i] & 31))};
        for (int f : d) {
            total += f;
            worst = std::max<long>(worst, f);
            if (f > 1 && first_bad == want.size())
                first_bad = i;
        }
    }
    EXPECT_LE(worst, 1) << what << ": first beyond 1 at pixel " << first_bad << " (" << first_bad % ours.width << ", "
                        << first_bad / ours.width << ") want " << std::hex << want[first_bad] << " got " << got[first_bad];
    std::printf("%s: mean field difference %.4f\n", what.c_str(), static_cast<double>(total) / (3.0 * want.size()));
}

TEST(MovieBitmapTest, PixelsAgreeWithDjpegFastDecode)
{
    struct row {
        const char* what;
        std::vector<std::string> options;
        bool pattern_2x2;
    } rows[] = {
        {"baseline q30", {"-baseline", "-quality", "30"}, true},
        {"baseline q75", {"-baseline", "-quality", "75"}, true},
        {"baseline q90", {"-baseline", "-quality", "90"}, true},
        {"2x1", {"-baseline", "-quality", "75", "-sample", "2x1"}, false},
        {"1x1", {"-baseline", "-quality", "75", "-sample", "1x1"}, false},
        {"1x2", {"-baseline", "-quality", "75", "-sample", "1x2"}, false},
        {"grayscale", {"-grayscale", "-quality", "75"}, false},
        {"progressive", {"-progressive", "-quality", "75"}, true},
        {"restart 1", {"-baseline", "-quality", "75", "-restart", "1"}, true},
    };
    for (const row& r : rows)
        expect_near_djpeg(bitmap_read(bitmap_cjpeg(testsrc(), r.options)), r.pattern_2x2, r.what);
}

}  // namespace
