/*
 * Reads a Monkey's Audio file in two steps: the tag search runs first, and its tag_end tells where
 * the "MAC " header starts. Two header layouts exist, split at version 3980, and both end in
 * set_time. That helper reads the sampling rate and file size from the metadata, so the rate must
 * be stored before it is called.
 */
#include "library/metadata/mdp_ape.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_tag_order.h"

#include <cstring>

namespace {

// Blocks per frame of the headers before version 3980.
uint32_t old_blocks_per_frame(uint32_t version, uint32_t compression)
{
    // Tested from the newest version down. Versions 3800 to 3899 use the larger frame only at
    // compression 4000; older ones use 9216.
    if (version >= 3950)
        return 73728 * 4;
    if (version >= 3900)
        return 73728;
    return version >= 3800 && compression == 4000 ? 73728 : 9216;
}

void set_time(mdp_audio_metadata* audio, uint32_t frames, uint32_t blocks_per_frame, uint32_t final_blocks)
{
    // Guards the division below and keeps frames - 1 from wrapping.
    if (frames == 0 || audio->sampling_rate == 0)
        return;
    // All frames but the last are full. Three frames of 73728 with 1000 blocks in the last give
    // 148456 blocks, or 3 seconds at 44100 Hz; a 480000-byte file then has a bit rate of 1280000.
    const uint64_t blocks = static_cast<uint64_t>(frames - 1) * blocks_per_frame + final_blocks;
    const uint64_t seconds = blocks / audio->sampling_rate;
    audio->total_time = static_cast<uint32_t>(seconds);
    if (seconds != 0)
        audio->bit_rate = static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / seconds);
}

}  // namespace

int mdp_ape_read_header(mdp_parse_context* context, int64_t offset)
{
    mdp_audio_metadata* audio = context->metadata;
    unsigned char b[52];
    if (const int r = mdp_read_header_at(context->stream, offset, b, 6, "MAC "); r != MDP_RESULT_SUCCESS)
        return r;
    const uint32_t version = mdp_le16(b + 4);
    if (version >= 3980) {
        // A 52-byte descriptor, then the header.
        unsigned char h[24];
        // Six bytes of the 52-byte descriptor were already read, which leaves 46 to skip.
        if (!mdp_skip(context->stream, 46) || !mdp_read_exact(context->stream, h, sizeof h))
            return MDP_RESULT_IO_ERROR;
        audio->bits = static_cast<int32_t>(mdp_le16(h + 16));
        audio->channels = mdp_le16(h + 18);
        audio->sampling_rate = mdp_le32(h + 20);
        set_time(audio, mdp_le32(h + 12), mdp_le32(h + 4), mdp_le32(h + 8));
        return MDP_RESULT_SUCCESS;
    }
    unsigned char h[26];
    if (!mdp_read_exact(context->stream, h, sizeof h))
        return MDP_RESULT_IO_ERROR;
    const uint32_t compression = mdp_le16(h);
    audio->channels = mdp_le16(h + 4);
    audio->sampling_rate = mdp_le32(h + 6);
    const uint32_t frames = mdp_le32(h + 18);
    if (frames == 0)
        return MDP_RESULT_INVALID_DATA;
    set_time(audio, frames, old_blocks_per_frame(version, compression), mdp_le32(h + 22));
    return MDP_RESULT_SUCCESS;
}

int mdp_ape_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    const mdp_tag_search tags = mdp_read_first_tag(context);
    if (!tags.found && tags.id3v1 == MDP_RESULT_IO_ERROR)
        return MDP_RESULT_IO_ERROR;
    // The header's result is dropped: unreadable properties do not change whether a tag was found.
    if (context->flags & MDP_READ_PROPERTIES)
        mdp_ape_read_header(context, tags.tag_end);
    return tags.found ? MDP_RESULT_SUCCESS : MDP_RESULT_NOTHING;
}
