// Extended dictionaries: up to 16 further phrase collections with the main
// dictionary's head and phrase tables, whose phrases join the candidates as
// source 3 and which the user dictionary asks whether a word is known. This
// engine's load accepts none, so no slot is filled outside the tests.
#pragma once

#include "ft/ft_container.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

// A slot: the tables the phrase routines take, in their order.
struct ftc_eldb_slot {
    const ft_table_header* head_table;
    const uint8_t* heads;
    const ft_table_header* phrase_table;
    const uint16_t* items;
};

// Extended phrase ids: slot in bits 25-28, head in 13-24, offset in 0-12.
constexpr uint32_t FTC_ELDB_MAX_HEADS = 4096;
constexpr uint32_t FTC_ELDB_MAX_OFFSET = 8192;

int ftc_eldb_load(ftc_task* task, const kb_load_info* info);
int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);
int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq);
int ftc_eldb_find_internal(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq,
                           const ftc_eldb_slot& slot, uint32_t slot_number,
                           uint32_t (*pack)(uint32_t slot, uint32_t head, uint32_t offset));
// The first head whose key (the word index of its phrases' first character) is key; null when none.
const uint8_t* ftc_eldb_find_head(const ftc_task* task, uint32_t key, const ft_table_header* head_table,
                                  const uint8_t* heads);
int ftc_eldb_head_search_func(const void* key, const void* head);
uint32_t ftc_eldb_addr_info_pack(uint32_t slot, uint32_t head, uint32_t offset);
void ftc_eldb_addr_info_unpack(uint32_t id, uint32_t* slot, uint32_t* head, uint32_t* offset);
