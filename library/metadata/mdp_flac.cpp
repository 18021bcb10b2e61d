/*
 * Reads tags, stream properties, lyrics location, pictures and cue sheet of a FLAC file into the
 * record at context->metadata. An ID3 tag is tried first; its size tells where the "fLaC" marker
 * must stand, and the metadata blocks behind the marker are then walked header by header. Each
 * block goes to its own reader, and the walk seeks to the block's end itself, so a reader may stop
 * anywhere inside. Vorbis comments are matched against a table of names whose rows say how a value
 * is stored. Since the blocks come after the ID3 step, their text and numbers replace those of the
 * tag.
 */
#include "library/metadata/mdp_flac.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/owned.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Block types as the FLAC format numbers them. read_block_body passes over other types, such as
// padding and seek tables.
constexpr int kStreamInfo = 0;
constexpr int kVorbisComment = 4;
constexpr int kCueSheet = 5;
constexpr int kPicture = 6;
// Longer text and number values are passed over.
constexpr uint64_t kValueLimit = MDP_TEXT_SIZE - 1;
// Name and "=" of a recognised comment take fewer bytes than this.
constexpr int kNameLimit = 30;

// Selects what read_comment_value does with a value: copy it as text, turn it into a number,
// remember its place in the file or decode it as a picture.
enum class comment_kind { text, composer, track, disc, year, cuesheet, lyrics, picture };

struct comment_row {
    const char* name;  // "=" included
    comment_kind kind;
    size_t field;      // offset of the text field in the record
};

// A row's position is its bit in the `taken` mask of mdp_vorbiscomment_read, which limits the
// table to 32 rows. Names keep their "=" because read_comment compares them with it included.
const comment_row kCommentRows[] = {
    {.name = "TITLE=", .kind = comment_kind::text, .field = offsetof(mdp_audio_metadata, title)},
    {.name = "ALBUM=", .kind = comment_kind::text, .field = offsetof(mdp_audio_metadata, album)},
    {.name = "ARTIST=", .kind = comment_kind::text, .field = offsetof(mdp_audio_metadata, artist)},
    {.name = "COMPOSER=", .kind = comment_kind::composer, .field = offsetof(mdp_audio_metadata, composer)},
    {.name = "GENRE=", .kind = comment_kind::text, .field = offsetof(mdp_audio_metadata, genre)},
    {.name = "TRACKNUMBER=", .kind = comment_kind::track, .field = 0},
    {.name = "DISCNUMBER=", .kind = comment_kind::disc, .field = 0},
    {.name = "DATE=", .kind = comment_kind::year, .field = 0},
    {.name = "CUESHEET=", .kind = comment_kind::cuesheet, .field = 0},
    {.name = "LYRIC=", .kind = comment_kind::lyrics, .field = 0},
    {.name = "LYRICS=", .kind = comment_kind::lyrics, .field = 0},
    {.name = "UNSYNCEDLYRICS=", .kind = comment_kind::lyrics, .field = 0},
    {.name = "METADATA_BLOCK_PICTURE=", .kind = comment_kind::picture, .field = 0},
};

// Time is in whole seconds, rounded down, and the bit rate is the average over the whole file,
// tags and pictures included. 100000 samples at 44100 Hz give 2 seconds, and a file of 500000
// bytes then gives 500000 × 8 / 2 = 2000000. Below one second the bit rate is 0, which also avoids
// a division by zero.
void set_time_and_bit_rate(mdp_audio_metadata* audio, uint64_t samples)
{
    if (audio->sampling_rate == 0) {
        audio->total_time = 0;
        audio->bit_rate = 0;
        return;
    }
    const uint64_t seconds = samples / audio->sampling_rate;
    audio->total_time = static_cast<uint32_t>(seconds);
    audio->bit_rate = seconds != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / seconds) : 0;
}

int read_stream_info(mdp_parse_context* context, uint32_t length)
{
    if (length != 34)
        return MDP_RESULT_INVALID_DATA;
    unsigned char b[34];
    if (!mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    mdp_audio_metadata* audio = context->metadata;
    // The fields ignore byte borders: 20 bits of rate, 3 of channels minus one, 5 of bits per
    // sample minus one. The bytes 0A C4 42 F0 give 0xAC44 = 44100 Hz, 1 + 1 = 2 channels and 15 +
    // 1 = 16 bits.
    audio->sampling_rate = static_cast<uint32_t>(b[10]) << 12 | static_cast<uint32_t>(b[11]) << 4 | b[12] >> 4;
    audio->channels = ((b[12] >> 1) & 7) + 1;
    audio->bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
    // The sample count has 36 bits, its top four in the low half of byte 13. They are widened
    // before the shift, as an int cannot be shifted by 32.
    const uint64_t samples = static_cast<uint64_t>(b[13] & 0x0F) << 32 | mdp_be32(b + 14);
    set_time_and_bit_rate(audio, samples);
    return MDP_RESULT_SUCCESS;
}

// A node for picture bytes at the stream position: their copy in memory when
// the bytes are to be held, else their file offset.
int add_picture_at_stream(mdp_parse_context* context, uint32_t type, uint32_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    std::unique_ptr<mdp_picture_entry, FreeDeleter> node(
        static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry))));
    if (!node)
        return MDP_RESULT_NO_MEMORY;
    node->image_type = type;
    node->image_size = size;
    // Taken before any picture byte is read, since the reads below move the stream off the
    // picture's start.
    node->file_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
    const int head = size < 12 ? static_cast<int>(size) : 12;
    // Holding the bytes needs both the caller's flag and a record marked as encoded. Otherwise at
    // most 12 bytes are read, enough to recognise the format, and the block walk seeks past the
    // rest.
    if ((context->flags & MDP_READ_PICTURE_DATA) && audio->picture_is_encoded == 1) {
        std::unique_ptr<unsigned char, FreeDeleter> data(static_cast<unsigned char*>(std::malloc(size)));
        if (!data)
            return MDP_RESULT_NO_MEMORY;
        if (!mdp_read_exact(context->stream, data.get(), size))
            return MDP_RESULT_IO_ERROR;
        node->image_format = mdp_get_image_format(data.get(), head);
        // Ownership moves to the node only after the last step that can fail, so the early returns
        // leave no buffer behind.
        node->data = data.release();
    } else {
        unsigned char bytes[12];
        if (!mdp_read_exact(context->stream, bytes, static_cast<size_t>(head)))
            return MDP_RESULT_IO_ERROR;
        node->image_format = mdp_get_image_format(bytes, head);
    }
    mdp_audio_add_albumart(audio, node.release());
    return MDP_RESULT_SUCCESS;
}

// A PICTURE block of `length` bytes; lengths that leave the block lose the
// picture only.
int read_picture_block(mdp_parse_context* context, uint32_t length)
{
    mdp_audio_metadata* audio = context->metadata;
    // One picture per FLAC file, also when all pictures are asked for.
    if (!(context->flags & MDP_READ_PICTURE) || audio->picture_tree != nullptr ||
        audio->picture_total_size >= MDP_PICTURE_MEMORY_LIMIT)
        return MDP_RESULT_NOTHING;
    // Bytes of the block not yet consumed. Both helpers test it before they touch the stream, so a
    // MIME length of 5000 in a 200-byte block ends the parse instead of running into the next
    // block.
    uint64_t left = length;
    unsigned char word[4];
    auto take_word = [&](uint32_t* value) {
        if (left < 4)
            return MDP_RESULT_INVALID_DATA;
        if (!mdp_read_exact(context->stream, word, 4))
            return MDP_RESULT_IO_ERROR;
        left -= 4;
        *value = mdp_be32(word);
        return MDP_RESULT_SUCCESS;
    };
    auto pass = [&](uint64_t count) {
        if (count > left)
            return MDP_RESULT_INVALID_DATA;
        if (!mdp_skip(context->stream, count))
            return MDP_RESULT_IO_ERROR;
        left -= count;
        return MDP_RESULT_SUCCESS;
    };
    uint32_t type = 0, mime = 0, description = 0, size = 0;
    int r;
    // The block holds the type, MIME length and text, description length and text, 16 bytes of
    // width, height, depth and colour count, then the data size. The first failure stops the
    // chain. A length that does not fit becomes "nothing", so the walk goes on to the next block,
    // while a failed read is passed up and ends it.
    if ((r = take_word(&type)) < 0 || (r = take_word(&mime)) < 0 || (r = pass(mime)) < 0 ||
        (r = take_word(&description)) < 0 || (r = pass(description)) < 0 || (r = pass(16)) < 0 ||
        (r = take_word(&size)) < 0)
        return r == MDP_RESULT_INVALID_DATA ? MDP_RESULT_NOTHING : r;
    // A block length has 24 bits, so this test also keeps the later allocation below 16 MiB.
    if (size == 0 || size > left)
        return MDP_RESULT_NOTHING;
    r = add_picture_at_stream(context, type, size);
    return r < 0 ? r : MDP_RESULT_SUCCESS;
}

// Works on a sheet that is only partly read: calloc left the index pointers not yet reached null,
// and free accepts null. The holder around the sheet is freed by the caller.
void free_cuesheet(mdp_flac_cuesheet* cue)
{
    if (cue == nullptr)
        return;
    if (cue->tracks != nullptr)
        for (int32_t i = 0; i < cue->track_count; ++i)
            std::free(cue->tracks[i].indexes);
    std::free(cue->tracks);
    std::free(cue);
}

int read_cuesheet_block(mdp_parse_context* context)
{
    mdp_audio_metadata* audio = context->metadata;
    unsigned char count;
    // Passes over what precedes the track count: 128 bytes of catalogue number, 8 of lead-in, 1 of
    // flags and 258 reserved, 395 in all.
    if (!mdp_skip(context->stream, 395) || !mdp_read_exact(context->stream, &count, 1))
        return MDP_RESULT_IO_ERROR;
    if (count == 0)
        return MDP_RESULT_NO_MEMORY;
    // Until the release() at the end, an early return frees the sheet with the tracks and indexes
    // it has so far.
    std::unique_ptr<mdp_flac_cuesheet, void (*)(mdp_flac_cuesheet*)> cue(
        static_cast<mdp_flac_cuesheet*>(std::calloc(1, sizeof(mdp_flac_cuesheet))), free_cuesheet);
    if (!cue)
        return MDP_RESULT_NO_MEMORY;
    cue->tracks = static_cast<mdp_flac_cuesheet_track*>(std::calloc(count, sizeof(mdp_flac_cuesheet_track)));
    if (cue->tracks == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // Set before the tracks are read, so that after a failure free_cuesheet reaches the indexes of
    // those already filled.
    cue->track_count = count;
    for (int i = 0; i < count; ++i) {
        unsigned char t[36];
        if (!mdp_read_exact(context->stream, t, sizeof t))
            return MDP_RESULT_IO_ERROR;
        mdp_flac_cuesheet_track& track = cue->tracks[i];
        // A track takes 36 bytes: offset in bytes 0 to 7, number in 8, a 12-byte ISRC that is not
        // kept, the type in the top bit of 21 and the index count in 35. Its index points follow
        // directly, 12 bytes each, and must be consumed before the next track can be read.
        track.offset = mdp_be64(t);
        track.number = t[8];
        track.track_type = t[21] >> 7;
        track.index_count = t[35];
        if (track.index_count == 0)
            continue;
        track.indexes = static_cast<mdp_flac_cuesheet_index*>(std::calloc(track.index_count, sizeof(mdp_flac_cuesheet_index)));
        if (track.indexes == nullptr)
            return MDP_RESULT_NO_MEMORY;
        for (int k = 0; k < track.index_count; ++k) {
            unsigned char x[12];
            if (!mdp_read_exact(context->stream, x, sizeof x))
                return MDP_RESULT_IO_ERROR;
            track.indexes[k].offset = mdp_be64(x);
            track.indexes[k].number = x[8];
        }
    }
    // Allocated before the old sheet is freed, so a lack of memory leaves the record with its
    // earlier sheet.
    auto* holder = static_cast<mdp_flac_cuesheet_holder*>(std::calloc(1, sizeof(mdp_flac_cuesheet_holder)));
    if (holder == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // A second CUESHEET block replaces the first.
    if (audio->flac_cuesheet != nullptr) {
        free_cuesheet(audio->flac_cuesheet->cuesheet);
        std::free(audio->flac_cuesheet);
    }
    holder->cuesheet = cue.release();
    audio->flac_cuesheet = holder;
    return MDP_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Vorbis comments

int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;  // outside the alphabet: counts as 0
}

// Decodes `text` into `out` (room for size × 3 / 4 + 3 bytes); the byte count,
// or -1 for "=" in the second place of a group.
int64_t base64_decode(const unsigned char* text, uint64_t size, unsigned char* out)
{
    // Four characters carry 24 bits. "TWFu" has the values 19, 22, 5 and 46, which join to
    // 0x4D616E, the three bytes of "Man"; "TWE=" gives two bytes and "TQ==" one. Padding ends the
    // decoding, so text behind it is ignored.
    uint64_t used = 0;
    for (uint64_t i = 0; i < size; i += 4) {
        // Filled with padding first, so a last group that is cut short decodes as if its "=" were
        // present. A single leftover character cannot make a byte and ends in -1.
        unsigned char group[4] = {'=', '=', '=', '='};
        for (uint64_t k = 0; k < 4 && i + k < size; ++k)
            group[k] = text[i + k];
        if (group[0] == '=')
            break;
        if (group[1] == '=')
            return -1;
        const uint32_t v = static_cast<uint32_t>(base64_value(group[0])) << 18 |
                           static_cast<uint32_t>(base64_value(group[1])) << 12 |
                           static_cast<uint32_t>(group[2] == '=' ? 0 : base64_value(group[2])) << 6 |
                           static_cast<uint32_t>(group[3] == '=' || group[2] == '=' ? 0 : base64_value(group[3]));
        out[used++] = static_cast<unsigned char>(v >> 16);
        if (group[2] == '=')
            break;
        out[used++] = static_cast<unsigned char>(v >> 8);
        if (group[3] == '=')
            break;
        out[used++] = static_cast<unsigned char>(v);
    }
    return static_cast<int64_t>(used);
}

// A base64 PICTURE block of `size` text bytes at the stream position, held in
// memory.
int read_encoded_picture(mdp_parse_context* context, uint64_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    std::unique_ptr<unsigned char, FreeDeleter> text(static_cast<unsigned char*>(std::malloc(size)));
    // Three bytes for each full group and three for a cut one: 10 characters make 3 groups and get
    // 10 / 4 × 3 + 3 = 9 bytes.
    std::unique_ptr<unsigned char, FreeDeleter> bytes(static_cast<unsigned char*>(std::malloc(size / 4 * 3 + 3)));
    if (!text || !bytes)
        return MDP_RESULT_NO_MEMORY;
    if (!mdp_read_exact(context->stream, text.get(), size))
        return MDP_RESULT_IO_ERROR;
    const int64_t decoded = base64_decode(text.get(), size, bytes.get());
    if (decoded < 0)
        return MDP_RESULT_INVALID_DATA;
    // The decoded bytes are laid out like a PICTURE block, so the fields come in the same order as
    // in read_picture_block, here taken from memory. A length that does not fit gives an error
    // result, which the comment walk reports but survives.
    const unsigned char* p = bytes.get();
    uint64_t left = static_cast<uint64_t>(decoded);
    auto take_word = [&](uint32_t* value) {
        if (left < 4)
            return false;
        *value = mdp_be32(p);
        p += 4;
        left -= 4;
        return true;
    };
    auto pass = [&](uint64_t count) {
        if (count > left)
            return false;
        p += count;
        left -= count;
        return true;
    };
    uint32_t type = 0, mime = 0, description = 0, data_size = 0;
    if (!take_word(&type) || !take_word(&mime) || !pass(mime) || !take_word(&description) || !pass(description) ||
        !pass(16) || !take_word(&data_size) || data_size > left)
        return MDP_RESULT_INVALID_DATA;
    std::unique_ptr<mdp_picture_entry, FreeDeleter> node(
        static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry))));
    // At least one byte is requested, since malloc(0) may return null and would then look like a
    // lack of memory.
    unsigned char* data = static_cast<unsigned char*>(std::malloc(data_size != 0 ? data_size : 1));
    if (!node || data == nullptr) {
        std::free(data);
        return MDP_RESULT_NO_MEMORY;
    }
    std::memcpy(data, p, data_size);
    node->data = data;
    node->image_type = type;
    node->image_size = data_size;
    // The decoded image has no place of its own in the file, so 0 is not a position to read from;
    // `data` is the picture.
    node->file_offset = 0;
    node->image_format = mdp_get_image_format(data, data_size < 12 ? static_cast<int>(data_size) : 12);
    audio->picture_is_encoded = 1;
    mdp_audio_add_albumart(audio, node.release());
    return MDP_RESULT_SUCCESS;
}

// `text` needs room for size + 1 bytes. The callers cap `size` at kValueLimit, one less than their
// buffer, to leave space for the terminator.
int read_text_value(mdp_parse_context* context, uint64_t size, char* text)
{
    if (!mdp_read_exact(context->stream, text, size))
        return MDP_RESULT_IO_ERROR;
    text[size] = '\0';
    return MDP_RESULT_SUCCESS;
}

// The value of a recognised comment, `size` bytes at the stream position;
// `*used` gets the bytes the handling consumed.
int read_comment_value(mdp_parse_context* context, const comment_row* row, uint64_t size, uint64_t* used)
{
    mdp_audio_metadata* audio = context->metadata;
    char text[MDP_TEXT_SIZE];
    *used = 0;
    switch (row->kind) {
    case comment_kind::composer:
        // Success with `*used` still 0 means the value was not touched; read_comment then passes
        // over all of it.
        if (!(context->flags & MDP_READ_COMPOSER))
            return MDP_RESULT_SUCCESS;
        [[fallthrough]];
    case comment_kind::text: {
        // A longer value is cut (on a character boundary), not dropped.
        const uint64_t want = size < kValueLimit ? size : kValueLimit;
        if (read_text_value(context, want, text) < 0)
            return MDP_RESULT_IO_ERROR;
        *used = want;
        // The row's offset picks the destination, so this one branch serves title, album, artist,
        // composer and genre.
        mdp_convert_to_output_str(text, static_cast<int>(want), MDP_ENCODING_UTF8,
                                  reinterpret_cast<char*>(audio) + row->field, MDP_TEXT_SIZE);
        return MDP_RESULT_SUCCESS;
    }
    case comment_kind::track:
    case comment_kind::disc:
    case comment_kind::year: {
        const uint64_t want = size < kValueLimit ? size : kValueLimit;
        if (read_text_value(context, want, text) < 0)
            return MDP_RESULT_IO_ERROR;
        *used = want;
        const uint64_t number = mdp_leading_number(text, want);
        if (row->kind == comment_kind::track)
            audio->track = static_cast<uint32_t>(number);
        else if (row->kind == comment_kind::disc)
            audio->disc = static_cast<uint32_t>(number);
        else
            audio->year = mdp_year_from_number(number);
        return MDP_RESULT_SUCCESS;
    }
    case comment_kind::cuesheet:
        // Records only the place. The stream stands on the value's first byte because read_comment
        // stops right behind the "=", and nothing is consumed here, so the text is skipped
        // afterwards.
        audio->cuesheet_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
        audio->cuesheet_size = static_cast<uint32_t>(size);
        return MDP_RESULT_SUCCESS;
    case comment_kind::lyrics:
        audio->unsync_lyrics.encoding = MDP_ENCODING_UTF8;
        audio->unsync_lyrics.offset = static_cast<uint32_t>(mdp_ftell(context->stream));
        audio->unsync_lyrics.size = static_cast<int32_t>(size);
        return MDP_RESULT_SUCCESS;
    case comment_kind::picture: {
        // Such a picture exists only in memory: taken only when bytes are asked for.
        if (!(context->flags & MDP_READ_PICTURE_DATA) || !mdp_picture_wanted(context))
            return MDP_RESULT_SUCCESS;
        *used = size;
        // The whole value is reported as consumed. That holds after a decoding error, so the walk
        // can go on behind it. When the text buffers cannot be had nothing was read, which is why
        // mdp_vorbiscomment_read must stop at MDP_RESULT_NO_MEMORY.
        return read_encoded_picture(context, size);
    }
    }
    return MDP_RESULT_SUCCESS;
}

// One comment; `*left` (bytes of the structure still allowed) is counted
// down. *lost is set when the next comment cannot be found. `*taken` marks
// the rows of kCommentRows this structure has stored: a field given several
// values (ARTIST=A, ARTIST=B) keeps the first, as the other formats' readers
// do with their multi-valued items.
int read_comment(mdp_parse_context* context, uint64_t* left, bool* lost, uint32_t* taken)
{
    // The comment counts as lost until its length is read and fits, because before that nobody can
    // tell where the next one starts.
    unsigned char word[4];
    *lost = true;
    if (*left < 4)
        return MDP_RESULT_INVALID_DATA;
    if (!mdp_read_exact(context->stream, word, 4))
        return MDP_RESULT_IO_ERROR;
    *left -= 4;
    const uint64_t length = mdp_le32(word);
    if (length == 0) {
        *lost = false;
        return MDP_RESULT_SUCCESS;
    }
    if (length > *left)
        return MDP_RESULT_INVALID_DATA;  // the rest of the structure cannot be found
    *left -= length;
    *lost = false;
    char name[kNameLimit];
    uint64_t name_length = 0;
    bool equals = false;
    // Goes byte by byte so that the stream stands exactly on the value once "=" is found.
    // "TITLE=Song" has length 10, which gives name_length 6 and value_size 4.
    while (name_length < length && name_length < static_cast<uint64_t>(kNameLimit)) {
        unsigned char c;
        if (!mdp_read_exact(context->stream, &c, 1))
            return MDP_RESULT_IO_ERROR;
        name[name_length++] = static_cast<char>(c);
        if (c == '=') {
            equals = true;
            break;
        }
    }
    const uint64_t value_size = length - name_length;
    if (!equals && name_length < length) {
        // A name too long to be one of ours.
        return mdp_skip(context->stream, value_size) ? MDP_RESULT_NOTHING : MDP_RESULT_IO_ERROR;
    }
    // The whole comment is already read here, either without an "=" or with nothing behind it, so
    // there is nothing to skip. An empty value leaves the field as it was and its row unmarked,
    // and a later value can still be stored.
    if (!equals || value_size == 0)
        return MDP_RESULT_SUCCESS;
    // The "=" was the thirtieth byte, so the name is longer than those in the table.
    if (name_length >= static_cast<uint64_t>(kNameLimit))
        return mdp_skip(context->stream, value_size) ? MDP_RESULT_NOTHING : MDP_RESULT_IO_ERROR;
    const comment_row* row = nullptr;
    // `name` has no terminator, so the lengths must agree before the bytes are compared. Case does
    // not matter: "title=" finds the TITLE= row.
    for (const comment_row& r : kCommentRows)
        if (std::strlen(r.name) == name_length && strncasecmp(r.name, name, name_length) == 0)
            row = &r;
    uint64_t used = 0;
    int result = MDP_RESULT_SUCCESS;
    const uint32_t bit = row != nullptr ? 1u << (row - kCommentRows) : 0;
    // Pictures are exempt from the rule that the first value stays; mdp_picture_wanted decides
    // whether another one is taken.
    const bool once = row != nullptr && row->kind != comment_kind::picture;
    if (row != nullptr && !(once && (*taken & bit))) {
        result = read_comment_value(context, row, value_size, &used);
        if (once && result >= 0)
            *taken |= bit;
    }
    // After a failed read the stream position is uncertain, so no skip is tried. A picture that
    // did not decode goes on to the skip, and its error is returned from behind the comment.
    if (result == MDP_RESULT_IO_ERROR)
        return result;
    // An unknown name or a row already taken leaves `used` at 0, so the full value is skipped; of
    // a cut text only the tail is left to skip.
    if (!mdp_skip(context->stream, value_size - used))
        return MDP_RESULT_IO_ERROR;
    return result;
}

// The data of the block whose header was just read; the block's own result.
int read_block_body(mdp_parse_context* context, int type, uint32_t length)
{
    // A block that is not wanted is simply left unread, since the walk seeks past it. The picture
    // reader tests its flag itself.
    switch (type) {
    case kStreamInfo:
        return (context->flags & MDP_READ_PROPERTIES) ? read_stream_info(context, length) : MDP_RESULT_NOTHING;
    case kVorbisComment:
        return mdp_vorbiscomment_read(context, length);
    case kCueSheet:
        return (context->flags & MDP_READ_FLAC_CUESHEET) ? read_cuesheet_block(context) : MDP_RESULT_NOTHING;
    case kPicture:
        return read_picture_block(context, length);
    default:
        return MDP_RESULT_NOTHING;
    }
}

}  // namespace

// Reads no more than four bytes even for a larger count, and a count of 0 gives 0. The bytes 01 02
// give 1 × 256 + 2 = 258.
uint32_t mdp_flac_unpack_uint32(const unsigned char* bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count && i < 4; ++i)
        value = value << 8 | bytes[i];
    return value;
}

int mdp_vorbiscomment_read(mdp_parse_context* context, uint64_t limit)
{
    unsigned char word[4];
    uint64_t left = limit;
    if (left < 4 || !mdp_read_exact(context->stream, word, 4))
        return MDP_RESULT_IO_ERROR;
    left -= 4;
    const uint64_t vendor = mdp_le32(word);
    // Lengths are compared in 64 bits with what is left before they are used, so even a vendor
    // length of 0xFFFFFFFF cannot wrap `left` or move the stream out of the structure.
    if (vendor > left || !mdp_skip(context->stream, vendor))
        return MDP_RESULT_IO_ERROR;
    left -= vendor;
    if (left < 4 || !mdp_read_exact(context->stream, word, 4))
        return MDP_RESULT_IO_ERROR;
    left -= 4;
    const uint32_t count = mdp_le32(word);
    int first_failure = MDP_RESULT_SUCCESS;
    // Starts empty for each structure. The first value therefore wins within one structure, while
    // a later structure writes over what an earlier one or an ID3 tag stored.
    uint32_t taken = 0;
    static_assert(sizeof kCommentRows / sizeof kCommentRows[0] <= 32, "one bit per row");
    // `count` comes from the file, but a comment costs at least its 4 length bytes. A count far
    // too large thus ends once `limit` is used up, when read_comment reports the next comment as
    // lost.
    for (uint32_t i = 0; i < count; ++i) {
        bool lost = false;
        int r = read_comment(context, &left, &lost, &taken);
        // A failed read, or a length that leaves the structure, ends the walk;
        // a bad picture loses itself only.
        if (r == MDP_RESULT_IO_ERROR || r == MDP_RESULT_NO_MEMORY || lost)
            return first_failure < 0 ? first_failure : r;
        // The first failure is kept while the later comments are still read: a bad picture in the
        // middle does not cost a title behind it, yet the caller learns of it.
        if (r < 0 && first_failure >= 0)
            first_failure = r;
    }
    return first_failure;
}

int mdp_flac_read_header(mdp_parse_context* context)
{
    unsigned char marker[4];
    return mdp_read_magic(context->stream, marker, sizeof marker, "fLaC");
}

int mdp_flac_read_metadata_block(mdp_parse_context* context, int single, int* last)
{
    int result = MDP_RESULT_NOTHING;
    for (;;) {
        unsigned char header[4];
        if (!mdp_read_exact(context->stream, header, 4))
            return MDP_RESULT_IO_ERROR;
        // Remembered because the readers consume varying amounts, from nothing to the full block.
        // The seek below is made from this position and not from where a reader stopped.
        const int64_t body = mdp_stream_ftell(context->stream);
        // The top bit of the first byte marks the last block, the other seven hold the type, and
        // three bytes of length follow. 84 00 00 28 is a last block of type 4 with 40 bytes.
        const int type = header[0] & 0x7F;
        const uint32_t length = mdp_be24(header + 1);
        const bool is_last = (header[0] & 0x80) != 0;
        if (last != nullptr)
            *last = is_last ? 1 : 0;
        const int r = read_block_body(context, type, length);
        // Only comment and picture failures end the walk here. A STREAMINFO of the wrong length or
        // a cue sheet that could not be stored loses its own data, and the blocks behind it are
        // still read.
        if (r < 0 && (type == kVorbisComment || type == kPicture))
            return r;
        if (r > 0 && (type == kVorbisComment || type == kPicture))
            result = MDP_RESULT_SUCCESS;
        if (body < 0 || mdp_stream_fseek(context->stream, body + length, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
        // With `single` set the stream now stands at the next block header, so the function can be
        // called again until *last is 1.
        if (single || is_last)
            return result;
    }
}

int mdp_flac_parse_file(mdp_parse_context* context, int64_t offset)
{
    if (mdp_stream_fseek(context->stream, offset, SEEK_SET) != 0)
        return MDP_RESULT_IO_ERROR;
    // The marker must stand exactly at `offset`; it is not searched for.
    int r = mdp_flac_read_header(context);
    if (r != MDP_RESULT_SUCCESS)
        return r;
    int last = 0;
    return mdp_flac_read_metadata_block(context, 0, &last);
}

int mdp_flac_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    // Lives in this stack frame, so the context's pointer to it has to be cleared before the
    // function returns. For that reason nothing in between returns early.
    mdp_id3v2_state id3 = {};
    context->id3v2_state = &id3;
    int result = MDP_RESULT_NOTHING;
    int r = mdp_stream_fseek(context->stream, 0, SEEK_SET) == 0 ? mdp_id3_read_v2tag(context) : MDP_RESULT_IO_ERROR;
    // tag_size includes the tag's own 10-byte header, so it is also the marker's offset: a body of
    // 1000 bytes without footer puts "fLaC" at 1010. Without a readable tag the marker is expected
    // at 0.
    const int64_t tag_end = r == 2 ? id3.tag_size : 0;
    if (r == 2) {
        result = MDP_RESULT_SUCCESS;
    } else {
        // The ID3v1 tag at the file's end is tried only when no ID3v2 tag was read, and finding
        // one makes up for a failed ID3v2 read. It moves the stream, which does no harm because
        // mdp_flac_parse_file seeks to an absolute offset.
        int v1 = mdp_id3_read_v1tag(context);
        if (v1 == MDP_RESULT_SUCCESS)
            result = MDP_RESULT_SUCCESS;
        else if (r < 0)
            result = MDP_RESULT_FAILURE;
    }
    constexpr uint32_t kBlockFlags =
        MDP_READ_TAGS | MDP_READ_PROPERTIES | MDP_READ_LYRICS | MDP_READ_PICTURE | MDP_READ_FLAC_CUESHEET;
    if (context->flags & kBlockFlags) {
        // A missing marker or a cut block walk is a damaged file, whatever the tags gave.
        int blocks = mdp_flac_parse_file(context, tag_end);
        // Only a failure changes the result. Blocks that were read well still leave 0 for a file
        // without an ID3 tag, so 0 does not mean that the record is empty.
        if (blocks < 0)
            result = blocks;
    }
    context->id3v2_state = nullptr;
    return result;
}
