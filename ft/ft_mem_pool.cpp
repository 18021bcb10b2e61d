#include "ft/ft_mem_pool.h"

#include "ft/ft_mem.h"

#include <cstring>

ft_mem_pool* ft_mem_pool_create(uint16_t block_size, uint16_t block_count)
{
    uint32_t rounded = (static_cast<uint32_t>(block_size) + 3u) & ~3u;
    if (rounded == 0 || rounded > 0xFFFFu)
        return nullptr;
    ft_mem_pool* pool = static_cast<ft_mem_pool*>(FT_MALLOC(sizeof(ft_mem_pool)));
    if (pool == nullptr)
        return nullptr;
    std::memset(pool, 0, sizeof(*pool));
    pool->block_count = block_count;
    pool->block_size = static_cast<uint16_t>(rounded);
    pool->alloc = ft_mem_pool_alloc;
    pool->release = ft_mem_pool_free;
    // One byte at least, so that a pool without blocks still owns a distinct area.
    size_t count = block_count != 0 ? block_count : 1;
    pool->base = static_cast<uint8_t*>(FT_MALLOC(rounded * count));
    pool->in_use = static_cast<uint8_t*>(FT_MALLOC(count));
    pool->free_stack = static_cast<uint16_t*>(FT_MALLOC(count * sizeof(uint16_t)));
    if (pool->base == nullptr || pool->in_use == nullptr || pool->free_stack == nullptr) {
        ft_mem_pool_destroy(pool);
        return nullptr;
    }
    std::memset(pool->in_use, 0, count);
    for (uint32_t i = 0; i < block_count; ++i)
        pool->free_stack[i] = static_cast<uint16_t>(i);
    return pool;
}

void* ft_mem_pool_alloc(ft_mem_pool* pool, uint32_t size)
{
    if (pool->used < pool->block_count && size <= pool->block_size) {
        uint16_t index = pool->free_stack[pool->block_count - pool->used - 1];
        pool->used++;
        pool->in_use[index] = 1;
        return pool->base + static_cast<size_t>(index) * pool->block_size;
    }
    return FT_MALLOC(size);
}

void ft_mem_pool_free(ft_mem_pool* pool, void* pointer)
{
    // The whole area belongs to the pool: only pointers outside it came from
    // the heap. A pointer into the middle of any block, the last one too, is
    // not a heap block and must never reach free().
    uintptr_t start = reinterpret_cast<uintptr_t>(pool->base);
    uintptr_t end = start + static_cast<uintptr_t>(pool->block_count) * pool->block_size;
    uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    if (at < start || at >= end) {
        FT_FREE(pointer);
        return;
    }
    uintptr_t offset = at - start;
    if (offset % pool->block_size != 0)
        return;
    uint16_t index = static_cast<uint16_t>(offset / pool->block_size);
    if (!pool->in_use[index])
        return;
    pool->in_use[index] = 0;
    pool->free_stack[pool->block_count - pool->used] = index;
    pool->used--;
}

void ft_mem_pool_destroy(ft_mem_pool* pool)
{
    if (pool == nullptr)
        return;
    FT_FREE(pool->base);
    FT_FREE(pool->free_stack);
    FT_FREE(pool->in_use);
    FT_FREE(pool);
}
