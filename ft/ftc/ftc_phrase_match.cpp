/*
 * Packs where each word of a phrase lies over the input into 32 bits, and folds the levels of the
 * placed words into one level for the phrase. Placement goes through a mode's matchers in a fixed
 * order: first word, tail word, then the match itself. The final level depends on how much of the
 * phrase and of the input was covered, and 0 means that the phrase does not fit.
 */
#include "ft/ftc/ftc_phrase_match.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_task.h"

namespace {

// The level of a phrase so far (columns 11..15) after a word of a level (rows 11, 13, 14, 15).
struct combination_row {
    uint8_t word;
    uint8_t after[5];
};
// An 11 on either side gives 11. Otherwise a 13 on either side gives 12, and 14 with 15 gives 15
// in either order.
constexpr combination_row kCombination[] = {
    {.word = 11, .after = {11, 11, 11, 11, 11}},
    {.word = 13, .after = {11, 12, 12, 12, 12}},
    {.word = 14, .after = {11, 12, 12, 14, 15}},
    {.word = 15, .after = {11, 12, 12, 15, 15}},
};

uint32_t combined(uint32_t so_far, uint32_t word)
{
    if (so_far < 11 || so_far > 15)
        return 0;
    for (const combination_row& row : kCombination)
        if (row.word == word)
            return row.after[so_far - 11];
    return 0;
}

// The levels of a phrase that covers only the start of the input, and of one the input ends inside.
struct mapped_levels {
    uint8_t whole, tone_differs, abbreviated, partial, other;
};
constexpr mapped_levels kShortened = {.whole = 5, .tone_differs = 4, .abbreviated = 2, .partial = 1, .other = 3};
constexpr mapped_levels kPredicted = {.whole = 10, .tone_differs = 9, .abbreviated = 7, .partial = 6, .other = 8};

uint32_t mapped(uint32_t level, const mapped_levels& to)
{
    switch (level) {
    case 15:
        return to.whole;
    case 14:
        return to.tone_differs;
    case 12:
        return to.abbreviated;
    case 11:
        return to.partial;
    default:
        return to.other;
    }
}

}  // namespace

// Word 1 at position 3 with 2 letters and level 15 packs to 0x07800431. Larger values are cut to
// their field, so a position above 31 would not survive.
uint32_t ftc_word_pos_pack(const ftc_word_pos& p)
{
    return (p.word & 0xF) | (p.position & 0x1F) << 4 | (p.letters & 0x1F) << 9 | (p.approx & 0xFF) << 14 |
           (p.separator & 1) << 22 | (p.level & 0x1F) << 23 | (p.tone_hit & 1) << 28;
}

ftc_word_pos ftc_word_pos_unpack(uint32_t info)
{
    return {.word = info & 0xF,
            .position = (info >> 4) & 0x1F,
            .letters = (info >> 9) & 0x1F,
            .approx = (info >> 14) & 0xFF,
            .separator = (info >> 22) & 1,
            .level = (info >> 23) & 0x1F,
            .tone_hit = (info >> 28) & 1};
}

// `others` holds count - 1 indexes, and `indexes` needs room for count. A first or tail result of
// 0 ends the attempt before the match.
uint32_t ftc_phrase_place(ftc_task* task, const ftc_phrase_matchers& m, uint32_t first, const uint16_t* others,
                          uint32_t count, uint16_t* indexes, ftc_phrase_match* placed)
{
    if (count < 2 || count > FTC_PHRASE_MAX_WORDS)
        return 0;
    indexes[0] = static_cast<uint16_t>(first);
    for (uint32_t k = 1; k < count; ++k)
        indexes[k] = others[k - 1];
    const uint32_t f = m.first_word(task, first);
    const uint32_t t = f != 0 ? m.tail_word(task, indexes, count, f) : 0;
    return t != 0 ? m.match(task, indexes, count, 0, 0, f, t, placed) : 0;
}

uint32_t ftc_phrase_calc_match_pos_info(ftc_task* task, ftc_phrase_match* match, uint32_t count, uint32_t input_len)
{
    if (match->word_count < 2)
        return 0;
    match->input_length = 0;
    match->approx_count = 0;
    match->level = 0;
    uint32_t level = 0;
    for (uint32_t i = 0; i < match->word_count; ++i) {
        ftc_word_pos w = ftc_word_pos_unpack(match->words[i]);
        match->input_length += ftc_word_pos_used(w);
        match->approx_count += static_cast<uint32_t>(__builtin_popcount(w.approx));
        level = i == 0 ? w.level : combined(level, w.level);
    }
    ftc_word_pos last = ftc_word_pos_unpack(match->words[match->word_count - 1]);
    // With input_len 7, a last word of FTC_LEVEL_TONE_DIFFERS ending at 6 leaves nothing over;
    // another level leaves 1.
    uint32_t e = last.position + ftc_word_pos_used(last);
    // A tone mark that did not fit after a whole word counts as used.
    uint32_t left = e < input_len && !(last.level == FTC_LEVEL_TONE_DIFFERS && e + 1 == input_len) ? input_len - e : 0;
    // A whole phrase keeps its level only outside sentence mode and with the input used up;
    // otherwise 15 becomes 5. An unfinished phrase needs the input used up, three placed words and
    // FTC_CFG_PHRASE_PREDICT, and then 15 becomes 10.
    bool full = match->word_count == count;
    if (full && left == 0)
        level = task->sentence_mode ? mapped(level, kShortened) : level;
    else if (full)
        level = mapped(level, kShortened);
    else if (left > 0)
        level = 0;
    else if (match->word_count < 3 || task->sentence_mode || !(task->header.config & FTC_CFG_PHRASE_PREDICT))
        level = 0;
    else
        level = mapped(level, kPredicted);
    match->level = level;
    return level;
}

uint32_t ftc_phrase_base_freq(const ftc_task* task, uint32_t scale, uint32_t value)
{
    if (!task->sentence_mode)
        return ft_base_freq(scale, value);
    // Values are squeezed into the range from base to scale: base 200, scale 1000 and value 500
    // give 200 + 500 * 800 / 1000 = 600.
    uint32_t base = task->sentence_freq_base;
    return scale == 0 ? base : base + value * (scale - base) / scale;
}
