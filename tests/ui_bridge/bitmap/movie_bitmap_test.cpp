// The movie bitmap decoder against libjpeg's own tools: cjpeg makes the
// pictures and its tables, djpeg's fast decode (C path) gives the pixels.
#include "tests/support/ffprobe.h"
#include "tests/support/media_cache.h"
#include "tests/support/movie_bitmaps.h"
#include "tests/support/run_tool.h"
#include "ui_bridge/bitmap/mls_decode.h"
#include "ui_bridge/bitmap/mls_tables.h"

#include <gtest/gtest.h>

#include "platform/swf_engine/swf_kit.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A scan script of one whole-spectrum scan per component: a sequential picture of three scans.
std::string scans_file()
{
    return cached_media("bitmap-one-component-scans.txt", [](const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "w");
        // Closing is part of success because buffered text may reach the disk only then, and a
        // full disk would show there.
        return f != nullptr && std::fputs("0;\n1;\n2;\n", f) >= 0 && std::fclose(f) == 0;
    });
}

std::string testsrc() { return bitmap_testsrc_ppm(480, 800); }
// Gives the file's bytes, where bitmap_cjpeg gives a path. Without a second argument the picture
// is the full 480 x 800 one.
std::string baseline(int quality, const std::string& ppm = bitmap_testsrc_ppm(480, 800))
{
    return bitmap_read(bitmap_cjpeg(ppm, {"-baseline", "-quality", std::to_string(quality)}));
}
std::string progressive() { return bitmap_read(bitmap_cjpeg(testsrc(), {"-progressive", "-quality", "75"})); }

// A JPEG's segments up to and including its first scan header; `end` is past the segment.
struct segment {
    // The second byte of the marker, such as 0xDB for quantisation tables; all_segments_of also
    // uses 0, for entropy-coded data.
    uint8_t code;
    // Where the 0xFF of the marker stands.
    size_t at;
    size_t end;
};
// Steps from marker to marker. The two bytes after a marker give a length, high byte first, that
// counts itself but not the marker: a segment at 20 with length 67 ends at 20 + 2 + 67 = 89. SOI
// has no length and is entered by hand. The walk stops at the first scan header, since the data
// behind it carries no length to step over.
std::vector<segment> segments_of(const std::string& jpeg)
{
    std::vector<segment> out;
    out.push_back({0xD8, 0, 2});
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        uint8_t code = static_cast<uint8_t>(jpeg[pos + 1]);
        size_t length = static_cast<uint8_t>(jpeg[pos + 2]) << 8 | static_cast<uint8_t>(jpeg[pos + 3]);
        out.push_back({code, pos, pos + 2 + length});
        if (code == 0xDA)
            break;
        pos += 2 + length;
    }
    return out;
}
std::string bytes_of(const std::string& jpeg, const segment& s) { return jpeg.substr(s.at, s.end - s.at); }
// When the code is absent the failure is recorded and the first entry returned, so the caller
// still holds a valid reference; the list must not be empty. The reference points into the list:
// entropy_of may pass a temporary because it reads end within the same expression.
const segment& first(const std::vector<segment>& list, uint8_t code)
{
    for (const segment& s : list)
        if (s.code == code)
            return s;
    ADD_FAILURE() << "no segment " << std::hex << int(code);
    return list[0];
}
// The entropy-coded data with its EOI.
std::string entropy_of(const std::string& jpeg) { return jpeg.substr(first(segments_of(jpeg), 0xDA).end); }

// How many RGB565 fields differ by more than 1; *total adds up all differences.
size_t fields_beyond_one(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, long* total = nullptr)
{
    size_t beyond = 0;
    // The shorter of the two lengths ends the loop, so a missing tail would go unnoticed here;
    // callers compare sizes first.
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        // The fields are compared apart, as the words themselves say little: 0x0861 is red 1,
        // green 3, blue 1 and 0x1062 is 2, 3, 2. No field is more than 1 off, though the words
        // differ by 2049.
        int d[3] = {std::abs((want[i] >> 11) - (got[i] >> 11)), std::abs(((want[i] >> 5) & 63) - ((got[i] >> 5) & 63)),
                    std::abs((want[i] & 31) - (got[i] & 31))};
        for (int f : d) {
            beyond += f > 1;
            if (total != nullptr)
                *total += f;
        }
    }
    return beyond;
}

// Every field of every pixel within 1 of djpeg's packed the same way; the mean difference is printed.
void expect_near_djpeg(const std::string& jpeg, bool pattern_2x2, const std::string& what)
{
    BitmapDecode ours = bitmap_decode(jpeg);
    ASSERT_EQ(ours.probe, 1) << what;
    ASSERT_EQ(ours.decode, 1) << what;
    ArtPixels ref = bitmap_djpeg(jpeg);
    ASSERT_EQ(ref.width, ours.width) << what;
    ASSERT_EQ(ref.height, ours.height) << what;
    // pattern_2x2 is true for pictures with 2x2 chroma sampling. There the decoder's RGB565
    // depends on where the pixel lies, as the flat pictures of 13 show, so djpeg's pixels have to
    // be packed with the same pattern before they are compared.
    std::vector<uint16_t> want = bitmap_rgb565(ref, pattern_2x2), got = bitmap_words(ours.pixels);
    ASSERT_EQ(want.size(), got.size());
    long total = 0;
    size_t first_bad = fields_beyond_one(want, got, &total);
    EXPECT_EQ(first_bad, 0u) << what << ": fields beyond 1 from djpeg's";
    // Three fields a pixel, hence the divisor. The number is printed for the reader and not
    // checked.
    std::printf("%s: mean field difference %.4f\n", what.c_str(), static_cast<double>(total) / (3.0 * want.size()));
}

// The first table varies sampling and coding on a full-screen picture. The second goes over sizes
// that do not fill their last blocks: at 2x2 sampling a width of 37 takes three units of 16, so 11
// columns of the last one have to be dropped.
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
        {"one component a scan", {"-quality", "75", "-scans", scans_file()}, true},
    };
    for (const row& r : rows)
        expect_near_djpeg(bitmap_read(bitmap_cjpeg(testsrc(), r.options)), r.pattern_2x2, r.what);
    struct sized {
        const char* what;
        std::string ppm;
        std::vector<std::string> options;
        bool pattern_2x2;
    } small[] = {
        {"37x23 2x2", bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"}, true},
        {"37x23 2x1", bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75", "-sample", "2x1"}, false},
        {"37x23 grayscale", bitmap_testsrc_ppm(37, 23), {"-grayscale", "-quality", "90"}, false},
        {"37x23 progressive", bitmap_testsrc_ppm(37, 23), {"-progressive", "-quality", "90"}, true},
        {"gradient 2x2", bitmap_gradient_ppm(97, 61), {"-baseline", "-quality", "90"}, true},
        {"gradient 1x1", bitmap_gradient_ppm(97, 61), {"-baseline", "-quality", "90", "-sample", "1x1"}, false},
    };
    for (const sized& r : small)
        expect_near_djpeg(bitmap_read(bitmap_cjpeg(r.ppm, r.options)), r.pattern_2x2, r.what);
}

TEST(MovieBitmapTest, FlatPicturesDecodeExactlyToTheirRgb565)
{
    // A value of 13 cuts down to red 13 >> 3 = 1, green 13 >> 2 = 3, blue 1, which is 0x0861; 128
    // gives 16, 32, 16, which is 0x8410. With 2x2 sampling some pixels come out as 0x1062 instead,
    // red and blue one step higher. That is the pattern, so its row spells out all six pixels
    // while the others need one word.
    struct row {
        const char* what;
        std::string ppm;
        std::vector<std::string> options;
        std::vector<uint16_t> want;  // a pattern repeated over the picture
        uint8_t djpeg_value;
    } rows[] = {
        {"3x2 of 13, 2x2", bitmap_flat_ppm(3, 2, 13, 13, 13), {"-baseline", "-quality", "75"},
         {0x1062, 0x0861, 0x0861, 0x0861, 0x1062, 0x0861}, 13},
        {"3x2 of 13, 2x1", bitmap_flat_ppm(3, 2, 13, 13, 13), {"-baseline", "-quality", "75", "-sample", "2x1"},
         {0x0861}, 13},
        {"gray 255", bitmap_flat_ppm(16, 8, 255, 255, 255), {"-grayscale", "-quality", "75"}, {0xFFFF}, 255},
        {"gray 128", bitmap_flat_ppm(16, 8, 128, 128, 128), {"-grayscale", "-quality", "75"}, {0x8410}, 128},
    };
    for (const row& r : rows) {
        std::string jpeg = bitmap_read(bitmap_cjpeg(r.ppm, r.options));
        ArtPixels ref = bitmap_djpeg(jpeg);
        // djpeg has to return the flat value exactly. If coding had shifted it, the words expected
        // below would rest on a wrong value.
        EXPECT_EQ(ref.rgb, std::string(ref.rgb.size(), static_cast<char>(r.djpeg_value))) << r.what;
        BitmapDecode ours = bitmap_decode(jpeg);
        ASSERT_EQ(ours.decode, 1) << r.what;
        std::vector<uint16_t> got = bitmap_words(ours.pixels);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], r.want[i % r.want.size()]) << r.what << " pixel " << i;
    }
}

}  // namespace

namespace {

// The zig-zag walk over an 8x8 block, made here from its definition.
std::vector<int> zigzag()
{
    std::vector<int> order;
    // s is row + col, the number of the diagonal. Odd diagonals run downwards and even ones
    // upwards: s = 1 gives places 1 and 8, s = 2 gives 16, 9 and 2. From s = 8 on a part of the
    // diagonal lies outside the block and is skipped, which leaves 64 places.
    for (int s = 0; s < 15; ++s)
        for (int i = 0; i <= s; ++i) {
            int row = s % 2 ? i : s - i, col = s - row;
            if (row < 8 && col < 8)
                order.push_back(row * 8 + col);
        }
    return order;
}

// The DQT tables of a JPEG in natural order, by table number.
std::vector<std::vector<int>> quant_tables_of(const std::string& jpeg)
{
    // One place for each of the four table numbers a JPEG allows; a number the file does not
    // define stays an empty list.
    std::vector<std::vector<int>> out(4);
    std::vector<int> zz = zigzag();
    for (const segment& s : segments_of(jpeg)) {
        if (s.code != 0xDB)
            continue;
        // The tables begin after the marker and the length, four bytes in. Each takes 65 bytes,
        // one for its number and 64 values of a byte, and one segment may hold several. Tables
        // with 16-bit values would need another step.
        for (size_t i = s.at + 4; i + 65 <= s.end; i += 65) {
            std::vector<int> t(64);
            // The file stores values in zig-zag order; zz[k] is the row-by-row place of the k-th
            // one.
            for (int k = 0; k < 64; ++k)
                t[zz[k]] = static_cast<uint8_t>(jpeg[i + 1 + k]);
            out[jpeg[i] & 3] = t;
        }
    }
    return out;
}

std::vector<int> first_row(const uint16_t* t) { return std::vector<int>(t, t + 8); }
std::vector<int> table_of(const uint16_t* t) { return std::vector<int>(t, t + 64); }

}  // namespace

TEST(MovieBitmapTest, QuantisationTablesAreCjpegsAtEachQuality)
{
    std::vector<int> zz = zigzag();
    EXPECT_EQ(std::vector<int>(mls_n_order0.begin(), mls_n_order0.begin() + 64), zz);
    // Sixteen more entries repeat the last place, so a run of zeros that damaged data carries past
    // the end of a block lands on coefficient 63 and not outside the table.
    EXPECT_EQ(std::vector<int>(mls_n_order0.begin() + 64, mls_n_order0.end()), std::vector<int>(16, 63));
    struct row {
        int quality;
        const uint16_t* table0;  // the precomputed pair, when there is one
        const uint16_t* table1;
        std::vector<int> row0, row1;
    } rows[] = {
        {30, Q030Table0.data(), Q030Table1.data(), {27, 18, 17, 27, 40, 66, 85, 101}, {28, 30, 40, 78, 164, 164, 164, 164}},
        {50, Q050Table0.data(), Q050Table1.data(), {16, 11, 10, 16, 24, 40, 51, 61}, {17, 18, 24, 47, 99, 99, 99, 99}},
        {75, Q075Table0.data(), Q075Table1.data(), {8, 6, 5, 8, 12, 20, 26, 31}, {9, 9, 12, 24, 50, 50, 50, 50}},
        {90, nullptr, nullptr, {}, {}},
    };
    for (const row& r : rows) {
        std::vector<std::vector<int>> cjpeg = quant_tables_of(baseline(r.quality, bitmap_testsrc_ppm(37, 23)));
        // A table has 65 entries: 64 values and one more, which the precomputed tables hold at 0.
        uint16_t ours[2][65];
        // libjpeg's rule scales the tables of quality 50. Their first value is 16: at 75 the scale
        // is 200 - 2 * 75 = 50 %, so (16 * 50 + 50) / 100 = 8; at 30 it is 5000 / 30 = 166 %,
        // which gives 27. The rows above hold the same numbers.
        mls_quality_tables(r.quality, ours[0], ours[1]);
        EXPECT_EQ(table_of(ours[0]), cjpeg[0]) << r.quality;
        EXPECT_EQ(table_of(ours[1]), cjpeg[1]) << r.quality;
        // Quality 90 has no precomputed pair, so the computed tables are all there is to compare.
        if (r.table0 == nullptr)
            continue;
        EXPECT_EQ(table_of(r.table0), cjpeg[0]) << r.quality;
        EXPECT_EQ(table_of(r.table1), cjpeg[1]) << r.quality;
        EXPECT_EQ(first_row(r.table0), r.row0);
        EXPECT_EQ(first_row(r.table1), r.row1);
        EXPECT_EQ(r.table0[64], 0);
    }
    EXPECT_EQ(table_of(std_luminance_quant_tbl.data()), table_of(Q050Table0.data()));
    EXPECT_EQ(table_of(std_chrominance_quant_tbl.data()), table_of(Q050Table1.data()));
    // Qualities beyond the range act as its nearer end: 127 as 100, -1 and -128 as 1. At 100 the
    // scale is 0 and each value is raised to 1; at 1 it is 5000 %, where even the smallest value,
    // 10, becomes 500 and is held at 255. A quality of 0 writes nothing.
    struct edge {
        int quality;
        int every;  // -1: the tables are left as they were
    } edges[] = {{100, 1}, {1, 255}, {-1, 255}, {-128, 255}, {127, 1}, {0, -1}};
    for (const edge& e : edges) {
        uint16_t t[2][65];
        // The tables start out as 7, a value none of the writing rows gives, so untouched entries
        // can be told apart.
        std::fill(&t[0][0], &t[0][0] + 130, 7);
        mls_quality_tables(e.quality, t[0], t[1]);
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(table_of(t[n]), std::vector<int>(64, e.every == -1 ? 7 : e.every)) << e.quality;
    }
}

TEST(MovieBitmapTest, HuffmanTablesAreCjpegsUnoptimisedOnes)
{
    std::string jpeg = baseline(75, bitmap_testsrc_ppm(37, 23));
    // Laid out like the table byte of a DHT segment: first the class, 0 for DC and 1 for AC, then
    // the number.
    const mls_derived_tbl* ours[2][2] = {{&dtbl_data00, &dtbl_data01}, {&dtbl_data10, &dtbl_data11}};
    int seen = 0;
    for (const segment& s : segments_of(jpeg)) {
        if (s.code != 0xC4)
            continue;
        // One segment may hold several tables. Each is a byte of class and number, 16 counts of
        // codes by length, then the symbols, so its size depends on the counts and i moves on
        // inside the loop by 17 + symbols.
        for (size_t i = s.at + 4; i + 17 <= s.end;) {
            int cls = jpeg[i] >> 4, number = jpeg[i] & 3;
            ASSERT_LT(cls, 2);
            ASSERT_LT(number, 2);
            const mls_derived_tbl* t = ours[cls][number];
            size_t symbols = 0;
            // Code lengths run from 1 to 16, and jpeg[i + l] lines up with bits[l] because the
            // byte at i is the class and number.
            for (int l = 1; l <= 16; ++l) {
                EXPECT_EQ(t->bits[l], static_cast<uint8_t>(jpeg[i + l])) << cls << number << " length " << l;
                symbols += t->bits[l];
            }
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->huffval), symbols), jpeg.substr(i + 17, symbols));
            i += 17 + symbols;
            ++seen;
        }
    }
    // Without this the test would pass on a file in which no table was found.
    EXPECT_EQ(seen, 4);
    // The code carries the class in its high four bits and the number in its low ones, so 16 is AC
    // table 0 and 17 is AC table 1. Numbers outside these four give null.
    struct code_row {
        int code;
        const mls_derived_tbl* table;
    } codes[] = {{0, &dtbl_data00}, {1, &dtbl_data01}, {16, &dtbl_data10}, {17, &dtbl_data11}, {2, nullptr}, {18, nullptr}, {-1, nullptr}};
    for (const code_row& c : codes)
        EXPECT_EQ(MLS_make_d_derived_tbl(c.code), c.table) << c.code;
    // The lookup form reads the shortest codes at once: DC luminance's 2-bit code 00 is symbol 0.
    EXPECT_EQ(dtbl_data00.look_nbits[0x00], 2);
    // The index is the next eight bits of the stream. Code 00 covers 0x00 to 0x3F, whatever its
    // six following bits are; the next code, 010, begins at 0x40 and is symbol 1.
    EXPECT_EQ(dtbl_data00.look_sym[0x3F], 0);
    EXPECT_EQ(dtbl_data00.look_sym[0x40], 1);
}

TEST(MovieBitmapTest, TablesRecordIsFilledInOrderAndByTheStreamsQuality)
{
    uint16_t q[2][65];
    MlsTables tables{};
    // The two quantisation tables are the caller's memory and must be in place before the call;
    // the other nine pointers are filled in with tables shared by all decodes.
    tables.quant_table0 = q[0];
    tables.quant_table1 = q[1];
    MLS_TABLE_Initialize(&tables);
    const void* want[] = {&dtbl_data00, &dtbl_data01, &dtbl_data10, &dtbl_data11, mls_n_order0.data(), q[0], q[1],
                          Cr_r_tab.data(), Cb_b_tab.data(), Cr_g_tab.data(), Cb_g_tab.data()};
    static_assert(sizeof(MlsTables) == 11 * sizeof(void*), "eleven pointers");
    // Reading the record as a plain array checks the order of its fields as well as what they
    // point to. The static_assert rules out padding, which would shift the entries.
    const void* const* got = reinterpret_cast<const void* const*>(&tables);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
    // libjpeg's fixed-point factors.
    EXPECT_EQ(Cr_r_tab[255], (91881 * 127 + 32768) >> 16);
    EXPECT_EQ(Cb_b_tab[0], (116130 * -128 + 32768) >> 16);
    // The two green parts stay unshifted, as they are added to each other before the shift. The
    // rounding half may enter that sum once, so it sits in the Cb table alone.
    EXPECT_EQ(Cr_g_tab[200], -46802 * 72);
    EXPECT_EQ(Cb_g_tab[100], -22554 * -28 + 32768);
    // The tables are written when the stream's quality differs from the one passed in. With 50 and
    // 50 the prefilled 7 stays; with 50 and 0 the first value becomes 16. A stream byte of 0 ends
    // in 255 here, although mls_quality_tables on its own leaves the tables alone for 0.
    struct row {
        int stream_byte, quality, filled_with;  // 0: untouched
    } rows[] = {{50, 50, 0}, {50, 0, 16}, {0, 50, 255}, {0x80, 3, 255}, {100, 0, 1}};
    for (const row& r : rows) {
        // The quality is byte 7, straight after the letters MLS.
        uint8_t data[12] = {0xFF, 0xE1, 0, 16, 'M', 'L', 'S', static_cast<uint8_t>(r.stream_byte)};
        std::fill(&q[0][0], &q[0][0] + 130, 7);
        // The byte is taken as signed, so 0x80 comes back as -128.
        EXPECT_EQ(MLS_SET_QTABLE(&tables, data, r.quality), static_cast<int8_t>(r.stream_byte));
        EXPECT_EQ(q[0][0], r.filled_with == 0 ? 7 : r.filled_with) << r.stream_byte << " " << r.quality;
    }
}

namespace {

// A standard header for the entropy data of an MLS stream, from its own fields
// and the tables its quality implies: what a JPEG decoder needs to read it.
std::string standard_header(const std::string& mls)
{
    // The MLS header is 18 bytes: the quality at 7, height at 8 and width at 10, then from 12 on a
    // sampling byte and a table byte for each of three components. Entropy data starts at 18.
    const auto* h = reinterpret_cast<const uint8_t*>(mls.data());
    uint16_t t[2][65];
    mls_quality_tables(static_cast<int8_t>(h[7]), t[0], t[1]);
    std::string out = "\xFF\xD8\xFF\xDB";
    // The braced list is needed because a zero inside a string literal would end the text there.
    // The length is 2 for itself plus two tables of 65 bytes.
    out += {0, static_cast<char>(2 + 2 * 65)};
    std::vector<int> zz = zigzag();
    for (int n = 0; n < 2; ++n) {
        out += static_cast<char>(n);
        // Values leave in zig-zag order, the reverse of what quant_tables_of does.
        for (int k = 0; k < 64; ++k)
            out += static_cast<char>(t[n][zz[k]]);
    }
    const mls_derived_tbl* huff[4] = {&dtbl_data00, &dtbl_data01, &dtbl_data10, &dtbl_data11};
    for (int i = 0; i < 4; ++i) {
        size_t symbols = 0;
        for (int l = 1; l <= 16; ++l)
            symbols += huff[i]->bits[l];
        out += "\xFF\xC4";
        // The length covers itself (2), the class and number (1), the 16 counts and the symbols,
        // hence 19 + symbols. i / 2 is the class and i % 2 the number, in the order of huff.
        out += {static_cast<char>((19 + symbols) >> 8), static_cast<char>(19 + symbols), static_cast<char>((i / 2) << 4 | (i % 2))};
        out.append(reinterpret_cast<const char*>(huff[i]->bits + 1), 16);
        out.append(reinterpret_cast<const char*>(huff[i]->huffval), symbols);
    }
    // A baseline frame header: length 17 is 8 + 3 * 3, followed by 8 bits a sample. Height and
    // width are copied as they are, since both formats store them in that order, high byte first.
    out += {'\xFF', '\xC0', 0, 17, 8, mls[8], mls[9], mls[10], mls[11], 3};
    // Three bits of the table byte matter: bit 4 names the quantisation table, bit 2 the DC table
    // and bit 0 the AC table. 0x15 has all three set, so that component uses number 1 throughout.
    for (int c = 0; c < 3; ++c)
        out += {static_cast<char>(c + 1), mls[12 + 2 * c], static_cast<char>((h[13 + 2 * c] >> 4) & 1)};
    out += {'\xFF', '\xDA', 0, 12, 3};
    for (int c = 0; c < 3; ++c)
        out += {static_cast<char>(c + 1), static_cast<char>(((h[13 + 2 * c] >> 2) & 1) << 4 | (h[13 + 2 * c] & 1))};
    // A sequential scan covers coefficients 0 to 63 with no successive approximation.
    out += {0, 63, 0};
    return out + mls.substr(18);
}

}  // namespace

TEST(MovieBitmapTest, MlsFormsDecodeToTheJpegsPixels)
{
    struct row {
        int quality;
        std::string ppm;
        std::vector<std::string> sampling;
    } rows[] = {
        {30, bitmap_testsrc_ppm(480, 800), {}},
        {50, bitmap_testsrc_ppm(480, 800), {}},
        {75, bitmap_testsrc_ppm(480, 800), {}},
        {90, bitmap_testsrc_ppm(480, 800), {}},
        {75, bitmap_testsrc_ppm(37, 23), {"-sample", "2x1"}},
        {90, bitmap_testsrc_ppm(37, 23), {"-sample", "1x1"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> options = {"-baseline", "-quality", std::to_string(r.quality)};
        options.insert(options.end(), r.sampling.begin(), r.sampling.end());
        std::string jpeg = bitmap_read(bitmap_cjpeg(r.ppm, options));
        std::string mls = bitmap_mls(bitmap_cjpeg(r.ppm, options));
        ASSERT_GT(mls.size(), 18u) << r.quality;
        // The explicit length of 7 keeps the zero byte inside the literal; the quality follows as
        // the eighth byte.
        EXPECT_EQ(mls.substr(0, 8), std::string("\xFF\xE1\x00\x10MLS", 7) + static_cast<char>(r.quality));
        // The conversion drops the JPEG's header and keeps its coded data byte for byte.
        EXPECT_EQ(mls.substr(18), entropy_of(jpeg));
        BitmapDecode from_jpeg = bitmap_decode(jpeg), from_mls = bitmap_decode(mls);
        ASSERT_EQ(from_mls.decode, 1) << r.quality;
        EXPECT_EQ(from_mls.width, from_jpeg.width);
        EXPECT_EQ(from_mls.height, from_jpeg.height);
        EXPECT_TRUE(from_mls.pixels == from_jpeg.pixels) << "quality " << r.quality;
        // A check that does not depend on this decoder: djpeg knows no MLS, but behind a standard
        // header it must read the data to the same pixels, bit for bit. That holds only if the
        // header fields and the tables implied by the quality are right.
        ArtPixels original = bitmap_djpeg(jpeg), restored = bitmap_djpeg(standard_header(mls));
        EXPECT_EQ(restored.width, original.width);
        EXPECT_TRUE(restored.rgb == original.rgb) << "djpeg of the MLS data, quality " << r.quality;
    }
    std::string mls = bitmap_mls(bitmap_cjpeg(testsrc(), {"-baseline", "-quality", "75"}));
    EXPECT_EQ(bitmap_decode(mls).work, 40396u);
    // A quality byte of 0 defines no tables.
    std::string no_tables = mls;
    no_tables[7] = 0;
    // The probe does not mind the missing quality; the refusal comes from the decode.
    EXPECT_EQ(bitmap_decode(no_tables).probe, 1);
    EXPECT_EQ(bitmap_decode(no_tables).decode, 0);
}

TEST(MovieBitmapTest, JpegToMlsRefusesWhatHasNoMlsForm)
{
    std::string ppm = bitmap_testsrc_ppm(37, 23);
    // An MLS header has room for a single quality and three components, and its Huffman tables are
    // implied. So optimised tables, several scans, one component, restart intervals, a second
    // quality for chroma and RGB coding each have nowhere to go.
    const std::vector<std::string> refused[] = {
        {"-baseline", "-quality", "75", "-optimize"}, {"-progressive", "-quality", "75"}, {"-grayscale", "-quality", "75"},
        {"-baseline", "-quality", "75", "-restart", "1"}, {"-baseline", "-quality", "75,60"}, {"-rgb", "-quality", "75"},
    };
    for (const auto& options : refused) {
        std::string jpeg = bitmap_cjpeg(ppm, options);
        if (jpeg.empty())
            continue;  // cjpeg itself refused the options
        EXPECT_TRUE(bitmap_mls(jpeg).empty()) << options[0] << " " << options.back();
    }
    // The same picture with plain options does convert, so the refusals above are not those of a
    // tool that fails on everything.
    EXPECT_NE(bitmap_mls(bitmap_cjpeg(ppm, {"-baseline", "-quality", "75"})), "");
}

TEST(MovieBitmapTest, DialectVariantsGiveTheOriginalsPixels)
{
    std::string jpeg = baseline(75);
    std::vector<segment> parts = segments_of(jpeg);
    std::string want = bitmap_decode(jpeg).pixels;
    ASSERT_FALSE(want.empty());
    // Se = 0 in the scan, and another picture's optimised tables in place of its own.
    std::string optimised = bitmap_read(bitmap_cjpeg(bitmap_gradient_ppm(97, 61), {"-baseline", "-quality", "75", "-optimize"}));
    std::string foreign_tables;
    for (const segment& s : segments_of(optimised))
        if (s.code == 0xC4)
            foreign_tables += bytes_of(optimised, s);
    // One pass over the header builds three streams. se0 is the whole header with the foreign
    // tables in it; the halves divide it as JPEGTables and DefineBits tags do, tables in one and
    // everything else in the other, each with a start marker of its own.
    std::string se0, halves_tables = "\xFF\xD8", halves_image = "\xFF\xD8";
    bool tables_placed = false;
    for (const segment& s : parts) {
        std::string bytes = bytes_of(jpeg, s);
        if (s.code == 0xC4) {
            // The foreign tables go in once, where the first table segment stood, and the JPEG's
            // own are dropped.
            if (!tables_placed)
                se0 += foreign_tables;
            tables_placed = true;
        } else if (s.code == 0xDA) {
            // A scan header ends with Ss, Se and the approximation byte, so Se is the last but
            // one. At 0 it makes this decoder use the typical tables in place of the stream's.
            bytes[bytes.size() - 2] = 0;  // Se
            se0 += bytes;
        } else {
            se0 += bytes;
        }
        if (s.code == 0xDB || s.code == 0xC4)
            halves_tables += bytes_of(jpeg, s);
        else if (s.code != 0xD8)
            halves_image += bytes_of(jpeg, s);
    }
    se0 += entropy_of(jpeg);
    halves_image += entropy_of(jpeg);
    std::string app1_short = "\xFF\xE1";
    app1_short += {0, 12, 'M', 'L', 'S', 75, 0, 16, 0, 16, 0x22, 0, 0x11, 0x15};
    struct row {
        const char* what;
        std::string stream;
    } rows[] = {
        {"Se 0 with foreign tables", se0},
        {"JPEGTables and DefineBits halves", halves_tables + "\xFF\xD9" + halves_image},
        {"behind FF D9 FF D8", "\xFF\xD9" + jpeg},
        {"second SOI among the tables", jpeg.substr(0, parts[1].end) + "\xFF\xD8" + jpeg.substr(parts[1].end)},
        {"short MLS APP1 skipped", "\xFF\xD8" + app1_short + jpeg.substr(2)},
        {"APP1 first", std::string("\xFF\xE1\x00\x08" "Exif\x00\x00", 10) + jpeg.substr(2)},
        {"without its final EOI", jpeg.substr(0, jpeg.size() - 2)},
    };
    for (const row& r : rows) {
        BitmapDecode got = bitmap_decode(r.stream);
        EXPECT_EQ(got.decode, 1) << r.what;
        EXPECT_TRUE(got.pixels == want) << r.what;
    }
    // The optimised tables really differ: read as the stream says, Se = 0 aside, the scan is garbage.
    EXPECT_FALSE(bitmap_djpeg(se0).rgb == bitmap_djpeg(jpeg).rgb);
    std::string refused_start[] = {jpeg.substr(2), "\x00\xD8" + jpeg.substr(2), std::string("\xFF\xC0", 2)};
    for (const std::string& stream : refused_start)
        EXPECT_EQ(bitmap_decode(stream).decode, 0);
    // "MLS" at bytes 4 to 6 passes the probe whatever comes first; the decode then refuses it.
    std::string not_marker = baseline(75, bitmap_testsrc_ppm(37, 23));
    std::string fake = bitmap_mls(bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"}));
    fake[0] = 0x00;
    BitmapDecode faked = bitmap_decode(fake);
    EXPECT_EQ(faked.probe, 1);
    EXPECT_EQ(faked.decode, 0);
}

TEST(MovieBitmapTest, RgbCodedAndArithmeticPicturesAreRefused)
{
    std::string ppm = bitmap_testsrc_ppm(37, 23);
    const std::vector<std::string> rows[] = {{"-rgb", "-quality", "75"}, {"-arithmetic", "-quality", "75"},
                                             {"-arithmetic", "-progressive", "-quality", "75"}};
    for (const auto& options : rows) {
        std::string jpeg = bitmap_read(bitmap_cjpeg(ppm, options));
        // -1 is no success, so the check below passes only with a status that bitmap_djpeg has
        // written.
        int status = -1;
        EXPECT_EQ(bitmap_djpeg(jpeg, &status).width, 37) << options[0];  // a picture djpeg reads
        EXPECT_EQ(status, 0);
        EXPECT_EQ(bitmap_decode(jpeg).decode, 0) << options[0];
    }
    // Colour at a format other than 12 to 17 is refused too.
    for (int format : {8, 18, 24, 32})
        EXPECT_EQ(bitmap_decode(baseline(75, ppm), format).decode, 0) << format;
}

TEST(MovieBitmapTest, GrayscaleIsPlacedByPixelFormat)
{
    std::string jpeg = bitmap_read(bitmap_cjpeg(bitmap_flat_ppm(5, 3, 200, 200, 200), {"-grayscale", "-quality", "90"}));
    ArtPixels ref = bitmap_djpeg(jpeg);
    ASSERT_EQ(ref.rgb[0], static_cast<char>(200));
    // 200 becomes red 25, green 50 and blue 25, which is 0xCE59; the rows below store it low byte
    // first.
    uint16_t word = (200 >> 3) << 11 | (200 >> 2) << 5 | (200 >> 3);
    // Formats 12 and 16 take two bytes a pixel, 19 and 24 take three, and 32 and 33 take four with
    // the last at 0xFF. Format 8 keeps the grey value itself.
    struct row {
        int format;
        std::string pixel;
    } rows[] = {
        {8, "\xC8"},
        {16, std::string{static_cast<char>(word), static_cast<char>(word >> 8)}},
        {12, std::string{static_cast<char>(word), static_cast<char>(word >> 8)}},
        {24, "\xC8\xC8\xC8"},
        {19, "\xC8\xC8\xC8"},
        {32, "\xC8\xC8\xC8\xFF"},
        {33, "\xC8\xC8\xC8\xFF"},
    };
    for (const row& r : rows) {
        BitmapDecode got = bitmap_decode(jpeg, r.format);
        ASSERT_EQ(got.decode, 1) << r.format;
        std::string want;
        // 5 x 3 pixels with nothing between the rows, so the comparison also shows that rows are
        // not padded.
        for (int i = 0; i < 15; ++i)
            want += r.pixel;
        EXPECT_TRUE(got.pixels == want) << r.format;
    }
    // Another code places nothing, but every row still counts: success.
    s3a_parser_context kit{[](void*, size_t n) { return std::malloc(n); }, [](void*, void* p) { std::free(p); }, nullptr};
    uint16_t w = 0, h = 0;
    uint32_t work = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    ASSERT_EQ(s3a_getMlsSize(&kit, 0, data, static_cast<int>(jpeg.size()), 40, &w, &h, &work), 1);
    // Four bytes could not hold 15 pixels in any of the wider formats, so the call below relies on
    // format 40 writing nothing.
    uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(s3a_decodeMls(&kit, data, static_cast<int>(jpeg.size()), work, 40, untouched), 1);
    EXPECT_EQ(untouched[0], 1);
}

TEST(MovieBitmapTest, CutDataGoesGreyInOneScanAndFailsInSeveral)
{
    std::string sequential = baseline(75);
    // Six tenths of the file keep the header and the upper part of the picture; the rows below
    // have no data.
    size_t cut = sequential.size() * 6 / 10;
    std::string cut_sequential = sequential.substr(0, cut);
    BitmapDecode got = bitmap_decode(cut_sequential);
    ASSERT_EQ(got.decode, 1);
    int status = 0;
    ArtPixels ref = bitmap_djpeg(cut_sequential, &status);
    EXPECT_EQ(status, 2);  // djpeg warns, and writes the picture all the same
    std::vector<uint16_t> want = bitmap_rgb565(ref, true), words = bitmap_words(got.pixels);
    ASSERT_EQ(want.size(), words.size());
    EXPECT_EQ(fields_beyond_one(want, words), 0u);
    // Where data is missing the coefficients are zero and the samples stay at the middle value:
    // 128 in each colour is 0x8410. The bottom row lies well past the cut, so it has to be this
    // grey throughout.
    for (int x = 0; x < 480; ++x)
        ASSERT_EQ(words[799 * 480 + x], 0x8410) << x;

    // Two ways to spread a picture over several scans: progressive coding, and a sequential file
    // with one component a scan.
    std::string several[] = {progressive(), bitmap_read(bitmap_cjpeg(testsrc(), {"-quality", "75", "-scans", scans_file()}))};
    for (const std::string& jpeg : several) {
        BitmapDecode whole = bitmap_decode(jpeg);
        ASSERT_EQ(whole.decode, 1);
        EXPECT_TRUE(bitmap_decode(jpeg.substr(0, jpeg.size() - 2)).pixels == whole.pixels) << "without EOI";
        EXPECT_EQ(bitmap_decode(jpeg.substr(0, jpeg.size() * 6 / 10)).decode, 0) << "cut in a scan";
        // Cut just before its last scan: every scan there is whole, but one is missing.
        size_t last_scan = jpeg.rfind(std::string("\xFF\xDA", 2));
        EXPECT_EQ(bitmap_decode(jpeg.substr(0, last_scan)).decode, 0) << "cut before a scan";
        EXPECT_EQ(bitmap_decode(jpeg.substr(0, first(segments_of(jpeg), 0xDA).at)).decode, 0) << "no scan at all";
    }
}

// Folds a picture into one 64-bit number, so the expected pixels of a damaged picture fit in a
// table row. The cast matters: a negative char would spread its sign over the upper bits. The
// product wraps, as unsigned arithmetic does.
uint64_t fnv1a(const std::string& bytes)
{
    uint64_t h = 14695981039346656037u;
    for (char c : bytes)
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211u;
    return h;
}

// Damaged entropy data decodes as libjpeg's own decoder reads it. Where
// djpeg stops or its rounding shows (bits flipped into huge coefficients),
// the pixels are the ones this decoder has always given. An MLS form damaged
// alike gives exactly its JPEG's pixels, and so do row calls reading the
// stream in small copied steps.
TEST(MovieBitmapTest, DamagedDataDecodesAsDjpegReadsIt)
{
    struct damage {
        const char* what;
        // Gets the entropy data by value and returns the damaged copy; the header is not passed
        // in, so the size and the tables stay whole.
        std::string (*apply)(std::string entropy);
        // True when djpeg's pixels are the reference; otherwise the hash in the picture's row is.
        bool djpeg_defines;
    } damages[] = {
        {"cut at 30 %", [](std::string e) { return e.substr(0, e.size() * 3 / 10); }, true},
        {"cut at 95 %", [](std::string e) { return e.substr(0, e.size() * 95 / 100); }, true},
        {"the first bytes flipped", [](std::string e) {
             e[1] = static_cast<char>(~e[1]);
             return e;
         }, true},
        {"a stray restart marker", [](std::string e) { return e.replace(e.size() / 2, 2, "\xFF\xD3"); }, true},
        {"a run of zeros", [](std::string e) { return e.replace(e.size() * 4 / 10, 64, std::string(64, '\0')); }, true},
        {"an end-of-image marker halfway", [](std::string e) { return e.replace(e.size() * 6 / 10, 2, "\xFF\xD9"); }, true},
        {"bits flipped", [](std::string e) {
             // Six bytes are hit, at one to six sevenths of the data, with bit k flipped in the
             // k-th.
             for (size_t k = 1; k < 7; ++k)
                 e[e.size() * k / 7] = static_cast<char>(e[e.size() * k / 7] ^ (1 << k));
             return e;
         }, false},
    };
    std::string ppm = bitmap_testsrc_ppm(157, 119);
    struct picture {
        const char* what;
        std::vector<std::string> options;
        // The packing used for djpeg's pixels, as in expect_near_djpeg.
        bool pattern_2x2;
        // Grayscale and restart intervals have no MLS form, so those rows skip the MLS comparison.
        bool has_mls;
        uint64_t flipped;  // the pixels with bits flipped
    } pictures[] = {
        {"baseline 2x2", {"-baseline", "-quality", "75"}, true, true, 0xa578b6b1cd2d14e4},
        {"baseline 2x1", {"-baseline", "-quality", "90", "-sample", "2x1"}, false, true, 0x7376f221ca9c852a},
        {"baseline 1x1", {"-baseline", "-quality", "75", "-sample", "1x1"}, false, true, 0xc166de646918c99e},
        {"grayscale", {"-grayscale", "-quality", "75"}, false, false, 0x989f371603d1417a},
        {"restart every MCU", {"-baseline", "-quality", "75", "-restart", "1"}, true, false, 0x0c3f884f8d93c906},
    };
    for (const picture& p : pictures) {
        std::string path = bitmap_cjpeg(ppm, p.options), jpeg = bitmap_read(path);
        // These pictures have one scan, so everything behind the first scan header is coded data
        // and the end marker.
        size_t header = first(segments_of(jpeg), 0xDA).end;
        std::string mls = p.has_mls ? bitmap_mls(path) : "";
        // An MLS stream must exist exactly where the row says so, and hold more than its 18-byte
        // header.
        ASSERT_EQ(p.has_mls, mls.size() > 18) << p.what;
        for (const damage& d : damages) {
            std::string what = std::string(p.what) + ", " + d.what;
            std::string entropy = d.apply(jpeg.substr(header)), damaged = jpeg.substr(0, header) + entropy;
            BitmapDecode got = bitmap_decode(damaged);
            ASSERT_EQ(got.decode, 1) << what;
            if (d.djpeg_defines) {
                int status = 0;
                ArtPixels ref = bitmap_djpeg(damaged, &status);
                // djpeg exits with 2 when it warned but wrote the picture. Any other failure would
                // leave nothing to compare.
                ASSERT_TRUE(status == 0 || status == 2) << what;
                ASSERT_EQ(ref.width, got.width) << what;
                ASSERT_EQ(ref.height, got.height) << what;
                EXPECT_EQ(fields_beyond_one(bitmap_rgb565(ref, p.pattern_2x2), bitmap_words(got.pixels)), 0u) << what;
            } else {
                EXPECT_EQ(fnv1a(got.pixels), p.flipped) << what << std::hex << ": " << fnv1a(got.pixels);
            }
            if (p.has_mls) {
                // The coded data is the same in both forms, so the damaged bytes go behind the MLS
                // header unchanged.
                BitmapDecode from_mls = bitmap_decode(mls.substr(0, 18) + entropy);
                EXPECT_EQ(from_mls.decode, 1) << what;
                EXPECT_TRUE(from_mls.pixels == got.pixels) << what << ", MLS form";
            }
            MlsProgress progress{};
            // The work area is exactly as large as the probe asked for, so a decoder that needed
            // more would fail here.
            std::vector<uint8_t> work(got.work);
            std::string pixels(got.pixels.size(), '\0');
            uint16_t quant[2][65];
            MlsTables tables{};
            tables.quant_table0 = quant[0];
            tables.quant_table1 = quant[1];
            MlsDecompress record;
            int width = 0, height = 0, error = 0;
            ASSERT_NE(armmls_decompress_start(static_cast<int>(damaged.size()), reinterpret_cast<const uint8_t*>(damaged.data()),
                                              reinterpret_cast<uint8_t*>(&pixels[0]), work.data(), got.work, &width, &height,
                                              &error, &tables, &record, 16, &progress),
                      nullptr)
                << what;
            // Seven rows are fewer than the 8 or 16 of a row of blocks, so calls end in the middle
            // of one and the rest must be kept for the next call. 119 rows take at least 17 calls.
            while (record.rows_delivered < height && error == 0)
                armmls_decompress_some(7, &error, &record, 16, &progress);
            armmls_decompress_stop(&error, &record);
            EXPECT_EQ(error, 0) << what;
            EXPECT_TRUE(pixels == got.pixels) << what << ", read in steps";
        }
    }
}

TEST(MovieBitmapTest, ProbeReportsTheWorkSizeOfEachKind)
{
    struct row {
        const char* what;
        std::string stream;
        int format;
        int width, height;
        // In the progressive row each block needs 64 coefficients of 2 bytes: 60 x 100 luma blocks
        // make 768000, and each chroma plane of 30 x 50 blocks makes 192000.
        uint32_t work;
    } rows[] = {
        {"MLS 480x800", bitmap_mls(bitmap_cjpeg(testsrc(), {"-baseline", "-quality", "75"})), 16, 480, 800, 40396},
        {"baseline 480x800", baseline(75), 16, 480, 800, 40500},
        {"baseline 37x23", baseline(75, bitmap_testsrc_ppm(37, 23)), 16, 37, 23, 17940},
        {"baseline 37x23 at 24", baseline(75, bitmap_testsrc_ppm(37, 23)), 24, 37, 23, 17940 + 80},
        {"baseline 37x23 at 19", baseline(75, bitmap_testsrc_ppm(37, 23)), 19, 37, 23, 17940 + 80},
        {"baseline 37x23 at 32", baseline(75, bitmap_testsrc_ppm(37, 23)), 32, 37, 23, 17940 + 80},
        {"baseline 37x23 at 25", baseline(75, bitmap_testsrc_ppm(37, 23)), 25, 37, 23, 17940},
        {"progressive 4:2:0 480x800", progressive(), 16, 480, 800, 40500 + 768000 + 2 * 192000},
        // Four components of 8 x 6 blocks: the CMYK term, 64 bytes a block of a row.
        {"CMYK 64x48", art_cmyk_jpeg(64, 48), 16, 64, 48, 32 * 60 + 16500 + 4 * 64 * 8},
    };
    for (const row& r : rows) {
        BitmapDecode got = bitmap_decode(r.stream, r.format);
        // The probe alone is asserted, because the CMYK picture in the last row has a size to
        // report but is refused by the decode.
        ASSERT_EQ(got.probe, 1) << r.what;
        EXPECT_EQ(got.width, r.width) << r.what;
        EXPECT_EQ(got.height, r.height) << r.what;
        EXPECT_EQ(got.work, r.work) << r.what;
    }
    EXPECT_EQ(ffprobe_csv({"-show_entries", "stream=width,height"},
                          bitmap_cjpeg(testsrc(), {"-progressive", "-quality", "75"})),
              std::vector<std::string>{"480,800"});
    EXPECT_EQ(bitmap_decode(art_cmyk_jpeg(64, 48)).decode, 0) << "four components are refused";

    s3a_parser_context kit{[](void*, size_t n) { return std::malloc(n); }, [](void*, void* p) { std::free(p); }, nullptr};
    // Turns the answer into text, so a size and a refusal are checked alike. Width and height
    // start at 1, so "0x0" can only come from the call.
    auto probe = [&](const std::string& s, int mls_only, uint32_t* work) {
        uint16_t w = 1, h = 1;
        int result = s3a_getMlsSize(&kit, mls_only, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), 16, &w,
                                    &h, work);
        return result == 1 ? std::to_string(w) + "x" + std::to_string(h) : "refused";
    };
    uint32_t work = 0;
    // A full 18-byte header with quality 75 and a size of zero both ways: the probe takes it as it
    // stands, while a JPEG declaring a zero side is refused below.
    std::string zero_mls = std::string("\xFF\xE1\x00\x10MLS", 7) + std::string{75, 0, 0, 0, 0, 0x22, 0, 0x11, 5, 0x11, 5};
    EXPECT_EQ(probe(zero_mls, 1, &work), "0x0");
    EXPECT_EQ(work, 9996u);
    // With mls_only set, an ordinary JPEG is turned away.
    EXPECT_EQ(probe(baseline(75), 1, &work), "refused");
    EXPECT_EQ(probe(jpeg_declaring(baseline(75), 0, 800), 0, &work), "refused");
    EXPECT_EQ(probe(jpeg_declaring(baseline(75), 480, 0), 0, &work), "refused");
    EXPECT_EQ(probe(std::string("\xFF\xD8\xFF\xD9", 4), 0, &work), "refused");
    EXPECT_EQ(probe("", 0, &work), "refused");
}

// The store of a progressive picture's coefficients once wrapped the 32-bit
// work size: 46344 x 46344 needs 4 GB and was reported as 1.9 MB.
TEST(MovieBitmapTest, ProbeRefusesAWorkSizeBeyondThirtyTwoBits)
{
    std::string gray = bitmap_read(bitmap_cjpeg(bitmap_testsrc_ppm(64, 48), {"-grayscale", "-progressive", "-quality", "75"}));
    s3a_parser_context kit{[](void*, size_t n) { return std::malloc(n); }, [](void*, void* p) { std::free(p); }, nullptr};
    auto probe = [&](const std::string& s, uint32_t* work) {
        uint16_t w = 0, h = 0;
        return s3a_getMlsSize(&kit, 0, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), 16, &w, &h, work);
    };
    uint32_t work = 0;
    // 46000 / 8 = 5750 blocks a side at 128 bytes are 4232000000, still below 2^32 = 4294967296.
    // At 46344 it is 5793 blocks a side and 4295532672 bytes, just above.
    EXPECT_EQ(probe(jpeg_declaring(gray, 46000, 46000), &work), 1);
    // The suffix makes the sum 64 bits wide; as int it would overflow.
    EXPECT_EQ(work, 128ull * 5750 * 5750 + 23000 * 60 + 16500);
    work = 0;
    EXPECT_EQ(probe(jpeg_declaring(gray, 46344, 46344), &work), 0);
    EXPECT_EQ(work, 0u) << "no work size is reported";
}

namespace {

// Holds everything a decode by rows needs and starts it: tables, record, work area and room for
// 480 x 800 pixels of 16 bits. started is null when the start failed. The stream is not copied
// here, so it must stay in place until the stop, unless the row calls name a new place. Nothing is
// stopped on destruction; the cases do that. A copy would have tables pointing into the original's
// quant.
struct row_decoder {
    std::vector<uint16_t> quant = std::vector<uint16_t>(130);
    MlsTables tables{};
    MlsDecompress record{};
    std::string work;
    std::string pixels;
    // error begins at 1, neither the 0 of success nor the -1 of failure, so a start that left it
    // alone would show.
    int width = 0, height = 0, error = 1;
    MlsDecompress* started = nullptr;

    row_decoder(const std::string& stream, uint32_t work_size, MlsProgress* progress = nullptr)
    {
        tables.quant_table0 = quant.data();
        // One run of 130 words serves both tables, 65 each.
        tables.quant_table1 = quant.data() + 65;
        work.assign(work_size, '\0');
        pixels.assign(480 * 800 * 2, '\0');
        started = armmls_decompress_start(static_cast<int>(stream.size()), reinterpret_cast<const uint8_t*>(stream.data()),
                                          reinterpret_cast<uint8_t*>(&pixels[0]), reinterpret_cast<uint8_t*>(&work[0]), work_size,
                                          &width, &height, &error, &tables, &record, 16, progress);
    }
};

}  // namespace

TEST(MovieBitmapTest, RowCallsDeliverEachRowOnceFromTheTop)
{
    std::string jpeg = baseline(75);
    BitmapDecode whole = bitmap_decode(jpeg);
    // Filled with 7 so that the values checked after the start must have been written by it.
    MlsProgress progress{7, 7, 7};
    row_decoder d(jpeg, whole.work, &progress);
    ASSERT_EQ(d.started, &d.record);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.width, 480);
    EXPECT_EQ(d.height, 800);
    // The status goes from 1 after the start to 2 while rows are outstanding and 3 once the last
    // row is out.
    EXPECT_EQ(progress.status, 1);
    EXPECT_GT(progress.consumed, 0);
    EXPECT_EQ(progress.rows, 0);
    int error = 1;
    // The counts add up to 24, so calls end at varying places within the 16-row units. After 33
    // rounds 792 rows are out, then 3 more, and the next request for 7 finds 5 left.
    const int counts[] = {3, 7, 1, 13};
    for (int i = 0; d.record.rows_delivered < 800; ++i) {
        armmls_decompress_some(counts[i % 4], &error, &d.record, 16, &progress);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(progress.rows, d.record.rows_delivered);
        EXPECT_EQ(progress.status, d.record.rows_delivered == 800 ? 3 : 2);
        // This decoder is given up after six calls, at 34 of 800 rows: stopping it must release it
        // and still report the missing rows as -1.
        if (i == 5) {
            armmls_decompress_stop(&error, &d.record);  // early: rows are missing
            EXPECT_EQ(error, -1);
            break;
        }
    }
    // A second decoder runs to the end, this time through the call that names the stream and
    // without a progress record, which is optional.
    row_decoder again(jpeg, whole.work, &progress);
    for (int i = 0; again.record.rows_delivered < 800; ++i)
        armmls_decompress_some_ex(counts[i % 4], reinterpret_cast<const uint8_t*>(jpeg.data()), &error, &again.record, 16, nullptr);
    armmls_decompress_some(10, &error, &again.record, 16, nullptr);  // past the bottom: nothing more
    EXPECT_EQ(error, 0);
    armmls_decompress_stop(&error, &again.record);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(again.pixels == whole.pixels);
    armmls_decompress_some(10, &error, &again.record, 16, nullptr);
    EXPECT_EQ(error, -1) << "no rows after the stop";

    // A work area too small for a request fails the start, with nothing left to release.
    for (uint32_t size : {whole.work / 4, 2000u, 0u}) {
        row_decoder small(jpeg, size);
        EXPECT_EQ(small.started, nullptr) << size;
        EXPECT_EQ(small.error, -1);
    }
    s3a_parser_context kit{[](void*, size_t n) { return std::malloc(n); }, [](void*, void* p) { std::free(p); }, nullptr};
    std::string pixels(480 * 800 * 2, '\0');
    // The one-call decode meets the same shortage and reports it as 0.
    EXPECT_EQ(s3a_decodeMls(&kit, reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int>(jpeg.size()), whole.work / 4, 16,
                            reinterpret_cast<uint8_t*>(&pixels[0])),
              0);
}

// The coefficients of a picture of several scans are kept in the work area,
// where the probe counted them: without room for them the start fails.
TEST(MovieBitmapTest, TheStoreOfSeveralScansLiesInTheWorkArea)
{
    // 6000 luma blocks and 3000 chroma blocks at 128 bytes come to 1152000.
    const uint32_t store = 128 * (60 * 100 + 2 * 30 * 50);  // 480 x 800 at 4:2:0, in blocks of 128 bytes
    for (const std::string& jpeg : {progressive(), bitmap_read(bitmap_cjpeg(testsrc(), {"-quality", "75", "-scans", scans_file()}))}) {
        BitmapDecode whole = bitmap_decode(jpeg);
        ASSERT_EQ(whole.decode, 1);
        ASSERT_EQ(whole.work, 40500 + store);
        row_decoder fits(jpeg, whole.work);
        EXPECT_EQ(fits.started, &fits.record);
        int error = 0;
        // Stopped before any row was asked for, so error tells of missing rows; it is not checked,
        // the stop is there to release the decoder.
        armmls_decompress_stop(&error, &fits.record);
        // What is left is 40500 bytes, enough for a baseline picture of this size, so the failure
        // is down to the store alone.
        row_decoder without(jpeg, whole.work - store);
        EXPECT_EQ(without.started, nullptr);
        EXPECT_EQ(without.error, -1);
    }
}

// A caller whose buffer moves while it decodes hands the new place to each
// row call: the rows read from there, and the old place may be gone.
TEST(MovieBitmapTest, RowCallsFollowAStreamThatMoved)
{
    for (const std::string& jpeg : {baseline(75), bitmap_read(bitmap_cjpeg(testsrc(), {"-grayscale", "-quality", "75"})),
                                    progressive()}) {
        BitmapDecode whole = bitmap_decode(jpeg);
        ASSERT_EQ(whole.decode, 1);
        // A copy apart from jpeg, so it can be freed while the decode goes on.
        auto place = std::make_unique<std::string>(jpeg);
        MlsProgress progress{};
        row_decoder d(*place, whole.work, &progress);
        ASSERT_EQ(d.started, &d.record);
        int error = 1;
        for (int i = 0; d.record.rows_delivered < 800; ++i) {
            // The new copy is made while the old one still exists, so the two cannot share an
            // address and the stream really moves.
            auto moved = std::make_unique<std::string>(jpeg);
            place = std::move(moved);  // the old place is freed
            armmls_decompress_some_ex(i % 2 ? 37 : 3, reinterpret_cast<const uint8_t*>(place->data()), &error, &d.record, 16,
                                      &progress);
            ASSERT_EQ(error, 0);
        }
        armmls_decompress_stop(&error, &d.record);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(d.pixels == whole.pixels);
        EXPECT_EQ(progress.status, 3);
        // The count has to carry on from call to call although the base address changes; one that
        // began again with each new place would stay far below.
        EXPECT_GE(progress.consumed, static_cast<int32_t>(jpeg.size()) * 9 / 10) << "every byte of the data is counted";
    }
}

// 16-bit quantisation entries of 65535 make products beyond 32 bits in the
// inverse DCT: the picture decodes (to whatever it holds) without overflow.
TEST(MovieBitmapTest, HugeQuantisationValuesDecodeWithoutOverflow)
{
    std::string jpeg = baseline(75, bitmap_testsrc_ppm(37, 23));
    std::string huge = "\xFF\xDB";
    // The length is 2 + 2 * 129 = 260: for each table one byte of number and 64 values of two
    // bytes.
    huge += {static_cast<char>((2 + 2 * 129) >> 8), static_cast<char>((2 + 2 * 129) & 0xFF)};
    for (int n = 0; n < 2; ++n) {
        // A 1 in the high four bits marks 16-bit values; the table number is in the low four.
        huge += static_cast<char>(0x10 | n);
        huge += std::string(128, '\xFF');
    }
    std::string stream = "\xFF\xD8";
    // The first quantisation segment is replaced by huge; later ones find it already in the stream
    // and add nothing. SOI is left out because the stream begins with one.
    for (const segment& s : segments_of(jpeg))
        if (s.code != 0xD8)
            stream += s.code == 0xDB ? (stream.find(huge) == std::string::npos ? huge : "") : bytes_of(jpeg, s);
    stream += entropy_of(jpeg);
    BitmapDecode got = bitmap_decode(stream);
    EXPECT_EQ(got.decode, 1);
    EXPECT_EQ(got.width, 37);
}

namespace {

// Every segment of a JPEG with the entropy data of each scan as one piece of its own (code 0).
std::vector<segment> all_segments_of(const std::string& jpeg)
{
    std::vector<segment> out = {{0xD8, 0, 2}};
    size_t pos = 2;
    while (pos + 2 <= jpeg.size()) {
        uint8_t code = static_cast<uint8_t>(jpeg[pos + 1]);
        // The end marker has no length, so it is dealt with before the length is read.
        if (code == 0xD9) {
            out.push_back({code, pos, pos + 2});
            break;
        }
        size_t length = static_cast<uint8_t>(jpeg[pos + 2]) << 8 | static_cast<uint8_t>(jpeg[pos + 3]);
        out.push_back({code, pos, pos + 2 + length});
        pos += 2 + length;
        if (code != 0xDA)
            continue;
        size_t end = pos;
        // Coded data runs up to an FF that starts a real marker. FF 00 is a data byte FF, and FF
        // D0 to FF D7 are restart markers within the scan, so both are passed over.
        while (end + 1 < jpeg.size() && !(static_cast<uint8_t>(jpeg[end]) == 0xFF && jpeg[end + 1] != 0 &&
                                          (static_cast<uint8_t>(jpeg[end + 1]) < 0xD0 || static_cast<uint8_t>(jpeg[end + 1]) > 0xD7)))
            ++end;
        out.push_back({0, pos, end});
        pos = end;
    }
    return out;
}

}  // namespace

// A scan without tables of its own (Se 0) takes the typical ones for its
// slots; a later scan of the same slot reads the stream's own table again.
TEST(MovieBitmapTest, StreamTablesComeBackAfterAScanThatUsedTheTypicalOnes)
{
    // The two files hold the same coefficients, for optimising changes the Huffman codes and
    // nothing else. That is why scans of one can be mixed with scans of the other and still give
    // the plain file's pixels.
    std::string plain = bitmap_read(bitmap_cjpeg(testsrc(), {"-quality", "75", "-scans", scans_file()}));
    std::string optimised = bitmap_read(bitmap_cjpeg(testsrc(), {"-quality", "75", "-optimize", "-scans", scans_file()}));
    std::vector<segment> a = all_segments_of(plain), b = all_segments_of(optimised);
    // The optimised file's scans, each with the tables written just before it.
    std::vector<std::string> b_scan, b_tables;
    // Tables met since the last scan header; they belong to the next scan and are cleared once it
    // has taken them.
    std::string pending;
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i].code == 0xC4)
            pending += bytes_of(optimised, b[i]);
        if (b[i].code == 0xDA) {
            // The entry after a scan header is its coded data, as all_segments_of adds the two
            // together, so i + 1 is within the list.
            b_scan.push_back(bytes_of(optimised, b[i]) + bytes_of(optimised, b[i + 1]));
            b_tables.push_back(pending);
            pending.clear();
        }
    }
    std::vector<std::string> a_scan;
    std::string head;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].code == 0xDA)
            a_scan.push_back(bytes_of(plain, a[i]) + bytes_of(plain, a[i + 1]));
        else if (a_scan.empty() && a[i].code != 0)
            head += bytes_of(plain, a[i]);  // SOI, APP0, DQT, SOF, the typical DHT
    }
    ASSERT_EQ(a_scan.size(), 3u);
    ASSERT_EQ(b_scan.size(), 3u);
    // If the third scan brought no tables of its own, the stream below would define nothing new
    // and prove nothing.
    ASSERT_FALSE(b_tables[2].empty());
    // Scan 2 of the plain file with Se 0; the optimised file's tables of scan 3 defined before it.
    std::string se0 = a_scan[1];
    se0[2 + 2 + 1 + 2 * 1 + 1] = 0;  // FF DA, length, Ns = 1, one (id, tables) pair, Ss, then Se
    // The optimised chroma table is defined first. The second scan, with Se 0, was coded with the
    // typical table and must pass over the one in the stream; the third was coded with the
    // optimised table and must find it again. Using the wrong table in either scan would change
    // the pixels.
    std::string stream = head + b_tables[2] + a_scan[0] + se0 + b_scan[2] + "\xFF\xD9";
    BitmapDecode got = bitmap_decode(stream), want = bitmap_decode(plain);
    ASSERT_EQ(want.decode, 1);
    EXPECT_EQ(got.decode, 1);
    EXPECT_TRUE(got.pixels == want.pixels);
}
