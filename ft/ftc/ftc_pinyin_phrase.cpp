/*
 * Places the words of a phrase over the typed input and scores the result. The first-word matcher
 * finds word 0 at position 0 and leaves its syllable in the task, the tail matcher picks a start
 * for word 1, and ftc_pinyin_phrase_match searches depth first from there with a stack and a few
 * records held in the task. Each finished placement is cut to shape and judged by
 * ftc_pinyin_phrase_calc_match_pos_info. The three matchers must therefore run in that order for
 * the same phrase, with no other phrase's first word between them.
 */
#include "ft/ftc/ftc_pinyin_phrase.h"

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>

namespace {

constexpr uint32_t kExactPhraseLevel = 8;

struct syllable_of_word {
    int index;
    const ftc_syllable* syllable;
    uint16_t tones;
};

syllable_of_word syllable_for(const ftc_task* t, uint32_t w)
{
    // The reading 0x8C05 gives syllable 5 and tone mask 3; bit 15, the secondary mark, is masked
    // away.
    uint16_t r = ftc_table_u16(t->pinyin_readings)[w];
    int x = r & FTC_READING_SYLLABLE_MASK;
    return {x, &t->cur_syllables[x], static_cast<uint16_t>((r >> FTC_READING_TONE_SHIFT) & FTC_READING_TONE_MASK)};
}

// The syllable match at p, with the fuzzy rematch; the syllable that matched in *s.
int match_at(ftc_task* t, int p, const syllable_of_word& w, ftc_syllable_match* m, const ftc_syllable** s)
{
    *s = w.syllable;
    // The plain match runs first because the fuzzy variants must beat its level strictly to
    // replace the level, the match and *s. On a tie the word's own syllable stays.
    int level = ftc_pinyin_match_syllable(t, p, w.syllable, w.tones, m);
    if (t->fuzzy.fuzzy_links[w.index] != 0)
        ftc_pinyin_dsft(t, p, w.index, &level, m, static_cast<uint8_t>(w.tones), s);
    return level;
}

uint32_t pos_info(uint32_t word, uint32_t position, const ftc_syllable_match& m, int level)
{
    return ftc_word_pos_pack({.word = word,
                              .position = position,
                              .letters = static_cast<uint32_t>(m.length),
                              .approx = static_cast<uint32_t>(m.approx_mask) & 0xFF,
                              .separator = static_cast<uint32_t>(m.separator),
                              .level = static_cast<uint32_t>(level),
                              .tone_hit = static_cast<uint32_t>(m.tone_hit)});
}

bool is_tone(const ftc_task* t, uint32_t p)
{
    return p < FTC_MAX_INPUT && t->input.input_kinds[p] == FTC_KIND_TONE;
}

}  // namespace

uint32_t ftc_pinyin_phrase_first_word_qmatch(ftc_task* task, uint32_t w)
{
    syllable_of_word sw = syllable_for(task, w);
    // A cheap test of the first letter, made only when letter_phrases is not loaded.
    if (task->letter_phrases.header == nullptr && !ftc_pinyin_first_syllable_symbol_match(task, 0, sw.syllable->letters[0]))
        return 0;
    ftc_syllable_match m;
    const ftc_syllable* s;
    int level = match_at(task, 0, sw, &m, &s);
    if (level == 0)
        return 0;
    if (task->sentence_mode) {
        // In sentence_mode a first word must be a whole syllable; Bopomofo also accepts one whose
        // tone differs.
        bool passes = task->query_mode == FTC_MODE_BOPOMOFO ? level >= FTC_LEVEL_TONE_DIFFERS : level == FTC_LEVEL_WHOLE;
        if (!passes)
            return 0;
    }
    // The first word must leave input for the others.
    if (static_cast<uint32_t>(m.length + m.separator + m.tone_hit) >= task->input.input_len)
        return 0;
    // ftc_pinyin_phrase_match copies this into its first record, since the packed position has no
    // room for the syllable that matched, which may be a fuzzy variant.
    task->first_word_syllable = s;
    return pos_info(0, 0, m, level);
}

uint32_t ftc_pinyin_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first)
{
    ftc_word_pos f = ftc_word_pos_unpack(first);
    uint32_t e = ftc_word_pos_used(f);
    // Outside sentence_mode word 1 may begin inside word 0, which is then cut short later. In
    // sentence_mode it may not begin before the end of word 0.
    uint32_t lowest = task->sentence_mode ? e : 1;
    // A tone mark that word 0 did not take may be stepped over, so the search starts one position
    // further on.
    if (task->query_mode == FTC_MODE_BOPOMOFO && !f.tone_hit && is_tone(task, e))
        ++e;
    const ftc_syllable* s2 = syllable_for(task, indexes[1]).syllable;
    // Runs from e down to lowest: if word 0 used 3 positions, 3, 2 and 1 are tried and the first
    // fit is taken. The state for position 3 is 0x31; word 1 in the low bits keeps a found state
    // from being 0.
    for (uint32_t i = e + 1; i-- > lowest;)
        if (ftc_pinyin_first_syllable_symbol_match(task, static_cast<int>(i), s2->letters[0]))
            return ftc_pm_state(1, i);
    return 0;
}

uint32_t ftc_pinyin_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                 uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out)
{
    // count must not exceed FTC_PHRASE_MAX_WORDS.
    syllable_of_word words[FTC_PHRASE_MAX_WORDS];
    for (uint32_t k = 0; k < count; ++k)
        words[k] = syllable_for(task, indexes[k]);
    const uint32_t n = task->input.input_len;
    std::memset(task->pm_records, 0, sizeof(task->pm_records));
    uint32_t r = 0;
    task->pm_records[0].words[0] = first;
    task->pm_records[0].syllables[0] = task->first_word_syllable;
    task->pm_records[0].word_count = 1;
    // Word 1 is tried at this one position only; alternatives arise from word 2 on.
    task->pm_stack[0] = tail;
    task->pm_depth = 1;

    // The states are taken last in, first out, and later starts are pushed
    // last: each next word is first read as far as it reaches.
    bool stop = false;
    while (!stop && task->pm_depth > 0) {
        uint32_t state = task->pm_stack[--task->pm_depth];
        uint32_t k = state & 0xF, p = (state >> 4) & 0x1F;
        ftc_syllable_match m;
        const ftc_syllable* s;
        int level = match_at(task, static_cast<int>(p), words[k], &m, &s);
        if (level == 0)
            continue;
        uint32_t used = static_cast<uint32_t>(m.length + m.separator + m.tone_hit);
        uint32_t end = p + used, step = 1;
        if (task->sentence_mode) {
            // One word that is not whole rejects the phrase at once in sentence_mode; no other
            // placement is tried.
            if (level < FTC_LEVEL_WHOLE)
                return 0;
            // With step equal to used, the next word cannot begin inside this one. Otherwise step
            // is 1 and it may begin from the second position of this word.
            step = used;
        }
        uint32_t info = pos_info(k, p, m, level);
        // Entries below k still belong to the current path, because deeper states overwrite only
        // entries from their own word on. word_count hides what an abandoned path left behind k.
        ftc_phrase_match& rec = task->pm_records[r];
        rec.words[k] = info;
        rec.syllables[k] = s;
        rec.word_count = k + 1;
        bool last = k + 1 == count;
        if (last || end >= n) {
            uint32_t v = ftc_pinyin_phrase_calc_match_pos_info(task, &rec, count, n);
            ++r;
            // A level above 10 is good enough to end the search. The test for FTC_PM_RECORDS must
            // come before the copy below, which would otherwise write past the last record.
            if (task->sentence_mode || v > 10 || r == FTC_PM_RECORDS || (last && task->pm_depth == 0)) {
                stop = true;
                break;
            }
            // The next placement continues from the words placed so far. Some may have been cut
            // already, but the states left for a word start earlier than those tried, so they can
            // be cut again.
            task->pm_records[r] = task->pm_records[r - 1];
            if (last)
                continue;
            // The input is used up with words still to place, so they must begin inside it, at n -
            // 1 at the latest, and shorten the words before them.
            end = n - 1;
        }
        if (is_tone(task, end))
            ++end;
        for (uint32_t q = p + step; q <= end; ++q) {
            if (!ftc_pinyin_first_syllable_symbol_match(task, static_cast<int>(q), words[k + 1].syllable->letters[0]))
                continue;
            // A full stack gives up the phrase, even when a placement was recorded before.
            if (task->pm_depth >= FTC_PM_STACK_DEPTH)
                return 0;
            task->pm_stack[task->pm_depth++] = ftc_pm_state(k + 1, q);
        }
    }
    task->pm_record_count = r;
    const ftc_phrase_match* chosen = nullptr;
    // The strict comparison keeps the earlier record on equal levels.
    for (uint32_t i = 0; i < r; ++i)
        if (chosen == nullptr || task->pm_records[i].level > chosen->level)
            chosen = &task->pm_records[i];
    if (chosen == nullptr || chosen->level == 0)
        return 0;
    *out = *chosen;
    // Three letters matched by secondary symbols give 5; eight or more give 1, never 0.
    uint32_t exact = chosen->approx_count >= 8 ? 1 : 8 - chosen->approx_count;
    return ftc_score_make(task, {.level = chosen->level,
                                 .matched = chosen->input_length,
                                 .exact = exact,
                                 .user = user_level,
                                 .freq = ftc_phrase_base_freq(task, 4095, freq),
                                 .chars_minus_one = count - 1});
}

uint32_t ftc_pinyin_phrase_calc_match_pos_info(ftc_task* task, ftc_phrase_match* match, uint32_t count,
                                               uint32_t input_len)
{
    if (match->word_count < 2)
        return 0;
    if (task->sentence_mode)
        return ftc_phrase_calc_match_pos_info(task, match, count, input_len);
    // d is the level of the current run of words, groups the number of runs counted, and h the
    // letters of the word that began the run, left at 0 for the first run.
    uint32_t d = 0, groups = 0, h = 0;
    for (uint32_t i = 0; i < match->word_count; ++i) {
        bool last = i + 1 == match->word_count;
        ftc_word_pos w = ftc_word_pos_unpack(match->words[i]);
        if (!last) {
            ftc_word_pos next = ftc_word_pos_unpack(match->words[i + 1]);
            uint32_t end = w.position + ftc_word_pos_used(w);
            if (next.position < end) {
                // The next word begins inside this one: cut this one where it begins.
                uint32_t overlap = end - next.position;
                // A word of 3 letters and a separator at position 0 ends at 4. If the next begins
                // at 2, the overlap is 2, one of it the separator, so 2 letters remain and one bit
                // of approx is shifted out.
                w.letters = next.position - w.position;
                w.approx >>= overlap - w.separator - w.tone_hit;
                w.separator = 0;
                w.tone_hit = 0;
                const ftc_syllable* s = match->syllables[i];
                uint32_t initial = s->initial_length != 0 ? s->initial_length : 1;
                w.level = w.letters == s->length ? FTC_LEVEL_WHOLE
                          : w.letters > initial  ? FTC_LEVEL_PARTIAL
                                                 : FTC_LEVEL_INITIAL;
                // Written back so that the evaluation below and the candidate fill see the
                // shortened word.
                match->words[i] = ftc_word_pos_pack(w);
            }
        }
        // An incomplete syllable is accepted only as the last word, and only with
        // FTC_CFG_PHRASE_PARTIAL set.
        if (w.level == FTC_LEVEL_PARTIAL && !(last && (task->header.config & FTC_CFG_PHRASE_PARTIAL)))
            return 0;
        if (w.level != d) {
            // Levels 14 and 15 count as one kind, and so do neighbouring runs of single letters
            // once past the first run.
            bool whole_pair = (d == 14 && w.level == 15) || (d == 15 && w.level == 14);
            bool counts = !whole_pair && !(d != 0 && h == 1 && w.letters == 1);
            if (d != 0)
                h = w.letters;
            // For words of several letters, levels 15, 13, 15 make three groups and are refused.
            // Levels 13, 15, 13 pass, because the third group is a last word left unfinished after
            // a whole syllable.
            if (counts && ++groups > 2 &&
                !(last && d >= 14 && (w.level == FTC_LEVEL_PARTIAL || w.level == FTC_LEVEL_INITIAL)))
                return 0;
            d = w.level;
        }
    }
    return ftc_phrase_calc_match_pos_info(task, match, count, input_len);
}

int ftc_pinyin_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                               uint32_t count)
{
    uint16_t indexes[FTC_PHRASE_MAX_WORDS];
    ftc_phrase_match placed;
    if (ftc_phrase_place(task, ftc_pinyin_phrase_matchers, first, others, count, indexes, &placed) == 0)
        return 0;
    const ftc_input_info& in = task->input;
    uint32_t end = 0;
    for (uint32_t k = 0; k < placed.word_count; ++k) {
        ftc_word_pos w = ftc_word_pos_unpack(placed.words[k]);
        cand->key_counts[k] = static_cast<uint8_t>(ftc_word_pos_used(w));
        // Comparing addresses is enough: a fuzzy match leaves a different record here than the
        // word's own reading.
        if (placed.syllables[k] != syllable_for(task, indexes[k]).syllable)
            cand->flags |= KBC_FLAG_FUZZY;
        uint32_t at = w.position;
        // The letters come from the matched syllable, not from the keys, and stand at their input
        // positions; only tone marks and separators are copied from the input.
        for (uint32_t i = 0; i < w.letters && at < FTC_MAX_INPUT; ++i)
            cand->encode[at++] = placed.syllables[k]->letters[i];
        if (w.tone_hit && at < FTC_MAX_INPUT) {
            cand->encode[at] = in.input_keys[at];
            ++at;
        }
        if (w.separator && at < FTC_MAX_INPUT) {
            cand->encode[at] = in.input_keys[at];
            ++at;
        }
        if (at > end)
            end = at;
    }
    cand->encode[end] = 0;
    return 1;
}

uint32_t ftc_pinyin_phrase_min_match_level(const ftc_task* task)
{
    // With FTC_CFG_PHRASE_EXACT the floor is 8, otherwise 0 sets none.
    return (task->header.config & FTC_CFG_PHRASE_EXACT) ? kExactPhraseLevel : 0;
}

// The filter is the one single characters use; it tells the two classes apart by the score.
const ftc_phrase_matchers ftc_pinyin_phrase_matchers = {
    .check_input = nullptr, .first_word = ftc_pinyin_phrase_first_word_qmatch,
    .tail_word = ftc_pinyin_phrase_tail_word_qmatch, .match = ftc_pinyin_phrase_match,
    .filter = ftc_pinyin_filter_result, .fill = ftc_pinyin_phrase_get_cand};
