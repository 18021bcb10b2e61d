// Cangjie input over a language-137 fixture of version-5 codes: full and
// quick codes, characters with several code words, phrase codes of four and
// five letters, and the load's refusal of code words outside their tables.
#include "ft/ftc/ftc_cangjie.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// supported_modes keeps one bit for each input mode, so mode 4 is tested as 0x10 and mode 11 as
// 0x800.
constexpr int kFull = 4, kQuick = 11;
constexpr uint32_t kLanguage = 137;

// How many codes a character has decides where cangjie_image stores them: none gives a zero word,
// one is stored in place, and two or more go to the second table.
struct CangjieChar {
    char16_t code;
    const char* reading;
    std::vector<const char*> codes;  // the first is the main code
};

// Word indexes in this order.
const CangjieChar kChars[] = {
    {u'日', "ri", {"a"}},
    {u'明', "ming", {"ab"}},
    {u'中', "zhong", {"l"}},
    {u'國', "guo", {"wirm"}},
    {u'人', "ren", {"o"}},
    {u'我', "wo", {"hqi"}},
    {u'們', "men", {"oan"}},
    {u'頡', "jie", {"grmbc"}},
    {u'戶', "hu", {"hs", "hsi"}},    // two code words
    {u'乂', "yi", {"kx", "kv"}},
    {u'䶮', "yan", {"za", "zb", "zc", "zd", "ze", "zf", "zg", "zh"}},  // more than four
    {u'无', "wu", {}},
};

// Packs a code into 32 bits, with the first letter in the lowest five bits and a = 0. For "ab"
// that is 2 << 25 | 0 | 1 << 5, or 0x04000020.
uint32_t code_word(const std::string& code)
{
    // Five letters of five bits fill bits 0 to 24, so the length starts at bit 25. A sixth letter
    // would run into it.
    uint32_t word = static_cast<uint32_t>(code.size()) << 25;
    for (size_t i = 0; i < code.size(); ++i)
        word |= static_cast<uint32_t>(code[i] - 'a') << (5 * i);
    return word;
}

// Starts from the common fixture tables under mode 3, then adds the Cangjie alphabet, keymap, code
// words and phrases. The quick mode gets no tables of its own, yet the tests expect it to be
// supported.
FtdImage cangjie_image()
{
    FixtureTables wanted;
    wanted.language = kLanguage;
    wanted.mode = 3;
    // One reading for each character gives one word for each, so a word index equals the position
    // in kChars. The readings must stay distinct, because fixture_image numbers syllables by name.
    for (const CangjieChar& c : kChars) {
        wanted.syllables.push_back(c.reading);
        wanted.chars.push_back({c.code, {c.reading}});
    }
    FtdImage image = fixture_image(wanted);
    image.tables.push_back(ftd_alphabet_table(kFull, u"abcdefghijklmnopqrstuvwxyz"));
    image.tables.push_back(ftd_keymap_table(kFull, 0,
                                            {{key_of(2), u"abc"}, {key_of(3), u"def"}, {key_of(4), u"ghi"},
                                             {key_of(5), u"jkl"}, {key_of(6), u"mno"}, {key_of(7), u"pqrs"},
                                             {key_of(8), u"tuv"}, {key_of(9), u"wxyz"}}));
    FtdTable codes{.type = 0x100a, .count = static_cast<uint32_t>(std::size(kChars))};
    FtdTable ext{.type = 0x100b};
    for (const CangjieChar& c : kChars) {
        if (c.codes.size() == 1) {
            append_u32(codes.data, code_word(c.codes[0]));
            continue;
        }
        // ext.count is read before this character's codes are appended, so it is the index of the
        // first of them. 戶 gets count 2 at 0, 乂 count 2 at 2 and 䶮 count 8 at 4. Bit 31 tells such
        // a reference from a code word stored in place.
        uint32_t entry = c.codes.empty() ? 0 : (0x80000000u | static_cast<uint32_t>(c.codes.size()) << 25 | ext.count);
        append_u32(codes.data, entry);
        for (const char* code : c.codes) {
            append_u32(ext.data, code_word(code));
            ++ext.count;
        }
    }
    image.tables.push_back(codes);
    image.tables.push_back(ext);
    // 明日, 中國人, 中國人們, 中國人我們
    add_phrase_tables(image, {{1, 0}, {2, 3, 4}, {2, 3, 4, 6}, {2, 3, 4, 5, 6}});
    return image;
}

// Gives the position in kChars, which is also the word index in the image, or ~0u for a character
// the fixture lacks.
uint32_t word_of(char16_t character)
{
    for (uint32_t w = 0; w < std::size(kChars); ++w)
        if (kChars[w].code == character)
            return w;
    return ~0u;
}

class CangjieInput : public ::testing::Test {
protected:
    CangjieInput() : engine_(ftd_write(cangjie_image()), kLanguage) {}

    // Runs a query first because the matcher works on the task as that query left it, then asks
    // for the level of a single word. A failed query returns 99, which no case expects, so it
    // shows up as a mismatch.
    uint32_t level_of(int mode, const std::u16string& input, char16_t character)
    {
        engine_.next_query().mode = mode;
        if (engine_.query(typed(input)) != KB_OK)
            return 99;
        return ftc_score_level(ftc_cangjie_word_match(engine_.task(), nullptr, word_of(character), 0, 0, nullptr));
    }

    // Returns the first candidate with exactly this text, or null. The pointer goes into the
    // current page, so use it before the next query replaces that page.
    const kbc_cand_info* find(const std::u16string& text)
    {
        for (const kbc_cand_info& c : engine_.cands())
            if (text_of(c.text) == text)
                return &c;
        return nullptr;
    }

    Engine engine_;
};

// Each case sets the mode, types the input and compares the level of one character, so a case
// doesn't depend on where the candidate would rank.
TEST_F(CangjieInput, LevelsOfFullAndQuickCodes)
{
    ASSERT_EQ(engine_.code(), KB_OK);
    ASSERT_TRUE(engine_.task()->supported_modes & (1u << kFull));
    ASSERT_TRUE(engine_.task()->supported_modes & (1u << kQuick));
    struct Case {
        int mode;
        const char16_t* input;
        char16_t character;
        uint32_t level;
    };
    const Case cases[] = {
        {kFull, u"a", u'日', 15},      // a complete one-letter code
        {kFull, u"a", u'明', 11},      // a longer code begun
        {kFull, u"ab", u'明', 15},
        {kFull, u"wirm", u'國', 15},
        {kFull, u"wi", u'國', 11},
        {kFull, u"wm", u'國', 0},      // the quick form needs quick input or the configuration bit
        {kFull, u"w?rm", u'國', 12},   // the wildcard is approximate
        {kFull, u"9", u'國', 11},      // the key of w, x, y, z
        {kFull, u"grmbc", u'頡', 15},  // five letters
        {kFull, u"hs", u'戶', 15},     // either code word finds it
        {kFull, u"hsi", u'戶', 15},
        {kFull, u"zd", u'䶮', 15},     // the fourth code word counts,
        {kFull, u"ze", u'䶮', 0},      // the fifth does not
        {kFull, u"a", u'无', 0},
        {kQuick, u"wm", u'國', 15},    // first and last letters
        {kQuick, u"w", u'國', 11},
        {kQuick, u"wi", u'國', 0},
        {kQuick, u"gc", u'頡', 15},
        {kQuick, u"a", u'日', 15},
        {kQuick, u"hi", u'戶', 15},    // the quick form of its second code word
    };
    for (const Case& c : cases)
        EXPECT_EQ(level_of(c.mode, c.input, c.character), c.level)
            << c.mode << " " << std::u16string(c.input).size() << " " << int(c.character);
    // With the configuration bit full input also tries the quick forms, in a second round.
    engine_.task()->header.config |= FTC_CFG_CANGJIE_QUICK;
    EXPECT_EQ(level_of(kFull, u"wm", u'國'), 15u);
    // The quick form "wm" doesn't fit "wi", as the quick case above shows with its 0. The 11 still
    // comes from the full code "wirm" begun.
    EXPECT_EQ(level_of(kFull, u"wi", u'國'), 11u);
}

// Checks that the candidate reports the code word that won the match: the whole code even when the
// input is only its beginning, so "wi" gives "wirm".
TEST_F(CangjieInput, TheWinningFormIsTheCandidatesCode)
{
    struct Case {
        int mode;
        const char16_t* input;
        char16_t character;
        const char16_t* encode;
    };
    const Case cases[] = {
        {kFull, u"hs", u'戶', u"hs"},   // 15 through the first beats 11 through the second
        {kFull, u"hsi", u'戶', u"hsi"},
        {kFull, u"k?", u'乂', u"kx"},   // equal levels and exactness: the earlier form
        {kFull, u"kv", u'乂', u"kv"},
        {kQuick, u"wm", u'國', u"wm"},
        {kFull, u"wi", u'國', u"wirm"},
    };
    for (const Case& c : cases) {
        engine_.next_query().mode = c.mode;
        ASSERT_EQ(engine_.query(typed(c.input)), KB_OK);
        const kbc_cand_info* cand = find(std::u16string(1, c.character));
        ASSERT_NE(cand, nullptr) << std::u16string(c.input).size();
        EXPECT_EQ(text_of(cand->encode), c.encode);
        // A single character takes the whole input, so its first key count equals the number of
        // keys typed, the wildcard included.
        EXPECT_EQ(cand->key_counts[0], std::u16string(c.input).size());
    }
    uint16_t out[2][32];
    int n = 2;
    EXPECT_EQ(iKBC_get_encodes(engine_.handle(), kFull, u'國', out, &n), KB_ERR_FAIL);  // cangjie gives no codes
}

// A phrase's code is made of letters picked from its characters' codes, and key_counts tells how
// many keys each character took. For 中國人 typed as "lwoo" they are l, w, and then o twice, since
// the one-letter code of 人 has the same first and last letter.
TEST_F(CangjieInput, PhrasesMatchTheirCodeBelowWholeCharacters)
{
    struct Case {
        int mode;
        const char16_t* input;
        const char16_t* phrase;
        std::vector<uint8_t> key_counts;  // empty: not offered
    };
    const Case cases[] = {
        {kFull, u"abaa", u"明日", {2, 2}},            // first and last of each
        {kFull, u"lwoo", u"中國人", {1, 1, 2}},
        {kFull, u"lwoon", u"中國人們", {1, 1, 1, 2}},
        {kFull, u"lwohn", u"中國人我們", {1, 1, 1, 1, 1}},
        {kFull, u"lwoh", u"中國人我們", {1, 1, 1, 1}},
        {kFull, u"lwo", u"中國人", {}},               // full input needs four letters
        {kQuick, u"lwo", u"中國人", {1, 1, 1}},       // quick input three
        {kQuick, u"lw", u"中國人", {}},
        {kFull, u"lwooa", u"中國人", {}},             // five letters on a four-letter code
        {kFull, u"????", u"明日", {}},
    };
    for (const Case& c : cases) {
        engine_.next_query().mode = c.mode;
        ASSERT_EQ(engine_.query(typed(c.input)), KB_OK);
        const kbc_cand_info* cand = find(c.phrase);
        // An empty list means the phrase must be absent from the page, so the case ends here and
        // the null candidate is never read.
        if (c.key_counts.empty()) {
            EXPECT_EQ(cand, nullptr) << std::u16string(c.input).size();
            continue;
        }
        ASSERT_NE(cand, nullptr) << std::u16string(c.input).size();
        std::vector<uint8_t> expected = c.key_counts;
        // Padding with zeros to eight makes the comparison also require that the places after the
        // phrase's characters are zero.
        expected.resize(8, 0);
        EXPECT_EQ(std::vector<uint8_t>(cand->key_counts, cand->key_counts + 8), expected);
    }
    // The direct calls further down read the task as the last query left it, so "abaa" in full
    // mode has to be the latest input before them.
    engine_.next_query().mode = kFull;
    ASSERT_EQ(engine_.query(u"abaa"), KB_OK);
    EXPECT_EQ(text_of(find(u"明日")->encode), u"abaa");
    ftc_task* t = engine_.task();
    // Word indexes of 明 and 日, in phrase order. The first character is tried alone, then the tail
    // with the whole list.
    uint16_t indexes[] = {1, 0};
    ASSERT_EQ(ftc_cangjie_phrase_first_word_qmatch(t, 1), 1u);
    ASSERT_EQ(ftc_cangjie_phrase_tail_word_qmatch(t, indexes, 2, 1), 1u);
    ftc_phrase_match unused;
    // A complete phrase code gives 14, one below the 15 of a complete character code, so a whole
    // character ranks above a phrase by level.
    EXPECT_EQ(ftc_score_level(ftc_cangjie_phrase_match(t, indexes, 2, 0, 0, 1, 1, &unused)), 14u);
}

// Reads the table directly. The rows for five letters start at 3 * 7 = 21 and go by character
// count from two, so two and three characters are rows 21 and 22.
TEST(CangjiePhraseTable, FiveLettersOnTwoOrThreeCharactersAreAllZero)
{
    for (uint32_t n : {2u, 3u})
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(cangjie_phrase_matches_table[3 * 7 + (n - 2)][k], 0);
    // Six characters are row 21 + 4 = 25. The entries add up to the five letters typed, with the
    // fifth place left at zero.
    const uint8_t five_on_six[8] = {1, 1, 1, 1, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(cangjie_phrase_matches_table[3 * 7 + 4], five_on_six, 8), 0);
}

// Each mutant changes one 32-bit word of a good image. Both the engine's load and the dumper have
// to refuse it, which keeps the two checks in step.
TEST(CangjieTables, CodeWordsOutsideTheirTablesAreRefusedAtLoad)
{
    struct Mutant {
        const char* what;
        uint32_t table;  // 0x100a or 0x100b
        uint32_t at;     // u32 index
        uint32_t value;
    };
    // The further code words of 戶, 乂 and 䶮 make 12, so 11 is the last valid index. Update this sum
    // when kChars gains or loses a character with several codes.
    const uint32_t ext_count = 2 + 2 + 8;
    // The first mutant points at index 12, just past the end, and the second runs from 5 to 13.
    // The value 1 has length 0 but a letter bit set, unlike the plain 0 of 无, which is accepted.
    // Letters run from 0 to 25, so 26 is the first one out of range.
    const Mutant mutants[] = {
        {"an offset past the further code words", 0x100a, 8, 0x80000000u | 1u << 25 | ext_count},
        {"a count running past them", 0x100a, 10, 0x80000000u | 8u << 25 | 5},
        {"a code word of length 0", 0x100a, 0, 1},
        {"a code word of length 6", 0x100a, 1, 6u << 25},
        {"a letter past the alphabet", 0x100a, 0, 1u << 25 | 26},
        {"a further code word of length 7", 0x100b, 3, 7u << 25},
        {"a further code word's letter past the alphabet", 0x100b, 0, 2u << 25 | 31u << 5},
    };
    // The unchanged image has to pass first. Otherwise the refusals below could come from
    // something other than the changed word.
    ASSERT_EQ(dumper_status(ftd_write(cangjie_image()), kLanguage), 0);
    std::string decoded = dumper_decode(ftd_write(cangjie_image()), kLanguage);
    // The number is the word index. The lines cover a code stored in place, a pair from the second
    // table and a character without a code.
    for (const char* line : {"cangjie 3 wirm\n", "cangjie 8 hs hsi\n", "cangjie 11 -\n"})
        EXPECT_NE(decoded.find(line), std::string::npos) << line;
    for (const Mutant& m : mutants) {
        FtdImage image = cangjie_image();
        FtdTable& t = image.tables[table_index(image, m.table)];
        // Overwrites the word in place, so the table keeps its size and count. The bytes are
        // copied in host order, which must be little-endian to agree with append_u32.
        t.data.replace(4 * m.at, 4, std::string(reinterpret_cast<const char*>(&m.value), 4));
        Engine e(ftd_write(image), kLanguage);
        EXPECT_EQ(e.code(), KB_ERR_BAD_LDB) << m.what;
        EXPECT_EQ(dumper_status(ftd_write(image), kLanguage), 1) << m.what;
    }
}

}  // namespace
