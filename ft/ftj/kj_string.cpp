/*
 * Copies, measures and compares zero-terminated strings of big-endian 16-bit units. Units are
 * tested for equality and for zero as stored, and turned into host values only where order or
 * range matters. The unit functions count single units, while the character functions step by
 * char_units and so keep a surrogate pair whole. The caller supplies the buffers, and no function
 * takes their size.
 */
#include "ft/ftj/kj_string.h"

#include "ft/ft_wcs.h"

namespace {

uint8_t high_byte(kj_char c)
{
    return static_cast<uint8_t>(kj_value(c) >> 8);
}

uint8_t low_byte(kj_char c)
{
    return static_cast<uint8_t>(kj_value(c));
}

// The byte order of the dictionaries: high bytes first, then low bytes.
int16_t unit_difference(kj_char a, kj_char b)
{
    // Byte differences stay within -255..255, so they fit int16_t. Subtracting whole units could
    // wrap: 0xFFFF - 0x0001 is 65534, which would come out negative.
    if (high_byte(a) == high_byte(b))
        return static_cast<int16_t>(low_byte(a) - low_byte(b));
    return static_cast<int16_t>(high_byte(a) - high_byte(b));
}

// Units of the character that starts at s.
int char_units(const kj_char* s)
{
    uint8_t h = high_byte(s[0]);
    // A high surrogate right before the terminator counts as one unit, so a step never jumps over
    // the zero that ends the callers' loops.
    return h >= 0xD8 && h <= 0xDB && s[1] != 0 ? 2 : 1;
}

}  // namespace

// A zero unit reads the same in either byte order, so the shared copies serve.
kj_char* kj_strcpy(kj_char* dst, const kj_char* src) { return ft_wcscpy(dst, src); }

kj_char* kj_strncpy(kj_char* dst, const kj_char* src, uint16_t n) { return ft_wcsncpy(dst, src, n); }

uint16_t kj_strlen(const kj_char* s)
{
    uint16_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

int16_t kj_strcmp(const kj_char* a, const kj_char* b)
{
    for (uint32_t i = 0;; ++i) {
        if (a[i] != b[i])
            return unit_difference(a[i], b[i]);
        if (a[i] == 0)
            return 0;
    }
}

int16_t kj_strncmp(const kj_char* a, const kj_char* b, uint16_t n)
{
    for (uint16_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return unit_difference(a[i], b[i]);
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

uint16_t kj_charlen(const kj_char* s)
{
    uint16_t n = 0;
    for (uint32_t i = 0; s[i] != 0; i += char_units(s + i))
        ++n;
    return n;
}

int16_t kj_charncmp(const kj_char* a, const kj_char* b, uint16_t n)
{
    uint32_t i = 0;
    for (uint16_t c = 0; c < n; ++c) {
        int units = char_units(a + i);
        for (int u = 0; u < units; ++u, ++i) {
            // A b that ends early differs from a here and returns, so the walk never passes b's
            // terminator.
            if (a[i] != b[i])
                return unit_difference(a[i], b[i]);
            if (a[i] == 0)
                return 0;
        }
    }
    return 0;
}

kj_char* kj_charncpy(kj_char* dst, const kj_char* src, uint16_t n)
{
    uint32_t i = 0;
    for (uint16_t c = 0; c < n; ++c) {
        int units = char_units(src + i);
        for (int u = 0; u < units; ++u, ++i) {
            dst[i] = src[i];
            if (src[i] == 0)
                return dst;
        }
    }
    // With surrogate pairs dst may need 2n + 1 units.
    dst[i] = 0;
    return dst;
}

void* kj_memcpy(void* dst, const void* src, uint32_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dst;
}

uint16_t kje_convert_hira_to_kata(const kj_char* src, kj_char* dst, uint16_t n)
{
    uint16_t i = 0;
    for (; i < n && src[i] != 0; ++i) {
        uint16_t v = kj_value(src[i]);
        // U+3042 becomes U+30A2; the conversion is unit for unit, so lengths match.
        dst[i] = v >= 0x3041 && v <= 0x3093 ? kj_unit(static_cast<uint16_t>(v + 0x60)) : src[i];
    }
    dst[i] = 0;
    return i;
}
