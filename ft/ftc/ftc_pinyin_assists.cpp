/*
 * Turns the syllables marked during a query into a short list of spellings for the beginning of
 * the input. A mark is one bit, kept in the task for records of the current table and in the fuzzy
 * table for extension syllables; the record's address decides which. ftc_pinyin_assists_query_init
 * must clear both sets before matching starts, marks then arrive through
 * ftc_pinyin_assists_set_ref, and ftc_pinyin_assists_query reads them last. It matches marked
 * records again at position 0, appends their spellings without duplicates and sorts the list.
 */
#include "ft/ftc/ftc_pinyin_assists.h"

#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>

namespace {

constexpr uint32_t kWordBits = 32;

void set_bit(uint32_t* bits, uint32_t i)
{
    // Index 37, for example, is bit 5 of word 1.
    bits[i / kWordBits] |= 1u << (i % kWordBits);
}

bool get_bit(const uint32_t* bits, uint32_t i)
{
    return (bits[i / kWordBits] >> (i % kWordBits)) & 1u;
}

// The mark of a syllable record: its bit and the set it lies in, null when it lies in neither.
uint32_t* mark_of(ftc_task* t, const ftc_syllable* s, uint32_t* i)
{
    // The index is the distance from the start of the table, so only a pointer into the table
    // itself can be marked; a copy of a record has no mark.
    const ftc_syllable* table = t->cur_syllables;
    uint32_t count = ftc_pinyin_table_count(t);
    if (table != nullptr && s >= table && s < table + count) {
        *i = static_cast<uint32_t>(s - table);
        return t->assist_refs;
    }
    const ftc_syllable* ext = t->fuzzy.fuzzy_ext;
    if (s >= ext && s < ext + FTC_FUZZY_EXT_MAX) {
        *i = static_cast<uint32_t>(s - ext);
        return t->fuzzy.fuzzy_ext_refs;
    }
    // Setting a mark then does nothing, and reading one gives 0.
    return nullptr;
}

// A syllable may end (or a part of one be cut) before position q.
bool allows_break(const ftc_task* t, uint32_t q)
{
    const ftc_input_info& in = t->input;
    if (q >= in.input_len)
        return true;
    // Inside the input a cut is allowed where a syllable may begin, or at a position that holds
    // neither a key nor a symbol, such as a separator.
    return in.no_start_flags[q] == 0 || (in.input_kinds[q] != FTC_KIND_KEY && in.input_kinds[q] != FTC_KIND_SYMBOL);
}

void append_prefix(kbc_result_info* r, const ftc_syllable& s, uint32_t n, uint16_t kind)
{
    // The eighth element stays 0, so even seven letters end in a NUL.
    uint16_t spelling[8] = {};
    for (uint32_t i = 0; i < n && i < 7; ++i)
        spelling[i] = s.letters[i];
    ftc_pinyin_assists_append(r, spelling, kind);
}

}  // namespace

int ftc_pinyin_assists_query_init(ftc_task* task)
{
    std::memset(task->assist_refs, 0, sizeof(task->assist_refs));
    std::memset(task->fuzzy.fuzzy_ext_refs, 0, sizeof(task->fuzzy.fuzzy_ext_refs));
    return 1;
}

int ftc_pinyin_assists_set_ref(ftc_task* task, const ftc_syllable* syllable)
{
    uint32_t i = 0;
    uint32_t* bits = mark_of(task, syllable, &i);
    if (bits != nullptr)
        set_bit(bits, i);
    return 1;
}

int ftc_pinyin_assists_get_ref(const ftc_task* task, const ftc_syllable* syllable)
{
    uint32_t i = 0;
    // mark_of writes nothing to the task, so the cast only lets the reader and the writer share
    // it.
    const uint32_t* bits = mark_of(const_cast<ftc_task*>(task), syllable, &i);
    return bits != nullptr && get_bit(bits, i);
}

int ftc_pinyin_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    result->assist_count = 0;
    ftc_pinyin_assists_query_internal(task, query, result, task->cur_syllables, ftc_pinyin_table_count(task));
    // Extension syllables go into the same list: they get only the room left, and a spelling the
    // table already gave is not added again.
    if (task->cur_syllables == ftc_pinyin_table(task))
        ftc_pinyin_dsft_assists_query(task, query, result);
    // Insertion sort: at most 32 entries, and nothing is allocated.
    for (uint32_t i = 1; i < result->assist_count; ++i) {
        kbc_assist_info item = result->assists[i];
        uint32_t k = i;
        for (; k > 0 && ftc_pinyin_syllable_sort_func(&result->assists[k - 1], &item) > 0; --k)
            result->assists[k] = result->assists[k - 1];
        result->assists[k] = item;
    }
    return static_cast<int>(result->assist_count);
}

int ftc_pinyin_assists_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                      const ftc_syllable* syllables, uint32_t count)
{
    const bool whole_input_only = (task->header.config & FTC_CFG_WORD_EXACT) != 0;
    const uint32_t n = task->input.input_len;
    for (uint32_t e = 0; e < count && syllables != nullptr && result->assist_count < KBC_MAX_ASSISTS; ++e) {
        const ftc_syllable& s = syllables[e];
        if (s.symbol_only || !ftc_pinyin_assists_get_ref(task, &s))
            continue;
        ftc_syllable_match m;
        // The mark holds no length, so the syllable is matched again, with an empty tone mask
        // because only letters are suggested.
        ftc_pinyin_match_syllable(task, 0, &s, 0, &m);
        uint32_t matched = static_cast<uint32_t>(m.length);
        if (matched == 0 || (whole_input_only && matched != n))
            continue;
        bool whole = matched == s.length;
        // A syllable without an initial consonant is cut after its first letter instead.
        uint32_t initial = s.initial_length != 0 ? s.initial_length : 1;
        // A partly typed syllable is suggested only when it uses all input.
        if (!whole && matched > initial && matched != n)
            continue;
        // Take a syllable of six letters with an initial of two, matched for 3. If the input is 3
        // long, it gives its first 3 letters, then 2, then 1, each only where a break is allowed.
        // If the input is 4 long, the test above has already dropped it.
        if (allows_break(task, matched))
            append_prefix(result, s, matched, whole ? FTC_ASSIST_WHOLE : FTC_ASSIST_PART);
        if (whole_input_only)
            continue;
        if (result->assist_count < KBC_MAX_ASSISTS && initial < matched && allows_break(task, initial))
            append_prefix(result, s, initial, FTC_ASSIST_PART);
        // With a shorter initial the step above has already offered the single letter.
        if (result->assist_count < KBC_MAX_ASSISTS && matched > 1 && s.initial_length >= 2 && allows_break(task, 1))
            append_prefix(result, s, 1, FTC_ASSIST_PART);
    }
    // This is the length of the whole list, including entries from an earlier call, not the number
    // added here.
    return static_cast<int>(result->assist_count);
}

int ftc_pinyin_assists_append(kbc_result_info* result, const uint16_t* spelling, uint16_t kind)
{
    // The first entry keeps its kind: a spelling listed as a part stays a part when a whole
    // syllable with the same letters follows.
    for (uint32_t i = 0; i < result->assist_count; ++i)
        if (ft_wcscmp(result->assists[i].text, spelling) == 0)
            return 0;
    if (result->assist_count >= KBC_MAX_ASSISTS)
        return 0;
    kbc_assist_info& a = result->assists[result->assist_count++];
    std::memset(&a, 0, sizeof(a));
    ft_wcsncpy(a.text, spelling, 7);
    a.kind = kind;
    return 1;
}

int ftc_pinyin_syllable_sort_func(const void* a, const void* b)
{
    const kbc_assist_info* x = static_cast<const kbc_assist_info*>(a);
    const kbc_assist_info* y = static_cast<const kbc_assist_info*>(b);
    // Longer spellings come first. At equal length a whole syllable goes before a part, so a whole
    // "shi" stands before a part "sha"; single letters are ordered by letter alone.
    uint32_t lx = ft_wcslen(x->text), ly = ft_wcslen(y->text);
    if (lx != ly)
        return lx > ly ? -1 : 1;
    if ((x->kind & 2) == (y->kind & 2) || lx < 2)
        return ft_wcscmp(x->text, y->text);
    return x->kind == FTC_ASSIST_WHOLE ? -1 : 1;
}

int ftc_pinyin_dsft_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (task->cur_syllables != ftc_pinyin_table(task))
        return 0;
    return ftc_pinyin_assists_query_internal(task, query, result, task->fuzzy.fuzzy_ext, task->fuzzy.fuzzy_ext_count);
}

int ftc_pinyin_dsft_assists_query_init(ftc_task* task)
{
    // Marks of the table's own syllables stay as they are.
    std::memset(task->fuzzy.fuzzy_ext_refs, 0, sizeof(task->fuzzy.fuzzy_ext_refs));
    return 1;
}
