/*
 * Searches further phrase tables, one set per filled slot of the task, with the same routines that
 * serve the main dictionary. A query appends its candidates to the task's list under ids that pack
 * slot, head and offset; ftc_eldb_get_cand later unpacks such an id to reach the item again, so an
 * id holds only while the slots stay as they were. ftc_eldb_find answers for a known word sequence
 * instead: a binary search finds the head, then a walk over its items compares length and word
 * indexes.
 */
#include "ft/ftc/ftc_eldb.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_task.h"

namespace {

// Offset takes 13 bits, head 12 and slot 4, 29 in all, so a packed id stays non-negative as an int
// and -1 is free to mean "not found".
constexpr uint32_t kSlotShift = 25;
constexpr uint32_t kHeadShift = 13;
constexpr uint32_t kSlotMask = 0xF;
constexpr uint32_t kHeadMask = 0xFFF;
constexpr uint32_t kOffsetMask = 0x1FFF;

// The phrase routines' unpacking: the slot was taken from the id already.
void unpack_in_slot(uint32_t id, uint32_t pack_word, uint32_t* head, uint32_t* offset)
{
    ftc_eldb_addr_info_unpack(id, nullptr, head, offset);
}

// Heads before the sentinel.
uint32_t head_count(const ft_table_header* head_table)
{
    // The last record only marks where the items before it end: a count of 5 means 4 searchable
    // heads. An empty table gives 0 instead of wrapping.
    return head_table != nullptr && head_table->count > 0 ? head_table->count - 1 : 0;
}

}  // namespace

int ftc_eldb_load(ftc_task* task, const kb_load_info* info)
{
    return info->eldb != nullptr ? KB_ERR_UNSUPPORTED : KB_OK;
}

int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    for (uint32_t i = 0; i < task->eldb_count && i < FTC_ELDB_SLOTS; ++i) {
        const ftc_eldb_slot& s = task->eldb_slots[i];
        // Without input the phrases continue the last selection; with input they are matched
        // against it, and only if the configuration enables phrases. The slot number goes in as
        // pack word so that each id leads back to its tables.
        if (!task->has_input)
            ftc_phrase_db_relate_internal(task, query, result, s.head_table, s.heads, s.phrase_table, s.items,
                                          FTC_SRC_ELDB, i, ftc_eldb_addr_info_pack);
        else if (task->header.config & FTC_CFG_PHRASE)
            ftc_phrase_db_query_internal(task, query, result, s.head_table, s.heads, s.phrase_table, s.items,
                                         FTC_SRC_ELDB, i, ftc_eldb_addr_info_pack);
    }
    return static_cast<int>(task->cand_list.count);
}

int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    uint32_t slot = 0;
    ftc_eldb_addr_info_unpack(id, &slot, nullptr, nullptr);
    // Unpacking does not mask the slot, so stray high bits give a large number that is turned down
    // here.
    if (slot >= task->eldb_count)
        return 0;
    const ftc_eldb_slot& s = task->eldb_slots[slot];
    return ftc_phrase_get_cand_internal(task, cand, id, full, s.head_table, s.heads, s.phrase_table, s.items,
                                        unpack_in_slot);
}

int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq)
{
    for (uint32_t i = 0; i < task->eldb_count && i < FTC_ELDB_SLOTS; ++i) {
        // Slots are asked in order and the first hit wins; freq is written only on a hit.
        int id = ftc_eldb_find_internal(task, indexes, n, freq, task->eldb_slots[i], i, ftc_eldb_addr_info_pack);
        if (id >= 0)
            return id;
    }
    return -1;
}

int ftc_eldb_find_internal(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq,
                           const ftc_eldb_slot& slot, uint32_t slot_number,
                           uint32_t (*pack)(uint32_t slot, uint32_t head, uint32_t offset))
{
    // The head stands for the first character, so a lookup needs at least one more.
    if (n < 2 || n > static_cast<int>(FTC_PHRASE_MAX_WORDS))
        return -1;
    const uint8_t* head = ftc_eldb_find_head(task, indexes[0], slot.head_table, slot.heads);
    if (head == nullptr)
        return -1;
    uint32_t heads = head_count(slot.head_table);
    uint32_t units = slot.phrase_table->length / 2;
    // Several heads may share a first character. The byte distance gives the number of the first,
    // and the loop runs on while the key stays the same.
    for (uint32_t h = static_cast<uint32_t>(head - slot.heads) / FTC_PHRASE_HEAD_BYTES;
         h < heads && ftc_phrase_head_first_index(slot.heads + FTC_PHRASE_HEAD_BYTES * h) == indexes[0]; ++h) {
        const uint8_t* record = slot.heads + FTC_PHRASE_HEAD_BYTES * h;
        uint32_t start = ftc_phrase_head_start(record);
        uint32_t end = ftc_phrase_head_start(record + FTC_PHRASE_HEAD_BYTES);
        // Keeps the walk inside the phrase table, whose length is in bytes, two per unit.
        if (end > units)
            end = units;
        for (uint32_t at = start; at < end;) {
            uint32_t c = ftc_phrase_item_length(slot.items[at]);
            // A length of 0 would never advance, and one past the span would read the next head's
            // items; either ends this head only.
            if (c == 0 || c > end - at)
                break;
            bool same = c == static_cast<uint32_t>(n);
            // Unit 0 of an item holds length and frequency, so unit k lines up with indexes[k].
            for (uint32_t k = 1; same && k < c; ++k)
                same = slot.items[at + k] == indexes[k];
            if (same) {
                if (freq != nullptr)
                    *freq = ftc_phrase_item_freq(slot.items[at]);
                return static_cast<int>(pack(slot_number, h, at - start));
            }
            at += c;
        }
    }
    return -1;
}

const uint8_t* ftc_eldb_find_head(const ftc_task* task, uint32_t key, const ft_table_header* head_table,
                                  const uint8_t* heads)
{
    const uint8_t* found = static_cast<const uint8_t*>(
        ft_bsearch(&key, heads, head_count(head_table), FTC_PHRASE_HEAD_BYTES, ftc_eldb_head_search_func));
    // The halving may land on any head with the key: the first one starts the search.
    while (found != nullptr && found > heads && ftc_phrase_head_first_index(found - FTC_PHRASE_HEAD_BYTES) == key)
        found -= FTC_PHRASE_HEAD_BYTES;
    return found;
}

int ftc_eldb_head_search_func(const void* key, const void* head)
{
    // Negative when the key sorts before the head: key 5 against head 9 gives -4. The search needs
    // heads in ascending order.
    return static_cast<int>(*static_cast<const uint32_t*>(key)) -
           static_cast<int>(ftc_phrase_head_first_index(static_cast<const uint8_t*>(head)));
}

uint32_t ftc_eldb_addr_info_pack(uint32_t slot, uint32_t head, uint32_t offset)
{
    // Slot 2, head 3, offset 5 gives 0x4000000 | 0x6000 | 5 = 0x4006005. The masks keep a field
    // from spilling into its neighbour, but a head of 4096 would wrap to 0, so tables must fit the
    // limits beforehand.
    return (slot & kSlotMask) << kSlotShift | (head & kHeadMask) << kHeadShift | (offset & kOffsetMask);
}

void ftc_eldb_addr_info_unpack(uint32_t id, uint32_t* slot, uint32_t* head, uint32_t* offset)
{
    if (slot != nullptr)
        *slot = id >> kSlotShift;
    if (head != nullptr)
        *head = (id >> kHeadShift) & kHeadMask;
    if (offset != nullptr)
        *offset = id & kOffsetMask;
}
