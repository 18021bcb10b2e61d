/*
 * Reads a tag through the shared tag search and then, when properties are wanted, a 32-byte header
 * at the position where the tag ended. The header's result is dropped, so the return value tells
 * only whether a tag was found.
 */
#include "library/metadata/mdp_mpc.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_tag_order.h"

#include <cstring>

namespace {

constexpr uint32_t kRates[4] = {44100, 48000, 37800, 32000};

int read_header(mdp_parse_context* context, int64_t offset)
{
    unsigned char b[32];
    if (const int r = mdp_read_header_at(context->stream, offset, b, sizeof b, "MP+"); r != MDP_RESULT_SUCCESS)
        return r;
    mdp_audio_metadata* audio = context->metadata;
    const int version = b[3] & 0x0F;
    if (version != 7) {
        // Versions 0 to 6 get fixed values, while 8 to 15 leave the fields alone.
        if (!(b[3] & 0x08)) {
            audio->channels = 2;
            audio->sampling_rate = 44100;
        }
        return MDP_RESULT_SUCCESS;
    }
    audio->channels = 2;
    audio->sampling_rate = kRates[b[10] & 3];
    // Signed and 64 bits wide, so that 0 frames lead to a total of 0 or less instead of a wrapped
    // one.
    const int64_t frames = mdp_le32(b + 4);
    int64_t samples;
    if (b[23] & 0x80) {
        // Eleven bits across two bytes; 0 stands for a full frame. With 1000 frames and 576 here
        // the total is 999 * 1152 + 576 = 1151424.
        int64_t last = (b[23] & 0x7F) << 4 | b[24] >> 4;
        if (last == 0)
            last = 1152;
        samples = (frames - 1) * 1152 + last;
    } else {
        samples = frames * 1152 - 481;
    }
    // No frames (or a damaged count) gives no bit rate rather than a division by 0.
    const uint64_t audio_bytes = audio->file_size > static_cast<uint64_t>(offset) ? audio->file_size - static_cast<uint64_t>(offset) : 0;
    audio->bit_rate = samples > 0 ? static_cast<uint32_t>(8 * static_cast<uint64_t>(audio->sampling_rate) * audio_bytes /
                                                          static_cast<uint64_t>(samples))
                                  : 0;
    return MDP_RESULT_SUCCESS;
}

}  // namespace

int mdp_mpc_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    const mdp_tag_search tags = mdp_read_first_tag(context);
    if (context->flags & MDP_READ_PROPERTIES)
        read_header(context, tags.tag_end);
    return tags.found ? MDP_RESULT_SUCCESS : MDP_RESULT_NOTHING;
}
