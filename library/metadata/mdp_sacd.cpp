/*
 * Loads an SACD image's disc texts, genre, area properties and track list through the metadata
 * stream. Two entry points share one loader: the format parser copies three fields into the
 * caller's metadata, and the by-file-name call opens its own stream and hands back a whole record.
 * Both place a state in the parse context's format state, and the loader hangs a temporary set of
 * raw TOC buffers on it. The Master TOC has to come first, because it holds the area positions,
 * the area sizes and the character set of the disc texts. Each area read then replaces the track
 * list in the record, and the raw buffers are freed before the loader returns.
 */
#include "library/metadata/mdp_sacd.h"

#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_stream.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The index is the character-set code from the disc, so the order of the rows is the mapping
// itself. Codes 2 and 7 share one encoding.
const int sacd_charset_code_to_mdp_encoding_type[SACD_CHARSET_CODES] = {
    MDP_ENCODING_SACD_ASCII,      MDP_ENCODING_SACD_ISO646_JP, MDP_ENCODING_SACD_ISO8859_1,
    MDP_ENCODING_SACD_SHIFT_JIS,  MDP_ENCODING_SACD_KSC5601,   MDP_ENCODING_SACD_GB2312,
    MDP_ENCODING_SACD_BIG5,       MDP_ENCODING_SACD_ISO8859_1,
};

// The index is the genre code from the disc: sorting or removing a name would shift the ones after
// it. Codes 0 and 1 have names too, so they reach the caller as ordinary genre text.
const char* const album_genre[SACD_ALBUM_GENRES] = {
    "Not used",       "Not defined",   "Adult Contemporary", "Alternative Rock", "Children's Music",
    "Classical",      "Contemporary Christian", "Country",   "Dance",            "Easy Listening",
    "Erotic",         "Folk",          "Gospel",             "Hip Hop",          "Jazz",
    "Latin",          "Musical",       "New Age",            "Opera",            "Operetta",
    "Pop Music",      "RAP",           "Reggae",             "Rock Music",       "Rhythm & Blues",
    "Sound Effects",  "Sound Track",   "Spoken Word",        "World Music",      "Blues",
};

// The code is a raw byte from the disc, so it is checked before it indexes the table: 3 gives
// Shift-JIS, while 8 or 200 falls back to ASCII.
int mdp_sacd_encoding_of_charset(uint8_t code)
{
    return code < SACD_CHARSET_CODES ? sacd_charset_code_to_mdp_encoding_type[code] : MDP_ENCODING_SACD_ASCII;
}

namespace {

constexpr uint32_t kSector = SACD_LSN_SIZE;
// The Master TOC's 168 bytes are read; the rest of its sector is skipped.
constexpr int64_t kMasterTocRest = SACD_LSN_SIZE - SACD_MASTER_TOC_BYTES;
// Bytes 16 to 47 of a Master text sector: sixteen string positions.
constexpr int kMasterTextPositions = 16;
// Index into the sixteen string positions, not a byte offset: index 8 is read from byte 16 + 2 * 8
// = 32 of the sector, and index 9 from byte 34.
constexpr int kDiscTitlePosition = 8;
constexpr int kDiscArtistPosition = 9;

// Null unless the context has a stream and a state with a record to fill; the loader's functions
// turn that null into a missing-argument result. The scarletbook pointer is not checked here,
// because mdp_scarletbook_read calls this before it has set one.
mdp_sacd_state* state_of(mdp_parse_context* context)
{
    if (context == nullptr || context->stream == nullptr)
        return nullptr;
    auto* state = static_cast<mdp_sacd_state*>(context->format_state);
    return state != nullptr && state->text != nullptr ? state : nullptr;
}

// Turns one big-endian 16-bit value into host order in place. It must run once per value, since on
// a little-endian host a second run would swap the bytes back. The copy through memcpy allows any
// alignment.
void host16(void* base, size_t at)
{
    auto* b = static_cast<unsigned char*>(base) + at;
    uint16_t v = static_cast<uint16_t>(mdp_be16(b));
    std::memcpy(b, &v, sizeof v);
}

// Reads a value that host16 has already converted; on raw disc bytes the result would have its
// bytes swapped on a little-endian host.
uint16_t read16(const void* base, size_t at)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + at, sizeof v);
    return v;
}

// The NUL-terminated string at `position` of a text sector into `out`. A
// position past the sector is absent, and a string stops at the sector's end:
// positions are 16 bits wide, the sector 2048 bytes.
void take_text(const uint8_t* sector, uint32_t position, int encoding, char* out)
{
    // Position 0 marks a string the disc does not carry. The output is then left alone, which
    // means empty, because both entry points start from a zeroed record.
    if (position == 0 || position >= kSector)
        return;
    const char* s = reinterpret_cast<const char*>(sector + position);
    size_t length = strnlen(s, kSector - position);
    if (length > 0)
        mdp_convert_to_output_str(s, static_cast<int>(length), encoding, out, MDP_TEXT_SIZE);
}

// The three bytes are minutes, seconds and frames, the same form as the area's total play time.
int32_t time_ms(const uint8_t t[3]) { return static_cast<int32_t>(sacd_scarletbook_time_to_ms(t[0], t[1], t[2])); }

// Splits a time into whole minutes, the seconds left over and the milliseconds left over: 215500
// becomes 3, 35 and 500.
void split_ms(int32_t ms, int32_t* minutes, int32_t* seconds, int32_t* milliseconds)
{
    *minutes = ms / 1000 / 60;
    *seconds = ms / 1000 % 60;
    *milliseconds = ms % 1000;
}

// The track titles of a track text sector: for each track the block its
// position names, whose title items (a later one replacing an earlier one)
// give the title. The walk never leaves the sector.
void read_track_titles(const uint8_t* sector, mdp_sacd_iso_metadata* text, int encoding)
{
    // The positions start at byte 8 with two bytes per track, so the third track's is at byte 12.
    // They are decoded from big-endian here, not converted in place as in the Master text sector.
    for (int32_t j = 0; j < text->track_count; ++j) {
        uint32_t block = mdp_be16(sector + 8 + 2 * j);
        // A track without a usable block is passed over and keeps the empty title that calloc gave
        // it.
        if (block == 0 || block >= kSector)
            continue;
        // The block's first byte is its item count, and the items begin four bytes in; the three
        // bytes between are not used.
        uint32_t items = sector[block];
        uint32_t item = block + 4;
        // The bound keeps both the type byte and the first string byte inside the sector. The item
        // count alone is not enough, as it comes from the disc and may promise more items than
        // there is room for.
        for (uint32_t i = 0; i < items && item + 2 < kSector; ++i) {
            uint8_t type = sector[item];
            uint32_t string = item + 2;
            size_t length = strnlen(reinterpret_cast<const char*>(sector + string), kSector - string);
            // Only type 1 fills the title. An empty string is ignored, so it does not wipe a title
            // taken from an earlier item.
            if (type == 1 && length > 0)
                mdp_convert_to_output_str(sector + string, static_cast<int>(length), encoding, text->tracks[j].title,
                                          MDP_TEXT_SIZE);
            // The next item begins at the first non-zero byte after the string.
            uint32_t next = string + static_cast<uint32_t>(length);
            // With an item at 100, its string starts at 102; five characters end at 107, and if
            // 107 is the only zero byte the next item is at 108. When only zeros remain, the scan
            // stops at the sector's end and the item loop ends with it.
            while (next < kSector && sector[next] == 0)
                ++next;
            item = next;
        }
    }
}

// Start times from track list 2 and durations up to the next start (the
// last track: up to the area's play time). A start before the previous one
// (an unsorted list) gives that track a duration of 0.
void read_track_times(const sacd_area_tracklist_time* list, const sacd_area_toc* toc, mdp_sacd_iso_metadata* text)
{
    // The track array must already hold this many entries, which is why the area reader allocates
    // it before it walks the sub-tables.
    int32_t n = text->track_count;
    for (int32_t i = 0; i < n; ++i) {
        // The first track is taken to start at 0 whatever the list says, so any lead-in before its
        // listed start counts towards its duration.
        int32_t start = i == 0 ? 0 : time_ms(list->start[i]);
        mdp_sacd_track& t = text->tracks[i];
        split_ms(start, &t.start_minutes, &t.start_seconds, &t.start_milliseconds);
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t start = i == 0 ? 0 : time_ms(list->start[i]);
        int32_t end = i + 1 < n ? time_ms(list->start[i + 1]) : time_ms(toc->total_playtime);
        // With starts of 0, 200000 and 180000 ms and a play time of 300000, the durations are
        // 200000, 0 and 120000. Without the comparison the second would be negative.
        int32_t d = end > start ? end - start : 0;
        mdp_sacd_track& t = text->tracks[i];
        split_ms(d, &t.duration_minutes, &t.duration_seconds, &t.duration_milliseconds);
    }
}

// What the area walk hands on: the texts being filled and their encoding.
struct AreaTexts {
    // Borrowed from the state for the length of one walk, not owned.
    mdp_sacd_iso_metadata* text;
    int encoding;
};

// Callback of the sub-table walk, called with the table's id and its place in the area buffer;
// `context` must be the AreaTexts given to the walk. For the track times it relies on the area's
// track_list_2 and area_toc being set already. Tables with other ids are ignored.
void take_sub_table(void* context, sacd_scarletbook_area* area, const char* id, uint8_t* sector)
{
    const auto* texts = static_cast<const AreaTexts*>(context);
    if (std::strcmp(id, "SACDTTxt") == 0) {
        // Text channel 1 is the first track text sector; others are skipped.
        if (area->track_text == nullptr) {
            // The stored pointer also serves as the mark that a text sector has been seen, so
            // later ones do not overwrite the titles.
            area->track_text = sector;
            read_track_titles(sector, texts->text, texts->encoding);
        }
    } else if (std::strcmp(id, "SACD_IGL") == 0) {
        area->index_list = sector;
    } else if (std::strcmp(id, "SACDTRL2") == 0) {
        read_track_times(area->track_list_2, area->area_toc, texts->text);
    }
}

// Frees the raw buffers but not the struct, which lives on the loader's stack. The other pointers
// of an area lead into its area_data, so the whole area is reset and not just that one member.
void release(sacd_scarletbook* sb)
{
    std::free(sb->master_toc);
    sb->master_toc = nullptr;
    for (sacd_scarletbook_area& a : sb->areas) {
        std::free(a.area_data);
        a = sacd_scarletbook_area{};
    }
}

// The current position and the bytes from there to the end of the file (the
// position is kept); false when either cannot be told.
bool position_and_rest(mdp_stream* stream, int64_t* at, uint64_t* rest)
{
    *at = mdp_stream_ftell(stream);
    if (*at < 0 || mdp_stream_fseek(stream, 0, SEEK_END) != 0)
        return false;
    int64_t end = mdp_stream_ftell(stream);
    // The old position is restored before the sizes are compared, so the caller can go on reading
    // from where it was.
    if (mdp_stream_fseek(stream, *at, SEEK_SET) != 0 || end < *at)
        return false;
    *rest = static_cast<uint64_t>(end - *at);
    return true;
}

int seek_to_sector(mdp_stream* stream, uint32_t sector)
{
    // The product is made in 64 bits: from sector 2097152 on, the byte offset no longer fits in
    // 32.
    return mdp_stream_fseek(stream, int64_t{sector} * kSector, SEEK_SET) == 0 ? 1 : MDP_RESULT_IO_ERROR;
}

// Reads the Master TOC, then the areas it names. A stereo area in first place ends the load;
// otherwise the second area is read as well, and its properties and tracks replace the first
// one's.
int load(mdp_parse_context* context, sacd_scarletbook* sb)
{
    if (mdp_stream_fseek(context->stream, SACD_MTOC_OFFSET, SEEK_SET) != 0)
        return MDP_RESULT_IO_ERROR;
    // The 0 asks for the disc texts too.
    int r = mdp_scarletbook_read_master_toc(context, 0);
    if (r != MDP_RESULT_SUCCESS)
        return r;
    const sacd_master_toc* m = sb->master_toc;
    // A start sector of 0 means the disc has no such area. With neither area present the load
    // still succeeds, with disc texts and genre but no tracks.
    if (m->area_1_toc_1_start != 0) {
        if (seek_to_sector(context->stream, m->area_1_toc_1_start) != 1)
            return MDP_RESULT_IO_ERROR;
        int k = static_cast<int>(sb->area_count);
        r = mdp_scarletbook_read_area_toc(context, k, uint32_t{m->area_1_toc_size} * kSector);
        // Stopping here keeps the stereo track list in the record, since reading the second area
        // would replace it. A first area that cannot be read does not end the load: the second
        // still gets its turn.
        if (r == MDP_RESULT_SUCCESS && sb->stereo_area_index == k)
            return MDP_RESULT_SUCCESS;
        ++sb->area_count;
    }
    if (m->area_2_toc_1_start != 0) {
        if (seek_to_sector(context->stream, m->area_2_toc_1_start) != 1)
            return MDP_RESULT_IO_ERROR;
        // The result is dropped on purpose of the flow: if this area is rejected, the record keeps
        // what the first one gave, and the load still counts as a success.
        mdp_scarletbook_read_area_toc(context, static_cast<int>(sb->area_count), uint32_t{m->area_2_toc_size} * kSector);
        ++sb->area_count;
    }
    return MDP_RESULT_SUCCESS;
}

// The text cut to the field, the rest of the field zeroed.
void copy_field(char* out, const char* in)
{
    // Clearing the whole field first supplies the terminator for the copy of at most MDP_TEXT_SIZE
    // - 1 bytes. It also means that `out` and `in` must not be the same buffer.
    std::memset(out, 0, MDP_TEXT_SIZE);
    std::memcpy(out, in, strnlen(in, MDP_TEXT_SIZE - 1));
}

}  // namespace

int mdp_scarletbook_read(mdp_parse_context* context)
{
    // The state must have been placed in the context by the caller; this function only adds the
    // raw buffers to it for the length of the load.
    mdp_sacd_state* state = state_of(context);
    if (state == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    sacd_scarletbook sb{};
    // No area is classified yet. Left at 0, the index would equal that of the first area, and load
    // would take any first area for a stereo one.
    sb.stereo_area_index = -1;
    sb.multichannel_area_index = -1;
    state->scarletbook = &sb;
    int result = load(context, &sb);
    // The texts and the track list were copied out: nothing points into the buffers.
    release(&sb);
    // The struct is about to go out of scope, so the state must not keep its address.
    state->scarletbook = nullptr;
    return result;
}

// Expects the stream at the start of the Master TOC. On success with a text sector read whole, or
// with the texts skipped, it leaves the stream ten sectors further on: one for the TOC and nine
// for the texts or their place.
int mdp_scarletbook_read_master_toc(mdp_parse_context* context, int skip_texts)
{
    mdp_sacd_state* state = state_of(context);
    if (state == nullptr || state->scarletbook == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    auto* m = static_cast<sacd_master_toc*>(std::malloc(SACD_MASTER_TOC_BYTES));
    if (m == nullptr)
        return MDP_RESULT_NO_MEMORY;
    int result = MDP_RESULT_SUCCESS;
    // The signature and the version are single bytes, so they can be checked before the byte order
    // is converted. A short read, a wrong signature and a refused version each get their own
    // result.
    if (!mdp_read_exact(context->stream, m, SACD_MASTER_TOC_BYTES))
        result = MDP_RESULT_IO_ERROR;
    else if (std::memcmp(m->id, "SACDMTOC", 8) != 0)
        result = MDP_RESULT_INVALID_DATA;
    else if (!sacd_scarletbook_version_ok(m->version_major, m->version_minor))
        result = MDP_RESULT_UNSUPPORTED;
    if (result != MDP_RESULT_SUCCESS) {
        std::free(m);
        return result;
    }
    // Converted once, here; every later use of the Master TOC reads host-order values.
    sacd_scarletbook_convert_master_toc(m);
    std::free(state->scarletbook->master_toc);
    // The scarletbook owns the buffer from here on, so the failures below return without freeing
    // it and leave that to release.
    state->scarletbook->master_toc = m;

    // The code is the last byte of the first four-byte genre entry: 14 gives "Jazz", and 30 or
    // more gives an empty genre.
    uint8_t code = m->album_genre[0][3];
    copy_field(state->text->genre, code < SACD_ALBUM_GENRES ? album_genre[code] : "");

    if (mdp_stream_fseek(context->stream, kMasterTocRest, SEEK_CUR) != 0)
        return MDP_RESULT_IO_ERROR;
    int64_t skip = 9 * int64_t{kSector};
    if (skip_texts == 0) {
        // A missing or damaged text sector only leaves the disc texts empty.
        mdp_scarletbook_read_master_toc_text(context, 0);
        // The text read has consumed one of the nine sectors.
        skip = 8 * int64_t{kSector};
    }
    if (mdp_stream_fseek(context->stream, skip, SEEK_CUR) != 0)
        return MDP_RESULT_IO_ERROR;
    return MDP_RESULT_SUCCESS;
}

// Reads the sector the stream stands at. `text_channel` selects only the character set from the
// Master TOC's locales, so the stream position has to match it, and the Master TOC must be loaded
// first.
int mdp_scarletbook_read_master_toc_text(mdp_parse_context* context, int text_channel)
{
    mdp_sacd_state* state = state_of(context);
    if (state == nullptr || state->scarletbook == nullptr || state->scarletbook->master_toc == nullptr ||
        text_channel < 0 || text_channel > 7)
        return MDP_RESULT_MISSING_ARGUMENT;
    uint8_t sector[kSector];
    if (!mdp_read_exact(context->stream, sector, kSector))
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(sector, "SACDText", 8) != 0)
        return MDP_RESULT_INVALID_DATA;
    // All sixteen positions are converted before the first is read, because read16 expects host
    // order.
    for (int i = 0; i < kMasterTextPositions; ++i)
        host16(sector, 16 + 2 * size_t(i));
    int encoding = mdp_sacd_encoding_of_charset(state->scarletbook->master_toc->locales[text_channel][2]);
    take_text(sector, read16(sector, 16 + 2 * kDiscTitlePosition), encoding, state->text->disc_title);
    take_text(sector, read16(sector, 16 + 2 * kDiscArtistPosition), encoding, state->text->disc_artist);
    return MDP_RESULT_SUCCESS;
}

// Reads one whole area TOC from the current position into slot 0 or 1 and fills the record from
// it. Everything that can fail comes before the record or the slot is touched, so a rejected area
// changes neither.
int mdp_scarletbook_read_area_toc(mdp_parse_context* context, int area, uint32_t bytes)
{
    mdp_sacd_state* state = state_of(context);
    if (state == nullptr || state->scarletbook == nullptr || area < 0 || area > 1)
        return MDP_RESULT_MISSING_ARGUMENT;
    // An area TOC is at least its first sector; a size of 0 has nothing to read.
    if (bytes < kSector)
        return MDP_RESULT_IO_ERROR;
    // The size comes from the Master TOC (up to 128 MiB): it is checked
    // against the file and the area before anything is allocated.
    int64_t at = 0;
    uint64_t rest = 0;
    // A size larger than what is left of the file is refused here, before it can lead to a large
    // allocation.
    if (!position_and_rest(context->stream, &at, &rest) || rest < bytes)
        return MDP_RESULT_IO_ERROR;
    sacd_area_toc first;
    if (!mdp_read_exact(context->stream, &first, sizeof first))
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(first.id, "TWOCHTOC", 8) != 0 && std::memcmp(first.id, "MULCHTOC", 8) != 0)
        return MDP_RESULT_INVALID_DATA;
    if (!sacd_scarletbook_version_ok(first.version_major, first.version_minor))
        return MDP_RESULT_UNSUPPORTED;
    // The first sector is still in disc order at this point, so the track start is decoded by hand
    // for the check.
    const auto* head = reinterpret_cast<const unsigned char*>(&first);
    if (!sacd_area_toc_fits(static_cast<uint64_t>(at), bytes, mdp_be32(head + offsetof(sacd_area_toc, track_start))))
        return MDP_RESULT_INVALID_DATA;
    auto* data = static_cast<uint8_t*>(std::malloc(bytes));
    if (data == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // The first sector is taken from the copy already read, and only the remainder comes from the
    // stream.
    std::memcpy(data, &first, sizeof first);
    if (!mdp_read_exact(context->stream, data + sizeof first, bytes - sizeof first)) {
        std::free(data);
        return MDP_RESULT_IO_ERROR;
    }
    auto* toc = reinterpret_cast<sacd_area_toc*>(data);
    sacd_scarletbook_convert_area_toc(toc);
    // The new list is made before the old one goes, so a failure leaves the
    // record as it was.
    mdp_sacd_track* tracks = nullptr;
    // An area without tracks is valid: the list stays null with a count of 0.
    if (toc->track_count > 0) {
        tracks = static_cast<mdp_sacd_track*>(std::calloc(toc->track_count, sizeof(mdp_sacd_track)));
        if (tracks == nullptr) {
            std::free(data);
            return MDP_RESULT_NO_MEMORY;
        }
    }
    mdp_sacd_iso_metadata* text = state->text;
    // Drops the list of an area read earlier, as happens when the second area follows a first one
    // that is not stereo.
    std::free(text->tracks);
    text->tracks = tracks;
    text->track_count = toc->track_count;
    text->sample_rate = toc->sample_frequency == 4 ? 2822400 : toc->sample_frequency;
    text->channel_count = toc->channel_count;
    // Only the low four bits hold the format.
    text->frame_format = toc->frame_format & 0x0F;
    text->total_minutes = toc->total_playtime[0];
    text->total_seconds = toc->total_playtime[1];
    // Multiplying before dividing keeps the fraction: at 75 frames a second, 30 frames give 400
    // ms, where dividing first would give 0.
    text->total_milliseconds = toc->total_playtime[2] * 1000 / SACD_FRAMES_PER_SECOND;

    sacd_scarletbook* sb = state->scarletbook;
    sacd_scarletbook_area& a = sb->areas[area];
    // Frees what an earlier read left in this slot. The reset then clears the pointers into that
    // buffer, including the one that take_sub_table uses as its "already seen" mark.
    std::free(a.area_data);
    a = sacd_scarletbook_area{};
    a.area_data = data;
    a.area_toc = toc;
    // Load looks at stereo_area_index right after this function returns, so the area is classified
    // here.
    sacd_scarletbook_classify_area(sb, area);
    AreaTexts texts{.text = text, .encoding = mdp_sacd_encoding_of_charset(toc->languages[0][2])};
    // Comes last because the callback writes into the new track list and reads the area's TOC, so
    // both must be in place.
    sacd_scarletbook_walk_sub_tables(&a, bytes, take_sub_table, &texts);
    return MDP_RESULT_SUCCESS;
}

// Runs the loader on a record of its own and copies out album, artist and genre. The copy happens
// on failure too, so a load that stops early still delivers the texts it found, and fields it did
// not reach become empty.
int mdp_sacd_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    if (context == nullptr || context->metadata == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    mdp_sacd_iso_metadata text{};
    mdp_sacd_state state{.text = &text, .scarletbook = nullptr};
    // The state is a local, so the caller's own format state has to be put back before returning.
    void* saved = context->format_state;
    context->format_state = &state;
    int result = mdp_scarletbook_read(context);
    context->format_state = saved;
    // Whatever the load reached.
    copy_field(context->metadata->album, text.disc_title);
    copy_field(context->metadata->artist, text.disc_artist);
    copy_field(context->metadata->genre, text.genre);
    // The parser has no use for the track list, but the loader allocated it.
    std::free(text.tracks);
    return result;
}

mdp_sacd_iso_metadata* mdp_get_sacd_iso_metadata_by_file_name(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // Zeroed, so that texts the disc lacks read as empty strings and the track list starts as
    // null.
    auto* record = static_cast<mdp_sacd_iso_metadata*>(std::calloc(1, sizeof(mdp_sacd_iso_metadata)));
    if (record == nullptr)
        return nullptr;
    mdp_stream* stream = mdp_stream_fopen(path, "rb");
    if (stream == nullptr) {
        std::free(record);
        return nullptr;
    }
    mdp_sacd_state state{.text = record, .scarletbook = nullptr};
    // The metadata pointer stays null: the loader writes to the state's record only.
    mdp_parse_context context{};
    context.stream = stream;
    context.file_path = path;
    context.format_state = &state;
    int result = mdp_scarletbook_read(&context);
    mdp_stream_fclose(stream);
    if (result == MDP_RESULT_SUCCESS)
        return record;
    // The list may exist even after a failure, for instance when the first area was read and the
    // seek to the second failed. It goes first because its pointer is stored in the record.
    std::free(record->tracks);
    std::free(record);
    return nullptr;
}

namespace {

const char* const kDashes = "-------------------------------------------------\n";

// Prints values as they stand, so the Master TOC must already be in host order. The id is limited
// to eight characters because it has no terminator, and zero language bytes are printed as spaces.
void show_master_toc(const sacd_master_toc* m)
{
    std::printf("id = %.8s\n", m->id);
    std::printf("version = %d.%d\n", m->version_major, m->version_minor);
    std::printf("album_set_size = %d\n", m->album_set_size);
    std::printf("album_sequence_number = %d\n", m->album_sequence_number);
    for (int i = 0; i < 4; ++i)
        std::printf("album_genre[%d] = %d\n", i, m->album_genre[i][3]);
    std::printf("area_1_toc_1_start = %u (0x%X)\n", m->area_1_toc_1_start, m->area_1_toc_1_start);
    std::printf("area_1_toc_2_start = %u (0x%X)\n", m->area_1_toc_2_start, m->area_1_toc_2_start);
    std::printf("area_2_toc_1_start = %u (0x%X)\n", m->area_2_toc_1_start, m->area_2_toc_1_start);
    std::printf("area_2_toc_2_start = %u (0x%X)\n", m->area_2_toc_2_start, m->area_2_toc_2_start);
    std::printf("area_1_toc_size = %d\n", m->area_1_toc_size);
    std::printf("area_2_toc_size = %d\n", m->area_2_toc_size);
    for (int i = 0; i < 4; ++i)
        std::printf("disc_genre[%d] = %d\n", i, m->disc_genre[i][3]);
    std::printf("disc_date_year = %d\n", m->disc_date_year);
    std::printf("disc_date_month = %d\n", m->disc_date_month);
    std::printf("disc_date_day = %d\n", m->disc_date_day);
    std::printf("text_area_count = %d\n", m->text_area_count);
    for (int i = 0; i < 8; ++i)
        std::printf("locales[%d] = %c%c, character_set = %d\n", i, m->locales[i][0] ? m->locales[i][0] : ' ',
                    m->locales[i][1] ? m->locales[i][1] : ' ', m->locales[i][2]);
}

void show_master_text(const uint8_t* sector)
{
    // The order follows the positions in the sector: entry 8 is the one the loader takes as the
    // disc title, entry 9 the disc artist.
    static const char* const names[kMasterTextPositions] = {
        "album_title_position",          "album_artist_position",          "album_publisher_position",
        "album_copyright_position",      "album_title_phonetic_position",  "album_artist_phonetic_position",
        "album_publisher_phonetic_position", "album_copyright_phonetic_position", "disc_title_position",
        "disc_artist_position",          "disc_publisher_position",        "disc_copyright_position",
        "disc_title_phonetic_position",  "disc_artist_phonetic_position",  "disc_publisher_phonetic_position",
        "disc_copyright_phonetic_position",
    };
    std::printf("id = %.8s\n", reinterpret_cast<const char*>(sector));
    for (int i = 0; i < kMasterTextPositions; ++i)
        std::printf("%s = %d\n", names[i], read16(sector, 16 + 2 * size_t(i)));
}

// The play time is printed raw as minutes, seconds and frames, unlike the record, which holds
// milliseconds. The format and track attribute are cut to their low four bits.
void show_area_toc(const sacd_area_toc* a)
{
    std::printf("id = %.8s\n", a->id);
    std::printf("version = %d.%d\n", a->version_major, a->version_minor);
    std::printf("size = %d\n", a->size);
    std::printf("max_byte_rate = %u\n", a->max_byte_rate);
    std::printf("sample_frequency = %d\n", a->sample_frequency);
    std::printf("frame_format = %d\n", a->frame_format & 0x0F);
    std::printf("channel_count = %d\n", a->channel_count);
    std::printf("loudspeaker_config = %d\n", a->loudspeaker_config);
    std::printf("max_available_channels = %d\n", a->max_available_channels);
    std::printf("area_mute_flags = %d\n", a->area_mute_flags);
    std::printf("track_attribute = %d\n", a->track_attribute & 0x0F);
    std::printf("total_playtime = %02d:%02d:%02d\n", a->total_playtime[0], a->total_playtime[1], a->total_playtime[2]);
    std::printf("track_offset = %d\n", a->track_offset);
    std::printf("track_count = %d\n", a->track_count);
    std::printf("track_start = %u (0x%X)\n", a->track_start, a->track_start);
    std::printf("track_end = %u (0x%X)\n", a->track_end, a->track_end);
    std::printf("text_area_count = %d\n", a->text_area_count);
    for (int i = 0; i < 10; ++i)
        std::printf("languages[%d] = %c%c, character_set = %d\n", i, a->languages[i][0] ? a->languages[i][0] : ' ',
                    a->languages[i][1] ? a->languages[i][1] : ' ', a->languages[i][2]);
    std::printf("track_text_offset = %d\n", a->track_text_offset);
    std::printf("index_list_offset = %d\n", a->index_list_offset);
    std::printf("access_list_offset = %d\n", a->access_list_offset);
    std::printf("area_description_offset = %d\n", a->area_description_offset);
    std::printf("copyright_offset = %d\n", a->copyright_offset);
    std::printf("area_description_phonetic_offset = %d\n", a->area_description_phonetic_offset);
    std::printf("copyright_phonetic_offset = %d\n", a->copyright_phonetic_offset);
}

}  // namespace

void mdp_scarletbook_show_data(int kind, const void* buffer)
{
    // A null buffer or an unknown kind prints nothing, not even the dashes. The kind alone decides
    // how the buffer is interpreted, so it has to match what was loaded.
    if (buffer == nullptr || kind < 0 || kind > 2)
        return;
    std::printf("%s", kDashes);
    if (kind == 0)
        show_master_toc(static_cast<const sacd_master_toc*>(buffer));
    else if (kind == 1)
        show_master_text(static_cast<const uint8_t*>(buffer));
    else
        show_area_toc(static_cast<const sacd_area_toc*>(buffer));
    std::printf("%s", kDashes);
}
