// The engines' block pool shaped as the Japanese engine's caches (512 blocks
// of 32 bytes) against glibc's malloc and free on the same sequence: fill all
// blocks, free them in a shuffled order, fill again, for about 10^6 alloc/free
// pairs; then the same with every pool block already taken, so that the pool
// serves everything from the heap. Median of 5 runs, the two sides taking
// turns, ns per pair.
//
//   build/bench/bench_ft_pool
//
// The ratio is pool / malloc time: lower is better for the pool.
#include "bench/bench_stats.h"
#include "ft/ft_mem_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kBlocks = 512;
constexpr uint32_t kBlockSize = 32;
constexpr int kCycles = 1954;  // 1954 × 512 = 1,000,448 pairs
constexpr long kPairs = static_cast<long>(kCycles) * kBlocks;

std::vector<int> shuffled_order()
{
    std::vector<int> order(kBlocks);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(44);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

// One run of the sequence through alloc and release; each block is written
// so that neither side can skip the work.
template <typename Alloc, typename Release>
void run_sequence(const std::vector<int>& order, Alloc alloc, Release release)
{
    static void* held[kBlocks];
    for (int c = 0; c < kCycles; ++c) {
        for (int i = 0; i < kBlocks; ++i) {
            held[i] = alloc(kBlockSize);
            static_cast<volatile char*>(held[i])[0] = static_cast<char>(i);
        }
        for (int i : order)
            release(held[i]);
    }
}

double ns_per_pair(const std::function<void()>& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kPairs;
}

struct Medians {
    double pool, heap;
};

// The two sides run alternately, so that a busy machine weighs on both alike.
Medians medians_of_5(const std::function<void()>& pool_run, const std::function<void()>& heap_run)
{
    std::vector<double> pool, heap;
    for (int i = 0; i < 5; ++i) {
        pool.push_back(ns_per_pair(pool_run));
        heap.push_back(ns_per_pair(heap_run));
    }
    return {median(pool), median(heap)};
}

}  // namespace

int main()
{
    const std::vector<int> order = shuffled_order();
    ft_mem_pool* pool = ft_mem_pool_create(kBlockSize, kBlocks);
    if (pool == nullptr) {
        std::fprintf(stderr, "bench_ft_pool: no memory for the pool\n");
        return 1;
    }
    auto pool_alloc = [pool](uint32_t size) { return ft_mem_pool_alloc(pool, size); };
    auto pool_free = [pool](void* p) { ft_mem_pool_free(pool, p); };
    auto heap_alloc = [](uint32_t size) { return std::malloc(size); };
    auto heap_free = [](void* p) { std::free(p); };

    auto through_pool = [&] { run_sequence(order, pool_alloc, pool_free); };
    auto through_malloc = [&] { run_sequence(order, heap_alloc, heap_free); };
    Medians free_blocks = medians_of_5(through_pool, through_malloc);

    // Every block taken: the same sequence falls back to the heap.
    std::vector<void*> taken;
    for (int i = 0; i < kBlocks; ++i)
        taken.push_back(ft_mem_pool_alloc(pool, kBlockSize));
    Medians full = medians_of_5(through_pool, through_malloc);
    for (void* p : taken)
        ft_mem_pool_free(pool, p);
    ft_mem_pool_destroy(pool);

    std::printf("pool of %d blocks of %u bytes; %ld alloc/free pairs per run (fill, shuffled frees, refill); "
                "median of 5 runs\n",
                kBlocks, kBlockSize, kPairs);
    std::printf("%-22s %12s %14s %12s\n", "case", "pool ns/pair", "malloc ns/pair", "pool/malloc");
    std::printf("%-22s %12.2f %14.2f %12.3f\n", "pool with free blocks", free_blocks.pool, free_blocks.heap,
                free_blocks.pool / free_blocks.heap);
    std::printf("%-22s %12.2f %14.2f %12.3f\n", "pool full (heap)", full.pool, full.heap, full.pool / full.heap);
    std::printf("pool/malloc: lower is better for the pool\n");
    return 0;
}
