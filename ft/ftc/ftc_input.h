// Key input conversion: each unit of a query's key input becomes one input
// position with its kind and the symbols it stands for, looked up in the
// input mode's keymap and alphabet. Each mode's converter calls the helpers
// here, and the query picks the converter (ftc_conv_input, ftc_query.h). The
// matchers read only this form.
#pragma once

#include "ft/ft_keymap.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

constexpr uint32_t FTC_MAX_INPUT = 31;
constexpr uint32_t FTC_MAX_POSITION_SYMBOLS = 39;

// Position kinds.
enum : uint8_t {
    FTC_KIND_KEY = 1,        // a keypad key: its symbols from the keymap
    FTC_KIND_SYMBOL = 2,     // a symbol of the alphabet typed directly
    FTC_KIND_SEPARATOR = 3,  // the apostrophe
    FTC_KIND_WILDCARD = 4,   // the question mark
    FTC_KIND_TONE = 5,       // a bopomofo tone mark after a key or a symbol
    FTC_KIND_EXTRA = 6,      // a symbol of the mode's extra list
};

struct ftc_input_info {
    uint32_t input_len;
    uint16_t input_keys[32];  // the unit of each position (a tone-mark key: the mark)
    uint8_t input_kinds[32];
    uint8_t no_start_flags[32];  // 1 where no syllable of the current table begins
    uint16_t input_symbols[32][FTC_MAX_POSITION_SYMBOLS + 1];
    uint8_t input_runs[32];  // a closed run's length at its first position
};

// Converts input (NUL-terminated, at most 31 units) into the instance's
// positions: their number, 0 on failure.
int ftc_util_conv_input(ftc_task* task, const uint16_t* input, const uint16_t* alphabet, const uint16_t* extra,
                        int keymap_loaded, const ft_ram_keymap* keymap, int separator_ok, int wildcard_ok,
                        int tone_ok);
// ftc_util_conv_input with the parameters of the query mode; 0 for a mode
// without a row.
int ftc_util_conv_input_for_mode(ftc_task* task, const uint16_t* input);
int ftc_util_is_mode_supported(const ftc_task* task, int mode);

// 1 for the five bopomofo tone marks.
int ftc_is_tone_mark(uint16_t unit);
// The bit of a tone mark in a reading's tone set (0x01 first tone .. 0x10
// neutral tone), 0 for anything else.
uint8_t ftc_bopomofo_tonechar_to_tonebit(uint16_t unit);
