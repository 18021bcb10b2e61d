#include "ft/ftc/ftc_cand.h"

#include "ft/ftc/ftc_cand_index.h"
#include "ft/ftc/ftc_cand_memo.h"

#include "ft/ft_search.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

constexpr uint32_t kLevelShift = 28;
constexpr uint32_t kFive = 0x1F, kThree = 0x7, kTwelve = 0xFFF, kFifteen = 0x7FFF;
// In sentence_mode at most this many multi-character items are counted.
constexpr uint32_t kSentenceMultiMax = 4;

// The three layouts: sentence_mode 0 with multi_syllable 0 and 1, then sentence_mode 1.
constexpr ftc_score_layout kLayouts[] = {
    {.matched = 23, .exact = 18, .user = 15, .freq = 3, .chars = 0},
    {.matched = 3, .exact = 23, .user = 20, .freq = 8, .chars = 0},
    {.matched = 0, .exact = 20, .user = 17, .freq = 5, .chars = 25},
};

uint32_t field(uint32_t score, uint8_t shift, uint32_t mask)
{
    return (score >> shift) & mask;
}

uint32_t new_id(uint32_t source, uint32_t index)
{
    return source << FTC_ID_SOURCE_SHIFT | (index & FTC_ID_INDEX_MASK);
}

uint32_t source_of(uint32_t id)
{
    return id >> FTC_ID_SOURCE_SHIFT;
}

// a is weaker than a candidate (key, id): a lower key, or an equal one with a higher id.
bool weaker(const ftc_cand_item& a, uint32_t key, uint32_t id)
{
    return a.sort_key < key || (a.sort_key == key && a.id > id);
}

// The flagged keymaps (full keyboards) rank by a product of the fields.
bool flagged_keymap(const ftc_task* t)
{
    if (t->query_mode == FTC_MODE_PINYIN && t->pinyin_keymap.loaded && (t->pinyin_keymap.keymap.flags & 1) &&
        !t->sentence_mode)
        return true;
    return t->query_mode == FTC_MODE_WUBI && t->wubi_keymap.loaded && (t->wubi_keymap.keymap.flags & 1);
}

// Text of an item for the phrase duplicate test; false when it cannot be fetched.
bool phrase_text(ftc_task* t, uint32_t id, kbc_cand_info* cand)
{
    cand->text[0] = 0;
    return t->get_cand(t, cand, id, 0) != 0;
}

bool is_multi(const ftc_task* t, const ftc_cand_item& item)
{
    return ftc_score_chars(t, item.score) > 1;
}

// Enters a slot's item in the duplicate table. A character is keyed at once
// (it needs no fetch); the text of a phrase only when a phrase offer first
// needs it, so that a query that offers no phrase fetches none.
void key_slot(ftc_task* t, uint32_t slot)
{
    ftc_cand_index& x = t->cand_index;
    const ftc_cand_item& item = t->cand_list.items[slot];
    uint32_t source = source_of(item.id);
    uint8_t kind = FTC_DUP_NONE;
    uint32_t key = 0;
    if (source == FTC_SRC_WORD || source == FTC_SRC_UDB_WORD) {
        // The item's text is its character alone (what ftc_word_get_cand gives without full).
        uint32_t w = item.id & FTC_ID_INDEX_MASK;
        if (w < ftc_word_count(t)) {
            kind = FTC_DUP_CHAR;
            key = ftc_table_u16(t->char_table)[w];
        }
    } else if (source == FTC_SRC_ELDB || source == FTC_SRC_UDB_SHARED || source == FTC_SRC_UDB) {
        kind = FTC_DUP_TEXT_LATER;
    }
    ftc_cand_table_add(&x, slot, kind, key);
}

void index_slot(ftc_task* t, uint32_t slot)
{
    ftc_cand_heap_push(&t->cand_index, t->cand_list.items, slot, is_multi(t, t->cand_list.items[slot]));
    key_slot(t, slot);
}

// Builds the index of the list as it stands, when it does not describe it:
// when told so, and also when the list was reset by hand (its items or count
// are not those indexed), as callers that build a list of their own do.
void ensure_index(ftc_task* t)
{
    ftc_cand_index& x = t->cand_index;
    if (x.valid && x.items == t->cand_list.items && x.heap_count[0] + x.heap_count[1] == t->cand_list.count)
        return;
    ftc_cand_index_clear(&x);
    x.items = t->cand_list.items;
    for (uint32_t i = 0; i < t->cand_list.count; ++i)
        index_slot(t, i);
    x.valid = 1;
}

// Keys the phrases whose texts were left for later.
void key_phrase_texts(ftc_task* t)
{
    ftc_cand_index& x = t->cand_index;
    kbc_cand_info fetched;
    for (uint32_t i = 0; i < t->cand_list.count && x.later_count > 0; ++i) {
        if (x.kind[i] != FTC_DUP_TEXT_LATER)
            continue;
        ftc_cand_table_remove(&x, i);
        bool ok = phrase_text(t, t->cand_list.items[i].id, &fetched);
        ftc_cand_table_add(&x, i, ok ? FTC_DUP_TEXT : FTC_DUP_NONE, ok ? ftc_cand_text_hash(fetched.text) : 0);
    }
}

// 1 when an item of source 3, 4 or 5 has exactly this text.
bool phrase_listed(ftc_task* t, const uint16_t* text)
{
    key_phrase_texts(t);
    uint32_t hash = ftc_cand_text_hash(text);
    kbc_cand_info fetched;
    for (int i = ftc_cand_table_next(&t->cand_index, FTC_DUP_TEXT, hash, -1); i >= 0;
         i = ftc_cand_table_next(&t->cand_index, FTC_DUP_TEXT, hash, i)) {
        if (phrase_text(t, t->cand_list.items[i].id, &fetched) && ft_wcscmp(fetched.text, text) == 0)
            return true;
    }
    return false;
}

// The first slot, in slot order, whose item of source 1 or 6 has this character; -1 when none has.
int first_with_char(const ftc_task* t, uint16_t character)
{
    int first = -1;
    for (int i = ftc_cand_table_next(&t->cand_index, FTC_DUP_CHAR, character, -1); i >= 0;
         i = ftc_cand_table_next(&t->cand_index, FTC_DUP_CHAR, character, i)) {
        if (first < 0 || i < first)
            first = i;
    }
    return first;
}

// The weakest item of the list that is weaker than the candidate, of a class
// when one is named (1 single, 2 multi-character); -1 when none is.
int weakest_weaker(const ftc_task* t, uint32_t key, uint32_t id, int only_class)
{
    int found = ftc_cand_heap_weakest(&t->cand_index, t->cand_list.items, only_class);
    if (found >= 0 && !weaker(t->cand_list.items[found], key, id))
        return -1;
    return found;
}

// The slot a new candidate takes in sentence_mode, -1 to refuse.
int sentence_slot(ftc_task* t, uint32_t key, uint32_t id, bool multi)
{
    ftc_cand_list& list = t->cand_list;
    if (list.count >= list.capacity) {
        if (list.multi_count <= kSentenceMultiMax)
            return weakest_weaker(t, key, id, 1);
        return weakest_weaker(t, key, id, multi ? 2 : 1);
    }
    if (multi && list.multi_count > kSentenceMultiMax)
        return weakest_weaker(t, key, id, 2);
    if (multi && list.multi_count <= kSentenceMultiMax)
        ++list.multi_count;
    return static_cast<int>(list.count++);
}

// One entry of the kept collection being recorded; false once it is full.
bool record(ftc_cand_memo& m, const ftc_cand_offer& offer)
{
    if (m.offer_count >= FTC_MEMO_OFFERS) {
        m.overflowed = 1;
        return false;
    }
    m.offers[m.offer_count++] = offer;
    return true;
}

}  // namespace

const ftc_score_layout& ftc_score_layout_of(const ftc_task* task)
{
    if (task->sentence_mode)
        return kLayouts[2];
    return kLayouts[task->multi_syllable ? 1 : 0];
}

uint32_t ftc_score_make(const ftc_task* task, const ftc_score_fields& f)
{
    const ftc_score_layout& l = ftc_score_layout_of(task);
    return (f.level & 0xF) << kLevelShift | (f.matched & kFive) << l.matched | (f.exact & kFive) << l.exact |
           (f.user & kThree) << l.user | (f.freq & kTwelve) << l.freq | (f.chars_minus_one & kThree) << l.chars;
}

uint32_t ftc_score_level(uint32_t score)
{
    return score >> kLevelShift;
}

uint32_t ftc_score_matched(const ftc_task* task, uint32_t score)
{
    return field(score, ftc_score_layout_of(task).matched, kFive);
}

uint32_t ftc_score_exact(const ftc_task* task, uint32_t score)
{
    return field(score, ftc_score_layout_of(task).exact, kFive);
}

uint32_t ftc_score_frequency(const ftc_task* task, uint32_t score)
{
    return field(score, ftc_score_layout_of(task).freq, kFifteen);
}

uint32_t ftc_score_chars(const ftc_task* task, uint32_t score)
{
    return field(score, ftc_score_layout_of(task).chars, kThree) + 1;
}

int ftc_append_cand(ftc_task* task, const uint16_t* text, uint32_t score, uint32_t source, uint32_t index)
{
    if (task->cand_memo.state == FTC_MEMO_RECORDING)
        ftc_cand_memo_offer(task, text, score, new_id(source, index));
    ftc_cand_list& list = task->cand_list;
    const ftc_score_layout& layout = ftc_score_layout_of(task);
    uint32_t level = ftc_score_level(score);
    uint32_t matched = field(score, layout.matched, kFive);
    uint32_t chars = field(score, layout.chars, kThree) + 1;
    if (matched > list.max_len)
        list.max_len = matched;
    if ((chars == 1 && list.dropped_single[level]) || (chars > 1 && list.dropped_multi[level]))
        return 0;

    uint32_t key = score;
    if (flagged_keymap(task)) {
        // 32-bit arithmetic that wraps, as the ranking always had it.
        uint32_t product = (matched + 3) * ftc_score_frequency(task, score) * ftc_score_exact(task, score);
        key = (score & 0xF0000000u) | (product << (task->multi_syllable ? 8 : 3)) | ((score & 7) + 1);
    }
    uint32_t id = new_id(source, index);

    ensure_index(task);
    // A full list whose weakest item is no weaker refuses the candidate;
    // so would the duplicate tests below, as every item is at least as
    // strong. Most offers of a wide input end here.
    if (!task->sentence_mode && list.count >= list.capacity) {
        int weakest = ftc_cand_heap_weakest(&task->cand_index, list.items, 0);
        if (weakest >= 0 && !weaker(list.items[weakest], key, id))
            return 0;
    }
    int slot = -1;
    if (source == FTC_SRC_WORD) {
        slot = first_with_char(task, text[0]);
        if (slot >= 0 && list.items[slot].sort_key >= key)
            return 0;
    } else if ((source == FTC_SRC_PHRASE || source == FTC_SRC_ELDB) && phrase_listed(task, text)) {
        return 0;
    }

    uint32_t old_count = list.count;
    if (slot < 0) {
        if (task->sentence_mode) {
            slot = sentence_slot(task, key, id, chars > 1);
        } else if (list.count < list.capacity) {
            slot = static_cast<int>(list.count++);
        } else {
            slot = weakest_weaker(task, key, id, 0);
        }
        if (slot < 0)
            return 0;
    }
    bool overwritten = static_cast<uint32_t>(slot) < old_count;
    if (overwritten)
        ftc_cand_table_remove(&task->cand_index, static_cast<uint32_t>(slot));
    ftc_cand_item& item = list.items[slot];
    item.id = id;
    item.score = score;
    item.sort_key = key;
    if (overwritten) {
        ftc_cand_heap_update(&task->cand_index, list.items, static_cast<uint32_t>(slot), chars > 1);
        key_slot(task, static_cast<uint32_t>(slot));
    } else {
        index_slot(task, static_cast<uint32_t>(slot));
    }
    return 1;
}

void ftc_cand_list_changed(ftc_task* task)
{
    task->cand_index.valid = 0;
}

int ftc_filter_result(ftc_task* task, uint32_t level, int single)
{
    ftc_cand_list& list = task->cand_list;
    level &= 0xF;
    uint8_t& dropped = single ? list.dropped_single[level] : list.dropped_multi[level];
    if (dropped)
        return 0;
    dropped = 1;
    if (task->cand_memo.state == FTC_MEMO_RECORDING)
        ftc_cand_memo_filter(task, level, single);
    uint32_t kept = 0, removed_multi = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const ftc_cand_item& item = list.items[i];
        bool is_single = ftc_score_chars(task, item.score) == 1;
        if (ftc_score_level(item.score) == level && is_single == (single != 0)) {
            if (!is_single)
                ++removed_multi;
            continue;
        }
        list.items[kept++] = item;
    }
    int removed = static_cast<int>(list.count - kept);
    list.count = kept;
    if (removed > 0)
        task->cand_index.valid = 0;
    if (removed_multi > 0 && list.multi_count != 0)
        list.multi_count = removed_multi > list.multi_count ? 0 : list.multi_count - removed_multi;
    return removed;
}

int ftc_result_sort(const void* a, const void* b)
{
    const ftc_cand_item* x = static_cast<const ftc_cand_item*>(a);
    const ftc_cand_item* y = static_cast<const ftc_cand_item*>(b);
    if (x->sort_key != y->sort_key)
        return x->sort_key > y->sort_key ? -1 : 1;
    return x->id > y->id ? 1 : -1;
}

void ftc_sort_items(ftc_cand_item* items, uint32_t count, int (*compare)(const void*, const void*))
{
    ft_sort(items, count, sizeof(ftc_cand_item), compare);
}

int ftc_find_cand(ftc_task* task, const ftc_cand_list* list, const uint16_t* text)
{
    kbc_cand_info cand;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (!task->get_cand(task, &cand, list->items[i].id, 0))
            return 0;
        if (ft_wcscmp(cand.text, text) == 0)
            return 1;
    }
    return 0;
}

void ftc_cand_memo_offer(ftc_task* task, const uint16_t* text, uint32_t score, uint32_t id)
{
    ftc_cand_memo& m = task->cand_memo;
    if (m.state != FTC_MEMO_RECORDING || m.overflowed)
        return;
    uint32_t source = id >> FTC_ID_SOURCE_SHIFT;
    ftc_cand_offer offer{.id = id, .score = score, .text = FTC_MEMO_NO_TEXT};
    if (source == FTC_SRC_WORD) {
        // The only part of a character's text the duplicate test reads.
        offer.text = text[0];
    } else if ((source == FTC_SRC_PHRASE || source == FTC_SRC_ELDB) && m.phrase_items) {
        // Before any user or extended phrase nothing can refuse a phrase, so only later ones keep their texts.
        uint32_t n = 0;
        while (text[n] != 0)
            ++n;
        if (m.text_units + n + 1 > FTC_MEMO_TEXT_UNITS) {
            m.overflowed = 1;
            return;
        }
        offer.text = m.text_units;
        std::memcpy(m.texts + m.text_units, text, 2 * (n + 1));
        m.text_units += n + 1;
    }
    if (source == FTC_SRC_ELDB || source == FTC_SRC_UDB_SHARED || source == FTC_SRC_UDB)
        m.phrase_items = 1;
    record(m, offer);
}

void ftc_cand_memo_filter(ftc_task* task, uint32_t level, int single)
{
    ftc_cand_memo& m = task->cand_memo;
    if (m.state != FTC_MEMO_RECORDING || m.overflowed)
        return;
    record(m, ftc_cand_offer{
                  .id = FTC_MEMO_FILTER << FTC_ID_SOURCE_SHIFT | (single ? 1u : 0u), .score = level, .text = 0});
}

void ftc_cand_memo_drop(ftc_task* task)
{
    task->cand_memo.state = FTC_MEMO_EMPTY;
}
