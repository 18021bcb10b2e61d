/*
 * Walks the chunks of an AIFF or AIFC file, taking audio properties from COMM and tag fields from
 * an ID3 chunk. The entry point checks the 12-byte form header and hands its size to the walk,
 * which reads one chunk header at a time. The walk stops at the ID3 chunk, so a COMM chunk placed
 * after it is not read.
 */
#include "library/metadata/mdp_aiff.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"

#include <cstring>

int mdp_aiff_read_comm_chunk(mdp_parse_context* context, uint32_t size)
{
    (void)size;
    unsigned char b[18];
    if (!mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    mdp_audio_metadata* audio = context->metadata;
    audio->channels = mdp_be16(b);
    audio->frames = mdp_be32(b + 2);
    // The sample size is a big-endian 16-bit value at bytes 6 and 7; its low byte suffices for
    // sizes up to 255.
    audio->bits = b[7];
    // The 80-bit rate is not converted: rate, time and bit rate stay 0.
    return MDP_RESULT_SUCCESS;
}

int mdp_aiff_read_form_chunk(mdp_parse_context* context, uint32_t form_size)
{
    // Starts at 12 because the form header has already been consumed.
    uint64_t count = 12;
    do {
        unsigned char header[8];
        if (!mdp_read_exact(context->stream, header, sizeof header))
            return MDP_RESULT_NOTHING;
        const uint32_t size = mdp_be32(header + 4);
        if (size == 0)
            return MDP_RESULT_SUCCESS;
        if (std::memcmp(header, "ID3 ", 4) == 0)
            return mdp_id3_read_chunk_tag(context);
        if (std::memcmp(header, "COMM", 4) == 0 && size == 18 && (context->flags & MDP_READ_PROPERTIES)) {
            if (mdp_aiff_read_comm_chunk(context, size) != MDP_RESULT_SUCCESS)
                return MDP_RESULT_IO_ERROR;
            count += 8;
        } else {
            // Chunks are padded to an even length, so a size of 5 skips 6 bytes. The 64-bit sum
            // keeps a size of 0xFFFFFFFF from wrapping to 0.
            const uint64_t skipped = static_cast<uint64_t>(size) + (size & 1);
            if (!mdp_skip(context->stream, skipped))
                return MDP_RESULT_IO_ERROR;
            count += 8 + skipped;
        }
    } while (count + 8 < form_size);
    return MDP_RESULT_NOTHING;
}

int mdp_aiff_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    unsigned char header[12];
    if (const int r = mdp_read_form_header(context->stream, header, "FORM", {"AIFF", "AIFC"}); r != MDP_RESULT_SUCCESS)
        return r;
    return mdp_aiff_read_form_chunk(context, mdp_be32(header + 4));
}
