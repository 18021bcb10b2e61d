/*
 * Checks how lyrics bytes are recognised as UTF-8 and turned into UTF-16, either from UTF-8 or
 * from the code page that goes with the display language. Expected values come from outside the
 * code under test: Python encodes the UTF-16 and iconv makes the code page bytes. The display
 * language is a global setting, so the tests that change it set it back to 0 at their end.
 */
#include "library/lyrics/lyrics_encoding.h"

#include "system/settings/setting.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(LyricsEncodingTest, CheckUtfTakesWellFormedMultiByteTextOnly)
{
    // A result of 1 takes at least one complete multi-byte sequence and no malformed one. Plain
    // "abc" therefore gives 0 although it is valid UTF-8, and "abc" followed by a stray A9 gives 0
    // as well.
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"abc", 0},               // 7-bit text
        {"\xC3\xA9", 1},          // é
        {"\xC3", 0},              // lead byte cut by the length
        {"abc\xA9", 0},           // continuation byte where a lead belongs
        {"a\xE3\x81\x82z", 1},    // three-byte sequence
        {"\xF0\x9F\x8E\xB5", 1},  // four-byte sequence
        {"\xE3\x81", 0},          // cut three-byte sequence
        {"\xF8\x80\x80\x80\x80", 0},
        {std::string("\x00\xC3\xA9", 3), 1},  // a 0 byte is skipped like any 7-bit byte
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b = bytes_of(c.bytes);
        EXPECT_EQ(check_utf(b.data(), static_cast<int>(b.size())), c.expected) << c.bytes;
    }
    EXPECT_EQ(check_utf(nullptr, 3), 0);
    const unsigned char e[] = {0xC3, 0xA9};
    EXPECT_EQ(check_utf(e, 0), 0);
}

TEST(LyricsEncodingTest, Utf8ConversionMatchesPythonOnBmpText)
{
    const std::string text = "Läuft — こんにちは, 안녕, Привет ½ €";
    std::string hex = mdp_python("import sys; print(sys.argv[1].encode('utf-16-le').hex())", {text});
    std::vector<unsigned char> src = bytes_of(text);
    // One unit for each source byte is enough, since a UTF-8 character never has fewer bytes than
    // UTF-16 units; the extra one leaves room for a terminator.
    std::vector<unsigned short> out(src.size() + 1, 0);
    int written = convert_utf2uni(src.data(), out.data(), static_cast<int>(src.size()));
    std::string got;
    static const char* d = "0123456789abcdef";
    // The result counts bytes, hence the halving. The low byte goes first to match utf-16-le: the
    // euro sign, U+20AC, becomes "ac20".
    for (int i = 0; i < written / 2; ++i)
        for (unsigned char byte : {static_cast<unsigned char>(out[i] & 0xFF), static_cast<unsigned char>(out[i] >> 8)}) {
            got += d[byte >> 4];
            got += d[byte & 15];
        }
    EXPECT_EQ(got + "\n", hex);
}

// Sources exactly as long as their bytes: a read past them is a sanitizer report.
TEST(LyricsEncodingTest, CutSequencesEndTheTextWithoutReadingPastIt)
{
    // count may be smaller than the text: with "ab\xC3\xA9" and 3, the lead byte is the last one
    // passed in, and the output ends after "ab".
    struct Case {
        std::string bytes;
        int count;
        std::string expected;
    } cases[] = {
        {"ab\xE3", 3, "ab"},                    // three-byte lead at the count's end
        {"ab\xE3\x81", 4, "ab"},                // one continuation short
        {std::string("ab\xC3\x00z", 5), 5, "ab"},  // lead before a 0 byte
        {"ab\xC3\xA9", 3, "ab"},                // count cuts the sequence
        {"ab\xC3\xA9", 4, "abé"},
        {"a\x80" "b", 3, "a"},                  // stray continuation byte
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> src(c.bytes.begin(), c.bytes.begin() + c.count);
        std::vector<unsigned short> out(static_cast<size_t>(c.count) + 1, 0);
        int written = convert_utf2uni(src.data(), out.data(), c.count);
        EXPECT_EQ(lyrics_utf8(out.data(), written / 2), c.expected);
    }
    const unsigned char a[] = {'a'};
    unsigned short out[2] = {};
    EXPECT_EQ(convert_utf2uni(nullptr, out, 1), 0);
    EXPECT_EQ(convert_utf2uni(a, out, 0), 0);
}

TEST(LyricsEncodingTest, CodePagesFollowTheDisplayLanguageOverIconv)
{
    struct Case {
        int language;
        const char* codepage;
        std::string text;
    } cases[] = {
        {0, "CP1252", "Café déjà vu"},
        {8, "CP932", "こんにちは世界"},
        {1, "CP949", "안녕하세요"},
        {11, "CP936", "你好世界"},
        {10, "CP1251", "Привет мир"},
        {2, "CP1250", "Příliš žluťoučký kůň"},
        {12, "CP950", "歡迎光臨"},
        {15, "CP874", "สวัสดีครับ"},
        {16, "CP1255", "שלום עולם"},
        {13, "CP1252", "Año"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(lyrics_codepage_of_language(c.language), c.codepage);
        ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", c.codepage}, c.text);
        ASSERT_EQ(r.status, 0) << c.codepage;
        // convert_ansi2uni takes no code page argument, so the language has to be set before the
        // call.
        setting_SetDisplayLanguage(c.language, 0);
        std::vector<unsigned short> out(r.out.size() + 1, 0);
        int result = convert_ansi2uni(r.out.data(), out.data(), static_cast<int>(r.out.size()));
        EXPECT_GE(result, 0) << c.codepage;
        // The length is found from the first 0 unit in the zero-filled buffer, not from the return
        // value, which is only checked for not being negative.
        EXPECT_EQ(lyrics_utf8(out.data(), static_cast<int>(std::u16string(reinterpret_cast<char16_t*>(out.data())).size())),
                  c.text)
            << c.codepage;
    }
    setting_SetDisplayLanguage(0, 0);
    unsigned short out[4];
    // A null source is an error here, -1, where convert_utf2uni returns 0.
    EXPECT_EQ(convert_ansi2uni(nullptr, out, 2), -1);
}

TEST(LyricsEncodingTest, InvalidSequenceAfterTheTerminatorIsRetriedUpToIt)
{
    setting_SetDisplayLanguage(8, 0);
    // "日本" in CP932, its terminator, then a lead byte with a bad trail byte.
    const char src[] = {'\x93', '\xfa', '\x96', '\x7b', '\0', '\x81', '\x20'};
    unsigned short out[12] = {};
    // sizeof passes all seven bytes, so the bad pair after the terminator is part of the input.
    // The four bytes before the terminator still have to come out as two characters.
    EXPECT_GE(convert_ansi2uni(src, out, sizeof src), 0);
    EXPECT_EQ(lyrics_utf8(out, 2), "日本");
    setting_SetDisplayLanguage(0, 0);
}

}  // namespace
