// What the letter-code modes share (wubi and cangjie: a character or a phrase
// is typed as a code of letters): the match of the input against a code, the
// test of one position, the score with its exactness, the word limit of an
// input of wildcards alone, the key counts of a phrase candidate and the
// score of a phrase code.
#pragma once

#include "ft/ft_keymap.h"
#include "ft/ftc/kbc_api.h"

#include <array>
#include <cstdint>

struct ftc_task;
struct ftc_phrase_matchers;

// Both codes hold their letters in 5-bit fields, the first letter lowest.
constexpr uint32_t FTC_SHAPE_LETTER_BITS = 5;
constexpr uint32_t FTC_SHAPE_LETTER_MASK = 0x1F;

// Input from position 0 against code letters (symbols), with a keymap whose
// flag bit 0 makes a key's later letters approximate; bit k of mask: the
// first k + 1 letters complete the code. Level 15, 12, 11 or 0.
int ftc_shape_match_input(const ftc_task* task, const ft_ram_keymap* keymap, const uint16_t* letters,
                          uint32_t length, uint32_t mask, uint32_t* matched, uint32_t* exact);
// 1 when the input position accepts the letter symbol: itself, the wildcard or a key carrying it.
int ftc_shape_symbol_match(const ftc_task* task, uint32_t position, uint16_t letter);
// The same, and 1 for a position past the input: a phrase code may run on
// beyond what was typed.
int ftc_shape_symbol_fits(const ftc_task* task, uint32_t position, uint16_t letter);
// 1 when some position of the input is not a wildcard.
int ftc_shape_input_has_letter(const ftc_task* task);
// The word-index limit of a query: the character table's count, but the
// first wildcard_limit words (the most frequent) for an input of wildcards
// alone, which would offer every character.
uint32_t ftc_shape_word_limit(const ftc_task* task, uint32_t wildcard_limit);

// A score whose exactness is 8 less the positions matched only approximately (never below 1).
uint32_t ftc_shape_score(const ftc_task* task, uint32_t level, uint32_t matched, uint32_t exact, uint32_t user_level,
                         uint32_t freq, uint32_t chars_minus_one);
// The score of a phrase of count characters whose code the whole input must
// match, with its dictionary frequency freq; a level above top_level counts
// as top_level. 0 when the input does not match the code.
uint32_t ftc_shape_phrase_score(const ftc_task* task, const ft_ram_keymap* keymap, const uint16_t* code,
                                uint32_t length, uint32_t top_level, uint32_t user_level, uint32_t freq,
                                uint32_t count);

// The character of a phrase of n characters that gives letter i of its code
// of code_letters letters: two characters give two letters each, three give
// two, one and the rest, more give one each up to the last letter, which the
// last character gives.
constexpr uint32_t ftc_shape_phrase_letter_source(uint32_t code_letters, uint32_t n, uint32_t i)
{
    if (n == 2)
        return i / 2;
    if (n == 3)
        return i < 2 ? i : 2;
    return i < code_letters - 1 ? i : n - 1;
}

// The key counts of a phrase candidate's characters by (typed letters d =
// 2..LongCode, phrase length n = 2..8) at row (d - 2) x 7 + (n - 2): the
// first d letters of the phrase code, credited one each to the character they
// come from. Phrases of two and three characters have codes of ShortCode
// letters, longer ones of LongCode; rows for more letters than a code has are 0.
template <uint32_t ShortCode, uint32_t LongCode>
constexpr std::array<std::array<uint8_t, 8>, 7 * (LongCode - 1)> ftc_shape_phrase_matches()
{
    std::array<std::array<uint8_t, 8>, 7 * (LongCode - 1)> rows{};
    for (uint32_t d = 2; d <= LongCode; ++d)
        for (uint32_t n = 2; n <= 8; ++n) {
            uint32_t code_letters = n <= 3 ? ShortCode : LongCode;
            for (uint32_t i = 0; d <= code_letters && i < d; ++i)
                ++rows[(d - 2) * 7 + (n - 2)][ftc_shape_phrase_letter_source(code_letters, n, i)];
        }
    return rows;
}

// The fill of a phrase candidate: places the phrase by the mode's matchers,
// copies the key counts of the letters it matched (2..max_letters) from the
// mode's table and puts the phrase code the matchers left (code: its letters
// as symbols, and their number) into encode. 1, or 0 when the phrase does not fit.
int ftc_shape_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, const ftc_phrase_matchers& m, uint32_t first,
                              const uint16_t* others, uint32_t count, const uint8_t (*key_counts)[8],
                              uint32_t max_letters, uint32_t (*code)(const ftc_task* task, uint16_t* letters));
// The candidate's encode: the letters, then the terminator.
void ftc_shape_set_encode(kbc_cand_info* cand, const uint16_t* letters, uint32_t length);
