/*
 * Compares typed input with letter codes, for one position or for a run from position 0, and turns
 * the outcome into a level, a score or candidate fields. Phrase scoring goes through the run match
 * and then the score helper, which gets the approximate positions back as matched less exact.
 * Filling a phrase candidate instead places the phrase again and reads the number of typed letters
 * out of the resulting score. The task's converted input is what gets compared, so that conversion
 * has to come first.
 */
#include "ft/ftc/ftc_shape_match.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

constexpr uint32_t kExactness = 8;

}  // namespace

// Letter 0 is refused before the input kind is looked at, so even a wildcard does not match the
// padding after a code's last letter. Kinds other than symbol, wildcard and key match no letter.
int ftc_shape_symbol_match(const ftc_task* task, uint32_t position, uint16_t letter)
{
    const ftc_input_info& in = task->input;
    if (position >= in.input_len || letter == 0)
        return 0;
    switch (in.input_kinds[position]) {
    case FTC_KIND_SYMBOL: return in.input_keys[position] == letter;
    case FTC_KIND_WILDCARD: return 1;
    case FTC_KIND_KEY:
        for (const uint16_t* s = in.input_symbols[position]; *s != 0; ++s)
            if (*s == letter)
                return 1;
        return 0;
    default: return 0;
    }
}

// Counts positions until the first mismatch or the end of the shorter side. With mask 0b010 and a
// four-letter code, two exact letters give 15, because bit 1 marks two letters as complete, while
// three exact letters give 11.
int ftc_shape_match_input(const ftc_task* task, const ft_ram_keymap* keymap, const uint16_t* letters,
                          uint32_t length, uint32_t mask, uint32_t* matched, uint32_t* exact)
{
    const ftc_input_info& in = task->input;
    bool flagged = keymap != nullptr && (keymap->flags & 1);
    uint32_t m = 0, approximate = 0;
    for (uint32_t p = 0; p < in.input_len && p < length; ++p) {
        uint8_t kind = in.input_kinds[p];
        if (kind == FTC_KIND_SYMBOL) {
            if (in.input_keys[p] != letters[p])
                break;
        } else if (kind == FTC_KIND_WILDCARD) {
            ++approximate;
        } else if (kind == FTC_KIND_KEY) {
            const uint16_t* symbols = in.input_symbols[p];
            uint32_t at = 0;
            while (symbols[at] != 0 && symbols[at] != letters[p])
                ++at;
            if (symbols[at] == 0 || letters[p] == 0)
                break;
            if (flagged && at > 0)
                ++approximate;
        } else {
            // Other kinds reject the whole input, even after earlier matches, and leave matched
            // and exact unwritten, so the caller has to preset them.
            return 0;
        }
        ++m;
    }
    if (matched != nullptr)
        *matched = m;
    if (exact != nullptr)
        *exact = m - approximate;
    if (m == 0)
        return 0;
    if (m == length || (m <= 3 && (mask & (1u << (m - 1)))))
        return approximate == 0 ? 15 : 12;
    return 11;
}

int ftc_shape_symbol_fits(const ftc_task* task, uint32_t position, uint16_t letter)
{
    return position >= task->input.input_len || ftc_shape_symbol_match(task, position, letter);
}

int ftc_shape_input_has_letter(const ftc_task* task)
{
    const ftc_input_info& in = task->input;
    for (uint32_t p = 0; p < in.input_len; ++p)
        if (in.input_kinds[p] != FTC_KIND_WILDCARD)
            return 1;
    return 0;
}

uint32_t ftc_shape_word_limit(const ftc_task* task, uint32_t wildcard_limit)
{
    uint32_t n = ftc_word_count(task);
    if (ftc_shape_input_has_letter(task))
        return n;
    return n < wildcard_limit ? n : wildcard_limit;
}

// Needs exact to be no greater than matched. Four matched with two exact leave two approximate, so
// the exactness is 6; from seven approximate positions on it stays at 1.
uint32_t ftc_shape_score(const ftc_task* task, uint32_t level, uint32_t matched, uint32_t exact, uint32_t user_level,
                         uint32_t freq, uint32_t chars_minus_one)
{
    uint32_t approximate = matched - exact;
    uint32_t e = approximate < kExactness ? kExactness - approximate : 1;
    return ftc_score_make(task, {.level = level, .matched = matched, .exact = e, .user = user_level, .freq = freq,
                                 .chars_minus_one = chars_minus_one});
}

uint32_t ftc_shape_phrase_score(const ftc_task* task, const ft_ram_keymap* keymap, const uint16_t* code,
                                uint32_t length, uint32_t top_level, uint32_t user_level, uint32_t freq,
                                uint32_t count)
{
    uint32_t matched = 0, exact = 0;
    uint32_t level = static_cast<uint32_t>(ftc_shape_match_input(task, keymap, code, length, 0, &matched, &exact));
    // An input longer than the code fails here too, since matching stops at the code's length.
    if (level == 0 || matched != task->input.input_len)
        return 0;
    if (level > top_level)
        level = top_level;
    return ftc_shape_score(task, level, matched, exact, user_level, ft_base_freq(4095, freq), count - 1);
}

int ftc_shape_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, const ftc_phrase_matchers& m, uint32_t first,
                              const uint16_t* others, uint32_t count, const uint8_t (*key_counts)[8],
                              uint32_t max_letters, uint32_t (*code)(const ftc_task* task, uint16_t* letters))
{
    uint16_t indexes[FTC_PHRASE_MAX_WORDS];
    ftc_phrase_match unused;
    uint32_t score = ftc_phrase_place(task, m, first, others, count, indexes, &unused);
    uint32_t d = score != 0 ? ftc_score_matched(task, score) : 0;
    // A failed placement gives d = 0 and leaves here, before d - 2 could wrap in the row number
    // below.
    if (d < 2 || d > max_letters)
        return 0;
    // For example, three typed letters of a four-character phrase read row 1 * 7 + 2 = 9.
    std::memcpy(cand->key_counts, key_counts[(d - 2) * 7 + (count - 2)], 8);
    uint16_t letters[8];
    ftc_shape_set_encode(cand, letters, code(task, letters));
    return 1;
}

void ftc_shape_set_encode(kbc_cand_info* cand, const uint16_t* letters, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        cand->encode[i] = letters[i];
    cand->encode[length] = 0;
}
