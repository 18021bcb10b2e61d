// KJ strings: 16-bit UTF-16 units stored high byte first, ended by a zero
// unit, the form of every text in the KJ dictionaries and their records. A
// character is one unit, or two when the first is a high surrogate followed by
// a unit other than zero. Comparisons order by unsigned byte value, the order
// in which the dictionaries sort their readings.
#pragma once

#include <cstdint>

// One unit in memory; its two bytes are big-endian whatever the host.
typedef uint16_t kj_char;

// The unit's value, and the unit that holds a value.
inline uint16_t kj_value(kj_char c)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
inline kj_char kj_unit(uint16_t value)
{
    kj_char c;
    uint8_t* b = reinterpret_cast<uint8_t*>(&c);
    b[0] = static_cast<uint8_t>(value >> 8);
    b[1] = static_cast<uint8_t>(value);
    return c;
}

kj_char* kj_strcpy(kj_char* dst, const kj_char* src);
// At most n units; zeros up to n when src ends first; no terminator when src
// has n units or more.
kj_char* kj_strncpy(kj_char* dst, const kj_char* src, uint16_t n);
uint16_t kj_strlen(const kj_char* s);
int16_t kj_strcmp(const kj_char* a, const kj_char* b);
int16_t kj_strncmp(const kj_char* a, const kj_char* b, uint16_t n);
uint16_t kj_charlen(const kj_char* s);
// Over n characters, each one or two units as a judges them.
int16_t kj_charncmp(const kj_char* a, const kj_char* b, uint16_t n);
// n characters of src (as src judges them), then a terminator.
kj_char* kj_charncpy(kj_char* dst, const kj_char* src, uint16_t n);
void* kj_memcpy(void* dst, const void* src, uint32_t n);
// At most n units, hiragana U+3041..U+3093 to katakana; always terminated.
// Answers the units converted.
uint16_t kje_convert_hira_to_kata(const kj_char* src, kj_char* dst, uint16_t n);
