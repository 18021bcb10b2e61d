/*
 * Drives the pool allocator through its public calls and checks it by its counters, its addresses
 * and its dumps. The allocator's state is global, so the fixture forgets all pools and hooks
 * before and after each test. A test then either hands over a buffer of its own or installs hooks
 * that let the pool take memory from malloc, and those hooks keep a map of what is outstanding to
 * compare with the pool's own counts. The later tests damage free memory on purpose and end with a
 * long seeded run that checks the books after each step.
 */
#include "mempool/mempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/captured_stdout.h"

namespace {

struct Stats {
    int curalloc, maxalloc, totfree, maxfree, nget, nrel;
};
// Returned by value, so a test can keep one snapshot and compare it with a later one.
Stats stats()
{
    Stats s{};
    mp_stats(&s.curalloc, &s.maxalloc, &s.totfree, &s.maxfree, &s.nget, &s.nrel);
    return s;
}
struct StatsE {
    int incr, npool, npget, nprel, ndget, ndrel;
};
StatsE statse()
{
    StatsE s{};
    mp_statse(&s.incr, &s.npool, &s.npget, &s.nprel, &s.ndget, &s.ndrel);
    return s;
}

// Counts what the pool takes from and gives back to the system.
std::map<void*, int> acquired;  // buffer -> size
int released = 0;
void* acquire(int size)
{
    void* p = std::malloc(size);
    acquired[p] = size;
    return p;
}
// A pointer that was never acquired, or is given back twice, is not in the map, so the assertion
// fails. It also returns from this function, so such a pointer is neither counted nor passed to
// free.
void release(void* p)
{
    ASSERT_EQ(acquired.erase(p), 1u);
    released++;
    std::free(p);
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare exact counts, such as two releases after two resizes, so they need the
        // counters to start from zero. Without hooks the pool can serve only from what make_pool
        // gives it.
        mp_poolclr(0);
        mp_ectl(nullptr, nullptr, nullptr, 0);
        acquired.clear();
        released = 0;
    }
    void TearDown() override
    {
        // The pool has to forget its memory before that memory is freed. Blocks already given back
        // have left the map, so the loop frees only the rest. The buffers of make_pool go later,
        // with the fixture.
        mp_poolclr(0);
        for (auto& entry : acquired)
            std::free(entry.first);
        acquired.clear();
    }
    // A first pool of `bytes`, aligned as the system allocator's blocks are.
    void* make_pool(size_t bytes)
    {
        // Rounding up by one element covers sizes that are not a multiple of 8: 256 bytes get 33
        // elements, 264 bytes, of which the pool is told only 256.
        buffers_.emplace_back(bytes / sizeof(uint64_t) + 1);
        void* p = buffers_.back().data();
        mp_pool(p, static_cast<long>(bytes));
        return p;
    }
    // Growing the outer vector moves the inner ones without moving their storage, so pointers to
    // earlier pools stay valid.
    std::vector<std::vector<uint64_t>> buffers_;
};

TEST_F(PoolTest, RequestsAreRoundedToTheUnitPlusAHeaderWithAMinimumBlock)
{
    struct Case {
        long request;
        int block_on_device;  // 4-byte unit
        // With 8-byte units, 100 rounds up to 104 and the 8-byte header makes 112; with 4-byte
        // units it is 100 + 8 = 108. A request of 1 would need only 16 bytes with 8-byte units but
        // gets the minimum block of 24.
        int block_on_host64;  // 8-byte unit
    };
    const Case cases[] = {
        {1, 16, 24}, {7, 16, 24}, {8, 16, 24}, {9, 20, 24}, {16, 24, 24}, {17, 32, 32}, {100, 108, 112},
    };
    make_pool(4096);
    for (const Case& c : cases) {
        // Blocks are kept until the fixture clears the pool, so the difference in curalloc is
        // exactly the one new block.
        int before = stats().curalloc;
        void* block = mp_get(c.request);
        ASSERT_NE(block, nullptr) << c.request;
        int expected = mp_unit == 4 ? c.block_on_device : c.block_on_host64;
        EXPECT_EQ(stats().curalloc - before, expected) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % mp_unit, 0u);
        EXPECT_EQ(mp_usable_size(block), expected - mp_header_size);
    }
    // Zero and negative sizes are refused although the pool still has room.
    EXPECT_EQ(mp_get(0), nullptr);
    EXPECT_EQ(mp_get(-5), nullptr);
}

TEST_F(PoolTest, SplitsHandOutTheHighEndAndBestFitPicksTheSmallestBlock)
{
    char* pool = static_cast<char*>(make_pool(1024));
    // The free block spans 1016 bytes; a 100-byte request takes its top 112.
    char* a = static_cast<char*>(mp_get(100 - mp_header_size));
    // With 8-byte units, the request of 92 rounds up to 96 and takes 104 with its header. The
    // block starts at 1016 - 104 = 912 and the caller's pointer is 8 further, at 920. The last 8
    // bytes of the 1024 never belong to the free block.
    int block = mp_unit == 4 ? 100 : 104;
    EXPECT_EQ(a, pool + 1016 - block + mp_header_size);

    // Free blocks of 200, 64 and 120 bytes between allocated ones: a request
    // that fits 64 and 120 takes the 64.
    void* b200 = mp_get(200 - mp_header_size);
    // The separators stay allocated so that the three freed blocks cannot merge with each other.
    void* sep1 = mp_get(32);
    void* b64 = mp_get(64 - mp_header_size);
    void* sep2 = mp_get(32);
    void* b120 = mp_get(120 - mp_header_size);
    void* sep3 = mp_get(32);
    mp_rel(b200);
    mp_rel(b64);
    mp_rel(b120);
    // With 8-byte units this needs 48 bytes. The 64-byte block would leave 16, less than the
    // minimum of 24, so it is handed out whole and the pointer is its low end; a split would have
    // returned a higher address.
    void* got = mp_get(40);
    EXPECT_EQ(got, b64) << "a whole block when the rest would be too small to keep";
    mp_rel(got);
    void* got2 = mp_get(24);  // 32 or 32: 64 - 32 leaves exactly the minimum or more
    EXPECT_GE(static_cast<char*>(got2), static_cast<char*>(b64) - mp_header_size);
    EXPECT_LT(static_cast<char*>(got2), static_cast<char*>(b64) + 64);
    mp_rel(got2);
    mp_rel(sep1);
    mp_rel(sep2);
    mp_rel(sep3);
    mp_rel(a);
    Stats s = stats();
    EXPECT_EQ(s.curalloc, 0);
    EXPECT_EQ(s.maxfree, 1016) << "every neighbour merged back into one block";
    EXPECT_EQ(s.totfree, 1016);
    EXPECT_EQ(mp_poolv(pool), 1);
}

TEST_F(PoolTest, FreeingTwoNeighboursLeavesOneMergedBlock)
{
    make_pool(4096);
    // Blocks come from the high end, so b lies just below a, and keep separates both from the free
    // space underneath.
    void* a = mp_get(1000);
    void* b = mp_get(1000);
    void* keep = mp_get(1000);
    int block = static_cast<int>(mp_usable_size(a)) + mp_header_size;
    mp_rel(a);
    mp_rel(b);
    Stats s = stats();
    // Each block is 1008 bytes, so the merged one is 2016. The free space below keep is 4088 - 3 *
    // 1008 = 1064, small enough that maxfree has to be the merged block.
    EXPECT_EQ(s.maxfree, 2 * block) << "the two are one block";
    EXPECT_EQ(s.totfree, 4088 - block);
    mp_rel(keep);
}

TEST_F(PoolTest, ResizeKeepsThePrefixAndClearedGetsAreZero)
{
    make_pool(4096);
    auto* block = static_cast<unsigned char*>(mp_get(100));
    for (int i = 0; i < 100; i++)
        block[i] = static_cast<unsigned char>(i + 1);
    // The old pointer must not be used after a resize: the contents are copied and the old block
    // is released.
    auto* smaller = static_cast<unsigned char*>(mp_getr(block, 40));
    ASSERT_NE(smaller, nullptr);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(smaller[i], i + 1);
    auto* larger = static_cast<unsigned char*>(mp_getr(smaller, 400));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(larger[i], i + 1);
    // Shrinking counts as a release as much as growing does, so the two resizes give two.
    EXPECT_EQ(stats().nrel, 2);
    mp_rel(larger);

    // The free fill is 0x55; a cleared get hands out zeros over all it owns.
    auto* dirty = static_cast<unsigned char*>(mp_get(64));
    std::memset(dirty, 0xAB, 64);
    mp_rel(dirty);
    auto* clean = static_cast<unsigned char*>(mp_getz(64));
    for (long i = 0; i < mp_usable_size(clean); i++)
        ASSERT_EQ(clean[i], 0) << i;
    mp_rel(clean);
}

TEST_F(PoolTest, LargeRequestsAreDirectBuffersAndSmallOnesGrowThePool)
{
    mp_ectl(nullptr, acquire, release, 65536);
    // Without any pool, the largest pooled request fills one expansion block.
    void* fits = mp_get(65520);
    ASSERT_NE(fits, nullptr);
    StatsE e = statse();
    EXPECT_EQ(e.npool, 1);
    EXPECT_EQ(e.npget, 1);
    EXPECT_EQ(e.ndget, 0);
    EXPECT_EQ(e.incr, 65536);

    void* direct = mp_get(65521);
    ASSERT_NE(direct, nullptr);
    e = statse();
    EXPECT_EQ(e.npool, 1);
    EXPECT_EQ(e.ndget, 1);
    int total = 65536 + mp_unit;  // rounded request, header and the size word
    // Both are still allocated: the 65528 bytes of the pooled block and the direct buffer.
    EXPECT_EQ(stats().curalloc, 65528 + total);
    std::memset(direct, 1, 65521);
    mp_rel(direct);
    e = statse();
    EXPECT_EQ(e.ndrel, 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(stats().curalloc, 65528);

    // The whole expansion block, free again, goes back: all pools have one size.
    mp_rel(fits);
    e = statse();
    EXPECT_EQ(e.npool, 0);
    EXPECT_EQ(e.nprel, 1);
    EXPECT_EQ(released, 2);

    // A pool of another size marks the increment as mixed.
    make_pool(1 << 20);
    // This takes all but 48 bytes of the pool's free space, so the next request, 112 bytes with
    // 8-byte units, cannot fit and a second pool is acquired.
    void* a = mp_get((1 << 20) - 64);
    void* b = mp_get(100);
    EXPECT_NE(b, nullptr);
    EXPECT_LT(statse().incr, 0);
    EXPECT_EQ(statse().npool, 2);
    mp_rel(a);
    mp_rel(b);
}

TEST_F(PoolTest, CompactionIsAskedUntilItGivesUpThenTheAcquisitionServes)
{
    // Static because the hook has to be a lambda without captures to convert to a function
    // pointer. It outlives the test, so it is cleared first in case the test is repeated.
    static std::vector<int> calls;
    calls.clear();
    mp_ectl(
        [](int size, int attempt) {
            // Folds both arguments into one number: a block of 1008 bytes on attempt 1 becomes
            // 100801. The size passed is the rounded one with its header, not the 1000 asked for.
            calls.push_back(size * 100 + attempt);
            return attempt < 3 ? 1 : 0;
        },
        nullptr, nullptr, 65536);
    make_pool(256);
    EXPECT_EQ(mp_get(1000), nullptr) << "no acquisition function: nothing more to take";
    EXPECT_EQ(calls, (std::vector<int>{100801, 100802, 100803}));
    // The hook installed above would answer 1 to a first attempt, so this 0 is mp_compact's own
    // answer.
    EXPECT_EQ(mp_compact(10, 1), 0);
}

TEST_F(PoolTest, PoolDumpListsEveryBlockAndBufferDumpFoldsRepeats)
{
    void* pool = make_pool(256);
    // 88 bytes make five full rows and a half one: the letters, four rows of 07 and 8 bytes more.
    // The first row of 07 is printed, the other three are folded as 48 bytes, and the short row is
    // printed by itself. The free block is 248 - 96 = 152.
    auto* a = static_cast<unsigned char*>(mp_get(88));  // a 96-byte block
    for (int i = 0; i < 88; i++)
        a[i] = i < 16 ? static_cast<unsigned char>('A' + i) : 0x07;
    EXPECT_EQ(captured_stdout([&] { mp_poold(pool, 1, 0); }),
              "Free block:       size    152 bytes.\n"
              "Allocated buffer: size     96 bytes.\n"
              "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\n"
              "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07                    \n"
              "     (3 lines [48 bytes] identical to above line skipped)\n"
              "07 07 07 07 07 07 07 07                                    \n");

    // One repeated line is printed, not announced.
    std::memset(a + 32, 0x41, 56);
    // Bytes 32 to 55 are now 41 and bytes 56 to 87 are 07. The full rows of 07 at 16 and 64 are
    // not next to each other, so nothing is folded.
    std::memset(a + 56, 0x07, 32);
    EXPECT_EQ(captured_stdout([&] { mp_bufdump(a); }),
              "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\n"
              "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07                    \n"
              "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41    AAAAAAAAAAAAAAAA\n"
              "41 41 41 41 41 41 41 41 07 07 07 07 07 07 07 07    AAAAAAAA        \n"
              "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07                    \n"
              "07 07 07 07 07 07 07 07                                    \n");
    mp_rel(a);
    EXPECT_EQ(captured_stdout([&] { mp_poold(pool, 1, 0); }), "Free block:       size    248 bytes.\n");
}

// Freed space keeps its fill however it merges: with the block below, the
// one above, both or neither, in a pool the gets and releases churn.
TEST_F(PoolTest, FreedBlocksKeepTheFillThroughEveryMerge)
{
    void* pool = make_pool(1 << 17);
    std::vector<unsigned char*> held;
    unsigned seed = 7;
    // Unsigned arithmetic wraps by definition, and the fixed seed gives the same run each time.
    // The upper 16 bits are used because the low bits of such a generator repeat after short
    // periods.
    auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (int step = 0; step < 3000; step++) {
        // Two steps in three allocate on average, so the pool fills up over the run.
        if (held.empty() || next() % 3 != 0) {
            const long size = 1 + next() % 300;
            auto* block = static_cast<unsigned char*>(mp_get(size));
            // A full pool is an expected outcome here, not a failure, so the step is passed over.
            if (block == nullptr)
                continue;
            // The whole usable size is overwritten with a value other than the fill, so any byte
            // the release fails to refill shows up in the pool check.
            std::memset(block, 0xA7, static_cast<size_t>(mp_usable_size(block)));
            held.push_back(block);
        } else {
            const size_t at = next() % held.size();
            mp_rel(held[at]);
            held.erase(held.begin() + static_cast<long>(at));
        }
        if (step % 100 == 0) {
            ASSERT_EQ(mp_poolv(pool), 1) << step;
        }
    }
    // Released in address order: each joins the free space below it.
    std::sort(held.begin(), held.end());
    for (unsigned char* block : held)
        mp_rel(block);
    EXPECT_EQ(mp_poolv(pool), 1);
    EXPECT_EQ(stats().maxfree, (1 << 17) - mp_header_size) << "one free block again";
}

TEST_F(PoolTest, OverwrittenFreeMemoryIsReportedByTheDump)
{
    void* pool = make_pool(256);
    auto* a = static_cast<unsigned char*>(mp_get(8));
    mp_rel(a);
    // The block was released, but its memory still belongs to the test's own buffer, so the write
    // is a valid access. The block merged with the free space below it, which puts this byte in
    // the middle of the 248-byte block.
    a[0] = 0;  // inside the merged block's fill
    // Both dump switches are off, yet the fill is still compared and the damage reported.
    std::string dump = captured_stdout([&] { mp_poold(pool, 0, 0); });
    EXPECT_NE(dump.find("Free block:       size    248 bytes.\n"
                        "(Contents of above free block have been overstored.)\n"),
              std::string::npos)
        << dump;
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, ValidationStopsOnAnOverwrittenOrMislinkedFreeBlock)
{
    // In this style the child process runs the test again from its start up to the death
    // statement. The damage happens in the child only, so the parent's pool is intact for the
    // statements that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* pool = make_pool(512);
    void* keep = mp_get(32);
    auto* freed = static_cast<unsigned char*>(mp_get(32));
    void* keep2 = mp_get(32);
    // It lies between keep and keep2, so it cannot merge, and its links start exactly at this
    // pointer.
    mp_rel(freed);
    EXPECT_EQ(mp_poolv(pool), 1);

    EXPECT_DEATH(
        {
            freed[mp_min_block] = 0x00;
            mp_poolv(pool);
        },
        "free block contents intact");
    EXPECT_DEATH(
        {
            // The free block's forward link, just after its header.
            void** links = reinterpret_cast<void**>(freed);
            links[0] = links;
            mp_poolv(pool);
        },
        "free list links intact");
    // An allocated block stores its size as a negative number and a free one as a positive number,
    // which is how a second release is noticed.
    EXPECT_DEATH(mp_rel(freed), "bsize < 0") << "a second release of one block";
    EXPECT_DEATH(
        {
            // A header overwritten by a write below the block.
            reinterpret_cast<int32_t*>(static_cast<char*>(keep2) - mp_header_size)[1] = 12345;
            mp_rel(keep2);
        },
        "bsize");
    mp_rel(keep);
    mp_rel(keep2);
}

TEST_F(PoolTest, SeededSequenceKeepsTheBooksAfterEveryStep)
{
    mp_ectl(nullptr, acquire, release, 65536);
    std::mt19937 random(20261216);
    struct Live {
        long size;
        unsigned char pattern;
        bool direct;
    };
    std::map<unsigned char*, Live> live;
    long pool_bytes = 0;  // what the pools offer, without their sentinels
    long direct_bytes = 0;
    for (int step = 0; step < 3000; step++) {
        bool get = live.empty() || random() % 100 < 55;
        if (get) {
            // About one request in ten ranges up to 90000 bytes and the rest up to 600, so the run
            // mixes small pooled blocks with direct buffers, which start above 65520.
            long size = 1 + static_cast<long>(random() % 10 == 0 ? random() % 90000 : random() % 600);
            StatsE before = statse();
            auto* block = static_cast<unsigned char*>(mp_get(size));
            ASSERT_NE(block, nullptr);
            StatsE after = statse();
            // A new pool adds 65528 bytes with the 8-byte header size, and a get that needed no
            // new pool adds 0.
            pool_bytes += (after.npget - before.npget) * (65536 - mp_header_size);
            bool direct = after.ndget > before.ndget;
            if (direct)
                direct_bytes += mp_usable_size(block) + mp_direct_header_size;
            unsigned char pattern = static_cast<unsigned char>(random());
            std::memset(block, pattern, size);
            live[block] = {size, pattern, direct};
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            for (long i = 0; i < it->second.size; i++)
                ASSERT_EQ(it->first[i], it->second.pattern) << "block contents lost at step " << step;
            StatsE before = statse();
            // The usable size has to be read before the release, as the block may already be back
            // with the system afterwards.
            if (it->second.direct)
                direct_bytes -= mp_usable_size(it->first) + mp_direct_header_size;
            mp_rel(it->first);
            pool_bytes -= (statse().nprel - before.nprel) * (65536 - mp_header_size);
            live.erase(it);
        }
        Stats s = stats();
        StatsE e = statse();
        ASSERT_EQ(s.nget - s.nrel, static_cast<int>(live.size())) << step;
        // curalloc includes direct buffers, so they are taken out first. What is left, with the
        // free bytes, must equal what the pools offer.
        ASSERT_EQ(s.curalloc - direct_bytes + s.totfree, pool_bytes) << step;
        ASSERT_GE(s.maxalloc, s.curalloc);
        ASSERT_EQ(e.npool, e.npget - e.nprel);
        // Each block taken from the system is either a pool or a direct buffer.
        ASSERT_EQ(e.ndget - e.ndrel + e.npool, static_cast<int>(acquired.size()));
        for (auto& entry : acquired) {
            // The size alone tells pools apart: the smallest direct buffer is larger than 65536,
            // since 65521 bytes already need 65536 plus a unit.
            if (entry.second == 65536) {
                ASSERT_EQ(mp_poolv(entry.first), 1) << step;
            }
        }
    }
    for (auto& entry : live)
        mp_rel(entry.first);
    EXPECT_EQ(stats().curalloc, 0);
    EXPECT_EQ(statse().npool, 0) << "every expansion block went back once empty";
}

}  // namespace
