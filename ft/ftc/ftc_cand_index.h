// The lookups the bounded candidate list needs on every offer, kept beside
// its items so that an offer costs O(log n) instead of a scan of the list:
// a heap per class (single and multi-character) whose top is the class's
// weakest item, and a chained table of the items' duplicate keys (a
// character, or a text's hash). The items themselves stay in their slots, in
// the order they were taken: the duplicate rules and the level filter depend
// on that order. Fixed-size, in the instance: nothing is allocated.
#pragma once

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

// Powers of two above the 400 items, so that chains stay short.
constexpr uint32_t FTC_CAND_BUCKETS = 1024;

enum : uint8_t {
    FTC_DUP_NONE = 0,
    FTC_DUP_CHAR = 1,  // keyed by the item's character
    FTC_DUP_TEXT = 2,  // keyed by the hash of the item's text
    FTC_DUP_TEXT_LATER = 3,  // keyed by its text once a phrase needs it: not in the table yet
};

struct ftc_cand_index {
    int32_t valid;  // 0 once the list changed behind it (a new list, the sort, the level filter)
    const ftc_cand_item* items;  // the items it describes
    uint16_t heap[2][KBC_MAX_RESULTS];  // slots; [0] single, [1] multi-character
    uint16_t heap_count[2];
    uint16_t heap_pos[KBC_MAX_RESULTS];  // where each slot stands in its heap
    uint8_t heap_class[KBC_MAX_RESULTS];
    uint16_t bucket[FTC_CAND_BUCKETS];  // first slot + 1 of a chain, 0 for none
    uint16_t next[KBC_MAX_RESULTS];     // the next slot + 1 of the same chain
    uint32_t key[KBC_MAX_RESULTS];
    uint8_t kind[KBC_MAX_RESULTS];
    uint32_t later_count;  // items of kind FTC_DUP_TEXT_LATER
};

void ftc_cand_index_clear(ftc_cand_index* index);

// The heaps order slots weakest first: lower sort key, then higher id, then
// the earlier slot (the one a scan of the list in slot order finds first).
void ftc_cand_heap_push(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot, bool multi);
void ftc_cand_heap_remove(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot);
// The item of a slot in a heap was overwritten (now of the class multi).
void ftc_cand_heap_update(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot, bool multi);
// The weakest slot of a class (1 single, 2 multi-character, 0 either); -1 when there is none.
int ftc_cand_heap_weakest(const ftc_cand_index* index, const ftc_cand_item* items, int only_class);

void ftc_cand_table_add(ftc_cand_index* index, uint32_t slot, uint8_t kind, uint32_t key);
void ftc_cand_table_remove(ftc_cand_index* index, uint32_t slot);
// Walks the slots of a kind and key: the first with after -1, then the next after a slot; -1 at the end.
// The chain is in no particular slot order.
int ftc_cand_table_next(const ftc_cand_index* index, uint8_t kind, uint32_t key, int after);

// The hash the table keys texts by.
uint32_t ftc_cand_text_hash(const uint16_t* text);
