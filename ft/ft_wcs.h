// The engines' wide strings: zero-terminated 16-bit units, compared unsigned,
// without surrogate handling.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ft_wcslen(const uint16_t* s);
uint16_t* ft_wcscpy(uint16_t* dst, const uint16_t* src);
// Exactly n units: src up to its terminator, then zeros; no terminator when
// src has n units or more.
uint16_t* ft_wcsncpy(uint16_t* dst, const uint16_t* src, uint32_t n);
uint16_t* ft_wcscat(uint16_t* dst, const uint16_t* src);
// At most n units of src, then a terminator.
uint16_t* ft_wcsncat(uint16_t* dst, const uint16_t* src, uint32_t n);
// The difference of the first differing units, 0 when equal.
int ft_wcscmp(const uint16_t* a, const uint16_t* b);
int ft_wcsncmp(const uint16_t* a, const uint16_t* b, uint32_t n);
// The first unit equal to the low 16 bits of c; c 0 finds the terminator.
uint16_t* ft_wcschr(const uint16_t* s, int c);
// The last unit before the terminator equal to the low 16 bits of c; null for c 0.
uint16_t* ft_wcsrchr(const uint16_t* s, int c);
// Each unit's low byte, up to and including the first zero byte written.
char* ft_wcs2chr(char* dst, const uint16_t* src);
// Each byte as a unit, terminator included.
uint16_t* ft_str2wcs(uint16_t* dst, const char* src);
// Each element of src through convert into dst, up to and including src's
// terminator; dst.
template <typename To, typename From, typename Convert>
To* ft_copy_through(To* dst, const From* src, Convert convert)
{
    uint32_t i = 0;
    do {
        dst[i] = convert(src[i]);
    } while (src[i++] != 0);
    return dst;
}
// 1 when all n bytes equal the low byte of b (1 for n 0).
int ft_memcheck(const void* data, int b, size_t n);
// 1 when each of the first n units of s (all of them for n 0) is in set; 0 for
// an empty s. A shorter s is judged by its own units; set's terminator is no member.
int ft_is_str_n(const uint16_t* s, uint32_t n, const uint16_t* set);

// The units of a string that image data holds in `length` bytes, before its
// terminator; -1 when no terminator lies within them. Every reader of a string
// table measures it this way before it trusts the string.
int ft_bounded_wcslen(const void* data, uint32_t length);
