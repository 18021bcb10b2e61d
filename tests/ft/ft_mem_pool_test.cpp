// The memory functions and the block pool: the stack order of its blocks, the
// heap fallback, and frees of what the pool never handed out.
#include "ft/ft_mem.h"
#include "ft/ft_mem_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The unique_ptr destroys the pool even when a failed ASSERT leaves the test early.
struct PoolDeleter {
    void operator()(ft_mem_pool* pool) const { ft_mem_pool_destroy(pool); }
};
using Pool = std::unique_ptr<ft_mem_pool, PoolDeleter>;

bool in_area(const ft_mem_pool* pool, const void* p)
{
    // The addresses are compared as integers, because relational operators on pointers into
    // unrelated blocks have no specified result. The end is exclusive.
    auto at = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(pool->base);
    return at >= start && at < start + pool->block_count * pool->block_size;
}

int block_of(const ft_mem_pool* pool, const void* p)
{
    // Division rounds down, so a pointer inside a block gives that block's index; the result means
    // nothing for a pointer outside the area.
    return static_cast<int>((static_cast<const uint8_t*>(p) - pool->base) / pool->block_size);
}

// What a free that must change nothing compares.
struct PoolState {
    uint32_t used;
    std::vector<uint8_t> in_use;
    std::vector<uint16_t> free_stack;
    bool operator==(const PoolState& o) const
    {
        return used == o.used && in_use == o.in_use && free_stack == o.free_stack;
    }
};

PoolState state_of(const ft_mem_pool* pool)
{
    // Whole arrays are copied, not just the live part of the free stack, so a stray write to an
    // entry past the top shows up too.
    return {pool->used, std::vector<uint8_t>(pool->in_use, pool->in_use + pool->block_count),
            std::vector<uint16_t>(pool->free_stack, pool->free_stack + pool->block_count)};
}

TEST(FtMemory, FileNameIsWhatFollowsTheLastSeparator)
{
    struct Row {
        const char* path;
        const char* name;
    } rows[] = {
        {"ft/ftc/ftc_task.cpp", "ftc_task.cpp"}, {"C:\\src\\ft\\ft_link.c", "ft_link.c"},
        {"mixed/dir\\file.c", "file.c"},          {"plain.cpp", "plain.cpp"},
        {"folder/", ""},                          {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(ft_get_filename(r.path), r.name) << r.path;
}

TEST(FtMemory, ReallocKeepsTheContents)
{
    char* p = static_cast<char*>(FT_MALLOC(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    // The growth from 4 to 4096 bytes makes a move likely, and the string's terminator is among
    // the 4 bytes that must survive it.
    p = static_cast<char*>(FT_REALLOC(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    FT_FREE(p);
}

TEST(FtMemPool, BlockSizesAreRoundedUpToFour)
{
    struct Row {
        uint16_t requested, block_size;
    } rows[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {32, 32}, {65532, 65532}};
    for (const Row& r : rows) {
        Pool pool(ft_mem_pool_create(r.requested, 2));
        ASSERT_NE(pool, nullptr) << r.requested;
        EXPECT_EQ(pool->block_size, r.block_size);
        EXPECT_EQ(pool->alloc, ft_mem_pool_alloc);
        EXPECT_EQ(pool->release, ft_mem_pool_free);
        uint8_t* a = static_cast<uint8_t*>(ft_mem_pool_alloc(pool.get(), r.requested));
        uint8_t* b = static_cast<uint8_t*>(ft_mem_pool_alloc(pool.get(), r.requested));
        // Of two blocks the first one handed out is the upper, so the difference of the addresses
        // is exactly one block: for a request of 5, a lies 8 bytes above b.
        EXPECT_EQ(a - b, r.block_size);
    }
    // A size of 0 or one that rounds past 16 bits has no block size.
    EXPECT_EQ(ft_mem_pool_create(0, 4), nullptr);
    // 65532 is the largest multiple of 4 that 16 bits hold; 65533 would round up to 65536.
    EXPECT_EQ(ft_mem_pool_create(65533, 4), nullptr);
}

TEST(FtMemPool, BlocksComeFromTheTopOfTheFreeStack)
{
    Pool pool(ft_mem_pool_create(3, 4));
    void* first = ft_mem_pool_alloc(pool.get(), 3);
    void* second = ft_mem_pool_alloc(pool.get(), 1);
    // A new pool's stack has the highest index on top, so its four blocks go out as 3, 2, 1, 0.
    EXPECT_EQ(block_of(pool.get(), first), 3);
    EXPECT_EQ(block_of(pool.get(), second), 2);
    ft_mem_pool_free(pool.get(), first);
    EXPECT_EQ(ft_mem_pool_alloc(pool.get(), 4), first);
    ft_mem_pool_free(pool.get(), second);
    ft_mem_pool_free(pool.get(), first);
    // Freed 2 then 3: 3 is on top.
    EXPECT_EQ(ft_mem_pool_alloc(pool.get(), 4), first);
    EXPECT_EQ(ft_mem_pool_alloc(pool.get(), 4), second);
    EXPECT_EQ(pool->used, 2u);
}

TEST(FtMemPool, WhatDoesNotFitComesFromTheHeapAndGoesBackThere)
{
    Pool pool(ft_mem_pool_create(32, 2));
    // One byte over the block size goes to the heap although both blocks are free; the later
    // request of 8 fits but finds none left.
    void* large = ft_mem_pool_alloc(pool.get(), 33);
    EXPECT_FALSE(in_area(pool.get(), large));
    void* a = ft_mem_pool_alloc(pool.get(), 32);
    void* b = ft_mem_pool_alloc(pool.get(), 32);
    void* overflow = ft_mem_pool_alloc(pool.get(), 8);
    EXPECT_TRUE(in_area(pool.get(), a));
    EXPECT_TRUE(in_area(pool.get(), b));
    EXPECT_FALSE(in_area(pool.get(), overflow));
    std::memset(large, 1, 33);
    std::memset(overflow, 1, 8);
    PoolState full = state_of(pool.get());
    // Heap blocks go to the heap (the leak checker sees any that does not).
    ft_mem_pool_free(pool.get(), large);
    ft_mem_pool_free(pool.get(), overflow);
    EXPECT_EQ(state_of(pool.get()), full);
    ft_mem_pool_free(pool.get(), a);
    ft_mem_pool_free(pool.get(), b);
    EXPECT_EQ(pool->used, 0u);
}

TEST(FtMemPool, FreeingWhatThePoolDidNotHandOutChangesNothing)
{
    Pool pool(ft_mem_pool_create(32, 4));
    uint8_t* blocks[3];
    for (uint8_t*& b : blocks)
        b = static_cast<uint8_t*>(ft_mem_pool_alloc(pool.get(), 32));
    ft_mem_pool_free(pool.get(), blocks[2]);  // block 1: handed out and back
    // Blocks go out from the top, so blocks[0], blocks[1] and blocks[2] are 3, 2 and 1, and block
    // 0 was never handed out. The last block starts at byte 96 and the area's last byte is 127.
    uint8_t* last_block = pool->base + 3 * 32;
    ASSERT_EQ(block_of(pool.get(), blocks[0]), 3);
    struct Row {
        const char* what;
        void* pointer;
    } rows[] = {
        {"inside the first block", pool->base + 4},
        {"inside the last block", last_block + 8},
        {"the last byte of the area", last_block + 31},
        {"a block freed already", blocks[2]},
        {"a block never handed out", pool->base},
    };
    PoolState before = state_of(pool.get());
    for (const Row& r : rows) {
        ft_mem_pool_free(pool.get(), r.pointer);
        EXPECT_EQ(state_of(pool.get()), before) << r.what;
    }
    // The two blocks still out must be released normally after the refused frees, which brings
    // used from 2 to 0.
    ft_mem_pool_free(pool.get(), blocks[0]);
    ft_mem_pool_free(pool.get(), blocks[1]);
    EXPECT_EQ(pool->used, 0u);
}

TEST(FtMemPool, ACacheSizedPoolServesEveryBlockAgainAfterShuffledFrees)
{
    // The Japanese engine's caches: 512 blocks of 32 bytes.
    Pool pool(ft_mem_pool_create(32, 512));
    std::vector<void*> blocks;
    for (int i = 0; i < 512; ++i) {
        blocks.push_back(ft_mem_pool_alloc(pool.get(), 32));
        ASSERT_TRUE(in_area(pool.get(), blocks.back()));
    }
    // A repeatable shuffle: swapping keeps every block in the list exactly once. 7919 leaves 239
    // modulo 512, so index 1 trades with 239 and index 2 with 478.
    for (size_t i = 0; i < blocks.size(); ++i)
        std::swap(blocks[i], blocks[(i * 7919) % blocks.size()]);
    for (void* b : blocks)
        ft_mem_pool_free(pool.get(), b);
    EXPECT_EQ(pool->used, 0u);
    // They come back the last freed first.
    for (int i = 511; i >= 0; --i)
        ASSERT_EQ(ft_mem_pool_alloc(pool.get(), 32), blocks[i]) << i;
    EXPECT_EQ(pool->used, 512u);
    // With all 512 blocks out, the 513th request falls back to the heap.
    void* spill = ft_mem_pool_alloc(pool.get(), 32);
    EXPECT_FALSE(in_area(pool.get(), spill));
    ft_mem_pool_free(pool.get(), spill);
}

}  // namespace
