/*
 * Walks the chunks of a DSD-form FRM8 file and fills the context's audio metadata with the
 * sampling rate, channel count, texts and embedded ID3v2 tag, as the context's flags ask.
 * mdp_dff_read_metadata checks the form header and then hands each known top-level chunk to its
 * own reader; the PROP and DIIN readers pass their nested chunks to each_local_chunk with a lambda
 * that picks out the wanted ones. The readers share the context's one stream, and must be called
 * with it just behind the chunk's 12-byte header, because they work out the chunk's end from that
 * position. A reader may stop early, since its caller seeks to the next chunk by absolute
 * position.
 */
#include "library/metadata/mdp_dff.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bits that the walk in mdp_dff_read_metadata collects, one for each kind of chunk it has read, to
// compare with the mask of what the flags ask for.
enum : uint32_t { kFoundDiin = 1, kFoundComt = 2, kFoundProp = 8 };

// Texts longer than this are cut: a field holds 512 bytes.
constexpr uint64_t kTextLimit = 4 * MDP_TEXT_SIZE;

// Exactly four bytes are compared, so a shorter ID must be written with its trailing spaces, as in
// "FS  " and "ID3 ".
bool is(const mdp_dff_chunk_header& chunk, const char* id) { return std::memcmp(chunk.id, id, 4) == 0; }

// The stdio container seeks past the end without complaint: every position
// is worked out from the chunk sizes and set absolutely.
bool seek_to(mdp_parse_context* context, int64_t position)
{
    return position >= 0 && mdp_stream_fseek(context->stream, position, SEEK_SET) == 0;
}

// The ID3v2 tag at the stream position, one picture at most.
int read_embedded_id3(mdp_parse_context* context)
{
    // The tag reader's state lives on this stack frame, so the context may point to it only during
    // the call and is reset before returning.
    mdp_id3v2_state id3 = {};
    const uint32_t flags = context->flags;
    // Without this flag mdp_picture_wanted refuses a picture as soon as the list holds one. The
    // caller's flags are put back below, because later chunks are still read by them.
    context->flags &= ~MDP_READ_ALL_PICTURES;
    context->id3v2_state = &id3;
    int r = mdp_id3_read_v2tag(context);
    context->id3v2_state = nullptr;
    context->flags = flags;
    return r;
}

// `count` bytes of text at the stream position into `field` (ANSI); at most
// kTextLimit of them are read.
int read_text(mdp_parse_context* context, uint64_t count, char* field)
{
    char text[kTextLimit];
    // A text longer than the buffer leaves the stream inside the text, so callers must not count
    // on the position afterwards. A count of 0 leaves the field as it was.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof text));
    if (!mdp_read_exact(context->stream, text, n))
        return MDP_RESULT_IO_ERROR;
    if (n > 0)
        mdp_convert_to_output_str(text, static_cast<int>(n), MDP_ENCODING_ANSI, field, MDP_TEXT_SIZE);
    return MDP_RESULT_SUCCESS;
}

// The local chunks in the `left` bytes from the stream position, up to the
// end of the chunk that holds them: visit(header) reads what it wants of each
// (the walk then steps past it) and answers 1 for the next, 0 when nothing
// more is wanted, or an error that ends the walk. The stream is left at `end`.
template <typename Visit>
int each_local_chunk(mdp_parse_context* context, uint64_t left, int64_t end, Visit visit)
{
    // Fewer than 12 bytes cannot hold another chunk header; such a remainder is passed over by the
    // final seek to `end`.
    while (left >= 12) {
        mdp_dff_chunk_header local;
        if (mdp_dff_read_chunk_header(context, &local) != MDP_RESULT_SUCCESS)
            return MDP_RESULT_IO_ERROR;
        left -= 12;
        // A local chunk ends inside the chunk that holds it.
        if (local.size > left)
            break;
        // Noted before the visit, which may read any part of the data or none, so that the step to
        // the next chunk doesn't depend on where the visitor stopped.
        const int64_t data = mdp_stream_ftell(context->stream);
        const int r = visit(local);
        if (r == MDP_RESULT_NOTHING)
            break;
        if (r != MDP_RESULT_SUCCESS)
            return r;
        // Chunk data is padded to an even length that the size field leaves out: a size of 5 moves
        // the stream 6 bytes on. If the last chunk lacks its pad byte, `left` is 5 here, and the
        // minimum below brings it to 0 instead of wrapping round.
        const uint64_t pad = local.size & 1;
        if (!seek_to(context, data + static_cast<int64_t>(local.size + pad)))
            return MDP_RESULT_IO_ERROR;
        left -= std::min(left, local.size + pad);
    }
    return seek_to(context, end) ? MDP_RESULT_SUCCESS : MDP_RESULT_IO_ERROR;
}

}  // namespace

int mdp_dff_read_chunk_header(mdp_parse_context* context, mdp_dff_chunk_header* out)
{
    unsigned char b[12];
    if (out == nullptr || !mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    std::memcpy(out->id, b, 4);
    // The size is a 64-bit big-endian number that leaves out these 12 header bytes.
    out->size = mdp_be64(b + 4);
    return MDP_RESULT_SUCCESS;
}

int mdp_dff_read_prop_chunk(mdp_parse_context* context, uint64_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    const int64_t start = mdp_stream_ftell(context->stream);
    const int64_t end = start + static_cast<int64_t>(size);
    // Testing the size first also keeps `size - 4` below from wrapping round.
    if (size < 4 || !mdp_skip(context->stream, 4))  // property type
        return seek_to(context, end) ? MDP_RESULT_SUCCESS : MDP_RESULT_IO_ERROR;
    return each_local_chunk(context, size - 4, end, [&](const mdp_dff_chunk_header& local) -> int {
        unsigned char b[4];
        if (is(local, "FS  ") && local.size >= 4) {
            if (!mdp_read_exact(context->stream, b, 4))
                return MDP_RESULT_IO_ERROR;
            if (context->flags & MDP_READ_PROPERTIES)
                audio->sampling_rate = mdp_be32(b);
        } else if (is(local, "CHNL") && local.size >= 2) {
            if (!mdp_read_exact(context->stream, b, 2))
                return MDP_RESULT_IO_ERROR;
            if (context->flags & MDP_READ_PROPERTIES)
                audio->channels = mdp_be16(b);
        } else if (is(local, "ID3 ") && (context->flags & MDP_READ_TAGS)) {
            // The result is dropped, so a tag that can't be read doesn't stop the walk from
            // reaching the sampling rate and channels that may follow.
            read_embedded_id3(context);
        }
        return MDP_RESULT_SUCCESS;
    });
}

int mdp_dff_read_diin_chunk(mdp_parse_context* context, uint64_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    const int64_t end = mdp_stream_ftell(context->stream) + static_cast<int64_t>(size);
    bool artist = false, title = false;
    return each_local_chunk(context, size, end, [&](const mdp_dff_chunk_header& local) -> int {
        const bool is_artist = is(local, "DIAR"), is_title = is(local, "DITI");
        // The text is preceded by a 4-byte count, so a smaller chunk is passed over and
        // `local.size - 4` can't go below zero. A chunk of 20 bytes that claims 100 characters
        // yields 16.
        if ((is_artist || is_title) && local.size >= 4) {
            unsigned char b[4];
            if (!mdp_read_exact(context->stream, b, 4))
                return MDP_RESULT_IO_ERROR;
            // The text count stays inside its local chunk.
            const uint64_t count = std::min<uint64_t>(mdp_be32(b), local.size - 4);
            int r = read_text(context, count, is_artist ? audio->artist : audio->title);
            if (r != MDP_RESULT_SUCCESS)
                return r;
            (is_artist ? artist : title) = true;
        }
        // Once both texts have been met the rest of the chunk is skipped. Until then a repeated
        // chunk with text overwrites the field filled by the earlier one.
        return artist && title ? MDP_RESULT_NOTHING : MDP_RESULT_SUCCESS;
    });
}

int mdp_dff_read_comt_chunk(mdp_parse_context* context, uint64_t size)
{
    mdp_audio_metadata* audio = context->metadata;
    const int64_t end = mdp_stream_ftell(context->stream) + static_cast<int64_t>(size);
    unsigned char b[14];
    if (size < 2 || !mdp_read_exact(context->stream, b, 2))
        return seek_to(context, end) ? MDP_RESULT_SUCCESS : MDP_RESULT_IO_ERROR;
    uint32_t comments = mdp_be16(b);
    uint64_t left = size - 2;
    // Both limits are needed: the stored number of comments may promise more than the chunk's
    // bytes can hold.
    while (comments-- > 0 && left >= 14) {
        if (!mdp_read_exact(context->stream, b, 14))
            return MDP_RESULT_IO_ERROR;
        left -= 14;
        // Of the 14-byte comment header only the type at offset 6 and the text length at offset 10
        // are used.
        const uint32_t type = mdp_be16(b + 6);
        // The text stays inside its chunk.
        const uint64_t count = std::min<uint64_t>(mdp_be32(b + 10), left);
        // The first comment of type 0 that has text fills the field and ends the loop; others are
        // stepped over.
        if (type == 0 && count > 0) {
            int r = read_text(context, count, audio->album);
            if (r != MDP_RESULT_SUCCESS)
                return r;
            break;
        }
        // Comment texts are padded to even length too, so 5 bytes skip 6, unless the chunk ends
        // right after the text.
        const uint64_t skipped = std::min<uint64_t>(count + (count & 1), left);
        if (!mdp_skip(context->stream, skipped))
            return MDP_RESULT_IO_ERROR;
        left -= skipped;
    }
    return seek_to(context, end) ? MDP_RESULT_SUCCESS : MDP_RESULT_IO_ERROR;
}

int mdp_dff_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    const uint32_t flags = context->flags;
    if (!(flags & (MDP_READ_TAGS | MDP_READ_PROPERTIES)))
        return MDP_RESULT_NOTHING;
    mdp_dff_chunk_header form;
    if (!seek_to(context, 0) || mdp_dff_read_chunk_header(context, &form) != MDP_RESULT_SUCCESS)
        return MDP_RESULT_IO_ERROR;
    if (!is(form, "FRM8"))
        return MDP_RESULT_NOTHING;
    unsigned char form_type[4];
    if (!mdp_read_exact(context->stream, form_type, 4))
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(form_type, "DSD ", 4) != 0)
        return MDP_RESULT_UNSUPPORTED;
    // With tags wanted the mask includes bit 4, which no chunk sets, so the walk goes on looking
    // for an ID3 chunk up to the form's end. With properties alone the mask is 8 and the first
    // PROP chunk ends it.
    const uint32_t wanted = ((flags & MDP_READ_TAGS) ? 7u : 0u) | ((flags & MDP_READ_PROPERTIES) ? 8u : 0u);
    uint32_t found = 0;
    const uint32_t file_size = context->metadata->file_size;
    // The form's size doesn't count its own 12-byte header. Capping it first keeps the sum within
    // int64_t for any stored size.
    const int64_t form_end = 12 + static_cast<int64_t>(std::min<uint64_t>(form.size, INT64_MAX - 12));
    // The first chunk follows the 12-byte form header and the 4-byte form type.
    int64_t position = 16;
    int result = MDP_RESULT_NOTHING;
    // A chunk needs more than its bare header to be worth reading: with a form size of 16 the end
    // is 28, 12 bytes remain, and the loop doesn't start.
    while (found != wanted && form_end - position > 12) {
        mdp_dff_chunk_header chunk;
        if (mdp_dff_read_chunk_header(context, &chunk) != MDP_RESULT_SUCCESS)
            return MDP_RESULT_IO_ERROR;
        const int64_t data = position + 12;
        int r = MDP_RESULT_SUCCESS;
        if (is(chunk, "ID3 ") && (flags & MDP_READ_TAGS)) {
            // An ID3 chunk at this level ends the walk with success whatever the tag reader
            // answers, and chunks behind it are not visited.
            read_embedded_id3(context);
            return MDP_RESULT_SUCCESS;
        }
        // A chunk as large as the whole file cannot be one: its size is damaged.
        if ((file_size != 0xFFFFFFFFu && chunk.size >= file_size) || chunk.size > (UINT64_C(1) << 62))
            break;
        if (is(chunk, "DIIN") && (flags & MDP_READ_TAGS)) {
            r = mdp_dff_read_diin_chunk(context, chunk.size);
            found |= kFoundDiin;
            result = MDP_RESULT_SUCCESS;
        } else if (is(chunk, "COMT") && (flags & MDP_READ_TAGS)) {
            r = mdp_dff_read_comt_chunk(context, chunk.size);
            found |= kFoundComt;
            result = MDP_RESULT_SUCCESS;
        } else if (is(chunk, "PROP")) {
            // Entered for tags as well as properties, because a PROP chunk may hold an ID3 tag;
            // its reader checks the flags for each value.
            r = mdp_dff_read_prop_chunk(context, chunk.size);
            found |= kFoundProp;
            result = MDP_RESULT_SUCCESS;
        }
        if (r != MDP_RESULT_SUCCESS)
            return r;
        position = data + static_cast<int64_t>(chunk.size + (chunk.size & 1));
        if (!seek_to(context, position))
            return MDP_RESULT_IO_ERROR;
    }
    // Still MDP_RESULT_NOTHING if no DIIN, COMT or PROP chunk was read.
    return result;
}
