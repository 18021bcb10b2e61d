// The last collection of the query list, kept for the next page of the same
// query. A collection offers the same candidates in the same order whatever
// the list's capacity (the matchers never read the list), so the offers and
// level filters are recorded as they come, and a later page of the same
// input replays them into a list of its own capacity: the same list, item
// for item, that a new collection would give, without matching the input
// against the dictionaries again. Anything the collection reads (the input,
// the chosen candidates, the mode, the configuration, the keymaps, the user
// dictionary's block, the fuzzy syllables) is compared or drops the record.
#pragma once

#include "ft/ft_keymap.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

// Room for the offers of the widest inputs ("9" offers about 5000), and for
// the texts phrases keep when a user or extended phrase could refuse them.
constexpr uint32_t FTC_MEMO_OFFERS = 12288;
constexpr uint32_t FTC_MEMO_TEXT_UNITS = 16384;
// The user dictionary block compared: the keypad's is 32768 bytes.
constexpr uint32_t FTC_MEMO_UDB_BYTES = 65536;

// One offer, or one level filter that took effect (source 0).
struct ftc_cand_offer {
    uint32_t id;     // source << 29 | index; for a filter, its single flag as the index
    uint32_t score;  // for a filter, its level
    uint32_t text;   // source 1: the character; sources 2 and 3: offset of the text, or FTC_MEMO_NO_TEXT
};

constexpr uint32_t FTC_MEMO_NO_TEXT = 0xFFFFFFFFu;
// The source of a filter's entry.
constexpr uint32_t FTC_MEMO_FILTER = 0;

enum : int32_t {
    FTC_MEMO_EMPTY = 0,
    FTC_MEMO_RECORDING = 1,
    FTC_MEMO_KEPT = 2,  // a whole collection, with the state it was made in
};

struct ftc_cand_memo {
    int32_t state;
    uint32_t offer_count;
    uint32_t text_units;
    int32_t overflowed;
    int32_t phrase_items;  // an offer of source 3, 4 or 5 came: phrases after it keep their texts
    ftc_cand_offer offers[FTC_MEMO_OFFERS];
    uint16_t texts[FTC_MEMO_TEXT_UNITS];

    // What the collection was made from.
    int32_t mode;
    uint32_t config;
    uint16_t input[32];
    uint32_t select_count;
    kbc_cand_info selects[KBC_PAGE_CANDS];
    ft_ram_keymap keymaps[3];
    int32_t keymap_loaded[3];
    uint32_t eldb_count;
    const void* udb;
    uint32_t udb_bytes;
    uint8_t udb_copy[FTC_MEMO_UDB_BYTES];

    // What the collection wrote into the result besides the list.
    uint32_t assist_count;
    kbc_assist_info assists[KBC_MAX_ASSISTS];
};

// Collects the query list for a page: replays the kept collection when the
// query and the instance are as they were, else collects anew and keeps it.
// Answers the number of candidates, sorted, as ftc_query_internal does.
int ftc_collect_query_list(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);

// The list itself writes the offers and filters into the record
// (ftc_cand_memo_offer and ftc_cand_memo_filter, ftc_cand.h).
