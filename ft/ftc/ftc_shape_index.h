// Where the words of the shape modes (stroke, wubi, cangjie) lie by the
// beginning of their codes, built by the load inside the instance: a query
// then tests only the words its first input positions allow, instead of the
// whole word table, and offers them in the same ascending word-index order.
#pragma once

#include <cstdint>

struct ftc_task;

// Words of an image the index serves; a larger table is scanned as it is.
constexpr uint32_t FTC_SHAPE_INDEX_WORDS = 32768;
// Entries all modes share; a mode that finds no room left is scanned.
constexpr uint32_t FTC_SHAPE_INDEX_ENTRIES = 65536;

// Buckets: strokes by their first three codes (0..7 each, 0 once the
// strokes end); wubi by the first two letters of the full code (a one-letter
// short code that differs from the first letter also under (short, 0));
// cangjie by the first letter and by the second and the last letter of
// each code form (none: 32).
constexpr uint32_t FTC_STROKE_INDEX_BUCKETS = 8 * 8 * 8;
constexpr uint32_t FTC_WUBI_INDEX_BUCKETS = 26 * 26;
constexpr uint32_t FTC_CANGJIE_INDEX_BUCKETS = 32 * 33;

struct ftc_shape_index {
    // Entry range of bucket b: starts[b] .. starts[b + 1]; all zero when unbuilt.
    uint32_t stroke_starts[FTC_STROKE_INDEX_BUCKETS + 1];
    uint32_t wubi_starts[FTC_WUBI_INDEX_BUCKETS + 1];
    uint32_t cangjie_starts[FTC_CANGJIE_INDEX_BUCKETS + 1];
    uint32_t stroke_built, wubi_built, cangjie_built;
    uint32_t used;  // entries taken
    uint16_t entries[FTC_SHAPE_INDEX_ENTRIES];  // word indexes, ascending within a bucket
    uint64_t marks[FTC_SHAPE_INDEX_WORDS / 64];  // a query's words of several buckets
};

// Indexes each shape mode the instance serves; a mode that does not fit stays unindexed.
void ftc_shape_index_build(ftc_task* task);

// Hands visit every word below limit that the current input of the query's
// mode could match, once, in ascending order, and answers 1; answers 0
// (nothing visited) when the mode has no index or its first positions do not
// narrow the words (wildcards only, a leading separator), so the caller scans.
int ftc_shape_index_words(ftc_task* task, uint32_t limit, void (*visit)(ftc_task*, uint32_t, void*), void* context);
