/*
 * Reads title, artist, attributes, pictures and audio properties from the objects of an ASF
 * header. mdp_asf_read_metadata checks the header object, then steps through the objects inside
 * it, picks a handler by GUID and seeks to the object's end whatever the handler did. Most
 * handlers receive that end position and check sizes against it before they read. The two
 * attribute list layouts share one loop, which passes each name and value to
 * mdp_asf_read_attribute_data to be stored in a metadata field. Numbers are little-endian and text
 * is UTF-16LE.
 */
#include "library/metadata/mdp_asf.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The bytes stand in file order, so a GUID can be compared with memcmp. Rows are found by id or by
// bytes, so their order does not matter. audio_media is not an object of its own: it is the stream
// type that the stream properties handler looks for.
const mdp_asf_guid_entry gMDPASFGUIDLIST[] = {
    {.id = mdp_asf_object::header,
     .guid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {.id = mdp_asf_object::content_description,
     .guid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {.id = mdp_asf_object::extended_content_description,
     .guid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}},
    {.id = mdp_asf_object::header_extension,
     .guid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {.id = mdp_asf_object::metadata_library,
     .guid = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54}},
    {.id = mdp_asf_object::content_branding,
     .guid = {0xFA, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E}},
    {.id = mdp_asf_object::file_properties,
     .guid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {.id = mdp_asf_object::stream_properties,
     .guid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {.id = mdp_asf_object::audio_media,
     .guid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
};

// Names are kept as plain characters and compared with the file's UTF-16LE names by
// find_attribute. A new name must fit kNameLimit in its file form, two bytes per character plus a
// two-byte terminator; the longest one here needs 70 bytes.
const mdp_asf_attribute_entry gMDPASFATTRIBUTELIST[] = {
    {.id = mdp_asf_attribute::album_artist, .name = "WM/AlbumArtist"},
    {.id = mdp_asf_attribute::album_title, .name = "WM/AlbumTitle"},
    {.id = mdp_asf_attribute::composer, .name = "WM/Composer"},
    {.id = mdp_asf_attribute::genre, .name = "WM/Genre"},
    {.id = mdp_asf_attribute::lyrics, .name = "WM/Lyrics"},
    {.id = mdp_asf_attribute::sync_lyrics, .name = "WM/Lyrics_Synchronised_ID3V2Binary"},
    {.id = mdp_asf_attribute::part_of_set, .name = "WM/PartOfSet"},
    {.id = mdp_asf_attribute::picture, .name = "WM/Picture"},
    {.id = mdp_asf_attribute::track, .name = "WM/Track"},
    {.id = mdp_asf_attribute::track_number, .name = "WM/TrackNumber"},
    {.id = mdp_asf_attribute::year, .name = "WM/Year"},
};

namespace {

// Value types of an attribute that are handled here. Numbers are accepted as text or as a 32-bit
// word, pictures and synchronised lyrics only as bytes.
constexpr uint32_t kTypeString = 0;
constexpr uint32_t kTypeBytes = 1;
constexpr uint32_t kTypeDword = 3;
// Names longer than this are skipped with their value.
constexpr uint32_t kNameLimit = 128;
// Objects below their own 24-byte header cannot be stepped over.
constexpr uint64_t kObjectHeader = 24;

// Finds the row of the wanted id and compares its 16 bytes; an id without a row matches nothing.
bool is_guid(const unsigned char* bytes, mdp_asf_object id)
{
    for (const mdp_asf_guid_entry& row : gMDPASFGUIDLIST)
        if (row.id == id)
            return std::memcmp(bytes, row.guid, 16) == 0;
    return false;
}

const mdp_asf_guid_entry* find_guid(const unsigned char* bytes)
{
    for (const mdp_asf_guid_entry& row : gMDPASFGUIDLIST)
        if (std::memcmp(bytes, row.guid, 16) == 0)
            return &row;
    return nullptr;
}

int64_t here(mdp_parse_context* context) { return mdp_stream_ftell(context->stream); }

// true when `count` more bytes lie before `end`.
bool fits(mdp_parse_context* context, int64_t end, uint64_t count)
{
    const int64_t at = here(context);
    // The position is checked against end first, so the subtraction cannot go negative. Comparing
    // count with the room left, not at + count with end, keeps a huge count from overflowing: at
    // 100 with end 150, 50 fits and 51 does not.
    return at >= 0 && at <= end && count <= static_cast<uint64_t>(end - at);
}

bool read_u16(mdp_parse_context* context, uint32_t* value)
{
    // On a short read *value is left unset, so callers must test the result before using it.
    unsigned char b[2];
    if (!mdp_read_exact(context->stream, b, 2))
        return false;
    *value = mdp_le16(b);
    return true;
}

bool read_u32(mdp_parse_context* context, uint32_t* value)
{
    unsigned char b[4];
    if (!mdp_read_exact(context->stream, b, 4))
        return false;
    *value = mdp_le32(b);
    return true;
}

// A UTF-16LE text of `size` bytes into a field; at most 512 bytes are read,
// the rest is skipped.
int read_utf16_text(mdp_parse_context* context, uint64_t size, char* field)
{
    unsigned char text[MDP_TEXT_SIZE - 1];
    // Text that does not fit the buffer is cut here, and the remainder is passed over below.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof text));
    if (!mdp_read_exact(context->stream, text, n))
        return MDP_RESULT_IO_ERROR;
    // An empty text leaves the field as it was, so a value from an earlier object survives.
    if (n > 0)
        mdp_convert_to_output_str(text, static_cast<int>(n), MDP_ENCODING_UTF16LE, field, MDP_TEXT_SIZE);
    // The whole size is consumed even when the text was cut, because the artist follows the title
    // directly and is read from wherever this stops.
    return mdp_skip(context->stream, size - n) ? MDP_RESULT_SUCCESS : MDP_RESULT_IO_ERROR;
}

// A picture node for `size` bytes at the stream position, kept in the file.
int add_picture(mdp_parse_context* context, uint32_t type, uint32_t size)
{
    auto* node = static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry)));
    if (node == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // Recorded before the format bytes are read, while the stream still stands at the first image
    // byte. The image itself is not loaded, and data stays null from calloc.
    node->file_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
    node->image_size = size;
    node->image_type = type;
    unsigned char head[12];
    const int n = static_cast<int>(std::min<uint32_t>(size, sizeof head));
    if (!mdp_read_exact(context->stream, head, static_cast<size_t>(n))) {
        // The node is not yet in the metadata's list, so it has to be freed here.
        std::free(node);
        return MDP_RESULT_IO_ERROR;
    }
    node->image_format = mdp_get_image_format(head, n);
    mdp_audio_add_albumart(context->metadata, node);
    return MDP_RESULT_SUCCESS;
}

// Passes over a zero-terminated UTF-16LE string within `*left` bytes; false
// when it has no terminator there.
bool pass_utf16_string(mdp_parse_context* context, uint64_t* left)
{
    for (;;) {
        // Also ends the search at a single odd byte, which cannot hold a UTF-16 unit.
        if (*left < 2)
            return false;
        // Reads one UTF-16 unit at a time. The letter "a" with its terminator takes 4 bytes off
        // *left, so the caller knows how much of the value remains.
        unsigned char c[2];
        if (!mdp_read_exact(context->stream, c, 2))
            return false;
        *left -= 2;
        if (c[0] == 0 && c[1] == 0)
            return true;
    }
}

const mdp_asf_attribute_entry* find_attribute(const unsigned char* name, uint32_t size)
{
    for (const mdp_asf_attribute_entry& row : gMDPASFATTRIBUTELIST) {
        const size_t letters = std::strlen(row.name);
        // The name must have room for its letters and a terminator: "WM/Year" has 7 letters and
        // needs 2 * 7 + 2 = 16 bytes. This also keeps the comparisons below inside the name.
        if (size < 2 * letters + 2)
            continue;
        bool same = true;
        for (size_t i = 0; i < letters && same; ++i)
            same = name[2 * i] == static_cast<unsigned char>(row.name[i]);
        // The terminator makes the match exact. Without it the row "WM/Track" would also match
        // "WM/TrackNumber" and, coming first in the table, hide it.
        if (same && name[2 * letters] == 0 && name[2 * letters + 1] == 0)
            return &row;
    }
    return nullptr;
}

}  // namespace

// Returns 0 for an unhandled type, an unreadable value or a text without digits, so a caller
// cannot tell these from a stored zero. It may leave the stream inside the value; the attribute
// loop seeks on.
uint64_t mdp_asf_read_attribute_data_int(mdp_parse_context* context, uint32_t data_type, uint32_t value_size)
{
    if (data_type == kTypeDword && value_size >= 4) {
        uint32_t value = 0;
        return read_u32(context, &value) ? value : 0;
    }
    if (data_type != kTypeString)
        return 0;
    // 50 bytes hold 25 characters, and the narrowed copy has room for one more.
    unsigned char text[50];
    const size_t n = std::min<size_t>(value_size, sizeof text);
    if (!mdp_read_exact(context->stream, text, n))
        return 0;
    // Narrowed to one byte per character up to the first zero character.
    char narrow[26] = {};
    size_t count = 0;
    // The bytes 31 00 32 00 become "12". The i + 1 < n test drops an odd last byte.
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (text[i] == 0 && text[i + 1] == 0)
            break;
        narrow[count++] = static_cast<char>(text[i]);
    }
    return mdp_leading_number(narrow, count);
}

int mdp_asf_read_picture(mdp_parse_context* context, uint32_t value_size)
{
    if (!mdp_picture_wanted(context))
        return MDP_RESULT_NOTHING;
    // Counts the bytes of the value not yet consumed. The fixed part takes 5 of them, one for the
    // picture type and four for the image size.
    uint64_t left = value_size;
    unsigned char type;
    uint32_t size = 0;
    if (left < 5 || !mdp_read_exact(context->stream, &type, 1) || !read_u32(context, &size))
        return MDP_RESULT_NOTHING;
    left -= 5;
    // MIME type, description and data all stay inside the value.
    if (!pass_utf16_string(context, &left) || !pass_utf16_string(context, &left) || size == 0 || size > left)
        return MDP_RESULT_NOTHING;
    // Both strings have been passed, so the stream stands at the first image byte, which is the
    // position add_picture records.
    return add_picture(context, type, size);
}

int mdp_asf_read_attribute_data(mdp_parse_context* context, const unsigned char* name, uint32_t name_size, uint32_t data_type,
                                uint32_t value_size)
{
    // Unknown names are ignored, and the value is left unread for the caller to seek past.
    const mdp_asf_attribute_entry* row = find_attribute(name, name_size);
    if (row == nullptr)
        return MDP_RESULT_NOTHING;
    mdp_audio_metadata* audio = context->metadata;
    // Taken before anything is read, because lyrics are kept as a position and size in the file.
    const int64_t value_offset = mdp_ftell(context->stream);
    switch (row->id) {
    case mdp_asf_attribute::album_title:
        return data_type == kTypeString ? read_utf16_text(context, value_size, audio->album) : MDP_RESULT_NOTHING;
    case mdp_asf_attribute::genre:
        return data_type == kTypeString ? read_utf16_text(context, value_size, audio->genre) : MDP_RESULT_NOTHING;
    case mdp_asf_attribute::composer:
        // The composer is stored only when the caller asked for it; its value is then converted
        // like the other texts.
        return data_type == kTypeString && (context->flags & MDP_READ_COMPOSER)
                   ? read_utf16_text(context, value_size, audio->composer)
                   : MDP_RESULT_NOTHING;
    case mdp_asf_attribute::lyrics:
        // An empty value or one of another type is passed over without clearing lyrics found
        // earlier.
        if (data_type == kTypeString && value_size > 0)
            audio->unsync_lyrics = {MDP_ENCODING_UTF16LE, static_cast<uint32_t>(value_offset), static_cast<int32_t>(value_size)};
        return MDP_RESULT_SUCCESS;
    case mdp_asf_attribute::sync_lyrics:
        if (data_type == kTypeBytes && value_size > 0)
            audio->sync_lyrics = {MDP_ENCODING_UTF16LE, static_cast<uint32_t>(value_offset), static_cast<int32_t>(value_size)};
        return MDP_RESULT_SUCCESS;
    case mdp_asf_attribute::part_of_set:
        // Disc, track and year accept both number forms. A value that cannot be read is stored as
        // 0 and replaces an earlier one.
        audio->disc = static_cast<uint32_t>(mdp_asf_read_attribute_data_int(context, data_type, value_size));
        return MDP_RESULT_SUCCESS;
    case mdp_asf_attribute::track_number:
        audio->track = static_cast<uint32_t>(mdp_asf_read_attribute_data_int(context, data_type, value_size));
        return MDP_RESULT_SUCCESS;
    case mdp_asf_attribute::year:
        audio->year = mdp_year_from_number(mdp_asf_read_attribute_data_int(context, data_type, value_size));
        return MDP_RESULT_SUCCESS;
    case mdp_asf_attribute::picture:
        return data_type == kTypeBytes ? mdp_asf_read_picture(context, value_size) : MDP_RESULT_NOTHING;
    // These names are recognised but not stored; the track comes from "WM/TrackNumber".
    case mdp_asf_attribute::album_artist:
    case mdp_asf_attribute::track:
        return MDP_RESULT_NOTHING;
    }
    return MDP_RESULT_NOTHING;
}

int mdp_asf_read_content_description_object_data(mdp_parse_context* context, int64_t end)
{
    mdp_audio_metadata* audio = context->metadata;
    // Five text lengths in bytes come before the texts. Title and artist are used; the other three
    // are read only to reach the first text.
    uint32_t lengths[5];
    for (uint32_t& length : lengths)
        if (!read_u16(context, &length))
            return MDP_RESULT_IO_ERROR;
    // Both texts are checked before either is read, so bad lengths leave title and artist
    // untouched.
    if (!fits(context, end, static_cast<uint64_t>(lengths[0]) + lengths[1]))
        return MDP_RESULT_INVALID_DATA;
    int r = read_utf16_text(context, lengths[0], audio->title);
    if (r == MDP_RESULT_SUCCESS)
        r = read_utf16_text(context, lengths[1], audio->artist);
    return r;
}

namespace {

// One attribute of a description list, as far as its value.
struct attribute_header {
    // In bytes, not characters: the 128-byte limit holds 64 UTF-16 units.
    uint32_t name_size;
    uint32_t data_type;
    uint32_t value_size;
    bool long_name;  // skipped with its value
    // Raw file bytes, filled only when long_name is false. No terminator is added, so name_size
    // marks the end.
    unsigned char name[kNameLimit];
};

bool read_or_skip_name(mdp_parse_context* context, attribute_header* a)
{
    // The length is tested before the copy because a 16-bit name size can be far larger than the
    // buffer.
    a->long_name = a->name_size > kNameLimit;
    return a->long_name ? mdp_skip(context->stream, a->name_size) : mdp_read_exact(context->stream, a->name, a->name_size);
}

// Extended content description: name size, name, data type, value size (16 bits).
bool read_content_attribute(mdp_parse_context* context, int64_t end, attribute_header* a)
{
    // The order of the tests is the order of the fields in the file, and the chain stops at the
    // first failure. Each size is checked against the object's end before its bytes are consumed.
    // On success the stream stands at the value.
    return fits(context, end, 2) && read_u16(context, &a->name_size) && fits(context, end, a->name_size) &&
           read_or_skip_name(context, a) && fits(context, end, 4) && read_u16(context, &a->data_type) &&
           read_u16(context, &a->value_size) && fits(context, end, a->value_size);
}

// Metadata library: language and stream numbers, name size, data type, value
// size (32 bits), name.
bool read_library_attribute(mdp_parse_context* context, int64_t end, attribute_header* a)
{
    // The fixed part is 12 bytes: four skipped, then 2 + 2 + 4 for the sizes and type. The name
    // comes last in this layout, so name and value are checked together; the 64-bit sum keeps a
    // large value size from wrapping.
    return fits(context, end, 12) && mdp_skip(context->stream, 4) && read_u16(context, &a->name_size) &&
           read_u16(context, &a->data_type) && read_u32(context, &a->value_size) &&
           fits(context, end, static_cast<uint64_t>(a->name_size) + a->value_size) && read_or_skip_name(context, a);
}

// The attribute list of a description object ending at `end`: a 16-bit count,
// then the attributes, each header as `read_header` lays it out.
int read_attributes(mdp_parse_context* context, int64_t end,
                    bool (*read_header)(mdp_parse_context*, int64_t, attribute_header*))
{
    uint32_t count;
    if (!read_u16(context, &count))
        return MDP_RESULT_IO_ERROR;
    for (uint32_t i = 0; i < count; ++i) {
        attribute_header a;
        // Without a readable header the start of the next attribute is unknown, so the list ends
        // here. Attributes already stored are kept.
        if (!read_header(context, end, &a))
            return MDP_RESULT_IO_ERROR;
        // Fixed before the value is read, since the reader may consume all, part or none of it.
        const int64_t value_end = here(context) + a.value_size;
        if (!a.long_name) {
            int r = mdp_asf_read_attribute_data(context, a.name, a.name_size, a.data_type, a.value_size);
            // Only a lack of memory ends the list. Any other failure costs a single attribute,
            // because the seek below restores the position.
            if (r == MDP_RESULT_NO_MEMORY)
                return r;
        }
        if (mdp_stream_fseek(context->stream, value_end, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
    }
    return MDP_RESULT_SUCCESS;
}

}  // namespace

int mdp_asf_read_extended_content_description_object_data(mdp_parse_context* context, int64_t end)
{
    return read_attributes(context, end, read_content_attribute);
}

int mdp_asf_read_metadata_library_object_data(mdp_parse_context* context, int64_t end)
{
    return read_attributes(context, end, read_library_attribute);
}

int mdp_asf_read_header_extension_object_data(mdp_parse_context* context, int64_t end)
{
    uint32_t data_size;
    // The size of the inner data follows 18 bytes that are not used here.
    if (!mdp_skip(context->stream, 18) || !read_u32(context, &data_size))
        return MDP_RESULT_IO_ERROR;
    // The inner size comes from the file, so it is cut to the end of the enclosing object.
    const int64_t data_end = std::min<int64_t>(end, here(context) + data_size);
    for (;;) {
        const int64_t start = here(context);
        // Fewer than 24 bytes cannot hold another object header; this is the normal end of the
        // walk, also for an empty extension.
        if (start < 0 || data_end - start < static_cast<int64_t>(kObjectHeader))
            return MDP_RESULT_SUCCESS;
        unsigned char header[24];
        if (!mdp_read_exact(context->stream, header, sizeof header))
            return MDP_RESULT_IO_ERROR;
        // The full 64-bit size is used here and checked against the room left, which also makes
        // the cast to a signed position below fit.
        const uint64_t size = mdp_le64(header + 16);
        // An inner size below its header would never advance.
        if (size < kObjectHeader || size > static_cast<uint64_t>(data_end - start))
            return MDP_RESULT_SUCCESS;
        const int64_t object_end = start + static_cast<int64_t>(size);
        // Other inner objects are stepped over by their size.
        if (is_guid(header, mdp_asf_object::metadata_library)) {
            int r = mdp_asf_read_metadata_library_object_data(context, object_end);
            if (r == MDP_RESULT_NO_MEMORY)
                return r;
        }
        if (mdp_stream_fseek(context->stream, object_end, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
    }
}

int mdp_asf_read_stream_properties_object_data(mdp_parse_context* context, int64_t end)
{
    unsigned char type[16];
    unsigned char format[12];
    // Covers the stream type, the 38 bytes between and the 12 format bytes in one check, so the
    // later reads stay within the object.
    if (!fits(context, end, 16 + 38 + 12) || !mdp_read_exact(context->stream, type, sizeof type))
        return MDP_RESULT_IO_ERROR;
    // A stream of another type, such as video, leaves the properties as they are.
    if (!is_guid(type, mdp_asf_object::audio_media))
        return MDP_RESULT_NOTHING;
    if (!mdp_skip(context->stream, 38) || !mdp_read_exact(context->stream, format, sizeof format))
        return MDP_RESULT_IO_ERROR;
    const uint32_t codec = mdp_le16(format);
    // Format tags outside 0x161 to 0x163 are refused before anything is stored, so channels, rate
    // and bit rate are not changed.
    if (codec < 0x161 || codec > 0x163)
        return MDP_RESULT_UNSUPPORTED;
    mdp_audio_metadata* audio = context->metadata;
    audio->channels = mdp_le16(format + 2);
    audio->sampling_rate = mdp_le32(format + 4);
    // The file gives bytes per second: 16000 becomes 128000 bits per second.
    audio->bit_rate = static_cast<uint32_t>(static_cast<uint64_t>(mdp_le32(format + 8)) * 8);
    return MDP_RESULT_SUCCESS;
}

namespace {

int read_file_properties(mdp_parse_context* context, uint64_t size)
{
    // size counts the object's 24-byte header as well, although the stream already stands behind
    // it.
    if (size > 128)
        return MDP_RESULT_NOTHING;
    unsigned char b[64];
    if (!mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    mdp_audio_metadata* audio = context->metadata;
    // The count is 64 bits wide in the file; its low 32 bits are kept.
    audio->frames = static_cast<uint32_t>(mdp_le64(b + 32));
    // The play time is in units of 100 nanoseconds and the preroll in milliseconds, so the first
    // is brought to milliseconds before they are compared. 1830000000 gives 183000 ms; less a
    // preroll of 3000 ms that is 180 seconds.
    const uint64_t play_ms = mdp_le64(b + 40) / 10000;
    const uint64_t preroll_ms = mdp_le64(b + 56);
    // A preroll longer than the play time gives no time rather than a wrapped one.
    audio->total_time = play_ms > preroll_ms ? static_cast<uint32_t>((play_ms - preroll_ms) / 1000) : 0;
    return MDP_RESULT_SUCCESS;
}

int read_content_branding(mdp_parse_context* context, int64_t end)
{
    // Checked first, so an unwanted image costs no reads; the caller seeks past the object.
    if (!mdp_picture_wanted(context))
        return MDP_RESULT_NOTHING;
    uint32_t type, size;
    if (!fits(context, end, 8) || !read_u32(context, &type) || !read_u32(context, &size))
        return MDP_RESULT_IO_ERROR;
    // The image follows its type and size directly, with no strings to pass as in the picture
    // attribute.
    if (size == 0 || !fits(context, end, size))
        return MDP_RESULT_NOTHING;
    return add_picture(context, type, size);
}

}  // namespace

int mdp_asf_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    // The header object's fixed part: a 16-byte GUID, an 8-byte size, the object count at offset
    // 24 and two reserved bytes, the last of which must be 2.
    unsigned char header[30];
    if (mdp_stream_fseek(context->stream, 0, SEEK_SET) != 0 || !mdp_read_exact(context->stream, header, sizeof header) ||
        !is_guid(header, mdp_asf_object::header))
        return MDP_RESULT_FAILURE;
    const uint32_t count = mdp_le32(header + 24);
    if (header[29] != 2 || count == 0)
        return MDP_RESULT_FAILURE;
    for (uint32_t i = 0; i < count; ++i) {
        // The object's size counts from the start of its GUID, so the position is taken before the
        // 24 header bytes are read.
        const int64_t start = here(context);
        unsigned char object[24];
        if (start < 0 || !mdp_read_exact(context->stream, object, sizeof object))
            return MDP_RESULT_IO_ERROR;
        const uint64_t size = mdp_le32(object + 16);  // the low 32 bits
        // A size below the object's own header would read the same object again.
        if (size < kObjectHeader)
            return MDP_RESULT_NOTHING;
        const int64_t end = start + static_cast<int64_t>(size);
        // An object without a row in the table gives null and is stepped over by the seek below.
        const mdp_asf_guid_entry* row = find_guid(object);
        if (row != nullptr) {
            switch (row->id) {
            case mdp_asf_object::content_description:
                // The handlers' results are dropped in this switch, so a damaged object loses its
                // own data and the objects after it are still read.
                mdp_asf_read_content_description_object_data(context, end);
                break;
            case mdp_asf_object::extended_content_description:
                mdp_asf_read_extended_content_description_object_data(context, end);
                break;
            case mdp_asf_object::header_extension:
                mdp_asf_read_header_extension_object_data(context, end);
                break;
            case mdp_asf_object::content_branding:
                read_content_branding(context, end);
                break;
            case mdp_asf_object::file_properties:
                // Audio properties are read only on request; tags are read in either case.
                if (context->flags & MDP_READ_PROPERTIES)
                    read_file_properties(context, size);
                break;
            case mdp_asf_object::stream_properties:
                if (context->flags & MDP_READ_PROPERTIES)
                    mdp_asf_read_stream_properties_object_data(context, end);
                break;
            default:
                break;
            }
        }
        // Handlers may stop anywhere inside or at the edge of their object; this seek puts the
        // stream at the next one.
        if (mdp_stream_fseek(context->stream, end, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
    }
    return MDP_RESULT_NOTHING;
}
