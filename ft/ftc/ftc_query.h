// The query pipeline behind iKBC_query: the check of the query record, the
// conversion of the key input, the collection (ftc_query_collect.h, kept for
// the next page by ftc_cand_memo.h), the whole-sentence candidate and the page
// written out; and the Chinese entry points that check their arguments and
// pass on.
#pragma once

#include "ft/ftc/kbc_api.h"

struct ftc_task;

// Converts the query's key input for its mode with the mode's converter
// (ftc_pinyin_conv_input and its kin, over the helpers of ftc_input.h): 1, or
// 0 when it cannot be converted. An association query converts nothing and
// answers 1.
int ftc_conv_input(ftc_task* task, const kbc_query_info* query);
int ftc_valid_query_info(ftc_task* task, const kbc_query_info* query, const kbc_result_info* result);
int ftc_output_result(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
