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
// Maps value in 0..total onto 0..4095; a total that halves to 0 answers 0.
uint32_t ft_base_freq(uint32_t total, uint32_t value);
