// The alphabetic engine's own calls: a query over typed keys or letters (or a
// gesture traced over the keys) answers one page of ranked words in the letter
// case of its mode; a candidate's case can be converted; the words of the user
// dictionary can be listed. The instance comes from iKB_load with any
// language that has no engine of its own.
#pragma once

#include "ft/kb_api.h"

#include <cstdint>

// A query's result with this magic goes to ext_cands, in pages of up to 200.
constexpr uint32_t KBO_RESULT_MAGIC = 0x20110407;
// A query with this slide_magic is a gesture over slide_points.
constexpr uint32_t KBO_SLIDE_MAGIC = 0x20110730;

constexpr int KBO_WORD_UNITS = 32;     // a word and its terminator
constexpr int KBO_INPUT_UNITS = 32;    // at most 31 units and a terminator
constexpr int KBO_PAGE_CANDS = 10;     // the page inside the result record
constexpr int KBO_LIST_CANDS = 200;    // ranked candidates a query keeps
constexpr int KBO_SLIDE_MAX_POINTS = 255;

// Input modes; each fixes the letter case of the page.
enum : uint32_t {
    KBO_MODE_AS_STORED = 5,  // the stored case bits applied
    KBO_MODE_LOWER = 6,
    KBO_MODE_UPPER = 7,
    KBO_MODE_CAPITAL = 8,    // as stored, then the first letter in upper case
    KBO_MODE_DECODED = 13,   // lower case as decoded; stored case ignored
};

// Configuration bits (the load sets KBO_CONFIG_UDB_WORDS).
enum : uint32_t {
    KBO_CONFIG_UDB_WORDS = 0x1,      // committed dictionary words rank with their user level
    KBO_CONFIG_AUTO_CORRECT = 0x2,   // one edit for every four input units
    KBO_CONFIG_SKIP_SEGMENTS = 0x4,  // a unit may jump to the next punctuation-separated segment
};

// Candidate flags.
enum : uint32_t {
    KBO_CAND_LDB = 0,
    KBO_CAND_LDB_IN_UDB = 0x8,
    KBO_CAND_UDB = 0x40,
};

// User-dictionary commit flags (iKB_udb_commit passes 0xF).
enum : uint32_t {
    KBO_UDB_RAISE_LDB_WORD = 0x1,   // raise a stored word the main dictionary had
    KBO_UDB_RAISE_NEW_WORD = 0x2,   // raise a stored word the main dictionary lacked
    KBO_UDB_STORE_LDB_WORD = 0x4,
    KBO_UDB_STORE_NEW_WORD = 0x8,   // also: refuse -17 / -18
    KBO_UDB_NEW_AT_LEVEL_4 = 0x10,
    KBO_UDB_SET_LEVEL_LDB = 0x40,   // level from bits 24..31, new_word clear
    KBO_UDB_SET_LEVEL_NEW = 0x80,   // level from bits 24..31, new_word set
    KBO_UDB_ANSWER_PRESENT = 0x100, // answer 1 when the word was stored already
};
constexpr int KBO_UDB_LEVEL_SHIFT = 24;
constexpr uint32_t KBO_UDB_MAX_LEVEL = 7;

struct kbo_slide_point {
    uint16_t code;   // the key under the point, never 0
    uint8_t anchor;  // 0 or 1
    uint8_t weight;  // 1..100
};

struct kbo_query_info {
    uint32_t mode;
    uint16_t input[KBO_INPUT_UNITS];  // keys and letters, zero-terminated
    uint32_t start;                   // first ranked candidate wanted, 0..199
    uint32_t count;                   // at most 10, or 200 with KBO_RESULT_MAGIC
    uint32_t slide_magic;
    const kbo_slide_point* slide_points;
    uint32_t slide_count;
};

struct kbo_cand_info {
    uint16_t word[KBO_WORD_UNITS];
    uint32_t flags;
};

struct kbo_result_info {
    uint32_t count;
    uint32_t more;
    uint32_t magic;
    kbo_cand_info cands[KBO_PAGE_CANDS];
    kbo_cand_info* ext_cands;  // the page when magic is KBO_RESULT_MAGIC
};

struct kbo_udb_word_info {
    uint8_t new_word;  // 0x80 for a word the main dictionary lacked
    uint8_t length;
    uint8_t freq_level;
    uint16_t word[KBO_WORD_UNITS];  // with its stored case
};

// Answers 0 (also with nothing found), -8, -10, -2 or -12.
int iKBO_query(kb_handle handle, const kbo_query_info* query, kbo_result_info* result);
// The candidate's word in the case of the mode; 0, -8, -10 or -2.
int iKBO_conv(kb_handle handle, uint32_t mode, kbo_cand_info* cand);
// Hands every user-dictionary word to callback, newest first, until it
// answers 0; answers how many were handed over (or -10, -2, -11).
int iKBO_udb_iterate(kb_handle handle, int (*callback)(const kbo_udb_word_info* word));
