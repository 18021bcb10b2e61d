// Writes the alphabetic engine's main dictionary: the lower alphabet (the
// letters the words use, in lower case and ascending code), the upper
// alphabet (each one's upper-case form at the same position), an optional
// keymap and punctuation table, and every word of 2..31 letters as a
// bit-packed record in the bucket of its first two letters, with the bucket
// index of bit positions. make-alpha-ldb and the tests' fixtures build on it.
#pragma once

#include "tools/dict/ftd_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AlphaWord {
    std::u16string text;  // as written: upper-case letters give case bits
    int freq = -1;        // 0..2047; -1: the rule's frequency (alpha_rule_freq)
};

struct AlphaSource {
    uint32_t language = 0;
    bool case_bits = true;
    std::u16string alphabet;     // the lower alphabet; empty: the letters the words use
    std::u16string punctuation;  // empty: no punctuation table
    std::vector<std::pair<uint16_t, std::u16string>> keys;  // empty: no keymap table
    uint32_t keymap_flags = 0;
    std::vector<AlphaWord> words;  // in list order
    std::string description = "alphabetic dictionary";
};

struct AlphaStats {
    size_t kept = 0;
    size_t dropped = 0;  // fewer than 2 or more than 31 letters
};

// The image's bytes; throws std::invalid_argument for a source it cannot
// write (a letter outside a given alphabet, more than 127 letters, a
// frequency above 2047, a character outside the 16-bit range).
std::string alpha_ldb_write(const AlphaSource& source, AlphaStats* stats = nullptr);
// The same image before it is written, for whoever changes its tables: lower
// and upper alphabet, the keymap (when there are keys), the word stream, the
// bucket index, the punctuation (when there is some), in that order.
FtdImage alpha_ldb_image(const AlphaSource& source, AlphaStats* stats = nullptr);

// CRC-32 (reflected 0xEDB88320, as zlib's crc32).
uint32_t alpha_crc32(const std::string& bytes);
// 1 + (CRC-32 of the word's UTF-8) mod 2047.
uint32_t alpha_rule_freq(const std::u16string& word);
// Lower and upper case of one character (C.UTF-8 rules); itself when it has none.
char16_t alpha_lower(char16_t ch);
char16_t alpha_upper(char16_t ch);
