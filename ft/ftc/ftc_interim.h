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

// Cangjie input (same issue): nothing converts or matches.
int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input);
uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused);
int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);
// Their phrase matchers: no input is taken.
struct ftc_phrase_match;
int ftc_cangjie_phrase_check_input(ftc_task* task);
uint32_t ftc_cangjie_phrase_first_word_qmatch(ftc_task* task, uint32_t w);
uint32_t ftc_cangjie_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first);
uint32_t ftc_cangjie_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                  uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out);
int ftc_cangjie_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                                uint32_t count);
uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task);
