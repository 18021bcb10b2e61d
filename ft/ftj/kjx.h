// The KJ dictionary engine's front: the records a caller hands in, the six
// kjx_ operations that search a set of up to 20 dictionary images and merge
// their words, and the rule dictionary's queries. Nothing is allocated and no
// state is kept between calls beyond the caller's records; images are read
// in place, at any byte address, and never beyond the size their slot gives.
#pragma once

#include "ft/ftj/kj_string.h"

#include <cstdint>

constexpr int KJ_SLOTS = 20;
constexpr int KJ_READING_MAX = 50;  // units
constexpr int KJ_BUFFER_UNITS = KJ_READING_MAX + 1;
constexpr int KJ_CACHE_STATES = 200;
constexpr int KJ_APPROX_PATTERNS = 200;

// One state of a search cache. Basic dictionary: the state's current stem
// (-1 once used up), its stem range, the trie node where its match ended and
// where the next code is matched (byte offsets from the image start), and the
// code index there. Learning queue: top and bottom index positions, and in
// `index` the units of the string that produced them.
struct kj_cache_state {
    int32_t current;
    uint32_t top;
    uint32_t bottom;
    uint32_t node;
    uint32_t next;
    uint16_t index;
};

// Cache flags.
constexpr uint8_t KJ_CACHE_OVERFLOW = 0x01;  // earlier positions overwritten, no patterns
constexpr uint8_t KJ_CACHE_FRESH = 0x02;     // built, not yet re-ranked

// One per slot, in the caller's memory, kept across searches: the states that
// match the first k+1 characters of the reading are states[key_end[k] ..
// key_end[k+1]-1]; a zero key_end[k+1] (k > 0) marks position k unbuilt.
struct kj_search_cache {
    uint8_t flags;
    uint8_t repeat;
    uint16_t key_end[KJ_BUFFER_UNITS];
    kj_cache_state states[KJ_CACHE_STATES];
};

// Approximate patterns: a reading character equal to from[i]'s first unit
// may also stand for the string to[i].
struct kj_approx_set {
    uint16_t count;
    const kj_char* from[KJ_APPROX_PATTERNS];
    const kj_char* to[KJ_APPROX_PATTERNS];
};

// One slot of a dictionary set. `size` is the image's size in bytes: every
// read of the image stays within it.
struct conv_dic_entry {
    uint8_t type;
    const void* handle;  // the image; null: the slot takes no part
    uint32_t size;
    int16_t base_freq;
    int16_t high_freq;
    kj_search_cache* cache;  // null: no cache
};

struct conv_dic_set {
    conv_dic_entry entries[KJ_SLOTS];
    const void* rule;  // the rule dictionary image
    uint32_t rule_size;
    uint16_t key_flags;  // bit 0: forward searches may use the caches
    kj_char prev_key[KJ_BUFFER_UNITS];
};

// Position status: low nibble the state, high nibble the cursor's operation.
enum : uint8_t {
    KJ_POS_READY = 1,
    KJ_POS_ON_WORD = 2,
    KJ_POS_ENDED = 3,
    KJ_POS_NOT_APPLICABLE = 4,
};

// The search state of one slot.
struct kj_search_position {
    int16_t freq;  // of the current word, scaled into the slot's range
    uint16_t freq_base;
    uint16_t freq_high;
    const uint8_t* image;
    uint32_t size;     // bytes of image
    uint32_t current;  // meanings by dictionary kind
    uint32_t top;
    uint32_t bottom;
    uint8_t state_index;
    uint8_t span;  // low nibble entries to skip, high nibble entries spanned
    uint8_t status;
    uint8_t type_code;
};

enum : uint8_t {
    KJ_OP_EXACT = 0,
    KJ_OP_FORWARD = 1,
    KJ_OP_NEXT_WORD = 2,
};
enum : uint8_t {
    KJ_MODE_FREQUENCY = 0,
    KJ_MODE_READING = 1,
};

struct kj_search_cursor {
    uint8_t operation;
    uint8_t mode;
    conv_dic_set* dic_set;
    const uint8_t* fore_filter;
    uint16_t fore_filter_bits;
    int16_t fore_filter_invert;
    const uint8_t* rear_filter;
    uint16_t rear_filter_bits;
    int16_t rear_filter_invert;
    const uint8_t* connect_row;  // the selected word's row, null without one
    const kj_char* reading;
    uint16_t reading_len;    // units
    uint16_t reading_chars;  // characters
    const kj_char* notation;
    const kj_approx_set* approx;
    kj_search_position positions[KJ_SLOTS];
};

// A word as the stroke and candidate steps find it again: `where` is the
// position it was read at (the queue keeps its entry number in the high 16
// bits of `current`).
struct kj_word {
    const kj_char* reading;
    uint16_t fore_info;  // fore part of speech << 7 | reading units
    uint16_t rear_info;  // rear part of speech << 7 | notation units
    int16_t freq;
    kj_search_position where;
    int16_t extra;
};

// op_id: the kind of dictionary a result came from; low 4 bits 0 for search results.
enum : uint16_t {
    KJ_OPID_WORD = 0x1000,
    KJ_OPID_QUEUE_OR_TYPE3 = 0x2000,
    KJ_OPID_FLAT_QUEUE = 0x4000,
};

struct kj_result {
    uint16_t op_id;
    kj_word word;
};

// Scratch of the learning queue: the entry decoded last.
struct kj_queue_scratch {
    uint16_t entry;
    uint8_t type;
    uint16_t fore;
    uint16_t rear;
    uint8_t reading_chars;
    uint8_t notation_chars;
    uint8_t reading_bytes;
    uint8_t notation_bytes;
    uint8_t continued;
};

struct kj_engine_state {
    kj_queue_scratch que;
    uint16_t previous_rear_pos;
    uint8_t previous_valid;
    kj_char string_buffer[KJ_BUFFER_UNITS];
    kj_char kata_buffer[KJ_BUFFER_UNITS];
    conv_dic_set dic_set_copy;  // copied in by the caller; kjx_select reads its rule
};

// Every operation answers a signed 16-bit value; failures are 0x8000 | kind
// << 8 | function (see kjd.h).
int16_t kjx_init(kj_engine_state* state);
// 1 a dictionary has a word, 0 none, negative error.
int16_t kjx_search_word(kj_engine_state* state, kj_search_cursor* cursor);
// 1 a word was written to result, 0 none left, negative error.
int16_t kjx_get_word(kj_engine_state* state, kj_search_cursor* cursor, kj_result* result);
// The word's reading (stroke) or notation (candidate) as a KJ string; the
// units written, or negative.
int16_t kjx_get_stroke(kj_engine_state* state, const kj_result* result, kj_char* buffer, uint16_t size);
int16_t kjx_get_candidate(kj_engine_state* state, const kj_result* result, kj_char* buffer, uint16_t size);
// Remembers the word, whose rear part of speech steers the next search; null forgets it.
int16_t kjx_select(kj_engine_state* state, const kj_result* result);

// The rule dictionary (type word 0xF0000), read within rule_size bytes.
// The special part of speech of index 0 or 3..16 (index modulo 256), else 0.
uint16_t kjd_r_get_hinsi(const void* rule, uint32_t rule_size, uint16_t index);
// Row p of the fore-connection matrix (which 0: p a rear part of speech) or of
// the rear-connection matrix (p a fore part of speech). A p of 0 or beyond
// the matrix leaves *row as it was. Answers 0.
int16_t kjd_r_get_connect(const void* rule, uint32_t rule_size, uint16_t p, int which, const uint8_t** row);
// F and R; nothing written without a rule dictionary. Answers 0.
int16_t kjd_r_get_count(const void* rule, uint32_t rule_size, uint16_t* fore_count, uint16_t* rear_count);
