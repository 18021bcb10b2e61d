/*
 * Answers a typed or gestured query with ranked candidate words. iKBO_query checks the request,
 * normalises the input into the instance, and then either lists the letters of a single unit or
 * gathers scored entries from two dictionary passes into a bounded list. The matcher walks input
 * and word side by side and falls back on a recursive corrector when they part. Entries hold just
 * a source, an address and a score; the words are read back when the requested page is written
 * out. The query state lives in the instance, so queries on one instance must not overlap.
 */
#include "ft/fto/fto_query.h"

#include "ft/fto/fto_ldb.h"
#include "ft/fto/fto_slide.h"
#include "ft/fto/fto_udb.h"
#include "ft/ft_search.h"
#include "ft/ft_wcs.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kAcceptNone = -1;
// An answer of accepts(), while the two constants below are bits of the corrector's result.
// Secondary is 1 in both, so the values can look interchangeable, but -1 and 0 have meanings only
// for accepts().
constexpr int kSecondary = 1;
constexpr int kBitSecondary = 0x1;
constexpr int kBitWordGoesOn = 0x2;

bool valid_mode(uint32_t mode)
{
    return mode == KBO_MODE_AS_STORED || mode == KBO_MODE_LOWER || mode == KBO_MODE_UPPER ||
           mode == KBO_MODE_CAPITAL || mode == KBO_MODE_DECODED;
}

// Whether unit i takes ch: -1 no, 0 a letter or a primary symbol, 1 a secondary symbol.
int accepts(const fto_task* task, int i, uint16_t ch)
{
    // Keys are matched through the keymap, so one key can take several letters; a letter unit was
    // already lowered by fto_conv_input and needs only an equality test.
    if (task->input_kind[i] == FTO_UNIT_KEY)
        return fto_match_symbol(task, task->input[i], ch);
    return task->input[i] == ch ? 0 : kAcceptNone;
}

// Higher score first, then lower id. The id tie-break gives entries with equal scores a fixed
// order, which both the sort and the binary search rely on.
bool ranks_before(const fto_cand_entry& a, const fto_cand_entry& b)
{
    return a.score > b.score || (a.score == b.score && a.id < b.id);
}

uint32_t source_of(uint32_t id)
{
    return id >> FTO_SOURCE_SHIFT;
}

// One correction attempt, continued with the budget left; a key unit's
// answer carries bit 0 when the attempt's own acceptances took a secondary symbol.
int attempt(const fto_task* task, const uint16_t* word, int length, int budget, int unit, int ch, int forbidden,
            int taken)
{
    int r = fto_auto_correct(task, word, length, budget, unit, ch, forbidden);
    if (r < 0)
        return r;
    return taken ? r | kBitSecondary : r;
}

}  // namespace

int fto_valid_query_info(const kbo_query_info* query, const kbo_result_info* result)
{
    if (query->mode > KBO_MODE_DECODED || !valid_mode(query->mode))
        return 0;
    // start indexes a list of at most KBO_LIST_CANDS entries, so the last usable value is one
    // less.
    if (query->start > KBO_LIST_CANDS - 1)
        return 0;
    // The magic decides which output array gets written, and so how large count may be: the
    // caller's own array holds up to a full list, the built-in one a page.
    if (result->magic == KBO_RESULT_MAGIC) {
        if (query->count > KBO_LIST_CANDS || result->ext_cands == nullptr)
            return 0;
    } else if (query->count > KBO_PAGE_CANDS) {
        return 0;
    }
    if (query->slide_magic == KBO_SLIDE_MAGIC && !fto_slide_valid_query_info(query))
        return 0;
    return 1;
}

// Returns the number of units, or 0 for empty, unterminated or unusable input. One unit of neither
// kind rejects the whole input, by which time earlier units have already been overwritten in the
// instance.
int fto_conv_input(fto_task* task)
{
    const uint16_t* input = task->query->input;
    int length = 0;
    while (length < KBO_INPUT_UNITS && input[length] != 0)
        ++length;
    // A scan that reaches KBO_INPUT_UNITS found no terminator. Refusing that length also keeps
    // room for the zero written after the loop.
    if (length == 0 || length > KBO_INPUT_UNITS - 1)
        return 0;
    for (int i = 0; i < length; ++i) {
        int kind = fto_get_input_type(task, input[i]);
        if (kind == FTO_UNIT_NONE)
            return 0;
        task->input_kind[i] = static_cast<uint8_t>(kind);
        // Key units stay as they are because fto_match_symbol looks them up by code; letters are
        // lowered so that accepts() can compare them directly.
        task->input[i] = kind == FTO_UNIT_KEY ? input[i] : fto_to_lower(input[i], task->lower, task->upper, 0);
    }
    task->input[length] = 0;
    task->input_len = length;
    return length;
}

// Pages through the letters of the only unit without touching the dictionaries. With six letters,
// start 2 and count 3, it writes letters 2 to 4 and sets more because letter 5 exists. A start
// past the end is a success with no candidates.
int fto_firstchar_query(fto_task* task, const kbo_query_info* query, kbo_result_info* result)
{
    uint16_t list[KB_KEY_MAX_SYMBOLS + 1];
    if (!fto_input_2_symbols(task, task->input[0], list, nullptr))
        list[0] = 0;
    uint32_t length = ft_wcslen(list);
    if (query->start >= length)
        return KB_OK;
    uint32_t i = query->start;
    for (; i < query->start + query->count && list[i] != 0; ++i) {
        kbo_cand_info* slot = &task->out_cands[result->count];
        std::memset(slot, 0, sizeof(*slot));
        slot->word[0] = list[i];
        fto_conv(task, query->mode, slot);
        ++result->count;
    }
    result->more = list[i] != 0;
    return KB_OK;
}

// Sets the word lengths and edits the matcher may use; input_len must be set before. Words longer
// than the input are allowed, so prefixes find completions.
void fto_get_query_limts(fto_task* task)
{
    int n = task->input_len;
    task->min_len = n;
    task->max_len = FTO_MAX_WORD;
    task->max_edits = 0;
    task->skip_segments = (task->header.config & KBO_CONFIG_SKIP_SEGMENTS) != 0;
    task->match = fto_match_cand;
    if (task->header.config & KBO_CONFIG_AUTO_CORRECT) {
        // One edit per four units: 3 units allow none, 4 to 7 allow one, 8 allow two. Edits also
        // admit shorter words, so 8 units accept words from length 6, but 4 units still require
        // length 4.
        task->max_edits = n / 4;
        task->min_len = n <= 4 ? n : n - n / 4;
    }
    // Last, so that a gesture can replace the limits and the match function chosen above.
    if (task->query->slide_magic == KBO_SLIDE_MAGIC)
        fto_slide_get_query_limts(task);
}

int fto_ldb_query_callback(fto_task* task, const uint16_t* word, uint32_t cases, int length, uint32_t freq,
                           uint32_t address, const uint16_t* key_word, uint32_t key_cases)
{
    // Score 0 means no match. The walk goes on after every record because a later one may rank
    // higher.
    uint32_t score = task->match(task, word, length, freq, 0);
    if (score != 0)
        fto_append_cand(task, word, score, FTO_SOURCE_LDB, address);
    return 0;
}

void fto_ldb_query(fto_task* task)
{
    // The second unit is read unconditionally; a one-unit input has already been answered by
    // fto_firstchar_query.
    fto_ldb_iter(task, task->input[0], task->input[1], task->min_len, task->max_len, fto_ldb_query_callback, nullptr,
                 0);
}

int fto_match_symbol(const fto_task* task, uint16_t key, uint16_t ch)
{
    if (!task->keymap_loaded || key < KB_KEY_FIRST || key > KB_KEY_LAST || ch == 0)
        return kAcceptNone;
    int k = key - KB_KEY_FIRST;
    // Position 0 marks a key with no symbols; other values index the shared pool, where the key's
    // list runs to a zero or the end of the pool.
    int position = task->keymap.slots[k];
    if (position == 0)
        return kAcceptNone;
    const uint16_t* symbols = &task->keymap.symbols[position];
    int room = FT_KEYMAP_POOL_UNITS - position;
    // The first primary[k] symbols are primary and the rest secondary: with primary 3, index 2
    // answers 0 and index 3 answers 1.
    for (int i = 0; i < room && symbols[i] != 0; ++i)
        if (symbols[i] == ch)
            return i < task->keymap.primary[k] ? 0 : kSecondary;
    return kAcceptNone;
}

// Matches the input from unit against the word from ch with at most budget edits. Returns -1 on
// failure, otherwise bits: bit 0 for a secondary symbol, bit 1 when the word goes on or the last
// unit was taken as mistyped. Each recursive call spends one edit, which bounds the depth. The
// repairs are tried in a fixed order and the first that succeeds is returned, so reordering them
// can change scores.
int fto_auto_correct(const fto_task* task, const uint16_t* word, int length, int budget, int unit, int ch,
                     int back_swap_forbidden)
{
    const int n = task->input_len;
    int bits = 0;
    int i = unit;
    int w = ch;
    while (i < n) {
        if (w >= length) {
            // The word ended first, so unit i is dropped as extra for one edit: "words" against
            // "word" uses its edit on the s.
            if (budget > 0)
                return fto_auto_correct(task, word, length, budget - 1, i + 1, w, back_swap_forbidden);
            return -1;
        }
        int a = accepts(task, i, word[w]);
        if (a >= 0) {
            if (a == kSecondary)
                bits |= kBitSecondary;
            ++i;
            ++w;
            continue;
        }
        if (budget <= 0)
            return -1;
        const bool key_unit = task->input_kind[i] == FTO_UNIT_KEY;
        const bool next_unit = i + 1 < n;
        const bool next_char = w + 1 < length;
        int r;
        // 1: the pair before was typed the other way round.
        if (!back_swap_forbidden && i > 0 && w > 0 && task->input_kind[i - 1] == task->input_kind[i]) {
            // Tests units i-1 and i against the two characters in reverse. The forbidden flag
            // keeps a pair that was just swapped from being swapped back.
            int a1 = accepts(task, i, word[w - 1]);
            int a2 = accepts(task, i - 1, word[w]);
            if (a1 >= 0 && a2 >= 0) {
                // Both answers are 0 or 1 here, so the OR equals kSecondary when either one took a
                // secondary symbol.
                r = attempt(task, word, length, budget - 1, i + 1, w + 1, 1, key_unit && (a1 | a2) == kSecondary);
                if (r >= 0)
                    return r;
            }
        }
        // 2: this pair was typed the other way round; 3: this unit was mistyped.
        // For letters both continue alike, so they are one attempt.
        bool swapped = false;
        int swap_secondary = 0;
        if (next_unit && next_char && task->input_kind[i + 1] == task->input_kind[i]) {
            int a1 = accepts(task, i, word[w + 1]);
            int a2 = accepts(task, i + 1, word[w]);
            swapped = a1 >= 0 && a2 >= 0;
            swap_secondary = key_unit && (a1 == kSecondary || a2 == kSecondary);
        }
        // A mistyped unit is excused only if the next unit fits the next character: "wprd" reaches
        // "word" because r follows in both. Two wrong units in a row fail this test.
        int substitute = next_unit && next_char ? accepts(task, i + 1, word[w + 1]) : kAcceptNone;
        if (key_unit) {
            if (swapped) {
                r = attempt(task, word, length, budget - 1, i + 2, w + 2, 1, swap_secondary);
                if (r >= 0)
                    return r;
            }
            if (substitute >= 0) {
                r = attempt(task, word, length, budget - 1, i + 2, w + 2, 0, substitute == kSecondary);
                if (r >= 0)
                    return r;
            }
        } else if (swapped || substitute >= 0) {
            r = fto_auto_correct(task, word, length, budget - 1, i + 2, w + 2, 0);
            if (r >= 0)
                return r;
        }
        // 4: a character was left out.
        if (next_char) {
            // For "wrd" against "word", r does not fit o but fits the character after it, so the
            // unit advances by one and the word by two.
            int a4 = accepts(task, i, word[w + 1]);
            if (a4 >= 0) {
                r = attempt(task, word, length, budget - 1, i + 1, w + 2, 0, key_unit && a4 == kSecondary);
                if (r >= 0)
                    return r;
            }
        }
        // 5: the last unit is taken as mistyped.
        if (i == n - 1)
            return kBitWordGoesOn;
        // 6: an extra unit was typed.
        if (next_unit) {
            // For "woord" against "word", the second o does not fit r but the next unit does, so
            // the unit advances by two and the word by one.
            int a6 = accepts(task, i + 1, word[w]);
            if (a6 >= 0) {
                r = attempt(task, word, length, budget - 1, i + 2, w + 1, 0, key_unit && a6 == kSecondary);
                if (r >= 0)
                    return r;
            }
        }
        return -1;
    }
    if (w < length)
        bits |= kBitWordGoesOn;
    return bits;
}

// Returns 0 for no match, otherwise a score with the match class in the top field, the input
// length below it and weighted frequency at the bottom. Plain matching runs first; the corrector
// takes over at the first difference that cannot be skipped and finishes the word.
uint32_t fto_match_cand(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level)
{
    const int n = task->input_len;
    const bool has_punct = task->punct != nullptr;
    int exact = n;
    // Differs from the corrector's -1, so that the code below can tell an uncorrected match from a
    // failed correction.
    int r = -2;  // no correction made
    int i = 0;
    int w = 0;
    bool last_matched = false;
    bool after_punct = false;
    while (i < n) {
        if (w >= length) {
            if (task->max_edits <= 0)
                return 0;
            // Dropping unit i because the word has ended is itself an edit, hence the reduced
            // budget.
            r = fto_auto_correct(task, word, length, task->max_edits - 1, i + 1, w, 0);
            break;
        }
        int a = accepts(task, i, word[w]);
        if (a >= 0) {
            if (a == kSecondary && (task->keymap.flags & 1))
                --exact;
            last_matched = true;
            after_punct = false;
            ++i;
            ++w;
            continue;
        }
        // Punctuation that was not typed is passed over at no cost, so "dont" matches "don't"
        // without an edit.
        if (has_punct && fto_is_punctuation(task, word[w])) {
            ++w;
            after_punct = true;
            last_matched = false;
            continue;
        }
        // Jumps to the character after the next punctuation: "wek" matches "well-known" by
        // skipping "ll-". It needs a matched unit just before, so a segment whose first character
        // does not fit is not skipped in turn. Where it applies it comes before correction, and a
        // word with no later segment is rejected even if edits remain.
        if (has_punct && task->skip_segments && last_matched) {
            while (w < length && !fto_is_punctuation(task, word[w]))
                ++w;
            while (w < length && fto_is_punctuation(task, word[w]))
                ++w;
            if (w >= length)
                return 0;
            last_matched = false;
            continue;
        }
        if (task->max_edits <= 0)
            return 0;
        // After skipped punctuation, word[w - 1] belongs to no unit, so swapping back with the
        // previous unit is forbidden.
        r = fto_auto_correct(task, word, length, task->max_edits, i, w, after_punct);
        break;
    }
    if (r == -1)
        return 0;

    uint32_t match_class;
    // Class 3 is an uncorrected match of the whole word with exact intact. Class 2 is any other
    // uncorrected match, or a correction that ends with the word and used no secondary symbol.
    // Other corrections get class 1, or 0 when the word goes on and a secondary symbol was
    // involved.
    if (r >= 0 && (r & kBitWordGoesOn) && (exact != n || (r & kBitSecondary))) {
        match_class = 0;
        exact = 0;
    } else if (r < 0 && w == length && exact == n) {
        match_class = 3;
    } else if (r >= 0) {
        match_class = exact == n && r == 0 ? 2 : 1;
        exact = 0;
    } else {
        match_class = 2;
    }
    // Each counted secondary symbol lowers the weight from 8 down to a floor of 5. Corrected
    // matches have exact set to 0, so their d is the whole input length.
    int d = n - exact;
    uint32_t weight = d <= 2 ? 8 - d : 5;
    uint32_t m = freq > 0 ? ft_base_freq(2047, freq) : 0;
    uint32_t base;
    if (user_level > 0) {
        // Each user level adds 1023, about half the 2047 passed to ft_base_freq, and the sum is
        // capped at 32767. Level 2 with m 500 gives 2546, a base of 20368 and, at weight 8, a
        // contribution of 162944.
        uint32_t lifted = user_level * 1023 + m;
        base = (lifted < 32767 ? lifted : 32767) * 8;
    } else {
        base = m * 8;
    }
    return (match_class << FTO_SCORE_CLASS_SHIFT) + (static_cast<uint32_t>(n) << FTO_SCORE_LENGTH_SHIFT) +
           weight * base;
}

int fto_sort_func(const void* a, const void* b)
{
    const fto_cand_entry& x = *static_cast<const fto_cand_entry*>(a);
    const fto_cand_entry& y = *static_cast<const fto_cand_entry*>(b);
    if (ranks_before(x, y))
        return -1;
    if (ranks_before(y, x))
        return 1;
    return 0;
}

// Binary search in a sorted list for the first position whose entry does not rank before the new
// one. It starts at 1 because it compares with entries[mid - 1]; the caller handles position 0.
// For scores 90, 70, 50 a new 60 gets position 2. Returns -1 when the entry belongs after the last
// one.
int fto_search_insert_pos(const fto_cand_list* list, const fto_cand_entry* entry)
{
    int lo = 1;
    int hi = static_cast<int>(list->count) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (ranks_before(list->entries[mid], *entry))
            lo = mid + 1;
        else if (ranks_before(*entry, list->entries[mid - 1]))
            hi = mid - 1;
        else
            return mid;
    }
    return -1;
}

int fto_append_cand(fto_task* task, const uint16_t* word, uint32_t score, uint32_t source, uint32_t address)
{
    fto_cand_list& list = task->cand_list;
    // The source sits above the address, so entries with equal scores are ordered by source first
    // and then by address.
    fto_cand_entry entry{(source << FTO_SOURCE_SHIFT) | (address & FTO_ADDRESS_MASK), score};
    // The same main dictionary word may already be listed under the other source, and that entry
    // wins. This works only if those entries are added before the main dictionary walk; the
    // counter spares the scan when there are none.
    if (source == FTO_SOURCE_LDB && list.udb_dict_count > 0) {
        uint32_t twin = (FTO_SOURCE_UDB_LDB << FTO_SOURCE_SHIFT) | (address & FTO_ADDRESS_MASK);
        for (uint32_t i = 0; i < list.count; ++i)
            if (list.entries[i].id == twin)
                return 0;
    }
    if (list.count < list.capacity) {
        list.entries[list.count++] = entry;
        if (source == FTO_SOURCE_UDB_LDB)
            ++list.udb_dict_count;
        // Entries are appended unsorted until the list fills, then sorted once. From here on,
        // insertion keeps the order, which the search and the comparison with the last entry
        // depend on.
        if (list.count == list.capacity) {
            ft_sort(list.entries, list.count, sizeof(fto_cand_entry), fto_sort_func);
            list.sorted = 1;
        }
        return 1;
    }
    // An equal score is let through because a lower id can still win. The count test protects the
    // last-entry access when the capacity is 0.
    if (list.count == 0 || score < list.entries[list.count - 1].score)
        return 0;
    int p = ranks_before(entry, list.entries[0]) ? 0 : fto_search_insert_pos(&list, &entry);
    if (p < 0)
        return 0;
    // The last entry is about to be pushed out, so it must leave the counter before the move
    // overwrites it.
    if (source_of(list.entries[list.count - 1].id) == FTO_SOURCE_UDB_LDB)
        --list.udb_dict_count;
    // Moves everything from p up to the entry before the last: with 5 entries and p 2, two are
    // moved and the old fifth is lost. The count stays at capacity.
    std::memmove(&list.entries[p + 1], &list.entries[p], sizeof(fto_cand_entry) * (list.count - 1 - p));
    list.entries[p] = entry;
    if (source == FTO_SOURCE_UDB_LDB)
        ++list.udb_dict_count;
    return 1;
}

// Writes one page, starting at a list position rather than at a count of distinct words. Skipped
// repeats use up list entries, so a page can cover more entries than it returns.
int fto_output_result(fto_task* task, const kbo_query_info* query, kbo_result_info* result)
{
    const fto_cand_list& list = task->cand_list;
    uint32_t i = query->start;
    for (; result->count < query->count && i < list.count; ++i) {
        kbo_cand_info* slot = &task->out_cands[result->count];
        std::memset(slot, 0, sizeof(*slot));
        uint32_t id = list.entries[i].id;
        uint32_t address = id & FTO_ADDRESS_MASK;
        switch (source_of(id)) {
        // This source's address is a position in the main dictionary, so the word is read from
        // there and only the flag differs.
        case FTO_SOURCE_UDB_LDB:
            slot->flags = KBO_CAND_LDB_IN_UDB;
            fto_ldb_get_cand(task, query->mode, slot->word, address, nullptr);
            break;
        case FTO_SOURCE_UDB_NEW:
            slot->flags = KBO_CAND_UDB;
            fto_udb_get_cand(task, query->mode, slot->word, address);
            break;
        default:
            slot->flags = KBO_CAND_LDB;
            fto_ldb_get_cand(task, query->mode, slot->word, address, nullptr);
            break;
        }
        fto_conv(task, query->mode, slot);
        // Compared after conversion, since words that differ only in case become equal in lower or
        // upper mode. A repeat does not advance the count, so the next entry reuses its slot;
        // slots beyond count may hold leftovers.
        bool repeated = false;
        for (uint32_t j = 0; j < result->count && !repeated; ++j)
            repeated = ft_wcscmp(task->out_cands[j].word, slot->word) == 0;
        if (!repeated)
            ++result->count;
    }
    result->more = i < list.count;
    return static_cast<int>(result->count);
}

// Converts the word in place. An empty word or an unknown mode is an error; the as-stored and
// decoded modes leave the word untouched.
int fto_conv(const fto_task* task, uint32_t mode, kbo_cand_info* cand)
{
    if (cand->word[0] == 0)
        return KB_ERR_BAD_ARG;
    switch (mode) {
    case KBO_MODE_AS_STORED:
    case KBO_MODE_DECODED:
        return KB_OK;
    case KBO_MODE_LOWER:
        fto_to_lower_str_n(cand->word, 0, task->lower, task->upper, 0);
        return KB_OK;
    case KBO_MODE_UPPER:
        fto_to_upper_str_n(cand->word, 0, task->lower, task->upper, 0);
        return KB_OK;
    case KBO_MODE_CAPITAL:
        // Only the first character changes, so capitals stored further along survive.
        cand->word[0] = fto_to_upper(cand->word[0], task->lower, task->upper, 0);
        return KB_OK;
    default:
        return KB_ERR_BAD_ARG;
    }
}

int iKBO_conv(kb_handle handle, uint32_t mode, kbo_cand_info* cand)
{
    const fto_task* task = fto_instance_of(handle);
    if (task == nullptr)
        return KB_ERR_BAD_HANDLE;
    if (!task->header.loaded)
        return KB_ERR_NOT_LOADED;
    if (cand == nullptr)
        return KB_ERR_BAD_ARG;
    return fto_conv(task, mode, cand);
}

int iKBO_query(kb_handle handle, const kbo_query_info* query, kbo_result_info* result)
{
    if (query == nullptr || result == nullptr)
        return KB_ERR_BAD_ARG;
    fto_task* task = fto_instance_of(handle);
    if (task == nullptr)
        return KB_ERR_BAD_HANDLE;
    if (!task->header.loaded)
        return KB_ERR_NOT_LOADED;
    if (!fto_valid_query_info(query, result))
        return KB_ERR_BAD_ARG;

    // The instance keeps a pointer to the caller's query, which the limit and input steps read, so
    // it must be set before them. Requests refused above leave the result untouched; later
    // failures leave it empty.
    task->query = query;
    result->count = 0;
    result->more = 0;
    task->out_cands = result->magic == KBO_RESULT_MAGIC ? result->ext_cands : result->cands;
    const bool gesture = query->slide_magic == KBO_SLIDE_MAGIC;
    if ((gesture ? fto_slide_conv_input(task) : fto_conv_input(task)) == 0)
        return KB_ERR_BAD_INPUT;
    if (task->input_len == 1)
        return fto_firstchar_query(task, query, result);

    fto_cand_list& list = task->cand_list;
    list.count = 0;
    list.udb_dict_count = 0;
    list.sorted = 0;
    list.capacity = KBO_LIST_CANDS;
    fto_get_query_limts(task);
    // Runs before the main dictionary walk so that fto_append_cand can recognise words already
    // entered from this side.
    fto_udb_query(task, query);
    fto_ldb_query(task);
    if (list.count > 0) {
        // A list that filled up was sorted on the spot and kept in order; only one that stayed
        // below capacity still needs sorting.
        if (!list.sorted) {
            ft_sort(list.entries, list.count, sizeof(fto_cand_entry), fto_sort_func);
            list.sorted = 1;
        }
        fto_output_result(task, query, result);
    }
    return KB_OK;
}
