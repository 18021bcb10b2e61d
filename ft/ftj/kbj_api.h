// The Japanese engine's query: one page of candidates for a kana reading.
// Texts are UTF-16, zero-terminated.
#pragma once

#include "ft/kb_api.h"

#include <cstdint>

// Set in kbj_result_info.magic: the page goes to ext_cands, up to 200 of them.
constexpr uint32_t KBJ_RESULT_MAGIC = 0x20110407;
constexpr int KBJ_TEXT_UNITS = 32;
constexpr int KBJ_PAGE_CANDS = 10;
constexpr int KBJ_SENTENCE_CLAUSES = 31;

struct kbj_query_info {
    int32_t mode;                        // 14, kana
    uint16_t input[KBJ_TEXT_UNITS];      // at most 31 units; empty: next-word prediction
    uint32_t start;                      // the page's first candidate, at most 199
    uint32_t count;                      // candidates wanted
    uint16_t prev_word[KBJ_TEXT_UNITS];  // next-word prediction: the committed word
    uint16_t prev_reading[KBJ_TEXT_UNITS];
    int16_t prev_lpos;
    int16_t prev_rpos;
    uint8_t reserved[8];
};

struct kbj_cand_info {
    uint16_t word[KBJ_TEXT_UNITS];     // notation to insert
    uint16_t reading[KBJ_TEXT_UNITS];  // the kana it converts
    int16_t lpos;
    int16_t rpos;
    int32_t freq;  // higher is better
    int32_t reserved;
};

// One clause of a sentence: its place in the sentence's word text and reading.
struct kbj_clause_info {
    uint8_t word_start;
    uint8_t word_len;
    uint8_t reading_start;
    uint8_t reading_len;
    int16_t lpos;
    int16_t rpos;
    int32_t freq;
};

struct kbj_sentence_info {
    kbj_clause_info clauses[KBJ_SENTENCE_CLAUSES];
    kbj_cand_info whole;
    int32_t clause_count;  // 0: no sentence
};

struct kbj_result_info {
    int32_t count;  // candidates on this page
    int32_t more;   // 1 when the list goes on after this page
    uint32_t magic;
    kbj_cand_info cands[KBJ_PAGE_CANDS];
    kbj_cand_info* ext_cands;  // with KBJ_RESULT_MAGIC: at least `count` entries
    kbj_sentence_info sentence;
};

int iKBJ_query(kb_handle handle, const kbj_query_info* query, kbj_result_info* result);
