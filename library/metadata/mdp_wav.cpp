/*
 * Walks the chunks of a RIFF file in order, taking properties from a format chunk on request and
 * ending at the first ID3 chunk, whose reader's result becomes the parser's. A format chunk behind
 * that ID3 chunk is therefore not read. Reading is sequential, so each step must leave the stream
 * exactly behind the bytes it accounts for.
 */
#include "library/metadata/mdp_wav.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"

#include <cstring>

int mdp_wav_read_fmt_chunk_data(mdp_parse_context* context, uint32_t size)
{
    unsigned char b[16];
    if (!mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    // The walk resumes at the next chunk only if the extension is passed too: a size of 18 skips 2
    // bytes.
    if (size > 16 && !mdp_skip(context->stream, size - 16))
        return MDP_RESULT_IO_ERROR;
    mdp_audio_metadata* audio = context->metadata;
    switch (mdp_le16(b)) {
    case 1: audio->file_type = 25; break;   // PCM
    case 2: audio->file_type = 24; break;   // MS ADPCM
    case 17: audio->file_type = 23; break;  // IMA ADPCM
    default: break;
    }
    audio->channels = mdp_le16(b + 2);
    audio->sampling_rate = mdp_le32(b + 4);
    const uint64_t bits_per_second = static_cast<uint64_t>(mdp_le32(b + 8)) * 8;
    audio->bit_rate = static_cast<uint32_t>(bits_per_second);
    // Uses the whole file size, headers included; a zero byte rate yields 0xFFFFFFFF instead of a
    // division by zero.
    audio->total_time =
        bits_per_second != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / bits_per_second) : 0xFFFFFFFFu;
    return MDP_RESULT_SUCCESS;
}

int mdp_wav_read_riff_chunk(mdp_parse_context* context, int64_t left)
{
    while (left >= 9) {
        // Pad bytes behind odd-sized chunks are zeros; a chunk ID never starts with one.
        unsigned char id[4];
        for (;;) {
            if (!mdp_read_exact(context->stream, id, 1))
                return MDP_RESULT_IO_ERROR;
            if (id[0] != 0)
                break;
            // A pad byte uses up one of the bytes left, and 8 could hold no more than a bare chunk
            // header.
            if (--left <= 8)
                return MDP_RESULT_SUCCESS;
        }
        unsigned char rest[7];
        if (!mdp_read_exact(context->stream, rest, sizeof rest))
            return MDP_RESULT_IO_ERROR;
        std::memcpy(id + 1, rest, 3);
        const uint32_t size = mdp_le32(rest + 3);
        if (std::memcmp(id, "ID3 ", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0)
            return mdp_id3_read_chunk_tag(context);
        if (std::memcmp(id, "fmt ", 4) == 0 && (context->flags & MDP_READ_PROPERTIES) && size >= 16) {
            if (mdp_wav_read_fmt_chunk_data(context, size) != MDP_RESULT_SUCCESS)
                return MDP_RESULT_IO_ERROR;
        } else if (!mdp_skip(context->stream, size)) {
            return MDP_RESULT_IO_ERROR;
        }
        // Signed 64-bit arithmetic lets an oversized chunk turn the remainder negative, which ends
        // the loop.
        left -= 8 + static_cast<int64_t>(size);
    }
    return MDP_RESULT_SUCCESS;
}

int mdp_wav_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    unsigned char header[12];
    if (const int r = mdp_read_form_header(context->stream, header, "RIFF", {"WAVE"}); r != MDP_RESULT_SUCCESS)
        return r;
    // The RIFF size includes the four bytes of the form type, already consumed here.
    return mdp_wav_read_riff_chunk(context, static_cast<int64_t>(mdp_le32(header + 4)) - 4);
}
