// The basic dictionary's image as its two searches read it (kjd_basic.cpp,
// kjd_basic_cache.cpp): the header, trie nodes and stems, all through the
// bounded reader.
#pragma once

#include "ft/ftj/kjd.h"

// Codes of a reading: 8 bits each, at most two per unit.
constexpr int KJ_MAX_CODES = 2 * KJ_READING_MAX;

struct basic_dic {
    kj_image im;
    uint32_t type;
    uint8_t flags;  // bit 7 readings in stems; bits 0-1 an extra stem bit and a stored stem-area end
    uint64_t pos_table;
    uint32_t fore_entries;
    uint32_t pos_entry_size;
    uint64_t freq_table;
    uint64_t stems;     // stem-area start
    uint64_t stem_end;  // stem-area end
    uint32_t w_notation, w_fore, w_rear, w_freq, w_flag, w_reading;
    uint64_t reading_table;
    uint32_t reading_count;
    uint32_t reading_entry_size;
    uint64_t trie;
    uint64_t root2;  // first node of root run 2
    uint32_t w_stem_offset, w_child_offset;
    uint32_t longest_reading_units;
};

struct trie_node {
    uint64_t at;
    bool last;
    bool has_child;
    bool has_stem;
    uint32_t count;  // codes
    uint64_t child;  // first node of the child run
    uint32_t stem;   // stem-area offset of the words ending here
    uint64_t code_bit;
    uint64_t next;  // the next sibling's byte
};

struct stem_data {
    bool terminal;
    bool katakana;
    uint32_t freq_index, fore_index, rear_index;
    uint32_t notation_bytes, reading_bytes;
    uint64_t notation_at, reading_at;
    uint32_t size;
};

constexpr int16_t kBrokenTree = kj_error(KJ_E_BROKEN, KJ_F_B_TREE);

// False when the header does not fit the image.
bool basic_load(const kj_search_position& p, basic_dic* d);
// False (the image broken) when the node is not inside the trie.
bool read_node(basic_dic& d, uint64_t at, trie_node* n);
uint32_t node_code(basic_dic& d, const trie_node& n, uint32_t index);
// Stems lie within the stem area; false (broken) otherwise.
bool read_stem(basic_dic& d, uint64_t offset, stem_data* s);
// The stem's stored value 0..63, and scaled into the position's range.
uint32_t stem_value(basic_dic& d, const stem_data& s);
int16_t stem_freq(basic_dic& d, const kj_search_position& p, uint64_t offset);
// The terminal stem of the group the stem belongs to; false when the group
// does not end inside the stem area.
bool group_terminal(basic_dic& d, uint64_t offset, uint64_t* terminal, stem_data* s);

// Codes of `units` units of s: 1, or 0 when a unit is not representable.
int reading_codes(basic_dic& d, const kj_char* s, uint16_t units, uint8_t* codes, int* count);
// From node n at code index, the node whose code there equals c (siblings
// ascending, one switch from root run 2 to root run 1): 1 found (n moved),
// 0 not found; a broken image shows in d.im.broken.
int find_code(basic_dic& d, trie_node& n, uint32_t index, uint8_t c, bool& switched);
// Stem-area offset of the last group under a run: the run's last node, into
// its child run, down to a childless node. False: broken.
bool last_group_under(basic_dic& d, uint64_t run, uint32_t* stem);
// The first stem of [top, bottom] with the highest scaled value: its offset
// from top and that value.
bool best_stem(basic_dic& d, const kj_search_position& p, uint32_t top, uint32_t bottom, uint32_t* offset,
               int16_t* freq);
