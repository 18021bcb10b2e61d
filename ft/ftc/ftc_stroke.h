// Stroke input (mode 2): a character spelt by its strokes in writing order
// with five stroke symbols, a wildcard for an unknown stroke, an apostrophe
// between characters and radical symbols standing for a radical's strokes.
// The tables: a two-word sequence of 3-bit codes per word index (long ones
// in a table of their own), the radical records and each character's radical
// position byte.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;
struct ftc_phrase_match;
struct ftc_phrase_matchers;

constexpr uint32_t FTC_STROKE_MAX = 20;
constexpr uint32_t FTC_RADICAL_RECORD_BYTES = 60;

// One radical record, read in place.
struct ftc_stroke_radical {
    uint16_t radical_symbol;
    uint16_t radical_strokes;
    uint32_t main_form[2];
    uint32_t near_forms[2][2];
    uint32_t further_forms[4][2];
};
static_assert(sizeof(ftc_stroke_radical) == FTC_RADICAL_RECORD_BYTES, "radical records are 60 bytes");

// The stroke code at position n (from 0) of a sequence; 0 past its end and past stroke 20.
uint32_t ftc_stroke_code(const uint32_t* sequence, uint32_t n);
// The number of strokes of a sequence.
uint32_t ftc_stroke_count(const uint32_t* sequence);
// The two-word sequence of a word index.
void ftc_stroke_sequence(const ftc_task* task, uint32_t w, uint32_t* out);
// 1 when every value the matchers use as an index stays inside its table:
// long-sequence offsets, stroke codes, radical numbers and radical stroke
// counts. The load refuses an image otherwise.
int ftc_stroke_tables_are_sound(const ftc_task* task);

int ftc_stroke_conv_input(ftc_task* task, const uint16_t* input);
int ftc_stroke_match_input_and_strokes(const ftc_task* task, const uint16_t* symbols, const uint8_t* kinds,
                                       const uint32_t* strokes, uint32_t w, uint32_t max_positions,
                                       uint32_t* matched, uint32_t* separator, uint32_t* radical);
uint32_t ftc_stroke_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** unused);
int ftc_stroke_phrase_check_input(ftc_task* task);
uint32_t ftc_stroke_phrase_first_word_qmatch(ftc_task* task, uint32_t w);
uint32_t ftc_stroke_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first);
uint32_t ftc_stroke_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                 uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out);
int ftc_stroke_radical_match(const ftc_task* task, const uint16_t* symbols, const uint8_t* kinds, uint32_t length,
                             const uint32_t* strokes, uint32_t stroke_count);
int ftc_stroke_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_stroke_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_stroke_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                               uint32_t count);
int ftc_stroke_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);

// This mode's phrase matchers, for the phrase query and the user dictionary.
extern const ftc_phrase_matchers ftc_stroke_phrase_matchers;
