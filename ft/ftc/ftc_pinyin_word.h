// Pinyin matching of single characters: the score of a character reading
// against the converted input, the purge of weaker candidate classes, the
// candidate fill, and the reading lookups the word tables use.
#pragma once

#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

// The score of word index w, 0 for no match; n is the character table's
// entry count (0: no frequency). *syllable receives the syllable that matched.
uint32_t ftc_pinyin_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** syllable);
int ftc_pinyin_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_pinyin_filter_result(ftc_task* task, uint32_t score);
uint32_t ftc_pinyin_word_min_match_level(const ftc_task* task);
int ftc_pinyin_symbol_match(const ftc_task* task, const uint16_t* prefix, uint32_t w, uint8_t* check);
const ftc_syllable* ftc_pinyin_get_syllable(const ftc_task* task, uint16_t w);
uint8_t ftc_pinyin_get_crc(const ftc_task* task, uint16_t w);
int ftc_pinyin_word_crc_match(const ftc_task* task, uint32_t w, uint8_t check);
int ftc_pinyin_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);
