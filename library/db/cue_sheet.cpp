// Cue sheets: the disc, track, CD-TEXT and REM records and the time helpers.
// The parser itself is cue_sheet_scan.l and cue_sheet_parse.y.
#include "library/db/cue_sheet.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds, fills and releases the in-memory records of a cue sheet. A disc owns its tracks, and
// disc and track each own a CD-TEXT table, a REM table and their strings, so deleting the disc
// frees everything beneath it. Records start zeroed, and text setters store their own copy through
// one shared helper. Getters hand out the stored pointers, which hold only until the text is
// replaced or its owner deleted. Setters and getters accept a null record. The time helpers work
// at 75 frames per second.
char* copy_of(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return strdup(text);
}

// Copies the new text before freeing the old one, so the argument may even be the slot's current
// string. A null text clears the slot.
void replace_text(char** slot, const char* text)
{
    char* copy = copy_of(text);
    if (text != nullptr && copy == nullptr)
        return;  // out of memory: the old text stays
    std::free(*slot);
    *slot = copy;
}

// One CD-TEXT type with the key printed for a disc and for a track. They differ only for
// PTI_UPC_ISRC: UPC_EAN on a disc, ISRC on a track.
struct cdtext_key {
    int pti;
    const char* disc;
    const char* track;
};

// Searched by type, so the order of the rows does not matter. A type without a row has no key, and
// cdtext_dump leaves it out.
constexpr cdtext_key cdtext_keys[] = {
    {PTI_TITLE, "TITLE", "TITLE"},
    {PTI_PERFORMER, "PERFORMER", "PERFORMER"},
    {PTI_SONGWRITER, "SONGWRITER", "SONGWRITER"},
    {PTI_COMPOSER, "COMPOSER", "COMPOSER"},
    {PTI_ARRANGER, "ARRANGER", "ARRANGER"},
    {PTI_MESSAGE, "MESSAGE", "MESSAGE"},
    {PTI_DISC_ID, "DISC_ID", "DISC_ID"},
    {PTI_GENRE, "GENRE", "GENRE"},
    {PTI_TOC_INFO1, "TOC_INFO1", "TOC_INFO1"},
    {PTI_TOC_INFO2, "TOC_INFO2", "TOC_INFO2"},
    {PTI_UPC_ISRC, "UPC_EAN", "ISRC"},
    {PTI_SIZE_INFO, "SIZE_INFO", "SIZE_INFO"},
};

}  // namespace

// ---------------------------------------------------------------------------
// CD-TEXT and REM

cue_cdtext* cdtext_init()
{
    // Zeroed memory leaves each value null, which the other functions read as "not set".
    auto* table = static_cast<cue_cdtext*>(std::calloc(1, sizeof(cue_cdtext)));
    if (table == nullptr)
        return nullptr;
    // The bound includes the PTI_END slot, but cdtext_set and cdtext_get refuse that type.
    for (int i = 0; i <= PTI_END; i++) {
        table->items[i].pti = i;
        // The range test depends on the numeric order of the PTI_ constants, so renumbering them
        // could change which items get format 1.
        table->items[i].format = (i >= PTI_DISC_ID && i <= PTI_TOC_INFO2) || i == PTI_SIZE_INFO ? 1 : 0;
    }
    return table;
}

void cdtext_delete(cue_cdtext* cdtext)
{
    if (cdtext == nullptr)
        return;
    for (auto& item : cdtext->items)
        std::free(item.value);
    std::free(cdtext);
}

// Gives 0 when no item has a value or the table is null, and -1 as soon as one has. rem_is_emtpy
// answers 1 for empty and 0 otherwise, so the two results cannot be tested the same way.
int cdtext_is_empty(const cue_cdtext* cdtext)
{
    if (cdtext == nullptr)
        return 0;
    for (const auto& item : cdtext->items)
        if (item.value != nullptr)
            return -1;
    return 0;
}

// A null value is ignored rather than clearing the item; setting a type again replaces its text.
void cdtext_set(int pti, const char* value, cue_cdtext* cdtext)
{
    if (cdtext == nullptr || value == nullptr || pti < 0 || pti >= PTI_END)
        return;
    replace_text(&cdtext->items[pti].value, value);
}

// The text stays owned by the table, so the caller must not free it. Null means either an unset
// item or a type out of range.
const char* cdtext_get(int pti, const cue_cdtext* cdtext)
{
    if (cdtext == nullptr || pti < 0 || pti >= PTI_END)
        return nullptr;
    return cdtext->items[pti].value;
}

const char* cdtext_get_key(int pti, int is_track)
{
    for (const cdtext_key& key : cdtext_keys)
        if (key.pti == pti)
            return is_track != 0 ? key.track : key.disc;
    return nullptr;
}

void cdtext_dump(const cue_cdtext* cdtext, int is_track)
{
    if (cdtext == nullptr)
        return;
    for (int i = 0; i < PTI_END; i++) {
        const char* key = cdtext_get_key(i, is_track);
        const char* value = cdtext_get(i, cdtext);
        if (key != nullptr && value != nullptr)
            std::printf("%s: %s\n", key, value);
    }
}

cue_rem* rem_new()
{
    auto* table = static_cast<cue_rem*>(std::calloc(1, sizeof(cue_rem)));
    if (table == nullptr)
        return nullptr;
    // Each slot records its own number as its type; the REM_END slot is included, though rem_set
    // and rem_get refuse it.
    for (int i = 0; i <= REM_END; i++)
        table->items[i].type = i;
    return table;
}

void rem_free(cue_rem* rem)
{
    if (rem == nullptr)
        return;
    for (auto& item : rem->items)
        std::free(item.value);
    std::free(rem);
}

int rem_is_emtpy(const cue_rem* rem)
{
    if (rem == nullptr)
        return 1;
    for (const auto& item : rem->items)
        if (item.value != nullptr)
            return 0;
    return 1;
}

// Follows cdtext_set: a null value or a type out of range changes nothing, and a repeated type
// keeps the last text.
void rem_set(int type, const char* value, cue_rem* rem)
{
    if (rem == nullptr || value == nullptr || type < 0 || type >= REM_END)
        return;
    replace_text(&rem->items[type].value, value);
}

const char* rem_get(int type, const cue_rem* rem)
{
    if (rem == nullptr || type < 0 || type >= REM_END)
        return nullptr;
    return rem->items[type].value;
}

void rem_dump(const cue_rem* rem)
{
    if (rem == nullptr)
        return;
    for (unsigned i = 0; i < REM_END; i++)
        if (rem->items[i].value != nullptr)
            std::printf("REM %u: %s\n", i, rem->items[i].value);
}

// ---------------------------------------------------------------------------
// Tracks

cue_track* track_init()
{
    auto* track = static_cast<cue_track*>(std::calloc(1, sizeof(cue_track)));
    if (track == nullptr)
        return nullptr;
    track->cdtext = cdtext_init();
    track->rem = rem_new();
    // Either table may be missing here. track_delete copes with a half-built track because the
    // remaining pointers are null from calloc and both table functions ignore null.
    if (track->cdtext == nullptr || track->rem == nullptr) {
        track_delete(track);
        return nullptr;
    }
    // A track is three stretches in a row: a zero-filled pregap, the audio from the file, and a
    // zero-filled postgap. Filename and start apply to the middle one.
    track->zero_pre.type = DATA_ZERO;
    track->file.type = DATA_AUDIO;
    track->zero_post.type = DATA_ZERO;
    return track;
}

void track_delete(cue_track* track)
{
    if (track == nullptr)
        return;
    std::free(track->zero_pre.name);
    std::free(track->file.name);
    std::free(track->zero_post.name);
    std::free(track->isrc);
    cdtext_delete(track->cdtext);
    rem_free(track->rem);
    std::free(track);
}

void track_set_filename(cue_track* track, const char* name)
{
    if (track != nullptr)
        replace_text(&track->file.name, name);
}

const char* track_get_filename(const cue_track* track) { return track != nullptr ? track->file.name : nullptr; }
void track_set_start(cue_track* track, int start)
{
    if (track != nullptr)
        track->file.start = start;
}
int track_get_start(const cue_track* track) { return track != nullptr ? track->file.start : 0; }
void track_set_length(cue_track* track, int length)
{
    if (track != nullptr)
        track->file.length = length;
}
int track_get_length(const cue_track* track) { return track != nullptr ? track->file.length : 0; }
void track_set_mode(cue_track* track, int mode)
{
    if (track != nullptr)
        track->mode = mode;
}
int track_get_mode(const cue_track* track) { return track != nullptr ? track->mode : 0; }
void track_set_sub_mode(cue_track* track, int sub_mode)
{
    if (track != nullptr)
        track->sub_mode = sub_mode;
}
int track_get_sub_mode(const cue_track* track) { return track != nullptr ? track->sub_mode : 0; }
void track_set_flag(cue_track* track, int flag)
{
    // Flags accumulate: setting 0x1 and then 0x4 leaves 0x5. track_clear_flag removes just the
    // bits it is given.
    if (track != nullptr)
        track->flags |= flag;
}
void track_clear_flag(cue_track* track, int flag)
{
    if (track != nullptr)
        track->flags &= ~flag;
}
// With several bits in the argument, one of them being set is enough for 1.
int track_is_set_flag(const cue_track* track, int flag) { return track != nullptr && (track->flags & flag) != 0; }
void track_set_zero_pre(cue_track* track, int length)
{
    if (track != nullptr)
        track->zero_pre.length = length;
}
int track_get_zero_pre(const cue_track* track) { return track != nullptr ? track->zero_pre.length : 0; }
void track_set_zero_post(cue_track* track, int length)
{
    if (track != nullptr)
        track->zero_post.length = length;
}
int track_get_zero_post(const cue_track* track) { return track != nullptr ? track->zero_post.length : 0; }
void track_set_isrc(cue_track* track, const char* isrc)
{
    if (track != nullptr)
        replace_text(&track->isrc, isrc);
}
const char* track_get_isrc(const cue_track* track) { return track != nullptr ? track->isrc : nullptr; }
cue_cdtext* track_get_cdtext(const cue_track* track) { return track != nullptr ? track->cdtext : nullptr; }
cue_rem* track_get_rem(const cue_track* track) { return track != nullptr ? track->rem : nullptr; }

void track_add_index(cue_track* track, int index)
{
    if (track == nullptr)
        return;
    // Once the array is full, each further index overwrites the last slot and the count stays at
    // CUE_MAX_INDEXES.
    if (track->nindex >= CUE_MAX_INDEXES) {
        std::fprintf(stderr, "too many indexes\n");
        track->index[CUE_MAX_INDEXES - 1] = index;
        return;
    }
    track->index[track->nindex++] = index;
}

int track_get_nindex(const cue_track* track) { return track != nullptr ? track->nindex : 0; }

// The position is zero-based, unlike the track number in cd_get_track; -1 means there is no such
// entry.
int track_get_index(const cue_track* track, int i)
{
    if (track == nullptr || i < 0 || i >= track->nindex)
        return -1;
    return track->index[i];
}

// ---------------------------------------------------------------------------
// Disc

cue_cd* cd_init()
{
    auto* cd = static_cast<cue_cd*>(std::calloc(1, sizeof(cue_cd)));
    if (cd == nullptr)
        return nullptr;
    cd->cdtext = cdtext_init();
    cd->rem = rem_new();
    // As in track_init, the delete function cleans up the partial record; ntrack is still 0, so no
    // track is touched.
    if (cd->cdtext == nullptr || cd->rem == nullptr) {
        cd_delete(cd);
        return nullptr;
    }
    return cd;
}

void cd_delete(cue_cd* cd)
{
    if (cd == nullptr)
        return;
    std::free(cd->catalog);
    std::free(cd->cdtextfile);
    cdtext_delete(cd->cdtext);
    rem_free(cd->rem);
    // Slots from ntrack on were never filled, so the count bounds the loop.
    for (int i = 0; i < cd->ntrack; i++)
        track_delete(cd->track[i]);
    std::free(cd);
}

// The new track belongs to the disc: the caller fills it in but must not delete it, since
// cd_delete will.
cue_track* cd_add_track(cue_cd* cd)
{
    if (cd == nullptr)
        return nullptr;
    // Created before the limit is checked, so running out of memory leaves the existing tracks as
    // they were.
    cue_track* track = track_init();
    if (track == nullptr)
        return nullptr;
    if (cd->ntrack >= CUE_MAX_TRACKS) {
        std::fprintf(stderr, "too many tracks\n");
        // A full disc gives up its last track for the new one and ntrack stays the same. Pointers
        // obtained earlier for that last track are invalid from here on.
        track_delete(cd->track[CUE_MAX_TRACKS - 1]);
        cd->track[CUE_MAX_TRACKS - 1] = track;
        return track;
    }
    cd->track[cd->ntrack++] = track;
    return track;
}

int cd_get_ntrack(const cue_cd* cd) { return cd != nullptr ? cd->ntrack : 0; }

// Track numbers start at 1, so n = 1 reads track[0] and n = ntrack the last one; 0 gives null.
cue_track* cd_get_track(const cue_cd* cd, int n)
{
    if (cd == nullptr || n < 1 || n > cd->ntrack)
        return nullptr;
    return cd->track[n - 1];
}

cue_cdtext* cd_get_cdtext(const cue_cd* cd) { return cd != nullptr ? cd->cdtext : nullptr; }
cue_rem* cd_get_rem(const cue_cd* cd) { return cd != nullptr ? cd->rem : nullptr; }
void cd_set_mode(cue_cd* cd, int mode)
{
    if (cd != nullptr)
        cd->mode = mode;
}
int cd_get_mode(const cue_cd* cd) { return cd != nullptr ? cd->mode : 0; }
void cd_set_catalog(cue_cd* cd, const char* catalog)
{
    if (cd != nullptr)
        replace_text(&cd->catalog, catalog);
}
const char* cd_get_catalog(const cue_cd* cd) { return cd != nullptr ? cd->catalog : nullptr; }
void cd_set_cdtextfile(cue_cd* cd, const char* file)
{
    if (cd != nullptr)
        replace_text(&cd->cdtextfile, file);
}
const char* cd_get_cdtextfile(const cue_cd* cd) { return cd != nullptr ? cd->cdtextfile : nullptr; }

void cd_dump(const cue_cd* cd)
{
    if (cd == nullptr)
        return;
    std::printf("Disc Info\n");
    std::printf("mode: %d\n", cd->mode);
    if (cd->catalog != nullptr)
        std::printf("catalog: %s\n", cd->catalog);
    if (cd->cdtextfile != nullptr)
        std::printf("cdtextfile: %s\n", cd->cdtextfile);
    // The 0 selects the disc's key names; the tracks below pass 1.
    cdtext_dump(cd->cdtext, 0);
    rem_dump(cd->rem);
    for (int i = 0; i < cd->ntrack; i++) {
        const cue_track* t = cd->track[i];
        std::printf("\nTrack %d Info\n", i + 1);
        // Passing a null pointer to %s is undefined, so a track without a filename prints an empty
        // string.
        std::printf("filename: %s\n", t->file.name != nullptr ? t->file.name : "");
        std::printf("start: %d\nlength: %d\n", t->file.start, t->file.length);
        std::printf("pregap: %d\npostgap: %d\n", t->zero_pre.length, t->zero_post.length);
        std::printf("mode: %d\nsub mode: %d\nflags: 0x%x\n", t->mode, t->sub_mode, static_cast<unsigned>(t->flags));
        if (t->isrc != nullptr)
            std::printf("isrc: %s\n", t->isrc);
        for (int k = 0; k < t->nindex; k++)
            std::printf("index %d: %d\n", k, t->index[k]);
        cdtext_dump(t->cdtext, 1);
        rem_dump(t->rem);
    }
}

// ---------------------------------------------------------------------------
// Times

int time_msf_to_frame(int m, int s, int f) { return m * 4500 + s * 75 + f; }

// Splits a frame count at 4500 frames a minute and 75 a second; null outputs are skipped, and the
// leftover frames are also the result. For 10000 frames: 10000 / 4500 = 2 minutes, 10000 / 75 =
// 133 seconds less 120 = 13, and 10000 % 75 = 25, so 2:13:25.
int time_frame_to_msf(int frames, int* m, int* s, int* f)
{
    int minutes = frames / 4500;
    if (m != nullptr)
        *m = minutes;
    if (s != nullptr)
        *s = frames / 75 - 60 * minutes;
    int rest = frames % 75;
    if (f != nullptr)
        *f = rest;
    return rest;
}

int msf_frame_to_msf(int frames, int* m, int* s, int* f) { return time_frame_to_msf(frames, m, s, f); }

const char* time_frame_to_mmssff(int frames)
{
    // One buffer serves all calls, so the text lasts until the next call. Two calls within one
    // printf would show the same time twice; copy the first result if both are needed.
    static char text[32];
    int m = 0, s = 0, f = 0;
    time_frame_to_msf(frames, &m, &s, &f);
    // The width of 2 is a minimum: 450000 frames print as 100:00:00.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", m, s, f);
    return text;
}
