// The candidate list against a brute-force model on random offers, and the
// rules a model does not show: ties, purged levels, the flagged keymaps' sort
// key and the sentence conversion's multi-character limit.
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace {

class CandidateList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(e.code(), KB_OK);
        ASSERT_EQ(e.query(u"a"), KB_OK);  // a converted input and a zeroed list
        reset(32);
    }
    void reset(uint32_t capacity)
    {
        ftc_cand_list& list = e.task()->cand_list;
        std::memset(&list, 0, sizeof(list));
        list.capacity = capacity;
        list.items = e.task()->cand_items;
    }
    int offer_word(uint32_t w, uint32_t score)
    {
        uint16_t text[2] = {ftc_word_code(e.task(), w), 0};
        return ftc_append_cand(e.task(), text, score, FTC_SRC_WORD, w);
    }
    uint32_t score(uint32_t level, uint32_t freq, uint32_t chars_minus_one = 0, uint32_t matched = 1)
    {
        return ftc_score_make(e.task(), {.level = level, .matched = matched, .exact = 8, .user = 0, .freq = freq,
                                         .chars_minus_one = chars_minus_one});
    }
    // The first entries of n characters from word index `from` on.
    std::vector<uint32_t> distinct_words(size_t n, uint32_t from)
    {
        std::vector<uint32_t> out;
        for (uint32_t w = from; out.size() < n; ++w)
            if (ftc_word_code(e.task(), w) != ftc_word_code(e.task(), w - 1))
                out.push_back(w);
        return out;
    }
    std::vector<ftc_cand_item> sorted()
    {
        ftc_cand_list& list = e.task()->cand_list;
        ftc_sort_items(list.items, list.count, ftc_result_sort);
        return std::vector<ftc_cand_item>(list.items, list.items + list.count);
    }
    Engine e{chinese_ldb_file()};
};

TEST_F(CandidateList, KeepsTheBestDistinctOffersUpToItsCapacity)
{
    std::mt19937 random(45);
    uint32_t words = ftc_word_count(e.task());
    for (int round = 0; round < 200; ++round) {
        uint32_t capacity = 1 + random() % 40;
        reset(capacity);
        struct Offer {
            uint32_t source, index, score;
            uint16_t code;
        };
        std::vector<Offer> offers;
        uint32_t phrase = 0;
        for (int i = 0; i < 120; ++i) {
            uint32_t key = (8 + random() % 8) << 28 | (random() % 64) << 3;  // few values: ties happen
            if (random() % 4 == 0) {
                offers.push_back({FTC_SRC_PHRASE, phrase++, key | 1, 0});
            } else {
                uint32_t w = random() % 60;  // characters of several readings among them
                offers.push_back({FTC_SRC_WORD, w, key, ftc_word_code(e.task(), w)});
            }
        }
        for (const Offer& o : offers) {
            uint16_t text[3] = {o.code, static_cast<uint16_t>(o.source == FTC_SRC_PHRASE ? 1 : 0), 0};
            ftc_append_cand(e.task(), text, o.score, o.source, o.index);
        }
        // The model: per character its first offer of the highest score; phrases all;
        // then the best by score, the lower id first.
        std::map<uint16_t, ftc_cand_item> best;
        std::vector<ftc_cand_item> model;
        for (const Offer& o : offers) {
            ftc_cand_item item{o.source << 29 | o.index, o.score, o.score};
            if (o.source == FTC_SRC_PHRASE) {
                model.push_back(item);
                continue;
            }
            auto at = best.find(o.code);
            if (at == best.end() || at->second.sort_key < o.score)
                best[o.code] = item;
        }
        for (auto& [code, item] : best)
            model.push_back(item);
        std::sort(model.begin(), model.end(), [](const ftc_cand_item& a, const ftc_cand_item& b) {
            return ftc_result_sort(&a, &b) < 0;
        });
        if (model.size() > capacity)
            model.resize(capacity);
        std::vector<ftc_cand_item> got = sorted();
        ASSERT_EQ(got.size(), model.size()) << round;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, model[i].id) << round << " " << i;
            EXPECT_EQ(got[i].score, model[i].score) << round << " " << i;
        }
        (void)words;
    }
}

TEST_F(CandidateList, TiesGoToTheLowerIdAndEqualCharactersToTheStrongerOffer)
{
    std::vector<uint32_t> w = distinct_words(35, 100);
    for (size_t i = 1; i <= 32; ++i)
        ASSERT_EQ(offer_word(w[i], score(15, 100)), 1);
    // Full: an equal key replaces the weakest (the highest id) only with a lower id.
    EXPECT_EQ(offer_word(w[34], score(15, 100)), 0);
    EXPECT_EQ(offer_word(w[0], score(15, 100)), 1);
    std::vector<ftc_cand_item> items = sorted();
    EXPECT_EQ(items.front().id, FTC_SRC_WORD << 29 | w[0]);
    EXPECT_EQ(items.back().id, FTC_SRC_WORD << 29 | w[31]);
    // The same character again: a weaker or equal offer is refused, a stronger one replaces it.
    reset(32);
    uint32_t first = static_cast<uint32_t>(ftc_word_get_index(e.task(), u'行'));
    EXPECT_EQ(offer_word(first, score(11, 10)), 1);
    EXPECT_EQ(offer_word(first + 1, score(11, 10)), 0);
    EXPECT_EQ(offer_word(first + 1, score(15, 10)), 1);
    ASSERT_EQ(e.task()->cand_list.count, 1u);
    EXPECT_EQ(e.task()->cand_list.items[0].id, FTC_SRC_WORD << 29 | (first + 1));
}

TEST_F(CandidateList, APurgedLevelIsRefusedFromThenOnForItsClassOnly)
{
    EXPECT_EQ(offer_word(10, score(4, 1)), 1);
    EXPECT_EQ(offer_word(11, score(5, 1)), 1);
    uint16_t phrase[] = {1, 2, 0};
    EXPECT_EQ(ftc_append_cand(e.task(), phrase, score(4, 1, 1), FTC_SRC_PHRASE, 7), 1);
    EXPECT_EQ(ftc_filter_result(e.task(), 4, 1), 1);
    EXPECT_EQ(ftc_filter_result(e.task(), 4, 1), 0);
    EXPECT_EQ(e.task()->cand_list.count, 2u);
    EXPECT_EQ(offer_word(12, score(4, 1)), 0);
    EXPECT_EQ(ftc_append_cand(e.task(), phrase, score(4, 1, 1), FTC_SRC_PHRASE, 8), 1);
    // A refused offer still widens max_len.
    EXPECT_EQ(offer_word(13, score(4, 1, 0, 9)), 0);
    EXPECT_EQ(e.task()->cand_list.max_len, 9u);
    // The pinyin filter: a whole single character purges the phrases below 14.
    EXPECT_EQ(ftc_pinyin_filter_result(e.task(), score(15, 1)), 1);
    for (const ftc_cand_item& item : sorted())
        EXPECT_EQ(item.id >> 29, FTC_SRC_WORD);
    EXPECT_EQ(ftc_append_cand(e.task(), phrase, score(13, 1, 1), FTC_SRC_PHRASE, 9), 0);
    EXPECT_EQ(ftc_append_cand(e.task(), phrase, score(14, 1, 1), FTC_SRC_PHRASE, 9), 1);
}

TEST_F(CandidateList, AFullKeyboardKeymapRanksByTheProductOfTheFields)
{
    kb_keymap keymap;
    ASSERT_EQ(iKB_get_keymap(e.handle(), 1, &keymap), KB_OK);
    keymap.flags = 1;
    ASSERT_EQ(iKB_set_keymap(e.handle(), 1, &keymap), KB_OK);
    e.task()->query_mode = 1;
    for (int multi : {0, 1}) {
        e.task()->multi_syllable = multi;
        reset(8);
        uint32_t s = ftc_score_make(e.task(), {.level = 15, .matched = 30, .exact = 8, .user = 7, .freq = 4095,
                                               .chars_minus_one = 0});
        ASSERT_EQ(offer_word(3, s), 1);
        uint32_t product = (30 + 3) * (7u << 12 | 4095) * 8;  // wraps when shifted
        uint32_t key = 0xF0000000u | product << (multi ? 8 : 3) | ((s & 7) + 1);
        EXPECT_EQ(e.task()->cand_list.items[0].sort_key, key) << multi;
    }
}

TEST_F(CandidateList, TheSentenceConversionKeepsAtMostFiveMultiCharacterItems)
{
    e.task()->sentence_mode = 1;
    reset(10);
    uint16_t text[] = {1, 2, 0};
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(ftc_append_cand(e.task(), text, score(15, 100 + i, 1), FTC_SRC_PHRASE, i), 1);
    EXPECT_EQ(e.task()->cand_list.multi_count, 5u);
    // Not full: a sixth multi-character item replaces the weakest weaker one, or is refused.
    EXPECT_EQ(ftc_append_cand(e.task(), text, score(15, 50, 1), FTC_SRC_PHRASE, 5), 0);
    EXPECT_EQ(ftc_append_cand(e.task(), text, score(15, 200, 1), FTC_SRC_PHRASE, 6), 1);
    EXPECT_EQ(e.task()->cand_list.count, 5u);
    std::vector<uint32_t> w = distinct_words(6, 1);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(offer_word(w[i], score(15, 10 + i)), 1);
    ASSERT_EQ(e.task()->cand_list.count, 10u);
    // Full with five counted: a new item replaces a weaker one of its own class.
    EXPECT_EQ(offer_word(w[5], score(15, 5)), 0);
    EXPECT_EQ(offer_word(w[5], score(15, 4000)), 1);
    int multi = 0;
    for (const ftc_cand_item& item : sorted())
        multi += ftc_score_chars(e.task(), item.score) > 1;
    EXPECT_EQ(multi, 5);
    e.task()->sentence_mode = 0;
}

}  // namespace
