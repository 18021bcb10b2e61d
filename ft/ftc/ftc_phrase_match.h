// What the phrase matchers of every input mode share: where each word of a
// phrase lies over the input (word_pos_info), one placement of a phrase and
// its evaluation, the placement of a phrase by a mode's matchers, and the
// phrase frequency scale. The matchers call these; nothing here calls a
// matcher by name, so the phrase query above them picks a mode's matchers.
#pragma once

#include "ft/ftc/kbc_api.h"

#include <cstdint>

struct ftc_task;
struct ftc_syllable;

constexpr uint32_t FTC_PHRASE_MAX_WORDS = 8;

// word_pos_info: where one word of a phrase lies over the input.
struct ftc_word_pos {
    uint32_t word;       // its index in the phrase
    uint32_t position;   // the input position it begins at
    uint32_t letters;    // syllable letters matched
    uint32_t approx;     // approximate mask, low 8 bits
    uint32_t separator;  // an apostrophe follows
    uint32_t level;      // 11, 13, 14 or 15
    uint32_t tone_hit;
};
uint32_t ftc_word_pos_pack(const ftc_word_pos& p);
ftc_word_pos ftc_word_pos_unpack(uint32_t info);
// Input positions a placed word uses: letters, apostrophe and tone mark.
inline uint32_t ftc_word_pos_used(const ftc_word_pos& p)
{
    return p.letters + p.separator + p.tone_hit;
}

// One placement of a phrase over the input.
struct ftc_phrase_match {
    uint32_t words[FTC_PHRASE_MAX_WORDS];  // word_pos_info of the placed words
    const ftc_syllable* syllables[FTC_PHRASE_MAX_WORDS];
    uint32_t word_count;
    uint32_t input_length;
    uint32_t approx_count;
    uint32_t level;
};

// The phrase matchers of an input mode, through which the main and user
// dictionaries match their phrases. Each mode's module defines its record
// (ftc_pinyin_phrase_matchers and its kin).
struct ftc_phrase_matchers {
    int (*check_input)(ftc_task*);  // null: every input may be tried
    uint32_t (*first_word)(ftc_task*, uint32_t w);
    uint32_t (*tail_word)(ftc_task*, const uint16_t* indexes, uint32_t count, uint32_t first);
    uint32_t (*match)(ftc_task*, const uint16_t* indexes, uint32_t count, uint32_t freq, uint32_t user_level,
                      uint32_t first, uint32_t tail, ftc_phrase_match* out);
    int (*filter)(ftc_task*, uint32_t score);  // null: none
    int (*fill)(ftc_task*, kbc_cand_info*, uint32_t first, const uint16_t* others, uint32_t count);
};

// What the modes' phrase candidate fills share: the phrase's word indexes
// (`first`, then `others`) into `indexes`, and their placement over the input
// by the mode's matchers `m`; the score, 0 when the phrase does not fit.
uint32_t ftc_phrase_place(ftc_task* task, const ftc_phrase_matchers& m, uint32_t first, const uint16_t* others,
                          uint32_t count, uint16_t* indexes, ftc_phrase_match* placed);

uint32_t ftc_phrase_calc_match_pos_info(ftc_task* task, ftc_phrase_match* match, uint32_t count, uint32_t input_len);
uint32_t ftc_phrase_base_freq(const ftc_task* task, uint32_t scale, uint32_t value);
