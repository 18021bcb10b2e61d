// The engine heap's allocator: first fit over the heap the host gives an
// instance, blocks coalesced when freed, so that a movie whose bitmaps do not
// fit in the heap fails them as the device does.
#pragma once

#include <cstddef>

struct swf_heap_block;

struct swf_heap {
    unsigned char* base;
    size_t size;
    swf_heap_block* free_list;  // by address
};

void swf_heap_init(swf_heap& heap, void* base, size_t size);
// Null when no free block holds `size` bytes.
void* swf_heap_alloc(void* heap, size_t size);
void swf_heap_free(void* heap, void* block);
