// The alphabetic user dictionary: a kind-2 image in the caller's block holding
// copies of the main dictionary's alphabets and a byte table of committed
// words, newest first, each with a level 0..7, a new_word flag for words the
// main dictionary lacked, and its letters' case.
#pragma once

#include "ft/fto/kbo_api.h"

#include <cstdint>

struct fto_task;

constexpr uint32_t FTO_UDB_MIN_SIZE = 4096;
constexpr uint32_t FTO_TABLE_UDB_WORDS = 0x2003;
// Where the engine lays a fresh image.
constexpr uint32_t FTO_UDB_LOWER_HEADER_AT = 68;
constexpr uint32_t FTO_UDB_UPPER_HEADER_AT = 96;
constexpr uint32_t FTO_UDB_WORDS_HEADER_AT = 124;
constexpr uint32_t FTO_UDB_DATA_AT = 152;
constexpr char FTO_UDB_DESCRIPTION[] = "udb init by engine.";

// One item: L + 2 bytes.
struct fto_udb_item {
    uint8_t length_flags;  // bits 0..4: L (2..31); bit 7: new_word
    uint8_t freq_level;    // 0..7
    uint8_t letters[31];   // bits 0..6: index in the lower alphabet; bit 7: upper case
};
constexpr uint8_t FTO_UDB_NEW_WORD = 0x80;
constexpr uint8_t FTO_UDB_LENGTH_MASK = 0x1F;
constexpr uint8_t FTO_UDB_UPPER_CASE = 0x80;
constexpr uint8_t FTO_UDB_INDEX_MASK = 0x7F;

int fto_udb_load(fto_task* task, const kb_load_info* load_info);
int fto_udb_reinit(fto_task* task, const kb_db_info* info);
int fto_udb_expand_internal(fto_task* task, const kb_db_info* info);
// Byte offset of the item, -1 when none; *flag_out gets its new_word bit.
int fto_udb_find(const fto_task* task, const uint16_t* word, uint32_t cases, uint8_t* flag_out);
// 1, or 0 when the item cannot fit the table at all.
int fto_udb_insert_item(fto_task* task, int new_word, const uint16_t* word, uint32_t freq_level, uint32_t cases);
int fto_udb_delete_item(fto_task* task, uint32_t offset);
int fto_udb_inc_freq(fto_task* task, uint32_t offset);
int fto_udb_set_freq(fto_task* task, uint32_t offset, uint32_t value);
uint32_t fto_udb_get_cases(const uint16_t* lower_word, const uint16_t* typed_word);
void fto_udb_query(fto_task* task, const kbo_query_info* query);
int fto_udb_get_cand(const fto_task* task, uint32_t mode, uint16_t* out, uint32_t offset);

// The instance's user-dictionary slots.
int fto_udb_commit(kb_handle handle, const uint16_t* word, uint32_t flags);
int fto_udb_delete(kb_handle handle, const uint16_t* word);
int fto_udb_reset(kb_handle handle);
int fto_udb_sync(kb_handle handle, const kb_db_info* info);
int fto_udb_use_rate(kb_handle handle);
int fto_udb_expand(kb_handle handle, const kb_db_info* info);
