// The binary search, the in-place sort, and the frequency scaling, the
// latter against a big-integer model in python3.
#include "ft/ft_search.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks ft_bsearch against a table of exact result positions, ft_sort against std::stable_sort on
// random elements, and ft_base_freq against fixed values and a Python script. The two comparators
// give the negative, zero or positive answer of C callbacks and are handed to the routines under
// test. This counter is shared by compare_int and the search test, which uses it to show that an
// empty array leads to no comparison.
int compares = 0;

int compare_int(const void* key, const void* element)
{
    ++compares;
    int a = *static_cast<const int*>(key), b = *static_cast<const int*>(element);
    return a < b ? -1 : a > b ? 1 : 0;
}

TEST(FtBsearch, FindsByHalvingAndAnswersTheFirstEqualElementReached)
{
    const int sorted[] = {1, 7, 7, 7, 9, 9, 9, 9};
    const int same[] = {7, 7, 7, 7, 7};
    struct Row {
        const int* base;
        uint32_t count;
        int key;
        int index;  // -1: not found
    } rows[] = {
        {sorted, 8, 1, 0},  {sorted, 8, 9, 4}, {sorted, 8, 7, 2}, {sorted, 8, 0, -1},
        {sorted, 8, 8, -1}, {sorted, 8, 10, -1}, {same, 5, 7, 2},   {sorted, 1, 1, 0},
    };
    for (const Row& r : rows) {
        // The expected positions fit probing the middle of a half-open range: for 7 among eight
        // elements, index 4 holds 9, so the range shrinks to the first four and index 2 answers,
        // though 1 and 3 hold 7 too.
        const void* found = ft_bsearch(&r.key, r.base, r.count, sizeof(int), compare_int);
        EXPECT_EQ(found, r.index < 0 ? nullptr : r.base + r.index) << r.key;
    }
    // The rows above raised the counter, so it starts over here.
    compares = 0;
    int key = 1;
    EXPECT_EQ(ft_bsearch(&key, sorted, 0, sizeof(int), compare_int), nullptr);
    EXPECT_EQ(compares, 0);
}

// An element of an odd size: a key and a payload that must travel with it.
struct Odd {
    uint32_t key;
    char payload[9];
};

int compare_odd(const void* a, const void* b)
{
    uint32_t x = static_cast<const Odd*>(a)->key, y = static_cast<const Odd*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(FtSort, SortsInPlaceAsStdSortDoesWithThePayloads)
{
    std::mt19937 rng(7);
    for (uint32_t count : {0u, 1u, 2u, 3u, 200u, 1001u}) {
        for (uint32_t range : {3u, 1000000u}) {  // many equal keys, and few
            std::vector<Odd> items(count);
            for (Odd& o : items) {
                o.key = rng() % range;
                // The payload depends on the key alone, so equal keys carry equal payloads and
                // ft_sort need not keep their order; the odd multiplier gives different keys
                // different payloads.
                std::snprintf(o.payload, sizeof(o.payload), "%08x", o.key * 2654435761u);
            }
            std::vector<Odd> expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Odd& a, const Odd& b) { return a.key < b.key; });
            ft_sort(items.data(), count, sizeof(Odd), compare_odd);
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(items[i].key, expected[i].key) << count << " at " << i;
                ASSERT_STREQ(items[i].payload, expected[i].payload) << count << " at " << i;
            }
        }
    }
}

TEST(FtBaseFreq, AgreesWithABigIntegerModelAlsoWhereItHalves)
{
    EXPECT_EQ(ft_base_freq(4095, 100), 100u);
    EXPECT_EQ(ft_base_freq(2047, 2047), 4095u);
    EXPECT_EQ(ft_base_freq(10, 5), 2047u);
    EXPECT_EQ(uint64_t{SRC_VALUE_MAX} * 4095, 4293914625u);
    // A total that halves to nothing answers 0 rather than dividing by it.
    EXPECT_EQ(ft_base_freq(0, 5), 0u);
    // The value halves twice, to 0x80000, while the total 1 is already 0 after the first halving.
    EXPECT_EQ(ft_base_freq(1, 0x200000), 0u);

    const uint32_t values[] = {0, 1, 2047, 4095, 0xFFFFE, 0xFFFFF, 0x100000, 0x100001, 0x3FFFFF, 0x12345678, 0xFFFFFFFF};
    const uint32_t totals[] = {1, 2, 3, 2047, 4095, 0xFFFFF, 0x100000, 0x200001, 0x7FFFFFFF, 0xFFFFFFFF};
    std::ostringstream pairs;
    std::vector<std::pair<uint32_t, uint32_t>> grid;
    for (uint32_t t : totals)
        for (uint32_t v : values) {
            pairs << t << ' ' << v << '\n';
            // Keeps the order of the lines sent, as the answers come back without their pair.
            grid.push_back({t, v});
        }
    // Python's integers cannot overflow, so the product is exact. Total 0x200001 with value
    // 0x100001 halves once to 0x100000 and 0x80000, and 0x80000 * 4095 // 0x100000 gives 2047.
    const char* model =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    t, v = map(int, line.split())\n"
        "    while v > 0xFFFFF:\n"
        "        v //= 2\n"
        "        t //= 2\n"
        "    print(0 if t == 0 else v * 4095 // t)\n";
    ToolResult r = run_tool({"/usr/bin/python3", "-c", model}, pairs.str());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream expected(r.out);
    for (auto [t, v] : grid) {
        uint64_t want = 0;
        ASSERT_TRUE(expected >> want);
        EXPECT_EQ(ft_base_freq(t, v), want) << "total " << t << ", value " << v;
    }
}

}  // namespace
