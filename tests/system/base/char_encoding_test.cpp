/*
 * Tests the text conversions between local code pages, 16-bit units and UTF-8, and the reordering
 * of right-to-left text. Code page tests write small table files into a device root, choose one by
 * language number and convert through it; the chosen table stays in effect until another load
 * changes it. The helper functions run a conversion on a source block of limited size with a
 * pre-filled destination, so that overreads and missing terminators show up.
 */
#include "system/base/char_encoding.h"

#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Units = std::vector<unsigned short>;

// A table file: every single byte maps to itself unless set otherwise.
struct TableFile {
    // Entries other than the first 256 start as 0x003F, a question mark, so an unset two-byte code
    // is easy to tell. The file is 65536 bytes, two per entry, low byte first.
    std::vector<unsigned short> entries = std::vector<unsigned short>(32768, 0x003F);
    TableFile()
    {
        for (int b = 0; b < 256; ++b)
            entries[b] = static_cast<unsigned short>(b);
    }
    void set(int index, unsigned short unit) { entries[index] = unit; }
    std::string bytes() const
    {
        std::string out;
        for (unsigned short e : entries) {
            out.push_back(static_cast<char>(e & 0xFF));
            out.push_back(static_cast<char>(e >> 8));
        }
        return out;
    }
};

// The block has no terminator of its own, so the conversion has to stop at n or at a zero inside
// src. The 0xBEEF filling shows whether a terminator was written.
Units local_to_units(const std::string& src, int n)
{
    Units dst(2 * src.size() + 2, 0xBEEF);
    // The source is copied to a block of exactly its size, so a read past it is caught.
    std::unique_ptr<char[]> exact(new char[src.size()]);
    std::memcpy(exact.get(), src.data(), src.size());
    int units = CHAR_ENCODING_LocalToUniCode(dst.data(), exact.get(), n);
    // Without a count nothing is written, not even a terminator.
    EXPECT_EQ(dst[units], n < 1 ? 0xBEEF : 0) << "terminator";
    return Units(dst.begin(), dst.begin() + units);
}

std::string local_to_utf8(const std::string& src, int n)
{
    // Room for three UTF-8 bytes per source byte and the terminator. Unlike the conversion to
    // units, this one is expected to write the terminator even when n is 0 or negative.
    std::vector<char> dst(3 * src.size() + 1, 'X');
    std::unique_ptr<char[]> exact(new char[src.size() + 1]);
    std::memcpy(exact.get(), src.data(), src.size());
    int bytes = CHAR_ENCODING_LocalToUTF8(dst.data(), exact.get(), n);
    EXPECT_EQ(dst[bytes], '\0');
    return std::string(dst.data(), bytes);
}

Units utf8_to_units(const std::string& src, int n)
{
    Units dst(src.size() + 1, 0xBEEF);
    std::unique_ptr<char[]> exact(new char[src.size()]);
    std::memcpy(exact.get(), src.data(), src.size());
    int units = CHAR_ENCODING_UTF8ToUnicode(dst.data(), exact.get(), n);
    EXPECT_EQ(dst[units], n < 1 ? 0xBEEF : 0);
    return Units(dst.begin(), dst.begin() + units);
}

Units u(const std::u16string& text) { return Units(text.begin(), text.end()); }

}  // namespace

class CodePageTest : public DeviceRootTest {
protected:
    void install(const std::string& name, const TableFile& table)
    {
        root.write("/nand1/Codepage/" + name, table.bytes());
    }
};

TEST_F(CodePageTest, LanguageChoosesItsTableFile)
{
    const std::vector<std::string> files = {"ISO8859.tbl", "CP949.tbl", "CP932.tbl",  "CP936.tbl",  "CP950.tbl",
                                            "CP1250.tbl",  "CP1251.tbl", "CP1252.tbl", "CP1255.tbl", "CP874.tbl"};
    // Each file turns 'A' into a unit of its own.
    for (size_t i = 0; i < files.size(); ++i) {
        TableFile t;
        // The unit tells which file was loaded: language 8 should load CP932.tbl, index 2 in the
        // list, so 'A' must become 0x102.
        t.set('A', static_cast<unsigned short>(0x100 + i));
        install(files[i], t);
    }
    struct Case {
        int language;
        const char* file;
    } cases[] = {
        {0, "ISO8859.tbl"}, {1, "CP949.tbl"},  {2, "CP1250.tbl"},  {3, "CP1252.tbl"}, {4, "CP1252.tbl"},
        {5, "CP1252.tbl"},  {6, "CP1250.tbl"}, {7, "CP1252.tbl"},  {8, "CP932.tbl"},  {9, "CP1250.tbl"},
        {10, "CP1251.tbl"}, {11, "CP936.tbl"}, {12, "CP950.tbl"},  {13, "CP1252.tbl"}, {14, "CP1252.tbl"},
        {15, "CP874.tbl"},  {16, "CP1255.tbl"}, {17, "CP1252.tbl"}, {-1, "CP1252.tbl"}, {99, "CP1252.tbl"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CHAR_ENCODING_SetCodePage(c.language), 0) << c.language;
        size_t index = std::find(files.begin(), files.end(), c.file) - files.begin();
        EXPECT_EQ(local_to_units("A", 1), Units{static_cast<unsigned short>(0x100 + index)}) << c.language;
    }
}

TEST_F(CodePageTest, MissingFileKeepsTheTableAndShortFileOverwritesWhatItHolds)
{
    TableFile t;
    t.set('A', 0x0410);
    t.set('B', 0x0411);
    install("CP1252.tbl", t);
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(4), 0);
    // A failed load returns -1 and leaves the units from CP1252.tbl in effect, which the next line
    // checks with both letters.
    EXPECT_EQ(CHAR_ENCODING_SetCodePage(0), -1);  // no ISO8859.tbl
    EXPECT_EQ(local_to_units("AB", 2), (Units{0x0410, 0x0411}));

    // 0x84 bytes: entries 0..65 of a plain table, so 'A' (65) is replaced and 'B' (66) kept.
    root.write("/nand1/Codepage/ISO8859.tbl", TableFile().bytes().substr(0, 132));
    EXPECT_EQ(CHAR_ENCODING_SetCodePage(0), -1);
    EXPECT_EQ(local_to_units("AB", 2), (Units{'A', 0x0411}));
}

TEST_F(CodePageTest, TwoByteCodesCutShortEndTheTextWithoutReadingPastIt)
{
    TableFile t;
    t.set(0xB0, 0xFFFF);                        // lead byte
    // A two-byte code is looked up with its top bit flipped: 0xB0A1 becomes index 0x30A1, which
    // fits the 32768 entries. The 0xFFFF at a single byte's entry marks it as a lead byte.
    t.set(((0xB0 << 8) | 0xA1) ^ 0x8000, 0xAC00);
    // With 0x41 as lead, the code 0x4142 would flip to 0xC142, beyond the end of the table. The
    // test expects one 0x003F for the pair and the text to go on after it.
    t.set(0x41, 0xFFFF);                        // a damaged table: a lead byte below 0x80
    install("CP949.tbl", t);
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(1), 0);

    struct Case {
        const char* name;
        std::string src;
        int n;
        Units units;
    } cases[] = {
        {"pair", "\xB0\xA1", 2, {0xAC00}},
        {"pair then byte", "\xB0\xA1z", 3, {0xAC00, 'z'}},
        {"lead at the count", "z\xB0\xA1", 2, {'z'}},
        {"lead at the end of the block", "z\xB0", 2, {'z'}},
        {"lead before the terminator", std::string("z\xB0\0\xA1", 4), 4, {'z'}},
        {"count stops at a terminator", std::string("z\0y", 3), 3, {'z'}},
        {"damaged lead below 0x80", "\x41\x42z", 3, {0x003F, 'z'}},
        {"no count", "z", 0, {}},
        {"negative count", "z", -3, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_to_units(c.src, c.n), c.units) << c.name;
        std::string utf8;
        // The expected UTF-8 is derived from the expected units. Only 0xAC00, the question mark
        // and ASCII letters occur in the cases, so no general encoder is needed.
        for (unsigned short unit : c.units)
            utf8 += unit == 0xAC00 ? "\xEA\xB0\x80" : unit == 0x3F ? "?" : std::string(1, static_cast<char>(unit));
        EXPECT_EQ(local_to_utf8(c.src, c.n), utf8) << c.name;
    }
    // Without a count nothing is written at all, not even a terminator.
    unsigned short untouched[2] = {0xBEEF, 0xBEEF};
    EXPECT_EQ(CHAR_ENCODING_LocalToUniCode(untouched, "z", 0), 0);
    EXPECT_EQ(untouched[0], 0xBEEF);
}

TEST_F(DeviceRootTest, KoreanTableFromIconvConvertsAHangulSyllable)
{
    // Uses generated tables in place of the hand-made one and expects the same result for the same
    // two bytes.
    ASSERT_TRUE(install_codepage_tables(root));
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(1), 0);
    EXPECT_EQ(local_to_units("\xB0\xA1", 2), Units{0xAC00});
    EXPECT_EQ(local_to_utf8("\xB0\xA1", 2), "\xEA\xB0\x80");
}

TEST(Utf8ToUnicode, DecodesUpToThreeBytesAndEndsAtACutSequence)
{
    // Some literals are split in two because a following 'A' or 'b' would be read as another digit
    // of the hex escape.
    struct Case {
        const char* name;
        std::string src;
        int n;
        Units units;
    } cases[] = {
        {"four-byte sequence vanishes", "\xF0\x9F\x98\x80" "A", 5, {'A'}},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", 5, {0x00E9, 0x20AC}},
        {"stray continuation skipped", "\x80" "b", 2, {'b'}},
        {"two-byte cut by the count", "a\xC3\xA9", 2, {'a'}},
        {"three-byte cut by the count", "a\xE2\x82\xAC", 3, {'a'}},
        {"three-byte cut by a terminator", std::string("a\xE2\0\xAC", 4), 4, {'a'}},
        {"two-byte cut by a terminator", std::string("\xC3\0", 2), 2, {}},
        {"no count", "a", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_to_units(c.src, c.n), c.units) << c.name;

    // A single call yields at most 10240 units, however long the source is.
    std::string long_text(20000, 'q');
    EXPECT_EQ(utf8_to_units(long_text, 20000).size(), 10240u);
    unsigned short untouched = 0xBEEF;
    EXPECT_EQ(CHAR_ENCODING_UTF8ToUnicode(&untouched, "a", -1), 0);
    EXPECT_EQ(untouched, 0xBEEF);
}

TEST(UnicodeToUtf8, EncodesEachUnitAndDropsCarriageReturnsOnRequest)
{
    char out[64];
    const unsigned short euro[] = {0x20AC, 0};
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8(out, euro, 5), 3);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    // Each half becomes three bytes, six in all, where standard UTF-8 would encode the pair as the
    // four bytes F0 9F 98 80.
    const unsigned short surrogates[] = {0xD83D, 0xDE00, 0};  // encoded one by one
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8(out, surrogates, 5), 6);
    EXPECT_STREQ(out, "\xED\xA0\xBD\xED\xB8\x80");
    out[0] = 'X';
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8(out, euro, 0), 0);
    EXPECT_EQ(out[0], '\0');

    // With a count of 10 the zero unit is reached: 'a', 'b' and the terminator make 3, and 'c' is
    // not read. With a count of 2 only 'a' and the carriage return are read, so the result is 1
    // and the terminator is left out of it.
    const unsigned short text[] = {'a', 0x0D, 'b', 0, 'c'};
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8WithoutCR(out, text, 10), 3);  // counts the terminator
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8WithoutCR(out, text, 2), 1);  // limit before the zero unit
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8WithoutCR(out, text, 0), 0);
    EXPECT_STREQ(out, "");

    // A count of 10240 or more reads up to 15360 units.
    Units big(12001, 'x');
    big[12000] = 0;
    // Room for 15360 one-byte characters and a terminator. The text ends at its zero unit after
    // 12000 letters, so the result is 12001 with the terminator counted.
    std::vector<char> wide(15361);
    EXPECT_EQ(CHAR_ENCODING_UnicodeToUTF8WithoutCR(wide.data(), big.data(), 10240), 12001);
}

TEST(UnicodeLength, StopsAtTheFirstZeroOrAfter15360Units)
{
    const unsigned short empty[] = {0};
    EXPECT_EQ(CHAR_ENCODING_GetUnicodeLength(empty), 0);
    const unsigned short abc[] = {'a', 'b', 'c', 0};
    EXPECT_EQ(CHAR_ENCODING_GetUnicodeLength(abc), 3);
    // The block holds exactly 15360 units and no zero, so reading one more would leave it.
    std::unique_ptr<unsigned short[]> full(new unsigned short[15360]);
    std::fill(full.get(), full.get() + 15360, 'x');
    EXPECT_EQ(CHAR_ENCODING_GetUnicodeLength(full.get()), 15360);
}

TEST(RightToLeft, ReordersHebrewTextForLeftToRightDrawing)
{
    const unsigned short alef = 0x05D0, bet = 0x05D1, gimel = 0x05D2;
    struct Case {
        const char* name;
        Units text;
        Units visual;
    } cases[] = {
        {"file name without right-to-left text", u(u"abc.mp3"), u(u"mp3.abc")},
        {"four-letter extension", u(u"song.flac"), u(u"flac.song")},
        {"plain latin text", u(u"abc"), u(u"abc")},
        {"hebrew word, space, bracketed digit", {alef, bet, gimel, ' ', '(', '1', ')'},
         {'(', '1', ')', ' ', gimel, bet, alef}},
        {"latin run keeps its order", {alef, bet, ' ', 'a', 'b'}, {'a', 'b', ' ', bet, alef}},
        {"latin run with inner space", {alef, ' ', 'a', 'b', ' ', 'c', '.'}, {'.', 'a', 'b', ' ', 'c', ' ', alef}},
        {"hebrew name with extension", {alef, bet, '.', 'm', 'p', '3'}, {'m', 'p', '3', '.', bet, alef}},
        {"square and curly brackets mirror", {alef, '[', '{'}, {'}', ']', alef}},
    };
    for (const Case& c : cases) {
        Units t = c.text;
        // Works in place and takes the length in bytes, hence twice the number of units. The cases
        // show the rules: the whole text is reversed, Latin runs keep their inner order, and
        // brackets are mirrored so that they still enclose their text. A file name with no Hebrew
        // in it still has its two parts swapped around the dot.
        vUniCodeArabicReverse(t.data(), static_cast<int>(2 * t.size()));
        EXPECT_EQ(t, c.visual) << c.name;
    }
    Units long_text(300, alef);  // 600 bytes: left as it is
    // A different first letter makes the text uneven, so a reversal would be noticed.
    long_text[0] = bet;
    Units copy = long_text;
    vUniCodeArabicReverse(long_text.data(), 600);
    EXPECT_EQ(long_text, copy);
}

TEST(RightToLeft, WordUnitsAreAsciiLettersAndDigitsOnly)
{
    // Despite the function's name, the dot, the space and the non-ASCII letter 0x0141 count as 0,
    // like the Hebrew letter. The second argument is a byte offset, so unit i is at 2 * i, and a
    // negative offset gives 0.
    const unsigned short text[] = {'a', 'Z', '7', '.', 0x05D0, 0x0141, ' '};
    const int expected[] = {1, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Unicode_IsNonArabic(text, 2 * i), expected[i]) << i;
    EXPECT_EQ(Unicode_IsNonArabic(text, -2), 0);
}
