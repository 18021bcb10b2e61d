// Gesture queries: the check of the points, the conversion, and the score of
// a word placed along them (anchors, halvings, double letters, the end check).
#include "ft/fto/fto_slide.h"
#include "tests/ft/fto/fto_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using Words = std::vector<std::string>;

// One key per letter: U+E061 'a' .. U+E07A 'z'; U+E040 carries x (primary) and y.
uint16_t key(char16_t letter)
{
    return static_cast<uint16_t>(0xE061 + (letter - u'a'));
}

std::string gesture_image()
{
    AlphaSource s = alpha_source({{u"book", 500}, {u"bok", 400}, {u"bo", 0}, {u"ac", 300}});
    const std::u16string letters = u"abcdefghijk";
    for (size_t k = 2; k <= letters.size(); ++k)
        s.words.push_back({letters.substr(0, k), 1000});
    s.alphabet = u"abcdefghijklmnopqrstuvwxyz";
    for (char16_t c = u'a'; c <= u'z'; ++c)
        s.keys.push_back({key(c), std::u16string(1, c)});
    s.keys.push_back({0xE040, u"xy"});
    return alpha_ldb_write(s);
}

std::vector<kbo_slide_point> points(const std::u16string& letters, const std::string& anchors)
{
    std::vector<kbo_slide_point> p;
    for (size_t i = 0; i < letters.size(); ++i)
        p.push_back({key(letters[i]), static_cast<uint8_t>(anchors[i] == '1'), 50});
    return p;
}

class AlphaGesture : public ::testing::Test {
protected:
    AlphaEngine engine_{gesture_image()};

    // The score of a word after a gesture query over the points.
    uint32_t score(const std::vector<kbo_slide_point>& p, const std::u16string& word, uint32_t freq,
                   uint32_t level = 0)
    {
        EXPECT_EQ(gesture_page(engine_.handle(), p).code, KB_OK);
        return fto_slide_match_cand(engine_.task(), reinterpret_cast<const uint16_t*>(word.c_str()),
                                    static_cast<int>(word.size()), freq, level);
    }
};

TEST_F(AlphaGesture, PointsAreCheckedBeforeTheyAreConverted)
{
    kb_handle h = engine_.handle();
    std::vector<kbo_slide_point> many(256, kbo_slide_point{key(u'a'), 0, 1});
    struct Row {
        const char* what;
        std::vector<kbo_slide_point> p;
        int code;
    } rows[] = {
        {"one point", {{key(u'a'), 1, 1}}, KB_ERR_BAD_ARG},
        {"256 points", many, KB_ERR_BAD_ARG},
        {"255 points", std::vector<kbo_slide_point>(many.begin() + 1, many.end()), KB_OK},
        {"a code of 0", {{key(u'a'), 1, 1}, {0, 0, 1}}, KB_ERR_BAD_ARG},
        {"weight 0", {{key(u'a'), 1, 1}, {key(u'b'), 0, 0}}, KB_ERR_BAD_ARG},
        {"weight 101", {{key(u'a'), 1, 1}, {key(u'b'), 0, 101}}, KB_ERR_BAD_ARG},
        {"anchor 2", {{key(u'a'), 2, 1}, {key(u'b'), 0, 1}}, KB_ERR_BAD_ARG},
        {"a point off the keys", {{key(u'a'), 1, 1}, {u'b', 0, 100}}, KB_ERR_BAD_INPUT},
    };
    for (const Row& r : rows)
        EXPECT_EQ(gesture_page(h, r.p).code, r.code) << r.what;
    // A gesture without its points is refused, not read.
    kbo_query_info q;
    std::memset(&q, 0, sizeof(q));
    q.mode = KBO_MODE_AS_STORED;
    q.count = 10;
    q.slide_magic = KBO_SLIDE_MAGIC;
    q.slide_count = 3;
    kbo_result_info result;
    std::memset(&result, 0, sizeof(result));
    EXPECT_EQ(iKBO_query(h, &q, &result), KB_ERR_BAD_ARG);

    // Without a keymap no point is on a key.
    kb_keymap refused;
    std::memset(&refused, 0, sizeof(refused));
    refused.count = 1;
    refused.keys[0].key = 0xE100;
    refused.keys[0].symbols[0] = u'a';
    EXPECT_EQ(iKB_set_keymap(h, 0, &refused), KB_ERR_BAD_ARG);
    EXPECT_EQ(gesture_page(h, points(u"ab", "11")).code, KB_ERR_BAD_INPUT);
}

TEST_F(AlphaGesture, KPrimaryLettersOnKAnchorsScoreFrequencyTimesFourToTheK)
{
    const std::u16string letters = u"abcdefghijk";
    for (size_t k = 2; k <= letters.size(); ++k) {
        std::u16string word = letters.substr(0, k);
        std::vector<kbo_slide_point> p = points(word, std::string(k, '1'));
        uint64_t product = std::min<uint64_t>(uint64_t{1} << (2 * k), 0x1FFFF);  // capped from k = 9 on
        EXPECT_EQ(score(p, word, 1000), 1000 * product) << k;
        Page page = gesture_page(engine_.handle(), p);
        EXPECT_EQ(std::count(page.words.begin(), page.words.end(), word), 1) << k;
    }
    // A user level lifts the base, up to 0x7FFF.
    EXPECT_EQ(score(points(u"ab", "11"), u"ab", 1000, 2), (2 * 1023 + 1000) * 16u);
    EXPECT_EQ(score(points(u"ab", "11"), u"ab", 2047, 31), 0x7FFFu * 16);
}

TEST_F(AlphaGesture, MissedAnchorsAndLettersElsewhereHalveTheProduct)
{
    struct Row {
        const char* what;
        std::u16string gesture;
        std::string anchors;
        std::u16string word;
        uint32_t product;
    } rows[] = {
        {"one letter off the anchors", u"abc", "101", u"abc", 4 * 2 * 4 / 2},
        {"one anchor without a letter", u"abc", "111", u"ac", 4 * 4 / 2},
        {"two letters off, one anchor", u"abc", "001", u"abc", 2 * 2 * 4 / 2},
        {"no anchors, no halving", u"bok", "000", u"bok", 2 * 2 * 2},
        {"a double letter on one point counts once", u"bok", "111", u"book", 4 * 4 * 4},
        {"a double letter on two points counts twice", u"book", "1111", u"book", 4 * 4 * 4 * 4},
        {"the single letter then misses an anchor", u"book", "1111", u"bok", 4 * 4 * 4 / 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(score(points(r.gesture, r.anchors), r.word, 10), 10 * r.product) << r.what;
}

TEST_F(AlphaGesture, WordsThatDoNotFollowTheGestureAreNotOffered)
{
    struct Row {
        const char* what;
        std::u16string gesture;
        std::string anchors;
        std::u16string word;
    } rows[] = {
        {"first letter off the first key", u"bok", "111", u"ok"},
        {"a letter past the last point", u"bo", "11", u"bok"},
        {"ends before the last anchor's span", u"bok", "111", u"bo"},
        {"no anchors: ends before the last point", u"bok", "000", u"bo"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(score(points(r.gesture, r.anchors), r.word, 10), 0u) << r.what;
    // A dictionary word of frequency 0 scores 0 and is left out.
    EXPECT_EQ(score(points(u"bo", "11"), u"bo", 0), 0u);
    Page page = gesture_page(engine_.handle(), points(u"bo", "11"));
    EXPECT_EQ(utf8_all(page.words), Words{});
    EXPECT_EQ(utf8_all(gesture_page(engine_.handle(), points(u"bok", "101")).words), (Words{"book", "bok"}));
}

TEST_F(AlphaGesture, ALettersGradeIsTwoForPrimaryOneForSecondary)
{
    fto_task* t = engine_.task();
    EXPECT_EQ(fto_slide_match_symbol(t, 0xE040, u'x'), 2);
    EXPECT_EQ(fto_slide_match_symbol(t, 0xE040, u'y'), 1);
    EXPECT_EQ(fto_slide_match_symbol(t, 0xE040, u'z'), 0);
    EXPECT_EQ(fto_slide_match_symbol(t, u'x', u'x'), 0);
    // The spans of an anchor: the neighbours whose key's first letter is one of its letters.
    std::vector<kbo_slide_point> p = {
        {key(u'b'), 0, 1}, {0xE040, 0, 1}, {key(u'x'), 1, 1}, {0xE040, 0, 1}, {key(u'x'), 0, 1}, {key(u'c'), 0, 1}};
    ASSERT_EQ(gesture_page(engine_.handle(), p).code, KB_OK);
    EXPECT_EQ(t->slide.anchor_count, 1u);
    EXPECT_EQ(t->slide.anchors[0], 2);
    EXPECT_EQ(t->slide.back_span[2], 1);
    EXPECT_EQ(t->slide.forward_span[2], 2);
    EXPECT_EQ(t->min_len, 0);
    EXPECT_EQ(t->max_len, 31);
}

// The walk offers words that share their first letters one after the
// other, and the scoring keeps how the shared letters were placed: a word
// scores the same whichever word came before it, also when the shared
// letters were the other word's last, or where the other word failed.
TEST_F(AlphaGesture, AWordScoresAloneAsAfterAnyOtherWord)
{
    // The second gesture ends past its only anchor: a last letter that runs
    // off the points skips the end check, one that does not, fails it.
    const std::vector<kbo_slide_point> gestures[] = {
        {{key(u'b'), 1, 1}, {key(u'o'), 0, 1}, {key(u'o'), 0, 1}, {0xE040, 1, 1}, {key(u'k'), 0, 1}, {key(u'c'), 1, 1}},
        {{key(u'b'), 1, 1}, {key(u'o'), 0, 1}, {key(u'k'), 0, 1}, {0xE040, 0, 1}},
    };
    const std::u16string words[] = {u"book", u"boo",  u"bo",    u"bok",  u"boxy", u"boy",  u"boyk", u"bx",
                                    u"by",   u"boc",  u"bock",  u"ab",   u"bb",   u"b",    u"bookc", u"boyc",
                                    u"bz",   u"bzc",  u"boxc",  u"boxk", u"bkc",  u"bc",   u"boky", u"bokyk",
                                    u"bokyy", u"bokx"};
    fto_task* t = engine_.task();
    auto scored = [&](const std::u16string& w) {
        return fto_slide_match_cand(t, reinterpret_cast<const uint16_t*>(w.c_str()), static_cast<int>(w.size()), 100,
                                    0);
    };
    auto alone = [&](const std::u16string& w) {
        t->slide.memo_length = 0;
        t->slide.memo_valid = 0;
        t->slide.memo_fail = -1;
        return scored(w);
    };
    for (const auto& p : gestures) {
        ASSERT_EQ(gesture_page(engine_.handle(), p).code, KB_OK);
        int matched = 0;
        for (const std::u16string& second : words) {
            uint32_t expected = alone(second);
            matched += expected != 0;
            for (const std::u16string& first : words) {
                alone(first);
                EXPECT_EQ(scored(second), expected) << std::string(first.begin(), first.end()) << " then "
                                                    << std::string(second.begin(), second.end());
            }
        }
        EXPECT_GE(matched, 3);
    }
}

}  // namespace
