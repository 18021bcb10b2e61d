/*
 * Gathers candidates from the dictionaries into task->cand_list, sorts them, and turns a collected
 * id back into a candidate record. ftc_query_internal lets source after source add to the one list
 * and sorts once at the end with the caller's comparison. In sentence_mode the user dictionary
 * query and the assists are left out.
 */
#include "ft/ftc/ftc_query_collect.h"

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_udb_cand.h"
#include "ft/ftc/ftc_word.h"

namespace {

// The getter of each candidate source, with the origin flags it sets.
struct source_row {
    uint32_t source;
    uint32_t flags;
    int (*get)(ftc_task*, kbc_cand_info*, uint32_t index, int full);
};

const source_row kSources[] = {
    {.source = FTC_SRC_WORD, .flags = 0, .get = ftc_word_get_cand},
    {.source = FTC_SRC_PHRASE, .flags = 0, .get = ftc_phrase_get_cand},
    {.source = FTC_SRC_ELDB, .flags = KBC_FLAG_ELDB, .get = ftc_eldb_get_cand},
    {.source = FTC_SRC_UDB_SHARED, .flags = KBC_FLAG_UDB, .get = ftc_udb_get_cand},
    {.source = FTC_SRC_UDB, .flags = KBC_FLAG_UDB_ONLY, .get = ftc_udb_get_cand},
    {.source = FTC_SRC_UDB_WORD, .flags = KBC_FLAG_UDB, .get = ftc_word_get_cand},
};

}  // namespace

int ftc_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                       int (*compare)(const void*, const void*))
{
    ftc_phrase_get_min_match_level(task, nullptr, nullptr, nullptr);
    if (!task->sentence_mode)
        ftc_udb_query(task, query, result);
    ftc_eldb_query(task, query, result);
    ftc_ldb_query(task, query, result);
    if (task->cand_list.count == 0)
        return 0;
    // Each id carries its source, so items of different sources can be mixed freely by the sort.
    // The list is reported as changed afterwards because its order is new.
    ftc_sort_items(task->cand_list.items, task->cand_list.count, compare);
    ftc_cand_list_changed(task);
    return static_cast<int>(task->cand_list.count);
}

int ftc_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    if (!task->sentence_mode)
        ftc_word_assists_query_init(task, query);
    if (task->has_input) {
        if (task->header.config & FTC_CFG_PHRASE)
            ftc_phrase_ldb_query(task, query, result);
        if (task->header.config & FTC_CFG_WORD)
            ftc_word_ldb_query(task, query, result);
    } else {
        // Without key input the phrase and word switches of the configuration are not consulted.
        ftc_phrase_ldb_relate(task, query, result);
    }
    if (!task->sentence_mode)
        ftc_word_assists_query(task, query, result);
    // The count is that of the whole list, including what was collected before this call.
    return static_cast<int>(task->cand_list.count);
}

int ftc_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    cand->flags = 0;
    // With the shift of 29, id 0x40000005 means source 2, index 5.
    uint32_t source = id >> FTC_ID_SOURCE_SHIFT;
    for (const source_row& row : kSources) {
        if (row.source != source)
            continue;
        cand->flags |= row.flags;
        return row.get(task, cand, id & FTC_ID_INDEX_MASK, full) != 0;
    }
    return 0;
}
