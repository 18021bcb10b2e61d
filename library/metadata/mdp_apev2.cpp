/*
 * Reads the APE tag at the end of a file into the audio metadata. mdp_apev2_read_tag measures the
 * ID3v1 and Lyrics3 data that follow the tag, reads and checks the 32-byte footer in front of
 * them, then walks the items up to that footer. The footer is held in a local state reached
 * through context->apev2_state, so the footer functions need that pointer set. Each item's key
 * selects a row of kKeys, whose kind decides how the value is stored. The walk seeks to the end of
 * each value itself, so a value reader may stop early.
 */
#include "library/metadata/mdp_apev2.h"

#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/byte_order.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kHeaderFlag = 1u << 29;
constexpr uint32_t kMaxItems = 65536;
constexpr size_t kMaxKey = 50;

// Sets the state to an empty tag: 32 bytes is a footer with no items. The flags value is bit 30,
// which the header test on bit 29 does not match.
void fresh_state(mdp_apev2_state* state)
{
    std::memset(state, 0, sizeof *state);
    std::memcpy(state->preamble, "APETAGEX", 8);
    state->version = 2000;
    state->tag_size = 32;
    state->flags = 0x40000000;
}

enum class item_kind { text, composer, track, disc, year, cuesheet, lyrics, picture };

struct ape_key_row {
    const char* key;
    item_kind kind;
    // Used by the text and composer kinds only; it must name a buffer of MDP_TEXT_SIZE bytes, the
    // size read_item passes on. The other kinds leave it 0.
    size_t field;  // offset of the text field
};

// Keys are compared whole and without regard to case, so the row order does not matter. Two rows
// lead to the disc number; when a tag holds both keys, the later item wins.
const ape_key_row kKeys[] = {
    {"Title", item_kind::text, offsetof(mdp_audio_metadata, title)},
    {"Artist", item_kind::text, offsetof(mdp_audio_metadata, artist)},
    {"Album", item_kind::text, offsetof(mdp_audio_metadata, album)},
    {"Composer", item_kind::composer, offsetof(mdp_audio_metadata, composer)},
    {"Genre", item_kind::text, offsetof(mdp_audio_metadata, genre)},
    {"Track", item_kind::track, 0},
    {"DISCNUMBER", item_kind::disc, 0},
    {"Disc", item_kind::disc, 0},  // what wavpack and Monkey's Audio taggers write
    {"Year", item_kind::year, 0},
    {"Cuesheet", item_kind::cuesheet, 0},
    {"Lyrics", item_kind::lyrics, 0},
    {"Cover Art (Front)", item_kind::picture, 0},
};

int read_number(mdp_parse_context* context, uint32_t size, uint64_t* value)
{
    char text[512];
    // Digits are taken from at most the first 512 bytes; read_items passes over the rest. The text
    // is not terminated, so its length goes along with it.
    size_t want = size < sizeof text ? size : sizeof text;
    if (want > 0 && mdp_stream_fread(text, 1, want, context->stream) != want)
        return MDP_RESULT_IO_ERROR;
    *value = mdp_leading_number(text, want);
    return MDP_RESULT_SUCCESS;
}

// "Cover Art (Front)": a description up to its NUL, then the picture. `size`
// is the value's size; the description never runs past it.
int mdp_apev2_read_item_value_picture(mdp_parse_context* context, uint32_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    if (!mdp_picture_wanted(context))
        return MDP_RESULT_NOTHING;
    uint32_t used = 0;
    for (;;) {
        if (used == size)
            return MDP_RESULT_SUCCESS;  // no terminator inside the value: no picture
        unsigned char b;
        if (mdp_stream_fread(&b, 1, 1, context->stream) != 1)
            return MDP_RESULT_IO_ERROR;
        ++used;
        if (b == 0)
            break;
    }
    // What follows the description is the image: a 1006-byte value starting with "a.jpg" and its
    // NUL leaves 1000 bytes.
    const uint32_t remainder = size - used;
    if (remainder == 0)
        return MDP_RESULT_SUCCESS;
    auto* node = static_cast<mdp_picture_entry*>(std::calloc(1, sizeof(mdp_picture_entry)));
    if (node == nullptr)
        return MDP_RESULT_NO_MEMORY;
    node->image_size = remainder;
    // Taken after the description and before any image byte is read, so it points at the start of
    // the image.
    node->file_offset = static_cast<uint32_t>(mdp_ftell(context->stream));
    // The format is judged from at most 12 bytes, fewer when the image is shorter, so detection
    // does not read into the next item.
    const int head = remainder < 12 ? static_cast<int>(remainder) : 12;
    // The image is loaded only when the caller asked for the data and picture_is_encoded is 1.
    // Otherwise the node keeps just the offset and size, and data stays null.
    if ((context->flags & MDP_READ_PICTURE_DATA) && audio->picture_is_encoded == 1) {
        node->data = static_cast<unsigned char*>(std::malloc(remainder));
        if (node->data == nullptr) {
            std::free(node);
            return MDP_RESULT_NO_MEMORY;
        }
        // Until the node is added to the metadata nothing else refers to it, so a failure here has
        // to free both the data and the node.
        if (mdp_stream_fread(node->data, 1, remainder, context->stream) != remainder) {
            std::free(node->data);
            std::free(node);
            return MDP_RESULT_IO_ERROR;
        }
        node->image_format = mdp_get_image_format(node->data, head);
    } else {
        unsigned char bytes[12];
        // A short read is not an error here; the format is judged from the bytes that did arrive.
        size_t got = mdp_stream_fread(bytes, 1, static_cast<size_t>(head), context->stream);
        node->image_format = mdp_get_image_format(bytes, static_cast<int>(got));
    }
    mdp_audio_add_albumart(audio, node);
    return MDP_RESULT_SUCCESS;
}

int read_item(mdp_parse_context* context, const ape_key_row* row, uint32_t size, int64_t value_start)
{
    mdp_audio_metadata* audio = context->metadata;
    uint64_t number = 0;
    int r;
    switch (row->kind) {
    case item_kind::composer:
        // An unwanted composer counts as success, so the walk goes on; a wanted one is stored like
        // any other text.
        if (!(context->flags & MDP_READ_COMPOSER))
            return MDP_RESULT_SUCCESS;
        [[fallthrough]];
    case item_kind::text:
        return mdp_apev2_read_item_value_string(context, size, reinterpret_cast<char*>(audio) + row->field,
                                                MDP_TEXT_SIZE);
    case item_kind::track:
    case item_kind::disc:
    case item_kind::year:
        r = read_number(context, size, &number);
        if (r < 0)
            return r;
        if (row->kind == item_kind::track)
            audio->track = static_cast<uint32_t>(number);
        else if (row->kind == item_kind::disc)
            audio->disc = static_cast<uint32_t>(number);
        else
            audio->year = mdp_year_from_number(number);
        return MDP_RESULT_SUCCESS;
    case item_kind::cuesheet:
        // Cuesheet and lyrics stay in the file: only the position and size are recorded, for a
        // later read.
        audio->cuesheet_offset = static_cast<uint32_t>(value_start);
        audio->cuesheet_size = size;
        return MDP_RESULT_SUCCESS;
    case item_kind::lyrics:
        audio->unsync_lyrics = {MDP_ENCODING_UTF8, static_cast<uint32_t>(value_start), static_cast<int32_t>(size)};
        return MDP_RESULT_SUCCESS;
    case item_kind::picture:
        return mdp_apev2_read_item_value_picture(context, size);
    }
    return MDP_RESULT_SUCCESS;
}

// Items from the stream position up to `items_end` (the footer's start).
int read_items(mdp_parse_context* context, uint32_t count, int64_t items_end)
{
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char head[8];
        if (mdp_stream_fread(head, 1, 8, context->stream) != 8)
            return MDP_RESULT_IO_ERROR;
        // An item is a 4-byte size, 4 further bytes that are not used here, the key with its NUL,
        // then the value.
        const uint32_t size = le32(head);
        // The extra zeroed byte keeps the key terminated even when all 50 characters are filled.
        char key[kMaxKey + 1] = {};
        size_t length = 0;
        while (length < kMaxKey) {
            char c;
            if (mdp_stream_fread(&c, 1, 1, context->stream) != 1)
                return MDP_RESULT_IO_ERROR;
            if (c == '\0')
                break;
            key[length++] = c;
        }
        // Saved before the value is read, since it serves both the bounds check and the seek to
        // the next item.
        const int64_t value_start = mdp_stream_ftell(context->stream);
        // An item that runs past the tag is damage: keep what came before it.
        if (value_start + static_cast<int64_t>(size) > items_end)
            return MDP_RESULT_INVALID_DATA;
        for (const ape_key_row& row : kKeys) {
            if (strcasecmp(row.key, key) == 0) {
                int r = read_item(context, &row, size, mdp_ftell(context->stream));
                // Negative results end the walk. A picture that is not wanted returns
                // MDP_RESULT_NOTHING, which lets it continue.
                if (r < 0)
                    return r;
                break;
            }
        }
        // Needed after known and unknown keys alike: text may be cut at the buffer size, and an
        // unknown value has not been read at all.
        if (mdp_stream_fseek(context->stream, value_start + size, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
    }
    return MDP_RESULT_SUCCESS;
}

}  // namespace

int mdp_apev2_read_common_data(mdp_parse_context* context)
{
    const mdp_apev2_state* state = context->apev2_state;
    if (state == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    // Tested first, so a file without a tag gives "nothing" and not one of the errors below. The
    // item limit bounds the loop in read_items.
    if (std::memcmp(state->preamble, "APETAGEX", 8) != 0)
        return MDP_RESULT_NOTHING;
    if (state->version > 2000 || state->item_count > kMaxItems)
        return MDP_RESULT_UNSUPPORTED;
    if (state->flags & kHeaderFlag)
        return MDP_RESULT_INVALID_DATA;
    return MDP_RESULT_SUCCESS;
}

// context->apev2_state must point to a state, which is overwritten with the footer even when the
// check then rejects it.
int mdp_apev2_read_footer(mdp_parse_context* context, uint32_t gap)
{
    mdp_apev2_state* state = context->apev2_state;
    if (state == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    unsigned char raw[32];
    // With a gap of 128 the footer starts 160 bytes before the end. The cast comes before the
    // minus sign because negating the unsigned gap would wrap.
    if (mdp_stream_fseek(context->stream, -static_cast<int64_t>(gap) - 32, SEEK_END) != 0)
        return MDP_RESULT_IO_ERROR;
    if (mdp_stream_fread(raw, 1, sizeof raw, context->stream) != sizeof raw)
        return MDP_RESULT_IO_ERROR;
    std::memcpy(state->preamble, raw, 8);
    state->version = le32(raw + 8);
    state->tag_size = le32(raw + 12);
    state->item_count = le32(raw + 16);
    state->flags = le32(raw + 20);
    std::memcpy(state->reserved, raw + 24, 8);
    return mdp_apev2_read_common_data(context);
}

int mdp_apev2_read_item_value_string(mdp_parse_context* context, uint32_t size, char* destination, int destination_size)
{
    char text[MDP_TEXT_SIZE];
    // Longer values are cut to the buffer. An empty value leaves the destination as it was.
    size_t want = size < sizeof text ? size : sizeof text;
    if (want == 0)
        return MDP_RESULT_SUCCESS;
    if (mdp_stream_fread(text, 1, want, context->stream) != want)
        return MDP_RESULT_IO_ERROR;
    mdp_convert_to_output_str(text, static_cast<int>(want), MDP_ENCODING_UTF8, destination, destination_size);
    return MDP_RESULT_SUCCESS;
}

int mdp_apev2_read_tag(mdp_parse_context* context)
{
    mdp_apev2_state state;
    fresh_state(&state);
    // Points at a local variable, so it has to be cleared again before this function returns.
    context->apev2_state = &state;
    uint32_t gap = 0;
    unsigned char tag[3];
    // An ID3v1 tag fills the last 128 bytes and starts with "TAG". In a file too short for one the
    // seek fails and the gap stays 0.
    if (mdp_stream_fseek(context->stream, -128, SEEK_END) == 0 && mdp_stream_fread(tag, 1, 3, context->stream) == 3 &&
        std::memcmp(tag, "TAG", 3) == 0)
        gap = 128;
    // Lyrics3 data lies in front of the ID3v1 tag, so the check needs the gap found so far and its
    // size is added to it.
    gap += mdp_lyrics3_check_size(context, gap);

    int result = mdp_apev2_read_footer(context, gap);
    if (result == MDP_RESULT_SUCCESS) {
        // Example: a 10000-byte file with a gap of 128 and a tag size of 532 has its footer at
        // 10000 - 128 - 32 = 9840 and its first item at 10000 - 128 - 532 = 9340, which leaves 500
        // bytes of items.
        int64_t end = mdp_stream_fseek(context->stream, 0, SEEK_END) == 0 ? mdp_stream_ftell(context->stream) : -1;
        int64_t items_end = end - gap - 32;
        int64_t first = end - gap - static_cast<int64_t>(state.tag_size);
        // The tag counts as read whatever its items hold.
        if (end >= 0 && state.tag_size >= 32 && first >= 0 &&
            mdp_stream_fseek(context->stream, first, SEEK_SET) == 0)
            read_items(context, state.item_count, items_end);
    }
    fresh_state(&state);
    // The state dies with this call; a pointer left behind would dangle.
    context->apev2_state = nullptr;
    return result;
}
