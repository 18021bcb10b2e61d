// The Japanese engine's conversion steps: the clause conversion, the query's
// collection and the sentence conversion, over the instance's work area and
// caches.
#pragma once

#include "ft/ftj/ftj_task.h"

// Clause conversion. A pair of parts of speech says what must follow the
// clause; only its left member is read.
// Fetches the access layer's next search result: 1, the access layer's 0 or
// code, or -1 when a field cannot be read or does not fit a candidate.
int ftj_get_next_word(ftj_task* task, kbj_cand_info* cand);
// The cached list of independent words of exactly this reading, or null.
ft_link* ftj_get_independent_words(ftj_task* task, const uint16_t* reading, int all_words);
// The cached list of ancillary patterns of exactly this kana, or null.
ft_link* ftj_get_ancillary_pattern(ftj_task* task, const uint16_t* kana);
// 1 listed (or kept out by a better first element), 0 the parts of speech do
// not connect, -1 a list operation failed.
int ftj_add_clause(ftj_task* task, ft_link** list, const uint16_t* reading, const ftj_link_cand* word,
                   const ftj_link_cand* pattern, const int32_t* follow, int all_words);
// The caller owns and destroys the list; null when nothing converts.
ft_link* ftj_single_clause_convert(ftj_task* task, const uint16_t* reading, const int32_t* follow, int all_words);
int ftj_gen_default_cand(ftj_task* task, const uint16_t* kana, kbj_cand_info* cand);

// Query steps.
int ftj_valid_query_info(const kbj_query_info* query, const kbj_result_info* result);
int ftj_query_internal(ftj_task* task, const kbj_query_info* query, const int32_t* follow);
int ftj_exact_query(ftj_task* task, const kbj_query_info* query, const int32_t* follow, int reset, int all_words);
int ftj_sort_func(const kbj_cand_info* a, const kbj_cand_info* b);
void ftj_output_result(ftj_task* task, const kbj_query_info* query, kbj_result_info* result);

// Sentence conversion of 2 to 20 units; the caches are emptied at its end.
int ftj_sentence_query(ftj_task* task, const kbj_query_info* query, kbj_result_info* result);
