// The alphabetic engine's instance and its main dictionary: two alphabets
// (lower and upper case at the same positions), an optional keymap and
// punctuation table, and the words as bit-packed records in buckets of their
// first two letters, found through a bucket index of bit positions.
#pragma once

#include "ft/ft_container.h"
#include "ft/ft_keymap.h"
#include "ft/ft_task.h"
#include "ft/fto/fto_query.h"
#include "ft/fto/fto_slide.h"
#include "ft/fto/kbo_api.h"

#include <cstdint>

enum : uint32_t {
    FTO_TABLE_WORDS = 0x2002,
    FTO_TABLE_INDEX = 0x2004,
    FTO_TABLE_PUNCT = 0x2005,
};
enum : uint32_t {
    FTO_MODE_LOWER_ALPHABET = 6,
    FTO_MODE_UPPER_ALPHABET = 7,
};
// Word stream aux bit 0: every record carries case bits.
constexpr uint32_t FTO_WORDS_HAVE_CASES = 0x1;
// Record fields.
constexpr int FTO_LENGTH_BITS = 5;
constexpr int FTO_FREQ_BITS = 11;
constexpr int FTO_MIN_WORD = 2;
constexpr int FTO_MAX_WORD = 31;
// A word's address is a bit position of 29 bits.
constexpr uint32_t FTO_MAX_STREAM_BITS = 1u << 29;
constexpr int FTO_SYMBOL_LIST = 128;

struct fto_task {
    ft_task header;
    const ft_data_header* ldb_header;
    const ft_table_header* lower_table;
    const uint16_t* lower;
    const ft_table_header* upper_table;
    const uint16_t* upper;
    const ft_table_header* words_table;
    const uint32_t* words;
    int symbol_bits;
    int has_cases;
    const ft_table_header* punct_table;
    const uint16_t* punct;
    int punct_len;
    const ft_table_header* keymap_table;
    const uint8_t* keymap_image;
    const ft_table_header* index_table;
    const uint32_t* index;
    ft_data_header* udb_header;
    ft_table_header* udb_lower_table;
    uint16_t* udb_lower;
    ft_table_header* udb_upper_table;
    uint16_t* udb_upper;
    ft_table_header* udb_word_table;
    uint8_t* udb_words;
    int keymap_loaded;
    ft_ram_keymap keymap;
    // The current query.
    int input_len;
    uint16_t input[KBO_INPUT_UNITS];
    uint8_t input_kind[KBO_INPUT_UNITS];
    uint16_t first_symbols[FTO_SYMBOL_LIST];
    uint16_t second_symbols[FTO_SYMBOL_LIST];
    const kbo_query_info* query;
    int min_len;
    int max_len;
    int max_edits;
    int skip_segments;
    fto_match_func match;
    fto_slide_area slide;
    fto_cand_list cand_list;
    kbo_cand_info* out_cands;
};

inline fto_task* fto_task_of(kb_handle handle)
{
    return reinterpret_cast<fto_task*>(ft_task_from_handle(handle));
}

// The instance's slots.
int fto_unload(kb_handle handle);

// For the engine's own entry points: the instance, or null when the handle is
// null or another engine's (whose smaller instance the alphabetic fields
// would run past).
inline fto_task* fto_instance_of(kb_handle handle)
{
    return reinterpret_cast<fto_task*>(ft_task_of_engine(handle, fto_unload));
}
int fto_set_config(kb_handle handle, uint32_t config);
int fto_get_keymap(kb_handle handle, int mode, kb_keymap* keymap);
int fto_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap);
int fto_reset_keymap(kb_handle handle, int mode);
int fto_custom_match(kb_handle handle, int a, int b, int c);

// Characters of the lower alphabet (n).
int fto_alphabet_size(const fto_task* task);
int fto_get_symbol_bit_size(const fto_task* task);
// FTO_UNIT_KEY, FTO_UNIT_LETTER or FTO_UNIT_NONE.
int fto_get_input_type(const fto_task* task, uint16_t ch);
// The lower-case letters ch stands for into out (room for 40 units); 1, or 0
// for a character of neither kind.
int fto_input_2_symbols(const fto_task* task, uint16_t ch, uint16_t* out, int* primary_out);
void fto_punctuation_append(const fto_task* task, uint16_t* list, int capacity);
// 1 when ch is a character of the punctuation table.
int fto_is_punctuation(const fto_task* task, uint16_t ch);

// Reads a bucket's records; no field is read at or past `end`.
struct fto_bit_reader {
    const uint32_t* stream;
    uint32_t pos;
    uint32_t end;
};
// Decodes the record at the reader's position into out[2..] (out[0] and out[1]
// set by the caller): L, 0 for a record outside min..max (passed over), or -1
// for a record the bucket cannot hold (the bucket ends there).
int fto_decompress_word(const uint16_t* lower, int symbol_count, fto_bit_reader* reader, uint16_t* out, int min_len,
                        int max_len, uint32_t* freq, int symbol_bits, int has_cases, uint32_t* cases);

// Answers 1 to stop the walk at this record, -1 to end it, 0 to go on.
typedef int (*fto_iter_callback)(fto_task* task, const uint16_t* word, uint32_t cases, int length, uint32_t freq,
                                 uint32_t address, const uint16_t* key_word, uint32_t key_cases);
int fto_ldb_iter(fto_task* task, uint16_t first_unit, uint16_t second_unit, int min_len, int max_len,
                 fto_iter_callback callback, const uint16_t* key_word, uint32_t key_cases);
int fto_ldb_addr_2_symbols(const fto_task* task, uint32_t address, uint16_t* out_first, uint16_t* out_second);
int fto_ldb_addr_2_symbols_search(const void* key, const void* element);
// 0, or -1 for an address no bucket holds (out is then empty).
int fto_ldb_get_cand(const fto_task* task, uint32_t mode, uint16_t* out, uint32_t address, uint32_t* freq_out);
int fto_ldb_find(fto_task* task, const uint16_t* word, uint32_t cases);
int fto_ldb_find_callback(fto_task* task, const uint16_t* word, uint32_t cases, int length, uint32_t freq,
                          uint32_t address, const uint16_t* key_word, uint32_t key_cases);

// Letter case through two alphabets by position; `strict` keeps no
// character that is already in the target alphabet.
uint16_t fto_to(uint16_t ch, const uint16_t* from, const uint16_t* to, int strict);
uint16_t fto_to_upper(uint16_t ch, const uint16_t* lower, const uint16_t* upper, int strict);
uint16_t fto_to_lower(uint16_t ch, const uint16_t* lower, const uint16_t* upper, int strict);
int fto_to_str_n(uint16_t* s, uint32_t n, const uint16_t* from, const uint16_t* to, int strict);
int fto_to_upper_str_n(uint16_t* s, uint32_t n, const uint16_t* lower, const uint16_t* upper, int strict);
int fto_to_lower_str_n(uint16_t* s, uint32_t n, const uint16_t* lower, const uint16_t* upper, int strict);
int fto_is_upper(uint16_t ch, const uint16_t* upper);
int fto_is_lower(uint16_t ch, const uint16_t* lower);
int fto_is_upper_str_n(const uint16_t* s, uint32_t n, const uint16_t* upper);
int fto_is_lower_str_n(const uint16_t* s, uint32_t n, const uint16_t* lower);
// Position of ch in an alphabet, -1 when absent (0 is never a member).
int fto_index_of(const uint16_t* alphabet, uint16_t ch);
