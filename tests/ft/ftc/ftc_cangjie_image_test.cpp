// The cangjie test image (language 137), made at test time from
// libcangjie2-data's cangjie.db with the pinyin tables as mode 3 and Unihan's
// tones: every character's codes against the database read here, typed in
// full and quick input; Unihan's own kCangjie against them; real phrases and
// the tone marks of mode 3.
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Loads the image once for the whole suite, together with the database's codes for the characters
// the image holds, and each test then holds the engine to that outside data. Most checks set a
// mode, run a query or convert an input, and then call a match function directly on the task,
// which works on the input converted last. The tests share one engine, so its mode and
// configuration carry over from test to test. Without the image file every test is skipped. These
// numbers are query modes and also bit positions in supported_modes.
constexpr int kBopomofo = 3, kFull = 4, kQuick = 11;
constexpr uint32_t kLanguage = 137;
// Indexed by the bit number of a tone in a reading's tone bits, so entry 1 is the mark of the
// second tone.
const char16_t kToneMarks[] = {0x02C9, 0x02CA, 0x02C7, 0x02CB, 0x02D9};

std::string image_path()
{
    return std::string(KQ_BUILD_DIR) + "/tests/ftc_cangjie_ldb.bin";
}

// A file that cannot be opened gives an empty string, which the suite's set-up takes as an image
// that was not made.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

// Per BMP character its version-5 codes in the database's order, read with
// sqlite3's own shell.
std::map<char16_t, std::vector<std::string>> database_codes()
{
    // The row order matters: the first code listed for a character is used as its main code, and
    // only the leading ones are typed in the tests.
    ToolResult r = run_tool({"sqlite3", "-readonly", "/usr/share/libcangjie/cangjie.db",
                             "SELECT chars.chchar, codes.code FROM codes JOIN chars USING (char_index) "
                             "WHERE codes.version = 5 ORDER BY codes.rowid"});
    std::map<char16_t, std::vector<std::string>> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The last bar is the separator, since the character in front of it may itself be a bar.
        // Characters beyond the BMP take two UTF-16 units and are dropped by the size check.
        size_t bar = line.rfind('|');
        std::u16string c;
        if (bar == std::string::npos || !ftd_utf16(line.substr(0, bar), &c) || c.size() != 1)
            continue;
        std::vector<std::string>& codes = out[c[0]];
        std::string code = line.substr(bar + 1);
        // A repeated code is dropped so that it does not use up one of the few forms by which a
        // character is matched.
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    return out;
}

struct CangjieImage {
    std::unique_ptr<Engine> engine;
    std::map<char16_t, std::vector<std::string>> codes;  // of the database, for the image's characters
};
// Owned by the suite's set-up and tear-down; null means that there is no image, and SetUp then
// skips the test before its body can use e().
CangjieImage* g_image = nullptr;

class CangjieImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string bytes = read_all(image_path());
        if (bytes.empty())
            return;
        g_image = new CangjieImage;
        g_image->engine = std::make_unique<Engine>(bytes, kLanguage);
        std::map<char16_t, std::vector<std::string>> all = database_codes();
        ftc_task* t = g_image->engine->task();
        // The task is null if the image did not load; the loop is then passed over and the load
        // test reports the code. A character with several entries is simply stored again with the
        // same codes.
        for (uint32_t w = 0; t != nullptr && w < ftc_word_count(t); ++w) {
            char16_t c = ftc_word_code(t, w);
            if (c >= 0x80 && all.count(c) != 0)
                g_image->codes[c] = all[c];
        }
    }
    static void TearDownTestSuite()
    {
        delete g_image;
        g_image = nullptr;
    }
    void SetUp() override
    {
        if (g_image == nullptr)
            GTEST_SKIP() << image_path() << " was not made (libcangjie2-data or rime-data-stroke missing)";
    }
    Engine& e() { return *g_image->engine; }

    // The level of a character for an input, matched straight after
    // converting it (the query's set-up done once for the mode).
    uint32_t cangjie_level(int mode, const std::string& input, char16_t c)
    {
        ftc_task* t = e().task();
        // A full query is needed only when the mode changes. Callers should therefore finish one
        // mode before starting the next, or each call pays for a query.
        if (t->query_mode != mode) {
            e().next_query().mode = mode;
            e().query(u"a");
        }
        std::vector<uint16_t> units(input.begin(), input.end());
        units.push_back(0);
        // An input that does not convert answers 99, which equals no level the tests expect, so it
        // counts as a failure.
        if (ftc_cangjie_conv_input(t, units.data()) <= 0)
            return 99;
        return ftc_score_level(
            ftc_cangjie_word_match(t, nullptr, static_cast<uint32_t>(ftc_word_get_index(t, c)), 0, 0, nullptr));
    }

    // Looks only at the page of the last query: null means that the text is not on that page, not
    // that the engine does not know it.
    const kbc_cand_info* find(const std::u16string& text)
    {
        for (const kbc_cand_info& c : e().cands())
            if (text_of(c.text) == text)
                return &c;
        return nullptr;
    }
    size_t phrases_on_page()
    {
        size_t n = 0;
        for (const kbc_cand_info& c : e().cands())
            n += text_of(c.text).size() > 1;
        return n;
    }
};

TEST_F(CangjieImageTest, LoadsWithCangjieStrokesAndBopomofo)
{
    ASSERT_EQ(e().code(), KB_OK);
    const ftc_task* t = e().task();
    // Compared as a whole, so a mode too many fails as well as one missing.
    EXPECT_EQ(t->supported_modes, 1u << 2 | 1u << 3 | 1u << 4 | 1u << 11);
    EXPECT_EQ(t->radicals_ok, 1u);
    EXPECT_EQ(dumper_status(read_all(image_path()), kLanguage), 0);
    EXPECT_GT(g_image->codes.size(), 15000u);
}

TEST_F(CangjieImageTest, EveryCodeOfTheDatabaseFindsItsCharacterInFullAndQuickInput)
{
    size_t typed = 0, failed = 0, quick_failed = 0, beyond = 0;
    for (const auto& [c, codes] : g_image->codes) {
        // A character is matched by its first four code words.
        for (size_t k = 0; k < codes.size(); ++k) {
            if (k >= FTC_CANGJIE_MAX_FORMS) {
                ++beyond;
                continue;
            }
            const std::string& code = codes[k];
            ++typed;
            // The count rises only on a mismatch, and only the first five are printed; the total
            // is checked after both loops.
            if (cangjie_level(kFull, code, c) != 15 && ++failed <= 5)
                ADD_FAILURE() << "U+" << std::hex << int(c) << " " << code << " in full input";
        }
    }
    // A second pass over all characters instead of one pass for both inputs, because switching the
    // mode inside the loop would run a query for every code.
    for (const auto& [c, codes] : g_image->codes)
        for (size_t k = 0; k < codes.size() && k < FTC_CANGJIE_MAX_FORMS; ++k) {
            // Quick input takes the first and last letters, so "abcd" is typed as "ad"; a code of
            // one letter is typed once, not doubled.
            std::string quick = codes[k].size() == 1 ? codes[k] : std::string{codes[k].front(), codes[k].back()};
            if (cangjie_level(kQuick, quick, c) != 15 && ++quick_failed <= 5)
                ADD_FAILURE() << "U+" << std::hex << int(c) << " " << quick << " in quick input";
        }
    std::printf("cangjie codes typed: %zu over %zu characters (%zu beyond the fourth left out)\n", typed,
                g_image->codes.size(), beyond);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(quick_failed, 0u);
    // A sample on the page itself.
    size_t sampled = 0;
    for (const auto& [c, codes] : g_image->codes) {
        // Takes characters 0, 211, 422 and so on, as a full query for each one would be slow.
        if (sampled++ % 211 != 0)
            continue;
        e().next_query().mode = kFull;
        ASSERT_EQ(e().query(std::u16string(codes[0].begin(), codes[0].end()), 0, 31, true), KB_OK);
        EXPECT_NE(find(std::u16string(1, c)), nullptr) << "U+" << std::hex << int(c) << " " << codes[0];
    }
}

TEST_F(CangjieImageTest, UnihansCangjieIsAmongTheDatabasesCodesForAlmostEveryCharacter)
{
    ToolResult r = run_tool({"bzcat", "/usr/share/unicode/Unihan_DictionaryLikeData.txt.bz2"});
    if (r.status != 0)
        GTEST_SKIP() << "Unihan_DictionaryLikeData.txt.bz2 could not be read";
    std::istringstream lines(r.out);
    std::string line;
    size_t counted = 0, agree = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string cp, field, value;
        // Six characters are "U+" and four hex digits, which keeps to the BMP and makes the cast
        // to char16_t lossless. Lines of other fields and comment lines fall out here too.
        if (!(f >> cp >> field >> value) || field != "kCangjie" || cp.size() != 6)
            continue;
        auto found = g_image->codes.find(static_cast<char16_t>(std::stoul(cp.substr(2), nullptr, 16)));
        if (found == g_image->codes.end())
            continue;
        // Only characters that have codes in the image count, so the share measures agreement and
        // not coverage.
        ++counted;
        // The database's codes are in lower case, Unihan's in upper case.
        for (char& ch : value)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        agree += std::find(found->second.begin(), found->second.end(), value) != found->second.end();
    }
    // If nothing was counted, the share is 0 and fails the limit below instead of dividing by
    // zero.
    double share = counted ? 100.0 * agree / counted : 0;
    std::printf("Unihan's kCangjie among the version-5 codes: %zu of %zu characters (%.2f %%)\n", agree, counted,
                share);
    EXPECT_GE(share, 95.0);
}

TEST_F(CangjieImageTest, RealCodesAndPhrases)
{
    const auto& codes = g_image->codes;
    ASSERT_EQ(codes.at(u'日').front(), "a");
    ASSERT_EQ(codes.at(u'明').front(), "ab");
    EXPECT_EQ(cangjie_level(kFull, "a", u'日'), 15u);  // a complete one-letter code
    EXPECT_EQ(cangjie_level(kFull, "a", u'明'), 11u);  // a longer code begun
    // 中国: the first and last letters of each main code.
    std::string zhong = codes.at(u'中').front(), guo = codes.at(u'国').front();
    // Two letters for each character, four in all, which is why the candidate must report two keys
    // for each of its characters below.
    std::string phrase = {zhong.front(), zhong.back(), guo.front(), guo.back()};
    e().next_query().mode = kFull;
    ASSERT_EQ(e().query(std::u16string(phrase.begin(), phrase.end())), KB_OK);
    const kbc_cand_info* cand = find(u"中国");
    ASSERT_NE(cand, nullptr) << phrase;
    EXPECT_EQ(text_of(cand->encode), std::u16string(phrase.begin(), phrase.end()));
    EXPECT_EQ(cand->key_counts[0], 2);
    EXPECT_EQ(cand->key_counts[1], 2);
    ftc_task* t = e().task();
    // The three match functions below get the indexes but no input; they work on what the query
    // above left in the task, so they must run before the next query.
    uint16_t indexes[] = {cand->word_indexes[0], cand->word_indexes[1]};
    ASSERT_EQ(ftc_cangjie_phrase_first_word_qmatch(t, indexes[0]), 1u);
    ASSERT_EQ(ftc_cangjie_phrase_tail_word_qmatch(t, indexes, 2, 1), 1u);
    ftc_phrase_match unused;
    EXPECT_EQ(ftc_score_level(ftc_cangjie_phrase_match(t, indexes, 2, 0, 0, 1, 1, &unused)), 14u);
    // Three letters: phrases in quick input only; six letters: none at all.
    std::u16string three(phrase.begin(), phrase.begin() + 3);
    // The mode is set before each query here, because the same three letters must give opposite
    // results in the two modes.
    e().next_query().mode = kFull;
    ASSERT_EQ(e().query(three, 0, 31, true), KB_OK);
    EXPECT_EQ(phrases_on_page(), 0u);
    e().next_query().mode = kQuick;
    ASSERT_EQ(e().query(three, 0, 31, true), KB_OK);
    EXPECT_GT(phrases_on_page(), 0u);
    for (int mode : {kFull, kQuick}) {
        e().next_query().mode = mode;
        ASSERT_EQ(e().query(std::u16string(phrase.begin(), phrase.end()) + u"ab", 0, 31, true), KB_OK);
        EXPECT_EQ(phrases_on_page(), 0u) << mode;
    }
    uint16_t out[2][32];
    int n = 2;
    EXPECT_EQ(iKBC_get_encodes(e().handle(), kFull, u'中', out, &n), KB_ERR_FAIL);  // cangjie gives no codes
}

TEST_F(CangjieImageTest, ToneMarksOfUnihansTonesScoreWholeSyllables)
{
    ftc_task* t = e().task();
    // A reading holds the syllable's index in its low ten bits and one bit for each tone in the
    // five above: 0x0805 is syllable 5 with tone bits 2, the second tone.
    const uint16_t* readings = reinterpret_cast<const uint16_t*>(t->pinyin_readings.data);
    const ftc_syllable* syllables = ftc_pinyin_table(t);
    uint32_t toned = 0, sampled = 0;
    for (uint32_t w = 0; w < ftc_word_count(t); ++w) {
        uint32_t bits = (readings[w] >> 10) & 0x1F;
        if (bits == 0 || ftc_word_code(t, w) < 0x80)
            continue;
        // Samples one in 199 of the entries with tones, while the counter still covers them all
        // for the check at the end.
        if (toned++ % 199 != 0)
            continue;
        ++sampled;
        const ftc_syllable& s = syllables[readings[w] & 0x3FF];
        std::u16string spelling(s.letters, s.letters + s.length);
        int own = 0, other = 0;
        // Finds the lowest tone the entry has, then the lowest it lacks: bits 2 give 1 and 0. The
        // first loop ends because entries without tone bits were passed over.
        while (!(bits & 1u << own))
            ++own;
        while (bits & 1u << other)
            ++other;
        // The character after its own mark: the whole input, level 15.
        t->header.config = 0x87E1Fu;
        e().next_query().mode = kBopomofo;
        ASSERT_EQ(e().query(spelling + kToneMarks[own]), KB_OK);
        EXPECT_EQ(ftc_score_level(ftc_pinyin_word_match(t, nullptr, w, 0, 0, nullptr)), 15u)
            << "U+" << std::hex << ftc_word_code(t, w);
        // After another mark the syllable is whole at 14, 15 with loose tones.
        for (uint32_t loose : {0u, uint32_t{FTC_CFG_TONE_LOOSE}}) {
            // Set anew on each turn, so that the strict case does not inherit the loose flag from
            // the entry before.
            t->header.config = 0x87E1Fu | loose;
            ASSERT_EQ(e().query(spelling + kToneMarks[other]), KB_OK);
            ftc_syllable_match m;
            EXPECT_EQ(ftc_pinyin_match_syllable(t, 0, &s, static_cast<uint16_t>(bits), &m), loose ? 15 : 14)
                << "U+" << std::hex << ftc_word_code(t, w);
            // The length covers the letters alone; the mark behind them is not counted, and
            // tone_hit stays 0 even where loose tones raise the level to 15.
            EXPECT_EQ(m.length, s.length);
            EXPECT_EQ(m.tone_hit, 0);
        }
    }
    // Takes back the loose flag left by the last sample, because other tests use the same engine.
    t->header.config = 0x87E1Fu;
    std::printf("entries with Unihan tones: %u, %u sampled\n", toned, sampled);
    EXPECT_GT(toned, 15000u);
    // 国 guó: the second tone.
    uint32_t guo = static_cast<uint32_t>(ftc_word_get_index(t, u'国'));
    // Exactly 2, so no other tone may be set beside the second.
    EXPECT_EQ((readings[guo] >> 10) & 0x1F, 2u);
}

}  // namespace
