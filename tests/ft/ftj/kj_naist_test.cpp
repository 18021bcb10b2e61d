// The engine over real data: NAIST-jdic's words (mecab-naist-jdic-eucjp)
// turned into a listing by tools/dict/naist_words.py and written by kj-write
// as a type-0 word list (no readings in stems, exact searches only) and a
// type-4 prediction list, once per build tree. Every expectation comes from
// the listing, never from the image.
#include "tests/ft/ftj/kj_model.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

const char kCsv[] = "/usr/share/mecab/dic/naist-jdic-eucjp/naist-jdic.csv";

// Made by the build (the target kj_naist_images) when the package is there.
std::string made(const std::string& name)
{
    return std::string(KQ_BUILD_DIR) + "/dict/" + name;
}

std::string listing_path()
{
    return made("naist-words.txt");
}

std::string image_path(int type)
{
    return made("naist-type" + std::to_string(type) + ".img");
}

// The listing, read once per test program and never freed: releasing
// 300,000 words one by one at exit costs seconds under the sanitizers.
const std::vector<KjWord>& words()
{
    static const auto* listed = [] {
        std::ifstream in(listing_path(), std::ios::binary);
        return new std::vector<KjWord>(kj_read_listing(in));
    }();
    return *listed;
}

const KjModel& model()
{
    static const auto* m = new KjModel(words());
    return *m;
}

#define NEED_NAIST()                                                                              \
    do {                                                                                          \
        if (access(kCsv, R_OK) != 0)                                                              \
            GTEST_SKIP() << "mecab-naist-jdic-eucjp missing";                                     \
        ASSERT_EQ(access(image_path(4).c_str(), R_OK), 0) << "the build makes it: kj_naist_images"; \
    } while (0)

// 2,000 prefixes of listed readings, each of one to all of its characters.
std::vector<std::u16string> sampled_prefixes()
{
    std::mt19937 random(48);
    std::vector<std::u16string> prefixes;
    const auto& stored = model().stored();
    while (prefixes.size() < 2000) {
        const std::u16string& r = stored[random() % stored.size()]->reading;
        prefixes.push_back(r.substr(0, 1 + random() % r.size()));
    }
    return prefixes;
}

// Forward ranges of thousands of words are compared over their first 20
// words, what the keypad takes of a forward search.
constexpr int kCompared = 20;

TEST(KjNaist, ListingHoldsTheDictionarysWords)
{
    NEED_NAIST();
    // Proper nouns, numerals, symbols, particles and auxiliaries are out;
    // readings of at most 12 kana.
    EXPECT_GT(words().size(), 300000u);
    size_t readings = 0;
    const KjWord* last = nullptr;
    for (const KjWord* w : model().stored()) {
        EXPECT_LE(w->reading.size(), 12u);
        if (last == nullptr || last->reading != w->reading)
            ++readings;
        last = w;
    }
    EXPECT_GT(readings, 100000u);
}

TEST(KjNaist, ExactSearchOfEveryReadingGivesItsWordsInGroupOrder)
{
    NEED_NAIST();
    std::string image = read_file(image_path(0));
    ASSERT_FALSE(image.empty());
    auto e = kj_engine();
    e->add(0, image, 100, 400);
    int failures = 0;
    size_t readings = 0;
    const auto& stored = model().stored();
    for (size_t i = 0; i < stored.size() && failures < 5; ++i) {
        if (i > 0 && stored[i - 1]->reading == stored[i]->reading)
            continue;
        ++readings;
        const std::u16string& r = stored[i]->reading;
        auto got = e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, r);
        auto want = model().exact(r, 100, 400);
        if (got != want) {
            ++failures;
            ADD_FAILURE() << kj_utf8(r) << "\ngot:\n" << describe(got) << "want:\n" << describe(want);
        }
    }
    EXPECT_GT(readings, 100000u);
    // No forward search in a list without readings in its stems.
    EXPECT_EQ(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か"), std::vector<KjHit>{});
}

TEST(KjNaist, ForwardSearchesByValueAndByReading)
{
    NEED_NAIST();
    std::string image = read_file(image_path(4));
    ASSERT_FALSE(image.empty());
    auto e = kj_engine();
    e->add(0, image, 100, 400);
    int failures = 0;
    for (const std::u16string& p : sampled_prefixes()) {
        for (uint8_t mode : {KJ_MODE_FREQUENCY, KJ_MODE_READING}) {
            auto got = e->run(KJ_OP_FORWARD, mode, p, kCompared);
            auto want = model().forward(p, mode, 100, 400, kCompared);
            if (got != want && ++failures <= 5)
                ADD_FAILURE() << kj_utf8(p) << " mode " << int{mode} << "\ngot:\n"
                              << describe(got) << "want:\n"
                              << describe(want);
        }
    }
    EXPECT_EQ(failures, 0);
}

// Typing every sampled prefix, a character at a time, in four quarters (one
// test each, to keep each within its time).
class KjNaistTyping : public testing::TestWithParam<int> {};

TEST_P(KjNaistTyping, PrefixesTypedThroughTheCacheGiveTheUncachedWords)
{
    NEED_NAIST();
    std::string image = read_file(image_path(4));
    ASSERT_FALSE(image.empty());
    auto e = kj_engine();
    e->add(0, image, 100, 400, true);
    int failures = 0;
    const std::vector<std::u16string> prefixes = sampled_prefixes();
    const size_t quarter = prefixes.size() / 4;
    for (size_t i = GetParam() * quarter; i < (GetParam() + 1) * quarter; ++i) {
        const std::u16string& p = prefixes[i];
        for (size_t n = 1; n <= p.size(); ++n) {
            const std::u16string typed = p.substr(0, n);
            auto got = e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, typed, kCompared + 1);
            // The first word comes twice: once from the fresh cache, once
            // from its re-ranking.
            auto want = model().forward(typed, KJ_MODE_FREQUENCY, 100, 400, kCompared);
            if (!want.empty())
                want.insert(want.begin(), want.front());
            if (got != want && ++failures <= 5)
                ADD_FAILURE() << kj_utf8(typed) << "\ngot:\n" << describe(got) << "want:\n" << describe(want);
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Quarters, KjNaistTyping, testing::Values(0, 1, 2, 3));

// The inputs of bench/kj_search_bench.cpp: 500 readings drawn from the
// listed readings in sorted order, each typed a character at a time and 20
// words taken per keystroke. At every prefix the search through the slot's
// cache gives the words of the search without one, its first word once more
// (the fresh cache's first take and its re-ranking both deliver it).
TEST(KjNaist, TheBenchmarksTypedReadingsGiveTheSameWordsWithAndWithoutTheCache)
{
    NEED_NAIST();
    std::string image = read_file(image_path(4));
    ASSERT_FALSE(image.empty());
    auto cached = kj_engine();
    cached->add(0, image, 100, 400, true);
    auto plain = kj_engine();
    plain->add(0, image, 100, 400);
    std::vector<std::u16string> readings;
    for (const KjWord& w : words())
        readings.push_back(w.reading);
    std::sort(readings.begin(), readings.end());
    readings.erase(std::unique(readings.begin(), readings.end()), readings.end());
    std::mt19937 random(48);
    int failures = 0;
    size_t keystrokes = 0;
    for (int i = 0; i < 500; ++i) {
        const std::u16string& r = readings[random() % readings.size()];
        for (size_t n = 1; n <= r.size(); ++n, ++keystrokes) {
            const std::u16string typed = r.substr(0, n);
            auto want = plain->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, typed, kCompared);
            if (!want.empty())
                want.insert(want.begin(), want.front());
            auto got = cached->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, typed, kCompared + 1);
            if (got != want && ++failures <= 5)
                ADD_FAILURE() << kj_utf8(typed) << "\ngot:\n" << describe(got) << "want:\n" << describe(want);
        }
    }
    EXPECT_GT(keystrokes, 1000u);
    EXPECT_EQ(failures, 0);
}

TEST(KjNaist, DumperListsTheListing)
{
    NEED_NAIST();
    std::string image = image_path(4);
    ASSERT_FALSE(image.empty());
    ToolResult d = run_tool({"python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/kj_dump.py", image});
    ASSERT_EQ(d.status, 0) << d.err;
    std::istringstream out(d.out);
    std::string line;
    size_t i = 0, mismatches = 0;
    const auto& stored = model().stored();
    while (std::getline(out, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        ASSERT_LT(i, stored.size());
        KjWord shown = *stored[i++];
        shown.notation = KjModel::notation_of(shown);
        shown.katakana = false;
        if (line != kj_listing_line(shown) && ++mismatches <= 5)
            ADD_FAILURE() << "word " << i << ": " << line << " / " << kj_listing_line(shown);
    }
    EXPECT_EQ(i, stored.size());
}

}  // namespace
