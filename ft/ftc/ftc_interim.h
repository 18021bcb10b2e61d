// Pieces of the Chinese engine that are not built yet, with the least their
// callers need. Those called at load or through an entry point note their
// calls in the interim record (ft/ft_interim.h); those inside a query note
// nothing, since a query allocates nothing.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;

// User dictionary (replaced by "Chinese phrases, associations, syllable
// suggestions and the user dictionary"): a named block is attached unread,
// its slots note their calls and answer 0, the reset zero-fills the block; a
// query gets nothing from it.
int ftc_udb_load(ftc_task* task, const kb_load_info* info);
int ftc_udb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_udb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t offset, int full);
int ftc_udb_commit_cands(ftc_task* task, int mode, kbc_cands_info* chosen);
int ftc_udb_delete_cand(ftc_task* task, int mode, const uint16_t* word);
int ftc_udb_iterate_internal(ftc_task* task, kbc_udb_iterate_callback callback);

// Phrases (same issue): none are offered or found.
int ftc_phrase_get_min_match_level(ftc_task* task, const void* a, const void* b, const void* c);
int ftc_phrase_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_phrase_ldb_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_phrase_ldb_find(ftc_task* task, const uint16_t* indexes, int n);

// Syllable suggestions (same issue): none.
int ftc_pinyin_assists_query_init(ftc_task* task);
int ftc_pinyin_assists_set_ref(ftc_task* task, const ftc_syllable* syllable);
int ftc_pinyin_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);

// Whole-sentence conversion (replaced by "Chinese sentence conversion, the
// Chinese keypads, and the romaji-to-kana converter"): no sentence candidate.
int ftc_sentence_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);

// Extended dictionary (replaced by "Chinese shape input (stroke, wubi,
// cangjie) and the extended dictionary"): none is accepted.
int ftc_eldb_load(ftc_task* task, const kb_load_info* info);
int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n);

// Stroke, wubi and cangjie input (same issue): nothing converts or matches.
int ftc_stroke_conv_input(ftc_task* task, const uint16_t* input);
int ftc_wubi_conv_input(ftc_task* task, const uint16_t* input);
int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input);
uint32_t ftc_stroke_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** unused);
uint32_t ftc_wubi_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                             const ftc_syllable** unused);
uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused);
int ftc_stroke_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_wubi_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w);
int ftc_stroke_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_stroke_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);
int ftc_wubi_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);
int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out);
uint32_t ftc_wubi_word_max_word_index(const ftc_task* task);
uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task);
