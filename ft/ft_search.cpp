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

uint32_t ft_base_freq(uint32_t total, uint32_t value)
{
    while (value > SRC_VALUE_MAX) {
        value >>= 1;
        total >>= 1;
    }
    if (total == 0)
        return 0;
    return value * 4095u / total;
}
