// The phrase tables of a main dictionary: heads by the word index of a
// phrase's first character (6 packed bytes each, the last a sentinel), the
// items they point at, and the letter index of the heads; the phrase query,
// the association after a chosen candidate, the exact lookup, the candidate
// fetch, the level of a placement and the phrase frequency scale. The
// internal functions take the tables, the source and the id packing as
// arguments, so other phrase dictionaries reuse them.
#pragma once

#include "ft/ft_container.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>
#include <cstring>

struct ftc_task;
struct ftc_syllable;

constexpr uint32_t FTC_PHRASE_HEAD_BYTES = 6;
constexpr uint32_t FTC_PHRASE_MAX_WORDS = 8;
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

// word_pos_info: where one word of a phrase lies over the input.
struct ftc_word_pos {
    uint32_t word;       // its index in the phrase
    uint32_t position;   // the input position it begins at
    uint32_t letters;    // syllable letters matched
    uint32_t approx;     // approximate mask, low 8 bits
    uint32_t separator;  // an apostrophe follows
    uint32_t level;      // 11, 13, 14 or 15
    uint32_t tone_hit;
};
uint32_t ftc_word_pos_pack(const ftc_word_pos& p);
ftc_word_pos ftc_word_pos_unpack(uint32_t info);
// Input positions a placed word uses: letters, apostrophe and tone mark.
inline uint32_t ftc_word_pos_used(const ftc_word_pos& p)
{
    return p.letters + p.separator + p.tone_hit;
}

// One placement of a phrase over the input.
struct ftc_phrase_match {
    uint32_t words[FTC_PHRASE_MAX_WORDS];  // word_pos_info of the placed words
    const ftc_syllable* syllables[FTC_PHRASE_MAX_WORDS];
    uint32_t word_count;
    uint32_t input_length;
    uint32_t approx_count;
    uint32_t level;
};

// The phrase matchers of an input mode, through which the main and user
// dictionaries match their phrases.
struct ftc_phrase_matchers {
    int (*check_input)(ftc_task*);  // null: every input may be tried
    uint32_t (*first_word)(ftc_task*, uint32_t w);
    uint32_t (*tail_word)(ftc_task*, const uint16_t* indexes, uint32_t count, uint32_t first);
    uint32_t (*match)(ftc_task*, const uint16_t* indexes, uint32_t count, uint32_t freq, uint32_t user_level,
                      uint32_t first, uint32_t tail, ftc_phrase_match* out);
    int (*filter)(ftc_task*, uint32_t score);  // null: none
    int (*fill)(ftc_task*, kbc_cand_info*, uint32_t first, const uint16_t* others, uint32_t count);
};
// Null for a mode without phrases.
const ftc_phrase_matchers* ftc_phrase_matchers_for(int mode);
// What the modes' phrase candidate fills share: the phrase's word indexes
// (`first`, then `others`) into `indexes`, and their placement over the input
// by the matchers of `mode`; the score, 0 when the phrase does not fit.
uint32_t ftc_phrase_place(ftc_task* task, int mode, uint32_t first, const uint16_t* others, uint32_t count,
                          uint16_t* indexes, ftc_phrase_match* placed);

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
uint32_t ftc_phrase_calc_match_pos_info(ftc_task* task, ftc_phrase_match* match, uint32_t count, uint32_t input_len);
int ftc_phrase_get_min_match_level(ftc_task* task, const void* a, const void* b, const void* c);
uint32_t ftc_phrase_get_sentence_freq_base(const ftc_task* task);
uint32_t ftc_phrase_base_freq(const ftc_task* task, uint32_t scale, uint32_t value);
