/*
 * Matches typed input against the packed letter codes of characters, and against phrase codes
 * assembled from the characters' main codes. A character's codes are unpacked into forms, each is
 * tried, and the best one is scored. Phrases go through steps that share the task's cangjie_state:
 * the first character stores the opening letter and its quick form, the tail step completes the
 * code, and the match step scores it. Those steps must therefore run in that order for each
 * phrase, and a failed step leaves no code fit for scoring.
 */
#include "ft/ftc/ftc_cangjie.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/ftc_shape_match.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <array>
#include <cstring>

namespace {

// A code word holds up to five 5-bit letters from bit 0 upwards, with the length in bits 25 to 27.
// Letters 3 and 7 with length 2 are packed as 3 | 7 << 5 | 2 << 25.
constexpr uint32_t kLengthShift = 25;
constexpr uint32_t kLengthMask = 0x7;
// A negative table entry points to a run of code words instead: offset in bits 0 to 24, count in
// bits 25 to 30. 0x86000010 means three words starting at 16.
constexpr uint32_t kOffsetMask = 0x1FFFFFF;
constexpr uint32_t kCountShift = 25;
constexpr uint32_t kCountMask = 0x3F;
constexpr uint32_t kWildcardWordLimit = 3000;

// Phrases of two and three characters have codes of four letters, longer ones of five.
constexpr std::array<std::array<uint8_t, 8>, 28> kPhraseMatches =
    ftc_shape_phrase_matches<4, FTC_CANGJIE_MAX_LETTERS>();

const ft_ram_keymap* keymap_of(const ftc_task* t)
{
    return t->cangjie_keymap.loaded ? &t->cangjie_keymap.keymap : nullptr;
}

int32_t entry_of(const ftc_task* t, uint32_t w)
{
    // A missing table or an index past the word count reads as 0, which callers treat as a
    // character without a code.
    if (t->cangjie_codes.header == nullptr || w >= ftc_word_count(t))
        return 0;
    // The sign matters: positive is a code word in place, negative a run in the extension table.
    return static_cast<int32_t>(ftc_table_u32(t->cangjie_codes, w));
}

uint32_t ext_word(const ftc_task* t, uint32_t i)
{
    return ftc_table_u32(t->cangjie_ext, i);
}

// The code words of a character, at most max; their number.
uint32_t code_words(const ftc_task* t, uint32_t w, uint32_t* out, uint32_t max)
{
    // The first word written is the one used as the main code. max must be at least 1, since an
    // in-place code is stored without looking at it.
    int32_t entry = entry_of(t, w);
    if (entry == 0)
        return 0;
    if (entry > 0) {
        out[0] = static_cast<uint32_t>(entry);
        return 1;
    }
    // The load checked that the run lies inside table 0x100b.
    uint32_t offset = static_cast<uint32_t>(entry) & kOffsetMask;
    uint32_t count = (static_cast<uint32_t>(entry) >> kCountShift) & kCountMask;
    uint32_t n = count < max ? count : max;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = ext_word(t, offset + i);
    return n;
}

bool word_is_sound(uint32_t word, uint32_t letters)
{
    // The 3-bit field can hold 0 to 7, so the lengths 0, 6 and 7 have to be refused.
    uint32_t length = (word >> kLengthShift) & kLengthMask;
    if (length < 1 || length > FTC_CANGJIE_MAX_LETTERS)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (((word >> (FTC_SHAPE_LETTER_BITS * i)) & FTC_SHAPE_LETTER_MASK) >= letters)
            return false;
    return true;
}

ftc_cangjie_form form_of(const ftc_task* t, uint32_t word)
{
    // Starting from zeros leaves the letters beyond the length at 0, and a letter code outside the
    // alphabet also becomes 0.
    ftc_cangjie_form f{};
    const uint16_t* alphabet = ftc_table_u16(t->cangjie_alphabet);
    uint32_t length = (word >> kLengthShift) & kLengthMask;
    uint32_t letters = ftc_alphabet_size(t->cangjie_alphabet);
    // The second bound protects the five-letter array from a length field of 6 or 7.
    for (uint32_t i = 0; i < length && i < FTC_CANGJIE_MAX_LETTERS; ++i) {
        uint32_t k = (word >> (FTC_SHAPE_LETTER_BITS * i)) & FTC_SHAPE_LETTER_MASK;
        f.letters[f.length++] = k < letters ? alphabet[k] : 0;
    }
    return f;
}

ftc_cangjie_form quick_of(const ftc_cangjie_form& full)
{
    // Keeps the first and last letters: a b c d e becomes a e, while codes of one or two letters
    // come out unchanged.
    ftc_cangjie_form q{};
    if (full.length == 0)
        return q;
    q.letters[q.length++] = full.letters[0];
    if (full.length >= 2)
        q.letters[q.length++] = full.letters[full.length - 1];
    return q;
}

// The main code's form; length 0 without one.
ftc_cangjie_form main_form(const ftc_task* t, uint32_t w)
{
    // Asking for one word at most gives the character's first code, even when it has several.
    uint32_t word;
    return code_words(t, w, &word, 1) == 1 ? form_of(t, word) : ftc_cangjie_form{};
}

uint16_t last_letter(const ftc_cangjie_form& f)
{
    return f.length > 0 ? f.letters[f.length - 1] : 0;
}

void keep(uint8_t* slot, const ftc_cangjie_form& f)
{
    // The state stores forms as raw bytes; copying them avoids any demand on the slot's alignment.
    std::memcpy(slot, &f, sizeof(f));
}

ftc_cangjie_form kept(const uint8_t* slot)
{
    ftc_cangjie_form f;
    std::memcpy(&f, slot, sizeof(f));
    return f;
}

// The phrase code under test.
uint32_t phrase_code(const ftc_task* t, uint16_t* letters)
{
    // Copies all five letters whatever the length, so the caller's array must have room for them.
    // It is also handed to the shared candidate filler as a callback.
    ftc_cangjie_form code = kept(t->cangjie_state.phrase_code);
    std::memcpy(letters, code.letters, sizeof(code.letters));
    return code.length;
}

}  // namespace

// A std::array cannot initialise the plain array the header declares, so the macro spells out each
// element. Four typed letters and a phrase of three characters use row (4 - 2) x 7 + (3 - 2) = 15.
const uint8_t cangjie_phrase_matches_table[28][8] = {
#define ROW(i) {kPhraseMatches[i][0], kPhraseMatches[i][1], kPhraseMatches[i][2], kPhraseMatches[i][3], \
                kPhraseMatches[i][4], kPhraseMatches[i][5], kPhraseMatches[i][6], kPhraseMatches[i][7]}
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),
    ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19),
    ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27),
#undef ROW
};

int ftc_cangjie_codes_are_sound(const ftc_task* task)
{
    // Without a code table there is nothing to check, as each lookup then yields no code.
    if (task->cangjie_codes.header == nullptr)
        return 1;
    // Without an alphabet nothing reads the letters; the codes still must fit the 5-bit field.
    uint32_t letters = task->cangjie_alphabet.header != nullptr ? ftc_alphabet_size(task->cangjie_alphabet)
                                                                : FTC_SHAPE_LETTER_MASK + 1;
    uint64_t ext = ftc_table_count(task->cangjie_ext);
    for (uint32_t w = 0; w < ftc_word_count(task); ++w) {
        int32_t entry = entry_of(task, w);
        if (entry > 0 && !word_is_sound(static_cast<uint32_t>(entry), letters))
            return 0;
        // Zero means no code, and a positive entry reaching this point has passed its check.
        if (entry >= 0)
            continue;
        uint32_t offset = static_cast<uint32_t>(entry) & kOffsetMask;
        uint32_t count = (static_cast<uint32_t>(entry) >> kCountShift) & kCountMask;
        // The whole run must fit: offset 10 with count 3 needs at least 13 extension words. Later
        // reads of the run depend on this and do not check again.
        if (static_cast<uint64_t>(offset) + count > ext)
            return 0;
        for (uint32_t i = 0; i < count; ++i)
            if (!word_is_sound(ext_word(task, offset + i), letters))
                return 0;
    }
    return 1;
}

uint32_t ftc_cangjie_code_words(const ftc_task* task, uint32_t w, uint32_t* out, uint32_t max)
{
    return code_words(task, w, out, max);
}

uint32_t ftc_cangjie_code_length(uint32_t word)
{
    return (word >> kLengthShift) & kLengthMask;
}

uint32_t ftc_cangjie_code_letter(uint32_t word, uint32_t i)
{
    return (word >> (FTC_SHAPE_LETTER_BITS * i)) & FTC_SHAPE_LETTER_MASK;
}

int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input)
{
    return ftc_util_conv_input_for_mode(task, input);
}

int ftc_cangjie_match_input(ftc_task* task, const uint16_t* symbols, const uint8_t* kinds,
                            const ftc_cangjie_form* form, uint32_t* matched, uint32_t* exact)
{
    // The symbols and kinds arguments are not read; the matching works on the input held in the
    // task.
    return ftc_shape_match_input(task, keymap_of(task), form->letters, form->length, 0, matched, exact);
}

uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task)
{
    return ftc_shape_word_limit(task, kWildcardWordLimit);
}

uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused)
{
    // Passing null for the winner leaves the forms kept in the matcher state untouched.
    return ftc_cangjie_word_match_form(task, w, n, user_level, nullptr);
}

uint32_t ftc_cangjie_word_match_form(ftc_task* task, uint32_t w, uint32_t n, uint32_t user_level, int* best)
{
    // Codes beyond the fourth are not tried.
    uint32_t words[FTC_CANGJIE_MAX_FORMS];
    uint32_t count = code_words(task, w, words, FTC_CANGJIE_MAX_FORMS);
    if (count == 0)
        return 0;
    ftc_cangjie_form forms[FTC_CANGJIE_MAX_FORMS];
    bool fits = false;
    for (uint32_t i = 0; i < count; ++i) {
        forms[i] = form_of(task, words[i]);
        // One form with a fitting first letter is enough to go on. Shortening to a quick form
        // keeps the first letter, so the test holds for both rounds.
        fits = fits || ftc_shape_symbol_match(task, 0, forms[i].letters[0]);
    }
    if (!fits)
        return 0;
    const uint32_t length = task->input.input_len;
    bool quick = task->query_mode == FTC_MODE_CANGJIE_QUICK;
    // In full-code mode the option adds a second round with quick forms; in quick mode the single
    // round uses them already.
    int rounds = !quick && (task->header.config & FTC_CFG_CANGJIE_QUICK) ? 2 : 1;
    uint32_t best_level = 0, best_exact = 0;
    int winner = -1;
    ftc_cangjie_form winning{};
    for (int round = 0; round < rounds; ++round) {
        for (uint32_t i = 0; i < count; ++i) {
            ftc_cangjie_form f = forms[i];
            // In the second round, forms of one or two letters are tried again unchanged. That is
            // harmless, because an equal result does not replace the earlier one.
            if (quick || (round == 1 && f.length > 2))
                f = quick_of(f);
            // A form with fewer letters than were typed cannot account for the whole input.
            if (f.length < length)
                continue;
            uint32_t matched = 0, exact = 0;
            uint32_t level = static_cast<uint32_t>(
                ftc_shape_match_input(task, keymap_of(task), f.letters, f.length, 0, &matched, &exact));
            // Every typed symbol has to be matched; a partial match does not count.
            if (level == 0 || matched != length)
                continue;
            // The level decides first, then the number of exact matches. The strict comparison
            // leaves ties with the earlier code and with the full form over its quick one.
            if (level > best_level || (level == best_level && exact > best_exact)) {
                best_level = level;
                best_exact = exact;
                winner = static_cast<int>(i);
                winning = f;
            }
        }
    }
    if (winner < 0)
        return 0;
    if (best != nullptr) {
        *best = winner;
        // State is written only when the caller wants the winner. The kept form is the one that
        // matched, so it may be a shortened version of the code at that index.
        task->cangjie_state.count = count;
        keep(task->cangjie_state.forms[winner], winning);
    }
    // The base frequency is looked up by distance from the end of the list: n = 100 and w = 10 ask
    // for 90. With n = 0 no base is added.
    uint32_t base = n != 0 ? ft_base_freq(n, n - w) : 0;
    return ftc_shape_score(task, best_level, length, best_exact, user_level, base, 0);
}

int ftc_cangjie_first_symbol_match(ftc_task* task, uint32_t position, uint16_t letter)
{
    return ftc_shape_symbol_match(task, position, letter);
}

int ftc_cangjie_phrase_check_input(ftc_task* task)
{
    uint32_t length = task->input.input_len;
    uint32_t fewest = task->query_mode == FTC_MODE_CANGJIE_QUICK ? 3 : 4;
    // Phrases need 4 or 5 typed letters, or 3 to 5 in quick mode, and at least one of them must be
    // a letter as the shape matcher sees it.
    return length >= fewest && length <= FTC_CANGJIE_MAX_LETTERS && ftc_shape_input_has_letter(task);
}

uint32_t ftc_cangjie_phrase_first_word_qmatch(ftc_task* task, uint32_t w)
{
    ftc_cangjie_form f = main_form(task, w);
    if (f.length == 0)
        return 0;
    // A phrase of two characters takes its second letter from this form, so it is stored here for
    // the tail step.
    keep(task->cangjie_state.first_quick, quick_of(f));
    if (!ftc_shape_symbol_match(task, 0, f.letters[0]))
        return 0;
    // Starting a new code drops whatever the previous head's phrases left behind.
    ftc_cangjie_form code{};
    code.letters[code.length++] = f.letters[0];
    keep(task->cangjie_state.phrase_code, code);
    return 1;
}

uint32_t ftc_cangjie_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count,
                                             uint32_t first)
{
    if (count < 2 || count > FTC_PHRASE_MAX_WORDS)
        return 0;
    // The first character's match left the code's first letter; each item of its head builds on it.
    ftc_cangjie_form code = kept(task->cangjie_state.phrase_code);
    ftc_cangjie_form second = main_form(task, indexes[1]);
    if (second.length == 0 || code.length == 0)
        return 0;
    // An earlier phrase with the same head may have stored four or five letters; only the first
    // one still applies.
    code.length = 1;
    // Two characters give the first and last letters of each: codes abc and de make a c d e.
    if (count == 2) {
        ftc_cangjie_form first_quick = kept(task->cangjie_state.first_quick);
        code.letters[1] = last_letter(first_quick);
        code.letters[2] = second.letters[0];
        code.letters[3] = last_letter(second);
        code.length = 4;
        // Checking the middle letters here rejects most misfits before anything is stored or
        // scored.
        if (!ftc_shape_symbol_fits(task, 2, code.letters[2]) || !ftc_shape_symbol_fits(task, 1, code.letters[1]))
            return 0;
        keep(task->cangjie_state.phrase_code, code);
        return 1;
    }
    // Testing the second letter before looking up the third character saves that work when it does
    // not fit.
    if (!ftc_shape_symbol_fits(task, 1, second.letters[0]))
        return 0;
    code.letters[1] = second.letters[0];
    ftc_cangjie_form third = main_form(task, indexes[2]);
    if (third.length == 0)
        return 0;
    code.letters[2] = third.letters[0];
    // Three characters give their first letters plus the last letter of the third: abc, de and fgh
    // make a d f h.
    if (count == 3) {
        code.letters[3] = last_letter(third);
        code.length = 4;
    } else {
        ftc_cangjie_form fourth = main_form(task, indexes[3]);
        ftc_cangjie_form last = main_form(task, indexes[count - 1]);
        if (fourth.length == 0 || last.length == 0)
            return 0;
        code.letters[3] = fourth.letters[0];
        // Four characters give four first letters and the fourth's last letter. Longer phrases
        // take the last letter of their final character, and the characters in between add
        // nothing.
        code.letters[4] = count == 4 ? last_letter(fourth) : last_letter(last);
        code.length = 5;
    }
    keep(task->cangjie_state.phrase_code, code);
    return 1;
}

uint32_t ftc_cangjie_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                  uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out)
{
    // Scores the code stored by the tail step, which must have succeeded for this same phrase; the
    // indexes are not consulted again.
    ftc_cangjie_form code = kept(task->cangjie_state.phrase_code);
    // A phrase code typed whole ranks below a character whose whole code was typed.
    return ftc_shape_phrase_score(task, keymap_of(task), code.letters, code.length, 14, user_level, freq, count);
}

int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    int best = -1;
    // Runs the match again to find the winning form and store it in the state, from where it is
    // read below. With n = 0 the score has no base frequency, and here it serves only to give the
    // number of matched keys.
    uint32_t score = ftc_cangjie_word_match_form(task, w, 0, 0, &best);
    if (score == 0 || best < 0)
        return 0;
    cand->key_counts[0] = static_cast<uint8_t>(ftc_score_matched(task, score));
    ftc_cangjie_form f = kept(task->cangjie_state.forms[best]);
    ftc_shape_set_encode(cand, f.letters, f.length);
    return 1;
}

int ftc_cangjie_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                                uint32_t count)
{
    // The shared filler gets this mode's matchers, key-count table and code reader, so it can work
    // with the phrase code these matchers build.
    return ftc_shape_phrase_get_cand(task, cand, ftc_cangjie_phrase_matchers, first, others, count,
                                     cangjie_phrase_matches_table, FTC_CANGJIE_MAX_LETTERS, phrase_code);
}

int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    // Yields an empty string and 0 for any character.
    out[0] = 0;
    return 0;
}

// The phrase query reaches this mode only through these pointers; filter is null, as the mode has
// no such step.
const ftc_phrase_matchers ftc_cangjie_phrase_matchers = {
    .check_input = ftc_cangjie_phrase_check_input, .first_word = ftc_cangjie_phrase_first_word_qmatch,
    .tail_word = ftc_cangjie_phrase_tail_word_qmatch, .match = ftc_cangjie_phrase_match, .filter = nullptr,
    .fill = ftc_cangjie_phrase_get_cand};
