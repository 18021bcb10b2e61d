/*
 * Looks up and queries the single characters of the main dictionary. A word index names one
 * character in one reading; the readings of a character are neighbours in the character table, so
 * much of the code finds the first index and walks on while the code stays the same. A table of
 * matchers, one row for each family of input modes, lets one query serve them all. The query picks
 * the words worth testing, has the mode's matcher score them and appends those that pass to the
 * task's candidate list.
 */
#include "ft/ftc/ftc_word.h"

#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_wubi.h"
#include "ft/ftc/ftc_pinyin_assists.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_shape_index.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>

namespace {

// Words with a code below this are never offered by the dictionary query.
constexpr uint16_t kFirstOffered = 0x0080;
constexpr uint32_t kSentenceWordLimit = 4000;

constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

constexpr uint32_t kPinyinFamily = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_BOPOMOFO) | bit(FTC_MODE_TWO_LETTER);

bool in_modes(uint32_t modes, int mode)
{
    // A mode outside 0 to 31 belongs to no row, and is refused before it can reach the shift.
    return mode >= 0 && mode < 32 && (modes & bit(mode)) != 0;
}

// A null entry has a meaning for the callers: no filter, a minimum level of 0, a limit of the
// whole table, or no encoder. The mode sets do not overlap, so the order of the rows does not
// matter.
const ftc_word_matcher kMatchers[] = {
    {.modes = kPinyinFamily, .match = ftc_pinyin_word_match, .filter = ftc_pinyin_filter_result,
     .min_level = ftc_pinyin_word_min_match_level, .limit = nullptr, .fill = ftc_pinyin_word_get_cand,
     .encode = nullptr},
    {.modes = bit(FTC_MODE_STROKE), .match = ftc_stroke_word_match, .filter = nullptr, .min_level = nullptr,
     .limit = nullptr, .fill = ftc_stroke_word_get_cand, .encode = ftc_stroke_get_encode},
    {.modes = bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK), .match = ftc_cangjie_word_match,
     .filter = nullptr, .min_level = nullptr, .limit = ftc_cangjie_word_max_word_index,
     .fill = ftc_cangjie_word_get_cand, .encode = ftc_cangjie_get_encode},
    {.modes = bit(FTC_MODE_WUBI), .match = ftc_wubi_word_match, .filter = nullptr, .min_level = nullptr,
     .limit = ftc_wubi_word_max_word_index, .fill = ftc_wubi_word_get_cand, .encode = ftc_wubi_get_encode},
};

// The encoder of a mode's codes; mode 10 has none.
int (*encoder_for(int mode))(const ftc_task*, uint32_t, uint16_t*)
{
    // These two modes are answered before the table is asked, because their row also covers the
    // two-letter mode and so names no encoder.
    if (mode == FTC_MODE_PINYIN || mode == FTC_MODE_BOPOMOFO)
        return ftc_pinyin_get_encode;
    const ftc_word_matcher* row = ftc_word_matcher_for(mode);
    return row != nullptr ? row->encode : nullptr;
}

const uint16_t* codes_of(const ftc_task* t)
{
    return ftc_table_u16(t->char_table);
}

bool serves_pinyin(const ftc_task* t)
{
    return ftc_util_is_mode_supported(t, FTC_MODE_PINYIN) || ftc_util_is_mode_supported(t, FTC_MODE_BOPOMOFO);
}

// One word index offered to the query's matcher.
void test_word(ftc_task* t, const ftc_word_matcher& m, uint32_t w, uint32_t count, uint32_t min_level,
               uint8_t class_mask)
{
    uint16_t code = codes_of(t)[w];
    if (code < kFirstOffered)
        return;
    // A zero mask means that classes are not looked at. Callers must pass zero when the class
    // table is unusable, as this is the only guard before it is read.
    if (class_mask != 0 && !(t->classes.data[w] & class_mask))
        return;
    const uint16_t text[2] = {code, 0};
    uint32_t score = m.match(t, text, w, count, 0, nullptr);
    // The level is tested on the matcher's score before the filter is called, so rejected words
    // never reach the filter.
    if (score == 0 || ftc_score_level(score) < min_level)
        return;
    if (m.filter != nullptr)
        m.filter(t, score);
    ftc_append_cand(t, text, score, FTC_SRC_WORD, w);
}

// The arguments of one query, packed so that the shape index can hand them through its untyped
// context pointer. It lives on the query's stack and holds only for that call.
struct word_test {
    const ftc_word_matcher* m;
    uint32_t count, min_level;
    uint8_t class_mask;
};

void visit_word(ftc_task* t, uint32_t w, void* context)
{
    const word_test& e = *static_cast<const word_test*>(context);
    test_word(t, *e.m, w, e.count, e.min_level, e.class_mask);
}

// The alphabet position of a symbol, -1 when it is none of the alphabet's.
int alphabet_position(const ftc_task* t, uint16_t symbol)
{
    const uint16_t* alphabet = ftc_table_u16(t->pinyin_alphabet);
    // A zero symbol is refused first, since a search in the manner of wcschr can find the
    // terminator and give a position past the last letter.
    const uint16_t* found = symbol != 0 ? ft_wcschr(alphabet, symbol) : nullptr;
    return found != nullptr ? static_cast<int>(found - alphabet) : -1;
}

}  // namespace

const ftc_word_matcher* ftc_word_matcher_for(int mode)
{
    for (const ftc_word_matcher& row : kMatchers)
        if (in_modes(row.modes, mode))
            return &row;
    return nullptr;
}

// Gives the first word index of a character, the start of its run of readings, or -1 when it has
// none.
int ftc_word_get_index(const ftc_task* task, uint16_t code)
{
    const ft_table_header* index = task->char_index.header;
    if (!(index->aux & 1))
        return -1;
    uint16_t first = static_cast<uint16_t>(index->used);
    if (code < first || static_cast<uint32_t>(code - first) > index->count)
        return -1;
    // Entries are stored one higher than the index, which leaves 0 for an absent character: an
    // entry of 1 gives index 0, and an entry of 0 gives -1.
    return static_cast<int>(ftc_table_u16(task->char_index)[code - first]) - 1;
}

int ftc_word_get_crc(const ftc_task* task, uint32_t w)
{
    if (!serves_pinyin(task) || w == 0 || w >= ftc_word_count(task))
        return 0;
    // The first reading of a character reports 0, so a nonzero byte marks a later one. With
    // readings at 10, 11 and 12, index 10 gives 0 while 11 and 12 give their own bytes.
    if (codes_of(task)[w] != codes_of(task)[w - 1])
        return 0;
    return ftc_pinyin_get_crc(task, static_cast<uint16_t>(w));
}

// Turns characters into word indexes, using the reading bytes to choose among several readings. It
// stops with 0 at the first character the dictionary lacks, leaving the output filled only up to
// there.
int ftc_word_get_indexes_crc(const ftc_task* task, const uint16_t* codes, int n, uint16_t* out, int use_readings,
                             const uint8_t* checks)
{
    uint32_t count = ftc_word_count(task);
    for (int i = 0; i < n; ++i) {
        int first = ftc_word_get_index(task, codes[i]);
        if (first < 0)
            return 0;
        uint32_t chosen = static_cast<uint32_t>(first);
        // A byte of 0 stands for the first reading and needs no search. A byte that fits no
        // reading also leaves the first one chosen, so it is not an error.
        if (use_readings && serves_pinyin(task) && checks[i] != 0) {
            for (uint32_t w = chosen; w < count && codes_of(task)[w] == codes[i]; ++w) {
                if (ftc_pinyin_word_crc_match(task, w, checks[i])) {
                    chosen = w;
                    break;
                }
            }
        }
        out[i] = static_cast<uint16_t>(chosen);
    }
    return 1;
}

int ftc_word_cmp_codes_indexes(const ftc_task* task, const uint16_t* codes, const uint16_t* indexes, int n)
{
    if (n == 0)
        return 0;
    // The bound is tested before the index is used, so stale indexes are allowed here and simply
    // fail. An empty text counts as no agreement.
    for (int i = 0; i < n; ++i)
        if (indexes[i] >= ftc_word_count(task) || codes_of(task)[indexes[i]] != codes[i])
            return 0;
    return 1;
}

// Finds the reading of a character that the typed letters spell. When the mode has no syllable
// table, or no reading fits, the first reading is returned with a check of 0; only an unknown
// character gives a negative result.
int ftc_word_get_index_match(ftc_task* task, int mode, uint16_t code, const uint16_t* letters, uint8_t* check)
{
    if (check != nullptr)
        *check = 0;
    int first = ftc_word_get_index(task, code);
    if (first < 0)
        return first;
    const ftc_table_ref* table = nullptr;
    if (mode == FTC_MODE_PINYIN || mode == FTC_MODE_BOPOMOFO)
        table = &task->pinyin_syllables;
    else if (mode == FTC_MODE_TWO_LETTER)
        table = &task->two_letter_syllables;
    if (table == nullptr || table->header == nullptr || task->pinyin_readings.header == nullptr)
        return first;
    // The task's current syllable table is switched for the matching and is not restored, so a
    // caller that depends on the earlier one must set it again.
    task->cur_syllables = reinterpret_cast<const ftc_syllable*>(table->data);
    task->cur_syllable_count = table->header->count;
    for (uint32_t w = static_cast<uint32_t>(first); w < ftc_word_count(task) && codes_of(task)[w] == code; ++w) {
        uint8_t c = 0;
        if (ftc_pinyin_symbol_match(task, letters, w, &c)) {
            // A match on the first reading is reported as 0, whatever byte the matcher gave, to
            // keep the rule of ftc_word_get_crc.
            if (check != nullptr)
                *check = w == static_cast<uint32_t>(first) ? 0 : c;
            return static_cast<int>(w);
        }
    }
    return first;
}

int ftc_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w, int full)
{
    if (w >= ftc_word_count(task))
        return 0;
    cand->text[0] = codes_of(task)[w];
    cand->text[1] = 0;
    if (!full)
        return 1;
    cand->word_indexes[0] = static_cast<uint16_t>(w);
    // Without key input there is nothing to align with the word, so the record keeps just its text
    // and index.
    if (!task->has_input)
        return 1;
    const ftc_word_matcher* row = ftc_word_matcher_for(task->query_mode);
    if (row != nullptr)
        row->fill(task, cand, w);
    return 1;
}

int ftc_word_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    const ftc_word_matcher* m = ftc_word_matcher_for(task->query_mode);
    if (m == nullptr)
        return 0;
    uint32_t count = ftc_word_count(task);
    uint32_t min_level = m->min_level != nullptr ? m->min_level(task) : 0;
    uint32_t limit = m->limit != nullptr ? m->limit(task) : count;
    // Sentence conversion replaces the mode's own limit instead of combining with it.
    if (task->sentence_mode)
        limit = kSentenceWordLimit;
    // Never past the table, whatever a mode's limit says.
    if (limit > count)
        limit = count;
    uint8_t class_mask = static_cast<uint8_t>(task->header.config & FTC_CFG_CLASS_MASK);
    // Asking for all the classes is the same as asking for none, so the test is switched off; it
    // is also switched off when the class table cannot be used.
    if (class_mask == FTC_CFG_CLASS_MASK || !task->classes_ok)
        class_mask = 0;

    bool grouped = (task->query_mode == FTC_MODE_PINYIN || task->query_mode == FTC_MODE_BOPOMOFO) &&
                   task->letter_words.header != nullptr;
    if (grouped) {
        // Letter n owns the members from starts[n] up to, but not including, starts[n + 1]: starts
        // of 0, 5 and 9 give letter 1 the members 5 to 8. This is why n + 1 must also lie inside
        // the table.
        const uint16_t* starts = ftc_table_u16(task->letter_word_starts);
        const uint16_t* members = ftc_table_u16(task->letter_words);
        uint32_t groups = task->letter_word_starts.header->count;
        // Only the symbols possible at the first key position choose the groups; the matcher
        // judges the rest of the input.
        const uint16_t* symbols = task->input.input_symbols[0];
        for (uint32_t s = 0; s <= FTC_MAX_POSITION_SYMBOLS && symbols[s] != 0; ++s) {
            int n = alphabet_position(task, symbols[s]);
            if (n < 0 || static_cast<uint32_t>(n) + 1 >= groups)
                continue;
            for (uint32_t i = starts[n]; i < starts[n + 1]; ++i) {
                // Leaving the group here relies on its members being in ascending order: with a
                // limit of 4000, a member of 4000 ends the group, though later letters are still
                // tried.
                if (members[i] >= limit)
                    break;
                test_word(task, *m, members[i], count, min_level, class_mask);
            }
        }
    } else {
        // The shape modes test only the words their index finds, in the same order.
        word_test each{m, count, min_level, class_mask};
        // A zero result means the index could not serve the query, and every word below the limit
        // is tested instead.
        if (!ftc_shape_index_words(task, limit, visit_word, &each))
            for (uint32_t w = 0; w < limit; ++w)
                test_word(task, *m, w, count, min_level, class_mask);
    }
    return static_cast<int>(task->cand_list.count);
}

int ftc_word_assists_query_init(ftc_task* task, const kbc_query_info* query)
{
    if (task->query_mode == FTC_MODE_PINYIN || task->query_mode == FTC_MODE_BOPOMOFO)
        ftc_pinyin_assists_query_init(task);
    return 1;
}

int ftc_word_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (task->query_mode == FTC_MODE_PINYIN || task->query_mode == FTC_MODE_BOPOMOFO)
        return ftc_pinyin_assists_query(task, query, result);
    if (task->query_mode == FTC_MODE_STROKE)
        return ftc_stroke_assists_query(task, query, result);
    // Other modes add no assists and report the number already in the result.
    return static_cast<int>(result->assist_count);
}

int ftc_word_add_high_freq_word(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return 0;
}

// Writes the distinct codes of a character in one mode, at most n of them, and returns how many.
// Rows are cleared at the start, so unused ones stay empty strings.
int ftc_word_get_encodes(ftc_task* task, int mode, uint16_t code, uint16_t (*out)[32], int n)
{
    int first = ftc_word_get_index(task, code);
    if (first < 0)
        return 0;
    int (*encode)(const ftc_task*, uint32_t, uint16_t*) = encoder_for(mode);
    if (encode == nullptr)
        return 0;
    for (int i = 0; i < n; ++i)
        std::memset(out[i], 0, sizeof(out[i]));
    int stored = 0;
    for (uint32_t w = static_cast<uint32_t>(first); w < ftc_word_count(task) && codes_of(task)[w] == code && stored < n;
         ++w) {
        // Each code is written straight into the next free row and counted only if it is new. If
        // the second of three readings repeats the first, its row is cleared and taken by the
        // third, and the result is 2.
        if (!encode(task, w, out[stored]))
            continue;
        bool repeated = false;
        for (int k = 0; k < stored && !repeated; ++k)
            repeated = ft_wcscmp(out[k], out[stored]) == 0;
        if (repeated) {
            std::memset(out[stored], 0, sizeof(out[stored]));
            continue;
        }
        ++stored;
    }
    return stored;
}
