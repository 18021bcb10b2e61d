// A pool of equal blocks handed out from a stack of free indexes, falling back
// to the heap for requests that are too large or come while it is full. Lists
// and hash tables take the pool as their allocator record.
#pragma once

#include <cstdint>

struct ft_mem_pool {
    uint8_t* base;         // block_size × block_count bytes
    uint16_t block_count;
    uint16_t block_size;   // the requested size rounded up to a multiple of 4
    void* (*alloc)(ft_mem_pool* pool, uint32_t size);
    void (*release)(ft_mem_pool* pool, void* pointer);
    uint32_t used;         // blocks handed out
    uint8_t* in_use;       // [block_count], 1 for a block handed out
    uint16_t* free_stack;  // [block_count]; the free indexes are entries 0 .. block_count - used - 1
};

// Null when memory runs out, or for a block size of 0 or one that rounds past 16 bits.
ft_mem_pool* ft_mem_pool_create(uint16_t block_size, uint16_t block_count);
void* ft_mem_pool_alloc(ft_mem_pool* pool, uint32_t size);
void ft_mem_pool_free(ft_mem_pool* pool, void* pointer);
void ft_mem_pool_destroy(ft_mem_pool* pool);
