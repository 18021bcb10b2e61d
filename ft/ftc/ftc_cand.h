// The bounded candidate list every offer of a query goes through: it refuses
// duplicates, keeps the best candidates up to its capacity, drops whole score
// levels on request and is sorted once at the end. Also the layouts of the
// 32-bit score the matchers fill. The list lies below the matchers and the
// dictionaries that offer into it: the texts of the items it holds, which its
// duplicate tests compare, it reads through the instance's get_cand.
#pragma once

#include <cstdint>

struct ftc_task;

struct ftc_cand_item {
    uint32_t id;  // source << 29 | index
    uint32_t score;
    uint32_t sort_key;
};

struct ftc_cand_list {
    uint32_t capacity;
    uint32_t multi_count;  // multi-character items counted in sentence_mode (at most five)
    uint32_t count;
    uint32_t max_len;  // most input positions any offer matched
    ftc_cand_item* items;
    uint8_t dropped_single[16];
    uint8_t dropped_multi[16];
};

// Field positions of a score; the level is always bits 28-31.
struct ftc_score_layout {
    uint8_t matched;  // input positions matched, 5 bits
    uint8_t exact;    // exactness, 5 bits
    uint8_t user;     // user level, 3 bits; with the frequency above it, the 15-bit frequency field
    uint8_t freq;     // dictionary frequency 0..4095, 12 bits
    uint8_t chars;    // characters minus one, 3 bits
};

// The score fields a matcher offers.
struct ftc_score_fields {
    uint32_t level, matched, exact, user, freq, chars_minus_one;
};

// The layout of the instance's current sentence_mode and multi_syllable.
const ftc_score_layout& ftc_score_layout_of(const ftc_task* task);
uint32_t ftc_score_make(const ftc_task* task, const ftc_score_fields& fields);
uint32_t ftc_score_level(uint32_t score);
uint32_t ftc_score_matched(const ftc_task* task, uint32_t score);
uint32_t ftc_score_exact(const ftc_task* task, uint32_t score);
// User level and dictionary frequency read as one number.
uint32_t ftc_score_frequency(const ftc_task* task, uint32_t score);
uint32_t ftc_score_chars(const ftc_task* task, uint32_t score);  // characters, at least 1

// Offers a candidate: 1 taken, 0 refused. text serves the duplicate tests only.
int ftc_append_cand(ftc_task* task, const uint16_t* text, uint32_t score, uint32_t source, uint32_t index);
// Tells the list's index that the list was reset or reordered other than by an offer.
void ftc_cand_list_changed(ftc_task* task);
// Removes the items of a level and class and refuses them from then on; the number removed.
int ftc_filter_result(ftc_task* task, uint32_t level, int single);
// qsort order: sort key high first, then the lower id; never equal.
int ftc_result_sort(const void* a, const void* b);
// Sorts items in place with a qsort-style comparison, allocating nothing
// (glibc's qsort takes heap memory for a list of this size).
void ftc_sort_items(ftc_cand_item* items, uint32_t count, int (*compare)(const void*, const void*));
// 1 when an item of the list has exactly this text. The texts come from the
// candidate getter the instance holds (get_cand, ftc_task.h).
int ftc_find_cand(ftc_task* task, const ftc_cand_list* list, const uint16_t* text);

// While the instance records a collection (ftc_cand_memo.h), the list notes
// there each offer and each level filter that takes effect; the record lies
// in the instance, so the list below the matchers writes it itself.
void ftc_cand_memo_offer(ftc_task* task, const uint16_t* text, uint32_t score, uint32_t id);
void ftc_cand_memo_filter(ftc_task* task, uint32_t level, int single);
// Forgets the kept collection (the fuzzy syllables changed).
void ftc_cand_memo_drop(ftc_task* task);
