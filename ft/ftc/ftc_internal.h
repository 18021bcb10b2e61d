// For the tests only: the instance behind a Chinese handle and the engine's
// internal functions, so that a test can read the converted input, the
// candidate list and the fuzzy table, or set sentence_mode.
#pragma once

#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_wubi.h"
#include "ft/ftc/ftc_shape_match.h"
#include "ft/ftc/ftc_udb_cand.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_udb_commit.h"
#include "ft/ftc/ftc_pinyin_phrase.h"
#include "ft/ftc/ftc_pinyin_assists.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_query.h"
#include "ft/ftc/ftc_query_collect.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

inline ftc_task* ftc_internal_task(kb_handle handle)
{
    return ftc_task_of(handle);
}

// Fills the next extended-dictionary slot with the head (0x100c) and phrase
// (0x100d) tables of an image the test keeps (the load attaches none): the
// slot number, or -1 when the slots are full or a table is missing or
// holds more than an extended phrase id can address.
inline int ftc_internal_fill_eldb_slot(ftc_task* task, const void* image)
{
    if (task->eldb_count >= FTC_ELDB_SLOTS)
        return -1;
    const ft_data_header* header = static_cast<const ft_data_header*>(image);
    ftc_eldb_slot slot{};
    for (uint32_t i = 0; i < header->table_count; ++i) {
        const ft_table_header* t = ft_table_at(header, i);
        const uint8_t* data = static_cast<const uint8_t*>(image) + t->offset;
        if (t->type == FTC_TAB_PHRASE_HEAD)
            slot = {t, data, slot.phrase_table, slot.items};
        else if (t->type == FTC_TAB_PHRASE)
            slot = {slot.head_table, slot.heads, t, reinterpret_cast<const uint16_t*>(data)};
    }
    if (slot.head_table == nullptr || slot.phrase_table == nullptr || slot.head_table->count < 1 ||
        slot.head_table->count > FTC_ELDB_MAX_HEADS + 1 || slot.phrase_table->length / 2 > FTC_ELDB_MAX_OFFSET)
        return -1;
    task->eldb_slots[task->eldb_count] = slot;
    return static_cast<int>(task->eldb_count++);
}
