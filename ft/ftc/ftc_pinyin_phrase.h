// Pinyin matching of phrases: the first word, the start of the second, the
// depth-first placement of every word over the input with its evaluation,
// and the candidate fill of a phrase.
#pragma once

#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

constexpr uint32_t FTC_PM_STACK_DEPTH = 20;
constexpr uint32_t FTC_PM_RECORDS = 4;

// word_pos_info of word 0, or 0.
uint32_t ftc_pinyin_phrase_first_word_qmatch(ftc_task* task, uint32_t w);
// The search state (word 1, latest position its first letter fits), or 0.
uint32_t ftc_pinyin_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first);
// The phrase's score, 0 for no match; *out receives the chosen placement.
uint32_t ftc_pinyin_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                 uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out);
uint32_t ftc_pinyin_phrase_calc_match_pos_info(ftc_task* task, ftc_phrase_match* match, uint32_t count,
                                               uint32_t input_len);
int ftc_pinyin_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                               uint32_t count);
uint32_t ftc_pinyin_phrase_min_match_level(const ftc_task* task);

// A search state: word in bits 0-3, input position in bits 4-8.
inline uint32_t ftc_pm_state(uint32_t word, uint32_t position)
{
    return (word & 0xF) | (position & 0x1F) << 4;
}

// This mode's phrase matchers, for the phrase query and the user dictionary.
extern const ftc_phrase_matchers ftc_pinyin_phrase_matchers;
