/*
 * Reads tags and audio properties out of an MP4 file by descending its tree of atoms.
 * mdp_mp4_read_metadata keeps a zeroed state on its stack, hooks it to the parse context and lets
 * mdp_mp4_read_qtmovie go over the top-level atoms; nested ones go through walk, which hands
 * children to a visitor or, by way of the table, to a handler. Item and text handlers write
 * straight into context->metadata, while the sample-entry and timing handlers fill the state, from
 * which duration and bit rate are worked out after the walk. Sizes passed to handlers include the
 * 8-byte header, which has been consumed by then.
 */
#include "library/metadata/mdp_mp4.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "©nam" and the other items whose code starts with the copyright sign.
constexpr uint32_t copyright(const char (&s)[4])
{
    return 0xA9u << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 | static_cast<uint8_t>(s[2]);
}

// Valid only while mdp_mp4_read_metadata runs: the state is a local of that function, and
// format_state is reset to null at its end.
mdp_mp4_state* state_of(mdp_parse_context* context) { return static_cast<mdp_mp4_state*>(context->format_state); }

// Typed readers: a short read sets eof and leaves the missing bytes 0.
bool read_bytes(mdp_parse_context* context, unsigned char* buffer, size_t count)
{
    // Cleared first, because the typed readers below ignore the result and would otherwise build
    // numbers from indeterminate stack bytes after a failed read.
    std::memset(buffer, 0, count);
    if (!mdp_read_exact(context->stream, buffer, count)) {
        // Stays set for the rest of the parse; read_stts uses it to tell a table that was really
        // read from one padded with zeros.
        state_of(context)->eof = 1;
        return false;
    }
    return true;
}

uint32_t read_u8(mdp_parse_context* context)
{
    unsigned char b[1];
    read_bytes(context, b, 1);
    return b[0];
}

uint32_t read_u16(mdp_parse_context* context)
{
    unsigned char b[2];
    read_bytes(context, b, 2);
    return mdp_be16(b);
}

uint32_t read_u32(mdp_parse_context* context)
{
    unsigned char b[4];
    read_bytes(context, b, 4);
    return mdp_be32(b);
}

bool skip(mdp_parse_context* context, uint64_t count)
{
    if (!mdp_skip(context->stream, count)) {
        state_of(context)->eof = 1;
        return false;
    }
    return true;
}

// Puts the stream at `position`, the end of an atom.
bool seek_to(mdp_parse_context* context, int64_t position)
{
    if (mdp_stream_fseek(context->stream, position, SEEK_SET) != 0) {
        state_of(context)->eof = 1;
        return false;
    }
    return true;
}

// Reads a child's size and type; false at the end of the file.
bool read_header(mdp_parse_context* context, mp4_box* atom) { return mp4_box_read_header(state_of(context)->walk.source, atom); }

// The walk's byte source: the parse context over its stream.
bool source_read(void* context, unsigned char* buffer, size_t count)
{
    return read_bytes(static_cast<mdp_parse_context*>(context), buffer, count);
}

int64_t source_tell(void* context) { return mdp_stream_ftell(static_cast<mdp_parse_context*>(context)->stream); }

bool source_seek(void* context, int64_t position) { return seek_to(static_cast<mdp_parse_context*>(context), position); }

// The children of `left` bytes through `visit`: a read or positioning failure
// is an I/O error; a child too small for its own header, larger than what is
// left or nested too deep gives `damaged`.
int walk(mdp_parse_context* context, uint64_t left, mp4_box_visit visit, int damaged)
{
    // Nested calls share the one walk in the state, so its depth spans all levels. The parse
    // context travels as the visitor's void pointer and is cast back there.
    switch (mp4_box_walk_children(&state_of(context)->walk, left, visit, context)) {
    case MP4_BOX_READ_ERROR: return MDP_RESULT_IO_ERROR;
    case MP4_BOX_DAMAGED: return damaged;
    default: return MDP_RESULT_SUCCESS;
    }
}

const mdp_mp4_chunk_handler_entry* find_handler(uint32_t type)
{
    // The closing row stops the loop before it is compared, so an atom of type 0 finds no handler.
    for (const mdp_mp4_chunk_handler_entry* row = gMDPMP4CHUNKHANDLERLIST; row->type != 0; ++row)
        if (row->type == type)
            return row;
    return nullptr;
}

// A child with a handler is handed over, any other is skipped.
bool visit_through_table(void* context, const mp4_box& child)
{
    const mdp_mp4_chunk_handler_entry* row = find_handler(child.type);
    // The handler's result is dropped: an unusable sample table or item list costs only its own
    // values, and its siblings are still visited.
    if (row != nullptr)
        row->handler(static_cast<mdp_parse_context*>(context), child.size);
    return true;
}

int walk_children(mdp_parse_context* context, uint64_t left) { return walk(context, left, visit_through_table, MDP_RESULT_FAILURE); }

int skip_atom(mdp_parse_context*, uint64_t) { return MDP_RESULT_SUCCESS; }

int read_ftyp(mdp_parse_context* context, uint64_t size)
{
    if (size >= 16) {
        read_u32(context);  // major brand
        read_u32(context);  // minor version
    }
    // Set even when the atom is too short for its two fields. The top-level loop tolerates unknown
    // atoms only once this is set.
    state_of(context)->ftyp_seen = 1;
    return MDP_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item list

enum class item_kind { text, composer, genre_number, year, track, disc, picture, lyrics };

// `field` is the byte offset of the destination inside mdp_audio_metadata, which read_item adds to
// the address of the struct. Only the text and composer kinds use it; the other rows carry 0.
struct item_row {
    uint32_t type;
    item_kind kind;
    size_t field;
};

const item_row kItemRows[] = {
    {.type = copyright("nam"), .kind = item_kind::text, .field = offsetof(mdp_audio_metadata, title)},
    {.type = copyright("ART"), .kind = item_kind::text, .field = offsetof(mdp_audio_metadata, artist)},
    {.type = copyright("alb"), .kind = item_kind::text, .field = offsetof(mdp_audio_metadata, album)},
    {.type = copyright("wrt"), .kind = item_kind::composer, .field = offsetof(mdp_audio_metadata, composer)},
    {.type = copyright("gen"), .kind = item_kind::text, .field = offsetof(mdp_audio_metadata, genre)},
    {.type = mp4_fourcc("gnre"), .kind = item_kind::genre_number, .field = 0},
    {.type = copyright("day"), .kind = item_kind::year, .field = 0},
    {.type = mp4_fourcc("trkn"), .kind = item_kind::track, .field = 0},
    {.type = mp4_fourcc("disk"), .kind = item_kind::disc, .field = 0},
    {.type = mp4_fourcc("covr"), .kind = item_kind::picture, .field = 0},
    {.type = copyright("lyr"), .kind = item_kind::lyrics, .field = 0},
};

// Up to 512 bytes of a value into `text`, NUL-terminated; the count read.
size_t read_value_text(mdp_parse_context* context, uint64_t size, char* text)
{
    // One byte is kept for the NUL, so `text` needs room for MDP_TEXT_SIZE bytes. The count
    // returned is the one asked for: after a short read the zeros standing in for missing bytes
    // are counted too.
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, MDP_TEXT_SIZE - 1));
    read_bytes(context, reinterpret_cast<unsigned char*>(text), n);
    text[n] = '\0';
    return n;
}

void set_genre_number(mdp_audio_metadata* audio, uint64_t number)
{
    // Item numbers count ID3 genres from 1.
    const int index = number <= 1 ? 0 : static_cast<int>(std::min<uint64_t>(number - 1, 1000));
    // Item number 18 becomes index 17, while 0 and 1 both become 0. The cap at 1000 comes before
    // the narrowing to int, so a huge number taken from a text cannot wrap into a valid index. An
    // index without a name leaves the genre as it was.
    const char* name = mdp_id3_get_genre_str(index);
    if (name != nullptr)
        std::snprintf(audio->genre, MDP_TEXT_SIZE, "%s", name);
}

int read_picture_item(mdp_parse_context* context, uint64_t data_size, uint64_t item_left)
{
    mdp_audio_metadata* audio = context->metadata;
    // data_size counts the atom's header (8) and the type and locale fields (8), so 16 or less
    // leaves no image bytes.
    if (!mdp_picture_wanted(context) || data_size <= 16 || data_size > item_left)
        return MDP_RESULT_NOTHING;
    if (!skip(context, 8))  // type indicator and locale
        return MDP_RESULT_IO_ERROR;
    const uint64_t size = data_size - 16;
    auto* node = static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry)));
    if (node == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // Taken before the head is read, so that it points at the first byte of the image. Only place
    // and size are recorded; the image itself stays in the file.
    node->file_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
    node->image_size = static_cast<uint32_t>(size);
    node->image_type = 0;
    unsigned char head[12];
    // An image shorter than 12 bytes fills only part of `head`, and n tells the format check how
    // much of it counts.
    const int n = static_cast<int>(std::min<uint64_t>(size, sizeof head));
    read_bytes(context, head, static_cast<size_t>(n));
    node->image_format = mdp_get_image_format(head, n);
    // From here on the node belongs to the album-art list of the metadata, so it is not freed
    // here.
    mdp_audio_add_albumart(audio, node);
    return MDP_RESULT_SUCCESS;
}

// One item of `size` bytes whose header was read.
void read_item(mdp_parse_context* context, const item_row* row, uint64_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    // What the item holds behind its own header. The walk refuses children smaller than a header,
    // so the subtraction cannot wrap.
    const uint64_t item_left = size - 8;
    mp4_box data;
    if (item_left < 8 || !read_header(context, &data) || data.type != mp4_fourcc("data"))
        return;
    // Branches off before the indicator is read, since read_picture_item checks the size and skips
    // those 8 bytes itself.
    if (row->kind == item_kind::picture) {
        read_picture_item(context, data.size, item_left);
        return;
    }
    // A data atom too small for its own fields, or larger than its item, gives nothing.
    if (data.size < 16 || data.size > item_left)
        return;
    const uint32_t indicator = read_u32(context);
    read_u32(context);  // locale
    // 16 is the header (8), the indicator (4) and the locale (4): a data atom of 22 bytes has a
    // value of 6.
    const uint64_t value = data.size - 16;
    char text[MDP_TEXT_SIZE];
    switch (row->kind) {
    case item_kind::composer:
        // Composer differs from plain text only in needing its own flag.
        if (!(context->flags & MDP_READ_COMPOSER))
            return;
        [[fallthrough]];
    case item_kind::text:
        if (value == 0)
            return;
        {
            size_t n = read_value_text(context, value, text);
            if (n > 0)
                mdp_convert_to_output_str(text, static_cast<int>(n), MDP_ENCODING_UTF8,
                                          reinterpret_cast<char*>(audio) + row->field, MDP_TEXT_SIZE);
        }
        return;
    case item_kind::genre_number:
        // Two forms are accepted: with indicator 0 exactly two value bytes (18 - 16) hold a binary
        // number, with any other indicator the value is read as decimal text. The bytes 00 12 and
        // the text "18" both give item number 18.
        if (data.size == 18 && indicator == 0) {
            set_genre_number(audio, read_u16(context));
        } else if (indicator != 0 && value > 0) {
            size_t n = read_value_text(context, value, text);
            set_genre_number(audio, mdp_leading_number(text, n));
        }
        return;
    case item_kind::year:
        if (value > 0) {
            size_t n = read_value_text(context, value, text);
            // Only the leading number counts, so a full date such as 2009-05-12 is reduced to 2009
            // before the year is derived from it.
            audio->year = mdp_year_from_number(mdp_leading_number(text, n));
        }
        return;
    case item_kind::track:
    case item_kind::disc: {
        // The data atom must fill its item exactly. The first two value bytes are passed over and
        // the next two are the number: 00 00 00 03 00 0C gives 3, and the total of 12 is not read.
        if (data.size != item_left || value < 4)
            return;
        read_u16(context);
        const uint32_t number = read_u16(context);
        if (row->kind == item_kind::track)
            audio->track = number;
        else
            audio->disc = number;
        return;
    }
    case item_kind::lyrics:
        if (value == 0)
            return;
        audio->unsync_lyrics.encoding = MDP_ENCODING_UTF8;
        // Only the place of the lyrics is kept, not their text, and it must be taken now, while
        // the stream stands on the first value byte. The size is capped because its field is a
        // signed 32-bit number.
        audio->unsync_lyrics.offset = static_cast<uint32_t>(mdp_ftell(context->stream));
        audio->unsync_lyrics.size = static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
        return;
    case item_kind::picture:
        return;
    }
}

bool visit_item(void* context, const mp4_box& item)
{
    // A repeated item is read again: a later text or number overwrites the earlier one, while each
    // picture adds a node.
    for (const item_row& row : kItemRows)
        if (row.type == item.type) {
            read_item(static_cast<mdp_parse_context*>(context), &row, item.size);
            break;
        }
    return true;
}

int read_ilst(mdp_parse_context* context, uint64_t size)
{
    // An item too small for its header or larger than the list ends it.
    return walk(context, size - 8, visit_item, MDP_RESULT_SUCCESS);
}

// ---------------------------------------------------------------------------
// User data

// A 3GPP title or author into an empty field.
void read_3gpp_text(mdp_parse_context* context, uint64_t size, char* field)
{
    // Version, flags and language take 6 bytes; less than that holds no text.
    if (field[0] != '\0' || size <= 14)
        return;
    if (!skip(context, 6))
        return;
    // Longer texts are cut: the field holds 512 bytes.
    char text[2 * MDP_TEXT_SIZE];
    // 14 is the header (8) plus the 6 bytes just skipped, so an atom of 40 bytes gives 26 bytes of
    // text. No NUL is added, as the length is passed along, and a short read leaves the field
    // empty.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - 14, sizeof text));
    if (!read_bytes(context, reinterpret_cast<unsigned char*>(text), n))
        return;
    mdp_convert_to_output_str(text, static_cast<int>(n), MDP_ENCODING_ANSI, field, MDP_TEXT_SIZE);
}

// The 3GPP texts fill only empty fields, while the item list inside meta overwrites what it finds.
// A title from the item list therefore prevails whichever of the two atoms comes first.
bool visit_udta_child(void* context_pointer, const mp4_box& child)
{
    auto* context = static_cast<mdp_parse_context*>(context_pointer);
    mdp_audio_metadata* audio = context->metadata;
    if (child.type == mp4_fourcc("meta")) {
        // meta has 4 bytes of version and flags ahead of its children, hence 12 instead of 8.
        // Without the skip those bytes would be taken for the size of the first child.
        if (child.size >= 12 && skip(context, 4))
            walk_children(context, child.size - 12);
    } else if (child.type == mp4_fourcc("titl")) {
        read_3gpp_text(context, child.size, audio->title);
    } else if (child.type == mp4_fourcc("auth")) {
        read_3gpp_text(context, child.size, audio->artist);
    }
    return true;
}

// Needs a size of at least 8, or the subtraction wraps; both the walk and the top-level loop check
// this before they get here.
int read_udta(mdp_parse_context* context, uint64_t size) { return walk(context, size - 8, visit_udta_child, MDP_RESULT_INVALID_DATA); }

// ---------------------------------------------------------------------------
// Sample descriptions and timing

int read_mp4a(mdp_parse_context* context, uint64_t size)
{
    (void)size;
    if (!(context->flags & MDP_READ_PROPERTIES))
        return MDP_RESULT_NOTHING;
    mdp_mp4_state* state = state_of(context);
    // These 8 bytes start every sample entry. The version behind them decides the layout of the
    // rest, after 6 more bytes of revision and vendor.
    skip(context, 8);
    const uint32_t version = read_u16(context);
    skip(context, 6);
    if (version == 0 || version == 1) {
        state->channels = static_cast<uint16_t>(read_u16(context));
        state->sample_size = static_cast<uint16_t>(read_u16(context));
        skip(context, 4);
        // The rate is a 16.16 fixed-point number: 0xAC440000 shifted right by 16 gives 44100.
        state->sample_rate = read_u32(context) >> 16;
    } else if (version == 2) {
        // Version 2 holds the real values further on: behind these 16 bytes come the rate as a
        // 64-bit float and the channel count as a 32-bit number. sample_size is not set on this
        // path.
        skip(context, 16);
        unsigned char b[8];
        read_bytes(context, b, 8);
        // Going through an integer puts the big-endian bytes into host order before they are
        // reinterpreted as a double.
        uint64_t bits = mdp_be64(b);
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        // A damaged rate gives 0 rather than an undefined conversion.
        state->sample_rate = std::isfinite(rate) && rate >= 0 && rate < 4294967295.0
                                 ? static_cast<uint32_t>(std::lround(rate))
                                 : 0;
        state->channels = static_cast<uint16_t>(read_u32(context));
    }
    return MDP_RESULT_SUCCESS;
}

int read_alac(mdp_parse_context* context, uint64_t size)
{
    if (!(context->flags & MDP_READ_PROPERTIES))
        return MDP_RESULT_NOTHING;
    mdp_mp4_state* state = state_of(context);
    // 72 bytes are a plain sample entry of 36 followed by an inner alac atom of 36. The header (8)
    // and the skip (28) lead to the inner size and type; any other size falls back to the fields
    // of the entry itself.
    if (size == 72) {
        skip(context, 28);
        read_u32(context);
        if (read_u32(context) != mp4_fourcc("alac"))
            return MDP_RESULT_NOTHING;
        // Passes the version and flags (4), the frame length (4) and the compatible version (1).
        // Counted from the start of the entry, the depth is at byte 53, the channel count at 57
        // and the rate at 68, which ends exactly at 72.
        skip(context, 9);
        state->sample_size = static_cast<uint16_t>(read_u8(context));
        skip(context, 3);
        state->channels = static_cast<uint16_t>(read_u8(context));
        skip(context, 10);
        // A whole 32-bit number, so it is not shifted; it can hold 96000, which the 16.16 field of
        // the entry cannot.
        state->sample_rate = read_u32(context);
    } else {
        skip(context, 16);
        state->channels = static_cast<uint16_t>(read_u16(context));
        state->sample_size = static_cast<uint16_t>(read_u16(context));
        skip(context, 4);
        state->sample_rate = read_u32(context) >> 16;
    }
    return MDP_RESULT_SUCCESS;
}

int read_stsd(mdp_parse_context* context, uint64_t size)
{
    if (size < 16)
        return MDP_RESULT_NOTHING;
    read_u32(context);  // version and flags
    // Only a table with exactly one description is used. The entry may take up size - 16 bytes:
    // the atom's header, its version and flags, and this count are already gone.
    if (read_u32(context) != 1)
        return MDP_RESULT_NOTHING;
    mp4_box entry;
    if (!read_header(context, &entry) || entry.size < 8 || entry.size > size - 16)
        return MDP_RESULT_NOTHING;
    if (entry.type == mp4_fourcc("mp4a"))
        return read_mp4a(context, entry.size);
    if (entry.type == mp4_fourcc("alac"))
        return read_alac(context, entry.size);
    return MDP_RESULT_NOTHING;
}

int read_stts(mdp_parse_context* context, uint64_t size)
{
    if (!(context->flags & MDP_READ_PROPERTIES) || size < 16)
        return MDP_RESULT_NOTHING;
    mdp_mp4_state* state = state_of(context);
    read_u32(context);  // version and flags
    const uint64_t count = read_u32(context);
    // The entries must lie inside the atom and the file; else the table is ignored.
    const int64_t here = mdp_stream_ftell(context->stream);
    const uint32_t file_size = context->metadata->file_size;
    // count is held in 64 bits, so count * 8 cannot wrap. An atom of 32 bytes has room for two
    // entries of 8, and a count of 3 is refused. Checking before the allocation keeps a false
    // count from claiming gigabytes. With a file_size of 0xFFFFFFFF or no known position only the
    // atom's own limit applies.
    if (state->eof || count * 8 > size - 16 ||
        (file_size != 0xFFFFFFFFu && here >= 0 && static_cast<uint64_t>(here) + count * 8 > file_size))
        return MDP_RESULT_INVALID_DATA;
    // At least one entry is allocated, because calloc may return null for a count of 0, which
    // would look like a lack of memory.
    auto* table = static_cast<mdp_mp4_time_to_sample*>(std::calloc(count != 0 ? count : 1, sizeof(mdp_mp4_time_to_sample)));
    if (table == nullptr)
        return MDP_RESULT_NO_MEMORY;
    for (uint64_t i = 0; i < count; ++i) {
        table[i].sample_count = read_u32(context);
        table[i].sample_delta = read_u32(context);
    }
    if (state->eof) {
        std::free(table);
        return MDP_RESULT_IO_ERROR;
    }
    // The old table is given up only once the new one is complete. The state owns a single table,
    // which mdp_mp4_read_metadata frees.
    std::free(state->stts);
    state->stts = table;
    state->stts_count = static_cast<uint32_t>(count);
    return MDP_RESULT_SUCCESS;
}

bool visit_moov_child(void* context_pointer, const mp4_box& child)
{
    auto* context = static_cast<mdp_parse_context*>(context_pointer);
    // Neither result is passed on: damage inside a track or the user data does not fail the movie,
    // while a child that does not fit into moov does, through walk.
    if (child.type == mp4_fourcc("trak"))
        mdp_mp4_chunk_read_xxxx(context, child.size);
    else if (child.type == mp4_fourcc("udta"))
        read_udta(context, child.size);
    return true;
}

int read_moov(mdp_parse_context* context, uint64_t size)
{
    const int r = walk(context, size - 8, visit_moov_child, MDP_RESULT_FAILURE);
    // Set only after the whole movie was walked without damage. It allows the top-level loop to
    // stop at mdat and keeps the parser from reporting invalid data.
    if (r == MDP_RESULT_SUCCESS)
        state_of(context)->moov_seen = 1;
    return r;
}

}  // namespace

// Pure containers share mdp_mp4_chunk_read_xxxx, which leads back into this table for their
// children. The search is linear, so the order of rows is free, but the closing zero row is
// required.
const mdp_mp4_chunk_handler_entry gMDPMP4CHUNKHANDLERLIST[] = {
    {.type = mp4_fourcc("alac"), .handler = read_alac},
    {.type = mp4_fourcc("ftyp"), .handler = read_ftyp},
    {.type = mp4_fourcc("hdlr"), .handler = skip_atom},
    {.type = mp4_fourcc("ilst"), .handler = read_ilst},
    {.type = mp4_fourcc("mdia"), .handler = mdp_mp4_chunk_read_xxxx},
    {.type = mp4_fourcc("minf"), .handler = mdp_mp4_chunk_read_xxxx},
    {.type = mp4_fourcc("moov"), .handler = read_moov},
    {.type = mp4_fourcc("mp4a"), .handler = read_mp4a},
    {.type = mp4_fourcc("stbl"), .handler = mdp_mp4_chunk_read_xxxx},
    {.type = mp4_fourcc("stco"), .handler = skip_atom},
    {.type = mp4_fourcc("stsc"), .handler = skip_atom},
    {.type = mp4_fourcc("stsz"), .handler = skip_atom},
    {.type = mp4_fourcc("stsd"), .handler = read_stsd},
    {.type = mp4_fourcc("stts"), .handler = read_stts},
    {.type = mp4_fourcc("trak"), .handler = mdp_mp4_chunk_read_xxxx},
    {.type = mp4_fourcc("udta"), .handler = read_udta},
    {.type = 0, .handler = nullptr},
};

int mdp_mp4_chunk_read_xxxx(mdp_parse_context* context, uint64_t size)
{
    return size < 8 ? MDP_RESULT_FAILURE : walk_children(context, size - 8);
}

int mdp_mp4_read_qtmovie(mdp_parse_context* context)
{
    mdp_mp4_state* state = state_of(context);
    const uint32_t file_size = context->metadata->file_size;
    if (mdp_stream_fseek(context->stream, 0, SEEK_SET) != 0)
        return MDP_RESULT_IO_ERROR;
    for (;;) {
        mp4_box atom;
        if (!read_header(context, &atom))
            return MDP_RESULT_SUCCESS;
        // Size 1 announces a 64-bit size and size 0 an atom that runs to the end of the file. Both
        // must be dealt with before the minimum of 8 is checked. In a file of 1000 bytes an atom
        // of size 0 at 600 becomes 400 bytes long.
        if (atom.size == 1)
            return MDP_RESULT_UNSUPPORTED;
        if (atom.size == 0)
            atom.size = static_cast<uint64_t>(file_size) > static_cast<uint64_t>(atom.start)
                            ? file_size - static_cast<uint64_t>(atom.start)
                            : 0;
        if (atom.size < 8)
            return MDP_RESULT_INVALID_DATA;
        int r = MDP_RESULT_SUCCESS;
        if (atom.type == mp4_fourcc("ftyp")) {
            read_ftyp(context, atom.size);
        } else if (atom.type == mp4_fourcc("moov")) {
            r = read_moov(context, atom.size);
        } else if (atom.type == mp4_fourcc("udta")) {
            read_udta(context, atom.size);
        } else if (atom.type == mp4_fourcc("mdat")) {
            // Once the movie is read, nothing behind the media data is looked at. When mdat comes
            // first, the seek below passes over it and the search for moov goes on.
            if (state->moov_seen)
                return MDP_RESULT_SUCCESS;
        } else if (atom.type != mp4_fourcc("free") && atom.type != mp4_fourcc("skip") && !state->ftyp_seen) {
            // Until ftyp was met, only the atoms named above are accepted, which turns away files
            // of another kind. After it an unknown atom is simply passed over.
            return MDP_RESULT_INVALID_DATA;
        }
        if (r < 0)
            return r;
        // Past the end of the file there is nothing more to read.
        if (!seek_to(context, atom.start + static_cast<int64_t>(atom.size)))
            return MDP_RESULT_SUCCESS;
    }
}

int mdp_mp4_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    mdp_mp4_state state = {};
    mdp_id3v2_state id3 = {};
    state.stream = context->stream;
    // The source gets the parse context, not the state, because its callbacks cast the pointer
    // back to mdp_parse_context.
    state.walk.source = mp4_box_source{context, source_read, source_tell, source_seek};
    context->format_state = &state;
    context->id3v2_state = &id3;
    int result = MDP_RESULT_NOTHING;
    // A file that begins with an ID3 tag is read as ID3 only.
    int r = mdp_stream_fseek(context->stream, 0, SEEK_SET) == 0 ? mdp_id3_read_v2tag(context) : MDP_RESULT_IO_ERROR;
    constexpr uint32_t kWalkFlags = MDP_READ_TAGS | MDP_READ_PROPERTIES | MDP_READ_LYRICS | MDP_READ_PICTURE;
    // Only 2 ends the parse here. Other results, a failed seek included, lead on to the walk,
    // which positions the stream at 0 itself.
    if (r == 2) {
        result = MDP_RESULT_SUCCESS;
    } else if (context->flags & kWalkFlags) {
        result = mdp_mp4_read_qtmovie(context);
        // A walk that never met the movie (a file cut behind its header) read nothing of it.
        if (result >= 0 && !state.moov_seen)
            result = MDP_RESULT_INVALID_DATA;
        if (result >= 0 && (context->flags & MDP_READ_PROPERTIES)) {
            mdp_audio_metadata* audio = context->metadata;
            audio->bits = state.sample_size;
            audio->channels = state.channels;
            audio->sampling_rate = state.sample_rate;
            if (state.stts != nullptr && state.stts_count > 0 && state.sample_rate != 0) {
                // Every run of the table: encoders give the last, shorter packet
                // (ALAC's tail, AAC's padding) a run of its own.
                uint64_t samples = 0;
                for (uint32_t i = 0; i < state.stts_count; ++i)
                    samples += static_cast<uint64_t>(state.stts[i].sample_count) * state.stts[i].sample_delta;
                // Whole seconds, rounded down, with the deltas taken as audio samples: 430 packets
                // of 1024 and one of 680 make 441000 samples, or 10 seconds at 44100 Hz.
                audio->total_time = static_cast<uint32_t>(samples / state.sample_rate);
            }
            // The quotient needs a duration of at least one second. It is an average over the
            // whole file, tags and pictures included: 1200000 bytes in 10 seconds give 960000 bits
            // per second.
            if (audio->total_time != 0)
                audio->bit_rate = static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / audio->total_time);
        }
    }
    // All paths end here, so the table is released and the pointers to the two locals are removed
    // from the context even after a failed walk.
    std::free(state.stts);
    context->format_state = nullptr;
    context->id3v2_state = nullptr;
    return result;
}
