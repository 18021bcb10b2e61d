// Pieces of the Chinese engine that are not built yet, with the least their
// callers need. Those called at load or through an entry point note their
// calls in the interim record (ft/ft_interim.h); those inside a query note
// nothing, since a query allocates nothing.
#pragma once

#include "ft/ftc/ftc_sentence.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;

// Extended dictionary (replaced by "Chinese shape input (stroke, wubi,
// cangjie) and the extended dictionary"): none is accepted.
int ftc_eldb_load(ftc_task* task, const kb_load_info* info);
int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq);
