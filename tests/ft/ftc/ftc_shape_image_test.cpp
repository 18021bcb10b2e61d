// The image with the shape tables, made from rime-data-stroke and
// rime-data-wubi at test time, against those sources read here and against
// Unihan's stroke counts: every character's stroke and wubi codes, the
// one-letter wubi codes, our phrase rule against wubi86's own phrase codes,
// and our radicals placed in every character that has one.
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_wubi.h"
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tests hold one generated image against separate readings of the data it was made from.
// Source dictionaries are parsed into entries, reduced to one code per character and compared with
// the codes the engine gives back; match levels are checked on top of that. The engine and its
// character set are loaded once and shared by the tests of the suite, which are skipped when the
// image is absent. A mode set for the next query holds for the queries that follow, and the word
// match functions read the task's latest query, so mode, query and match have to come in that
// order.
constexpr int kStroke = 2, kWubi = 9;

std::string image_path()
{
    return std::string(KQ_BUILD_DIR) + "/tests/ftc_shape_ldb.bin";
}

// An unreadable file and an empty one both give an empty string, which the suite's set-up takes as
// an image that was not made.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

// (text, code, weight) of a rime table's entries, in file order.
struct Entry {
    std::u16string text;
    std::string code;
    long weight;
};
// Splits the lines after the header at tabs. A missing column stays empty, so a missing weight
// becomes 0.
std::vector<Entry> rime_entries(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Entry> out;
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            // The line of three dots ends the header and is itself consumed here, so entries start
            // on the line after it.
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream split(line);
        std::string text, code, weight;
        std::getline(split, text, '\t');
        std::getline(split, code, '\t');
        std::getline(split, weight, '\t');
        // Lengths count UTF-16 units. A character beyond U+FFFF has two, so the tests for a size
        // of 1 further down pass over it.
        std::u16string units;
        if (ftd_utf16(text, &units))
            out.push_back({units, code, std::atol(weight.c_str())});
    }
    return out;
}

struct ShapeImage {
    std::unique_ptr<Engine> engine;
    std::set<char16_t> chars;  // of the image's word indexes
};
// Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite. Null means that
// there is no image file.
ShapeImage* g_image = nullptr;

class ShapeImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string bytes = read_all(image_path());
        if (bytes.empty())
            return;
        g_image = new ShapeImage;
        g_image->engine = std::make_unique<Engine>(bytes);
        ftc_task* t = g_image->engine->task();
        // The task can be null when the image did not load, and the character set then stays
        // empty. Codes below 0x80 are left out, and the set merges entries that share a character.
        for (uint32_t w = 0; t != nullptr && w < ftc_word_count(t); ++w)
            if (ftc_word_code(t, w) >= 0x80)
                g_image->chars.insert(ftc_word_code(t, w));
    }
    static void TearDownTestSuite()
    {
        delete g_image;
        g_image = nullptr;
    }
    // Runs before each test, so the tests themselves can use g_image without checking it.
    void SetUp() override
    {
        if (g_image == nullptr)
            GTEST_SKIP() << image_path() << " was not made (rime-data-stroke or rime-data-wubi missing)";
    }
    Engine& e() { return *g_image->engine; }
    // Gives the first code of a character in a mode, or "-" when the call fails or finds none. The
    // wubi test uses the same mark as the expected value for characters without a full code.
    std::u16string encode(int mode, char16_t c)
    {
        uint16_t out[8][32];
        // Goes in as the number of rows in the array and comes back as the number of codes.
        int n = 8;
        if (iKBC_get_encodes(e().handle(), mode, c, out, &n) != KB_OK || n < 1)
            return u"-";
        return text_of(out[0]);
    }
};

TEST_F(ShapeImageTest, LoadsWithStrokesAndWubiBesidePinyin)
{
    ASSERT_EQ(e().code(), KB_OK);
    const ftc_task* t = e().task();
    EXPECT_EQ(t->supported_modes, 1u << 1 | 1u << 2 | 1u << 9 | 1u << 10);
    EXPECT_EQ(t->header.config, 0x87E1Fu);  // the shipped image's: the shape tables add no configuration bit
    EXPECT_EQ(t->radicals_ok, 1u);
    // A character's position byte has six bits for its radical, which reach records 0 to 63.
    EXPECT_EQ(t->radicals.header->count, 64u);
    EXPECT_EQ(dumper_status(read_all(image_path())), 0);
    // The dumper decodes our radicals and where they lie: 江 begins with 氵, 思 ends with 心.
    std::string decoded = dumper_decode(read_all(image_path()));
    for (std::string line :
         {std::string("radical 1 U+6C35 strokes 3 main nnh near - - further nnn - - -\n"),
          std::string("radical 12 U+5FC4 strokes 3 main nns near - - further nsn snn pns psn\n"),
          "char_radical " + std::to_string(ftc_word_get_index(t, u'江')) + " 1 start\n",
          "char_radical " + std::to_string(ftc_word_get_index(t, u'思')) + " 33 end\n"})
        EXPECT_NE(decoded.find(line), std::string::npos) << line;
    // The counterpart without shape tables: modes 2 and 9 and the radicals are gone, so it is the
    // tables that bring them.
    Engine shipped(chinese_ldb_file());
    EXPECT_EQ(shipped.task()->supported_modes, 1u << 1 | 1u << 10);
    EXPECT_EQ(shipped.task()->radicals_ok, 0u);
}

// The order is that of the letters h s p n z, and a symbol's place plus one is its stroke code.
// The lookups below depend on both.
const std::u16string kStrokeSymbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";

// Strokes written h s p n z as the stroke symbols; other units as they are.
std::u16string strokes(const std::u16string& letters)
{
    std::u16string out;
    for (char16_t c : letters) {
        // The letter's place picks the symbol. Radicals and separators are not found and pass
        // through, so 氵hsh becomes 氵一丨一.
        size_t k = std::u16string(u"hspnz").find(c);
        out.push_back(k == std::u16string::npos ? c : kStrokeSymbols[k]);
    }
    return out;
}

TEST_F(ShapeImageTest, RadicalsFindTheirCharactersAndComeAsSuggestions)
{
    struct Case {
        std::u16string input;
        char16_t character;
        uint32_t level;
    };
    // 江 is written nnhhsh and 氵 stands for its first three strokes, so 氵hsh covers the character
    // and reaches 15. The radical alone gives 13. 灬hshpz is one stroke short of 热 and gives 11,
    // and a radical the character does not have gives 0.
    const Case cases[] = {
        {u"氵hsh", u'江', 15},     // the start radical, then the rest
        {u"氵", u'江', 13},
        {u"亻hsh", u'江', 0},      // another radical
        {u"囗hshnh", u'国', 15},
        {u"心szhsh", u'思', 15},   // an end radical, then the strokes before it
        {u"灬hshpzn", u'热', 15},
        {u"灬hshpz", u'热', 11},
        {u"nnhhsh", u'江', 15},    // strokes alone as before
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        e().next_query().mode = kStroke;
        // The query comes first because the match below is given no input of its own; it reads
        // what the task holds.
        ASSERT_EQ(e().query(strokes(c.input)), KB_OK);
        ftc_task* t = e().task();
        uint32_t w = static_cast<uint32_t>(ftc_word_get_index(t, c.character));
        EXPECT_EQ(ftc_score_level(ftc_stroke_word_match(t, nullptr, w, 0, 0, nullptr)), c.level)
            << "case " << i;
    }
    e().next_query().mode = kStroke;
    EXPECT_EQ(e().query(u"\uFFFF"), KB_ERR_BAD_INPUT);  // the placeholder of record 0 is no radical
    EXPECT_EQ(e().query(strokes(u"nnh")), KB_OK);
    // The checks below read later queries' results through this same reference, so it has to go on
    // naming the engine's own result.
    const kbc_result_info& r = e().result();
    ASSERT_GE(r.assist_count, 1u);
    EXPECT_EQ(r.assists[0].text[0], 0x6C35);  // 氵, its strokes exactly
    EXPECT_EQ(r.assists[0].kind, 0);
    EXPECT_EQ(r.assists[0].reserved, 3);
    // The dump above lists nnh as the main form of 氵 and nnn as a further one. The kind tells them
    // apart: 0 for the main form, 1 for a further one.
    ASSERT_EQ(e().query(strokes(u"nnn")), KB_OK);
    ASSERT_GE(r.assist_count, 1u);
    EXPECT_EQ(r.assists[0].text[0], 0x6C35);  // by its further form
    EXPECT_EQ(r.assists[0].kind, 1);
    // A separator or a radical last: the first 32 radicals in table order.
    for (const std::u16string& input : {strokes(u"nnhhsh'"), strokes(u"h氵")}) {
        ASSERT_EQ(e().query(input), KB_OK);
        // Record 0 is left out, so suggestion i is record i + 1: place 11 holds record 12 and
        // place 31 record 32.
        ASSERT_EQ(r.assist_count, 32u);
        EXPECT_EQ(r.assists[0].text[0], 0x6C35);
        EXPECT_EQ(r.assists[6].text[0], 0x4EBB);   // 亻
        EXPECT_EQ(r.assists[11].text[0], 0x5FC4);  // 忄
        EXPECT_EQ(r.assists[31].text[0], 0x9A6C);  // 马, record 32
    }
}

TEST_F(ShapeImageTest, EveryCharacterWithARadicalIsFoundByItAndItsOtherStrokes)
{
    const ftc_task* t = e().task();
    size_t placed = 0, found = 0, at[3] = {};
    for (uint32_t w = 0; w < ftc_word_count(t); ++w) {
        uint8_t position = t->char_radicals.data[w];
        // The low six bits number the radical's record, with 0 for none. Bit 0x40 clear means the
        // radical starts the character; with it set, bit 0x80 tells the end from the inside. For
        // example 0xE1 is record 33 at the end.
        uint32_t r = position & 0x3F;
        if (r == 0)
            continue;
        ++placed;
        ftc_stroke_radical radical;
        // The table is raw bytes, so the record is copied into a struct instead of being read in
        // place, where it might not be aligned.
        std::memcpy(&radical, t->radicals.data + FTC_RADICAL_RECORD_BYTES * r, sizeof radical);
        uint32_t sequence[2];
        ftc_stroke_sequence(t, w, sequence);
        uint32_t count = ftc_stroke_count(sequence);
        // Begins: the radical, then the strokes after it; ends: the radical,
        // then the strokes before it; inside: the radical alone uses it up.
        int where = (position & 0x40) == 0 ? 0 : (position & 0x80) != 0 ? 1 : 2;
        ++at[where];
        std::vector<uint16_t> symbols = {radical.radical_symbol};
        // The range of strokes still to be typed after the radical. 江 has six strokes and a start
        // radical of three, which leaves strokes 3 to 5, hsh. An end radical leaves the strokes
        // from 0 up to where it begins, and one inside leaves an empty range.
        uint32_t from = where == 0 ? radical.radical_strokes : 0;
        uint32_t to = where == 0 ? count : where == 1 ? count - radical.radical_strokes : 0;
        for (uint32_t n = from; n < to; ++n)
            symbols.push_back(kStrokeSymbols[ftc_stroke_code(sequence, n) - 1]);
        // Each symbol has a kind beside it, 6 for the radical and 2 for a stroke. Both arrays must
        // keep the same length, including the closing 0.
        std::vector<uint8_t> kinds(symbols.size(), 2);
        kinds[0] = 6;
        symbols.push_back(0);
        kinds.push_back(0);
        // Here the input is handed over directly, so no query is needed and the whole word table
        // can be walked quickly.
        int level = ftc_stroke_match_input_and_strokes(t, symbols.data(), kinds.data(), sequence, w, 20, nullptr,
                                                       nullptr, nullptr);
        // A radical inside the character is typed without any strokes and gets 13, the level 氵
        // alone has for 江. The other two places type all the strokes and get 15.
        bool ok = level == (where == 2 ? 13 : 15);
        found += ok;
        // Only the first five misses are reported one by one; the comparison after the loop
        // catches the rest.
        if (!ok && placed - found <= 5)
            ADD_FAILURE() << "U+" << std::hex << ftc_word_code(t, w) << " radical " << std::dec << r << " level "
                          << level;
    }
    std::printf("entries with a radical: %zu of %u (%zu at the start, %zu at the end, %zu inside)\n", placed,
                ftc_word_count(t), at[0], at[1], at[2]);
    EXPECT_EQ(found, placed);
    // Each of the three places must occur, or its branch above would have passed without being
    // tried.
    EXPECT_GT(at[0], 0u);
    EXPECT_GT(at[1], 0u);
    EXPECT_GT(at[2], 0u);
}

TEST_F(ShapeImageTest, StrokeCodesAreTheLastSequencesOfRimeStroke)
{
    std::map<char16_t, std::string> last;
    // Entries come in file order and overwrite each other, so the last one for a character stays.
    // The cut to 20 matches the number of strokes the image keeps.
    for (const Entry& en : rime_entries("/usr/share/rime-data/stroke.dict.yaml"))
        if (en.text.size() == 1)
            last[en.text[0]] = en.code.substr(0, 20);
    const std::u16string letters = u"hspnz", symbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";
    size_t differ = 0, sampled = 0, whole = 0;
    for (char16_t c : g_image->chars) {
        std::u16string expected;
        for (char s : last[c])
            expected.push_back(symbols[letters.find(static_cast<char16_t>(s))]);
        // The counter moves only on a mismatch, because the right side of the && is not evaluated
        // otherwise.
        if (encode(kStroke, c) != expected && ++differ <= 5)
            ADD_FAILURE() << "U+" << std::hex << int(c) << " has another stroke code";
        // Every 97th character typed whole: its level is 15.
        if (expected.empty() || (sampled++ % 97) != 0)
            continue;
        e().next_query().mode = kStroke;
        ASSERT_EQ(e().query(expected, 0, 31, true), KB_OK);
        ftc_task* t = e().task();
        int w = ftc_word_get_index(t, c);
        whole += ftc_score_level(ftc_stroke_word_match(t, nullptr, static_cast<uint32_t>(w), 0, 0, nullptr)) == 15;
        bool on_page = false;
        // A level of 15 does not say where the character is ranked, so it must also appear among
        // the first 31 candidates.
        for (const kbc_cand_info& cand : e().cands())
            on_page = on_page || text_of(cand.text) == std::u16string(1, c);
        EXPECT_TRUE(on_page) << "U+" << std::hex << int(c);
    }
    EXPECT_EQ(differ, 0u);
    // Characters number 0, 97, 194 and so on are typed, which is the count divided by 97 and
    // rounded up: 98 characters give (98 + 96) / 97 = 2.
    EXPECT_EQ(whole, (sampled + 96) / 97) << "sampled " << sampled;
}

TEST_F(ShapeImageTest, StrokeCountsAgreeWithUnihanForAlmostEveryCharacter)
{
    ToolResult r = run_tool({"bzcat", "/usr/share/unicode/Unihan_IRGSources.txt.bz2"});
    if (r.status != 0)
        GTEST_SKIP() << "Unihan_IRGSources.txt.bz2 could not be read";
    std::map<char16_t, int> total;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string cp, field, value;
        // A code point of six characters is U+ and four digits, which fits the 16-bit key. Comment
        // lines and other fields drop out here too.
        if (!(f >> cp >> field >> value) || field != "kTotalStrokes" || cp.size() != 6)
            continue;
        total[static_cast<char16_t>(std::stoul(cp.substr(2), nullptr, 16))] = std::atoi(value.c_str());
    }
    size_t agree = 0, counted = 0;
    for (char16_t c : g_image->chars) {
        if (total.count(c) == 0)
            continue;
        ++counted;
        // The image keeps at most 20 strokes of a sequence.
        agree += encode(kStroke, c).size() == static_cast<size_t>(std::min(total[c], 20));
    }
    // With nothing to count the share is 0, so an empty comparison fails instead of passing.
    double share = counted ? 100.0 * agree / counted : 0;
    std::printf("stroke sequences of Unihan's kTotalStrokes (at most 20): %zu of %zu (%.2f %%)\n", agree, counted,
                share);
    EXPECT_GE(share, 99.0);
}

// The longest wubi86 code of each character, the highest weight among equals, without z.
std::map<char16_t, std::string> full_codes(std::map<char16_t, std::set<std::string>>* all = nullptr)
{
    // Starts as an empty code with weight 0, so the first entry kept for a character replaces it
    // whatever its weight.
    std::map<char16_t, std::pair<std::string, long>> best;
    for (const Entry& en : rime_entries("/usr/share/rime-data/wubi86.dict.yaml")) {
        if (en.text.size() != 1 || en.code.empty() || en.code.size() > 4 || en.code.find('z') != std::string::npos)
            continue;
        // Collected before the choice below, so short codes that lose to a longer one are still in
        // this set.
        if (all != nullptr)
            (*all)[en.text[0]].insert(en.code);
        auto& b = best[en.text[0]];
        // Length goes before weight: for 我 trnt beats q however common q is. At equal length and
        // weight the entry that came first in the file stays.
        if (en.code.size() > b.first.size() || (en.code.size() == b.first.size() && en.weight > b.second))
            b = {en.code, en.weight};
    }
    std::map<char16_t, std::string> out;
    // Characters whose longest code has one or two letters are dropped. What remains has at least
    // three letters, so callers can take the first two without checking.
    for (auto& [c, b] : best)
        if (b.first.size() >= 3)
            out[c] = b.first;
    return out;
}

TEST_F(ShapeImageTest, WubiCodesAreTheFullCodesOfWubi86AndEveryOneLetterCodeFindsItsCharacter)
{
    std::map<char16_t, std::set<std::string>> all;
    std::map<char16_t, std::string> full = full_codes(&all);
    size_t differ = 0;
    for (char16_t c : g_image->chars) {
        std::u16string expected = full.count(c) ? std::u16string(full[c].begin(), full[c].end()) : u"-";
        if (encode(kWubi, c) != expected && ++differ <= 5)
            ADD_FAILURE() << "U+" << std::hex << int(c) << " has another wubi code";
    }
    EXPECT_EQ(differ, 0u);
    size_t one_letter = 0;
    std::u16string differing;
    for (auto& [c, codes] : all)
        for (const std::string& code : codes) {
            if (code.size() != 1 || g_image->chars.count(c) == 0)
                continue;
            ++one_letter;
            e().next_query().mode = kWubi;
            ASSERT_EQ(e().query(std::u16string(1, code[0])), KB_OK);
            ftc_task* t = e().task();
            uint32_t w = static_cast<uint32_t>(ftc_word_get_index(t, c));
            // A one-letter code counts as a complete code and reaches 15, even where the letter
            // does not begin the full code.
            EXPECT_EQ(ftc_score_level(ftc_wubi_word_match(t, nullptr, w, 0, 0, nullptr)), 15u) << code;
            if (full.count(c) && full[c][0] != code[0])
                differing.push_back(c);
        }
    // Codes with z were filtered out above, which leaves the 25 letters from a to y.
    EXPECT_EQ(one_letter, 25u);
    EXPECT_EQ(differing.size(), 7u);  // 这 我 发 不 有 为 以: the short letter is not the full code's first
    e().next_query().mode = kWubi;
    ASSERT_EQ(e().query(u"q"), KB_OK);
    EXPECT_EQ(e().texts().at(0), u"我");
    ASSERT_EQ(e().query(u"t"), KB_OK);
    uint32_t wo = static_cast<uint32_t>(ftc_word_get_index(e().task(), u'我'));
    // For 我 the letter t only begins the full code trnt, so it stays at 11, while its one-letter
    // code q reaches 15.
    EXPECT_EQ(ftc_score_level(ftc_wubi_word_match(e().task(), nullptr, wo, 0, 0, nullptr)), 11u);
}

TEST_F(ShapeImageTest, OurPhraseRuleGivesWubi86sOwnPhraseCodes)
{
    std::map<char16_t, std::string> full = full_codes();
    // Per phrase length class (2, 3, 4 or more): phrases over the image's characters, and those whose code we give.
    size_t total[3] = {}, agree[3] = {};
    for (const Entry& en : rime_entries("/usr/share/rime-data/wubi86.dict.yaml")) {
        size_t n = en.text.size();
        if (n < 2 || en.code.size() != 4)
            continue;
        // A character without a full code has to be ruled out before the lookups below, which
        // would otherwise add an empty code for it and take letters from that.
        bool known = true;
        for (char16_t c : en.text)
            known = known && full.count(c) != 0;
        if (!known)
            continue;
        // Two characters give two letters each. Three give one, one and two. Longer phrases give
        // the first letter of the first three characters and of the last, so in a phrase of five
        // the fourth plays no part. A phrase of two that begins with 我, trnt, therefore has a code
        // beginning with tr.
        std::string ours;
        const std::string &a = full[en.text[0]], &b = full[en.text[1]];
        if (n == 2)
            ours = a.substr(0, 2) + b.substr(0, 2);
        else if (n == 3)
            ours = std::string{a[0], b[0]} + full[en.text[2]].substr(0, 2);
        else
            ours = std::string{a[0], b[0], full[en.text[2]][0], full[en.text[n - 1]][0]};
        size_t k = n == 2 ? 0 : n == 3 ? 1 : 2;
        ++total[k];
        agree[k] += ours == en.code;
    }
    std::printf("wubi86 phrase codes our rule gives: two characters %zu of %zu, three %zu of %zu, more %zu of %zu\n",
                agree[0], total[0], agree[1], total[1], agree[2], total[2]);
    // The bound is rounded down to a whole number: of 250 phrases, 247 must agree.
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(agree[k], total[k] * 99 / 100) << k;
}

}  // namespace
