// Wubi input over a fixture of real wubi codes: full and short codes, keys
// of the pad with and without the keymap's approximate flag, the phrase
// code, candidate codes, and the load's refusal of letters outside the alphabet.
#include "ft/ftc/ftc_wubi.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks how wubi codes are matched, shown and loaded. Most tests share one small image: wubi_code
// packs each kChars row into a 32-bit cell, wubi_image writes the cells with an alphabet, a keymap
// and three phrases, and word_of turns a character back into its row number. WubiInput loads that
// image; a query leaves its state in the task and the word matcher works on that state, so the
// query must come first. The other tests read the phrase table itself, take a Chinese dictionary
// for the search bound, or damage one cell at a time.
constexpr int kWubiMode = 9;

// A row's position is its word index in the code table, the phrases and the matcher calls, so
// inserting a row in the middle shifts the indexes written by hand below.
struct WubiChar {
    char16_t code;
    const char* reading;
    const char* full;  // empty: no code
    char short_letter;  // the one-letter short code, or 0
    bool two, three;    // the first two / three letters complete it
};

// Word indexes in this order.
const WubiChar kChars[] = {
    {u'我', "wo", "trnt", 'q', false, false},  // its short code is not its first letter
    {u'工', "gong", "aaaa", 'a', false, false},
    {u'这', "zhe", "ypi", 'p', false, false},
    {u'中', "zhong", "khk", 'k', false, false},
    {u'国', "guo", "lgyi", 'l', false, false},
    {u'人', "ren", "wwww", 'w', false, false},
    {u'们', "men", "wun", 0, true, false},
    {u'明', "ming", "jeg", 0, true, false},
    {u'试', "shi", "yaag", 0, false, true},
    {u'了', "le", "bnh", 'b', false, false},
    {u'无', "wu", "", 0, false, false},
};

uint32_t letter(char c)
{
    return static_cast<uint32_t>(c - 'a' + 1);
}

// Letters are numbered from 1 so that 0 can mean an unused place. Four 5-bit fields from bit 0
// hold the full code, bits 20 to 24 the short letter, and bits 29 to 31 the flags. For 我, trnt
// gives 20, 18, 14 and 20, q gives 17 at bit 20, and bit 29 is set.
uint32_t wubi_code(const WubiChar& c)
{
    uint32_t code = 0;
    for (size_t i = 0; c.full[i] != 0; ++i)
        code |= letter(c.full[i]) << (5 * i);
    if (code == 0)
        return 0;
    if (c.short_letter != 0)
        code |= letter(c.short_letter) << 20 | 1u << 29;
    return code | (c.two ? 1u << 30 : 0) | (c.three ? 1u << 31 : 0);
}

// The code table names no characters: it has one cell for each row, so the cells must go in the
// same order as the words. Key 9 stops at y because the alphabet has no z.
FtdImage wubi_image(uint32_t keymap_flags = 0)
{
    FixtureTables wanted;
    for (const WubiChar& c : kChars) {
        wanted.syllables.push_back(c.reading);
        wanted.chars.push_back({c.code, {c.reading}});
    }
    FtdImage image = fixture_image(wanted);
    image.tables.push_back(ftd_alphabet_table(kWubiMode, u"abcdefghijklmnopqrstuvwxy"));
    image.tables.push_back(ftd_keymap_table(kWubiMode, keymap_flags,
                                            {{key_of(2), u"abc"}, {key_of(3), u"def"}, {key_of(4), u"ghi"},
                                             {key_of(5), u"jkl"}, {key_of(6), u"mno"}, {key_of(7), u"pqrs"},
                                             {key_of(8), u"tuv"}, {key_of(9), u"wxy"}}));
    FtdTable codes{.type = 0x1019, .mode = kWubiMode, .count = static_cast<uint32_t>(std::size(kChars))};
    for (const WubiChar& c : kChars)
        append_u32(codes.data, wubi_code(c));
    image.tables.push_back(codes);
    add_phrase_tables(image, {{0, 6}, {3, 4}, {3, 4, 5}});  // 我们, 中国, 中国人
    return image;
}

uint32_t word_of(char16_t character)
{
    for (uint32_t w = 0; w < std::size(kChars); ++w)
        if (kChars[w].code == character)
            return w;
    return ~0u;
}

class WubiInput : public ::testing::Test {
protected:
    explicit WubiInput(uint32_t flags = 0) : engine_(ftd_write(wubi_image(flags))) { engine_.next_query().mode = kWubiMode; }

    // The word matcher's score for a character after a query of the input; 0 when the query fails.
    uint32_t score_of(Engine& e, const std::u16string& input, char16_t character)
    {
        // A failed query and a character that does not match both give 0, so a row expecting level
        // 0 accepts either.
        if (e.query(typed(input)) != KB_OK)
            return 0;
        return ftc_wubi_word_match(e.task(), nullptr, word_of(character), 0, 0, nullptr);
    }

    const kbc_cand_info* find(const std::u16string& text)
    {
        for (const kbc_cand_info& c : engine_.cands())
            if (text_of(c.text) == text)
                return &c;
        return nullptr;
    }

    Engine engine_;
};

// In these rows a score has level 15 when the letters complete a full or short code, 12 when they
// match only approximately, and 11 when they merely begin the full code. So t is 11 for 我 although
// it is the first letter, while q is 15 through the short code.
TEST_F(WubiInput, LevelsOfFullShortAndBegunCodes)
{
    ASSERT_EQ(engine_.code(), KB_OK);
    ASSERT_TRUE(engine_.task()->supported_modes & (1u << kWubiMode));
    struct Case {
        const char16_t* input;
        char16_t character;
        uint32_t level, exactness;
    };
    const Case cases[] = {
        {u"q", u'我', 15, 8},    // its one-letter short code
        {u"t", u'我', 11, 8},    // only begins the full code
        {u"trn", u'我', 11, 8},
        {u"trnt", u'我', 15, 8},
        {u"trntq", u'我', 0, 0},  // longer than the code
        {u"a", u'工', 15, 8},    // a short code that is the first letter
        {u"aa", u'工', 11, 8},
        {u"p", u'这', 15, 8},
        {u"y", u'这', 11, 8},
        {u"ypi", u'这', 15, 8},  // a three-letter full code
        {u"je", u'明', 15, 8},   // a complete two-letter code
        {u"j", u'明', 11, 8},
        {u"yaa", u'试', 15, 8},  // a complete three-letter code
        {u"ya", u'试', 11, 8},
        {u"tr?t", u'我', 12, 7}, // the wildcard is approximate
        {u"?", u'我', 12, 7},
        {u"8", u'我', 11, 8},    // the key of t, u, v: t is its first letter
        {u"2", u'了', 15, 8},    // b is not the key's first letter: exact without the flag
        {u"w", u'无', 0, 0},     // no code
    };
    for (const Case& c : cases) {
        uint32_t score = score_of(engine_, c.input, c.character);
        EXPECT_EQ(ftc_score_level(score), c.level) << std::u16string(c.input).size() << " " << int(c.character);
        if (score != 0) {
            EXPECT_EQ(ftc_score_exact(engine_.task(), score), c.exactness);
        }
    }
}

// Key 2 carries a, b and c, and b is the short code of 了. The flag is part of the image, so each
// pass loads its own engine: the same key press scores 15 and 8 with the flag clear, 12 and 7 with
// it set.
TEST(WubiKeymapFlag, ALaterLetterOfAKeyIsApproximateOnlyWithTheFlag)
{
    for (uint32_t flags : {0u, 1u}) {
        Engine e(ftd_write(wubi_image(flags)));
        e.next_query().mode = kWubiMode;
        ASSERT_EQ(e.query(typed(u"2")), KB_OK);
        uint32_t score = ftc_wubi_word_match(e.task(), nullptr, word_of(u'了'), 0, 0, nullptr);
        EXPECT_EQ(ftc_score_level(score), flags ? 12u : 15u);
        EXPECT_EQ(ftc_score_exact(e.task(), score), flags ? 7u : 8u);
    }
}

// The code shown has to begin with the letters typed: 我 shows q after q, but trnt after t. Where
// two or three letters already complete a character, the code is cut there: wun to wu, yaag to
// yaa.
TEST_F(WubiInput, CandidatesShowTheShortestCompleteCode)
{
    struct Case {
        const char16_t* input;
        char16_t character;
        const char16_t* encode;
    };
    const Case cases[] = {
        {u"q", u'我', u"q"}, {u"t", u'我', u"trnt"}, {u"tr", u'我', u"trnt"}, {u"w", u'人', u"w"},
        {u"w", u'们', u"wu"}, {u"j", u'明', u"je"},  {u"y", u'试', u"yaa"},   {u"y", u'这', u"ypi"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(engine_.query(typed(c.input)), KB_OK);
        const kbc_cand_info* cand = find(std::u16string(1, c.character));
        ASSERT_NE(cand, nullptr) << std::u16string(c.input).size();
        EXPECT_EQ(text_of(cand->encode), c.encode);
        EXPECT_EQ(cand->key_counts[0], std::u16string(c.input).size());
    }
    ASSERT_EQ(engine_.query(u"q"), KB_OK);
    EXPECT_EQ(engine_.texts().at(0), u"我");
    uint16_t out[2][32];
    int n = 2;
    ASSERT_EQ(iKBC_get_encodes(engine_.handle(), kWubiMode, u'我', out, &n), KB_OK);
    EXPECT_EQ(text_of(out[0]), u"trnt");  // the full code, never the short one
    // The count is passed by address, so the room in out is stated afresh before each call.
    n = 2;
    EXPECT_EQ(iKBC_get_encodes(engine_.handle(), kWubiMode, u'无', out, &n), KB_ERR_FAIL);
}

// Two characters give two letters each, so khk and lgyi make khlg; three give one, one and two, so
// 中国人 is klww. Input may stop early, and a character not yet reached has a count of 0.
TEST_F(WubiInput, PhrasesMatchTheirFourLetterCode)
{
    struct Case {
        const char16_t* input;
        const char16_t* phrase;
        std::vector<uint8_t> key_counts;  // empty: not offered
    };
    const Case cases[] = {
        {u"khlg", u"中国", {2, 2}},     // two characters: two letters each
        {u"kh", u"中国", {2, 0}},
        {u"kl", u"中国", {}},
        {u"klww", u"中国人", {1, 1, 2}},  // three: one, one, two
        {u"kl", u"中国人", {1, 1, 0}},
        {u"trwu", u"我们", {2, 2}},
        {u"khlgw", u"中国", {}},        // five letters never match a phrase
        {u"????", u"中国", {}},         // nor wildcards alone
        {u"5", u"中国", {}},            // nor one position
    };
    for (const Case& c : cases) {
        ASSERT_EQ(engine_.query(typed(c.input)), KB_OK);
        const kbc_cand_info* cand = find(c.phrase);
        if (c.key_counts.empty()) {
            EXPECT_EQ(cand, nullptr) << std::u16string(c.input).size();
            continue;
        }
        ASSERT_NE(cand, nullptr) << std::u16string(c.input).size();
        for (size_t k = 0; k < c.key_counts.size(); ++k)
            EXPECT_EQ(cand->key_counts[k], c.key_counts[k]) << k;
    }
    ASSERT_EQ(engine_.query(u"khlg"), KB_OK);
    EXPECT_EQ(text_of(find(u"中国")->encode), u"khlg");
    EXPECT_EQ(text_of(find(u"中国")->word_indexes), std::u16string({3, 4}));
}

// There are seven rows, for phrases of 2 to 8 characters, under each number of typed letters from
// 2 to 4. Four letters over five characters is row 2 * 7 + 3 = 17, where the fourth letter belongs
// to the last character and the one before it gets 0.
TEST(WubiPhraseTable, RowsCreditTheTypedLettersToTheirCharacters)
{
    struct Row {
        uint32_t d, n;
        std::vector<uint8_t> counts;
    };
    const Row rows[] = {
        {2, 2, {2, 0}}, {4, 2, {2, 2}}, {3, 3, {1, 1, 1}}, {4, 3, {1, 1, 2}},
        {4, 5, {1, 1, 1, 0, 1}}, {4, 8, {1, 1, 1, 0, 0, 0, 0, 1}}, {3, 8, {1, 1, 1}},
    };
    for (const Row& r : rows) {
        const uint8_t* row = wubi_phrase_matches_table[(r.d - 2) * 7 + (r.n - 2)];
        std::vector<uint8_t> expected = r.counts;
        expected.resize(8, 0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 8), expected) << r.d << "," << r.n;
    }
}

// The input kinds are set on the task by hand, with no query. Kind 4 in both positions limits the
// scan to 2000 words; a single position of kind 2 opens the whole word list.
TEST(WubiSearch, WildcardsAloneScanTheFirst2000Characters)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    ftc_task* t = e.task();
    t->input.input_len = 2;
    t->input.input_kinds[0] = t->input.input_kinds[1] = 4;
    EXPECT_EQ(ftc_wubi_word_max_word_index(t), 2000u);
    t->input.input_kinds[1] = 2;
    EXPECT_EQ(ftc_wubi_word_max_word_index(t), ftc_word_count(t));
}

// A 5-bit field holds 0 to 31, but only 1 to 25 are letters here. A 0 may follow the last letter,
// as in ypi, but may not stand before another one.
TEST(WubiTables, LettersOutsideTheAlphabetAreRefusedAtLoad)
{
    struct Mutant {
        const char* what;
        uint32_t code;
    };
    const Mutant mutants[] = {
        {"a first letter of 26", 26 | 1u << 5 | 1u << 10},
        {"a second letter of 0", 1 | 0u << 5 | 1u << 10},
        {"a third letter of 31", 1 | 1u << 5 | 31u << 10},
        {"a fourth letter of 27", 1 | 1u << 5 | 1u << 10 | 27u << 15},
        {"a short code of letter 0", 1 | 1u << 5 | 1u << 10 | 1u << 29},
        {"a short code of letter 30", 1 | 1u << 5 | 1u << 10 | 30u << 20 | 1u << 29},
    };
    // The undamaged image has to pass first, or the refusals below would prove nothing. The
    // decoded mask is bits 29 to 31 read as a number: 1 for a short code, 4 for three complete
    // letters.
    ASSERT_EQ(dumper_status(ftd_write(wubi_image())), 0);
    std::string decoded = dumper_decode(ftd_write(wubi_image()));
    for (const char* line : {"wubi 0 trnt short q mask 1\n", "wubi 8 yaag short - mask 4\n", "wubi 10 - short - mask 0\n"})
        EXPECT_NE(decoded.find(line), std::string::npos) << line;
    for (const Mutant& m : mutants) {
        FtdImage image = wubi_image();
        FtdTable& codes = image.tables[table_index(image, 0x1019)];
        // Cells are 4 bytes, so row 3 starts at byte 12; putting 4 bytes in place of 4 keeps the
        // table's size in step with its count.
        codes.data.replace(4 * word_of(u'中'), 4, std::string(reinterpret_cast<const char*>(&m.code), 4));
        Engine e(ftd_write(image));
        EXPECT_EQ(e.code(), KB_ERR_BAD_LDB) << m.what;
        EXPECT_EQ(dumper_status(ftd_write(image), 135), 1) << m.what;
    }
}

}  // namespace
