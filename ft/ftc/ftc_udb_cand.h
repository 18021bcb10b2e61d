// The user dictionary's step of a Chinese query: its single characters as
// word candidates, its longer words as phrase candidates, and, without key
// input, the user words that continue the chosen candidate; and the fill of
// a candidate record for a user word.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

int ftc_udb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_udb_word_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_udb_phrase_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_udb_phrase_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
// Sources 4 and 5: 1, or 0 when the item's characters cannot be resolved.
int ftc_udb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t offset, int full);
