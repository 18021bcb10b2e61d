// One kana string converted as a single clause: an independent word, alone or
// followed by a chain of ancillary words, whose parts of speech connect and
// whose last one connects to what must follow the clause.
#include "ft/ftj/ftj_convert.h"

#include "ft/ft_wcs.h"

#include <cstring>

namespace {

constexpr int kIndependentSlot = 5;  // window 400..500
constexpr int kKanjiSlot = 4;        // single kanji, window 0..10
constexpr int kAncillarySlot = 6;    // window 400..500
constexpr int kBestModeFloor = 400;

const ftj_link_cand* element(const ft_node* node)
{
    return static_cast<const ftj_link_cand*>(node->value);
}

ft_link* cached(ft_hash* cache, const uint16_t* key)
{
    ft_node* node = ft_hash_get(cache, key);
    return node != nullptr ? static_cast<ft_link*>(node->value) : nullptr;
}

// Whether the pattern cache has looked the suffix up; *list is its patterns,
// null where it matched nothing (kept as an empty list).
bool looked_up(ft_hash* cache, const uint16_t* key, ft_link** list)
{
    ft_link* found = cached(cache, key);
    if (found == nullptr)
        return false;
    *list = found->head != nullptr ? found : nullptr;
    return true;
}

// Enters the suffix in the pattern cache as one that matched nothing, so
// that no later lookup searches it again: a run of one kana (しししし)
// otherwise searched every suffix's heads anew for each of its stretches,
// some 2,800 searches a keystroke at 20 kana. false when memory runs out.
bool cache_nothing(ftj_task* task, const uint16_t* key)
{
    ft_link* empty = ftj_cand_list_create(task);
    if (empty == nullptr)
        return false;
    if (!ft_hash_set(task->pattern_cache, key, empty)) {
        ft_link_destroy(empty);
        return false;
    }
    return true;
}

// Appends to the list, creating it and entering it in the cache under the
// key on the first append. false when memory runs out.
bool append_cached(ftj_task* task, ft_hash* cache, const uint16_t* key, ft_link** list, const kbj_cand_info* cand)
{
    if (*list == nullptr) {
        ft_link* fresh = ftj_cand_list_create(task);
        if (fresh == nullptr)
            return false;
        if (!ft_hash_set(cache, key, fresh)) {
            ft_link_destroy(fresh);
            return false;
        }
        *list = fresh;
    }
    return ftj_cand_list_append(*list, cand) != 0;
}

bool reset_search(ftj_task* task)
{
    clearResult(task->work);
    return clearDictionaryParameters(task->work) >= 0;
}

// The first n units of s, terminated, in a candidate-sized buffer.
void head_of(const uint16_t* s, uint32_t n, uint16_t (&out)[KBJ_TEXT_UNITS])
{
    std::memset(out, 0, sizeof(out));
    for (uint32_t i = 0; i < n && i < FTJ_TEXT_MAX && s[i] != 0; ++i)
        out[i] = s[i];
}

}  // namespace

int ftj_get_next_word(ftj_task* task, kbj_cand_info* cand)
{
    // Texts come in 51-unit scratch; a word that does not fit a candidate is
    // passed over and the walk goes on.
    uint16_t word[CONV_TEXT_UNITS];
    uint16_t reading[CONV_TEXT_UNITS];
    for (;;) {
        int r = getNextWord(task->work, 0);
        if (r <= 0)
            return r;
        word[0] = 0;
        reading[0] = 0;
        if (getCandidate(task->work, word) == nullptr || getStroke(task->work, reading) == nullptr)
            return -1;
        int lpos = getLeftPartOfSpeech(task->work);
        int rpos = getRightPartOfSpeech(task->work);
        int freq = getFrequency(task->work);
        if (lpos < 0 || rpos < 0 || freq < 0)
            return -1;
        if (ft_wcslen(word) > FTJ_TEXT_MAX || ft_wcslen(reading) > FTJ_TEXT_MAX)
            continue;
        std::memset(cand, 0, sizeof(*cand));
        ft_wcscpy(cand->word, word);
        ft_wcscpy(cand->reading, reading);
        cand->lpos = static_cast<int16_t>(lpos);
        cand->rpos = static_cast<int16_t>(rpos);
        cand->freq = freq;
        return 1;
    }
}

ft_link* ftj_get_independent_words(ftj_task* task, const uint16_t* reading, int all_words)
{
    if (reading == nullptr || reading[0] == 0)
        return nullptr;
    ft_hash* cache = all_words ? task->word_cache_all : task->word_cache_best;
    if (ft_link* list = cached(cache, reading))
        return list;
    if (!reset_search(task))
        return nullptr;
    setDictionaryParameter(task->work, kKanjiSlot, 0, 10);
    setDictionaryParameter(task->work, kIndependentSlot, 400, 500);
    if (searchWord(task->work, KJ_OP_EXACT, KJ_MODE_FREQUENCY, reading) <= 0)
        return nullptr;
    ft_link* list = nullptr;
    kbj_cand_info w;
    while (ftj_get_next_word(task, &w) > 0) {
        if (ft_wcscmp(w.reading, reading) != 0)
            continue;
        bool listed = false;
        if (!all_words && list != nullptr)
            for (const ft_node* n = list->head; n != nullptr && !listed; n = n->next)
                listed = element(n)->rpos == w.rpos;
        if (!listed && !append_cached(task, cache, reading, &list, &w))
            return nullptr;
        if (!all_words && w.freq < kBestModeFloor)
            break;
    }
    return list;
}

ft_link* ftj_get_ancillary_pattern(ftj_task* task, const uint16_t* kana)
{
    ft_link* current = nullptr;
    if (looked_up(task->pattern_cache, kana, &current))
        return current;
    if (!reset_search(task))
        return nullptr;
    setDictionaryParameter(task->work, kAncillarySlot, 400, 500);
    int n = static_cast<int>(ft_wcslen(kana));
    kbj_cand_info w;
    // Shortest suffix first, so that the lists a combination needs exist.
    for (int i = n - 1; i >= 0; --i) {
        const uint16_t* suffix = kana + i;
        current = nullptr;
        if (looked_up(task->pattern_cache, suffix, &current))
            continue;
        if (searchWord(task->work, KJ_OP_EXACT, KJ_MODE_FREQUENCY, suffix) > 0)
            while (ftj_get_next_word(task, &w) > 0)
                if (!append_cached(task, task->pattern_cache, suffix, &current, &w))
                    return nullptr;
        for (int j = n - 1; j > i; --j) {
            ft_link* tail = nullptr;
            if (!looked_up(task->pattern_cache, kana + j, &tail) || tail == nullptr)
                continue;
            uint16_t head[KBJ_TEXT_UNITS];
            head_of(suffix, static_cast<uint32_t>(j - i), head);
            if (searchWord(task->work, KJ_OP_EXACT, KJ_MODE_FREQUENCY, head) <= 0)
                continue;
            while (ftj_get_next_word(task, &w) > 0) {
                for (const ft_node* p = tail->head; p != nullptr; p = p->next) {
                    if (!isConnect(task->work, w.rpos, element(p)->lpos))
                        continue;
                    kbj_cand_info chain = w;
                    head_of(suffix, FTJ_TEXT_MAX, chain.word);
                    head_of(suffix, FTJ_TEXT_MAX, chain.reading);
                    chain.rpos = element(p)->rpos;
                    if (!append_cached(task, task->pattern_cache, suffix, &current, &chain))
                        return nullptr;
                }
            }
        }
        if (current == nullptr && !cache_nothing(task, suffix))
            return nullptr;
    }
    return current;
}

int ftj_add_clause(ftj_task* task, ft_link** list, const uint16_t* reading, const ftj_link_cand* word,
                   const ftj_link_cand* pattern, const int32_t* follow, int all_words)
{
    int last_rpos = word->rpos;
    if (pattern == nullptr) {
        if (!isConnect(task->work, word->rpos, follow[0]))
            return 0;
    } else {
        if (!isConnect(task->work, word->rpos, pattern->lpos) || !isConnect(task->work, pattern->rpos, follow[0]))
            return 0;
        last_rpos = pattern->rpos;
    }
    uint32_t word_units = ft_wcslen(word->word);
    uint32_t pattern_units = pattern != nullptr ? ft_wcslen(pattern->word) : 0;
    // A text longer than a candidate holds is left out.
    if (word_units + pattern_units > FTJ_TEXT_MAX || ft_wcslen(reading) > FTJ_TEXT_MAX)
        return 0;
    kbj_cand_info cand;
    std::memset(&cand, 0, sizeof(cand));
    ft_wcscpy(cand.word, word->word);
    if (pattern != nullptr)
        ft_wcscat(cand.word, pattern->word);
    ft_wcscpy(cand.reading, reading);
    cand.lpos = word->lpos;
    cand.rpos = static_cast<int16_t>(last_rpos);
    cand.freq = word->freq;
    if (*list == nullptr && (*list = ftj_cand_list_create(task)) == nullptr)
        return -1;
    if (all_words || (*list)->head == nullptr) {
        if (!ftj_cand_list_append(*list, &cand))
            return -1;
    } else if (cand.freq > element((*list)->head)->freq) {
        if (!ft_link_update_node(*list, (*list)->head, &cand))
            return -1;
    }
    return 1;
}

ft_link* ftj_single_clause_convert(ftj_task* task, const uint16_t* reading, const int32_t* follow, int all_words)
{
    ft_link* list = nullptr;
    if (ft_link* words = ftj_get_independent_words(task, reading, all_words))
        for (const ft_node* w = words->head; w != nullptr; w = w->next)
            if (ftj_add_clause(task, &list, reading, element(w), nullptr, follow, all_words) < 0)
                return list;
    int best = -2000;
    uint32_t n = ft_wcslen(reading);
    for (uint32_t k = 1; k < n; ++k) {
        ft_link* patterns = ftj_get_ancillary_pattern(task, reading + k);
        if (patterns == nullptr)
            continue;
        uint16_t head[KBJ_TEXT_UNITS];
        head_of(reading, k, head);
        ft_link* words = ftj_get_independent_words(task, head, all_words);
        if (words == nullptr) {
            // No longer head can be a word when no word even begins with this one.
            if (searchWord(task->work, KJ_OP_FORWARD, KJ_MODE_FREQUENCY, head) <= 0)
                return list;
            continue;
        }
        for (const ft_node* w = words->head; w != nullptr; w = w->next) {
            if (!all_words && element(w)->freq <= best)
                continue;
            for (const ft_node* p = patterns->head; p != nullptr; p = p->next) {
                int r = ftj_add_clause(task, &list, reading, element(w), element(p), follow, all_words);
                if (r < 0)
                    return list;
                if (r == 1)
                    best = element(w)->freq;
            }
        }
    }
    return list;
}

int ftj_gen_default_cand(ftj_task* task, const uint16_t* kana, kbj_cand_info* cand)
{
    std::memset(cand, 0, sizeof(*cand));
    head_of(kana, FTJ_TEXT_MAX, cand->word);
    head_of(kana, FTJ_TEXT_MAX, cand->reading);
    cand->lpos = static_cast<int16_t>(task->pos_default[0]);
    cand->rpos = static_cast<int16_t>(task->pos_default[1]);
    cand->freq = -1001 * static_cast<int32_t>(ft_wcslen(kana));
    return 1;
}
