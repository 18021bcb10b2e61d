/*
 * Offers the learnt words of the user dictionary as candidates of a query. With key input, stored
 * items go through the matcher of the current mode, single characters as words and longer items as
 * phrases; without it, items that extend the last chosen candidate are offered. The routes scan
 * the word table from its start and append to the task's shared candidate list, so a count they
 * return is the total of that list, not of one step. A phrase candidate carries its item's unit
 * offset, from which its record can be filled later.
 */
#include "ft/ftc/ftc_udb_cand.h"

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

constexpr uint32_t kPinyinModes = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_BOPOMOFO) | bit(FTC_MODE_TWO_LETTER);
constexpr uint32_t kMaxRelateReadings = 7;

bool pinyin_mode(int mode)
{
    // The range is tested first because a shift by a negative amount, or by 32 or more, is
    // undefined.
    return mode >= 0 && mode < 32 && (kPinyinModes & bit(mode));
}

// Walks the items of the word table: visit(offset, item) for each that resolves.
template <typename Visit>
void for_each_item(ftc_task* t, Visit visit)
{
    // Items differ in length, so an offset is found only by adding up units from the start: items
    // of 3, 4 and 2 units lie at 0, 3 and 7. The position moves on before the unpacking, so an
    // item that does not resolve is skipped without losing the place. The visitor must not insert
    // or delete items, as the count and lengths are read during the walk.
    uint32_t at = 0;
    for (uint32_t i = 0; i < ftc_udb_word_count(t); ++i) {
        uint32_t offset = at;
        at += ftc_udb_item_units(t, offset);
        udb_item_info item;
        if (ftc_udb_unpack_item(t, offset, &item))
            visit(offset, item);
    }
}

// A shared word's dictionary frequency in the score's frequency field; false
// when neither the phrase nor the extended dictionary holds the word any more.
bool with_dictionary_freq(ftc_task* t, const udb_item_info& item, uint32_t* score)
{
    uint32_t freq = 0;
    int n = item.char_count;
    // The extended dictionary is asked only when the phrase dictionary fails. The value is ORed
    // in, so its field must still be clear: 4095 shifted by 8 ends at bit 19 and shifted by 3 at
    // bit 14, just below the level that the association query puts at bit 20 or 15.
    if (ftc_phrase_ldb_find(t, item.indexes, n, &freq) < 0 && ftc_eldb_find(t, item.indexes, n, &freq) < 0)
        return false;
    *score |= ftc_phrase_base_freq(t, 4095, freq) << (t->multi_syllable ? 8 : 3);
    return true;
}

}  // namespace

int ftc_udb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (!task->header.udb_ready)
        return 0;
    uint32_t config = task->header.config;
    if (task->has_input) {
        // Phrases need only the phrase flag. With the user dictionary flag off this step still
        // runs, but keeps to items marked as new words.
        if (config & FTC_CFG_PHRASE)
            ftc_udb_phrase_query(task, query, result);
        if ((config & FTC_CFG_UDB) && (config & FTC_CFG_WORD))
            ftc_udb_word_query(task, query, result);
    } else if (config & FTC_CFG_UDB) {
        ftc_udb_phrase_relate(task, query, result);
    }
    return static_cast<int>(task->cand_list.count);
}

int ftc_udb_word_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    const ftc_word_matcher* m = ftc_word_matcher_for(task->query_mode);
    if (m == nullptr)
        return 0;
    uint32_t min_level = m->min_level != nullptr ? m->min_level(task) : 0;
    uint32_t words = ftc_word_count(task);
    for_each_item(task, [&](uint32_t offset, const udb_item_info& item) {
        if (item.char_count != 1)
            return;
        const uint16_t text[2] = {item.text[0], 0};
        // The item's learnt level is passed here, where the dictionary's own word query passes 0.
        uint32_t score = m->match(task, text, item.indexes[0], words, item.freq_level, nullptr);
        if (score == 0 || ftc_score_level(score) < min_level)
            return;
        if (m->filter != nullptr)
            m->filter(task, score);
        // The candidate records the word index, not the item's offset, unlike the phrase
        // candidates below.
        ftc_append_cand(task, text, score, FTC_SRC_UDB_WORD, item.indexes[0]);
    });
    return static_cast<int>(task->cand_list.count);
}

int ftc_udb_phrase_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (!task->phrases_ok || task->input.input_len <= 1)
        return 0;
    const ftc_phrase_matchers* m = ftc_phrase_matchers_for(task->query_mode);
    if (m == nullptr || (m->check_input != nullptr && !m->check_input(task)))
        return 0;
    bool all_words = (task->header.config & FTC_CFG_UDB) != 0;
    for_each_item(task, [&](uint32_t offset, const udb_item_info& item) {
        uint32_t c = item.char_count;
        if (c < 2 || (!all_words && !item.new_word))
            return;
        // The results for the first character and for the rest are both inputs of the full match,
        // and a zero from either drops the item.
        uint32_t f = m->first_word(task, item.indexes[0]);
        if (f == 0)
            return;
        uint32_t t = m->tail_word(task, item.indexes, c, f);
        if (t == 0)
            return;
        ftc_phrase_match placed;
        uint32_t v = m->match(task, item.indexes, c, 0, item.freq_level, f, t, &placed);
        if (v == 0 || ftc_score_level(v) < task->min_phrase_level)
            return;
        uint32_t source = item.new_word ? FTC_SRC_UDB : FTC_SRC_UDB_SHARED;
        if (m->filter != nullptr)
            m->filter(task, v);
        // A shared word lives on only through a dictionary: once none holds it, it is not offered,
        // though its item is still stored. A new word has no dictionary frequency to add.
        if (source == FTC_SRC_UDB_SHARED && !with_dictionary_freq(task, item, &v))
            return;
        ftc_append_cand(task, item.text, v, source, offset);
    });
    return static_cast<int>(task->cand_list.count);
}

// Looks at the last chosen candidate only. It collects the word indexes its first character may
// stand for, then offers the longer items that begin with the same text and whose first index is
// among them.
int ftc_udb_phrase_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (!task->phrases_ok || query->selects.count == 0)
        return 0;
    const kbc_cand_info& key = query->selects.cands[query->selects.count - 1];
    uint32_t key_len = 0;
    while (key_len < 31 && key.text[key_len] != 0)
        ++key_len;
    int first = ftc_word_get_index(task, key.text[0]);
    if (first < 0)
        return 0;
    uint16_t prefix[32] = {};
    bool spelled = key.key_counts[0] != 0 && key.encode[0] != 0 && pinyin_mode(task->query_mode) &&
                   ftc_pinyin_use_mode_syllables(task);
    // Only the keys of the first character are copied, up to a separator, so the reading the user
    // typed narrows the readings accepted below.
    if (spelled)
        for (uint32_t i = 0; i < key.key_counts[0] && i < 31 && key.encode[i] != 0 && key.encode[i] != '\''; ++i)
            prefix[i] = key.encode[i];
    uint16_t readings[kMaxRelateReadings];
    uint32_t kept = 0;
    uint32_t words = ftc_word_count(task);
    for (uint32_t w = static_cast<uint32_t>(first); w < words && ftc_word_code(task, w) == key.text[0]; ++w) {
        if (spelled && !ftc_pinyin_symbol_match(task, prefix, w, nullptr))
            continue;
        // An eighth accepted reading gives up the whole association before anything is appended;
        // seven are still served.
        if (kept == kMaxRelateReadings)
            return 0;  // more readings than an association considers
        readings[kept++] = static_cast<uint16_t>(w);
    }
    // The level goes into bits the base leaves clear: level 7 gives 0xA3F00008 with the shift of
    // 20 and 0xA09F8000 with the shift of 15.
    uint32_t score_base = task->multi_syllable ? 0xA3800008u : 0xA09C0000u;
    uint32_t level_shift = task->multi_syllable ? 20 : 15;
    for_each_item(task, [&](uint32_t offset, const udb_item_info& item) {
        // An item must be longer than the key, so the chosen word itself is not offered again.
        // Testing the length first also keeps the comparison inside the item's short text.
        if (item.char_count <= key_len || std::memcmp(item.text, key.text, 2 * key_len) != 0)
            return;
        bool reading_kept = false;
        for (uint32_t i = 0; i < kept && !reading_kept; ++i)
            reading_kept = readings[i] == item.indexes[0];
        if (!reading_kept)
            return;
        uint32_t score = score_base | static_cast<uint32_t>(item.freq_level) << level_shift;
        uint32_t source = item.new_word ? FTC_SRC_UDB : FTC_SRC_UDB_SHARED;
        if (source == FTC_SRC_UDB_SHARED && !with_dictionary_freq(task, item, &score))
            return;
        ftc_append_cand(task, item.text, score, source, offset);
    });
    return static_cast<int>(task->cand_list.count);
}

int ftc_udb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t offset, int full)
{
    // The offset must be the start of an item, as the walk reports it; the test here only rejects
    // one beyond the units in use.
    if (!task->header.udb_ready || offset >= ftc_udb_words_used(task))
        return 0;
    udb_item_info item;
    int resolved = ftc_udb_unpack_item(task, offset, &item);
    // The text is copied even for an item that does not resolve. A plain request then succeeds
    // with the text alone, while a full one returns 0 because there are no indexes to give.
    std::memcpy(cand->text, item.text, sizeof(item.text));
    if (!full)
        return 1;
    if (!resolved)
        return 0;
    for (uint32_t k = 0; k < item.char_count; ++k)
        cand->word_indexes[k] = item.indexes[k];
    if (task->has_input && item.char_count >= 2) {
        const ftc_phrase_matchers* m = ftc_phrase_matchers_for(task->query_mode);
        if (m != nullptr)
            m->fill(task, cand, item.indexes[0], item.indexes + 1, item.char_count);
    }
    return 1;
}
