// The word tables: every character once per reading (its position is the
// word index), the reverse index from code to word index, the character
// classes and the first-letter groups; the lookups between codes, word
// indexes and readings, and the single-character step of a query.
#pragma once

#include "ft/ftc/ftc_task.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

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
