// The traditional keypad's conversion of the simplified dictionary's
// candidates: a fixed table of character pairs applied in place.
#pragma once

#include <cstddef>
#include <cstdint>

// One pair: the simplified character, then its traditional one.
struct sim_to_tw_pair {
    uint32_t simplified;
    uint32_t traditional;
};

// Ascending by the simplified character; one simplified character may stand
// in two consecutive pairs, of which the first has effect.
extern const sim_to_tw_pair simToTw[];
extern const size_t simToTw_count;

// Every pair over the whole zero-terminated string, in table order, so that a
// character an earlier pair produced is tested by the later ones. 1 for a
// string that is not empty (changed or not), 0 for an empty one, untouched.
int multi_lang_sim_to_tw(uint16_t* text);
