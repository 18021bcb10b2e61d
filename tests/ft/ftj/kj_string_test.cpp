// KJ strings: byte comparisons and copies by unit and character on hand-made
// cases, the comparison order against python's byte sort of UTF-16BE and the
// katakana conversion against unicodedata.
#include "ft/ftj/kj_string.h"
#include "tests/ft/ftj/kj_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

// Reduces a comparison to -1, 0 or 1, because two comparers may agree on the order and still
// return different magnitudes.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(KjString, ComparesByByteAndCopiesByUnitAndCharacter)
{
    auto a = kjs(u"あ"), ka = kjs(u"ア");
    // The bytes count as unsigned: 0x42 - 0xA2 is -96, whereas a signed 0xA2 would turn the result
    // positive.
    EXPECT_EQ(kj_strcmp(a.data(), ka.data()), 0x42 - 0xA2);  // high bytes equal: the low bytes decide
    // The second units tell the byte order apart: with low bytes compared first, 0x00 against 0xFF
    // would come out negative.
    auto x = kjs(u"\u3042\u0100"), y = kjs(u"\u3042\u00FF");
    EXPECT_EQ(kj_strcmp(x.data(), y.data()), 1);  // high bytes differ: 0x01 - 0x00
    // The limit of 1 ends the comparison before な and に differ; in the next check the shared
    // terminator ends it before the limit of 5.
    EXPECT_EQ(kj_strncmp(kjs(u"かな").data(), kjs(u"かに").data(), 1), 0);
    EXPECT_EQ(kj_strncmp(kjs(u"か").data(), kjs(u"か").data(), 5), 0);
    EXPECT_LT(kj_strcmp(kjs(u"か").data(), kjs(u"かな").data()), 0);

    kj_char dst[6];
    // The filler shows which units a copy leaves alone, so both a missing terminator and a write
    // past the limit become visible.
    std::fill(std::begin(dst), std::end(dst), kj_unit(0x7777));
    kj_strncpy(dst, kjs(u"ab").data(), 3);
    EXPECT_EQ(from_kj(dst), u"ab");
    EXPECT_EQ(kj_value(dst[3]), 0x7777);  // two units, one zero, nothing more
    std::fill(std::begin(dst), std::end(dst), kj_unit(0x7777));
    kj_strncpy(dst, kjs(u"abcd").data(), 3);
    EXPECT_EQ(kj_value(dst[2]), u'c');
    EXPECT_EQ(kj_value(dst[3]), 0x7777);  // no terminator

    // U+20B9F is the surrogate pair D842 DF9F, so the text has three units but two characters.
    auto pair = kjs(u"\U00020B9Fか");
    EXPECT_EQ(kj_strlen(pair.data()), 3);
    EXPECT_EQ(kj_charlen(pair.data()), 2);
    std::u16string lone_text = u"か";
    lone_text.push_back(static_cast<char16_t>(0xD842));
    auto lone = kjs(lone_text);
    EXPECT_EQ(kj_charlen(lone.data()), 2);  // a lone high surrogate before the end is one character
    kj_char copy[8];
    // The count is in characters, so 1 copies both units of the pair. The buffer starts
    // uninitialised, so from_kj relies on the copy to write the terminator.
    kj_charncpy(copy, pair.data(), 1);
    EXPECT_EQ(from_kj(copy), u"\U00020B9F");
    kj_charncpy(copy, kjs(u"か").data(), 4);
    EXPECT_EQ(from_kj(copy), u"か");
    // One character covers the whole pair, which is equal in both texts; the second character
    // brings in か against き.
    EXPECT_EQ(kj_charncmp(pair.data(), kjs(u"\U00020B9Fき").data(), 1), 0);
    EXPECT_NE(kj_charncmp(pair.data(), kjs(u"\U00020B9Fき").data(), 2), 0);
    EXPECT_EQ(kj_charncmp(kjs(u"か").data(), kjs(u"か").data(), 3), 0);  // a common terminator inside the range

    kj_char kata[8];
    // The limit of 2 leaves だ out, and the result is the number of units converted.
    EXPECT_EQ(kje_convert_hira_to_kata(kjs(u"かなだ").data(), kata, 2), 2);
    EXPECT_EQ(from_kj(kata), u"カナ");
    EXPECT_EQ(kje_convert_hira_to_kata(kjs(u"\u3094ー").data(), kata, 7), 2);
    EXPECT_EQ(from_kj(kata), u"\u3094ー");  // ゔ and the prolonged mark are copied as they are
}

TEST(KjString, OrderMatchesPythonsByteSortOfUtf16be)
{
    if (!tool_exists("python3"))
        GTEST_SKIP() << "python3 missing";
    std::mt19937 rng(48);
    // The units mix low and high bytes, and include surrogates that may fall alone or in pairs.
    // Order goes by unit, not code point: D842 DFB7 stands for U+20BB7 yet sorts before FF61.
    const char16_t alphabet[] = {0x61, 0xFF, 0x100, 0x3042, 0x30A2, 0x4E00, 0xFF61, 0xD842, 0xDFB7, 0xE000, 0x3093, 0x30FC};
    std::vector<std::u16string> strings;
    for (int i = 0; i < 400; ++i) {
        std::u16string s;
        // Lengths run from 0 to 4; an empty string still sends its blank line, which keeps
        // Python's row numbers equal to the indexes here.
        for (size_t n = rng() % 5; n > 0; --n)
            s.push_back(alphabet[rng() % std::size(alphabet)]);
        strings.push_back(s);
    }
    std::ostringstream hex;
    for (const auto& s : strings) {
        for (char16_t c : s) {
            char b[8];
            // Four digits per unit put the high byte first, as UTF-16BE does, and carry lone
            // surrogates that a text encoder could reject.
            std::snprintf(b, sizeof b, "%04x", static_cast<unsigned>(c));
            hex << b;
        }
        hex << "\n";
    }
    // Python sorts the encodings' bytes; the engine's order must give the same ranks.
    ToolResult r = run_tool({"python3", "-c",
                             "import sys\n"
                             "rows=[bytes.fromhex(l.strip()) for l in sys.stdin]\n"
                             "order=sorted(range(len(rows)), key=lambda i:(rows[i], i))\n"
                             "print(' '.join(map(str,order)))\n"},
                            hex.str());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<size_t> peer;
    std::istringstream in(r.out);
    for (size_t i; in >> i;)
        peer.push_back(i);
    std::vector<std::vector<kj_char>> kj;
    for (const auto& s : strings)
        kj.push_back(kjs(s));
    std::vector<size_t> ours(strings.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ours[i] = i;
    // Random strings can repeat; the stable sort leaves equal ones in index order, just as the
    // index in Python's key does.
    std::stable_sort(ours.begin(), ours.end(), [&](size_t a, size_t b) { return kj_strcmp(kj[a].data(), kj[b].data()) < 0; });
    EXPECT_EQ(ours, peer);
    // Checks the sign for neighbours in the unsorted list against the unit order of
    // std::u16string, equal strings included.
    for (size_t i = 0; i + 1 < strings.size(); ++i)
        EXPECT_EQ(sign(kj_strcmp(kj[i].data(), kj[i + 1].data())), sign(strings[i].compare(strings[i + 1])));
}

TEST(KjString, KatakanaMatchesUnicodedataNames)
{
    if (!tool_exists("python3"))
        GTEST_SKIP() << "python3 missing";
    ToolResult r = run_tool({"python3", "-c",
                             "import unicodedata\n"
                             "for c in range(0x3041, 0x3094):\n"
                             "  n=unicodedata.name(chr(c)).replace('HIRAGANA','KATAKANA')\n"
                             "  print('%04x' % ord(unicodedata.lookup(n)))\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::u16string hira, peer;
    // Python's range leaves out its end, 0x3094, so both sides cover the same 83 characters,
    // 0x3041 to 0x3093.
    for (char16_t c = 0x3041; c <= 0x3093; ++c)
        hira.push_back(c);
    for (std::string line; std::getline(in, line);)
        peer.push_back(static_cast<char16_t>(std::stoul(line, nullptr, 16)));
    // 0x60 is 96 units, enough for the 83 characters and a terminator.
    kj_char out[0x60];
    ASSERT_EQ(kje_convert_hira_to_kata(kjs(hira).data(), out, static_cast<uint16_t>(hira.size())), hira.size());
    EXPECT_EQ(from_kj(out), peer);
}

}  // namespace
