// Pinyin syllables: the syllable tables, the pinyin preparation of every
// query's converted input, the match of one syllable at one input position,
// and the fuzzy syllables a user declares alike, compiled into links.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstddef>
#include <cstdint>

struct ftc_task;

// One syllable record of a 0x1002 table.
struct ftc_syllable {
    uint16_t letters[8];  // NUL-terminated, at most 7 letters
    uint8_t length;
    uint8_t check;           // CRC-8/MAXIM of the letters; 0 in symbol entries
    uint8_t initial_length;  // letters of the initial consonant
    uint8_t symbol_only;     // 1: one symbol or lone letter, no syllable
};
static_assert(sizeof(ftc_syllable) == 20 && offsetof(ftc_syllable, length) == 16, "the syllable record's layout");

constexpr uint32_t FTC_MAX_SYLLABLES = 1024;
constexpr uint32_t FTC_SYLLABLE_MAX_LETTERS = 7;

// Bits of a 0x1006 reading.
constexpr uint16_t FTC_READING_SYLLABLE_MASK = 0x03FF;
constexpr uint32_t FTC_READING_TONE_SHIFT = 10;
constexpr uint16_t FTC_READING_TONE_MASK = 0x1F;
constexpr uint16_t FTC_READING_SECONDARY = 0x8000;

struct ftc_syllable_match {
    int32_t length;       // syllable letters matched
    int32_t tone_hit;     // a tone mark of the mask follows
    int32_t separator;    // an apostrophe follows the syllable
    int32_t approx_mask;  // letters matched by a key's secondary symbols
};

// Syllable levels.
enum : int {
    FTC_LEVEL_WHOLE = 15,
    FTC_LEVEL_TONE_DIFFERS = 14,
    FTC_LEVEL_INITIAL = 13,
    FTC_LEVEL_PARTIAL = 11,
};

// The fuzzy table.
constexpr uint32_t FTC_FUZZY_POOL_WORDS = 512;
constexpr uint32_t FTC_FUZZY_EXT_MAX = 100;
constexpr uint32_t FTC_FUZZY_MAX_PAIRS = 16;
constexpr uint32_t FTC_FUZZY_MAX_LINKS = 7;
// A link word: the count in bits 13-15; one link: the target in bits 0-9 and
// bit 10 for an extension syllable; more: the pool start in bits 0-9.
constexpr uint16_t FTC_LINK_COUNT_SHIFT = 13;
constexpr uint16_t FTC_LINK_TARGET_MASK = 0x03FF;
constexpr uint16_t FTC_LINK_EXT = 0x0400;

struct ftc_fuzzy_table {
    uint16_t fuzzy_links[FTC_MAX_SYLLABLES];
    uint16_t fuzzy_pool[FTC_FUZZY_POOL_WORDS];
    uint32_t fuzzy_pool_used;
    ftc_syllable fuzzy_ext[FTC_FUZZY_EXT_MAX];
    uint32_t fuzzy_ext_count;
    uint32_t fuzzy_ext_refs[4];
};

// Sets cur_syllables, converts the input, flags the positions no syllable can
// begin, widens the key symbols for fuzzy syllables and decides
// multi_syllable: the number of positions, 0 for another mode or a failure.
int ftc_pinyin_conv_input(ftc_task* task, const uint16_t* input);
// The level (0, 11, 13, 14 or 15) of the syllable at input position p.
int ftc_pinyin_match_syllable(ftc_task* task, int p, const ftc_syllable* syllable, uint16_t tone_mask,
                              ftc_syllable_match* match);
int ftc_pinyin_first_syllable_symbol_match(const ftc_task* task, int p, uint16_t letter);
// Tries the fuzzy variants of syllable x at p; 1 when one matched strictly
// better than *best_level, whose level, match and syllable then replace the best.
int ftc_pinyin_dsft(ftc_task* task, int p, int x, int* best_level, ftc_syllable_match* best_match,
                    uint8_t tone_mask, const ftc_syllable** best_syllable);
// 0, KB_ERR_BAD_ARG, KB_ERR_UNSUPPORTED, KB_ERR_TABLE_FULL or KB_ERR_NOT_SYLLABLE.
int ftc_pinyin_dsft_set(ftc_task* task, kbc_fuzzy_pair* pairs, int count);
int ftc_pinyin_dsft_compound_gen(ftc_task* task, const kbc_fuzzy_pair* pairs, int count);
int ftc_pinyin_dsft_add_key_symbols(ftc_task* task);
void ftc_pinyin_dsft_dump(const ftc_task* task);

// Internals of the fuzzy set-up, open to the tests.
enum ftc_syllable_role { FTC_ROLE_INITIAL = 1, FTC_ROLE_FINAL = 2, FTC_ROLE_WHOLE = 3 };
int ftc_pinyin_dsft_find_syllable(const ftc_task* task, const uint16_t* spelling);
int ftc_pinyin_dsft_find_syllable_search_func(const void* spelling, const void* syllable);
int ftc_pinyin_dsft_check_syllable(const ftc_task* task, const uint16_t* spelling, int role, const ftc_syllable* entry);
int ftc_pinyin_dsft_find_next_syllable(const ftc_task* task, const uint16_t* spelling, int role, int start);
int ftc_pinyin_dsft_set_syllable(ftc_task* task, const uint16_t* a, const uint16_t* b, int role);
int ftc_pinyin_dsft_add_ext_syllable(ftc_task* task, const ftc_syllable* variant);
int ftc_pinyin_dsft_add_syllable_link(ftc_task* task, int syllable, int target, const ftc_syllable* variant);
// The number of links of syllable x and the target syllable of link i.
int ftc_pinyin_dsft_link_count(const ftc_task* task, int x);
const ftc_syllable* ftc_pinyin_dsft_link_target(const ftc_task* task, int x, int i);

// Sets cur_syllables to the syllable table of the query mode (an association
// query converts no input that would): 1, or 0 when the mode has none.
int ftc_pinyin_use_mode_syllables(ftc_task* task);

// The pinyin table (modes 1 and 3) and its entry count.
const ftc_syllable* ftc_pinyin_table(const ftc_task* task);
uint32_t ftc_pinyin_table_count(const ftc_task* task);
