// Wubi input (mode 9): a character has a code of three or four letters a..y,
// many also a shorter complete code; a phrase has a four-letter code built
// from its characters' codes. Letters are typed directly or as keys of the
// 12-key pad, each standing for several letters. The code matcher and what
// else it shares with cangjie input are in ftc_shape_match.h.
#pragma once

#include "ft/ft_keymap.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;
struct ftc_phrase_match;
struct ftc_phrase_matchers;

constexpr uint32_t FTC_WUBI_LETTERS = 25;

// A wubi code word, decoded.
struct ftc_wubi_code {
    uint32_t length;      // 3 or 4; 0 without a code
    uint16_t letters[4];  // letter codes 1..25
    uint16_t short_letter;  // the one-letter short code, 0 when none
    uint32_t mask;        // bit k: the first k+1 letters complete the character
};
ftc_wubi_code ftc_wubi_decode(uint32_t code);
uint32_t ftc_wubi_code_of(const ftc_task* task, uint32_t w);
// 1 when every nonzero code has its letters inside the alphabet; the load refuses an image otherwise.
int ftc_wubi_codes_are_sound(const ftc_task* task);

// The phrase key counts by (typed letters 2..4, phrase length 2..8) at row (d - 2) x 7 + (n - 2).
extern const uint8_t wubi_phrase_matches_table[21][8];

int ftc_wubi_conv_input(ftc_task* task, const uint16_t* input);
int ftc_wubi_match_input(ftc_task* task, const uint16_t* symbols, const uint8_t* kinds, const uint16_t* letters,
                         uint32_t length, uint32_t mask, uint32_t* matched, uint32_t* exact);
uint32_t ftc_wubi_word_max_word_index(const ftc_task* task);
uint32_t ftc_wubi_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                             const ftc_syllable** unused);
int ftc_wubi_phrase_first_symbol_match(ftc_task* task, uint32_t position, uint16_t letter);
int ftc_wubi_phrase_check_input(ftc_task* task);
uint32_t ftc_wubi_phrase_first_word_qmatch(ftc_task* task, uint32_t w);
uint32_t ftc_wubi_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first);
uint32_t ftc_wubi_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                               uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out);
int ftc_wubi_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_wubi_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                             uint32_t count);
int ftc_wubi_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);

// This mode's phrase matchers, for the phrase query and the user dictionary.
extern const ftc_phrase_matchers ftc_wubi_phrase_matchers;
