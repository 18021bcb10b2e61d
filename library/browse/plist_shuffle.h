// Shuffle orders of the play list: a plain random order in which every entry
// leaves its place (one cycle), or one weighted by the listening history (AI
// shuffle): a random order sorted by weight, or a draw without replacement
// with probabilities proportional to the weights. The order is kept in the
// music list's record (pusShuffleList, library/db/music_list.h) so that it is
// saved with it; its entries are indexes into uiPlayFileList.
//
// Every maker seeds the C library's generator with the system clock's
// seconds, so two orders made in the same second of the same list are the
// same.
#pragma once

#include "library/browse/plist_state.h"

#include <cstdint>

// One weight of the AI shuffle, parallel to uiPlayFileList.
struct shuffle_priority {
    int32_t addedPrio;  // the weight: 0 for a track the history does not know
    int32_t usedFlag;   // 1 once placed in the order
};
extern shuffle_priority prList[PLIST_MAX_ITEMS];

// AI shuffle when the AI shuffle setting is on, else the plain one.
void list_Music_MakeShffuleList();
// The same; the plain shuffle does not start with list index `avoid`.
void list_Music_MakeShffuleList_avoid_repeat(int avoid);
// Plain shuffle of the play list: one cycle over all its indexes; when it
// starts with `avoid` (not -1) that entry is swapped with the last.
void list_Music_Make_Normal_ShuffleList(int avoid);
// Weighted shuffle of the play list by the preference setting: 1 (High)
// heavier entries first, 2 (Reverse) lighter first, each in a random order
// among equal weights; 0 (Normal) a weighted draw, the entries of weight 0
// after all others in a random order. `ai_flag` is the setting in force.
void list_Music_Make_AI_ShuffleList(int ai_flag);
// Clears prList and fills entries first to end-1 with the weights of the
// tracks db_index[first..end-1]: 100 x (p + 1) for a priority p > 0, 100 for
// 0, -100 / p below 0, 0 for a track the history does not know; in a list
// of fewer than 1000 entries a known track of a disliked genre weighs 1.
// The priority is the time-slot one while the AI time setting is on. Returns
// the sum of the weights.
int64_t setupPriorityList(const int32_t* db_index, int first, int end);
// The first order position whose item is `db_index` (_by_startPLIndex: whose
// list index is `list_index`): with move 1 that entry is swapped to the front
// and the result is 0, otherwise the position. 0 when not found or empty.
int list_Music_InitShffuleList(int db_index, int move);
int list_Music_InitShffuleList_by_startPLIndex(int list_index, int move);

// The order's count and array in the music list's record.
void MTPUI_SetTotalShuffleNum(int count);
int MTPUI_GetTotalShuffleNum();
int32_t* MTPUI_GetShuffleList();

// Debug listing of the play list with its order and weights (standard output).
void list_print_shuffle();
