// The alphabetic query: input conversion, the limits of a query, matching and
// scoring with auto-correction, the bounded candidate list and the page.
#pragma once

#include "ft/fto/kbo_api.h"

#include <cstdint>

struct fto_task;

// A candidate id: the source in bits 29..31, the address in bits 0..28.
enum : uint32_t {
    FTO_SOURCE_LDB = 2,       // address: bit position of the word record
    FTO_SOURCE_UDB_LDB = 4,   // a user word the main dictionary holds: its record
    FTO_SOURCE_UDB_NEW = 5,   // a user word the main dictionary lacked: its item's offset
};
constexpr int FTO_SOURCE_SHIFT = 29;
constexpr uint32_t FTO_ADDRESS_MASK = (1u << FTO_SOURCE_SHIFT) - 1;

// Score of a typed query: class in bits 28..29, input length in 23..27,
// weight × base below.
constexpr int FTO_SCORE_CLASS_SHIFT = 28;
constexpr int FTO_SCORE_LENGTH_SHIFT = 23;

// Input unit kinds.
enum : uint8_t { FTO_UNIT_NONE = 0, FTO_UNIT_KEY = 1, FTO_UNIT_LETTER = 2 };

struct fto_cand_entry {
    uint32_t id;
    uint32_t score;
};

struct fto_cand_list {
    uint32_t capacity;
    uint32_t count;
    fto_cand_entry entries[KBO_LIST_CANDS];
    uint32_t udb_dict_count;  // entries of source 4
    uint32_t sorted;          // 1 once the entries are in ranking order
};

// A word's score for the current query, 0 for no match.
typedef uint32_t (*fto_match_func)(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level);

int fto_valid_query_info(const kbo_query_info* query, const kbo_result_info* result);
int fto_conv_input(fto_task* task);
int fto_firstchar_query(fto_task* task, const kbo_query_info* query, kbo_result_info* result);
void fto_get_query_limts(fto_task* task);
void fto_ldb_query(fto_task* task);
int fto_ldb_query_callback(fto_task* task, const uint16_t* word, uint32_t cases, int length, uint32_t freq,
                           uint32_t address, const uint16_t* key_word, uint32_t key_cases);
uint32_t fto_match_cand(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level);
// -1 when ch is not on the unit's key (or the unit is no key), 0 primary, 1 secondary.
int fto_match_symbol(const fto_task* task, uint16_t key, uint16_t ch);
// -1 for no match within the budget, else bit 0: a secondary symbol was
// taken, bit 1: the word goes on past the input.
int fto_auto_correct(const fto_task* task, const uint16_t* word, int length, int budget, int unit, int ch,
                     int back_swap_forbidden);
int fto_append_cand(fto_task* task, const uint16_t* word, uint32_t score, uint32_t source, uint32_t address);
// Where a new entry goes among entries 1..count-1 of a full list, -1 when it ranks after them all.
int fto_search_insert_pos(const fto_cand_list* list, const fto_cand_entry* entry);
int fto_sort_func(const void* a, const void* b);
int fto_output_result(fto_task* task, const kbo_query_info* query, kbo_result_info* result);
// iKBO_conv on an instance already checked.
int fto_conv(const fto_task* task, uint32_t mode, kbo_cand_info* cand);
