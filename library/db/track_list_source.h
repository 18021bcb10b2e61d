// Track-list sources: cue sheets and M3U lists found by the storage scan,
// embedded sheets and disc images reported by the tag scan, and the pass at
// the end of a build that reads every source, parses it and makes its
// virtual entries, each track bound to its audio file in the file database.
// The library build thread alone calls these, while the UI is paused.
#pragma once

#include <cstdint>

constexpr int TLIST_MAX_TEXT_BYTES = 1048576;  // a sheet or list read whole
constexpr int TLIST_TRIM_BYTES = 512;          // the work copy of a FILE name

// A cue sheet (ext 23) or an M3U list (ext 24) met by the scan: a source of
// kind 0 or 2. 0, or -1 when the source array cannot grow.
int KQ_CUE_add_file_info_not_embedded(int storage, const char* path, const char* folder, int ext);
// A disc image (kind 1), or a music file the tag scan read with a sheet at
// cue_offset (kind 0, is_new 1), or skipped as unchanged (kind 0, is_new 0:
// the unused spare of that path is taken over; without one nothing is added).
// A storage keeps one embedded source per path: one already there is kept,
// taking the new offset and size with is_new 1. 0, or -1 when the source
// array cannot grow.
int TLIST_add_file_info_embedded(int storage, int kind, const char* path, const char* folder, int is_new,
                                 int32_t cue_offset, int32_t cue_size);

// Copies the embedded sources (sheets in audio files, disc images) into a new
// spare list, each unused; the sources stay. Storage 2: both. 0 or -1.
int KQ_CUE_move_file_info_to_spare(int storage);
int KQ_CUE_move_file_info_to_spare_all();

// Parses every source of a storage when its parse flag is set, rebuilds its
// states and entries, frees the spares and writes the list-source file when
// its store flag is set. Nothing but the file while the storage was just
// handed to a USB host. Storage 2: both. 0.
int KQ_CUE_parse_all_and_make_other_info(int storage);
int KQ_CUE_parse_all_and_make_other_info_all();

// Read one source's text and parse it; the outcome is its state and list. 0.
int KQ_CUE_parse(int storage, int source);
int KQ_M3U_parse(int storage, int source);

// Makes the list entry of a source at next_entry and its track entries after
// it, binding each track to its audio file; the entry after them.
int KQ_CUE_make_db_index(int storage, int source, int track_count, int next_entry);

// Cuts trailing blanks in place; the text after its leading blanks, or null
// for a null, empty or all-blank text.
char* TLIST_trim(char* text);
