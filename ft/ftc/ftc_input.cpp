/*
 * Classifies each unit of the typed input and stores it in parallel arrays in task->input, one
 * position per unit. ftc_util_conv_input_for_mode picks the parameter row of the task's query mode
 * and hands its alphabet, keymap and permissions to ftc_util_conv_input, which tries keymap,
 * alphabet, separator, wildcard, tone mark and extra symbols in that order. One unit that fits
 * none of them refuses the whole input with 0. The positions before it are already overwritten by
 * then while input_len keeps its old value, so the return value decides whether the arrays may be
 * read.
 */
#include "ft/ftc/ftc_input.h"

#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_task.h"


namespace {

constexpr uint16_t kApostrophe = 0x0027;
constexpr uint16_t kQuestionMark = 0x003F;

// The five bopomofo tone marks and the bit of each in a reading's tone set.
struct tone_row {
    uint16_t mark;
    uint8_t bit;
};
// One bit per mark lets a byte hold several tones as a set.
constexpr tone_row kTones[] = {
    {.mark = 0x02C9, .bit = 0x01}, {.mark = 0x02CA, .bit = 0x02}, {.mark = 0x02C7, .bit = 0x04},
    {.mark = 0x02CB, .bit = 0x08}, {.mark = 0x02D9, .bit = 0x10},
};

constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

// What each mode's converter passes to the common conversion.
struct input_params {
    uint32_t modes;
    // Pointers to members keep the rows constant; they are resolved against the task at the time
    // of the call.
    ftc_table_ref ftc_task::*alphabet;
    bool radical_extras;  // the radical symbols, when the radicals are present
    ftc_keymap_slot ftc_task::*keymap;  // null: no keymap
    bool separator, wildcard, tone;
};

// Bopomofo shares pinyin's alphabet and keymap but takes tone marks where pinyin takes the
// apostrophe, hence its own row.
constexpr input_params kInputParams[] = {
    {.modes = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_TWO_LETTER), .alphabet = &ftc_task::pinyin_alphabet,
     .radical_extras = false, .keymap = &ftc_task::pinyin_keymap, .separator = true, .wildcard = false, .tone = false},
    {.modes = bit(FTC_MODE_BOPOMOFO), .alphabet = &ftc_task::pinyin_alphabet, .radical_extras = false,
     .keymap = &ftc_task::pinyin_keymap, .separator = false, .wildcard = false, .tone = true},
    {.modes = bit(FTC_MODE_STROKE), .alphabet = &ftc_task::stroke_alphabet, .radical_extras = true,
     .keymap = nullptr, .separator = true, .wildcard = true, .tone = false},
    {.modes = bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK), .alphabet = &ftc_task::cangjie_alphabet,
     .radical_extras = false, .keymap = &ftc_task::cangjie_keymap, .separator = false, .wildcard = true,
     .tone = false},
    {.modes = bit(FTC_MODE_WUBI), .alphabet = &ftc_task::wubi_alphabet, .radical_extras = false,
     .keymap = &ftc_task::wubi_keymap, .separator = false, .wildcard = true, .tone = false},
};

bool in_modes(uint32_t modes, int mode)
{
    // The range is tested before the shift, which is undefined for a negative count or one of 32
    // and more.
    return mode >= 0 && mode < 32 && (modes & bit(mode)) != 0;
}

}  // namespace

uint8_t ftc_bopomofo_tonechar_to_tonebit(uint16_t unit)
{
    for (const tone_row& row : kTones)
        if (row.mark == unit)
            return row.bit;
    return 0;
}

int ftc_is_tone_mark(uint16_t unit)
{
    return ftc_bopomofo_tonechar_to_tonebit(unit) != 0;
}

int ftc_util_is_mode_supported(const ftc_task* task, int mode)
{
    return in_modes(task->supported_modes, mode);
}

int ftc_util_conv_input_for_mode(ftc_task* task, const uint16_t* input)
{
    for (const input_params& p : kInputParams) {
        if (!in_modes(p.modes, task->query_mode))
            continue;
        // Entry 0 of the radical symbols is the "no radical" placeholder, which nobody types.
        const uint16_t* extra = p.radical_extras && task->radicals_ok ? task->radical_symbols + 1 : nullptr;
        // A row without a keymap passes "not loaded" and null, and the conversion then never looks
        // at the keymap.
        const ftc_keymap_slot* keymap = p.keymap != nullptr ? &(task->*p.keymap) : nullptr;
        return ftc_util_conv_input(task, input, ftc_table_u16(task->*p.alphabet), extra,
                                   keymap != nullptr && keymap->loaded, keymap != nullptr ? &keymap->keymap : nullptr,
                                   p.separator, p.wildcard, p.tone);
    }
    // A mode without a row looks the same to the caller as refused input.
    return 0;
}

int ftc_util_conv_input(ftc_task* task, const uint16_t* input, const uint16_t* alphabet, const uint16_t* extra,
                        int keymap_loaded, const ft_ram_keymap* keymap, int separator_ok, int wildcard_ok,
                        int tone_ok)
{
    if (alphabet == nullptr)
        return 0;
    ftc_input_info& in = task->input;
    // Start of the current run of keys or of directly typed symbols. A run is closed only where
    // the two kinds touch: key, key, symbol stores 2 at position 0 and moves the start to 2. The
    // last run gets no length here.
    uint32_t run_start = 0;
    uint32_t i = 0;
    // Longer input is cut after 31 units, not refused.
    for (; i < FTC_MAX_INPUT && input[i] != 0; ++i) {
        uint16_t unit = input[i];
        // 0 is no position kind, so the first unit never closes a run or follows a separator.
        uint8_t previous = i > 0 ? in.input_kinds[i - 1] : 0;
        uint8_t kind = 0;
        bool tone = false;
        const uint16_t* key_symbols = nullptr;
        // Slot 0 means the key has no symbols; the unit then goes on to the alphabet and the later
        // tests. Other slot values index the start of a NUL-terminated symbol list.
        if (keymap_loaded && unit >= KB_KEY_FIRST && unit <= KB_KEY_LAST && keymap->slots[unit - KB_KEY_FIRST] != 0)
            key_symbols = &keymap->symbols[keymap->slots[unit - KB_KEY_FIRST]];
        if (key_symbols != nullptr) {
            if (ftc_is_tone_mark(key_symbols[0])) {
                // A key that stands only for a tone mark counts as the mark.
                if (!tone_ok || key_symbols[1] != 0)
                    return 0;
                // From here on the mark replaces the key, so input_keys records the mark itself.
                unit = key_symbols[0];
                tone = true;
            } else {
                kind = FTC_KIND_KEY;
                uint32_t n = 0;
                // At most 39 symbols are copied, which leaves the 40th place for the NUL.
                for (; n < FTC_MAX_POSITION_SYMBOLS && key_symbols[n] != 0; ++n)
                    in.input_symbols[i][n] = key_symbols[n];
                in.input_symbols[i][n] = 0;
                if (previous == FTC_KIND_SYMBOL) {
                    in.input_runs[run_start] = static_cast<uint8_t>(i - run_start);
                    run_start = i;
                }
            }
        } else if (ft_wcschr(alphabet, unit) != nullptr) {
            // An alphabet may list tone marks too; they must follow the tone rules instead of
            // becoming plain symbols.
            if (ftc_is_tone_mark(unit)) {
                if (!tone_ok)
                    return 0;
                tone = true;
            } else {
                kind = FTC_KIND_SYMBOL;
                in.input_symbols[i][0] = unit;
                in.input_symbols[i][1] = 0;
                if (previous == FTC_KIND_KEY) {
                    in.input_runs[run_start] = static_cast<uint8_t>(i - run_start);
                    run_start = i;
                }
            }
        } else if (unit == kApostrophe && separator_ok) {
            // A separator needs something before it and may not be doubled; one at the end is
            // accepted.
            if (i == 0 || previous == FTC_KIND_SEPARATOR)
                return 0;
            kind = FTC_KIND_SEPARATOR;
        } else if (unit == kQuestionMark && wildcard_ok) {
            kind = FTC_KIND_WILDCARD;
        } else if (ftc_is_tone_mark(unit) && tone_ok) {
            tone = true;
        } else if (extra != nullptr && ft_wcschr(extra, unit) != nullptr) {
            kind = FTC_KIND_EXTRA;
        } else {
            return 0;
        }
        if (tone) {
            // A tone belongs to the key or symbol right before it, so a second mark in a row, or
            // one after a separator or wildcard, refuses the input.
            if (i == 0 || (previous != FTC_KIND_KEY && previous != FTC_KIND_SYMBOL))
                return 0;
            kind = FTC_KIND_TONE;
        }
        // Only keys and symbols have filled input_symbols at this position; for other kinds the
        // row keeps what it held, so check the kind first.
        in.input_keys[i] = unit;
        in.input_kinds[i] = kind;
    }
    in.input_len = i;
    return static_cast<int>(i);
}
