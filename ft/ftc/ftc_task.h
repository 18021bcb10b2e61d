// The Chinese engine's instance (languages 135, 137 and 138): one zeroed
// block made by ftc_load from a main dictionary image, which it points into,
// with the table catalogue, the modes it serves, its keymaps and the fixed
// work areas of its queries (nothing is allocated per query).
#pragma once

#include "ft/ft_container.h"
#include "ft/ft_keymap.h"
#include "ft/ft_task.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_cand_index.h"
#include "ft/ftc/ftc_cand_memo.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_sentence.h"
#include "ft/ftc/ftc_shape_index.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>
#include <cstring>

// The table types of a Chinese main dictionary.
enum : uint32_t {
    FTC_TAB_ALPHABET = 1,
    FTC_TAB_KEYMAP = 2,
    FTC_TAB_CLASS = 0x1001,
    FTC_TAB_SYLLABLE = 0x1002,
    FTC_TAB_RADICAL = 0x1003,
    FTC_TAB_CHAR = 0x1004,
    FTC_TAB_CHAR_INDEX = 0x1005,
    FTC_TAB_PINYIN = 0x1006,
    FTC_TAB_STROKE = 0x1007,
    FTC_TAB_STROKE_EXT = 0x1008,
    FTC_TAB_CHAR_RADICAL = 0x1009,
    FTC_TAB_CANGJIE = 0x100a,
    FTC_TAB_CANGJIE_EXT = 0x100b,
    FTC_TAB_PHRASE_HEAD = 0x100c,
    FTC_TAB_PHRASE = 0x100d,
    FTC_TAB_LINK_INDEX = 0x100e,
    FTC_TAB_LINK = 0x100f,
    FTC_TAB_LETTER_WORDS = 0x1015,
    FTC_TAB_LETTER_WORD_STARTS = 0x1016,
    FTC_TAB_LETTER_PHRASES = 0x1017,
    FTC_TAB_LETTER_PHRASE_STARTS = 0x1018,
    FTC_TAB_WUBI = 0x1019,
};

// The input modes of the Chinese engine.
enum : int {
    FTC_MODE_PINYIN = 1,
    FTC_MODE_STROKE = 2,
    FTC_MODE_BOPOMOFO = 3,
    FTC_MODE_CANGJIE = 4,
    FTC_MODE_WUBI = 9,
    FTC_MODE_TWO_LETTER = 10,
    FTC_MODE_CANGJIE_QUICK = 11,
};

// A table of the image: its header and its data, both null when absent.
struct ftc_table_ref {
    const ft_table_header* header;
    const uint8_t* data;
};

struct ftc_keymap_slot {
    int32_t loaded;
    ft_ram_keymap keymap;
};

// The cangjie matcher's state: the forms of the character under test.
struct ftc_cangjie_state {
    uint32_t count;
    uint8_t forms[4][12];
    uint8_t first_quick[12];
    uint8_t phrase_code[12];
};

constexpr uint32_t FTC_ELDB_SLOTS = 16;
constexpr uint32_t FTC_RADICAL_SYMBOLS = 64;

struct ftc_task {
    ft_task header;
    const ft_data_header* ldb_header;

    // The tables, in the catalogue's order.
    ftc_table_ref char_table;            // 0x1004
    ftc_table_ref char_index;            // 0x1005
    ftc_table_ref letter_words;          // 0x1015
    ftc_table_ref letter_word_starts;    // 0x1016
    ftc_table_ref letter_phrases;        // 0x1017
    ftc_table_ref letter_phrase_starts;  // 0x1018
    ftc_table_ref pinyin_syllables;      // 0x1002 of mode 1 or 3
    ftc_table_ref pinyin_alphabet;
    ftc_table_ref pinyin_keymap_table;
    ftc_table_ref pinyin_readings;       // 0x1006
    ftc_table_ref two_letter_syllables;  // 0x1002 of mode 10
    ftc_table_ref stroke_alphabet;
    ftc_table_ref strokes;               // 0x1007
    ftc_table_ref stroke_ext;            // 0x1008
    ftc_table_ref radicals;              // 0x1003
    ftc_table_ref char_radicals;         // 0x1009
    ftc_table_ref wubi_alphabet;
    ftc_table_ref wubi_keymap_table;
    ftc_table_ref wubi_codes;            // 0x1019
    ftc_table_ref cangjie_alphabet;
    ftc_table_ref cangjie_keymap_table;
    ftc_table_ref cangjie_codes;         // 0x100a
    ftc_table_ref cangjie_ext;           // 0x100b
    ftc_table_ref phrase_heads;          // 0x100c
    ftc_table_ref phrases;               // 0x100d
    ftc_table_ref link_index;            // 0x100e
    ftc_table_ref links;                 // 0x100f
    ftc_table_ref classes;               // 0x1001

    ftc_eldb_slot eldb_slots[FTC_ELDB_SLOTS];
    uint32_t eldb_count;

    // The attached user dictionary, in the caller's block (null when detached).
    ft_data_header* udb_header;
    ft_table_header* udb_word_table;
    uint16_t* udb_words;
    ft_table_header* udb_link_table;
    uint16_t* udb_links;

    ftc_keymap_slot pinyin_keymap;  // modes 1, 3 and 10
    uint32_t supported_modes;       // bit n: mode n can be queried
    uint32_t radicals_ok, phrases_ok, links_ok, classes_ok;
    ftc_keymap_slot wubi_keymap;
    ftc_keymap_slot cangjie_keymap;  // modes 4 and 11
    ftc_cangjie_state cangjie_state;
    uint16_t wubi_phrase_code[4];  // the wubi phrase code under test, as letters
    // Read as a string (the stroke input's extra symbols): one unit more keeps
    // its terminator when all 64 radicals are present.
    uint16_t radical_symbols[FTC_RADICAL_SYMBOLS + 1];

    // The query state, rebuilt by every query.
    int32_t query_mode;
    int32_t has_input;  // 1 key input, 0 association
    ftc_input_info input;
    uint32_t start;
    uint32_t page_count;
    ftc_cand_list cand_list;
    ftc_cand_item cand_items[KBC_MAX_RESULTS];
    ftc_cand_index cand_index;  // of whichever list is collecting, this one's or a sentence position's
    ftc_cand_memo cand_memo;    // the last collection of this list
    kbc_cand_info* out_cands;
    uint32_t min_phrase_level;
    // The getter of a candidate by its id (ftc_get_cand), put here by the
    // load: the list reads its items' texts through it, since the getters of
    // the dictionaries lie above the list and the matchers it serves.
    int (*get_cand)(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full);

    // The pinyin matcher's state.
    const ftc_syllable* cur_syllables;
    uint32_t cur_syllable_count;
    int32_t multi_syllable;  // 1 when no single syllable covers the whole input
    ftc_fuzzy_table fuzzy;
    uint32_t assist_refs[FTC_MAX_SYLLABLES / 32];  // syllables matched, for the suggestions

    // The phrase match's search: valid from a first-word match to the phrase match of the same phrase.
    const ftc_syllable* first_word_syllable;
    uint32_t pm_stack[20];
    uint32_t pm_depth;
    ftc_phrase_match pm_records[4];
    uint32_t pm_record_count;

    // The whole-sentence state.
    int32_t sentence_mode;
    uint32_t sentence_shift;
    uint32_t sentence_freq_base;
    ftc_sentence_work sentence;

    // The shape modes' words by the beginning of their codes, built by the
    // load; last, so that the query state stays near the header.
    ftc_shape_index shape_index;
};

inline ftc_task* ftc_task_of(kb_handle handle)
{
    return reinterpret_cast<ftc_task*>(ft_task_from_handle(handle));
}

// Creates an instance from the load record; the handle is written on success only.
int ftc_load(kb_handle* handle, const kb_load_info* info);
int ftc_unload(kb_handle handle);

// For the engine's own entry points (the iKBC_ functions): the instance, or
// null when the handle is null or another engine's, whose smaller instance
// the Chinese fields would run past.
inline ftc_task* ftc_instance_of(kb_handle handle)
{
    return reinterpret_cast<ftc_task*>(ft_task_of_engine(handle, ftc_unload));
}
int ftc_set_config(kb_handle handle, uint32_t config);
int ftc_get_keymap(kb_handle handle, int mode, kb_keymap* keymap);
int ftc_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap);
int ftc_reset_keymap(kb_handle handle, int mode);
int ftc_reset_keymap_internal(ft_ram_keymap* keymap, int32_t* loaded, const ft_table_header* keymap_table,
                              const void* keymap_data, const ft_table_header* alphabet_table,
                              const void* alphabet_data);
int ftc_custom_match(kb_handle handle, int a, int b, int c);

// The records a table holds, which the load checked against its length.
inline uint32_t ftc_table_count(const ftc_table_ref& t)
{
    return t.header != nullptr ? t.header->count : 0;
}
inline const uint16_t* ftc_table_u16(const ftc_table_ref& t)
{
    return reinterpret_cast<const uint16_t*>(t.data);
}
// Entry i of a table of 32-bit entries, read in place: the image does not
// align every table to four bytes.
inline uint32_t ftc_table_u32(const ftc_table_ref& t, uint32_t i)
{
    uint32_t v;
    std::memcpy(&v, t.data + 4 * static_cast<size_t>(i), sizeof(v));
    return v;
}
// The symbols of an alphabet table, whose count includes the terminator.
inline uint32_t ftc_alphabet_size(const ftc_table_ref& alphabet)
{
    uint32_t n = ftc_table_count(alphabet);
    return n > 0 ? n - 1 : 0;
}
