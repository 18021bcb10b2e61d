// Binary search over sorted tables, and the frequency scaling of the Chinese
// and alphabetic dictionaries.
#pragma once

#include <cstdint>

// Halving bound of ft_base_freq: SRC_VALUE_MAX × 4095 still fits in 32 bits.
constexpr uint32_t SRC_VALUE_MAX = 0xFFFFF;

// The element for which compare(key, element) is 0, the first one the halving
// reaches among equals; null when none. compare answers <0, 0 or >0.
void* ft_bsearch(const void* key, const void* base, uint32_t count, uint32_t element_size,
                 int (*compare)(const void* key, const void* element));
// Sorts count elements in place by compare (ascending), allocating nothing:
// glibc's qsort takes a heap buffer for larger arrays, and a query must not
// allocate. A heap sort compares only distinct places, so a comparison that
// never answers "equal" stays sound; equal elements end in no fixed order.
void ft_sort(void* base, uint32_t count, uint32_t element_size, int (*compare)(const void* a, const void* b));
// Maps value in 0..total onto 0..4095; a total that halves to 0 answers 0.
uint32_t ft_base_freq(uint32_t total, uint32_t value);
