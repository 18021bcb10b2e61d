// Phrases on the checked-in image: typed as letters, 12-key digits and
// initials, the association after a chosen candidate (checked against the
// sources the image was made from), the syllable suggestions of 12-key
// input, the exact lookup and phrase ids, and the level a placement earns.
#include "ft/ft_search.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_pinyin_assists.h"
#include "ft/ftc/ftc_word.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so each starts with its own freshly loaded
// engine. That is why a test can overwrite the config, the query mode or the selections without
// putting them back.
class ChinesePhrases : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use the handle and
    // the task without checking the load again.
    void SetUp() override { ASSERT_EQ(e.code(), KB_OK); }

    // The candidate of that text on the magic page, or null.
    const kbc_cand_info* find(const std::u16string& input, const std::u16string& text)
    {
        // The page is kept in the fixture because the returned pointer points into it. The next
        // call replaces the page, so a pointer from an earlier find must not be used after it.
        found_ = e.all(typed(input));
        for (const kbc_cand_info& c : found_)
            if (text_of(c.text) == text)
                return &c;
        return nullptr;
    }

    // Puts one chosen candidate into the query that the next call will send. The text and the
    // spelling are copied without a length check, so both must fit the candidate's arrays.
    void choose(const std::u16string& text, const std::u16string& spelling)
    {
        kbc_query_info& q = e.next_query();
        // Clearing first gives the copied strings their terminating zeros and removes the text,
        // spelling and key counts of an earlier choice.
        std::memset(&q.selects, 0, sizeof(q.selects));
        q.selects.count = 1;
        kbc_cand_info& c = q.selects.cands[0];
        std::copy(text.begin(), text.end(), c.text);
        std::copy(spelling.begin(), spelling.end(), c.encode);
        // The whole spelling is counted for the first character, so a spelling only makes sense
        // with a one-character choice, as with "hang" for 行. Without one the counts stay zero.
        if (!spelling.empty())
            c.key_counts[0] = static_cast<uint8_t>(spelling.size());
    }

    Engine e{chinese_ldb_file()};
    std::vector<kbc_cand_info> found_;
};

// The lengths stop at the first zero or after eight entries. For 中国 typed as zhongguo the result
// is {5, 3}: five positions for the first character and three for the second.
std::vector<int> key_counts(const kbc_cand_info& c)
{
    std::vector<int> out;
    for (int i = 0; i < 8 && c.key_counts[i] != 0; ++i)
        out.push_back(c.key_counts[i]);
    return out;
}

TEST_F(ChinesePhrases, LettersDigitsAndInitialsFindTheWordWithItsSpelling)
{
    // Each row gives the positions taken by each character and the spelling expected back. The
    // digits 94664486 split as 94664 for zhong and 486 for guo, and the encode still comes back in
    // letters.
    struct Row {
        std::u16string input, text;
        std::vector<int> key_counts;
        std::u16string encode;
    } rows[] = {
        {u"zhongguo", u"中国", {5, 3}, u"zhongguo"},
        {u"94664486", u"中国", {5, 3}, u"zhongguo"},
        {u"zhong'guo", u"中国", {6, 3}, u"zhong'guo"},  // the apostrophe counts with its word
        {u"zhg", u"中国", {2, 1}, u"zhg"},
        {u"zhonghuarenmingongheguo", u"中华人民共和国", {5, 3, 3, 3, 4, 2, 3}, u"zhonghuarenmingongheguo"},
        {u"zhrmghg", u"中华人民共和国", {1, 1, 1, 1, 1, 1, 1}, u"zhrmghg"},  // z, then h of hua
    };
    // A missing candidate ends the test at once, since the checks after it read through the
    // pointer.
    for (const Row& r : rows) {
        const kbc_cand_info* c = find(r.input, r.text);
        ASSERT_NE(c, nullptr) << utf8(r.input);
        EXPECT_EQ(key_counts(*c), r.key_counts) << utf8(r.input);
        EXPECT_EQ(text_of(c->encode), r.encode) << utf8(r.input);
    }
    // Whole words lead their own spelling; a phrase never starts a one-position input.
    ASSERT_EQ(e.query(u"zhongguo"), KB_OK);
    EXPECT_EQ(e.texts().at(0), u"中国");
    ASSERT_EQ(e.query(u"zhonghuarenmingongheguo"), KB_OK);
    EXPECT_EQ(e.texts().at(0), u"中华人民共和国");
    for (const kbc_cand_info& c : e.all(typed(u"9")))
        EXPECT_EQ(text_of(c.text).size(), 1u);
    // A whole syllable, then an initial, then a whole one again is no reading of 中国人.
    EXPECT_EQ(find(u"zhonggren", u"中国人"), nullptr);
    // This shows that 中国人 can be reached when typed whole, so its absence above is due to the
    // mixed spelling and not to the phrase being unknown.
    EXPECT_NE(find(u"zhongguoren", u"中国人"), nullptr);
}

// The phrases the sources give that continue a text, with their weights:
// pinyin_simp's lines of 3-4 characters and jieba's words of 5-8 counted 50 times or more.
std::map<std::u16string, long> longer_phrases_of(const std::u16string& head)
{
    // Keyed by text, so a phrase met more than once has one entry. The two sources cannot meet
    // under one key, because one is read for at most four characters and the other for at least
    // five.
    std::map<std::u16string, long> out;
    auto take = [&](const std::string& word8, long weight, size_t min, size_t max) {
        std::u16string w = std::u16string();
        // The sources are BMP text: decode the three-byte forms.
        for (size_t i = 0; i < word8.size();) {
            unsigned char b = static_cast<unsigned char>(word8[i]);
            if (b < 0x80) {
                w.push_back(b), i += 1;
            } else if ((b & 0xF0) == 0xE0 && i + 2 < word8.size()) {
                // Joins 4, 6 and 6 payload bits. The bytes E4 B8 AD give 0x4000, 0x0E00 and 0x2D,
                // which is 0x4E2D, 中.
                w.push_back(static_cast<char16_t>((b & 0x0F) << 12 | (word8[i + 1] & 0x3F) << 6 |
                                                  (word8[i + 2] & 0x3F)));
                i += 3;
            } else {
                // A two-byte, four-byte or cut-off sequence drops the whole word, not just the one
                // character.
                return;
            }
        }
        // The text must be strictly longer than the head and begin with it. For 中国 this raises the
        // lower bound of the first source from two characters to three.
        if (w.size() >= min && w.size() <= max && w.size() > head.size() && w.compare(0, head.size(), head) == 0)
            out[w] = std::max(out[w], weight);
    };
    std::ifstream rime("/usr/share/rime-data/pinyin_simp.dict.yaml");
    std::string line;
    // Entries count only after the line "...", which ends the YAML header, so header lines are
    // never taken for phrases.
    bool body = false;
    while (std::getline(rime, line)) {
        if (line == "...") {
            body = true;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '\t');)
            f.push_back(part);
        // The field count is tested before the weight is converted, so a line without a weight is
        // skipped and never reaches stol.
        if (body && f.size() == 3)
            take(f[0], std::stol(f[2]), 2, 4);
    }
    std::ifstream jieba("/usr/lib/python3/dist-packages/jieba/dict.txt");
    while (std::getline(jieba, line)) {
        std::stringstream fields(line);
        std::string word;
        long count = 0;
        if (fields >> word >> count && count >= 50)
            take(word, count, 5, 8);
    }
    return out;
}

TEST_F(ChinesePhrases, TheAssociationOffersTheLongerPhrasesOfTheChoiceAsTheSourcesHaveThem)
{
    if (!std::ifstream("/usr/share/rime-data/pinyin_simp.dict.yaml") ||
        !std::ifstream("/usr/lib/python3/dist-packages/jieba/dict.txt"))
        GTEST_SKIP() << "rime-data-pinyin-simp or python3-jieba is missing";
    std::map<std::u16string, long> expected = longer_phrases_of(u"中国");
    // Guards the comparison below from passing on sources that yielded next to nothing.
    ASSERT_GT(expected.size(), 20u);
    choose(u"中国", u"");
    // The input is empty, so the page is drawn from the chosen candidate alone.
    std::vector<kbc_cand_info> page = e.all(u"");
    std::set<std::u16string> got;
    for (const kbc_cand_info& c : page)
        got.insert(text_of(c.text));
    std::set<std::u16string> want;
    for (const auto& [text, weight] : expected)
        want.insert(text);
    // Sets compare only which texts are offered; their order is checked separately below.
    EXPECT_EQ(got, want);
    // Among the phrases of one source the page follows the weights.
    long last = -1;
    // Texts over four characters are passed over because they carry jieba counts, which are on
    // another scale than the pinyin_simp weights. Equal weights may stand in either order.
    for (const kbc_cand_info& c : page) {
        std::u16string t = text_of(c.text);
        if (t.size() > 4)
            continue;
        if (last >= 0) {
            EXPECT_LE(expected[t], last) << utf8(t);
        }
        last = expected[t];
    }

    // A one-character choice spelled with a reading continues with that reading only.
    struct Row {
        std::u16string spelling, has, lacks;
    } rows[] = {{u"hang", u"行业", u"行动"}, {u"xing", u"行动", u"行业"}, {u"", u"行业", u""}};
    // 行 is read hang in 行业 and xing in 行动. A given spelling must let in one and shut out the
    // other, while the empty spelling of the last row must leave both.
    for (const Row& r : rows) {
        choose(u"行", r.spelling);
        std::set<std::u16string> texts;
        for (const kbc_cand_info& c : e.all(u""))
            texts.insert(text_of(c.text));
        EXPECT_TRUE(texts.count(r.has)) << utf8(r.spelling);
        if (!r.lacks.empty()) {
            EXPECT_FALSE(texts.count(r.lacks)) << utf8(r.spelling);
        }
        if (r.spelling.empty()) {
            EXPECT_TRUE(texts.count(u"行动"));
        }
    }
}

// Keeps the engine's order, which the tests compare along with the kinds. In the lists below kind
// 0 goes with whole syllables and kind 2 with initials.
std::vector<std::pair<std::u16string, int>> assists(const kbc_result_info& r)
{
    std::vector<std::pair<std::u16string, int>> out;
    for (uint32_t i = 0; i < r.assist_count; ++i)
        out.emplace_back(text_of(r.assists[i].text), r.assists[i].kind);
    return out;
}

TEST_F(ChinesePhrases, TwelveKeyInputSuggestsTheSpellingsItCanStandFor)
{
    using List = std::vector<std::pair<std::u16string, int>>;
    ASSERT_EQ(e.query(typed(u"94")), KB_OK);
    // Key 9 carries w, x, y, z and key 4 carries g, h, i. Whole syllables come first, then zh,
    // which uses both keys, then the initials that use only the first.
    EXPECT_EQ(assists(e.result()), (List{{u"xi", 0}, {u"yi", 0}, {u"zi", 0}, {u"zh", 2}, {u"w", 2}, {u"x", 2},
                                         {u"y", 2}, {u"z", 2}}));
    ASSERT_EQ(e.query(typed(u"94664")), KB_OK);
    List list = assists(e.result());
    // Longer spellings lead: xiong and zhong use all five keys, xin and yin three, and the rest
    // two.
    List begins{{u"xiong", 0}, {u"zhong", 0}, {u"xin", 0}, {u"yin", 0}, {u"xi", 0}, {u"yi", 0}, {u"zi", 0}};
    // Must hold before the next line, which takes seven entries from the list.
    ASSERT_GE(list.size(), begins.size());
    EXPECT_EQ(List(list.begin(), list.begin() + 7), begins);
    // Only spellings of the whole input, without initials, with the exact-word bit.
    e.task()->header.config |= FTC_CFG_WORD_EXACT;
    ASSERT_EQ(e.query(typed(u"94664")), KB_OK);
    EXPECT_EQ(assists(e.result()), (List{{u"xiong", 0}, {u"zhong", 0}}));
    // No list for two-letter codes.
    e.task()->header.config &= ~FTC_CFG_WORD_EXACT;
    // The exact-word bit is cleared just before, so the empty list below comes from the mode and
    // not from that setting.
    e.next_query().mode = 10;
    ASSERT_EQ(e.query(u"vs"), KB_OK);
    EXPECT_EQ(e.result().assist_count, 0u);
}

TEST_F(ChinesePhrases, TheExactLookupAnswersPhraseIdsThatUnpackAgain)
{
    ftc_task* t = e.task();
    uint32_t head = 0, offset = 0;
    ftc_phrase_addr_info_unpack(ftc_phrase_addr_info_pack(0, 2, 10), 0, &head, &offset);
    // The head sits above the low 15 bits, which hold the offset: 2 << 15 is 65536, and offset 10
    // makes 65546.
    EXPECT_EQ(ftc_phrase_addr_info_pack(0, 2, 10), 2u << 15 | 10);
    EXPECT_EQ(head, 2u);
    EXPECT_EQ(offset, 10u);
    // The lookup works on word indexes and not on character codes, so both characters are
    // translated first.
    uint16_t zhongguo[] = {static_cast<uint16_t>(ftc_word_get_index(t, u'中')),
                           static_cast<uint16_t>(ftc_word_get_index(t, u'国'))};
    uint32_t freq = 0;
    int id = ftc_phrase_ldb_find(t, zhongguo, 2, &freq);
    ASSERT_GT(id, 0);
    EXPECT_GT(freq, 3000u);
    kbc_cand_info c{};
    // Goes the other way, from the id to the phrase, and must reach the same text and word
    // indexes.
    EXPECT_EQ(ftc_phrase_get_cand(t, &c, static_cast<uint32_t>(id), 1), 1);
    EXPECT_EQ(text_of(c.text), u"中国");
    EXPECT_EQ(c.word_indexes[1], zhongguo[1]);
    uint16_t reversed[] = {zhongguo[1], zhongguo[0]};
    EXPECT_EQ(ftc_phrase_ldb_find(t, reversed, 2, nullptr), -1);
    // A single word answers 0, which differs from the -1 of a pair that is not found. Only a
    // positive result is a phrase id.
    EXPECT_EQ(ftc_phrase_ldb_find(t, zhongguo, 1, nullptr), 0);
}

// Lays the words end to end from position 0. {5, 15} and {1, 13} start at positions 0 and 5 and
// cover six positions; the caller sets the real input length apart from this.
ftc_phrase_match placed(std::vector<std::pair<uint32_t, uint32_t>> words)  // (letters, level)
{
    ftc_phrase_match m{};
    uint32_t position = 0;
    for (uint32_t i = 0; i < words.size(); ++i) {
        ftc_word_pos p{};
        p.word = i;
        p.position = position;
        p.letters = words[i].first;
        p.level = words[i].second;
        m.words[i] = ftc_word_pos_pack(p);
        position += p.letters;
    }
    m.word_count = static_cast<uint32_t>(words.size());
    return m;
}

TEST_F(ChinesePhrases, APlacementsLevelCombinesItsWordsAndTheInputLeftOver)
{
    ftc_task* t = e.task();
    struct Row {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        // The phrase may have more characters than words placed, and the input more positions than
        // they cover. In the row two positions short, 5 + 3 letters cover 8 of 10 and the level
        // falls to 5.
        uint32_t chars, input_len, config, level;
    } rows[] = {
        {"whole and abbreviated", {{5, 15}, {1, 13}}, 2, 6, 0, 12},
        {"abbreviated and whole", {{1, 14}, {3, 15}}, 2, 4, 0, 15},
        {"two of 14", {{2, 14}, {3, 14}}, 2, 5, 0, 14},
        {"a partly typed word", {{5, 15}, {2, 11}, {3, 15}}, 3, 10, 0, 11},
        {"two positions short of the end", {{5, 15}, {3, 15}}, 2, 10, 0, 5},
        {"three words predicting a fourth", {{2, 15}, {2, 15}, {3, 15}}, 4, 7, FTC_CFG_PHRASE_PREDICT, 10},
        {"three words without the prediction bit", {{2, 15}, {2, 15}, {3, 15}}, 4, 7, 0, 0},
        {"two words predicting a third", {{2, 15}, {3, 15}}, 3, 5, FTC_CFG_PHRASE_PREDICT, 0},
        {"not all placed and input left", {{2, 15}, {3, 15}}, 3, 7, FTC_CFG_PHRASE_PREDICT, 0},
        {"one word", {{2, 15}}, 2, 2, 0, 0},
    };
    for (const Row& r : rows) {
        // Replaces the whole config, so the prediction bit is the only setting that can differ
        // between rows.
        t->header.config = r.config;
        ftc_phrase_match m = placed(r.words);
        EXPECT_EQ(ftc_phrase_calc_match_pos_info(t, &m, r.chars, r.input_len), r.level) << r.what;
    }
}

TEST_F(ChinesePhrases, TheSentenceScaleStartsAtTheFrequencyOfTheFourThousandthCharacter)
{
    ftc_task* t = e.task();
    uint32_t words = ftc_word_count(t);
    EXPECT_EQ(ftc_phrase_get_sentence_freq_base(t), ft_base_freq(words, words - 4000));
    EXPECT_EQ(ftc_phrase_base_freq(t, 4095, 2048), 2048u);
    // Outside sentence mode the frequency is scaled from the given maximum to 4095 and rounded
    // down: 2047 * 4095 / 8190 is 1023.5, which gives 1023.
    EXPECT_EQ(ftc_phrase_base_freq(t, 8190, 2047), 1023u);
    // The figures of a 23,604-character dictionary.
    EXPECT_EQ(ft_base_freq(23604, 23604 - 4000), 3401u);
    // The base is set by hand so that the figures below do not depend on the loaded image.
    t->sentence_mode = 1;
    t->sentence_freq_base = 3401;
    EXPECT_EQ(ftc_phrase_base_freq(t, 4095, 4095), 4095u);
    EXPECT_EQ(ftc_phrase_base_freq(t, 4095, 0), 3401u);
    // In sentence mode the range 0 to 4095 is squeezed into 3401 to 4095: 2048 * 694 / 4095 is 347
    // rounded down, and 3401 + 347 is 3748.
    EXPECT_EQ(ftc_phrase_base_freq(t, 4095, 2048), 3748u);
    t->sentence_mode = 0;
}

}  // namespace
