// The word tables: every character once per reading (its position is the
// word index), the reverse index from code to word index, the character
// classes and the first-letter groups; the lookups between codes, word
// indexes and readings, and the single-character step of a query.
#pragma once

#include "ft/ftc/ftc_task.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_syllable;

// Each mode's single-character matcher with its level filter and minimum
// level, the word index it stops at, its candidate filler and its encoder:
// the word queries of the main and the user dictionary choose by it.
struct ftc_word_matcher {
    uint32_t modes;
    uint32_t (*match)(ftc_task*, const uint16_t*, uint32_t, uint32_t, uint32_t, const ftc_syllable**);
    int (*filter)(ftc_task*, uint32_t);
    uint32_t (*min_level)(const ftc_task*);
    uint32_t (*limit)(const ftc_task*);  // null: the character table's count
    int (*fill)(ftc_task*, kbc_cand_info*, uint32_t);
    int (*encode)(const ftc_task*, uint32_t, uint16_t*);  // null: no codes in this mode
};
// The matcher of a query mode; null for a mode without one.
const ftc_word_matcher* ftc_word_matcher_for(int mode);

int ftc_word_get_index(const ftc_task* task, uint16_t code);
int ftc_word_get_crc(const ftc_task* task, uint32_t w);
int ftc_word_get_indexes_crc(const ftc_task* task, const uint16_t* codes, int n, uint16_t* out, int use_readings,
                             const uint8_t* checks);
int ftc_word_cmp_codes_indexes(const ftc_task* task, const uint16_t* codes, const uint16_t* indexes, int n);
int ftc_word_get_index_match(ftc_task* task, int mode, uint16_t code, const uint16_t* letters, uint8_t* check);
int ftc_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w, int full);
int ftc_word_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_word_assists_query_init(ftc_task* task, const kbc_query_info* query);
int ftc_word_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_word_add_high_freq_word(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_word_get_encodes(ftc_task* task, int mode, uint16_t code, uint16_t (*out)[32], int n);

// The character table's entry count and the code at a word index: in the
// header, as every matcher reads them and the rest of this module lies above
// the matchers.
inline uint32_t ftc_word_count(const ftc_task* task)
{
    return ftc_table_count(task->char_table);
}
inline uint16_t ftc_word_code(const ftc_task* task, uint32_t w)
{
    return ftc_table_u16(task->char_table)[w];
}
