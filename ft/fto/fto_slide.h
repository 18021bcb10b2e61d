// Gesture queries: a stroke over the keys, sampled as points that name the key
// under them, some marked as anchors. Words are placed letter by letter along
// the points and scored by the letters on anchors and on primary symbols.
#pragma once

#include "ft/fto/kbo_api.h"

#include <cstdint>

struct fto_task;

constexpr int FTO_SLIDE_POINTS = 256;

// Rebuilt by every gesture query.
struct fto_slide_area {
    kbo_slide_point points[FTO_SLIDE_POINTS];  // zero after the gesture
    uint32_t anchor_count;
    uint8_t anchors[FTO_SLIDE_POINTS];       // point index of each anchor
    uint8_t back_span[FTO_SLIDE_POINTS];     // by point index
    uint8_t forward_span[FTO_SLIDE_POINTS];
};

int fto_slide_valid_query_info(const kbo_query_info* query);
int fto_slide_conv_input(fto_task* task);
void fto_slide_get_query_limts(fto_task* task);
// 2 for a primary symbol of the key, 1 for another, 0 when ch is not on it.
int fto_slide_match_symbol(const fto_task* task, uint16_t key, uint16_t ch);
uint32_t fto_slide_match_cand(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level);
