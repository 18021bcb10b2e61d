// The Chinese user dictionary: a complete "FTD" image of kind 2 in the
// caller's block, written in place, with a table of learnt words (newest
// first, each a packed item of its characters and the reading bytes of its
// polyphonic ones) and, when the main dictionary has link phrases, a sorted
// table of pairs of candidates chosen one after the other. The attach, the
// six user-dictionary slots, the commits, deletes and walks.
#pragma once

#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"

#include <cstddef>
#include <cstdint>

struct ftc_task;

enum : uint32_t {
    FTC_TAB_UDB_WORD = 0x1010,
    FTC_TAB_UDB_LINK = 0x1011,
};

constexpr uint32_t FTC_UDB_MIN_BLOCK = 8192;
constexpr uint32_t FTC_UDB_MAX_CHARS = 8;
constexpr uint32_t FTC_UDB_MAX_LEVEL = 7;
constexpr uint32_t FTC_UDB_MAX_LINK_FREQ = 63;

// (number of set bits of the index + 1) / 2: the reading units of an item's mask.
extern const uint8_t ftc_uint8_1bit_cnts_plus1_div2[256];

// An item unpacked.
struct udb_item_info {
    uint16_t indexes[8];
    uint16_t text[9];
    uint8_t new_word;
    uint8_t char_count;
    uint8_t freq_level;
    uint8_t reading_mask;  // one character: its reading byte
    uint16_t reading_count;
    uint8_t readings[8];
};
static_assert(sizeof(udb_item_info) == 48, "the unpacked item's layout");

// A link-phrase index entry.
typedef uint32_t udb_link_entry;

struct udb_link_info {
    uint16_t first_part[9];
    uint16_t second_part[9];
    uint8_t link_freq;
};
typedef int (*ftc_udb_link_callback)(udb_link_info* link);

// The six slots.
int ftc_udb_commit_direct(kb_handle handle, const uint16_t* word, uint32_t flags);
int ftc_udb_delete_direct(kb_handle handle, const uint16_t* word);
int ftc_udb_reset(kb_handle handle);
int ftc_udb_sync(kb_handle handle, const kb_db_info* info);
int ftc_udb_use_rate(kb_handle handle);
int ftc_udb_expand(kb_handle handle, const kb_db_info* info);

int ftc_udb_delete_cand(ftc_task* task, int mode, const uint16_t* word);
int ftc_udb_iterate_internal(ftc_task* task, kbc_udb_iterate_callback callback);
int ftc_udb_link_phrases_iterate(ftc_task* task, ftc_udb_link_callback callback);
// Attaches the block the load record names: 0, or -6 for one that cannot serve.
int ftc_udb_load(ftc_task* task, const kb_load_info* info);
int ftc_udb_get_link_phrases_freq(ftc_task* task, const uint16_t* joined);

// Internals, open to the tests.
int ftc_udb_find(ftc_task* task, const uint16_t* text, uint8_t* new_word);
int ftc_udb_insert_item(ftc_task* task, const udb_item_info* item);
int ftc_udb_delete_item(ftc_task* task, uint16_t offset);
int ftc_udb_inc_freq(ftc_task* task, uint16_t offset);
int ftc_udb_set_freq(ftc_task* task, uint16_t offset, uint32_t level);
int ftc_udb_commit_indexes(ftc_task* task, const uint16_t* text, const uint16_t* indexes, const uint8_t* readings,
                           uint32_t flags);
int ftc_udb_commit_link_phrases(ftc_task* task, const uint16_t* first, const uint16_t* second);
int ftc_udb_link_phrases_delete_item(ftc_task* task, udb_link_entry* entry);
int ftc_udb_link_phrases_cmp(const ftc_task* task, const uint16_t* key, udb_link_entry entry);
int ftc_udb_link_phrases_search_func(const void* key, const void* entry);
int ftc_udb_link_phrases_search_insert_pos_func(const void* key, const void* entry);
int ftc_udb_reinit(ftc_task* task, const kb_db_info* info);
int ftc_udb_expand_internal(ftc_task* task, const kb_db_info* info);

// The item at a unit offset of the word table, unpacked with its word
// indexes: 1, or 0 when a character has left the dictionary (the text and
// flags are filled all the same).
int ftc_udb_unpack_item(const ftc_task* task, uint32_t offset, udb_item_info* out);
// Units of a text before its terminator, within n.
uint32_t ftc_udb_text_units(const uint16_t* text, uint32_t n);
// Units of the item at an offset.
uint32_t ftc_udb_item_units(const ftc_task* task, uint32_t offset);
// The word table's item count and units in use.
uint32_t ftc_udb_word_count(const ftc_task* task);
uint32_t ftc_udb_words_used(const ftc_task* task);
