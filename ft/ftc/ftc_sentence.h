// Whole-sentence conversion: when no candidate covers the whole pinyin input,
// a best-path search over the input positions chains candidates of the
// stretches into one sentence candidate, which leads the first page. Pairs
// that form a known link phrase (the image's link table or the user's) score
// extra. All state lives in the instance's work area.
#pragma once

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;

constexpr uint32_t FTC_SENTENCE_POSITIONS = 31;
constexpr uint32_t FTC_SENTENCE_POSITION_CANDS = 10;
constexpr uint32_t FTC_LINK_BUCKETS = 4096;

// One part of a split sentence candidate.
struct ftc_sentence_part {
    uint16_t length;  // characters
    uint16_t text[9];
};

struct ftc_sentence_pos_info {
    uint16_t built;
    uint16_t count;
    ftc_cand_item* items;
};

struct ftc_sentence_choice_segment {
    uint16_t start;  // input position
    uint16_t index;  // in the start position's list
};

struct ftc_sentence_path_segment {
    uint16_t end;    // input position
    uint16_t index;  // in the list of the segment's start position
};

// The best way found to reach one input position.
struct ftc_sentence_path {
    uint32_t score;
    uint16_t segment_count;
    uint16_t chars;
    ftc_sentence_path_segment segments[FTC_SENTENCE_POSITIONS];
};

struct ftc_sentence_link {
    uint32_t score;
    uint16_t index;
    uint16_t end;
};

struct ftc_sentence_work {
    ftc_input_info input;  // the query's converted input
    ftc_cand_list list;    // the query's list header
    ftc_cand_item items[FTC_SENTENCE_POSITIONS][FTC_SENTENCE_POSITION_CANDS];
    ftc_sentence_pos_info positions[FTC_SENTENCE_POSITIONS];
    uint32_t choice_count;
    uint32_t choice_end;
    ftc_sentence_choice_segment choice[FTC_SENTENCE_POSITIONS];
    ftc_sentence_path paths[FTC_SENTENCE_POSITIONS + 1];
    uint32_t chain_ids[FTC_SENTENCE_POSITIONS];
    ftc_sentence_link chain[FTC_SENTENCE_POSITIONS];
    uint16_t separators[FTC_SENTENCE_POSITIONS + 1];  // separator positions among 0..p
};

// 1 when a sentence candidate was put first on the page.
int ftc_sentence_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
// The parts of the last sentence candidate when cand is that candidate, byte
// for byte: their number; else 0.
int ftc_sentence_split_choise(ftc_task* task, const kbc_cand_info* cand, ftc_sentence_part* parts);

// The link key: CRC-32 (reflected 0xEDB88320, initial 0, no final XOR) of the
// text's UTF-16LE bytes up to its NUL; bits 20-31 choose the bucket.
uint32_t ftc_sentence_crc32(const uint16_t* text);
int ftc_sentence_crc_search_func(const void* key, const void* record);
int ftc_sentence_get_link_phrases_freq(ftc_task* task, const uint16_t* text);
int ftc_sentence_get_link_results_freq(ftc_task* task, const uint32_t* ids, uint32_t n);
int ftc_sentence_get_link_level(ftc_task* task, const uint32_t* ids, uint32_t n);
int ftc_sentence_result_sort(const void* a, const void* b);
int ftc_sentence_copy_input(ftc_input_info* dst, const ftc_input_info* src, uint32_t position);
int ftc_sentence_build_pos_info(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                uint32_t position);
int ftc_sentence_choice_best(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_sentence_link_phrase_search(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                    uint32_t base, uint32_t start, uint32_t depth);
int ftc_sentence_output_choice(ftc_task* task, kbc_cand_info* cand, ftc_sentence_part* parts);
