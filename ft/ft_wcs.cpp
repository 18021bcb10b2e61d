/*
 * Measures, copies, compares and searches strings of 16-bit units, converts them to and from
 * bytes, and checks raw memory. The copying functions are given no destination size, so the caller
 * must provide the room. Appending first measures the destination, which must therefore be
 * terminated already.
 */
#include "ft/ft_wcs.h"

#include <cstring>

uint32_t ft_wcslen(const uint16_t* s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

uint16_t* ft_wcscpy(uint16_t* dst, const uint16_t* src)
{
    return ft_copy_through(dst, src, [](uint16_t unit) { return unit; });
}

uint16_t* ft_wcsncpy(uint16_t* dst, const uint16_t* src, uint32_t n)
{
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

uint16_t* ft_wcscat(uint16_t* dst, const uint16_t* src)
{
    ft_wcscpy(dst + ft_wcslen(dst), src);
    return dst;
}

uint16_t* ft_wcsncat(uint16_t* dst, const uint16_t* src, uint32_t n)
{
    uint16_t* end = dst + ft_wcslen(dst);
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        end[i] = src[i];
    // The terminator comes on top of n, so up to n + 1 units are written from end on.
    end[i] = 0;
    return dst;
}

int ft_wcscmp(const uint16_t* a, const uint16_t* b)
{
    uint32_t i = 0;
    // Testing a alone for zero is enough: if b ends first, its zero differs from a's unit and
    // stops the loop.
    while (a[i] == b[i] && a[i] != 0)
        ++i;
    return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

int ft_wcsncmp(const uint16_t* a, const uint16_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        // Both strings end here; the units behind the terminators must not be compared.
        if (a[i] == 0)
            break;
    }
    return 0;
}

uint16_t* ft_wcschr(const uint16_t* s, int c)
{
    uint16_t unit = static_cast<uint16_t>(c);
    for (;; ++s) {
        // Tested before the end check, or a search for 0 would miss the terminator.
        if (*s == unit)
            return const_cast<uint16_t*>(s);
        if (*s == 0)
            return nullptr;
    }
}

uint16_t* ft_wcsrchr(const uint16_t* s, int c)
{
    uint16_t unit = static_cast<uint16_t>(c);
    const uint16_t* found = nullptr;
    for (; *s != 0; ++s)
        if (*s == unit)
            found = s;
    return const_cast<uint16_t*>(found);
}

char* ft_wcs2chr(char* dst, const uint16_t* src)
{
    uint32_t i = 0;
    do {
        // A unit with a zero low byte ends the result early: 0x4E00 writes 0 and the rest of src
        // is dropped.
        dst[i] = static_cast<char>(src[i] & 0xFF);
    } while (dst[i++] != 0);
    return dst;
}

uint16_t* ft_str2wcs(uint16_t* dst, const char* src)
{
    // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9
    // where char is signed.
    return ft_copy_through(dst, src, [](char byte) { return static_cast<uint16_t>(static_cast<unsigned char>(byte)); });
}

int ft_memcheck(const void* data, int b, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned char byte = static_cast<unsigned char>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != byte)
            return 0;
    return 1;
}

int ft_is_str_n(const uint16_t* s, uint32_t n, const uint16_t* set)
{
    if (s[0] == 0)
        return 0;
    for (uint32_t i = 0; (n == 0 || i < n) && s[i] != 0; ++i) {
        const uint16_t* m = set;
        while (*m != 0 && *m != s[i])
            ++m;
        if (*m == 0)
            return 0;
    }
    return 1;
}

int ft_bounded_wcslen(const void* data, uint32_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // An odd last byte is left out: 5 bytes hold 2 units.
    uint32_t units = length / 2;
    for (uint32_t i = 0; i < units && i <= 0x7FFFFFFFu; ++i) {
        uint16_t unit;
        // Copied bytewise because data may lie at an odd address.
        std::memcpy(&unit, p + 2 * static_cast<size_t>(i), sizeof(unit));
        if (unit == 0)
            return static_cast<int>(i);
    }
    return -1;
}
