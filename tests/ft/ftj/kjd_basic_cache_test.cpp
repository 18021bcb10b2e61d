// The cached forward search: typed readings reuse the states of their
// prefix, the words equal the uncached search's after the one repeated first
// word, approximate patterns add states that alternate by level, and more
// than 200 states fall back to overflow mode.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

std::vector<KjWord> listing()
{
    return {
        kw(u"か", u"下", 1, 1, 40),           kw(u"か", u"可", 2, 2, 50),         kw(u"かん", u"缶", 3, 3, 20),
        kw(u"かん", u"感", 4, 4, 55),         kw(u"かんじ", u"漢字", 5, 5, 45),   kw(u"かんじ", u"感じ", 6, 6, 60),
        kw(u"かんじょう", u"感情", 7, 7, 35), kw(u"かんがえ", u"考え", 8, 8, 31), kw(u"き", u"木", 9, 9, 25),
        kw(u"きかい", u"機械", 10, 10, 50),   kw(u"が", u"蛾", 11, 11, 12),       kw(u"がん", u"癌", 12, 12, 33),
        kw(u"がんばる", u"頑張る", 13, 13, 58),
    };
}

std::vector<KjHit> with_first_repeated(std::vector<KjHit> hits)
{
    if (!hits.empty())
        hits.insert(hits.begin(), hits.front());
    return hits;
}

TEST(KjBasicCache, TypingOneCharacterAtATimeGivesTheUncachedWordsAfterTheRepeatedFirst)
{
    KjModel model(listing());
    for (uint8_t mode : {KJ_MODE_FREQUENCY, KJ_MODE_READING}) {
        for (auto window : {std::pair<int16_t, int16_t>{100, 400}, {0, 0}, {0, 10}}) {
            auto e = kj_engine();
            e->add(0, kj_write_basic(listing()), window.first, window.second, true);
            for (const std::u16string word : {u"かんじょう", u"かんがえ", u"がんばる", u"きかい"}) {
                for (size_t n = 1; n <= word.size(); ++n) {
                    std::u16string prefix = word.substr(0, n);
                    EXPECT_EQ(e->run(KJ_OP_FORWARD, mode, prefix),
                              with_first_repeated(model.forward(prefix, mode, window.first, window.second)))
                        << kj_utf8(prefix) << " mode " << int{mode} << " " << window.first << ".." << window.second;
                }
            }
        }
    }
}

TEST(KjBasicCache, AReadingThatGrowsBuildsOnlyItsNewPositionAndANewFirstCharacterRebuilds)
{
    auto e = kj_engine();
    e->add(0, kj_write_basic(listing()), 100, 400, true);
    kj_search_cache& c = e->caches[0];
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か"), 1);
    EXPECT_EQ(c.key_end[0], 0);
    EXPECT_EQ(c.key_end[1], 1);
    EXPECT_TRUE(c.flags & KJ_CACHE_FRESH);
    // A mark in position 0's state: a rebuild would overwrite it.
    c.states[0].current = 12345;
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かん"), 1);
    EXPECT_EQ(c.states[0].current, 12345);
    EXPECT_EQ(c.key_end[1], 1);
    EXPECT_EQ(c.key_end[2], 2);
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かんじ"), 1);
    EXPECT_EQ(c.states[0].current, 12345);
    EXPECT_EQ(c.key_end[3], 3);
    // Back to a shorter reading: its positions are still there.
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か"), 1);
    EXPECT_EQ(c.states[0].current != 12345, true);  // the first search stands on state 0 again
    c.states[0].current = 12345;
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"きか"), 1);
    EXPECT_NE(c.states[0].current, 12345);  // another first character: rebuilt from the root
    EXPECT_EQ(c.key_end[3], 0);
    // A reading whose last position has no state ends the slot without an error.
    EXPECT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"きかく"), 0);
    EXPECT_EQ(kjd_state(e->cursor.positions[0].status), KJ_POS_ENDED);
}

TEST(KjBasicCache, PatternStatesAtOneLevelAlternateAfterTwoWords)
{
    std::vector<KjWord> words;
    const std::u16string kanji = u"一二三四五六七八";
    for (int i = 0; i < 4; ++i) {
        words.push_back(kw(std::u16string(u"かあ") + static_cast<char16_t>(u'あ' + 2 * i), kanji.substr(i, 1), 1, 1, 30));
        words.push_back(kw(std::u16string(u"があ") + static_cast<char16_t>(u'あ' + 2 * i), kanji.substr(4 + i, 1), 1, 1, 30));
    }
    auto e = kj_engine();
    e->add(0, kj_write_basic(words), 0, 0, true);
    auto from = kjs(u"か"), to = kjs(u"が");
    e->approx.count = 1;
    e->approx.from[0] = from.data();
    e->approx.to[0] = to.data();
    std::u16string got;
    for (const KjHit& h : e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かあ"))
        got += h.notation;
    // The exact path's state first, its first word once more, two words from
    // one state at a time.
    EXPECT_EQ(got, u"一一二五六三四七八");
    EXPECT_EQ(e->caches[0].key_end[1], 2);
}

TEST(KjBasicCache, MoreThan200StatesSucceedInOverflowModeUntilTheNextSearch)
{
    // Every five-letter word over three kana; two patterns let each of the
    // three stand for the others, so the fifth position needs 243 states.
    const std::u16string letters = u"かきく";
    std::vector<KjWord> words;
    for (int n = 0; n < 243; ++n) {
        std::u16string r;
        for (int k = 0, v = n; k < 5; ++k, v /= 3)
            r.insert(r.begin(), letters[v % 3]);
        words.push_back(kw(r, r, 1, 1, static_cast<uint8_t>(n % 64)));
    }
    auto e = kj_engine();
    e->add(0, kj_write_basic(words), 100, 400, true);
    auto ka = kjs(u"か"), ki = kjs(u"き"), ku = kjs(u"く");
    e->approx.count = 2;
    e->approx.from[0] = ka.data();
    e->approx.to[0] = ki.data();
    e->approx.from[1] = ka.data();
    e->approx.to[1] = ku.data();

    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かかかか"), 1);
    EXPECT_EQ(e->caches[0].key_end[4] - e->caches[0].key_end[3], 81);
    EXPECT_FALSE(e->caches[0].flags & KJ_CACHE_OVERFLOW);
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かかかかか"), 1);
    EXPECT_TRUE(e->caches[0].flags & KJ_CACHE_OVERFLOW);
    // The newest position without patterns: the 81 words ending in か.
    std::set<std::u16string> got;
    for (const KjHit& h : e->all())
        got.insert(h.notation);
    EXPECT_EQ(got.size(), 81u);
    for (const std::u16string& w : got)
        EXPECT_EQ(w.back(), u'か') << kj_utf8(w);
    // The next search clears the overflow bit once it has kept what it can.
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かかか"), 1);
    EXPECT_FALSE(e->caches[0].flags & KJ_CACHE_OVERFLOW);
    EXPECT_EQ(e->all().size(), 243u + 1u);  // every word, the first once more
}

TEST(KjBasicCache, KeyEndsThatDoNotAscendAreRefused)
{
    auto e = kj_engine();
    e->add(0, kj_write_basic(listing()), 100, 400, true);
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かん"), 1);
    e->caches[0].key_end[1] = 5;
    e->caches[0].key_end[2] = 3;
    EXPECT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かんじ"), -21213);
    e->caches[0].key_end[1] = 1;
    e->caches[0].key_end[2] = 250;
    EXPECT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"かんじ"), -21150);
}

}  // namespace
