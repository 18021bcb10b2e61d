// Lyrics in memory: the text store of the current source, the list of
// time-synchronised lines, the page of rows now on the overlay, and the
// unsynchronised text split into lines for the movie. The synchronised
// display pass turns pages and highlights rows as the play time advances.
#pragma once

#include <cstdint>

// Whole text of the current source, UTF-16LE, zero-filled heap block.
extern unsigned short* Lyrics_Buffer;
extern int Lyrics_Buffer_Size;  // bytes

constexpr int LYRICS_SYNC_TEXT_SLOTS = 12;
constexpr int LYRICS_SYNC_SLOT_UNITS = 128;  // 127 units and a 0 unit
constexpr int LYRICS_MAX_ROWS = 24;
// Lines a source may store (synchronised times, unsynchronised lines): a
// stored time takes 3 KB, and a damaged file holds as many as it has bytes
// for. Real lyrics have a few hundred lines.
constexpr int LYRICS_MAX_LINES = 4096;

struct lyrics_sync_line {
    uint32_t time_ms;
    int32_t text_count;
    unsigned short texts[LYRICS_SYNC_TEXT_SLOTS][LYRICS_SYNC_SLOT_UNITS];
    lyrics_sync_line* prev;
    lyrics_sync_line* next;
};
static_assert(sizeof(lyrics_sync_line::texts[0]) == 256, "256-byte slots");

extern lyrics_sync_line* lyrics_sync_line_first;
extern lyrics_sync_line* lyrics_sync_line_last;
extern lyrics_sync_line* lyrics_sync_line_current;
extern uint32_t lyrics_playtime_cur;
extern uint32_t lyrics_playtime_pre;
extern int lyrics_redraw;

struct lyrics_sync_display_data_t {
    int32_t row_count;
    int32_t page_complete;
    uint32_t page_time;
    uint32_t last_line_time;
    uint32_t next_page_time;
    uint32_t row_time[LYRICS_MAX_ROWS];
    int32_t row_length[LYRICS_MAX_ROWS];
    const unsigned short* row_text[LYRICS_MAX_ROWS];
    int32_t row_highlighted[LYRICS_MAX_ROWS];
};
extern lyrics_sync_display_data_t lyrics_sync_display_data;

struct lyrics_unsync_line {
    int32_t length;  // UTF-16 units
    unsigned short* text;
};
struct lyrics_unsync_data_t {
    int32_t line_count;
    lyrics_unsync_line* lines;
};
extern lyrics_unsync_data_t lyrics_unsync_data;

// Units up to the first 0 unit, at most 10240; 0 for null.
int lyrics_utf16_len(const unsigned short* text);

// Frees the text store and allocates it again, zero-filled; 1, or 0 when out
// of memory (the store is then empty).
int lyrics_common_alloc_buffer(int bytes);

int lyrics_common_sync_insert_line(uint32_t time_ms, const unsigned short* text, int bytes);
lyrics_sync_line* lyrics_common_sync_search_line(uint32_t time_ms, int from_first);
void lyrics_common_sync_remove_all_lines();
void lyrics_common_sync_init_time();
void lyrics_common_sync_set_redraw(uint32_t t);
void lyrics_common_sync_set_playtime(uint32_t t);
void lyrics_common_sync_set_after_display(uint32_t t);
void lyrics_common_sync_init_display_data();
void lyrics_common_sync_display();
void lyrics_common_sync_draw_wave_lines(uint32_t t);

void lyrics_common_init();
void lyrics_common_deinit();
void lyrics_common_clearbuffer();
void lyrics_common_unsync_remove_all_lines();

int lyrics_common_unsync_split_lyrics();
int lyrics_common_unsync_get_line_count();
int lyrics_common_unsync_get_line_text(int index, const unsigned short** out);
int lyrics_common_unsync_add_line(const unsigned short* text, int count, lyrics_unsync_line* out);
