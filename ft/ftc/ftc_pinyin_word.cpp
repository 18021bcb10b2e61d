/*
 * Matches single characters against the beginning of the input by their pinyin reading, fills
 * their candidates, and decides which weaker candidates a new one removes. A reading gives a
 * syllable index and a tone mask; the syllable match, improved by fuzzy variants, gives a level
 * that is lowered when input is left over and then packed into a score. ftc_pinyin_word_get_cand
 * runs the same match again to recover the syllable behind a score. Along the way the matcher
 * marks syllables for the suggestion list, except in sentence_mode. The accessors at the end read
 * a word's syllable and its check value.
 */
#include "ft/ftc/ftc_pinyin_word.h"

#include "ft/ft_search.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_pinyin_assists.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kClassNoAbbreviation = 0x20;
constexpr uint32_t kExactLevel = 13;

constexpr uint16_t levels(std::initializer_list<int> list)
{
    // levels({11, 13}) is 0x2800, one bit for each level.
    uint16_t mask = 0;
    for (int level : list)
        mask = static_cast<uint16_t>(mask | 1u << level);
    return mask;
}

// What a candidate about to be added purges: the first row that fits decides.
struct filter_row {
    bool single;              // the candidate's class
    uint16_t candidate;       // its levels
    uint32_t needs_config;    // configuration bits the row needs, 0 for none
    uint16_t singles;         // single-character levels removed
    uint16_t sentence_singles;  // further ones in sentence_mode
    uint16_t phrases;         // phrase levels removed
    uint16_t outside_sentence_phrases;  // further ones outside sentence_mode
};

// A single character at level 15 removes singles at 1, 3, 4 and 5 and phrases at 1 to 13, and in
// sentence_mode singles at 11 and 13 too. Levels in no row, such as a phrase at 3, remove nothing.
// No level of a class stands in two rows, so their order matters only once overlapping rows are
// added.
const filter_row kFilter[] = {
    {.single = true, .candidate = levels({11, 13}), .needs_config = 0, .singles = levels({1, 3, 4, 5}),
     .sentence_singles = 0, .phrases = 0, .outside_sentence_phrases = 0},
    {.single = true, .candidate = levels({14, 15}), .needs_config = 0, .singles = levels({1, 3, 4, 5}),
     .sentence_singles = levels({11, 13}), .phrases = levels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
     .outside_sentence_phrases = 0},
    {.single = true, .candidate = levels({4, 5}), .needs_config = FTC_CFG_PHRASE, .singles = levels({1, 3}),
     .sentence_singles = 0, .phrases = 0, .outside_sentence_phrases = 0},
    {.single = false, .candidate = levels({4, 5}), .needs_config = 0, .singles = 0, .sentence_singles = 0,
     .phrases = levels({3}), .outside_sentence_phrases = levels({1, 2})},
    {.single = false, .candidate = levels({9, 10}), .needs_config = 0, .singles = 0, .sentence_singles = 0,
     .phrases = levels({6, 7, 8}), .outside_sentence_phrases = 0},
    {.single = false, .candidate = levels({11}), .needs_config = 0, .singles = 0, .sentence_singles = 0,
     .phrases = levels({1, 2, 3}), .outside_sentence_phrases = 0},
    {.single = false, .candidate = levels({12, 13}), .needs_config = 0, .singles = 0, .sentence_singles = 0,
     .phrases = levels({1, 2, 3, 11}), .outside_sentence_phrases = 0},
    {.single = false, .candidate = levels({14, 15}), .needs_config = 0, .singles = 0, .sentence_singles = 0,
     .phrases = levels({1, 2, 3, 6, 7, 8, 11, 12, 13}), .outside_sentence_phrases = 0},
};

// Whole-input levels become the levels of a candidate that uses only the
// beginning of the input.
int shortened(int level)
{
    // The four levels keep their order, and the results all lie below 11, the lowest level for
    // whole input.
    switch (level) {
    case FTC_LEVEL_WHOLE:
        return 5;
    case FTC_LEVEL_TONE_DIFFERS:
        return 4;
    case FTC_LEVEL_INITIAL:
        return 3;
    case FTC_LEVEL_PARTIAL:
        return 1;
    default:
        return level;
    }
}

void purge(ftc_task* t, uint16_t mask, int single)
{
    for (uint32_t level = 0; level < 16; ++level)
        if (mask & (1u << level))
            ftc_filter_result(t, level, single);
}

uint16_t reading_of(const ftc_task* t, uint32_t w)
{
    return ftc_table_u16(t->pinyin_readings)[w];
}

}  // namespace

uint32_t ftc_pinyin_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** syllable)
{
    uint16_t r = reading_of(task, w);
    int x = r & FTC_READING_SYLLABLE_MASK;
    const ftc_syllable* s = &task->cur_syllables[x];
    uint16_t mask = (r >> FTC_READING_TONE_SHIFT) & FTC_READING_TONE_MASK;
    // Without letter_words the first letter is tested here, before the costlier full match.
    if (task->letter_words.header == nullptr && !ftc_pinyin_first_syllable_symbol_match(task, 0, s->letters[0]))
        return 0;
    ftc_syllable_match m;
    int level = ftc_pinyin_match_syllable(task, 0, s, mask, &m);
    if (task->fuzzy.fuzzy_links[x] != 0) {
        // Mark the word's own syllable now, because the fuzzy match may replace s; the mark
        // further down then covers the variant, and both can be suggested.
        if (level != 0 && !task->sentence_mode)
            ftc_pinyin_assists_set_ref(task, s);
        ftc_pinyin_dsft(task, 0, x, &level, &m, static_cast<uint8_t>(mask), &s);
    }
    if (level == 0)
        return 0;
    uint32_t used = static_cast<uint32_t>(m.length + m.separator + m.tone_hit);
    // A word of this class gets no credit for a longer match while input is left over. Level 15
    // with 2 of 5 positions used becomes 13 and then 3, where another word would get 5; in
    // sentence_mode it is refused.
    if (task->classes.header != nullptr && (task->classes.data[w] & kClassNoAbbreviation) &&
        used < task->input.input_len)
        level = FTC_LEVEL_INITIAL;
    if (used < task->input.input_len || task->sentence_mode) {
        // This test must come before shortened(), which turns 13 and 11 into 3 and 1.
        if (task->sentence_mode && (level == FTC_LEVEL_INITIAL || level == FTC_LEVEL_PARTIAL))
            return 0;
        level = shortened(level);
    }
    // Each letter matched by a secondary symbol costs one point: two such letters give 6, and the
    // result never drops below 1.
    int exact = 8 - __builtin_popcount(static_cast<uint32_t>(m.approx_mask));
    if (exact < 1)
        exact = 1;
    if (!task->sentence_mode)
        ftc_pinyin_assists_set_ref(task, s);
    if (syllable != nullptr)
        *syllable = s;
    uint32_t freq = 0;
    // With n 0 the frequency stays 0, which suits a caller that wants only the match.
    if (n != 0) {
        // A secondary reading ranks as if it lay halfway between its index and the end.
        uint32_t k = (r & FTC_READING_SECONDARY) ? (n + w) / 2 : w;
        // For n 100 and w 20 a primary reading passes 80 and a secondary one, with k 60, passes
        // 40.
        freq = ft_base_freq(n, n - k);
    }
    return ftc_score_make(task, {.level = static_cast<uint32_t>(level),
                                 .matched = used,
                                 .exact = static_cast<uint32_t>(exact),
                                 .user = user_level,
                                 .freq = freq,
                                 .chars_minus_one = 0});
}

int ftc_pinyin_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    const ftc_syllable* base = &task->cur_syllables[reading_of(task, w) & FTC_READING_SYLLABLE_MASK];
    const ftc_syllable* s = nullptr;
    // The score does not hold the syllable, so the match is repeated; n and user_level are 0
    // because only the matched length and s are used.
    uint32_t score = ftc_pinyin_word_match(task, nullptr, w, 0, 0, &s);
    if (score == 0 || s == nullptr)
        return 0;
    uint32_t u = ftc_score_matched(task, score);
    cand->key_counts[0] = static_cast<uint8_t>(u);
    const ftc_input_info& in = task->input;
    bool follows = false;
    // The matched length includes marks after the letters, so they are taken off before letters
    // are copied. If 4 positions are used and the last is a separator, 3 letters are copied and
    // the key at position 3 follows them.
    if (task->query_mode == FTC_MODE_BOPOMOFO && u > 0 && in.input_kinds[u - 1] == FTC_KIND_TONE) {
        --u;
        follows = true;
    }
    if (u > 0 && in.input_kinds[u - 1] == FTC_KIND_SEPARATOR) {
        --u;
        follows = true;
    }
    // Never read past the syllable's own letters.
    uint32_t letters = u < s->length ? u : s->length;
    uint32_t at = 0;
    for (; at < letters; ++at)
        cand->encode[at] = s->letters[at];
    if (follows)
        cand->encode[at++] = in.input_keys[u];
    cand->encode[at] = 0;
    // A record other than the word's own means a fuzzy variant matched.
    if (s != base)
        cand->flags |= KBC_FLAG_FUZZY;
    return 1;
}

int ftc_pinyin_filter_result(ftc_task* task, uint32_t score)
{
    bool single = ftc_score_chars(task, score) == 1;
    uint32_t level = ftc_score_level(score);
    for (const filter_row& row : kFilter) {
        if (row.single != single || !(row.candidate & (1u << level)))
            continue;
        // A row whose configuration is missing is passed over, not taken as the decision, so a
        // later row may still fit.
        if (row.needs_config != 0 && !(task->header.config & row.needs_config))
            continue;
        // The masks name levels to remove in each class: 1 selects single characters, 0 phrases.
        purge(task, row.singles, 1);
        if (task->sentence_mode)
            purge(task, row.sentence_singles, 1);
        purge(task, row.phrases, 0);
        if (!task->sentence_mode)
            purge(task, row.outside_sentence_phrases, 0);
        break;
    }
    return 1;
}

uint32_t ftc_pinyin_word_min_match_level(const ftc_task* task)
{
    // A floor of 13 shuts out partial syllables at 11 and the shortened levels, 1 to 5.
    return (task->header.config & FTC_CFG_WORD_EXACT) ? kExactLevel : 0;
}

int ftc_pinyin_symbol_match(const ftc_task* task, const uint16_t* prefix, uint32_t w, uint8_t* check)
{
    uint16_t x = reading_of(task, w) & FTC_READING_SYLLABLE_MASK;
    // The check value comes from the pinyin table even when the prefix is compared with another
    // mode's table; the same index serves both. It is stored whether or not the prefix matches.
    if (check != nullptr)
        *check = ftc_pinyin_table(task)[x].check;
    return ft_wcsncmp(task->cur_syllables[x].letters, prefix, ft_wcslen(prefix)) == 0;
}

const ftc_syllable* ftc_pinyin_get_syllable(const ftc_task* task, uint16_t w)
{
    // Independent of the query mode, unlike the matching above, which uses cur_syllables.
    return &ftc_pinyin_table(task)[reading_of(task, w) & FTC_READING_SYLLABLE_MASK];
}

uint8_t ftc_pinyin_get_crc(const ftc_task* task, uint16_t w)
{
    return ftc_pinyin_get_syllable(task, w)->check;
}

int ftc_pinyin_word_crc_match(const ftc_task* task, uint32_t w, uint8_t check)
{
    // Different syllables can share an 8-bit check, so equality does not prove the same spelling.
    // w must fit in 16 bits.
    return ftc_pinyin_get_crc(task, static_cast<uint16_t>(w)) == check;
}

int ftc_pinyin_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    // out needs room for 8 units, seven letters and the NUL.
    ft_wcscpy(out, ftc_pinyin_get_syllable(task, static_cast<uint16_t>(w))->letters);
    return 1;
}
