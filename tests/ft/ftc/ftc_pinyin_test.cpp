// Pinyin syllables on the checked-in image and on fixtures: the match of one
// syllable (keys, letters, runs, give-back, tones), and the fuzzy syllables
// with their links, extension syllables and widened key symbols.
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace {

// The result is a position in the syllable table, and it also indexes the fuzzy links. Callers
// that need the entry check that it is not negative. The lookup takes a bare pointer, so the text
// is passed with its terminating zero.
int syllable_index(const ftc_task* t, const std::u16string& letters)
{
    std::u16string z = letters;
    return ftc_pinyin_dsft_find_syllable(t, reinterpret_cast<const uint16_t*>(z.c_str()));
}

// Converts an input in the engine's current query mode, as a query would.
int convert(Engine& e, const std::u16string& input, int mode = 1)
{
    // Sets by hand the task fields the conversion depends on and clears the input left by the call
    // before. The converted input stays in the task, where the syllable match reads it. The result
    // is the number of positions, 5 for "qingu".
    ftc_task* t = e.task();
    t->query_mode = mode;
    t->has_input = 1;
    std::memset(&t->input, 0, sizeof(t->input));
    std::u16string z = input;
    return ftc_pinyin_conv_input(t, reinterpret_cast<const uint16_t*>(z.c_str()));
}

// One input, the syllable tried at its first position, and the outcome. Level 0 means no match,
// and the length and separator of such a row are not compared.
struct MatchCase {
    const char* input;  // digits are keys
    const char16_t* syllable;
    int level, length, separator;
};

TEST(PinyinSyllables, OneSyllableMatchesAsFarAsTheInputAgrees)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    // Read together, the rows show three grades: 15 for a whole syllable, 13 when no more than the
    // initial was typed, and 11 when the input goes past the initial but stops short of the end.
    const MatchCase cases[] = {
        {"94664", u"zhong", 15, 5, 0},   // whole, on keys
        {"9", u"zhong", 13, 1, 0},       // the initial zh not passed
        {"946", u"zhong", 11, 3, 0},     // beyond the initial, not whole
        {"zhong'", u"zhong", 15, 5, 1},  // the apostrophe is the syllable's
        {"9h", u"zhong", 13, 1, 0},      // never across a change from keys to letters
        {"946g", u"zhong", 11, 3, 0},
        {"946g", u"zi", 0, 0, 0},        // it would end inside the run of keys
        {"zh", u"zhong", 13, 2, 0},
        {"zho", u"zhong", 11, 3, 0},
        {"xian", u"xian", 15, 4, 0},
        {"xian", u"xi", 15, 2, 0},
        {"b", u"bei", 13, 1, 0},
        {"a", u"ai", 13, 1, 0},          // no initial: one letter counts as the initial
        {"ai", u"ai", 15, 2, 0},
        {"q", u"zhong", 0, 0, 0},
    };
    for (const MatchCase& c : cases) {
        std::u16string input;
        // The inputs are plain ASCII, so widening each char is enough. The digits become pad keys
        // only in typed below.
        for (const char* p = c.input; *p; ++p)
            input.push_back(static_cast<char16_t>(*p));
        ASSERT_GT(convert(e, typed(input)), 0) << c.input;
        const ftc_task* t = e.task();
        int x = syllable_index(t, c.syllable);
        ASSERT_GE(x, 0) << utf8(c.syllable);
        ftc_syllable_match m;
        // Matches from input position 0 with no tone bits wanted. The match record is not
        // initialised here, so it is read only when the level is not 0.
        int level = ftc_pinyin_match_syllable(e.task(), 0, &ftc_pinyin_table(t)[x], 0, &m);
        EXPECT_EQ(level, c.level) << c.input << " " << utf8(c.syllable);
        if (level != 0) {
            EXPECT_EQ(m.length, c.length) << c.input << " " << utf8(c.syllable);
            EXPECT_EQ(m.separator, c.separator) << c.input << " " << utf8(c.syllable);
        }
    }
    // The checked-in table begins a syllable with every symbol: nothing is given back.
    convert(e, u"qingu");
    // A set flag marks a position whose symbol cannot begin a syllable. The fixture test that
    // follows shows the same input with a table where u has the flag.
    for (uint32_t p = 0; p < 5; ++p)
        EXPECT_EQ(e.task()->input.no_start_flags[p], 0) << p;
}

TEST(PinyinSyllables, ALetterIsGivenBackWhenWhatFollowsCannotBeginASyllable)
{
    // The order of the syllables matters, because the checks below address the table by position:
    // 1 is qin and 2 is qing.
    FixtureTables s;
    // Letters that begin a syllable; none begins with u.
    s.syllables = {"qi", "qin", "qing", "g", "i", "n"};
    s.chars = {{u'请', {"qing"}}, {u'亲', {"qin"}}, {u'起', {"qi"}}};
    Engine e(ftd_write(fixture_image(s)));
    ASSERT_EQ(e.code(), KB_OK);
    ASSERT_EQ(convert(e, u"qingu"), 5);
    // Position 4 is the u, which begins no syllable in this table.
    EXPECT_EQ(e.task()->input.no_start_flags[4], 1);
    ftc_syllable_match m;
    const ftc_syllable* table = ftc_pinyin_table(e.task());
    // Taking all of qing would leave u at the head of the rest, so g is given back. Three letters
    // remain matched, no longer a whole syllable, hence 11.
    EXPECT_EQ(ftc_pinyin_match_syllable(e.task(), 0, &table[2], 0, &m), 11);
    EXPECT_EQ(m.length, 3);
    // For qin the rest begins with g, which is a syllable of its own here, so nothing is given
    // back and the match stays whole.
    EXPECT_EQ(ftc_pinyin_match_syllable(e.task(), 0, &table[1], 0, &m), 15);
    EXPECT_EQ(m.length, 3);
}

TEST(PinyinSyllables, ToneMarksAfterASyllableDecideBetweenLevels15And14)
{
    FixtureTables s;
    // The language and the mode of the pinyin tables go together: an image of language 137 carries
    // its syllables under mode 3.
    s.language = 137;
    s.mode = 3;
    s.syllables = {"ma", "mao"};
    s.chars = {{u'麻', {"ma2"}}, {u'猫', {"mao1"}}};
    Engine e(ftd_write(fixture_image(s)), 137);
    ASSERT_EQ(e.code(), KB_OK);
    const ftc_syllable* ma = &ftc_pinyin_table(e.task())[0];
    struct Row {
        // The reading wanted is the second tone. U+02CA is its mark and U+02CB the fourth tone's.
        // The loose setting lifts a wrong or absent mark from 14 to 15, but tone_hit still tells
        // whether the mark agreed.
        const char16_t* input;
        bool loose;
        int level, tone_hit;
    } rows[] = {
        {u"ma\u02CA", false, 15, 1}, {u"ma\u02CB", false, 14, 0}, {u"ma", false, 14, 0},
        {u"ma\u02CB", true, 15, 0},  {u"ma", true, 15, 0},
    };
    for (const Row& r : rows) {
        e.task()->header.config = r.loose ? uint32_t{FTC_CFG_TONE_LOOSE} : 0u;
        ASSERT_GT(convert(e, r.input, 3), 0) << utf8(r.input);
        ftc_syllable_match m;
        // The tone argument is a bit, not a number: tone n is 1 << (n - 1), so 2 stands for the
        // second tone.
        EXPECT_EQ(ftc_pinyin_match_syllable(e.task(), 0, ma, 2, &m), r.level) << utf8(r.input) << r.loose;
        EXPECT_EQ(m.tone_hit, r.tone_hit) << utf8(r.input);
    }
    // The page: a matching tone ranks the character whole.
    e.task()->header.config = 0x8081F;
    e.next_query().mode = 3;
    ASSERT_EQ(e.query(u"ma\u02CA"), KB_OK);
    ASSERT_FALSE(e.cands().empty());
    EXPECT_EQ(text_of(e.cands()[0].text), u"麻");
    EXPECT_EQ(text_of(e.cands()[0].encode), u"ma\u02CA");
    // The count takes in the tone mark: two letters and the mark make three positions.
    EXPECT_EQ(e.cands()[0].key_counts[0], 3);
}

TEST(PinyinSyllables, AToneMarkThatDiffersKeepsTheWholeSyllableWhoseLastLetterCouldBeginAnother)
{
    // "a" is an entry of its own, so a letter a can begin a syllable; the
    // mark after ma is still ma's (tone_hit 0), not a reason to give back a.
    FixtureTables s;
    s.language = 137;
    s.mode = 3;
    // With only these two entries, m and a can begin a syllable and n cannot. The cases below turn
    // on that difference.
    s.syllables = {"ma", "a"};
    s.chars = {{u'麻', {"ma2"}}, {u'啊', {"a1"}}};
    Engine e(ftd_write(fixture_image(s)), 137);
    ASSERT_EQ(e.code(), KB_OK);
    const ftc_syllable* ma = &ftc_pinyin_table(e.task())[0];
    // The fourth-tone and first-tone marks, neither of which is the second tone that ma is matched
    // with.
    for (const char16_t* input : {u"ma\u02CB", u"ma\u02C9"}) {
        ASSERT_GT(convert(e, input, 3), 0);
        ftc_syllable_match m;
        EXPECT_EQ(ftc_pinyin_match_syllable(e.task(), 0, ma, 2, &m), 14) << utf8(input);
        // The length covers the two letters and not the mark that disagreed.
        EXPECT_EQ(m.length, 2) << utf8(input);
    }
    // Before a letter that cannot begin a syllable ma still gives back its a.
    ASSERT_GT(convert(e, u"man", 3), 0);
    ftc_syllable_match m;
    // The n left over begins nothing, so a goes back to it. Only the initial m stays matched,
    // which is level 13 with length 1.
    EXPECT_EQ(ftc_pinyin_match_syllable(e.task(), 0, ma, 2, &m), 13);
    EXPECT_EQ(m.length, 1);
}

// Builds the pairs with kind 0, which leaves it to the engine to decide whether they are initials,
// finals or whole syllables. Letters are copied without a bound, so a spelling must fit the arrays
// of the pair.
std::vector<kbc_fuzzy_pair> pairs_of(std::initializer_list<std::pair<const char*, const char*>> list)
{
    std::vector<kbc_fuzzy_pair> pairs;
    for (auto [a, b] : list) {
        // Starting from zeros supplies the terminator after the copied letters.
        kbc_fuzzy_pair p{};
        for (size_t i = 0; a[i]; ++i)
            p.first[i] = static_cast<unsigned char>(a[i]);
        for (size_t i = 0; b[i]; ++i)
            p.second[i] = static_cast<unsigned char>(b[i]);
        pairs.push_back(p);
    }
    return pairs;
}

// The spelling must be one that the table holds, because the index found is used without a check.
// A set folds repeated targets, so distinctness is tested separately with pointers.
std::set<std::u16string> targets_of(const ftc_task* t, const std::u16string& syllable)
{
    std::set<std::u16string> out;
    int x = syllable_index(t, syllable);
    for (int i = 0; i < ftc_pinyin_dsft_link_count(t, x); ++i)
        out.insert(text_of(ftc_pinyin_dsft_link_target(t, x, i)->letters));
    return out;
}

TEST(FuzzySyllables, PairsLinkSyllablesBothWaysWithCompounds)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    std::vector<kbc_fuzzy_pair> one = pairs_of({{"z", "zh"}});
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), one.data(), 1), KB_OK);
    EXPECT_EQ(one[0].kind, 1u);  // decided: initials, written back
    const ftc_task* t = e.task();
    EXPECT_EQ(targets_of(t, u"zan"), std::set<std::u16string>{u"zhan"});
    EXPECT_EQ(targets_of(t, u"zi"), std::set<std::u16string>{u"zhi"});
    EXPECT_EQ(targets_of(t, u"zhi"), std::set<std::u16string>{u"zi"});
    // The image has no syllable zua, so the engine makes one as an extension, and the link word of
    // zhua carries the extension bit.
    EXPECT_EQ(targets_of(t, u"zhua"), std::set<std::u16string>{u"zua"});
    int zhua = syllable_index(t, u"zhua");
    EXPECT_TRUE(t->fuzzy.fuzzy_links[zhua] & FTC_LINK_EXT);

    // A second call replaces the links of the first, so what follows reflects these three pairs.
    std::vector<kbc_fuzzy_pair> three = pairs_of({{"z", "zh"}, {"an", "ang"}, {"n", "l"}});
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), three.data(), 3), KB_OK);
    EXPECT_EQ(three[1].kind, 2u);
    // zhan comes from the initial, zang from the final, and zhang from both changes together.
    EXPECT_EQ(targets_of(t, u"zan"), (std::set<std::u16string>{u"zhan", u"zang", u"zhang"}));
    std::set<std::u16string> ext;
    for (uint32_t i = 0; i < t->fuzzy.fuzzy_ext_count; ++i)
        ext.insert(text_of(t->fuzzy.fuzzy_ext[i].letters));
    // These are spellings reached by substitution that the table does not hold: len from nen, nia
    // from lia, zuang from zhuang.
    EXPECT_EQ(ext, (std::set<std::u16string>{u"zua", u"zuai", u"zuang", u"len", u"nia", u"no", u"nun"}));
    // Every syllable's links are distinct, and the pool holds exactly the linked words.
    uint32_t pooled = 0;
    for (uint32_t x = 0; x < ftc_pinyin_table_count(t); ++x) {
        int n = ftc_pinyin_dsft_link_count(t, static_cast<int>(x));
        std::set<const ftc_syllable*> seen;
        for (int i = 0; i < n; ++i)
            seen.insert(ftc_pinyin_dsft_link_target(t, static_cast<int>(x), i));
        EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << x;
        EXPECT_EQ(seen.count(nullptr), 0u) << x;
        // A syllable with a single link takes no room in the pool, so only those with two or more
        // are added up.
        if (n >= 2)
            pooled += static_cast<uint32_t>(n);
    }
    EXPECT_EQ(pooled, t->fuzzy.fuzzy_pool_used);
}

TEST(FuzzySyllables, BadPairsAreRefusedAndNoPairsSwitchesFuzzyOff)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    struct Row {
        const char* what;
        // The list is not const because the call writes the decided kind back into the pairs. The
        // kind column is what the caller claims, with 0 for undecided.
        std::vector<kbc_fuzzy_pair> pairs;
        uint32_t kind;
        int count, code;
    } rows[] = {
        {"equal spellings", pairs_of({{"a", "a"}}), 0, 1, KB_ERR_BAD_ARG},
        {"no syllable kind", pairs_of({{"zh", "xx"}}), 0, 1, KB_ERR_NOT_SYLLABLE},
        {"a given kind that does not fit", pairs_of({{"z", "zh"}}), 2, 1, KB_ERR_BAD_ARG},
        {"a kind above 3", pairs_of({{"z", "zh"}}), 4, 1, KB_ERR_BAD_ARG},
        {"eight letters", pairs_of({{"zhuangzz", "z"}}), 0, 1, KB_ERR_BAD_ARG},
        {"whole syllables", pairs_of({{"shi", "si"}}), 3, 1, KB_OK},
        {"finals", pairs_of({{"in", "ing"}}), 2, 1, KB_OK},
    };
    for (Row& r : rows) {
        for (kbc_fuzzy_pair& p : r.pairs)
            p.kind = r.kind;
        EXPECT_EQ(iKBC_set_syllable_ft(e.handle(), r.pairs.data(), r.count), r.code) << r.what;
    }
    // The pair repeated here is accepted on its own in other tests.
    std::vector<kbc_fuzzy_pair> many(17, pairs_of({{"z", "zh"}})[0]);
    EXPECT_EQ(iKBC_set_syllable_ft(e.handle(), many.data(), 17), KB_ERR_BAD_ARG);
    // A list with a count of 0 is an error. Only a null list with a count of 0 switches fuzzy
    // matching off, as shown below.
    EXPECT_EQ(iKBC_set_syllable_ft(e.handle(), many.data(), 0), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBC_set_syllable_ft(e.handle(), nullptr, 1), KB_ERR_BAD_ARG);
    std::vector<kbc_fuzzy_pair> zh = pairs_of({{"z", "zh"}});
    // Sets real links first, so the check for zeros after switching off has something to prove.
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), zh.data(), 1), KB_OK);
    EXPECT_EQ(iKBC_set_syllable_ft(e.handle(), nullptr, 0), KB_OK);
    for (uint16_t word : e.task()->fuzzy.fuzzy_links)
        ASSERT_EQ(word, 0);
    EXPECT_EQ(iKBC_set_syllable_ft(nullptr, nullptr, 0), KB_ERR_BAD_HANDLE);
}

TEST(FuzzySyllables, AFuzzyPairWidensTheFirstKeyAndMatchesThroughTheVariant)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    std::vector<kbc_fuzzy_pair> nl = pairs_of({{"n", "l"}});
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), nl.data(), 1), KB_OK);
    ASSERT_EQ(convert(e, u"nan"), 3);
    // The first position now accepts either letter, so syllables beginning with l are tried as
    // well.
    EXPECT_EQ(text_of(e.task()->input.input_symbols[0]), u"nl");
    // 蓝 (lan) is offered for "nan" through its variant, flagged.
    ASSERT_EQ(e.query(u"nan", 0, 400, true), KB_OK);
    bool found = false;
    for (const kbc_cand_info& c : e.cands())
        if (text_of(c.text) == u"蓝") {
            found = true;
            EXPECT_EQ(c.flags & KBC_FLAG_FUZZY, KBC_FLAG_FUZZY);
            // The encode keeps what was typed, nan, and not the character's own reading lan.
            EXPECT_EQ(text_of(c.encode), u"nan");
        }
    EXPECT_TRUE(found);
    // With z/zh, 之 (zhi) comes for "zi" as zi.
    std::vector<kbc_fuzzy_pair> zh = pairs_of({{"z", "zh"}});
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), zh.data(), 1), KB_OK);
    ASSERT_EQ(e.query(u"zi"), KB_OK);
    auto texts = e.texts();
    auto at = std::find(texts.begin(), texts.end(), u"之");
    // Must stop the test when the text is absent, since the next line turns the iterator into an
    // index. Texts and candidates share one order, so that index fits both.
    ASSERT_NE(at, texts.end());
    const kbc_cand_info& zhi = e.cands()[at - texts.begin()];
    EXPECT_EQ(text_of(zhi.encode), u"zi");
    EXPECT_EQ(zhi.flags, KBC_FLAG_FUZZY);
    // Never in mode 10.
    e.next_query().mode = 10;
    ASSERT_EQ(e.query(u"zi", 0, 400, true), KB_OK);
    for (const kbc_cand_info& c : e.cands())
        EXPECT_EQ(c.flags & KBC_FLAG_FUZZY, 0u);
}

TEST(PinyinSyllables, MultiSyllableSurvivesQueriesOfOtherModesAndDecidesTheLayout)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    // The two queries differ in that only the first needs more than one syllable, and the task's
    // flag follows the latest of them.
    ASSERT_EQ(e.query(u"zhongguo"), KB_OK);
    EXPECT_EQ(e.task()->multi_syllable, 1);
    ASSERT_EQ(e.query(u"zhong"), KB_OK);
    EXPECT_EQ(e.task()->multi_syllable, 0);
    // The layout of a score with multi_syllable 1: 15 << 28 | 8 << 23 | 4095 << 8 | 5 << 3.
    e.task()->multi_syllable = 1;
    // The fields add up as 0xF0000000 for the level, 0x04000000 for exact, 0x000FFF00 for the
    // frequency and 0x28 for the matched length, together 0xF40FFF28.
    EXPECT_EQ(ftc_score_make(e.task(), {.level = 15, .matched = 5, .exact = 8, .user = 0, .freq = 4095,
                                        .chars_minus_one = 0}),
              0xF40FFF28u);
    // U+02C7 is the third-tone mark, and 1 << 2 is 4. The next code, U+02C8, is no tone mark and
    // gives 0.
    EXPECT_EQ(ftc_bopomofo_tonechar_to_tonebit(0x02C7), 4);
    EXPECT_EQ(ftc_bopomofo_tonechar_to_tonebit(0x02C8), 0);
}

}  // namespace
