#include "library/metadata/mdp_id3.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char* const gMDPID3GenreList[148] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing", "Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",
    "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa",
    "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "Jpop", "Synthpop",
};

namespace {

// One frame being read: what is left of its data. An ID3v2.3 size counts
// the bytes delivered (after unsynchronisation removal), since the whole tag
// is unsynchronised after its frames were laid out; an ID3v2.4 frame is
// unsynchronised on its own and its size counts the bytes in the file, so
// `left` counts those there and a read ends at the frame's end in the file.
struct id3_frame {
    mdp_parse_context* context;
    int version;  // 2, 3 or 4
    bool unsync;  // the frame or the whole tag
    uint32_t left;
    bool sized_in_file = false;  // unsynchronised ID3v2.4: `left` counts file bytes
    bool after_ff = false;       // the last byte taken from the file was 0xFF
};

size_t read_raw(mdp_parse_context* context, void* buffer, size_t count)
{
    return mdp_stream_fread(buffer, 1, count, context->stream);
}

// Reads up to `count` bytes of the frame with the unsynchronisation removed:
// a zero that follows 0xFF in the file is dropped. (Keeping the FF 00 pair
// and letting the next byte replace its zero, as older firmware did, turns an
// encoded FF 00 00 E0 back into FF E0 instead of FF 00 E0.) Dropped bytes
// come on top of the count, so more file bytes are consumed than delivered.
// With `out` null the bytes are passed over. Returns the bytes delivered.
size_t read_unsynchronised(id3_frame* f, unsigned char* out, size_t count)
{
    unsigned char chunk[512];
    size_t k = 0;
    while (k < count && f->left > 0) {
        size_t want = count - k;  // never more file bytes than bytes still wanted
        if (want > sizeof chunk)
            want = sizeof chunk;
        if (f->sized_in_file && want > f->left)
            want = f->left;
        size_t got = read_raw(f->context, chunk, want);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i) {
            unsigned char x = chunk[i];
            bool drop = f->after_ff && x == 0x00;
            f->after_ff = x == 0xFF;
            if (!drop) {
                if (out != nullptr)
                    out[k] = x;
                k++;
            }
            if (!drop || f->sized_in_file)
                f->left--;
        }
    }
    return k;
}

// Reads up to `count` of the frame's data bytes; returns the bytes delivered.
size_t frame_read(id3_frame* f, unsigned char* buffer, size_t count)
{
    if (count > f->left)
        count = f->left;
    if (count == 0)
        return 0;
    if (f->unsync && count > 2)
        return read_unsynchronised(f, buffer, count);
    size_t got = read_raw(f->context, buffer, count);
    if (got > 0)
        f->after_ff = buffer[got - 1] == 0xFF;
    f->left -= static_cast<uint32_t>(got);
    return got;
}

// Terminated string (MIME types, descriptions), at most `f->left` bytes: stops
// at the frame's end when the terminator is missing. Keeps at most cap - 1
// bytes in `out` (when given). Returns the bytes consumed, -1 on a read error.
int mdp_id3_v2_read_null_terminated_string(id3_frame* f, int encoding, char* out, size_t cap)
{
    size_t kept = 0;  // bytes of the string seen (dropped ones excluded)
    size_t stored = 0;
    int consumed = 0;
    bool wide = encoding == 1 || encoding == 2;
    unsigned char previous = 0, previous_kept = 0xFF, first = 0;
    while (f->left > 0) {
        unsigned char b;
        if (read_raw(f->context, &b, 1) != 1)
            return -1;
        consumed++;
        bool dropped = f->unsync && consumed > 1 && previous == 0xFF && b == 0x00;
        previous = b;
        f->after_ff = b == 0xFF;
        // A dropped zero is not one of the frame's bytes where its size
        // counts delivered bytes.
        if (!dropped || f->sized_in_file)
            f->left--;
        if (dropped)
            continue;
        kept++;
        if (out != nullptr && stored + 1 < cap)
            out[stored++] = static_cast<char>(b);
        if (kept == 1)
            first = b;
        if (kept == 2 && ((first == 0xFF && b == 0xFE) || (first == 0xFE && b == 0xFF))) {
            // A byte-order mark makes the string UTF-16 and is not kept.
            wide = true;
            stored = 0;
            previous_kept = 0xFF;
            continue;
        }
        if (wide) {
            // Two zero bytes at an even position end a UTF-16 string.
            if (kept % 2 == 0 && b == 0 && previous_kept == 0)
                break;
        } else if (b == 0) {
            break;
        }
        previous_kept = b;
    }
    if (out != nullptr && cap > 0)
        out[stored < cap ? stored : cap - 1] = '\0';
    return consumed;
}

// Text of the frame into `field` (field_size bytes); reads at most twice the
// field size, plus the encoding byte and a byte-order mark, so that UTF-16
// text fills the field as far as UTF-8 or Latin-1 text does. 1, or -10 when
// no byte could be read.
int mdp_id3_v2_read_string(id3_frame* f, char* field, int field_size)
{
    constexpr size_t kHeadBytes = 3;  // encoding byte and byte-order mark
    unsigned char buffer[2 * MDP_TEXT_SIZE + kHeadBytes];
    size_t want = static_cast<size_t>(2 * field_size) + kHeadBytes;
    if (want > sizeof buffer)
        want = sizeof buffer;
    size_t got = frame_read(f, buffer, want);
    if (got == 0)
        return MDP_RESULT_IO_ERROR;
    field[0] = '\0';
    const unsigned char* text = buffer + 1;
    int length = static_cast<int>(got) - 1;
    int encoding;
    switch (buffer[0]) {
    case 0: encoding = MDP_ENCODING_ANSI; break;
    case 1:
        // The byte-order mark is skipped only when there is one; without it
        // the text is little-endian from its first byte.
        encoding = MDP_ENCODING_UTF16LE;
        if (length >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
            encoding = MDP_ENCODING_UTF16BE;
            text += 2;
            length -= 2;
        } else if (length >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
            text += 2;
            length -= 2;
        }
        break;
    case 2: encoding = MDP_ENCODING_UTF16BE; break;
    case 3: encoding = MDP_ENCODING_UTF8; break;
    default: return MDP_RESULT_SUCCESS;
    }
    if (length > 0)
        mdp_convert_to_output_str(text, length, encoding, field, field_size);
    return MDP_RESULT_SUCCESS;
}

// Every text encoding ID3 defines: 1 is UTF-16 whose byte-order mark leads
// each string (each row of a SYLT frame has its own), 2 is UTF-16BE without one.
int lyrics_encoding(int id3_encoding)
{
    switch (id3_encoding) {
    case 0: return MDP_ENCODING_ANSI;
    case 2: return MDP_ENCODING_UTF16BE;
    case 3: return MDP_ENCODING_UTF8;
    default: return MDP_ENCODING_UTF16;
    }
}

int read_byte(id3_frame* f, int* value)
{
    unsigned char b;
    if (frame_read(f, &b, 1) != 1)
        return MDP_RESULT_IO_ERROR;
    *value = b;
    return MDP_RESULT_SUCCESS;
}

// SYLT/SLT when `sync`, else USLT/ULT.
int mdp_id3_v2_read_lyrics(id3_frame* f, bool sync)
{
    mdp_audio_metadata* audio = f->context->metadata;
    if (sync ? f->left <= 7 : f->left < 6)
        return MDP_RESULT_NOTHING;
    int encoding;
    if (read_byte(f, &encoding) < 0)
        return MDP_RESULT_IO_ERROR;
    if (encoding > 3)
        return MDP_RESULT_INVALID_DATA;
    unsigned char language[3];
    if (frame_read(f, language, 3) != 3)
        return MDP_RESULT_IO_ERROR;
    if (sync) {
        int format, type;
        if (read_byte(f, &format) < 0 || read_byte(f, &type) < 0)
            return MDP_RESULT_IO_ERROR;
        if (format != 2 || type != 1)
            return MDP_RESULT_UNSUPPORTED;
    }
    if (mdp_id3_v2_read_null_terminated_string(f, encoding, nullptr, 0) < 0)
        return MDP_RESULT_IO_ERROR;
    if (f->left == 0)
        return MDP_RESULT_NOTHING;
    mdp_lyrics_location where = {lyrics_encoding(encoding), static_cast<uint32_t>(mdp_ftell(f->context->stream)),
                                 static_cast<int32_t>(f->left)};
    if (!sync) {
        // Byte-order marks at the start of the text are passed over; the
        // location keeps the order the mark gave, which the text needs.
        while (f->left >= 2) {
            unsigned char mark[2];
            if (frame_read(f, mark, 2) != 2)
                break;
            const bool little = mark[0] == 0xFF && mark[1] == 0xFE;
            const bool big = mark[0] == 0xFE && mark[1] == 0xFF;
            if (!little && !big)
                break;
            if (encoding == 1)
                where.encoding = big ? MDP_ENCODING_UTF16BE : MDP_ENCODING_UTF16LE;
            where.offset += 2;
            where.size -= 2;
        }
    }
    (sync ? audio->sync_lyrics : audio->unsync_lyrics) = where;
    return MDP_RESULT_SUCCESS;
}

int format_by_name(const char* name)
{
    struct name_format {
        const char* name;
        int format;
    };
    static constexpr name_format kNames[] = {
        {"image/jpeg", MDP_IMAGE_FORMAT_JPG}, {"image/jpg", MDP_IMAGE_FORMAT_JPG}, {"image/gif", MDP_IMAGE_FORMAT_GIF},
        {"image/bmp", MDP_IMAGE_FORMAT_BMP},  {"image/png", MDP_IMAGE_FORMAT_PNG}, {"JPG", MDP_IMAGE_FORMAT_JPG},
        {"PNG", MDP_IMAGE_FORMAT_PNG},        {"GIF", MDP_IMAGE_FORMAT_GIF},       {"BMP", MDP_IMAGE_FORMAT_BMP},
    };
    for (const name_format& row : kNames)
        if (strcasecmp(row.name, name) == 0)
            return row.format;
    return MDP_IMAGE_FORMAT_UNKNOWN;
}

// APIC/PIC. 1 taken (or a picture of no bytes), 0 not wanted, negative on errors.
int mdp_id3_v2_read_picture(id3_frame* f)
{
    mdp_parse_context* context = f->context;
    mdp_audio_metadata* audio = context->metadata;
    if (!mdp_picture_wanted(context))
        return MDP_RESULT_NOTHING;
    int encoding, type;
    if (read_byte(f, &encoding) < 0)
        return MDP_RESULT_IO_ERROR;
    char name[101];
    if (f->version == 2) {
        unsigned char format[3];
        if (frame_read(f, format, 3) != 3)
            return MDP_RESULT_IO_ERROR;
        std::memcpy(name, format, 3);
        name[3] = '\0';
    } else if (mdp_id3_v2_read_null_terminated_string(f, 0, name, sizeof name) < 0) {
        return MDP_RESULT_IO_ERROR;
    }
    if (f->left == 0)
        return MDP_RESULT_SUCCESS;
    if (read_byte(f, &type) < 0)
        return MDP_RESULT_IO_ERROR;
    if (mdp_id3_v2_read_null_terminated_string(f, encoding, nullptr, 0) < 0)
        return MDP_RESULT_IO_ERROR;
    // A description without terminator runs to the frame's end: no picture.
    if (f->left == 0)
        return MDP_RESULT_SUCCESS;

    auto* node = static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry)));
    if (node == nullptr)
        return MDP_RESULT_NO_MEMORY;
    node->file_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
    node->image_size = f->left;
    node->image_type = static_cast<uint32_t>(type);
    node->image_format = format_by_name(name);
    if (f->unsync)
        audio->picture_is_encoded = 1;
    if ((context->flags & MDP_READ_PICTURE_DATA) && audio->picture_is_encoded == 1) {
        // The bytes must be in the file before they are worth a buffer.
        int64_t have = static_cast<int64_t>(audio->file_size) - mdp_ftell(context->stream);
        if (have < static_cast<int64_t>(node->image_size)) {
            std::free(node);
            return MDP_RESULT_IO_ERROR;
        }
        node->data = static_cast<unsigned char*>(std::malloc(node->image_size));
        if (node->data == nullptr) {
            std::free(node);
            return MDP_RESULT_NO_MEMORY;
        }
        // Where the size counts file bytes, the picture is what they deliver.
        const size_t got = frame_read(f, node->data, node->image_size);
        if (got != node->image_size && !(f->sized_in_file && f->left == 0 && got > 0)) {
            std::free(node->data);
            std::free(node);
            return MDP_RESULT_IO_ERROR;
        }
        node->image_size = static_cast<uint32_t>(got);
    }
    if (node->image_format == MDP_IMAGE_FORMAT_UNKNOWN) {
        int n = node->image_size < 12 ? static_cast<int>(node->image_size) : 12;
        if (node->data != nullptr) {
            node->image_format = mdp_get_image_format(node->data, n);
        } else {
            unsigned char head[12];
            size_t got = frame_read(f, head, static_cast<size_t>(n));
            node->image_format = mdp_get_image_format(head, static_cast<int>(got));
        }
    }
    mdp_audio_add_albumart(audio, node);
    return MDP_RESULT_SUCCESS;
}

int read_number_text(id3_frame* f, uint64_t* value)
{
    char scratch[512];
    int r = mdp_id3_v2_read_string(f, scratch, sizeof scratch);
    if (r < 0)
        return r;
    *value = mdp_leading_number(scratch, sizeof scratch);
    return MDP_RESULT_SUCCESS;
}

enum class frame_kind { text, genre, year, track, disc, picture, sync_lyrics, unsync_lyrics };

struct id3_frame_row {
    char id[5];        // ID3v2.3 and 2.4
    char id_v22[4];    // ID3v2.2, "" when it has none
    uint32_t flag;     // read flag the frame needs
    frame_kind kind;
    size_t field;      // offset of the text field (text frames)
};

constexpr id3_frame_row kFrames[] = {
    {"TIT2", "TT2", MDP_READ_TAGS, frame_kind::text, offsetof(mdp_audio_metadata, title)},
    {"TPE1", "TP1", MDP_READ_TAGS, frame_kind::text, offsetof(mdp_audio_metadata, artist)},
    {"TALB", "TAL", MDP_READ_TAGS, frame_kind::text, offsetof(mdp_audio_metadata, album)},
    {"TCOM", "TCM", MDP_READ_COMPOSER, frame_kind::text, offsetof(mdp_audio_metadata, composer)},
    {"TCON", "TCO", MDP_READ_TAGS, frame_kind::genre, 0},
    {"TYER", "TYE", MDP_READ_TAGS, frame_kind::year, 0},
    {"TDRC", "", MDP_READ_TAGS, frame_kind::year, 0},
    {"TRCK", "TRK", MDP_READ_TAGS, frame_kind::track, 0},
    {"TPOS", "", MDP_READ_TAGS, frame_kind::disc, 0},
    {"APIC", "PIC", MDP_READ_PICTURE, frame_kind::picture, 0},
    {"SYLT", "SLT", MDP_READ_LYRICS, frame_kind::sync_lyrics, 0},
    {"USLT", "ULT", MDP_READ_LYRICS, frame_kind::unsync_lyrics, 0},
};

const id3_frame_row* find_frame(const char* id, int version)
{
    for (const id3_frame_row& row : kFrames) {
        const char* name = version == 2 ? row.id_v22 : row.id;
        if (name[0] != '\0' && std::strcmp(name, id) == 0)
            return &row;
    }
    return nullptr;
}

int read_genre(id3_frame* f)
{
    mdp_audio_metadata* audio = f->context->metadata;
    audio->genre[0] = '\0';
    if (f->left < 2)
        return MDP_RESULT_SUCCESS;
    char text[MDP_TEXT_SIZE];
    int r = mdp_id3_v2_read_string(f, text, sizeof text);
    if (r < 0)
        return r;
    if (text[0] == '(' && std::strchr(text + 1, ')') != nullptr) {
        const char* name = mdp_id3_get_genre_str(static_cast<int>(
            std::min<uint64_t>(mdp_leading_number(text + 1, sizeof text - 1), 1000)));
        if (name != nullptr)
            std::snprintf(audio->genre, MDP_TEXT_SIZE, "%s", name);
    } else {
        std::snprintf(audio->genre, MDP_TEXT_SIZE, "%.512s", text);
    }
    return MDP_RESULT_SUCCESS;
}

// Runs the handler of one frame. Returns what the walk should do: > 0 go on,
// 0 stop, < 0 stop with an error.
int dispatch_frame(id3_frame* f, const id3_frame_row* row)
{
    mdp_parse_context* context = f->context;
    mdp_audio_metadata* audio = context->metadata;
    uint64_t number = 0;
    int r;
    switch (row->kind) {
    case frame_kind::text:
        r = mdp_id3_v2_read_string(f, reinterpret_cast<char*>(audio) + row->field, MDP_TEXT_SIZE);
        return r < 0 ? r : 1;
    case frame_kind::genre:
        r = read_genre(f);
        return r < 0 ? r : 1;
    case frame_kind::year:
    case frame_kind::track:
    case frame_kind::disc:
        r = read_number_text(f, &number);
        if (r < 0)
            return r;
        if (row->kind == frame_kind::year)
            audio->year = mdp_year_from_number(number);
        else if (row->kind == frame_kind::track)
            audio->track = static_cast<uint32_t>(number);
        else
            audio->disc = static_cast<uint32_t>(number);
        return 1;
    case frame_kind::picture:
        // Without its bytes kept, the picture of an unsynchronised frame is
        // passed over through the unsynchronisation removal (finish_frame),
        // and the texts behind it are read as with them.
        r = mdp_id3_v2_read_picture(f);
        return r < 0 ? r : 1;
    case frame_kind::sync_lyrics:
    case frame_kind::unsync_lyrics:
        mdp_id3_v2_read_lyrics(f, row->kind == frame_kind::sync_lyrics);
        if (context->flags == MDP_READ_LYRICS && audio->sync_lyrics.offset != 0 && audio->unsync_lyrics.offset != 0)
            return 0;
        return 1;
    }
    return 1;
}

// Moves behind the frame. An ID3v2.4 size counts the bytes in the file (also
// when unsynchronised), so its end is found from the frame's start; elsewhere
// unsynchronised sizes count delivered bytes, so what is left is read through
// the unsynchronisation removal: a seek by the size would land short.
int finish_frame(id3_frame* f, int64_t end)
{
    if (f->version == 4 || !f->unsync)
        return mdp_stream_fseek(f->context->stream, end, SEEK_SET) == 0 ? 1 : MDP_RESULT_IO_ERROR;
    const uint32_t left = f->left;
    return read_unsynchronised(f, nullptr, left) == left ? 1 : MDP_RESULT_IO_ERROR;
}

bool read_uint(mdp_parse_context* context, int size, bool synchsafe, uint32_t* value)
{
    unsigned char b[4];
    if (size < 1 || size > 4 || read_raw(context, b, static_cast<size_t>(size)) != static_cast<size_t>(size))
        return false;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = synchsafe ? (v << 7) | (b[i] & 0x7F) : (v << 8) | b[i];
    *value = v;
    return true;
}

int mdp_id3_v23_v24_read_frame(mdp_parse_context* context, int version, uint32_t* counted)
{
    mdp_id3v2_state* state = context->id3v2_state;
    *counted = 10;
    int64_t start = mdp_stream_ftell(context->stream);
    char id[5] = {};
    if (read_raw(context, id, 4) != 4)
        return MDP_RESULT_IO_ERROR;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0)
        return MDP_RESULT_NOTHING;
    uint32_t size;
    if (!read_uint(context, 4, version == 4, &size))
        return MDP_RESULT_IO_ERROR;
    *counted = size + 10;
    if (size > state->tag_size)
        return MDP_RESULT_INVALID_DATA;
    unsigned char flags[2];
    if (read_raw(context, flags, 2) != 2)
        return MDP_RESULT_IO_ERROR;
    id3_frame f = {context, version, (flags[1] & 0x02) != 0 || state->unsync != 0, size};
    // A data length indicator gives the length as delivered.
    f.sized_in_file = version == 4 && f.unsync && !(flags[1] & 0x01);
    const int64_t end = start + 10 + size;
    if (flags[1] & 0x01) {
        uint32_t length;
        if (size < 4 || !read_uint(context, 4, version == 4, &length))
            return MDP_RESULT_IO_ERROR;
        f.left = length;
    }
    if (f.left == 0 || (flags[1] & 0x0C))
        return finish_frame(&f, end);
    const id3_frame_row* row = find_frame(id, version);
    if (row != nullptr && (context->flags & row->flag)) {
        int r = dispatch_frame(&f, row);
        if (r <= 0)
            return r;
    }
    return finish_frame(&f, end);
}

int mdp_id3_v22_read_frame(mdp_parse_context* context, uint32_t* counted)
{
    mdp_id3v2_state* state = context->id3v2_state;
    *counted = 6;
    int64_t start = mdp_stream_ftell(context->stream);
    char id[4] = {};
    if (read_raw(context, id, 3) != 3)
        return MDP_RESULT_IO_ERROR;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0)
        return MDP_RESULT_NOTHING;
    uint32_t size;
    if (!read_uint(context, 3, false, &size))
        return MDP_RESULT_IO_ERROR;
    *counted = size + 6;
    if (size > state->tag_size)
        return MDP_RESULT_INVALID_DATA;
    id3_frame f = {context, 2, state->unsync != 0, size};
    const int64_t end = start + 6 + size;
    if (size == 0)
        return finish_frame(&f, end);
    const id3_frame_row* row = find_frame(id, 2);
    // The picture reader applies the picture rule itself.
    if (row != nullptr && (row->kind == frame_kind::picture || (context->flags & row->flag))) {
        int r = dispatch_frame(&f, row);
        if (r <= 0)
            return r;
    }
    return finish_frame(&f, end);
}

}  // namespace

uint32_t mdp_id3_v2_read_int_from_file(mdp_parse_context* context, int size, int synchsafe)
{
    uint32_t value = 0;
    if (!read_uint(context, size, synchsafe != 0, &value))
        return 0;
    return value;
}

int mdp_id3_read_v2tag(mdp_parse_context* context)
{
    mdp_id3v2_state* state = context->id3v2_state;
    if (state == nullptr)
        return -5;
    *state = {};
    unsigned char header[10];
    if (read_raw(context, header, 10) != 10)
        return -4;
    if (std::memcmp(header, "ID3", 3) != 0)
        return 0;
    const int version = header[3];
    const int flags = header[5];
    state->unsync = (flags & 0x80) ? 1 : 0;
    uint32_t body = static_cast<uint32_t>(header[6] & 0x7F) << 21 | static_cast<uint32_t>(header[7] & 0x7F) << 14 |
                    static_cast<uint32_t>(header[8] & 0x7F) << 7 | (header[9] & 0x7F);
    state->tag_size = body + 10 + ((version == 4 && (flags & 0x10)) ? 10 : 0);
    if (version > 4 || header[4] == 0xFF)
        return -1;

    uint32_t walked = 0, counted = 0;
    if (version == 2) {
        while (walked < body && body - walked > 5) {
            int r = mdp_id3_v22_read_frame(context, &counted);
            walked += counted;
            if (r <= 0)
                break;
        }
        return 2;
    }
    if (flags & 0x40) {
        uint32_t size;
        if (!read_uint(context, 4, version == 4, &size))
            return -3;
        // The ID3v2.4 size counts the whole extended header, ID3v2.3's not its own four bytes.
        uint64_t rest = version == 4 ? (size >= 4 ? size - 4 : 0) : size;
        if (mdp_stream_fskip64(context->stream, rest) != 0)
            return -3;
        walked = static_cast<uint32_t>(std::min<uint64_t>(rest + 4, body));
    }
    while (walked < body && body - walked > 9) {
        int r = mdp_id3_v23_v24_read_frame(context, version, &counted);
        walked += std::min(counted, body - walked);
        if (r <= 0)
            break;
    }
    return 2;
}

int mdp_id3_read_chunk_tag(mdp_parse_context* context)
{
    mdp_id3v2_state id3 = {};
    context->id3v2_state = &id3;
    const int r = mdp_id3_read_v2tag(context);
    context->id3v2_state = nullptr;
    return r == 2 ? MDP_RESULT_SUCCESS : r < 0 ? MDP_RESULT_FAILURE : MDP_RESULT_NOTHING;
}

int mdp_id3_read_v1tag(mdp_parse_context* context)
{
    if (!(context->flags & MDP_READ_TAGS))
        return MDP_RESULT_NOTHING;
    unsigned char tag[128];
    if (mdp_stream_fseek(context->stream, -128, SEEK_END) != 0)
        return MDP_RESULT_IO_ERROR;
    if (read_raw(context, tag, sizeof tag) != sizeof tag)
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(tag, "TAG", 3) != 0)
        return MDP_RESULT_NOTHING;
    mdp_audio_metadata* audio = context->metadata;
    mdp_convert_to_output_str(tag + 3, 30, MDP_ENCODING_ANSI, audio->title, MDP_TEXT_SIZE);
    mdp_convert_to_output_str(tag + 33, 30, MDP_ENCODING_ANSI, audio->artist, MDP_TEXT_SIZE);
    mdp_convert_to_output_str(tag + 63, 30, MDP_ENCODING_ANSI, audio->album, MDP_TEXT_SIZE);
    audio->year = mdp_year_from_number(mdp_leading_number(reinterpret_cast<const char*>(tag + 93), 4));
    if (tag[125] == 0 && tag[126] != 0)
        audio->track = tag[126];
    const char* genre = mdp_id3_get_genre_str(tag[127]);
    if (genre != nullptr)
        std::snprintf(audio->genre, MDP_TEXT_SIZE, "%s", genre);
    return MDP_RESULT_SUCCESS;
}

const char* mdp_id3_get_genre_str(int number)
{
    if (number < 0 || number > 147)
        return nullptr;
    return gMDPID3GenreList[number];
}

uint32_t mdp_lyrics3_check_size(mdp_parse_context* context, uint32_t gap)
{
    unsigned char tail[15];
    if (mdp_stream_fseek(context->stream, -static_cast<int64_t>(gap) - 15, SEEK_END) != 0)
        return 0;
    if (read_raw(context, tail, sizeof tail) != sizeof tail)
        return 0;
    if (std::memcmp(tail + 6, "LYRICS200", 9) == 0)
        return static_cast<uint32_t>(mdp_leading_number(reinterpret_cast<const char*>(tail), 6)) + 15;
    if (std::memcmp(tail + 6, "LYRICSEND", 9) != 0)
        return 0;
    // Lyrics3 v1 has no size: its start is searched in the 5100 bytes before the marker.
    constexpr size_t kWindow = 5100;
    static const char kBegin[] = "LYRICSBEGIN";
    if (mdp_stream_fseek(context->stream, -static_cast<int64_t>(gap) - 9 - static_cast<int64_t>(kWindow), SEEK_END) != 0)
        return 0;
    auto* window = static_cast<unsigned char*>(std::malloc(kWindow));
    if (window == nullptr)
        return 0;
    uint32_t size = 0;
    if (read_raw(context, window, kWindow) == kWindow) {
        for (size_t i = 0; i + sizeof kBegin - 1 <= kWindow; ++i) {
            if (std::memcmp(window + i, kBegin, sizeof kBegin - 1) == 0) {
                size = static_cast<uint32_t>(kWindow - i + 9);
                break;
            }
        }
    }
    std::free(window);
    return size;
}
