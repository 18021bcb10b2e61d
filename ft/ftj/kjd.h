// The KJ engine's dictionary layer: the bounded image reader every step reads
// through, the error codes, and the four steps each dictionary kind offers
// the search interface (kjx.cpp), which dispatches to them by type word.
#pragma once

#include "ft/ftj/kjx.h"

#include <cstdint>

// The search's inner steps (the trie and stem reads, kjx_search_word) start
// on a cache line of their own; otherwise their speed follows the size of the
// code linked before them (a function added elsewhere in the engine made
// typing a word 12 % slower).
#define KJ_HOT __attribute__((aligned(64)))

// What went wrong.
enum kj_error_kind : uint16_t {
    KJ_E_NO_DIC_SET = 0x00,
    KJ_E_NO_READING = 0x01,
    KJ_E_NO_RESULT = 0x05,
    KJ_E_READING_TOO_LONG = 0x06,
    KJ_E_NO_RULE = 0x08,
    KJ_E_OPERATION = 0x09,
    KJ_E_MODE = 0x0A,
    KJ_E_NOTATION_TOO_LONG = 0x0C,
    KJ_E_NO_CURSOR = 0x0D,
    KJ_E_UNKNOWN_DIC = 0x0E,
    KJ_E_BUFFER = 0x14,
    KJ_E_QUEUE_ENTRY = 0x19,
    KJ_E_NO_WORD = 0x1B,
    KJ_E_BROKEN = 0x22,
    KJ_E_FREQ_RANGE = 0x2B,
    KJ_E_CACHE_OVERFLOW = 0x2C,
    KJ_E_CACHE = 0x2D,
    KJ_E_NO_STATE = 0x2E,
};

// Which operation found it.
enum kj_error_function : uint16_t {
    KJ_F_B_CANDIDATE = 0x10,
    KJ_F_B_STROKE = 0x61,
    KJ_F_B_TREE = 0x62,
    KJ_F_F_WORD = 0x11,
    KJ_F_F_STROKE = 0x12,
    KJ_F_F_CANDIDATE = 0x13,
    KJ_F_L_NOTATION_CMP = 0x19,
    KJ_F_L_WORD = 0x1B,
    KJ_F_L_CANDIDATE = 0x1C,
    KJ_F_L_STROKE = 0x1D,
    KJ_F_L_CHECK = 0x1F,
    KJ_F_L_SEARCH = 0x20,
    KJ_F_L_ENTRY_CMP = 0x21,
    KJ_F_L_MULTI = 0x54,
    KJ_F_L_INCLUDE = 0x56,
    KJ_F_L_CONTINUED = 0x57,
    KJ_F_L_CONTINUE_CNT = 0x58,
    KJ_F_CHECK_CURSOR = 0x23,
    KJ_F_GET_WORD = 0x24,
    KJ_F_GET_WORD_DATA = 0x25,
    KJ_F_GET_STROKE = 0x2A,
    KJ_F_GET_CANDIDATE = 0x2B,
    KJ_F_X_SEARCH = 0x2C,
    KJ_F_X_GET_WORD = 0x2D,
    KJ_F_SEARCH_WORD = 0x3C,
    KJ_F_X_SELECT = 0x40,
    KJ_F_X_INIT = 0x41,
    KJ_F_X_CANDIDATE = 0x42,
    KJ_F_X_STROKE = 0x43,
};

constexpr int16_t kj_error(kj_error_kind kind, kj_error_function function)
{
    return static_cast<int16_t>(0x8000u | unsigned{kind} << 8 | unsigned{function});
}

// Type words of the image header.
constexpr uint32_t KJ_TYPE_BASIC_LAST = 5;
constexpr uint32_t KJ_TYPE_BASIC_EMPTY_FORWARD = 3;  // the one basic type searched forward with no reading
constexpr uint32_t KJ_TYPE_NEXT_WORD = 0x10000;
constexpr uint32_t KJ_TYPE_QUEUE = 0x20002;
constexpr uint32_t KJ_TYPE_FLAT_QUEUE = 0x80030000;
constexpr uint32_t KJ_TYPE_RULE = 0xF0000;

// The common header.
constexpr uint32_t KJ_TYPE_AT = 8;
constexpr uint32_t KJ_DATA_SIZE_AT = 12;
constexpr uint32_t KJ_TAIL_SIZE_AT = 16;
constexpr uint32_t KJ_LONGEST_READING_AT = 20;

// An image and its size. Every read goes through here: a read outside the
// image answers 0 and marks the image broken, which the step then reports.
struct kj_image {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool broken = false;

    kj_image() = default;
    kj_image(const uint8_t* d, uint32_t s) : data(d), size(s) {}
    explicit kj_image(const kj_search_position& p) : data(p.image), size(p.size) {}

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    // False (and broken) when [at, at + n) is not inside.
    bool need(uint64_t at, uint64_t n)
    {
        if (has(at, n))
            return true;
        broken = true;
        return false;
    }
    uint32_t u8(uint64_t at) { return need(at, 1) ? data[at] : 0; }
    uint32_t u16(uint64_t at) { return need(at, 2) ? uint32_t{data[at]} << 8 | data[at + 1] : 0; }
    uint32_t u32(uint64_t at)
    {
        if (!need(at, 4))
            return 0;
        return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
    }
    // A bit field read from the 16- or 32-bit big-endian window that starts
    // at the byte holding its first bit (bits count from the most significant
    // bit of byte 0); a width of 0 reads 0 without a read, and a field that
    // does not fit its window breaks the image.
    uint32_t bits(uint64_t bit, unsigned width, unsigned window)
    {
        if (width == 0)
            return 0;
        uint64_t at = bit / 8;
        unsigned offset = static_cast<unsigned>(bit % 8);
        if (offset + width > window || !need(at, window / 8)) {
            broken = true;
            return 0;
        }
        uint64_t w = 0;
        for (unsigned i = 0; i < window / 8; ++i)
            w = w << 8 | data[at + i];
        return static_cast<uint32_t>(w >> (window - offset - width) & ((uint64_t{1} << width) - 1));
    }
    // n bytes into dst; false (broken) when they are not all inside.
    bool copy(void* dst, uint64_t at, uint32_t n)
    {
        if (!need(at, n))
            return false;
        kj_memcpy(dst, data + at, n);
        return true;
    }
};

// The type word, or a value no row knows when the header is cut.
uint32_t kjd_type_word(const uint8_t* image, uint32_t size);

// base + v × (high - base) / 63.
int16_t kjd_scale_freq(const kj_search_position& p, uint32_t value);

// 1 when both filters of the cursor admit the pair.
int kjd_connect_test(const kj_search_cursor* cursor, uint16_t fore, uint16_t rear);

// The slot whose image is this position's, or -1.
int kjd_slot_of(const kj_search_cursor* cursor, const kj_search_position* position);

// True when a forward search of this slot goes through its cache.
bool kjd_uses_cache(const kj_search_cursor* cursor, int slot);

// The low nibble of a status, and a status with a new low nibble.
inline uint8_t kjd_state(uint8_t status)
{
    return status & 0x0F;
}
inline void kjd_set_state(kj_search_position* p, uint8_t state)
{
    p->status = static_cast<uint8_t>((p->status & 0xF0) | state);
}
inline uint8_t kjd_operation_of(const kj_search_position& p)
{
    return static_cast<uint8_t>(p.status >> 4);
}

// Basic dictionaries (types 0 to 5).
int16_t kjd_b_search_word(kj_search_cursor* cursor, kj_search_position* position);
int16_t kjd_b_get_word(const kj_search_position* position, kj_word* word);
int16_t kjd_b_get_stroke(const kj_word* word, kj_char* buffer, uint16_t size);
int16_t kjd_b_get_candidate(const kj_word* word, kj_char* buffer, uint16_t size);

// The cached forward search of a basic dictionary.
int16_t search_node2(kj_search_cursor* cursor, kj_search_position* position, int slot);
int16_t bdic_search_fore_data2(kj_search_cursor* cursor, kj_search_position* position, int slot);

// Next-word dictionaries (0x10000).
int16_t kjd_f_search_word(kj_search_cursor* cursor, kj_search_position* position);
int16_t kjd_f_get_word(const kj_search_position* position, kj_word* word);
int16_t kjd_f_get_stroke(const kj_word* word, kj_char* buffer, uint16_t size);
int16_t kjd_f_get_candidate(const kj_word* word, kj_char* buffer, uint16_t size);

// Learning queues (0x20002, 0x80030000). The flag is 0 in this engine.
int16_t kjd_l_search_word(kj_engine_state* state, kj_search_cursor* cursor, kj_search_position* position, int flag);
int16_t kjd_l_get_word(kj_engine_state* state, const kj_search_position* position, kj_word* word);
int16_t kjd_l_get_stroke(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size);
int16_t kjd_l_get_candidate(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size);
// 0 when a type 0x80030000 image is consistent.
int16_t kjd_l_check_dic(kj_engine_state* state, const uint8_t* image, uint32_t size);
// Of the continued words after entry e, how many spell out the rest of the
// reading after its first `matched` units (0: they do not); negative error.
int16_t que_strcmp_include(kj_engine_state* state, const kj_search_position* position, uint16_t e,
                           const kj_char* reading, uint16_t matched);

// The dispatch by type word.
int16_t kjd_search_word(kj_engine_state* state, kj_search_cursor* cursor);
int16_t kjd_get_word(kj_engine_state* state, kj_search_cursor* cursor, kj_result* result, int flag);
int16_t kjd_get_word_data(kj_engine_state* state, const kj_search_position* position, kj_word* word);
int16_t kjd_get_stroke(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size);
int16_t kjd_get_candidate(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size);
void kjd_init_search_location_set(kj_search_position* position);
void kjd_init_word(kj_word* word);
void set_operation_id(kj_result* result, uint32_t type_word);

// Builds the cache's states for the positions of the reading not yet built:
// key_end[k + 1] ends the states that match the reading's first k + 1
// characters, and the states of position k - 1 are the sources of position
// k's. `first(unit)` adds the first position's states at b.j, `next(source,
// unit)` those that one source leads to; a negative result of either ends the
// walk with it, and ends past the table end it with `broken`. `rebuilding`
// starts the walk at the first position. In an overflowed cache each source
// yields at most one state, written at or before it. 0 once all are built.
template <typename Builder, typename First, typename Next>
int16_t kjd_build_cache_states(Builder& b, kj_search_cache* cache, const kj_char* reading, uint16_t n,
                               bool rebuilding, int16_t broken, First first, Next next)
{
    uint16_t* key_end = cache->key_end;
    const bool overflow = cache->flags & KJ_CACHE_OVERFLOW;
    for (uint16_t k = 0; k < n; ++k) {
        if (!rebuilding && key_end[k + 1] != 0 && !(k > 0 && key_end[k] == 0))
            continue;
        rebuilding = true;
        b.k = k;
        const kj_char* unit = &reading[k];
        if (k == 0) {
            key_end[0] = 0;
            b.j = 0;
            const int16_t r = first(unit);
            if (r < 0)
                return r;
            key_end[1] = b.j;
            continue;
        }
        if (key_end[k] > KJ_CACHE_STATES || key_end[k - 1] > KJ_CACHE_STATES - 1)
            return broken;
        if (key_end[k] == key_end[k - 1]) {
            key_end[k + 1] = key_end[k - 1];
            continue;
        }
        const uint16_t from = key_end[k - 1], end = key_end[k];
        if (overflow) {
            b.j = from;
            key_end[k] = key_end[k - 1];
        } else {
            b.j = end;
        }
        for (uint16_t s = from; s < end; ++s) {
            // A copy: the states added may overwrite the source's slot.
            const kj_cache_state source = cache->states[s];
            const int16_t r = next(source, unit);
            if (r < 0)
                return r;
        }
        key_end[k + 1] = b.j;
    }
    return 0;
}
