/*
 * Hands out 16-byte-aligned blocks from one caller-supplied range, with each block's header stored
 * directly before its payload. Init makes the range a single free block, alloc unlinks or splits
 * the first block that fits, and free puts it back and merges neighbours. Both rely on the free
 * list staying in address order. Nothing here locks, so calls on one heap must not overlap.
 */
#include "platform/swf_engine/swf_heap.h"

#include <cstdint>

struct swf_heap_block {
    size_t size;  // of the whole block, header included
    swf_heap_block* next;  // free blocks only
};

namespace {

constexpr size_t ALIGN = 16;
constexpr size_t HEADER = (sizeof(swf_heap_block) + ALIGN - 1) & ~(ALIGN - 1);

}  // namespace

void swf_heap_init(swf_heap& heap, void* base, size_t size)
{
    auto start = (reinterpret_cast<uintptr_t>(base) + ALIGN - 1) & ~(ALIGN - 1);
    size_t lost = start - reinterpret_cast<uintptr_t>(base);
    heap.base = reinterpret_cast<unsigned char*>(start);
    // Aligning the base may use up the whole range; size 0 then leaves the list empty and
    // allocations return null.
    heap.size = size > lost ? (size - lost) & ~(ALIGN - 1) : 0;
    heap.free_list = nullptr;
    if (heap.size > HEADER) {
        heap.free_list = reinterpret_cast<swf_heap_block*>(heap.base);
        heap.free_list->size = heap.size;
        heap.free_list->next = nullptr;
    }
}

void* swf_heap_alloc(void* h, size_t size)
{
    auto* heap = static_cast<swf_heap*>(h);
    if (heap == nullptr || size == 0 || size > heap->size)
        return nullptr;
    // A request for 20 bytes rounds up to 32 and needs 48 with a 16-byte header.
    size_t need = HEADER + ((size + ALIGN - 1) & ~(ALIGN - 1));
    for (swf_heap_block** link = &heap->free_list; *link != nullptr; link = &(*link)->next) {
        swf_heap_block* block = *link;
        if (block->size < need)
            continue;
        // A remainder too small for a header and 16 payload bytes stays with the block, whose size
        // is left unchanged so that free returns all of it.
        if (block->size - need >= HEADER + ALIGN) {
            auto* rest = reinterpret_cast<swf_heap_block*>(reinterpret_cast<unsigned char*>(block) + need);
            rest->size = block->size - need;
            rest->next = block->next;
            block->size = need;
            *link = rest;
        } else {
            *link = block->next;
        }
        return reinterpret_cast<unsigned char*>(block) + HEADER;
    }
    return nullptr;
}

void swf_heap_free(void* h, void* pointer)
{
    auto* heap = static_cast<swf_heap*>(h);
    if (heap == nullptr || pointer == nullptr)
        return;
    auto* block = reinterpret_cast<swf_heap_block*>(static_cast<unsigned char*>(pointer) - HEADER);
    swf_heap_block* before = nullptr;
    swf_heap_block* after = heap->free_list;
    while (after != nullptr && after < block) {
        before = after;
        after = after->next;
    }
    block->next = after;
    // Merging with the following block first lets the merge below absorb all three at once.
    if (after != nullptr && reinterpret_cast<unsigned char*>(block) + block->size == reinterpret_cast<unsigned char*>(after)) {
        block->size += after->size;
        block->next = after->next;
    }
    if (before == nullptr) {
        heap->free_list = block;
    } else if (reinterpret_cast<unsigned char*>(before) + before->size == reinterpret_cast<unsigned char*>(block)) {
        before->size += block->size;
        before->next = block->next;
    } else {
        before->next = block;
    }
}
