// Keymaps: which symbols each key U+E000 + k of a keyed input mode stands for.
// The engines search the RAM form, callers exchange kb_keymap records, and a
// dictionary image holds keymap tables of 64-byte records.
#pragma once

#include "ft/ft_container.h"
#include "ft/kb_api.h"

#include <cstdint>

constexpr int FT_KEYMAP_POOL_UNITS = 512;
// Position 0 of the pool is never used: a slot of 0 means "no symbols".
constexpr int FT_KEYMAP_POOL_FIRST = 1;
constexpr int FT_KEYMAP_POOL_LAST = 511;
// A keymap table record: a key and 31 symbol units, zero-terminated when shorter.
constexpr uint32_t FT_KEYMAP_RECORD_BYTES = 64;
constexpr int FT_KEYMAP_RECORD_SYMBOLS = 31;

struct ft_ram_keymap {
    uint32_t flags;  // bit 0 is read by the keypad and the alphabetic query
    uint32_t mode;
    uint16_t slots[256];                     // pool position of key k's symbols, 0 for none
    uint16_t symbols[FT_KEYMAP_POOL_UNITS];  // zero-terminated strings from position 1
    uint8_t primary[256];                    // key k's primary count, 1..39
};

// Adds one key, its symbols stored from pool position `position`, keeping only
// the symbols of the alphabet. The units used (symbols plus one), 0 when the
// key was left out, -1 when the record is refused.
int ft_set_one_keymap(const uint16_t* alphabet, ft_ram_keymap* ram, const kb_keymap_key* key, int position);
// From a keymap table of an image: 1, or 0 when the table or a key is refused.
int ft_ldb_load_keymap(ft_ram_keymap* ram, const ft_table_header* table, const void* data, const uint16_t* alphabet);
// From a caller's record: 0, or KB_ERR_BAD_ARG when a key is refused.
int ft_keymap_2_ram_keymap(const kb_keymap* record, ft_ram_keymap* ram, const uint16_t* alphabet);
// To a caller's record, keys in ascending code order.
void ft_ram_keymap_2_keymap(const ft_ram_keymap* ram, kb_keymap* record);
