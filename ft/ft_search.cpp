/*
 * Searches and sorts arrays of fixed-size elements known only by address, count and byte size, and
 * scales a frequency to 12 bits. The caller's compare function alone defines the order, so a
 * searched table must already be sorted by it. The sort builds a heap with its largest element in
 * front, then repeatedly swaps that element behind the shrinking heap.
 */
#include "ft/ft_search.h"

void* ft_bsearch(const void* key, const void* base, uint32_t count, uint32_t element_size,
                 int (*compare)(const void* key, const void* element))
{
    // 64-bit bounds: lo + hi of two 32-bit indexes would wrap.
    uint64_t lo = 0;
    uint64_t hi = count;
    const uint8_t* elements = static_cast<const uint8_t*>(base);
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        const void* element = elements + mid * element_size;
        int c = compare(key, element);
        if (c < 0)
            hi = mid;
        else if (c > 0)
            lo = mid + 1;
        else
            return const_cast<void*>(element);
    }
    return nullptr;
}

namespace {

void swap_bytes(uint8_t* a, uint8_t* b, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Restores the heap below root (the largest element by compare at the top).
void sift_down(uint8_t* base, uint32_t root, uint32_t count, uint32_t size, int (*compare)(const void*, const void*))
{
    // Both subtrees of root must already be heaps; the larger child rises until root is no
    // smaller.
    for (;;) {
        // 64-bit, since doubling a large 32-bit index would wrap and pass the bound check.
        uint64_t child = 2 * uint64_t{root} + 1;
        if (child >= count)
            return;
        if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0)
            ++child;
        if (compare(base + uint64_t{root} * size, base + child * size) >= 0)
            return;
        swap_bytes(base + uint64_t{root} * size, base + child * size, size);
        root = static_cast<uint32_t>(child);
    }
}

}  // namespace

void ft_sort(void* base, uint32_t count, uint32_t element_size, int (*compare)(const void* a, const void* b))
{
    uint8_t* elements = static_cast<uint8_t*>(base);
    // Places from count / 2 on have no children, so building starts at the last parent.
    for (uint32_t i = count / 2; i-- > 0;)
        sift_down(elements, i, count, element_size, compare);
    for (uint32_t end = count; end > 1; --end) {
        swap_bytes(elements, elements + uint64_t{end - 1} * element_size, element_size);
        sift_down(elements, 0, end - 1, element_size, compare);
    }
}

uint32_t ft_base_freq(uint32_t total, uint32_t value)
{
    // Halving both keeps their ratio: 0x200000 of 0x400000 becomes 0x80000 of 0x100000, giving
    // 2047.
    while (value > SRC_VALUE_MAX) {
        value >>= 1;
        total >>= 1;
    }
    if (total == 0)
        return 0;
    return value * 4095u / total;
}
