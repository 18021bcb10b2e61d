// What the engine kit hands the program's bitmap decoder: the parser context,
// whose allocator serves every allocation of a decode from the engine heap.
#pragma once

#include <cstddef>

struct s3a_parser_context {
    void* (*allocate)(void* heap, size_t size);
    void (*release)(void* heap, void* block);
    void* heap;
};

// Null for a size of 0 or below, or when the heap has no room.
void* s3a_knlMalloc(void* kit, int size);
void s3a_knlFree(void* kit, void* block);
