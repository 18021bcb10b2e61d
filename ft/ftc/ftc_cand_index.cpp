/*
 * Keeps, by slot number, two binary heaps with the weakest item at the root and a hash table whose
 * chains run through per-slot arrays. Heap changes go through place, so every slot knows its
 * position and can be removed or re-sorted without a search. Removal relies on the class,
 * position, kind and key stored when the slot was entered, so a slot must be pushed or added
 * before it is updated or removed. Clearing the index comes before its first use.
 */
#include "ft/ftc/ftc_cand_index.h"

#include <cstring>

namespace {

// a stands before b in a heap: it is the weaker, or of two equal items the earlier slot.
bool before(const ftc_cand_item* items, uint32_t a, uint32_t b)
{
    const ftc_cand_item& x = items[a];
    const ftc_cand_item& y = items[b];
    // With equal sort keys the higher id counts as weaker: ids 9 and 7 at key 5 put the item with
    // id 9 nearer the root.
    if (x.sort_key != y.sort_key)
        return x.sort_key < y.sort_key;
    if (x.id != y.id)
        return x.id > y.id;
    return a < b;
}

// Writes both directions at once, which keeps heap_pos[heap[c][i]] == i; removal depends on it.
void place(ftc_cand_index* index, int c, uint32_t at, uint16_t slot)
{
    index->heap[c][at] = slot;
    index->heap_pos[slot] = static_cast<uint16_t>(at);
}

void sift_up(ftc_cand_index* index, const ftc_cand_item* items, int c, uint32_t at)
{
    // The moving slot is held aside while parents slide down, and is written once where it comes
    // to rest.
    uint16_t slot = index->heap[c][at];
    while (at > 0) {
        uint32_t parent = (at - 1) / 2;
        if (!before(items, slot, index->heap[c][parent]))
            break;
        place(index, c, at, index->heap[c][parent]);
        at = parent;
    }
    place(index, c, at, slot);
}

void sift_down(ftc_cand_index* index, const ftc_cand_item* items, int c, uint32_t at)
{
    uint32_t n = index->heap_count[c];
    uint16_t slot = index->heap[c][at];
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= n)
            break;
        // The weaker child must move up, or it would end below its stronger sibling.
        if (child + 1 < n && before(items, index->heap[c][child + 1], index->heap[c][child]))
            ++child;
        if (!before(items, index->heap[c][child], slot))
            break;
        place(index, c, at, index->heap[c][child]);
        at = child;
    }
    place(index, c, at, slot);
}

uint32_t bucket_of(uint8_t kind, uint32_t key)
{
    // The product wraps at 32 bits and its top 10 bits pick the bucket. Different pairs may share
    // one, so lookups still compare kind and key.
    return ((key ^ kind) * 2654435761u) >> (32 - 10);
}
static_assert(FTC_CAND_BUCKETS == 1u << 10, "bucket_of gives 10 bits");

bool chained(uint8_t kind)
{
    return kind == FTC_DUP_CHAR || kind == FTC_DUP_TEXT;
}

}  // namespace

void ftc_cand_index_clear(ftc_cand_index* index)
{
    // The per-slot arrays keep stale values, which the zero counts and empty buckets make
    // unreachable.
    index->heap_count[0] = index->heap_count[1] = 0;
    index->later_count = 0;
    std::memset(index->bucket, 0, sizeof(index->bucket));
}

void ftc_cand_heap_push(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot, bool multi)
{
    int c = multi ? 1 : 0;
    index->heap_class[slot] = static_cast<uint8_t>(c);
    uint32_t at = index->heap_count[c]++;
    place(index, c, at, static_cast<uint16_t>(slot));
    sift_up(index, items, c, at);
}

void ftc_cand_heap_remove(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot)
{
    int c = index->heap_class[slot];
    uint32_t at = index->heap_pos[slot];
    // The count drops first, so that the sifts below already work on the shortened heap.
    uint32_t last = --index->heap_count[c];
    if (at == last)
        return;
    uint16_t moved = index->heap[c][last];
    place(index, c, at, moved);
    // The moved slot may come from another subtree and be weaker than its new parent, so both
    // directions are tried; at most one moves it.
    sift_up(index, items, c, at);
    sift_down(index, items, c, index->heap_pos[moved]);
}

void ftc_cand_heap_update(ftc_cand_index* index, const ftc_cand_item* items, uint32_t slot, bool multi)
{
    int c = multi ? 1 : 0;
    if (index->heap_class[slot] != c) {
        // This works although the item was already overwritten, since removal finds the slot by
        // its stored class and position.
        ftc_cand_heap_remove(index, items, slot);
        ftc_cand_heap_push(index, items, slot, multi);
        return;
    }
    sift_up(index, items, c, index->heap_pos[slot]);
    sift_down(index, items, c, index->heap_pos[slot]);
}

int ftc_cand_heap_weakest(const ftc_cand_index* index, const ftc_cand_item* items, int only_class)
{
    int single = index->heap_count[0] > 0 ? index->heap[0][0] : -1;
    int multi = index->heap_count[1] > 0 ? index->heap[1][0] : -1;
    if (only_class == 1)
        return single;
    if (only_class == 2)
        return multi;
    // With one heap empty the other's root wins; with both empty this yields -1.
    if (single < 0 || multi < 0)
        return single < 0 ? multi : single;
    return before(items, static_cast<uint32_t>(single), static_cast<uint32_t>(multi)) ? single : multi;
}

void ftc_cand_table_add(ftc_cand_index* index, uint32_t slot, uint8_t kind, uint32_t key)
{
    index->kind[slot] = kind;
    index->key[slot] = key;
    if (kind == FTC_DUP_TEXT_LATER)
        ++index->later_count;
    // A postponed text is counted but not linked, so table walks do not meet it.
    if (!chained(kind))
        return;
    uint16_t& head = index->bucket[bucket_of(kind, key)];
    index->next[slot] = head;
    // Links hold slot + 1 because 0 ends a chain: slot 0 is stored as 1.
    head = static_cast<uint16_t>(slot + 1);
}

void ftc_cand_table_remove(ftc_cand_index* index, uint32_t slot)
{
    uint8_t kind = index->kind[slot];
    index->kind[slot] = FTC_DUP_NONE;
    if (kind == FTC_DUP_TEXT_LATER)
        --index->later_count;
    if (!chained(kind))
        return;
    // Following the address of each link lets the bucket head and a middle link be rewritten
    // alike. With a chain of slots 5 and 2, removing 2 copies next[2] into next[5].
    uint16_t* link = &index->bucket[bucket_of(kind, index->key[slot])];
    while (*link != 0 && *link != slot + 1)
        link = &index->next[*link - 1];
    if (*link != 0)
        *link = index->next[slot];
}

int ftc_cand_table_next(const ftc_cand_index* index, uint8_t kind, uint32_t key, int after)
{
    uint16_t link = after < 0 ? index->bucket[bucket_of(kind, key)] : index->next[after];
    for (; link != 0; link = index->next[link - 1]) {
        uint32_t slot = link - 1u;
        // For texts an equal key means only an equal hash, not an equal text.
        if (index->kind[slot] == kind && index->key[slot] == key)
            return static_cast<int>(slot);
    }
    return -1;
}

uint32_t ftc_cand_text_hash(const uint16_t* text)
{
    uint32_t h = 2166136261u;
    for (; *text != 0; ++text)
        h = (h ^ *text) * 16777619u;
    return h;
}
