// The engines' wide strings against glibc's wcs functions on the same units
// widened to wchar_t, and the byte and set helpers.
#include "ft/ft_wcs.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using U16 = std::u16string;

// Runs the 16-bit string functions and the wcs functions of the C library side by side on the same
// units and compares results, then checks the helpers without such a counterpart against fixed
// tables. Each string here reaches the functions under test through units() and the library
// through widened(). The set holds an empty string, prefixes of one another and units above
// 0x7FFF, which would sort wrongly if they were compared as signed 16-bit values.
const U16 kStrings[] = {
    u"", u"a", u"ab", u"abc", u"abd", u"b", u"\u00e9t\u00e9", u"\uffff", u"A\uffff", u"\u8000\u0001", u"aaa",
};

// The pointer is into s itself and lasts no longer than s. A literal passed here becomes a
// temporary string that lives to the end of the full expression, so such a call must stand inside
// the expression that uses it.
const uint16_t* units(const U16& s)
{
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

// Copies unit by unit without joining surrogates, so that indexes and lengths stay the same on
// both sides; char16_t is unsigned, so 0xFFFF stays positive.
std::wstring widened(const U16& s)
{
    return std::wstring(s.begin(), s.end());
}

// The C standard promises only the sign of a comparison's result, so the magnitudes must not be
// compared.
int sign(int x)
{
    return (x > 0) - (x < 0);
}

// A destination pre-filled with a pattern, so that padding and termination show.
constexpr uint16_t kFill = 0xAAAA;
// The longest result is "xy" with three more units and a terminator, six in all, so the rest must
// keep the fill and a write too far shows.
constexpr size_t kDst = 16;

TEST(FtWcs, LengthsAndComparisonsAgreeWithGlibc)
{
    for (const U16& a : kStrings) {
        EXPECT_EQ(ft_wcslen(units(a)), std::wcslen(widened(a).c_str()));
        for (const U16& b : kStrings) {
            std::wstring wa = widened(a), wb = widened(b);
            EXPECT_EQ(sign(ft_wcscmp(units(a), units(b))), sign(std::wcscmp(wa.c_str(), wb.c_str())));
            // Goes one past the longest string, so that equal strings are also compared through
            // their terminators.
            for (uint32_t n = 0; n <= 4; ++n)
                EXPECT_EQ(sign(ft_wcsncmp(units(a), units(b), n)), sign(std::wcsncmp(wa.c_str(), wb.c_str(), n)))
                    << "n " << n;
        }
    }
    // The difference of the units themselves, compared unsigned.
    EXPECT_EQ(ft_wcscmp(units(u"\uffff"), units(u"A")), 0xFFFF - 0x41);
    EXPECT_EQ(ft_wcsncmp(units(u"abc"), units(u"abd"), 0), 0);
}

TEST(FtWcs, SearchesAgreeWithGlibcButForTheTerminatorFromTheRight)
{
    const int chars[] = {'a', 'b', 'd', 0xFFFF, 0x8000, 0x1, 0x10061 /* low 16 bits: 'a' */, 0};
    for (const U16& s : kStrings) {
        std::wstring w = widened(s);
        for (int c : chars) {
            wchar_t wc = static_cast<wchar_t>(c & 0xFFFF);
            const wchar_t* g = std::wcschr(w.c_str(), wc);
            const uint16_t* f = ft_wcschr(units(s), c);
            // The two pointers are into different arrays, so they are compared as offsets, with -1
            // for null.
            EXPECT_EQ(f ? f - units(s) : -1, g ? g - w.c_str() : -1) << "wcschr " << c;
            g = std::wcsrchr(w.c_str(), wc);
            f = ft_wcsrchr(units(s), c);
            if (c == 0) {
                // glibc finds the terminator; ours answers null.
                EXPECT_EQ(g, w.c_str() + w.size());
                EXPECT_EQ(f, nullptr);
            } else {
                EXPECT_EQ(f ? f - units(s) : -1, g ? g - w.c_str() : -1) << "wcsrchr " << c;
            }
        }
    }
}

TEST(FtWcs, CopiesAndAppendsPadAndTerminateAsGlibcDoes)
{
    // The prefix matters to the two appending functions only; the plain copy starts at the front
    // of the buffer.
    for (const U16& prefix : {U16(u""), U16(u"xy")})
        for (const U16& s : kStrings)
            for (uint32_t n = 0; n <= 6; ++n) {
                std::vector<uint16_t> ours(kDst, kFill);
                std::vector<wchar_t> theirs(kDst, kFill);
                ft_wcsncpy(ours.data(), units(s), n);
                std::wcsncpy(theirs.data(), widened(s).c_str(), n);
                // The whole buffer is compared: for "abc", n 2 leaves a, b and then fill without a
                // terminator, while n 5 leaves a, b, c and two zeros.
                EXPECT_EQ(std::vector<wchar_t>(ours.begin(), ours.end()), theirs) << "wcsncpy n " << n;

                ours.assign(kDst, kFill);
                theirs.assign(kDst, kFill);
                ft_wcscpy(ours.data(), units(prefix));
                std::wcscpy(theirs.data(), widened(prefix).c_str());
                EXPECT_EQ(ft_wcsncat(ours.data(), units(s), n), ours.data());
                std::wcsncat(theirs.data(), widened(s).c_str(), n);
                // Unlike the copy, the append adds a terminator beyond its n units: "xy" with
                // "abc" and n 2 gives x, y, a, b, 0.
                EXPECT_EQ(std::vector<wchar_t>(ours.begin(), ours.end()), theirs) << "wcsncat n " << n;

                ours.assign(kDst, kFill);
                theirs.assign(kDst, kFill);
                ft_wcscpy(ours.data(), units(prefix));
                std::wcscpy(theirs.data(), widened(prefix).c_str());
                EXPECT_EQ(ft_wcscat(ours.data(), units(s)), ours.data());
                std::wcscat(theirs.data(), widened(s).c_str());
                EXPECT_EQ(std::vector<wchar_t>(ours.begin(), ours.end()), theirs) << "wcscat";
            }
}

TEST(FtWcs, NarrowingStopsAtTheFirstZeroByteAndWideningKeepsEveryByte)
{
    // The low byte of 0x0100 is zero and ends the copy, so 0x0042 is not reached and the last two
    // bytes of the target stay 'x'.
    const uint16_t wide[] = {0x0041, 0x0100, 0x0042, 0};
    char narrow[4] = {'x', 'x', 'x', 'x'};
    ft_wcs2chr(narrow, wide);
    EXPECT_EQ(std::string(narrow, 4), std::string("A\0xx", 4));

    const char bytes[] = "\x01\x7f\x80\xff";
    // Four units, the terminator and one left over to show that nothing follows it; 0x80 must
    // become 0x0080, not the sign-extended 0xFF80.
    uint16_t out[6];
    std::fill(std::begin(out), std::end(out), kFill);
    ft_str2wcs(out, bytes);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6), (std::vector<uint16_t>{0x01, 0x7F, 0x80, 0xFF, 0, kFill}));
}

TEST(FtWcs, MemcheckComparesWithTheLowByte)
{
    const unsigned char bytes[] = {7, 7, 7, 8};
    EXPECT_EQ(ft_memcheck(bytes, 7, 3), 1);
    EXPECT_EQ(ft_memcheck(bytes, 7, 4), 0);
    EXPECT_EQ(ft_memcheck(bytes, 0x107, 3), 1);
    // With no bytes to check, none differs, and the answer is 1.
    EXPECT_EQ(ft_memcheck(bytes, 9, 0), 1);
}

TEST(FtWcs, IsStrNJudgesAStringByItsOwnUnits)
{
    // An n of 0 means the whole string, and a larger n still ends at the terminator. So "abx"
    // fails with 0 but passes with 2, where the x is not looked at; an empty string or an empty
    // set answers 0.
    struct Row {
        U16 s;
        uint32_t n;
        U16 set;
        int expected;
    } rows[] = {
        {u"", 0, u"abc", 0},     {u"", 3, u"abc", 0},    {u"abc", 0, u"cba", 1}, {u"abx", 0, u"abc", 0},
        {u"abx", 2, u"abc", 1},  {u"ab", 5, u"abc", 1},  {u"a", 1, u"", 0},      {u"x", 1, u"abc", 0},
        {u"\uffff", 0, u"\uffff", 1},
    };
    for (const Row& r : rows) {
        // Exactly as long as the string: a read past its terminator would show.
        std::vector<uint16_t> s(r.s.begin(), r.s.end());
        s.push_back(0);
        EXPECT_EQ(ft_is_str_n(s.data(), r.n, units(r.set)), r.expected) << "n " << r.n;
    }
}

TEST(FtWcs, BoundedLengthLooksForTheTerminatorWithinTheLengthOnly)
{
    // The length counts bytes, not units: the first terminator takes bytes 6 and 7, so 8 finds it
    // and answers 3, while 7 covers only half of it and answers -1.
    const uint16_t data[] = {'a', 'b', 'c', 0, 'd', 0};
    struct Row {
        uint32_t length;
        int expected;
    } rows[] = {{12, 3}, {8, 3}, {7, -1}, {6, -1}, {1, -1}, {0, -1}};
    for (const Row& r : rows)
        EXPECT_EQ(ft_bounded_wcslen(data, r.length), r.expected) << r.length;
    EXPECT_EQ(ft_bounded_wcslen(data + 3, 2), 0);
}

}  // namespace
