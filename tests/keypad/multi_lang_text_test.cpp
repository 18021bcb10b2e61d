// The keypad's text helpers: UTF-16 to UTF-8 and back against glibc's iconv
// over the whole BMP, the malformed UTF-8 cases, and the UTF-16 string helpers.
#include "keypad/browser_multi_lang.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// glibc's own converter, for the same bytes.
Bytes iconv_convert(const char* from, const char* to, const Bytes& in)
{
    // iconv_open takes the target encoding first, so the two names change places against this
    // helper's own order.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Twice the input covers both directions: ASCII doubles on its way to UTF-16, and a two-byte
    // unit becomes at most three bytes of UTF-8. A buffer too small would make iconv fail with
    // E2BIG.
    Bytes out(in.size() * 2 + 16);
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    size_t src_left = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1)) << errno;
    iconv_close(cd);
    // iconv lowers dst_left by what it wrote, so the difference is the converted length.
    out.resize(out.size() - dst_left);
    return out;
}

Bytes utf16le(const std::vector<uint16_t>& units)
{
    Bytes out;
    for (uint16_t u : units) {
        out.push_back(u & 0xFF);
        out.push_back(u >> 8);
    }
    return out;
}

// length counts bytes, not units, and is passed apart from the buffer so that a case can offer the
// converter less than the buffer holds.
Bytes to_utf8(const Bytes& utf16, int length)
{
    // Three bytes at most per unit, and an exact-size buffer so that a write
    // past the bound shows.
    Bytes out(3 * (utf16.size() / 2) + 1);
    int n = multi_lang_UTF16_to_UTF8(utf16.data(), length, reinterpret_cast<char*>(out.data()));
    out.resize(n);
    return out;
}

Bytes to_utf16(const Bytes& utf8)
{
    // ASCII is the worst case at two bytes out per byte in; a three-byte form gives two. The extra
    // byte means that even empty input has a real output buffer.
    Bytes out(2 * utf8.size() + 1);
    int n = multi_lang_UTF8_to_UTF16(reinterpret_cast<const char*>(utf8.data()), static_cast<int>(utf8.size()),
                                     out.data());
    out.resize(n);
    return out;
}

TEST(KeypadText, EveryBmpUnitEncodesAsIconvDoesAndDecodesBack)
{
    std::vector<uint16_t> units;
    // Zero is left out because a zero unit ends the encoding. The counter is 32 bits wide since a
    // 16-bit one would wrap from 0xFFFF to 0 and the loop would not end.
    for (uint32_t u = 1; u <= 0xFFFF; ++u)
        if (u < 0xD800 || u > 0xDFFF)
            units.push_back(static_cast<uint16_t>(u));
    // 65535 non-zero units less the 2048 surrogates.
    ASSERT_EQ(units.size(), 63487u);
    Bytes utf16 = utf16le(units);
    Bytes utf8 = to_utf8(utf16, static_cast<int>(utf16.size()));
    EXPECT_EQ(utf8, iconv_convert("UTF-16LE", "UTF-8", utf16));
    EXPECT_EQ(to_utf16(utf8), utf16);
}

TEST(KeypadText, TheFiguresOfBothDirections)
{
    // E4 B8 AD carries the bits 4, 38 and 2D: 0x4000 + 0x0E00 + 0x2D = 0x4E2D, stored low byte
    // first.
    Bytes chinese = {'a', 0xE4, 0xB8, 0xAD};
    EXPECT_EQ(to_utf16(chinese), (Bytes{0x61, 0x00, 0x2D, 0x4E}));
    EXPECT_EQ(to_utf16(chinese), iconv_convert("UTF-8", "UTF-16LE", chinese));
    EXPECT_EQ(to_utf16({}), Bytes{});

    // The length of 8 takes in the last unit, yet no 'A' comes out: the zero unit before it stops
    // the encoder.
    Bytes stops = utf16le({0x00E9, 0x4E2D, 0x0000, 0x0041});
    EXPECT_EQ(to_utf8(stops, 8), (Bytes{0xC3, 0xA9, 0xE4, 0xB8, 0xAD}));
    Bytes ab = utf16le({0x0041, 0x0042});
    EXPECT_EQ(to_utf8(ab, 0), Bytes{});
    EXPECT_EQ(to_utf8(ab, 1), Bytes{});
    EXPECT_EQ(to_utf8(ab, 3), Bytes{'A'});  // an odd last byte is no unit
    // Surrogates are encoded one by one.
    EXPECT_EQ(to_utf8(utf16le({0xD83D, 0xDE00}), 4), (Bytes{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

// After a bad lead the decoder moves on by one byte and not by the length the lead announced, so
// the 'A' in C3 41 survives. Overlong and surrogate forms are decoded by their bits alone, without
// a range check: E0 80 AF gives 0x002F.
TEST(KeypadText, BytesThatBeginNoSequenceAreSkippedOneAtATime)
{
    struct Row {
        const char* what;
        Bytes utf8;
        std::vector<uint16_t> units;
    } rows[] = {
        {"a stray continuation byte", {0x80, 'a'}, {'a'}},
        {"two-byte lead without its continuation", {0xC3, 'A'}, {'A'}},
        {"three-byte lead, second byte wrong", {0xE4, 'A', 0xAD}, {'A'}},
        {"three-byte lead, third byte wrong", {0xE4, 0xB8, 'A'}, {'A'}},
        {"a four-byte form", {0xF0, 0x9F, 0x98, 0x80, 'z'}, {'z'}},
        {"bytes F8 and FF", {0xF8, 0xFF, 'z'}, {'z'}},
        {"cut off after a two-byte lead", {'a', 0xC3}, {'a'}},
        {"cut off inside a three-byte form", {'a', 0xE4, 0xB8}, {'a'}},
        {"an overlong two-byte zero", {0xC0, 0x80}, {0x0000}},
        {"an overlong three-byte slash", {0xE0, 0x80, 0xAF}, {0x002F}},
        {"a surrogate form", {0xED, 0xA0, 0x80}, {0xD800}},
        {"the largest two- and three-byte forms", {0xDF, 0xBF, 0xEF, 0xBF, 0xBF}, {0x07FF, 0xFFFF}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(to_utf16(r.utf8), utf16le(r.units)) << r.what;
}

TEST(KeypadText, Utf16StringHelpers)
{
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    const uint16_t high[] = {0xFFFF, 0};
    const uint16_t a[] = {0x0041, 0};
    const uint16_t ab[] = {'a', 'b', 0};
    EXPECT_EQ(strlenUTF16(abc), 3);
    // Units compare as unsigned; as signed 16-bit values 0xFFFF would be -1 and sort below 0x41.
    EXPECT_EQ(strcmpUTF16(high, a), 1);
    EXPECT_EQ(strcmpUTF16(a, high), -1);
    EXPECT_EQ(strcmpUTF16(abc, abc), 0);
    EXPECT_EQ(strcmpUTF16(ab, abc), -1);
    EXPECT_EQ(strchrUTF16(abc, 'b'), abc + 1);
    // Unlike the C library's strchr, a search for the terminator finds nothing.
    EXPECT_EQ(strchrUTF16(abc, 0), nullptr);
    EXPECT_EQ(strchrUTF16(abc, 0x10062), nullptr);  // above 0xFFFF: no unit equals it
    EXPECT_EQ(strchrUTF16(high, 0xFFFF), high);

    // The fifth element keeps its 9, which shows that the copy ends with the terminator.
    uint16_t copy[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(strcpyUTF16(copy, abc), copy);
    EXPECT_EQ(std::vector<uint16_t>(copy, copy + 5), (std::vector<uint16_t>{'a', 'b', 'c', 0, 9}));

    // Both units have the top bit set, so a sign extension on the way to wchar_t would show.
    const uint16_t units[] = {0xFFFF, 0x8000, 0};
    wchar_t wide[3];
    UTF162wchar(wide, units);
    EXPECT_EQ(std::wstring(wide), (std::wstring{0xFFFF, 0x8000}));
    // A character above 0xFFFF is cut to its low 16 bits, 0x1F600 to 0xF600, and does not become a
    // surrogate pair.
    const wchar_t source[] = {0x1F600, 'x', 0};
    uint16_t narrow[3];
    wchar2UTF16(narrow, source);
    EXPECT_EQ(std::vector<uint16_t>(narrow, narrow + 3), (std::vector<uint16_t>{0xF600, 'x', 0}));
}

}  // namespace
