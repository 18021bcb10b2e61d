// The Japanese query: predictions from the four prediction dictionaries,
// next-word predictions, and the conversions of the whole input as one
// clause, collected into the instance's list and returned page by page.
#include "ft/ftj/ftj_convert.h"

#include "ft/ft_wcs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxStart = 200;
constexpr uint32_t kMaxPage = KBJ_PAGE_CANDS;
constexpr uint32_t kMaxMagicPage = FTJ_CAND_CAPACITY;
constexpr uint32_t kPredictionWords = 100;
constexpr uint32_t kSentenceShortest = 2;
constexpr uint32_t kSentenceLongest = 20;

// Units before the terminator, or more than a field's 31 when it has none.
uint32_t field_units(const uint16_t (&text)[KBJ_TEXT_UNITS])
{
    uint32_t n = 0;
    while (n < KBJ_TEXT_UNITS && text[n] != 0)
        ++n;
    return n;
}

// The first collected candidate with this word text, or -1.
int find_word(const ftj_task* task, const uint16_t* word)
{
    for (uint32_t i = 0; i < task->cand_count; ++i)
        if (ft_wcscmp(task->cand_list[i].word, word) == 0)
            return static_cast<int>(i);
    return -1;
}

// Orders the candidates by ftj_sort_func, equal ones kept in their order,
// without a heap buffer (std::stable_sort takes one at every query): the
// places are sorted with their index as the tie-break, then the records moved
// into them cycle by cycle.
void sort_by_score(kbj_cand_info* cands, uint32_t count)
{
    uint16_t order[FTJ_CAND_CAPACITY];
    for (uint32_t i = 0; i < count; ++i)
        order[i] = static_cast<uint16_t>(i);
    std::sort(order, order + count, [cands](uint16_t a, uint16_t b) {
        int by_score = ftj_sort_func(&cands[a], &cands[b]);
        return by_score != 0 ? by_score < 0 : a < b;
    });
    // Place k takes the record at order[k]; each cycle of the permutation
    // needs one record held aside.
    bool placed[FTJ_CAND_CAPACITY] = {};
    for (uint32_t k = 0; k < count; ++k) {
        if (placed[k] || order[k] == k)
            continue;
        kbj_cand_info held = cands[k];
        uint32_t at = k;
        while (order[at] != k) {
            cands[at] = cands[order[at]];
            placed[at] = true;
            at = order[at];
        }
        cands[at] = held;
        placed[at] = true;
    }
}

bool is_kana(const uint16_t* word)
{
    for (const uint16_t* u = word; *u != 0; ++u)
        if (!((*u >= 0x3041 && *u <= 0x3096) || *u == 0x30FC))
            return false;
    return true;
}

// Whether every collected conversion of the whole input reads it as kana:
// the kana alone, or a dictionary word with kana after it (策せいする,
// 例外が), none one dictionary word of the whole reading (作成, 感じ).
bool only_kana_readings(ftj_task* task, const uint16_t* input)
{
    const ft_link* words = task->cand_count > 0 ? ftj_get_independent_words(task, input, 1) : nullptr;
    for (uint32_t i = 0; i < task->cand_count; ++i) {
        const uint16_t* word = task->cand_list[i].word;
        if (is_kana(word))
            continue;
        for (const ft_node* n = words != nullptr ? words->head : nullptr; n != nullptr; n = n->next)
            if (ft_wcscmp(static_cast<const ftj_link_cand*>(n->value)->word, word) == 0)
                return false;
    }
    return true;
}

int set_windows_and_search(ftj_task* task, const kbj_query_info* query, bool next_word)
{
    conv_work* work = task->work;
    clearResult(work);
    if (clearDictionaryParameters(work) < 0)
        return -1;
    if (!next_word) {
        setDictionaryParameter(work, 0, 100, 400);
        if (ft_wcslen(query->input) >= 2)
            setDictionaryParameter(work, 1, 100, 400);
        setDictionaryParameter(work, 2, 245, 245);
        setDictionaryParameter(work, 3, 100, 244);
        return searchWord(work, KJ_OP_FORWARD, KJ_MODE_FREQUENCY, query->input);
    }
    setDictionaryParameter(work, 2, 245, 245);
    setDictionaryParameter(work, 3, 100, 244);
    setStroke(work, query->prev_reading);
    setCandidate(work, query->prev_word);
    setLeftPartOfSpeech(work, query->prev_lpos);
    setRightPartOfSpeech(work, query->prev_rpos);
    selectWord(work);
    return searchWord(work, KJ_OP_NEXT_WORD, KJ_MODE_FREQUENCY, query->input);
}

}  // namespace

int ftj_valid_query_info(const kbj_query_info* query, const kbj_result_info* result)
{
    if (query->mode != KB_MODE_KANA)
        return 0;
    uint32_t input = field_units(query->input);
    if (input > FTJ_TEXT_MAX)
        return 0;
    if (input == 0) {
        uint32_t word = field_units(query->prev_word);
        if (word < 1 || word > FTJ_TEXT_MAX || field_units(query->prev_reading) > FTJ_TEXT_MAX ||
            query->prev_lpos < 0 || query->prev_rpos < 0)
            return 0;
    }
    if (query->start >= kMaxStart)
        return 0;
    if (result->magic == KBJ_RESULT_MAGIC)
        // The page goes to the caller's array: without one it would be written through null.
        return query->count <= kMaxMagicPage && result->ext_cands != nullptr ? 1 : 0;
    return query->count <= kMaxPage ? 1 : 0;
}

int ftj_query_internal(ftj_task* task, const kbj_query_info* query, const int32_t* follow)
{
    task->cand_count = 0;
    task->cand_capacity = FTJ_CAND_CAPACITY;
    bool next_word = query->input[0] == 0;
    bool conversion = !next_word && (task->header.config & 1) != 0;
    if (conversion)
        return ftj_exact_query(task, query, follow, 0, 1);
    int found = set_windows_and_search(task, query, next_word);
    if (found == -1)
        return -1;
    uint32_t added = 0;
    while (found > 0 && task->cand_count < task->cand_capacity && added < kPredictionWords) {
        kbj_cand_info* slot = &task->cand_list[task->cand_count];
        if (ftj_get_next_word(task, slot) <= 0)
            break;
        int same = find_word(task, slot->word);
        if (same < 0) {
            ++task->cand_count;
            ++added;
        } else if (task->cand_list[same].freq < slot->freq) {
            task->cand_list[same] = *slot;
        }
    }
    if (next_word)
        return 0;
    return ftj_exact_query(task, query, follow, 0, 1);
}

int ftj_sort_func(const kbj_cand_info* a, const kbj_cand_info* b)
{
    return a->freq > b->freq ? -1 : a->freq < b->freq ? 1 : 0;
}

int ftj_exact_query(ftj_task* task, const kbj_query_info* query, const int32_t* follow, int reset, int all_words)
{
    if (reset)
        task->cand_count = 0;
    ft_link* list = ftj_single_clause_convert(task, query->input, follow, all_words);
    if (list == nullptr)
        return 0;
    uint32_t first = task->cand_count;
    for (const ft_node* n = list->head; n != nullptr && task->cand_count < task->cand_capacity; n = n->next) {
        kbj_cand_info cand;
        ftj_cand_from_link(static_cast<const ftj_link_cand*>(n->value), &cand);
        int same = find_word(task, cand.word);
        if (same < 0)
            task->cand_list[task->cand_count++] = cand;
        else if (task->cand_list[same].freq < cand.freq)
            task->cand_list[same] = cand;
    }
    ft_link_destroy(list);
    if (task->cand_count - first > 1)
        sort_by_score(task->cand_list + first, task->cand_count - first);
    return 0;
}

void ftj_output_result(ftj_task* task, const kbj_query_info* query, kbj_result_info* result)
{
    uint32_t i = query->start;
    for (; i < query->start + query->count && i < task->cand_count; ++i) {
        task->page_out[result->count] = task->cand_list[i];
        task->page_out[result->count].reserved = 0;
        ++result->count;
    }
    result->more = i < task->cand_count ? 1 : 0;
}

int iKBJ_query(kb_handle handle, const kbj_query_info* query, kbj_result_info* result)
{
    if (query == nullptr || result == nullptr)
        return KB_ERR_BAD_ARG;
    ftj_task* task = nullptr;
    if (const int r = ftj_loaded_task(handle, &task); r != KB_OK)
        return r;
    // Another engine's instance is not read as a Japanese one.
    if (task->header.op_unload != ftj_unload)
        return KB_ERR_BAD_HANDLE;
    if (!ftj_valid_query_info(query, result))
        return KB_ERR_BAD_ARG;
    result->count = 0;
    result->more = 0;
    task->page_out = result->magic == KBJ_RESULT_MAGIC ? result->ext_cands : result->cands;
    result->sentence.clause_count = 0;
    int r = ftj_query_internal(task, query, task->pos_follow_single);
    if (r != 0)
        return r;
    uint32_t n = ft_wcslen(query->input);
    if (n >= kSentenceShortest && n <= kSentenceLongest && (task->header.config & 1) &&
        only_kana_readings(task, query->input)) {
        bool converted = task->cand_count > 0;
        r = ftj_sentence_query(task, query, result);
        if (r != 0)
            return r;
        if (converted && result->sentence.clause_count != 1) {
            // Clauses that read the input as one of its own conversions (it
            // is longer than a clause), or no sentence, leave those
            // conversions on the page; a new reading offers its first
            // clause's, which the sentence left in the clause query.
            r = ftj_query_internal(task, query, task->pos_follow_single);
            if (r == 0 && result->sentence.clause_count > 1 && find_word(task, result->sentence.whole.word) < 0)
                r = ftj_exact_query(task, &task->clause_query, task->pos_follow_single, 1, 1);
            if (r != 0)
                return r;
        }
    }
    ftj_output_result(task, query, result);
    return KB_OK;
}
