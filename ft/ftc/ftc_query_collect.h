// The collection of a query's candidates, in the order user dictionary,
// extended dictionaries, main phrases, main characters, then the sort; and the
// fetch of a collected candidate by its id from the getter of its source. The
// query, the kept collection (ftc_cand_memo.h) and the whole-sentence
// conversion all collect through these.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

int ftc_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                       int (*compare)(const void*, const void*));
int ftc_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
// The candidate record of an id (source << 29 | index): 1, or 0 for an id
// that no getter resolves.
int ftc_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
