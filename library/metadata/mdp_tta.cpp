/*
 * Looks for a tag first, because that search also yields the offset of the audio header, and then
 * takes the properties from the header if the flags ask for them. The parser reports success
 * whatever either step returned.
 */
#include "library/metadata/mdp_tta.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_tag_order.h"

#include <cstring>

int mdp_tta_read_header(mdp_parse_context* context, int64_t offset)
{
    unsigned char b[18];
    if (const int r = mdp_read_header_at(context->stream, offset, b, sizeof b, "TTA1"); r != MDP_RESULT_SUCCESS)
        return r;
    mdp_audio_metadata* audio = context->metadata;
    audio->channels = mdp_le16(b + 6);
    audio->sampling_rate = mdp_le32(b + 10);
    const uint32_t samples = mdp_le32(b + 14);
    // Guards the division below; the time and bit rate keep their earlier values.
    if (audio->sampling_rate == 0)
        return MDP_RESULT_SUCCESS;
    // Fractions are dropped: 100000 samples at 44100 give 2.
    const uint64_t seconds = samples / audio->sampling_rate;
    audio->total_time = static_cast<uint32_t>(seconds);
    if (seconds != 0)
        audio->bit_rate = static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / seconds);
    return MDP_RESULT_SUCCESS;
}

int mdp_tta_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    const mdp_tag_search tags = mdp_read_first_tag(context);
    if (context->flags & MDP_READ_PROPERTIES)
        mdp_tta_read_header(context, tags.tag_end);
    return MDP_RESULT_SUCCESS;
}
