/*
 * Scores characters and phrases against typed wubi letters or pad keys, and writes the code each
 * candidate matched. ftc_wubi_decode unpacks a character's code, the alphabet table turns its
 * letters into symbols, and the shared shape matcher compares these with the task's input. For
 * phrases, the first-word and tail-word steps build a four-letter code in the task's
 * wubi_phrase_code, which ftc_wubi_phrase_match then scores. That buffer is shared state, so the
 * first-word step must run before the tail step, and both before scoring.
 */
#include "ft/ftc/ftc_wubi.h"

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

constexpr uint32_t kShortShift = 20;
constexpr uint32_t kMaskShift = 29;
constexpr uint32_t kWildcardWordLimit = 2000;
constexpr uint32_t kPhraseLetters = 4;

// Every phrase code has four letters.
constexpr std::array<std::array<uint8_t, 8>, 21> kPhraseMatches =
    ftc_shape_phrase_matches<kPhraseLetters, kPhraseLetters>();

// The symbol of a letter code; 0 for none.
uint16_t symbol_of(const ftc_task* t, uint32_t letter)
{
    // Letter codes count from 1, so letter 1 reads entry 0. 0 marks an absent letter and gives no
    // symbol, as does a code past the alphabet's end.
    if (letter == 0 || letter > ftc_alphabet_size(t->wubi_alphabet))
        return 0;
    return ftc_table_u16(t->wubi_alphabet)[letter - 1];
}

const ft_ram_keymap* keymap_of(const ftc_task* t)
{
    return t->wubi_keymap.loaded ? &t->wubi_keymap.keymap : nullptr;
}

// The letters of a decoded code as symbols; their number.
uint32_t symbols_of(const ftc_task* t, const ftc_wubi_code& c, uint16_t* out)
{
    for (uint32_t i = 0; i < c.length; ++i)
        out[i] = symbol_of(t, c.letters[i]);
    return c.length;
}

bool letter_in_range(uint32_t letter, uint32_t letters)
{
    return letter >= 1 && letter <= letters;
}

// The phrase code under test.
uint32_t phrase_code(const ftc_task* t, uint16_t* letters)
{
    std::memcpy(letters, t->wubi_phrase_code, sizeof(t->wubi_phrase_code));
    return kPhraseLetters;
}

struct word_result {
    uint32_t level, matched, exact;
};

// Steps 1-4 of the word matcher.
word_result match_word(const ftc_task* t, uint32_t w)
{
    ftc_wubi_code c = ftc_wubi_decode(ftc_wubi_code_of(t, w));
    if (c.length == 0)
        return {};
    uint32_t length = t->input.input_len;
    word_result r{};
    // A short letter that differs from letters[0] is no prefix of the full code, so it is tried
    // alone, and only for a one-letter input. With full code abc and short letter d, typing d
    // matches here, while a falls through to the full code.
    if (c.short_letter != 0 && c.short_letter != c.letters[0]) {
        if (length == 1) {
            uint16_t letter = symbol_of(t, c.short_letter);
            r.level = static_cast<uint32_t>(
                ftc_shape_match_input(t, keymap_of(t), &letter, 1, 0, &r.matched, &r.exact));
            if (r.level != 0)
                return r;
        }
        // Bit 0 belongs to the short letter here; left set, it would let the first letter of the
        // full code pass as a complete code.
        c.mask &= ~1u;
    }
    uint16_t letters[4];
    uint32_t n = symbols_of(t, c, letters);
    r.level = static_cast<uint32_t>(ftc_shape_match_input(t, keymap_of(t), letters, n, c.mask, &r.matched, &r.exact));
    // The whole input must be used up: letters typed beyond what the code covers reject the
    // character.
    if (r.level == 0 || r.matched != length)
        return {};
    return r;
}

}  // namespace

// Spells the compile-time std::array out as the plain array the header declares, since a built-in
// array cannot be initialised from a std::array. Three letters typed for a four-character phrase
// use row (3 - 2) x 7 + (4 - 2) = 9.
const uint8_t wubi_phrase_matches_table[21][8] = {
#define ROW(i) {kPhraseMatches[i][0], kPhraseMatches[i][1], kPhraseMatches[i][2], kPhraseMatches[i][3], \
                kPhraseMatches[i][4], kPhraseMatches[i][5], kPhraseMatches[i][6], kPhraseMatches[i][7]}
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10),
    ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20),
#undef ROW
};

// The packed word holds four letters from bit 0 up, the short letter from bit 20 and three
// completeness bits in 29 to 31. Zero means no code and gives length 0. Only the fourth letter may
// be absent, which gives length 3. Top bits of 5 (binary 101) say that one letter and three
// letters are each complete, and bit 29 being set makes the short letter be read.
ftc_wubi_code ftc_wubi_decode(uint32_t code)
{
    ftc_wubi_code c{};
    if (code == 0)
        return c;
    for (uint32_t i = 0; i < 4; ++i)
        c.letters[i] = static_cast<uint16_t>((code >> (FTC_SHAPE_LETTER_BITS * i)) & FTC_SHAPE_LETTER_MASK);
    c.length = c.letters[3] != 0 ? 4 : 3;
    c.mask = code >> kMaskShift;
    if (c.mask & 1)
        c.short_letter = static_cast<uint16_t>((code >> kShortShift) & FTC_SHAPE_LETTER_MASK);
    return c;
}

// A missing table and an index past the character table both give 0, the same as a character
// without a code, so callers need one test.
uint32_t ftc_wubi_code_of(const ftc_task* task, uint32_t w)
{
    if (task->wubi_codes.header == nullptr || w >= ftc_word_count(task))
        return 0;
    return ftc_table_u32(task->wubi_codes, w);
}

// Without a code table there is nothing to refuse. The letter limit is the smaller of 25 and the
// alphabet's size, because symbol_of gives 0 beyond the alphabet.
int ftc_wubi_codes_are_sound(const ftc_task* task)
{
    if (task->wubi_codes.header == nullptr)
        return 1;
    uint32_t letters = FTC_WUBI_LETTERS;
    if (task->wubi_alphabet.header != nullptr && ftc_alphabet_size(task->wubi_alphabet) < letters)
        letters = ftc_alphabet_size(task->wubi_alphabet);
    for (uint32_t w = 0; w < ftc_word_count(task); ++w) {
        uint32_t code = ftc_wubi_code_of(task, w);
        if (code == 0)
            continue;
        ftc_wubi_code c = ftc_wubi_decode(code);
        for (uint32_t i = 0; i < 3; ++i)
            if (!letter_in_range(c.letters[i], letters))
                return 0;
        if (c.letters[3] != 0 && !letter_in_range(c.letters[3], letters))
            return 0;
        if ((c.mask & 1) && !letter_in_range(c.short_letter, letters))
            return 0;
    }
    return 1;
}

int ftc_wubi_conv_input(ftc_task* task, const uint16_t* input)
{
    return ftc_util_conv_input_for_mode(task, input);
}

int ftc_wubi_match_input(ftc_task* task, const uint16_t* symbols, const uint8_t* kinds, const uint16_t* letters,
                         uint32_t length, uint32_t mask, uint32_t* matched, uint32_t* exact)
{
    return ftc_shape_match_input(task, keymap_of(task), letters, length, mask, matched, exact);
}

uint32_t ftc_wubi_word_max_word_index(const ftc_task* task)
{
    return ftc_shape_word_limit(task, kWildcardWordLimit);
}

uint32_t ftc_wubi_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                             const ftc_syllable** unused)
{
    word_result r = match_word(task, w);
    if (r.level == 0)
        return 0;
    // ftc_wubi_word_get_cand passes n as 0 to score without a frequency. Otherwise the second
    // argument falls as the index rises: n 1000 and w 10 give 990.
    uint32_t base = n != 0 ? ft_base_freq(n, n - w) : 0;
    return ftc_shape_score(task, r.level, r.matched, r.exact, user_level, base, 0);
}

int ftc_wubi_phrase_first_symbol_match(ftc_task* task, uint32_t position, uint16_t letter)
{
    return ftc_shape_symbol_match(task, position, letter);
}

int ftc_wubi_phrase_check_input(ftc_task* task)
{
    return task->input.input_len <= kPhraseLetters && ftc_shape_input_has_letter(task);
}

uint32_t ftc_wubi_phrase_first_word_qmatch(ftc_task* task, uint32_t w)
{
    ftc_wubi_code c = ftc_wubi_decode(ftc_wubi_code_of(task, w));
    if (c.length == 0)
        return 0;
    uint16_t first = symbol_of(task, c.letters[0]);
    if (!ftc_shape_symbol_match(task, 0, first))
        return 0;
    // The tail step fills slots 1 to 3 and leaves this one alone, so it stays valid for further
    // tails of the same first character.
    task->wubi_phrase_code[0] = first;
    return 1;
}

// Builds slots 1 to 3 by phrase length. Two characters give two letters each; three give one, one
// and two; longer phrases give the first letters of the first three and of the last. Codes abc,
// def and ghi make a d g h. Slots not tested here are left to ftc_wubi_phrase_match.
uint32_t ftc_wubi_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first)
{
    if (count < 2 || count > FTC_PHRASE_MAX_WORDS)
        return 0;
    ftc_wubi_code second = ftc_wubi_decode(ftc_wubi_code_of(task, indexes[1]));
    if (second.length == 0)
        return 0;
    uint16_t* code = task->wubi_phrase_code;
    if (count == 2) {
        ftc_wubi_code c1 = ftc_wubi_decode(ftc_wubi_code_of(task, indexes[0]));
        code[1] = symbol_of(task, c1.letters[1]);
        code[2] = symbol_of(task, second.letters[0]);
        code[3] = symbol_of(task, second.letters[1]);
        return ftc_shape_symbol_fits(task, 2, code[2]) && ftc_shape_symbol_fits(task, 1, code[1]);
    }
    code[1] = symbol_of(task, second.letters[0]);
    if (!ftc_shape_symbol_fits(task, 1, code[1]))
        return 0;
    ftc_wubi_code third = ftc_wubi_decode(ftc_wubi_code_of(task, indexes[2]));
    if (third.length == 0)
        return 0;
    code[2] = symbol_of(task, third.letters[0]);
    if (count == 3) {
        code[3] = symbol_of(task, third.letters[1]);
        return 1;
    }
    ftc_wubi_code last = ftc_wubi_decode(ftc_wubi_code_of(task, indexes[count - 1]));
    if (last.length == 0)
        return 0;
    code[3] = symbol_of(task, last.letters[0]);
    return 1;
}

uint32_t ftc_wubi_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                               uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out)
{
    return ftc_shape_phrase_score(task, keymap_of(task), task->wubi_phrase_code, kPhraseLetters, 15, user_level, freq,
                                  count);
}

int ftc_wubi_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    uint32_t score = ftc_wubi_word_match(task, nullptr, w, 0, 0, nullptr);
    if (score == 0)
        return 0;
    uint32_t c = ftc_score_matched(task, score);
    cand->key_counts[0] = static_cast<uint8_t>(c);
    ftc_wubi_code code = ftc_wubi_decode(ftc_wubi_code_of(task, w));
    if (c == 1 && ftc_score_level(score) != 11 && code.short_letter != 0) {
        cand->encode[0] = symbol_of(task, code.short_letter);
        cand->encode[1] = 0;
        return 1;
    }
    if (code.short_letter != code.letters[0])
        code.mask &= ~1u;
    // Picks the shortest complete code at least as long as the matched part. With two letters
    // matched and mask 4, n 2 fails on bit 1 and n 3 hits bit 2, so k is 3; with no such bit the
    // full length stays.
    uint32_t k = code.length;
    for (uint32_t n = c; n <= 3; ++n)
        if (code.mask & (1u << (n - 1))) {
            k = n;
            break;
        }
    uint16_t letters[4];
    symbols_of(task, code, letters);
    ftc_shape_set_encode(cand, letters, k);
    return 1;
}

int ftc_wubi_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                             uint32_t count)
{
    return ftc_shape_phrase_get_cand(task, cand, ftc_wubi_phrase_matchers, first, others, count,
                                     wubi_phrase_matches_table, kPhraseLetters, phrase_code);
}

// out needs room for five units, four symbols and the terminator. It gets the full code, not the
// short one.
int ftc_wubi_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    ftc_wubi_code c = ftc_wubi_decode(ftc_wubi_code_of(task, w));
    if (c.length == 0) {
        out[0] = 0;
        return 0;
    }
    uint32_t n = symbols_of(task, c, out);
    out[n] = 0;
    return 1;
}

const ftc_phrase_matchers ftc_wubi_phrase_matchers = {
    .check_input = ftc_wubi_phrase_check_input, .first_word = ftc_wubi_phrase_first_word_qmatch,
    .tail_word = ftc_wubi_phrase_tail_word_qmatch, .match = ftc_wubi_phrase_match, .filter = nullptr,
    .fill = ftc_wubi_phrase_get_cand};
