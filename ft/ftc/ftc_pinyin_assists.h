// Pinyin syllable suggestions: the syllables the word matcher marked during
// a query become the spellings the beginning of the input can stand for
// (whole syllables, and initials or first letters), listed once each and sorted.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;

enum : uint16_t {
    FTC_ASSIST_WHOLE = 0,
    FTC_ASSIST_PART = 2,
};

int ftc_pinyin_assists_query_init(ftc_task* task);
int ftc_pinyin_assists_set_ref(ftc_task* task, const ftc_syllable* syllable);
int ftc_pinyin_assists_get_ref(const ftc_task* task, const ftc_syllable* syllable);
int ftc_pinyin_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_pinyin_assists_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                      const ftc_syllable* syllables, uint32_t count);
// 1 when appended, 0 when the list holds the spelling already (or is full).
int ftc_pinyin_assists_append(kbc_result_info* result, const uint16_t* spelling, uint16_t kind);
int ftc_pinyin_syllable_sort_func(const void* a, const void* b);
int ftc_pinyin_dsft_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result);
int ftc_pinyin_dsft_assists_query_init(ftc_task* task);
