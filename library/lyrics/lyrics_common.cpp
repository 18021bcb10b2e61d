/*
 * Holds a track's lyrics in two forms and lays them out for drawing. Timed lines sit in a doubly
 * linked list sorted by time; each display pass finds the line for the current playtime, fills a
 * page of wrapped rows from it, and on later passes only highlights rows whose time has come,
 * until the page has to turn. Untimed text is loaded into a shared buffer and split once into a
 * table of lines that already fit the width. All state is global, so the display functions depend
 * on what the playtime and redraw setters left behind.
 */
#include "library/lyrics/lyrics_common.h"

#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_process.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Owned here and sized in bytes, although it is addressed in 16-bit units; the splitter halves the
// size to get its unit count.
unsigned short* Lyrics_Buffer = nullptr;
int Lyrics_Buffer_Size = 0;
lyrics_sync_line* lyrics_sync_line_first = nullptr;
lyrics_sync_line* lyrics_sync_line_last = nullptr;
lyrics_sync_line* lyrics_sync_line_current = nullptr;
uint32_t lyrics_playtime_cur = 0;
uint32_t lyrics_playtime_pre = 0;
int lyrics_redraw = 0;
lyrics_sync_display_data_t lyrics_sync_display_data;
lyrics_unsync_data_t lyrics_unsync_data;

namespace {

constexpr unsigned short kCR = 0x000D;
constexpr unsigned short kLF = 0x000A;
constexpr int kMaxWrapBreaks = 23;  // 24 segments, a page's worth of rows

// Counts nodes only. Further texts stored under an existing time don't raise it, so
// LYRICS_MAX_LINES limits distinct times.
int sync_line_count = 0;  // nodes of the synchronised list

int unit_width(unsigned short unit) { return lyrics_process_drawtext_get_textwidth(&unit, 1); }

// Forward walk from `from` while the next line is not after t.
lyrics_sync_line* walk_to(lyrics_sync_line* from, uint32_t t)
{
    // The start line is returned even when its own time is after t, so a search before the first
    // line yields that first line.
    lyrics_sync_line* line = from;
    while (line->next != nullptr && line->next->time_ms <= t)
        line = line->next;
    return line;
}

// The line search of a display pass; *same when a search from the current
// line ends on it again.
lyrics_sync_line* find_line(uint32_t t, bool from_first, bool* same)
{
    *same = false;
    if (lyrics_sync_line_first == nullptr)
        return nullptr;
    if (from_first)
        return walk_to(lyrics_sync_line_first, t);
    lyrics_sync_line* start = lyrics_sync_line_current != nullptr ? lyrics_sync_line_current : lyrics_sync_line_first;
    // The walk only goes forward. A time before the current line gives null, the callers then
    // reset the current line, and the next search begins at the head of the list.
    if (t < start->time_ms && start != lyrics_sync_line_first)
        return nullptr;
    lyrics_sync_line* found = walk_to(start, t);
    *same = found == lyrics_sync_line_current;
    return found;
}

int text_units(const unsigned short* text)
{
    int n = 0;
    while (n < LYRICS_SYNC_SLOT_UNITS - 1 && text[n] != 0)
        ++n;
    return n;
}

// Fills the page from the given line onward, slot by slot and row by row, until max_rows is
// reached or the list ends. It also records the times page_stays needs to decide when the page
// turns. The memset drops the highlight flags of the previous page.
void layout_page(lyrics_sync_line* from)
{
    lyrics_sync_display_data_t& d = lyrics_sync_display_data;
    std::memset(&d, 0, sizeof d);
    d.page_time = from->time_ms;
    const int max_rows = std::clamp(lyrics_status.config.max_line_num, 1, LYRICS_MAX_ROWS);
    const int limit = lyrics_status.config.line_width;
    int rows = 0;
    bool cut = false;
    for (lyrics_sync_line* line = from; line != nullptr; line = line->next) {
        d.last_line_time = line->time_ms;
        for (int s = 0; s < line->text_count && s < LYRICS_SYNC_TEXT_SLOTS; ++s) {
            const unsigned short* text = line->texts[s];
            int len = text_units(text);
            if (len == 0) {
                cut = false;
                continue;
            }
            // A text that is only a line break is skipped while the page is empty, so a page never
            // opens with a blank row; further down it keeps its row as a gap.
            if (len == 2 && text[0] == kCR && text[1] == kLF && rows == 0)
                continue;
            // Holds the unit index at which each row begins. A row ends where the next begins, and
            // the last one ends at len.
            int starts[kMaxWrapBreaks + 2];
            int segments = 1;
            starts[0] = 0;
            int width = unit_width(text[0]);
            int breaks = 0;
            if (width >= limit) {
                starts[segments++] = 0;
                breaks = 1;
                width = 0;
            }
            for (int k = 1; k < len; ++k) {
                width += unit_width(text[k]);
                if (breaks < kMaxWrapBreaks && width >= limit) {
                    starts[segments++] = k;
                    ++breaks;
                    width = 0;
                }
            }
            int placed = 0;
            for (int i = 0; i < segments && rows < max_rows; ++i, ++placed) {
                int end = i + 1 < segments ? starts[i + 1] : len;
                d.row_time[rows] = line->time_ms;
                d.row_length[rows] = end - starts[i];
                // The row points into the list node instead of copying the text, so page data is
                // usable only as long as the nodes exist.
                d.row_text[rows] = text + starts[i];
                ++rows;
            }
            // A wrapped text whose later rows fell off the page marks the page as cut, so that it
            // turns early and that line is laid out again from its first row.
            if (placed < segments && segments > 1)
                cut = true;
            else if (placed == segments)
                cut = false;
        }
        if (rows == max_rows) {
            // With no following line, the line's own time is stored. Equal next_page_time and
            // last_line_time is how page_stays recognises the end of the lyrics.
            d.next_page_time = line->next != nullptr ? line->next->time_ms : line->time_ms;
            d.page_complete = cut ? 0 : 1;
            break;
        }
        if (line->next == nullptr) {
            d.next_page_time = line->time_ms;
            d.page_complete = 1;
            break;
        }
    }
    lyrics_process_clear();
    d.row_count = rows;
    if (rows > 0) {
        int lengths[LYRICS_MAX_ROWS];
        std::copy(d.row_length, d.row_length + rows, lengths);
        lyrics_process_drawtext_draw_textlines(rows, d.row_text, lengths, 1);
    }
}

// Tells whether the page on screen still serves time t. Take a last line at 5000 and a next page
// at 9000: a complete page stays through 8999, while a cut one stays only through 4999, so the
// line at 5000 can open a new page. A complete page at the end of the list stays for good.
bool page_stays(uint32_t t)
{
    const lyrics_sync_display_data_t& d = lyrics_sync_display_data;
    bool at_end = d.next_page_time == d.last_line_time && d.page_complete == 1;
    return at_end || ((t <= d.last_line_time || t < d.next_page_time) &&
                      (t < d.last_line_time || d.next_page_time == d.last_line_time || d.page_complete == 1));
}

// Appends a copy of the text, growing the table to 64 entries first and by 32 after that. The
// count rises only once the copy exists, so the cleanup loop never meets an entry without its own
// text.
bool store_unsync_line(const unsigned short* text, int count, int* capacity)
{
    lyrics_unsync_data_t& u = lyrics_unsync_data;
    if (u.line_count >= LYRICS_MAX_LINES)
        return false;
    if (u.line_count == *capacity) {
        int grown = *capacity == 0 ? 64 : *capacity + 32;
        auto* lines = static_cast<lyrics_unsync_line*>(std::realloc(u.lines, sizeof(lyrics_unsync_line) * grown));
        // A failed realloc leaves the old block valid, so the lines stored so far are kept.
        if (lines == nullptr)
            return false;
        u.lines = lines;
        *capacity = grown;
    }
    if (lyrics_common_unsync_add_line(text, count, &u.lines[u.line_count]) != 1)
        return false;
    ++u.line_count;
    return true;
}

}  // namespace

int lyrics_utf16_len(const unsigned short* text)
{
    if (text == nullptr)
        return 0;
    int n = 0;
    // The scan gives up after 10240 units, which bounds the result for text without a terminator.
    while (n < 10240 && text[n] != 0)
        ++n;
    return n;
}

// Any earlier buffer is released first, even when the request is then refused. The size stays 0
// after success, and the splitter does nothing until it has been set to the number of bytes
// loaded.
int lyrics_common_alloc_buffer(int bytes)
{
    lyrics_common_clearbuffer();
    if (bytes <= 0)
        return 0;
    // One spare unit keeps every text 0-terminated whatever its size.
    Lyrics_Buffer = static_cast<unsigned short*>(std::calloc(static_cast<size_t>(bytes) + 2, 1));
    if (Lyrics_Buffer == nullptr)
        return 0;
    Lyrics_Buffer_Size = 0;
    return 1;
}

// Keeps the list sorted while accepting lines in any order. The search runs back from the tail, so
// input already in time order finds its place at once.
int lyrics_common_sync_insert_line(uint32_t time_ms, const unsigned short* text, int bytes)
{
    if (text == nullptr || bytes < 0)
        return 0;
    lyrics_sync_line* at = lyrics_sync_line_last;
    while (at != nullptr && at->time_ms > time_ms)
        at = at->prev;
    // Longer text is truncated one unit short of the slot; the zeroed node then supplies the
    // terminator.
    const int copy = std::min(bytes, (LYRICS_SYNC_SLOT_UNITS - 1) * 2);
    if (at != nullptr && at->time_ms == time_ms) {
        // Texts sharing a time go into the slots of one node, up to half the configured rows. With
        // max_line_num 5 that is 2 texts, and a third is refused.
        int slots = std::max(1, lyrics_status.config.max_line_num / 2);
        slots = std::min(slots, LYRICS_SYNC_TEXT_SLOTS);
        if (at->text_count >= slots)
            return 0;
        std::memcpy(at->texts[at->text_count], text, copy);
        ++at->text_count;
        return 1;
    }
    if (sync_line_count >= LYRICS_MAX_LINES)
        return 0;
    auto* node = static_cast<lyrics_sync_line*>(std::calloc(1, sizeof(lyrics_sync_line)));
    if (node == nullptr)
        return 0;
    ++sync_line_count;
    node->time_ms = time_ms;
    node->text_count = 1;
    std::memcpy(node->texts[0], text, copy);
    // A null predecessor means the new time is the earliest, so the node goes in front of the old
    // head.
    node->prev = at;
    node->next = at != nullptr ? at->next : lyrics_sync_line_first;
    if (node->next != nullptr)
        node->next->prev = node;
    else
        lyrics_sync_line_last = node;
    if (at != nullptr)
        at->next = node;
    else
        lyrics_sync_line_first = node;
    return 1;
}

// Null has two meanings here: no line was found, which also resets the current line, or the search
// ended on the current line again, which leaves it set. A search from the first line always
// reports its result.
lyrics_sync_line* lyrics_common_sync_search_line(uint32_t time_ms, int from_first)
{
    bool same = false;
    lyrics_sync_line* found = find_line(time_ms, from_first != 0, &same);
    if (found == nullptr) {
        lyrics_sync_line_current = nullptr;
        return nullptr;
    }
    if (same)
        return nullptr;
    lyrics_sync_line_current = found;
    return found;
}

void lyrics_common_sync_remove_all_lines()
{
    lyrics_sync_line* line = lyrics_sync_line_first;
    while (line != nullptr) {
        lyrics_sync_line* next = line->next;
        std::free(line);
        line = next;
    }
    lyrics_sync_line_first = lyrics_sync_line_last = lyrics_sync_line_current = nullptr;
    sync_line_count = 0;
}

void lyrics_common_sync_init_time()
{
    lyrics_redraw = 1;
    lyrics_playtime_cur = 0;
    lyrics_playtime_pre = 0;
}

// The redraw flag lets the next pass accept a time earlier than the last one handled and search
// from the head, which is what a jump backwards needs.
void lyrics_common_sync_set_redraw(uint32_t t)
{
    lyrics_redraw = 1;
    lyrics_playtime_cur = t;
}

void lyrics_common_sync_set_playtime(uint32_t t) { lyrics_playtime_cur = t; }

void lyrics_common_sync_set_after_display(uint32_t t)
{
    lyrics_playtime_pre = t;
    lyrics_redraw = 0;
}

void lyrics_common_sync_init_display_data() { std::memset(&lyrics_sync_display_data, 0, sizeof lyrics_sync_display_data); }

void lyrics_common_sync_draw_wave_lines(uint32_t t)
{
    lyrics_sync_display_data_t& d = lyrics_sync_display_data;
    if (d.row_count <= 0 || d.row_time[0] > t)
        return;
    bool drawn = false;
    // Rows follow the sorted list, so the first row still in the future ends the loop. The
    // highlight flag makes each row draw once per page, and the overlay is refreshed once for the
    // whole batch.
    for (int r = 0; r < d.row_count && r < LYRICS_MAX_ROWS && d.row_time[r] <= t; ++r) {
        if (d.row_length[r] > 0 && d.row_highlighted[r] == 0) {
            lyrics_process_drawtext_draw_wavelyrics_by_linepos(d.row_count, r, d.row_text[r], d.row_length[r]);
            d.row_highlighted[r] = 1;
            drawn = true;
        }
    }
    if (drawn)
        lyrics_process_drawtext_update_overlay_buffer();
}

// Runs one display pass for the stored playtime. Without a redraw request, a time not later than
// the last handled one is ignored. A request at time 0 stays pending until the playtime moves on.
void lyrics_common_sync_display()
{
    const uint32_t t = lyrics_playtime_cur;
    if (t <= lyrics_playtime_pre && (lyrics_redraw == 0 || t == 0))
        return;
    // A page shown ahead of its first line fails the page_time test, but the search then lands on
    // the same line and nothing is drawn again.
    if (lyrics_redraw == 0 && t >= lyrics_sync_display_data.page_time && page_stays(t)) {
        lyrics_common_sync_draw_wave_lines(t);
        lyrics_playtime_pre = t;
        return;
    }
    bool same = false;
    lyrics_sync_line* found = find_line(t, lyrics_redraw != 0, &same);
    if (found == nullptr) {
        lyrics_sync_line_current = nullptr;
        if (lyrics_redraw != 0 && t != 0)
            lyrics_process_clear();
    } else if (!(same && lyrics_redraw == 0)) {
        lyrics_sync_line_current = found;
        layout_page(found);
    }
    lyrics_redraw = 0;
    lyrics_playtime_pre = t;
}

void lyrics_common_clearbuffer()
{
    std::free(Lyrics_Buffer);
    Lyrics_Buffer = nullptr;
    Lyrics_Buffer_Size = 0;
}

void lyrics_common_unsync_remove_all_lines()
{
    // Each text is a separate allocation and must go before the table that points to it. Null
    // pointer and zero count afterwards make a repeated call harmless.
    for (int i = 0; i < lyrics_unsync_data.line_count; ++i)
        std::free(lyrics_unsync_data.lines[i].text);
    std::free(lyrics_unsync_data.lines);
    lyrics_unsync_data.lines = nullptr;
    lyrics_unsync_data.line_count = 0;
}

void lyrics_common_init()
{
    lyrics_common_sync_remove_all_lines();
    lyrics_common_unsync_remove_all_lines();
    lyrics_common_clearbuffer();
}

void lyrics_common_deinit() { lyrics_common_init(); }

// Gives the caller an owned, 0-terminated copy; count is in units, not bytes.
int lyrics_common_unsync_add_line(const unsigned short* text, int count, lyrics_unsync_line* out)
{
    if (text == nullptr || out == nullptr || count < 0)
        return 0;
    auto* copy = static_cast<unsigned short*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(unsigned short)));
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, text, static_cast<size_t>(count) * sizeof(unsigned short));
    out->length = count;
    out->text = copy;
    return 1;
}

// Breaks the buffer at line ends and, where a line grows too wide, at its last space. Replaces the
// previous table and returns 1 only if at least one line was stored.
int lyrics_common_unsync_split_lyrics()
{
    if (Lyrics_Buffer == nullptr || Lyrics_Buffer_Size <= 1)
        return 0;
    lyrics_common_unsync_remove_all_lines();
    unsigned short* u = Lyrics_Buffer;
    const int units = Lyrics_Buffer_Size / 2;
    const int limit = lyrics_status.config.line_width_unsync;
    int capacity = 0;
    // n counts the units of the line being built, and space is the offset of its last blank from
    // start. Zero means no usable break, which also covers a blank in first position.
    int start = 0, n = 0, width = 0, space = 0;
    int i = 0;
    auto restart = [&](int at) {
        start = at;
        n = 0;
        width = 0;
        space = 0;
    };
    while (i < units) {
        unsigned short c = u[i];
        if (c == 0) {
            break;
        }
        if (c == kCR && i + 1 < units && u[i + 1] == kLF) {
            // An empty line stores its line-break units as text, so it still occupies an entry in
            // the table.
            store_unsync_line(n > 0 ? u + start : u + i, n > 0 ? n : 2, &capacity);
            i += 2;
            restart(i);
            continue;
        }
        if (c == kLF || c == kCR) {
            store_unsync_line(n > 0 ? u + start : u + i, n > 0 ? n : 1, &capacity);
            ++i;
            restart(i);
            continue;
        }
        if (c == 0x0009) {
            // The tab is overwritten in the buffer itself, because the stored line is copied from
            // there later.
            u[i] = 0x0020;
            c = 0x0020;
        }
        if (c == 0x0020)
            space = n;
        int w = unit_width(c);
        if (width + w < limit || n == 0) {
            // A unit wider than the whole line still takes a line of its own.
            ++n;
            width += w;
            ++i;
            continue;
        }
        if (space > 0) {
            store_unsync_line(u + start, space, &capacity);
            // Scanning resumes just after the blank, which belongs to neither line. With a limit
            // of 6 and units of width 1, "abc def" overflows at "e"; "abc" is stored and the scan
            // goes back to "d".
            i = start + space + 1;
            restart(i);
        } else {
            // With no blank to break at, the line is cut before the current unit, which becomes
            // the first unit of the next line.
            store_unsync_line(u + start, n, &capacity);
            restart(i);
            n = 1;
            width = w;
            ++i;
        }
    }
    if (n > 0)
        store_unsync_line(u + start, n, &capacity);
    // Nothing stored can still mean an allocated table, so it is freed here; this also keeps a
    // size of zero from reaching realloc below.
    if (lyrics_unsync_data.line_count == 0) {
        lyrics_common_unsync_remove_all_lines();
        return 0;
    }
    auto* fitted = static_cast<lyrics_unsync_line*>(
        std::realloc(lyrics_unsync_data.lines, sizeof(lyrics_unsync_line) * lyrics_unsync_data.line_count));
    // If trimming the table fails, the larger block remains in use.
    if (fitted != nullptr)
        lyrics_unsync_data.lines = fitted;
    return 1;
}

int lyrics_common_unsync_get_line_count() { return lyrics_unsync_data.line_count; }

// Returns the length in units and lends the stored text, which lasts until the table is cleared or
// rebuilt. A bad index gives length 0 and a null text.
int lyrics_common_unsync_get_line_text(int index, const unsigned short** out)
{
    if (index < 0 || index >= lyrics_unsync_data.line_count) {
        if (out != nullptr)
            *out = nullptr;
        return 0;
    }
    if (out != nullptr)
        *out = lyrics_unsync_data.lines[index].text;
    return lyrics_unsync_data.lines[index].length;
}
