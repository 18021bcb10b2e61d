// The query pipeline behind iKBC_query: the check of the query record, the
// collection in the order user dictionary, extended dictionaries, main
// phrases, main characters, the sort, and the page written out.
#pragma once

#include "ft/ftc/kbc_api.h"

struct ftc_task;

int ftc_valid_query_info(ftc_task* task, const kbc_query_info* query, const kbc_result_info* result);
int ftc_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                       int (*compare)(const void*, const void*));
int ftc_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_output_result(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
