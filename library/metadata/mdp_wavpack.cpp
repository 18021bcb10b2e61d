/*
 * Reads a tag, then starts at the offset behind an ID3v2 tag and gathers the format and sample
 * count from the block headers. The first header's total is used when it is valid for the whole
 * file; otherwise the walk hops from header to header, adding up samples. Duration and average bit
 * rate are then derived from that count.
 */
#include "library/metadata/mdp_wavpack.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_tag_order.h"

#include <cstring>

namespace {

constexpr uint32_t kRates[15] = {6000, 8000, 9600, 11025, 12000, 16000, 22050, 24000,
                                 32000, 44100, 48000, 64000, 88200, 96000, 192000};
constexpr uint32_t kMono = 0x4;
constexpr uint32_t kInitialBlock = 0x800;
constexpr uint32_t kUnknownTotal = 0xFFFFFFFF;

enum { kSize = 0, kVersion = 1, kTotal = 2, kIndex = 3, kSamples = 4, kFlags = 5 };

// The total samples: the first block's count, else the sum of the samples of
// every initial block to the end of the file.
uint64_t walk_blocks(mdp_parse_context* context, int64_t start)
{
    mdp_audio_metadata* audio = context->metadata;
    const uint32_t file_size = audio->file_size;
    int64_t position = start;
    uint64_t total = 0;
    bool first = true;
    for (;;) {
        uint32_t h[7];
        // Anything but a block header here, such as a trailing tag or the end of the file, ends
        // the walk with the sum so far.
        if (mdp_stream_fseek(context->stream, position, SEEK_SET) != 0 ||
            mdp_wavpack_read_block_header(context, h) != MDP_RESULT_SUCCESS)
            return total;
        // The size counts the header from its ninth byte on.
        if (h[kSize] < 24)
            return total;
        // A block at 1000 with size 4088 leads to 5096. The minimum of 24 makes every hop at least
        // 32 bytes, so the walk cannot stall.
        const int64_t next = position + 8 + static_cast<int64_t>(h[kSize]);
        if (first) {
            const uint32_t flags = h[kFlags];
            // The low two flag bits hold the bytes per sample less one: 1 means 16 bits.
            audio->bits = static_cast<int32_t>(8 * ((flags & 3) + 1));
            audio->channels = (flags & kMono) ? 1 : 2;
            const uint32_t index = (flags >> 23) & 0xF;
            // Index 9 gives 44100; index 15 has no table entry, and the resulting 0 makes the
            // caller leave out time and bit rate.
            audio->sampling_rate = index < 15 ? kRates[index] : 0;
            if (h[kIndex] == 0 && h[kTotal] != kUnknownTotal)
                return h[kTotal];
            first = false;
        }
        // Further blocks of a multichannel group cover the same samples and would count them
        // again.
        if (h[kFlags] & kInitialBlock)
            total += h[kSamples];
        // With a file size of 0xFFFFFFFF there is no bound to test, and a failed seek or header
        // read ends the walk.
        if (file_size != 0xFFFFFFFFu && next > static_cast<int64_t>(file_size))
            return total;
        position = next;
    }
}

}  // namespace

int mdp_wavpack_read_block_header(mdp_parse_context* context, uint32_t out[7])
{
    if (out == nullptr || context == nullptr || context->stream == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    unsigned char b[32];
    if (const int r = mdp_read_magic(context->stream, b, 4, "wvpk"); r != MDP_RESULT_SUCCESS)
        return r;
    if (!mdp_read_exact(context->stream, b + 4, 28))
        return MDP_RESULT_IO_ERROR;
    out[0] = mdp_le32(b + 4);
    out[1] = mdp_le32(b + 8);  // version, track and index numbers
    for (int i = 2; i < 7; ++i)
        out[i] = mdp_le32(b + 4 + 4 * i);
    return MDP_RESULT_SUCCESS;
}

int mdp_wavpack_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    const mdp_tag_search tags = mdp_read_first_tag(context);
    // An APE or ID3v1 tag does not change this result.
    int result = tags.id3v2 == 2 ? MDP_RESULT_SUCCESS : tags.id3v2 < 0 ? MDP_RESULT_FAILURE : MDP_RESULT_NOTHING;
    if (context->flags & MDP_READ_PROPERTIES) {
        if (mdp_stream_fseek(context->stream, tags.tag_end, SEEK_SET) != 0)
            return MDP_RESULT_IO_ERROR;
        mdp_audio_metadata* audio = context->metadata;
        const uint64_t total = walk_blocks(context, tags.tag_end);
        if (audio->sampling_rate != 0) {
            const uint64_t seconds = total / audio->sampling_rate;
            audio->total_time = static_cast<uint32_t>(seconds);
            // Leaves the ID3v2 tag out of the bit rate, and gives 0 where the unsigned subtraction
            // would wrap.
            const uint64_t audio_bytes =
                audio->file_size > static_cast<uint64_t>(tags.tag_end) ? audio->file_size - static_cast<uint64_t>(tags.tag_end) : 0;
            if (seconds != 0)
                audio->bit_rate = static_cast<uint32_t>(audio_bytes * 8 / seconds);
        }
    }
    return result;
}
