/*
 * Produces the sorted candidate list of a query, either by replaying recorded offers or by running
 * the collection and keeping its record. The query and the instance state are noted before the run
 * and compared on the next call. The memo goes from empty through recording to kept, and only a
 * kept one is replayed.
 */
#include "ft/ftc/ftc_cand_memo.h"

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_query_collect.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>

namespace {

// The keymaps a collection reads, in the memo's order.
constexpr ftc_keymap_slot ftc_task::*kKeymaps[] = {&ftc_task::pinyin_keymap, &ftc_task::wubi_keymap,
                                                   &ftc_task::cangjie_keymap};

uint32_t input_units(const uint16_t* input)
{
    // Counting the terminator stops a prefix from matching: "ab" gives 3 units, so its zero is
    // compared with the c of "abc". An input filling all 32 units has none to count.
    uint32_t n = 0;
    while (n < 32 && input[n] != 0)
        ++n;
    return n < 32 ? n + 1 : n;  // with its terminator
}

uint32_t udb_bytes_of(const ftc_task* t)
{
    return t->udb_header != nullptr ? t->udb_header->size : 0;
}

// The kept collection was made from this query on this instance as it is now.
bool same_collection(const ftc_task* t, const kbc_query_info* query)
{
    const ftc_cand_memo& m = t->cand_memo;
    // The state is tested first because the notes mean something only in a kept memo. Both counts
    // and block sizes are compared before the bytes they measure.
    if (m.state != FTC_MEMO_KEPT || m.mode != query->mode || m.config != t->header.config ||
        std::memcmp(m.input, query->input, 2 * input_units(query->input)) != 0 ||
        m.select_count != query->selects.count || m.eldb_count != t->eldb_count ||
        std::memcmp(m.selects, query->selects.cands, sizeof(kbc_cand_info) * query->selects.count) != 0 ||
        m.udb != t->udb_header || m.udb_bytes != udb_bytes_of(t) ||
        (m.udb != nullptr && std::memcmp(m.udb_copy, m.udb, m.udb_bytes) != 0))
        return false;
    for (uint32_t k = 0; k < 3; ++k) {
        const ftc_keymap_slot& slot = t->*kKeymaps[k];
        if (m.keymap_loaded[k] != slot.loaded || std::memcmp(&m.keymaps[k], &slot.keymap, sizeof(slot.keymap)) != 0)
            return false;
    }
    return true;
}

// Notes what the collection about to be recorded is made from; false when
// the user dictionary's block is too large to compare.
bool note_collection(ftc_task* t, const kbc_query_info* query)
{
    ftc_cand_memo& m = t->cand_memo;
    m.udb = t->udb_header;
    m.udb_bytes = udb_bytes_of(t);
    // Returning here leaves the remaining notes from an older query, so the caller must not mark
    // the memo as recording.
    if (m.udb_bytes > FTC_MEMO_UDB_BYTES)
        return false;
    if (m.udb != nullptr)
        std::memcpy(m.udb_copy, m.udb, m.udb_bytes);
    m.mode = query->mode;
    m.config = t->header.config;
    std::memset(m.input, 0, sizeof(m.input));
    std::memcpy(m.input, query->input, 2 * input_units(query->input));
    m.select_count = query->selects.count;
    m.eldb_count = t->eldb_count;
    std::memcpy(m.selects, query->selects.cands, sizeof(kbc_cand_info) * query->selects.count);
    for (uint32_t k = 0; k < 3; ++k) {
        m.keymap_loaded[k] = (t->*kKeymaps[k]).loaded;
        m.keymaps[k] = (t->*kKeymaps[k]).keymap;
    }
    return true;
}

// The list of a kept collection for this page's capacity: its offers and
// filters again, in their order, then the sort, as ftc_query_internal ends.
int replay(ftc_task* t, kbc_result_info* result)
{
    const ftc_cand_memo& m = t->cand_memo;
    ftc_phrase_get_min_match_level(t, nullptr, nullptr, nullptr);
    static const uint16_t kNone[1] = {0};
    for (uint32_t i = 0; i < m.offer_count; ++i) {
        const ftc_cand_offer& o = m.offers[i];
        // The id packs the source above a 29-bit index: 0x40000005 is source 2, index 5.
        uint32_t source = o.id >> FTC_ID_SOURCE_SHIFT;
        uint32_t index = o.id & FTC_ID_INDEX_MASK;
        // A filter runs at its recorded place among the offers, so it acts after the same offers
        // as in the recording.
        if (source == FTC_MEMO_FILTER) {
            ftc_filter_result(t, o.score, static_cast<int>(index));
            continue;
        }
        uint16_t character[2] = {0, 0};
        const uint16_t* text = kNone;
        if (source == FTC_SRC_WORD) {
            // A single character is stored in the offer itself and becomes a terminated string
            // here; longer texts are offsets into the memo's text pool.
            character[0] = static_cast<uint16_t>(o.text);
            text = character;
        } else if (o.text != FTC_MEMO_NO_TEXT) {
            text = m.texts + o.text;
        }
        ftc_append_cand(t, text, o.score, source, index);
    }
    // The assists are restored before the empty-list return, so a page without candidates still
    // gets them.
    result->assist_count = m.assist_count;
    std::memcpy(result->assists, m.assists, sizeof(result->assists));
    if (t->cand_list.count == 0)
        return 0;
    ftc_sort_items(t->cand_list.items, t->cand_list.count, ftc_result_sort);
    // Sorting moves items between slots, so an index kept by slot no longer describes them.
    ftc_cand_list_changed(t);
    return static_cast<int>(t->cand_list.count);
}

}  // namespace

int ftc_collect_query_list(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    ftc_cand_memo& m = task->cand_memo;
    if (same_collection(task, query))
        return replay(task, result);
    // The old record is dropped before its notes are overwritten, so a mix of two queries can
    // never be taken for a kept one.
    m.state = FTC_MEMO_EMPTY;
    bool keep = note_collection(task, query);
    m.offer_count = m.text_units = 0;
    m.overflowed = m.phrase_items = 0;
    // Recording starts only after the counters are reset, as offers are appended during the query
    // below.
    m.state = keep ? FTC_MEMO_RECORDING : FTC_MEMO_EMPTY;
    int n = ftc_query_internal(task, query, result, ftc_result_sort);
    // The state is read again instead of keep, so a record dropped during the run stays dropped.
    if (m.state == FTC_MEMO_RECORDING) {
        // An overflowed record lacks some entries and could not reproduce the list.
        m.state = m.overflowed ? FTC_MEMO_EMPTY : FTC_MEMO_KEPT;
        m.assist_count = result->assist_count;
        std::memcpy(m.assists, result->assists, sizeof(m.assists));
    }
    return n;
}
