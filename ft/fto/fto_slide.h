// Gesture queries: a stroke over the keys, sampled as points that name the key
// under them, some marked as anchors. Words are placed letter by letter along
// the points and scored by the letters on anchors and on primary symbols.
#pragma once

#include "ft/fto/kbo_api.h"

#include <cstdint>

struct fto_task;

constexpr int FTO_SLIDE_POINTS = 256;
constexpr int FTO_SLIDE_WORD = 32;  // the longest word and one more

// Rebuilt by every gesture query.
struct fto_slide_area {
    kbo_slide_point points[FTO_SLIDE_POINTS];  // zero after the gesture
    uint32_t anchor_count;
    uint8_t anchors[FTO_SLIDE_POINTS];       // point index of each anchor
    uint8_t back_span[FTO_SLIDE_POINTS];     // by point index
    uint8_t forward_span[FTO_SLIDE_POINTS];
    // Each point's key as the scoring reads it: where its symbols lie in the
    // keymap's pool, how many there are and how many of them are primary.
    uint16_t key_position[FTO_SLIDE_POINTS];
    uint8_t key_length[FTO_SLIDE_POINTS];
    uint8_t key_primary[FTO_SLIDE_POINTS];
    // The word scored last and how its letters were placed: the dictionary
    // offers words sharing their first letters one after the other, and the
    // letters a word shares with the one before are placed alike (unless
    // one of them is that word's last letter, which moves no cursor).
    uint16_t memo_word[FTO_SLIDE_WORD];
    int32_t memo_length;
    int32_t memo_valid;  // leading letters whose cursor and count after them are kept
    int32_t memo_fail;   // the letter that could not be placed, -1 for none
    int32_t memo_hit[FTO_SLIDE_WORD];
    int32_t memo_grade[FTO_SLIDE_WORD];
    int32_t memo_cursor[FTO_SLIDE_WORD];
    int32_t memo_placed[FTO_SLIDE_WORD];
};

int fto_slide_valid_query_info(const kbo_query_info* query);
int fto_slide_conv_input(fto_task* task);
void fto_slide_get_query_limts(fto_task* task);
// 2 for a primary symbol of the key, 1 for another, 0 when ch is not on it.
int fto_slide_match_symbol(const fto_task* task, uint16_t key, uint16_t ch);
uint32_t fto_slide_match_cand(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level);
