// The phrase tables of a main dictionary: heads by the word index of a
// phrase's first character (6 packed bytes each, the last a sentinel), the
// items they point at, and the letter index of the heads; the phrase query
// through the matchers of the query's mode, the association after a chosen
// candidate, the exact lookup, the candidate fetch and the minimum level.
// The internal functions take the tables, the source and the id packing as
// arguments, so other phrase dictionaries reuse them. What the modes' phrase
// matchers share lies below them, in ftc_phrase_match.h.
#pragma once

#include "ft/ft_container.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>
#include <cstring>

struct ftc_task;

constexpr uint32_t FTC_PHRASE_HEAD_BYTES = 6;
// Items of one head lie within this many units of its first one (15-bit offsets of a phrase id).
constexpr uint32_t FTC_PHRASE_MAX_SPAN = 32768;
constexpr uint32_t FTC_PHRASE_OFFSET_BITS = 15;

// A head record read in place: its start is not 4-byte aligned in every record.
inline uint16_t ftc_phrase_head_first_index(const uint8_t* head)
{
    uint16_t v;
    std::memcpy(&v, head, sizeof(v));
    return v;
}
inline uint32_t ftc_phrase_head_start(const uint8_t* head)
{
    uint32_t v;
    std::memcpy(&v, head + 2, sizeof(v));
    return v;
}

// The head word of an item: its characters and frequency.
inline uint32_t ftc_phrase_item_length(uint16_t head_word)
{
    return head_word & 0xF;
}
inline uint32_t ftc_phrase_item_freq(uint16_t head_word)
{
    return head_word >> 4;
}

// Null for a mode without phrases.
const ftc_phrase_matchers* ftc_phrase_matchers_for(int mode);

typedef uint32_t (*ftc_phrase_pack_fn)(uint32_t pack_word, uint32_t head, uint32_t offset);
typedef void (*ftc_phrase_unpack_fn)(uint32_t id, uint32_t pack_word, uint32_t* head, uint32_t* offset);

int ftc_phrase_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_phrase_db_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                 const ft_table_header* head_table, const uint8_t* heads,
                                 const ft_table_header* phrase_table, const uint16_t* items, uint32_t source,
                                 uint32_t pack_word, ftc_phrase_pack_fn pack);
int ftc_phrase_ldb_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_phrase_db_relate_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                  const ft_table_header* head_table, const uint8_t* heads,
                                  const ft_table_header* phrase_table, const uint16_t* items, uint32_t source,
                                  uint32_t pack_word, ftc_phrase_pack_fn pack);
// The phrase id of exactly these word indexes; -1 absent; 0 without phrase tables or for fewer than two.
int ftc_phrase_ldb_find(ftc_task* task, const uint16_t* indexes, int count, uint32_t* freq);
int ftc_phrase_db_find_internal(ftc_task* task, const uint16_t* indexes, int count, uint32_t* freq,
                                const ft_table_header* head_table, const uint8_t* heads,
                                const ft_table_header* phrase_table, const uint16_t* items, uint32_t pack_word,
                                ftc_phrase_pack_fn pack);
int ftc_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_phrase_get_cand_internal(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full,
                                 const ft_table_header* head_table, const uint8_t* heads,
                                 const ft_table_header* phrase_table, const uint16_t* items,
                                 ftc_phrase_unpack_fn unpack);
const uint8_t* ftc_phrase_find_head(const ftc_task* task, uint32_t w, const ft_table_header* head_table,
                                    const uint8_t* heads);
int ftc_phrase_head_search_func(const void* word_index, const void* head);
uint32_t ftc_phrase_addr_info_pack(uint32_t pack_word, uint32_t head, uint32_t offset);
void ftc_phrase_addr_info_unpack(uint32_t id, uint32_t pack_word, uint32_t* head, uint32_t* offset);
int ftc_phrase_get_min_match_level(ftc_task* task, const void* a, const void* b, const void* c);
uint32_t ftc_phrase_get_sentence_freq_base(const ftc_task* task);
