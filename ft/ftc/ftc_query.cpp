/*
 * Runs one candidate query from key input to a filled page, and holds the entry points that
 * callers reach through a handle. A query passes through ftc_valid_query_info, ftc_conv_input, the
 * collection, the sentence step and ftc_output_result in that order, because each leaves its
 * outcome in the task for the next: has_input, start and page_count first, then the converted
 * input, then cand_list. The remaining entry points resolve the handle and pass the work on.
 */
#include "ft/ftc/ftc_query.h"

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_query_collect.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_udb_commit.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"
#include "ft/ftc/ftc_wubi.h"

#include <cstdlib>
#include <cstring>

namespace {

// The collected list holds at most KBC_MAX_RESULTS items, so this is the last index a page can
// start from.
constexpr uint32_t kMaxStart = KBC_MAX_RESULTS - 1;
constexpr int kQueryModes[] = {FTC_MODE_PINYIN,    FTC_MODE_STROKE,     FTC_MODE_BOPOMOFO,   FTC_MODE_CANGJIE,
                               FTC_MODE_WUBI,      FTC_MODE_TWO_LETTER, FTC_MODE_CANGJIE_QUICK};

// Each mode's converter of the key input.
struct converter_row {
    uint32_t modes;
    int (*convert)(ftc_task* task, const uint16_t* input);
};

constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

constexpr converter_row kConverters[] = {
    {.modes = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_BOPOMOFO) | bit(FTC_MODE_TWO_LETTER),
     .convert = ftc_pinyin_conv_input},
    {.modes = bit(FTC_MODE_STROKE), .convert = ftc_stroke_conv_input},
    {.modes = bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK), .convert = ftc_cangjie_conv_input},
    {.modes = bit(FTC_MODE_WUBI), .convert = ftc_wubi_conv_input},
};

// The scan stops at n, so with n = 32 a result of 32 means that no terminator was found in those
// 32 units.
uint32_t bounded_length(const uint16_t* s, uint32_t n)
{
    uint32_t i = 0;
    while (i < n && s[i] != 0)
        ++i;
    return i;
}

// The Chinese instance behind a handle, with the checks every entry point
// makes first.
int instance_of(kb_handle handle, ftc_task** task)
{
    *task = ftc_instance_of(handle);
    if (*task == nullptr)
        return KB_ERR_BAD_HANDLE;
    if (!(*task)->header.loaded)
        return KB_ERR_NOT_LOADED;
    return KB_OK;
}

// The same, for the user dictionary's entry points: it must be attached.
int udb_instance_of(kb_handle handle, ftc_task** task)
{
    // A bad handle or unloaded data is reported before a missing dictionary, and *task is read
    // only after success, since it may be null.
    int code = instance_of(handle, task);
    if (code == KB_OK && !(*task)->header.udb_ready)
        return KB_ERR_NO_UDB;
    return code;
}

}  // namespace

int iKBC_query(kb_handle handle, kbc_query_info* query, kbc_result_info* result)
{
    if (query == nullptr || result == nullptr)
        return KB_ERR_BAD_ARG;
    ftc_task* t = nullptr;
    int code = instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    if (!ftc_valid_query_info(t, query, result))
        return KB_ERR_BAD_ARG;
    if (!ftc_conv_input(t, query))
        return KB_ERR_BAD_INPUT;

    // Nothing of the result is written before this point.
    result->count = 0;
    result->assist_count = 0;
    std::memset(result->assists, 0, sizeof(result->assists));
    result->more = 0;
    std::memset(result->cands, 0, sizeof(result->cands));
    t->out_cands = result->cands;
    // The sentence step and ftc_output_result both write through out_cands, so neither needs to
    // know which array the caller chose. Just page_count entries of the caller's own array are
    // cleared.
    if (result->magic == KBC_EXT_CANDS_MAGIC) {
        t->out_cands = result->ext_cands;
        std::memset(t->out_cands, 0, sizeof(kbc_cand_info) * t->page_count);
    }

    // One past the end of the page tells whether more candidates exist.
    std::memset(&t->cand_list, 0, sizeof(t->cand_list));
    // With start 10 and page_count 10 the capacity is 21: items 10 to 19 fill the page, and item
    // 20, if collected, sets more.
    uint32_t capacity = t->start + t->page_count + 1;
    t->cand_list.capacity = capacity < KBC_MAX_RESULTS ? capacity : KBC_MAX_RESULTS;
    t->cand_list.items = t->cand_items;
    ftc_cand_list_changed(t);

    // A sentence takes slot 0 and sets count to 1, so this has to come before ftc_output_result,
    // which appends from count on.
    if (ftc_collect_query_list(t, query, result) > 0)
        ftc_sentence_query(t, query, result);
    ftc_output_result(t, query, result);
    return KB_OK;
}

// Stores has_input, start and page_count in the task while checking, so a refused query may
// already have changed them. Without key input a query needs at least one chosen candidate, and is
// then an association query.
int ftc_valid_query_info(ftc_task* task, const kbc_query_info* query, const kbc_result_info* result)
{
    bool known = false;
    for (int mode : kQueryModes)
        known = known || mode == query->mode;
    if (!known || !ftc_util_is_mode_supported(task, query->mode))
        return 0;
    task->has_input = query->input[0] != 0;
    if (!task->has_input && query->selects.count == 0)
        return 0;
    if (query->selects.count > KBC_PAGE_CANDS)
        return 0;
    for (uint32_t i = 0; i < query->selects.count; ++i) {
        uint32_t n = bounded_length(query->selects.cands[i].text, 32);
        if (n == 0 || n > 31)
            return 0;
    }
    task->start = query->start;
    task->page_count = query->count;
    // The flag outlives the first page. If a sentence took slot 0, a page of 10 showed it with
    // list items 0 to 8, so the caller's start 10 means list index 9; without the decrement item 9
    // would never be shown. The range check below applies to the reduced start.
    if (task->start == 0)
        task->sentence_shift = 0;
    if (task->sentence_shift && task->start != 0)
        --task->start;
    bool ext = result->magic == KBC_EXT_CANDS_MAGIC;
    if (task->start > kMaxStart || task->page_count > (ext ? KBC_MAX_RESULTS : KBC_PAGE_CANDS))
        return 0;
    // A page for ext_cands needs them.
    if (ext && result->ext_cands == nullptr)
        return 0;
    return 1;
}

int ftc_conv_input(ftc_task* task, const kbc_query_info* query)
{
    task->query_mode = query->mode;
    if (!task->has_input)
        return 1;
    uint32_t length = bounded_length(query->input, 32);
    if (length == 0 || length > FTC_MAX_INPUT)
        return 0;
    // The chosen candidates cover the start of the input.
    uint32_t covered = 0;
    // For 8 input units and chosen encodings of 3 in total, conversion starts at the fourth unit
    // with 5 left. If the choices cover all of it, nothing is left to convert and the query fails.
    for (uint32_t i = 0; i < query->selects.count && i < KBC_PAGE_CANDS; ++i)
        covered += bounded_length(query->selects.cands[i].encode, 32);
    if (length <= covered)
        return 0;
    std::memset(&task->input, 0, sizeof(task->input));
    // The range test stands before bit(), because a shift by a negative count or by 32 and more is
    // undefined.
    for (const converter_row& row : kConverters)
        if (query->mode >= 0 && query->mode < 32 && (row.modes & bit(query->mode)) != 0)
            return row.convert(task, query->input + covered) != 0;
    return 0;
}

int ftc_output_result(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    const ftc_cand_list& list = task->cand_list;
    uint32_t i = task->start;
    while (i < task->start + task->page_count && i < list.count && result->count < task->page_count) {
        // An id that does not resolve ends the page here, so the page has no gaps.
        if (!ftc_get_cand(task, &task->out_cands[result->count], list.items[i].id, 1))
            break;
        ++result->count;
        ++i;
    }
    // i stands at the first list item not shown, so an item at that index means there is another
    // page.
    result->more = i > 0 && i < list.count;
    if (!task->has_input && result->count < query->count)
        ftc_word_add_high_freq_word(task, query, result);
    return static_cast<int>(result->count);
}

int iKBC_udb_commit(kb_handle handle, int mode, kbc_cands_info* chosen)
{
    ftc_task* t = nullptr;
    int code = udb_instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    // The mode check reads the instance, so it must follow the handle check.
    if (!ftc_util_is_mode_supported(t, mode) || chosen == nullptr)
        return KB_ERR_BAD_ARG;
    return ftc_udb_commit_cands(t, mode, chosen);
}

int iKBC_udb_delete(kb_handle handle, int mode, const uint16_t* word)
{
    ftc_task* t = nullptr;
    int code = udb_instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    if (!ftc_util_is_mode_supported(t, mode) || word == nullptr)
        return KB_ERR_BAD_ARG;
    return ftc_udb_delete_cand(t, mode, word);
}

int iKBC_udb_iterate(kb_handle handle, kbc_udb_iterate_callback callback)
{
    ftc_task* t = nullptr;
    int code = udb_instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    return ftc_udb_iterate_internal(t, callback);
}

// On entry *n is the number of rows in out; on return it is the converter's count, also when that
// is not positive and the answer is KB_ERR_FAIL.
int iKBC_get_encodes(kb_handle handle, int mode, uint16_t character, uint16_t (*out)[32], int* n)
{
    ftc_task* t = nullptr;
    int code = instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    if (!ftc_util_is_mode_supported(t, mode) || character == 0 || out == nullptr || n == nullptr || *n <= 0)
        return KB_ERR_BAD_ARG;
    *n = ftc_word_get_encodes(t, mode, character, out, *n);
    return *n > 0 ? KB_OK : KB_ERR_FAIL;
}

int iKBC_set_syllable_ft(kb_handle handle, kbc_fuzzy_pair* pairs, int count)
{
    ftc_task* t = nullptr;
    int code = instance_of(handle, &t);
    if (code != KB_OK)
        return code;
    return ftc_pinyin_dsft_set(t, pairs, count);
}
