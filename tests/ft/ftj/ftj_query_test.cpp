// Clause conversion, the query and sentence conversion over the small
// grammar: which candidates come, in which order and with which scores.
#include "ft/ft_wcs.h"
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/ft/ftj/kj_fixtures.h"
#include "tests/support/allocation_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <set>

namespace {

using Words = std::vector<std::u16string>;

const uint16_t* u(const std::u16string& s)
{
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

struct Clause {
    std::u16string word;
    int freq;
    bool operator==(const Clause& o) const { return word == o.word && freq == o.freq; }
};
void PrintTo(const Clause& c, std::ostream* out)
{
    *out << utf8(c.word) << " " << c.freq;
}

std::vector<Clause> clauses(ftj_task* t, const std::u16string& reading, const int32_t* follow, int all_words)
{
    std::vector<Clause> out;
    ft_link* list = ftj_single_clause_convert(t, u(reading), follow, all_words);
    if (list == nullptr)
        return out;
    for (const ft_node* n = list->head; n != nullptr; n = n->next) {
        const ftj_link_cand* e = static_cast<const ftj_link_cand*>(n->value);
        out.push_back({text(e->word), e->freq});
        EXPECT_EQ(text(e->reading), reading);
    }
    ft_link_destroy(list);
    return out;
}

std::vector<Clause> scored(const std::vector<kbj_cand_info>& cands)
{
    std::vector<Clause> out;
    for (const kbj_cand_info& c : cands)
        out.push_back({text(c.word), c.freq});
    return out;
}

// Scaled frequencies of the fixture's values: slot 5 at 400..500, slot 4 at 0..10.
int s5(int v)
{
    return 400 + v * 100 / 63;
}

class FtjConvertTest : public ::testing::Test {
protected:
    FtjEngine engine_{ftj_container(small_japanese())};
    ftj_task* t() { return engine_.task(); }
};

TEST_F(FtjConvertTest, AClauseIsAWordAloneOrAWordWithItsAncillaryChain)
{
    const int32_t* single = t()->pos_follow_single;
    // A one-unit reading is tried whole only: no pattern is looked up.
    EXPECT_EQ(clauses(t(), u"き", single, 1), (std::vector<Clause>{{u"気", s5(40)}, {u"木", 10}}));
    EXPECT_EQ(cache_entries(t()->pattern_cache), 0);
    // Both kinds in all-words mode: the whole reading first, then the heads with their patterns.
    EXPECT_EQ(clauses(t(), u"かんが", single, 1),
              (std::vector<Clause>{{u"閑雅", s5(50)}, {u"缶が", s5(50)}, {u"巻が", s5(10)}, {u"勘が", s5(5)},
                                   {u"漢が", 10}}));
    // Best mode keeps the first of equal scores.
    EXPECT_EQ(clauses(t(), u"かんが", single, 0), (std::vector<Clause>{{u"閑雅", s5(50)}}));
    // A chain of ancillary words is one pattern spelling the whole chain.
    ft_link* chain = ftj_get_ancillary_pattern(t(), u(u"には"));
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->count, 1);
    const ftj_link_cand* e = static_cast<const ftj_link_cand*>(chain->head->value);
    EXPECT_EQ(text(e->word), u"には");
    EXPECT_EQ(e->lpos, POS_PARTICLE);
    EXPECT_EQ(e->rpos, POS_PARTICLE);
    EXPECT_EQ(clauses(t(), u"わたしには", single, 1), (std::vector<Clause>{{u"私には", s5(63)}}));
    // A head that is no word but begins one lets longer heads be tried.
    EXPECT_EQ(clauses(t(), u"がっこうに", single, 1), (std::vector<Clause>{{u"学校に", s5(60)}}));
    // A word whose part of speech cannot end a clause here gives nothing.
    EXPECT_TRUE(clauses(t(), u"たべ", single, 1).empty());
    EXPECT_EQ(clauses(t(), u"たべ", t()->pos_follow_inner, 1), (std::vector<Clause>{{u"食べ", s5(40)}}));
}

TEST_F(FtjConvertTest, BestModeKeepsOneWordPerRearPartOfSpeech)
{
    ft_link* best = ftj_get_independent_words(t(), u(u"かん"), 0);
    ASSERT_NE(best, nullptr);
    Words words;
    for (const ft_node* n = best->head; n != nullptr; n = n->next)
        words.push_back(text(static_cast<const ftj_link_cand*>(n->value)->word));
    EXPECT_EQ(words, (Words{u"缶", u"勘"}));
    ft_link* all = ftj_get_independent_words(t(), u(u"かん"), 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->count, 4);
}

TEST_F(FtjConvertTest, TheDefaultCandidateIsTheKanaAtMinus1001AUnit)
{
    kbj_cand_info c;
    EXPECT_EQ(ftj_gen_default_cand(t(), u(u"ぬぬぬ"), &c), 1);
    EXPECT_EQ(text(c.word), u"ぬぬぬ");
    EXPECT_EQ(text(c.reading), u"ぬぬぬ");
    EXPECT_EQ(c.freq, -3003);
    EXPECT_EQ(c.lpos, POS_DEFAULT);
    EXPECT_EQ(c.rpos, POS_DEFAULT);
}

TEST_F(FtjConvertTest, PredictionsComeFirstThenTheConversionsByScore)
{
    std::vector<kbj_cand_info> cands;
    ASSERT_EQ(engine_.query(u"かんじ", false, &cands), KB_OK);
    std::vector<Clause> got = scored(cands);
    // 漢字 is predicted (slot 0) and converted (slot 5): once, where the
    // prediction stood, with the conversion's higher score.
    ASSERT_GE(got.size(), 3u);
    int kanji = -1;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].word == u"漢字")
            kanji = static_cast<int>(i);
    ASSERT_GE(kanji, 0);
    EXPECT_EQ(got[kanji].freq, s5(63));
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Clause& c) { return c.word == u"漢字"; }), 1);
    EXPECT_EQ(got.back(), (Clause{u"感じ", s5(31)}));
    EXPECT_LT(kanji, static_cast<int>(got.size()) - 1);
    // One unit: slot 1 is not searched.
    Words one = engine_.words(u"か", false);
    EXPECT_EQ(std::count(one.begin(), one.end(), u"韓国"), 0);
    Words two = engine_.words(u"かん", false);
    EXPECT_EQ(std::count(two.begin(), two.end(), u"韓国"), 1);
    // With bit 0 only the conversions, by falling score.
    EXPECT_EQ(engine_.words(u"かんじ", true), (Words{u"漢字", u"感じ"}));
}

TEST_F(FtjConvertTest, AQueryTakesNoHeapBlockLargerThanAListElement)
{
    if (!allocation_watch_available())
        GTEST_SKIP() << "this build cannot watch allocations";
    // A query's memory is its lists' and caches' (pool blocks, and the heap
    // behind the pool for what does not fit): nodes, keys and list headers are
    // smaller than the element of a candidate of the longest texts. Sorting
    // the conversions by score takes nothing (std::stable_sort would take a
    // buffer of half the sorted candidates).
    kbj_cand_info longest{};
    for (int i = 0; i < FTJ_TEXT_MAX; ++i)
        longest.word[i] = longest.reading[i] = u'あ';
    const size_t bound = ftj_link_cand_size(&longest);
    std::vector<kbj_cand_info> page(200);
    for (bool convert : {false, true}) {
        for (int round = 0; round < 2; ++round) {  // caches empty, then filled
            SCOPED_TRACE(testing::Message() << "convert " << convert << ", round " << round);
            iKB_set_config(engine_.handle(), convert ? 1 : 0);
            kbj_query_info q = kana_query(u"かんが", 0, 200);
            kbj_result_info r{};
            r.magic = KBJ_RESULT_MAGIC;
            r.ext_cands = page.data();
            int code = -1;
            EXPECT_LE(largest_allocation_in([&] { code = iKBJ_query(engine_.handle(), &q, &r); }), bound);
            ASSERT_EQ(code, KB_OK);
            ASSERT_GE(r.count, 5);
            // The conversions still come by falling score, equal scores in clause order.
            Words words;
            for (int32_t i = r.count - 5; i < r.count; ++i)
                words.push_back(text(page[i].word));
            EXPECT_EQ(words, (Words{u"閑雅", u"缶が", u"巻が", u"勘が", u"漢が"}));
        }
    }
}

TEST_F(FtjConvertTest, PagesSliceTheCollectedList)
{
    iKB_set_config(engine_.handle(), 0);
    const Words all = engine_.words(u"かん", false);
    ASSERT_GE(all.size(), 3u);
    struct Row {
        uint32_t start, count;
        int want_count, want_more;
    } rows[] = {
        {0, 2, 2, 1},
        {static_cast<uint32_t>(all.size()) - 1, 10, 1, 0},
        {static_cast<uint32_t>(all.size()), 10, 0, 0},
        {199, 10, 0, 0},
        {0, 0, 0, 1},
        {static_cast<uint32_t>(all.size()), 0, 0, 0},
    };
    for (const Row& r : rows) {
        kbj_query_info q = kana_query(u"かん", r.start, r.count);
        kbj_result_info res{};
        ASSERT_EQ(iKBJ_query(engine_.handle(), &q, &res), KB_OK);
        EXPECT_EQ(res.count, r.want_count) << r.start << "+" << r.count;
        EXPECT_EQ(res.more, r.want_more) << r.start << "+" << r.count;
        for (int i = 0; i < res.count; ++i) {
            EXPECT_EQ(text(res.cands[i].word), all[r.start + i]);
            EXPECT_EQ(res.cands[i].reserved, 0);
        }
    }
    // The magic page goes to the caller's array only.
    auto res = std::make_unique<kbj_result_info>();
    std::memset(res.get(), 0x7F, sizeof(*res));
    std::vector<kbj_cand_info> ext(200);
    res->magic = KBJ_RESULT_MAGIC;
    res->ext_cands = ext.data();
    kbj_query_info q = kana_query(u"かん", 0, 200);
    ASSERT_EQ(iKBJ_query(engine_.handle(), &q, res.get()), KB_OK);
    EXPECT_EQ(res->count, static_cast<int>(all.size()));
    EXPECT_EQ(text(ext[0].word), all[0]);
    EXPECT_EQ(res->cands[0].freq, 0x7F7F7F7F);
}

TEST_F(FtjConvertTest, InvalidQueriesAreRefusedWithTheResultUntouched)
{
    const struct {
        const char* what;
        std::function<void(kbj_query_info&, kbj_result_info&)> change;
    } rows[] = {
        {"mode 13", [](kbj_query_info& q, kbj_result_info&) { q.mode = 13; }},
        {"32 units", [](kbj_query_info& q, kbj_result_info&) { std::fill(q.input, q.input + 32, u'か'); }},
        {"start 200", [](kbj_query_info& q, kbj_result_info&) { q.start = 200; }},
        {"count 11", [](kbj_query_info& q, kbj_result_info&) { q.count = 11; }},
        {"count 201 with the magic",
         [](kbj_query_info& q, kbj_result_info& r) {
             static kbj_cand_info ext[201];
             q.count = 201;
             r.magic = KBJ_RESULT_MAGIC;
             r.ext_cands = ext;
         }},
        {"the magic without an array",
         [](kbj_query_info&, kbj_result_info& r) {
             r.magic = KBJ_RESULT_MAGIC;
             r.ext_cands = nullptr;
         }},
        {"no input and no previous word", [](kbj_query_info& q, kbj_result_info&) { q.input[0] = 0; }},
        {"a previous word of 32 units",
         [](kbj_query_info& q, kbj_result_info&) {
             q.input[0] = 0;
             std::fill(q.prev_word, q.prev_word + 32, u'か');
         }},
        {"a negative part of speech",
         [](kbj_query_info& q, kbj_result_info&) {
             q.input[0] = 0;
             q.prev_word[0] = u'缶';
             q.prev_lpos = -1;
         }},
    };
    for (const auto& r : rows) {
        kbj_query_info q = kana_query(u"かん");
        auto res = std::make_unique<kbj_result_info>();
        std::memset(res.get(), 0x5A, sizeof(*res));
        res->magic = 0;
        r.change(q, *res);
        const int32_t count = res->count;
        EXPECT_EQ(iKBJ_query(engine_.handle(), &q, res.get()), KB_ERR_BAD_ARG) << r.what;
        EXPECT_EQ(res->count, count) << r.what;
    }
    kbj_query_info q = kana_query(u"かん");
    kbj_result_info res{};
    EXPECT_EQ(iKBJ_query(engine_.handle(), nullptr, &res), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBJ_query(engine_.handle(), &q, nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBJ_query(nullptr, &q, &res), KB_ERR_BAD_HANDLE);
    auto unloaded = std::make_unique<ftj_task>();
    EXPECT_EQ(iKBJ_query(unloaded.get(), &q, &res), KB_ERR_NOT_LOADED);
    // Another engine's instance is not read as a Japanese one.
    ImageBlock chinese(chinese_ldb_file());
    kb_load_info info = load_record(135, &chinese);
    kb_handle zh = nullptr;
    ASSERT_EQ(iKB_load(&zh, &info), KB_OK);
    EXPECT_EQ(iKBJ_query(zh, &q, &res), KB_ERR_BAD_HANDLE);
    iKB_unload(zh);
}

TEST_F(FtjConvertTest, AfterACommittedWordComeTheWordsThatFollowIt)
{
    iKB_set_config(engine_.handle(), 0);
    const struct {
        int16_t rpos;
        Words want;
    } rows[] = {{POS_NOUN, {u"回"}}, {POS_DEFAULT, {}}, {POS_NOUN, {u"回"}}};
    for (const auto& r : rows) {
        kbj_query_info next = kana_query(u"");
        ft_wcscpy(next.prev_word, u(u"缶"));
        ft_wcscpy(next.prev_reading, u(u"かん"));
        next.prev_lpos = POS_NOUN;
        next.prev_rpos = r.rpos;
        kbj_result_info res{};
        ASSERT_EQ(iKBJ_query(engine_.handle(), &next, &res), KB_OK);
        Words got;
        for (int i = 0; i < res.count; ++i)
            got.push_back(text(res.cands[i].word));
        EXPECT_EQ(got, r.want) << r.rpos;
        EXPECT_EQ(res.sentence.clause_count, 0);
    }
}

TEST_F(FtjConvertTest, TheHundredWordLimitCountsEachTextOnce)
{
    FtjImage im = small_japanese();
    std::vector<KjWord> words;
    for (int i = 0; i < 130; ++i) {
        std::u16string n = u"語" + std::u16string(1, static_cast<char16_t>(u'０' + i % 10)) +
                           std::u16string(1, static_cast<char16_t>(u'０' + i / 10 % 10)) +
                           std::u16string(1, static_cast<char16_t>(u'０' + i / 100));
        words.push_back(kw(u"あ" + std::u16string(1, static_cast<char16_t>(u'ぁ' + i % 80)) +
                               std::u16string(1, static_cast<char16_t>(u'ぁ' + i / 80)),
                           n, POS_NOUN, POS_NOUN, static_cast<uint8_t>(63 - i / 3)));
    }
    // Each of the first ten texts twice more, under other readings.
    for (int i = 0; i < 10; ++i) {
        KjWord again = words[i];
        again.reading += u"ん";
        again.value = 0;
        words.push_back(again);
    }
    KjBasicOptions pred;
    pred.type = 4;
    im.slots[0] = kj_write_basic(words, pred);
    FtjEngine engine(ftj_container(im));
    std::vector<kbj_cand_info> cands;
    ASSERT_EQ(engine.query(u"あ", false, &cands), KB_OK);
    EXPECT_EQ(cands.size(), 100u);
    std::set<std::u16string> distinct;
    for (const kbj_cand_info& c : cands)
        distinct.insert(text(c.word));
    EXPECT_EQ(distinct.size(), 100u);
}

TEST_F(FtjConvertTest, SentencesChainTheBestClausesAndEmptyTheCaches)
{
    std::vector<kbj_cand_info> cands;
    kbj_sentence_info s{};
    ASSERT_EQ(engine_.query(u"わたしはがっこうに", true, &cands, &s), KB_OK);
    ASSERT_EQ(s.clause_count, 2);
    EXPECT_EQ(text(s.whole.word), u"私は学校に");
    EXPECT_EQ(text(s.whole.reading), u"わたしはがっこうに");
    EXPECT_EQ(s.whole.freq, s5(63) - 1000 + s5(60) - 1000);
    const kbj_clause_info& a = s.clauses[0];
    const kbj_clause_info& b = s.clauses[1];
    EXPECT_EQ((std::vector<int>{a.word_start, a.word_len, a.reading_start, a.reading_len}),
              (std::vector<int>{0, 2, 0, 4}));
    EXPECT_EQ((std::vector<int>{b.word_start, b.word_len, b.reading_start, b.reading_len}),
              (std::vector<int>{2, 3, 4, 5}));
    // The page holds the first clause's conversions.
    EXPECT_EQ(scored(cands), (std::vector<Clause>{{u"私は", s5(63)}}));
    EXPECT_EQ(cache_entries(t()->pattern_cache) + cache_entries(t()->word_cache_all) +
                  cache_entries(t()->word_cache_best),
              0);

    // Inside a sentence a stem may stand; at its end it may not.
    ASSERT_EQ(engine_.query(u"たべわたし", true, &cands, &s), KB_OK);
    EXPECT_EQ(text(s.whole.word), u"食べ私");
    ASSERT_EQ(engine_.query(u"わたしたべ", true, &cands, &s), KB_OK);
    EXPECT_EQ(text(s.whole.word), u"私たべ");

    // Nothing converts: one default clause of the whole input, an empty page.
    ASSERT_EQ(engine_.query(u"ぬぬぬ", true, &cands, &s), KB_OK);
    EXPECT_TRUE(cands.empty());
    ASSERT_EQ(s.clause_count, 1);
    EXPECT_EQ(text(s.whole.word), u"ぬぬぬ");
    EXPECT_EQ(s.whole.freq, -1001 * 3 - 1000);
    // Past ten units at least two clauses.
    ASSERT_EQ(engine_.query(std::u16string(12, u'ぬ'), true, &cands, &s), KB_OK);
    EXPECT_GE(s.clause_count, 2);
    EXPECT_EQ(text(s.whole.word), std::u16string(12, u'ぬ'));
    // One unit, and more than twenty, never reach the sentence conversion.
    ASSERT_EQ(engine_.query(u"ぬ", true, &cands, &s), KB_OK);
    EXPECT_EQ(s.clause_count, 0);
    ASSERT_EQ(engine_.query(std::u16string(21, u'ぬ'), true, &cands, &s), KB_OK);
    EXPECT_EQ(s.clause_count, 0);
    EXPECT_TRUE(cands.empty());
    // An input that converts as one dictionary word gives no sentence.
    ASSERT_EQ(engine_.query(u"かんじ", true, &cands, &s), KB_OK);
    EXPECT_EQ(s.clause_count, 0);
    EXPECT_EQ(scored(cands), (std::vector<Clause>{{u"漢字", s5(63)}, {u"感じ", s5(31)}}));
}

// A clause head whose left part of speech the rule lets follow some right
// parts of speech only (as the shipped image's forms of する follow no
// common noun) begins a clause of a sentence only after those; the best
// conversion of its stretch that may follow stands there instead, else the
// kana, though it have the text of one that may not (砂 of two heads: the
// query's list keeps one conversion of a text, the higher). A head the rule
// connects to nothing follows any clause (食べ私 above).
TEST_F(FtjConvertTest, AClauseFollowsAnotherOnlyWhereTheRuleLetsItsHeadFollow)
{
    constexpr uint16_t kAfterParticle = 7;
    FtjImage im = small_japanese();
    KjRule rule = small_rule();
    rule.connects.push_back({POS_PARTICLE, kAfterParticle});
    im.rules[0] = kj_write_rule(rule);
    im.slots[5] = kj_write_basic({kw(u"わたし", u"私", POS_NOUN, POS_NOUN, 63),
                                  kw(u"する", u"する", kAfterParticle, POS_NOUN, 63),
                                  kw(u"する", u"刷る", POS_NOUN, POS_NOUN, 20),
                                  kw(u"すれ", u"すれ", kAfterParticle, POS_NOUN, 63),
                                  kw(u"すな", u"砂", kAfterParticle, POS_NOUN, 63),
                                  kw(u"すな", u"砂", POS_NOUN, POS_NOUN, 20)});
    FtjEngine engine(ftj_container(im));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string input, sentence;
        int second_freq;  // the second clause's
    } rows[] = {
        // After a noun: the best conversion that may follow ...
        {u"わたしする", u"私刷る", s5(20)},
        // ... or the kana where none may.
        {u"わたしすれ", u"私すれ", -1001 * 2},
        // ... of the same text as one that may not.
        {u"わたしすな", u"私砂", s5(20)},
        // After a particle the head stands.
        {u"わたしはする", u"私はする", s5(63)},
    };
    for (const auto& row : rows) {
        std::vector<kbj_cand_info> cands;
        kbj_sentence_info s{};
        ASSERT_EQ(engine.query(row.input, true, &cands, &s), KB_OK) << utf8(row.input);
        ASSERT_EQ(s.clause_count, 2) << utf8(row.input);
        EXPECT_EQ(text(s.whole.word), row.sentence) << utf8(row.input);
        EXPECT_EQ(s.clauses[1].freq, row.second_freq) << utf8(row.input);
        EXPECT_EQ(s.whole.freq, s.clauses[0].freq - 1000 + row.second_freq - 1000) << utf8(row.input);
    }
    // First in the sentence, the head has no clause before it.
    std::vector<kbj_cand_info> cands;
    kbj_sentence_info s{};
    ASSERT_EQ(engine.query(u"するわたし", true, &cands, &s), KB_OK);
    EXPECT_EQ(text(s.whole.word), u"する私");
}

// The sentence conversion also reads an input whose every conversion is kana
// alone or a dictionary word followed by kana; the page keeps those
// conversions unless the clauses read the input otherwise.
TEST_F(FtjConvertTest, ASentenceReadsAnInputWhoseConversionsReadItAsKana)
{
    FtjImage im = small_japanese();
    KjBasicOptions anc;
    anc.type = 1;
    // A particle that reads かん as kana: 私はのはのはのかん as one clause.
    std::vector<KjWord> ancillary;
    for (const char16_t* a : {u"が", u"は", u"に", u"の", u"こう", u"かん"})
        ancillary.push_back(kw(a, u"", POS_PARTICLE, POS_PARTICLE, 63));
    im.slots[6] = kj_write_basic(ancillary, anc);
    FtjEngine engine(ftj_container(im));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string input;
        std::u16string sentence;  // empty: none
        int clauses;
        std::vector<Clause> page;
    } rows[] = {
        // A word and a particle: one clause, the page as the clause gives it.
        {u"がっこうに", u"学校に", 1, {{u"学校に", s5(60)}}},
        {u"かんがこう", u"缶がこう", 1,
         {{u"缶がこう", s5(50)}, {u"閑雅こう", s5(50)}, {u"巻がこう", s5(10)}, {u"勘がこう", s5(5)},
          {u"漢がこう", 10}}},
        // More than ten kana: two clauses that read it as its conversion leave it on the page ...
        {u"わたしはのはのはのこう", u"私はのはのはのこう", 2, {{u"私はのはのはのこう", s5(63)}}},
        // ... and two that read it otherwise offer the first clause's conversions.
        {u"わたしはのはのはのかん", u"私はのはのはの缶", 2, {{u"私はのはのはの", s5(63)}}},
        // One dictionary word of the whole reading: no sentence.
        {u"かんじ", u"", 0, {{u"漢字", s5(63)}, {u"感じ", s5(31)}}},
    };
    for (const auto& row : rows) {
        std::vector<kbj_cand_info> cands;
        kbj_sentence_info s{};
        ASSERT_EQ(engine.query(row.input, true, &cands, &s), KB_OK) << utf8(row.input);
        EXPECT_EQ(s.clause_count, row.clauses) << utf8(row.input);
        EXPECT_EQ(text(s.whole.word), row.clauses > 0 ? row.sentence : u"") << utf8(row.input);
        EXPECT_EQ(scored(cands), row.page) << utf8(row.input);
    }
}

}  // namespace
