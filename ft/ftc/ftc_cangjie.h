// Cangjie input (mode 4 full codes, mode 11 quick codes): a character is
// spelt by one of its codes of one to five letters, or in quick input by a
// code's first and last letters; a phrase by a code of four or five letters
// built from its characters' main codes. Matching follows wubi's design
// without short codes.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;
struct ftc_phrase_match;
struct ftc_phrase_matchers;

constexpr uint32_t FTC_CANGJIE_MAX_LETTERS = 5;
// A character is matched by its first code words up to this many (the instance has room for four forms).
constexpr uint32_t FTC_CANGJIE_MAX_FORMS = 4;

// A code form (12 bytes in the matcher state): its length and its letters as symbols.
struct ftc_cangjie_form {
    uint8_t length;
    uint8_t spare;
    uint16_t letters[FTC_CANGJIE_MAX_LETTERS];
};
static_assert(sizeof(ftc_cangjie_form) == 12, "code forms are 12 bytes");

// The key counts by (typed letters 2..5, phrase length 2..8) at row (d - 2) x 7 + (n - 2).
extern const uint8_t cangjie_phrase_matches_table[28][8];

// 1 when every code word lies inside table 0x100b with a length of 1 to 5
// and letters inside the alphabet; the load refuses an image otherwise.
int ftc_cangjie_codes_are_sound(const ftc_task* task);
// The code words of a character, at most max; their number. A code word's length and its letter codes.
uint32_t ftc_cangjie_code_words(const ftc_task* task, uint32_t w, uint32_t* out, uint32_t max);
uint32_t ftc_cangjie_code_length(uint32_t word);
uint32_t ftc_cangjie_code_letter(uint32_t word, uint32_t i);

int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input);
int ftc_cangjie_match_input(ftc_task* task, const uint16_t* symbols, const uint8_t* kinds,
                            const ftc_cangjie_form* form, uint32_t* matched, uint32_t* exact);
uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task);
uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused);
// The word matcher, also reporting the index of the winning form (kept in the matcher state).
uint32_t ftc_cangjie_word_match_form(ftc_task* task, uint32_t w, uint32_t n, uint32_t user_level, int* best);
int ftc_cangjie_first_symbol_match(ftc_task* task, uint32_t position, uint16_t letter);
int ftc_cangjie_phrase_check_input(ftc_task* task);
uint32_t ftc_cangjie_phrase_first_word_qmatch(ftc_task* task, uint32_t w);
uint32_t ftc_cangjie_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count,
                                             uint32_t first);
uint32_t ftc_cangjie_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                  uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out);
int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_cangjie_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                                uint32_t count);
int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);

// This mode's phrase matchers, for the phrase query and the user dictionary.
extern const ftc_phrase_matchers ftc_cangjie_phrase_matchers;
