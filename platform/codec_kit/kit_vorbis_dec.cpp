// The kit's Vorbis decoder over Tremor, the integer Vorbis decoder: the three
// headers come as the stream's extra data, then one packet per call.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_decoder_entry.h"
#include "system/base/byte_order.h"

#include <tremor/ivorbiscodec.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// A Vorbis identification header has a fixed size, so the comment header starts right after it.
constexpr int kIdentBytes = 30;

struct VorbisDecoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool dsp_ready = false;
    bool block_ready = false;
    // The three headers take the numbers 0 to 2, so audio starts at 3.
    int64_t packetno = 3;
    std::vector<uint8_t> headers;

    VorbisDecoder()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisDecoder()
    {
        // Clears in the reverse order of set-up, since the block refers to dsp and dsp to info.
        // The flags keep an init that stopped halfway from clearing parts that were never set up.
        if (block_ready)
            vorbis_block_clear(&block);
        if (dsp_ready)
            vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    // A copy would share the library's allocations and clear them twice.
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;
};

// Passes the string at *pos (a 32-bit length, then its bytes); false when
// it does not fit in `n` bytes.
bool pass_string(const uint8_t* p, size_t n, size_t* pos)
{
    // Needs *pos <= n, or the unsigned difference wraps; each successful step keeps that true.
    if (n - *pos < 4)
        return false;
    uint64_t len = le32(p + *pos);
    *pos += 4;
    // Comparing with what is left, not adding to the position, rules out overflow with a huge
    // length.
    if (len > n - *pos)
        return false;
    *pos += len;
    return true;
}

// Length of the comment header at `p`, or 0 when it does not fit in `n` bytes.
size_t comment_header_length(const uint8_t* p, size_t n)
{
    // The headers lie back to back without sizes, so the end of this one is found by walking its
    // strings. With an empty vendor and no comments it takes 7 + 4 + 4 + 1 = 16 bytes.
    if (n < 7 + 4 || p[0] != 0x03 || std::memcmp(p + 1, "vorbis", 6) != 0)
        return 0;
    size_t pos = 7;
    // The vendor string, then the count of comments.
    if (!pass_string(p, n, &pos) || n - pos < 4)
        return 0;
    uint32_t count = le32(p + pos);
    pos += 4;
    // A false, huge count ends early, because each string takes at least four bytes.
    for (uint32_t i = 0; i < count; ++i)
        if (!pass_string(p, n, &pos))
            return 0;
    if (n - pos < 1)
        return 0;
    return pos + 1;  // framing bit
}

// Has to be called for headers 0, 1 and 2 in that order; the library expects the first one to be
// marked as the beginning of the stream.
bool header_in(VorbisDecoder* d, uint8_t* data, size_t len, int64_t no)
{
    ogg_packet op{};
    op.packet = data;
    op.bytes = static_cast<long>(len);
    op.b_o_s = no == 0 ? 1 : 0;
    op.packetno = no;
    op.granulepos = -1;
    return vorbis_synthesis_headerin(&d->info, &d->comment, &op) == 0;
}

int init_vorbis(void** handle, ADecInit* init)
{
    if (handle == nullptr || init == nullptr || init->input == nullptr || init->output == nullptr)
        return KIT_ERR_GENERIC;
    *handle = nullptr;
    if (init->extra_data == nullptr || init->extra_size <= kIdentBytes)
        return KIT_ERR_BAD_STREAM;
    auto* d = new (std::nothrow) VorbisDecoder;
    if (d == nullptr)
        return KIT_ERR_NO_MEMORY;
    d->headers.assign(init->extra_data, init->extra_data + init->extra_size);
    uint8_t* h = d->headers.data();
    size_t n = d->headers.size();
    size_t comment = comment_header_length(h + kIdentBytes, n - kIdentBytes);
    // The setup header gets all that remains and needs at least one byte. The checks run from left
    // to right, so no header goes in before the sizes are known to fit.
    if (comment == 0 || kIdentBytes + comment >= n || !header_in(d, h, kIdentBytes, 0) ||
        !header_in(d, h + kIdentBytes, comment, 1) ||
        !header_in(d, h + kIdentBytes + comment, n - kIdentBytes - comment, 2)) {
        delete d;
        return KIT_ERR_BAD_STREAM;
    }
    if (vorbis_synthesis_init(&d->dsp, &d->info) != 0) {
        delete d;
        return KIT_ERR_BAD_STREAM;
    }
    d->dsp_ready = true;
    if (vorbis_block_init(&d->dsp, &d->block) != 0) {
        delete d;
        return KIT_ERR_BAD_STREAM;
    }
    d->block_ready = true;
    ADecOutput* out = init->output;
    out->sample_rate = static_cast<int>(d->info.rate);
    out->channels = d->info.channels;
    out->bits_per_sample = 16;
    // Two long blocks overlap by half, so a packet yields at most half a long block: 1024 samples
    // per channel for a block of 2048.
    out->samples = vorbis_info_blocksize(&d->info, 1) / 2;
    *handle = d;
    return 0;
}

int16_t clip15(int32_t x)
{
    if (x > 32767)
        return 32767;
    if (x < -32768)
        return -32768;
    return static_cast<int16_t>(x);
}

// The first packet after init or a flush gives 0 samples with a good result, because Vorbis needs
// two blocks to overlap.
int decode_vorbis(VorbisDecoder* d, ADecInput* in, ADecOutput* out)
{
    if (in == nullptr || out == nullptr || out->pcm == nullptr)
        return KIT_ERR_GENERIC;
    if (in->data == nullptr || in->length <= 0)
        return ADEC_NEED_MORE;
    ogg_packet op{};
    op.packet = in->data;
    op.bytes = in->length;
    op.granulepos = -1;
    op.packetno = d->packetno++;
    // The packet counts as used before it is decoded, so a broken one is not offered again.
    in->data += in->length;
    in->length = 0;
    if (vorbis_synthesis(&d->block, &op) != 0)
        return KIT_ERR_BAD_STREAM;
    vorbis_synthesis_blockin(&d->dsp, &d->block);
    int channels = d->info.channels;
    // Limits the output to the caller's buffer, at two bytes per sample and channel.
    int max_frames = CDK_ADEC_MAX_PCM_BYTES / (2 * channels);
    int frames = 0;
    ogg_int32_t** pcm = nullptr;
    int got;
    auto* dst = reinterpret_cast<int16_t*>(out->pcm);
    while (frames < max_frames && (got = vorbis_synthesis_pcmout(&d->dsp, &pcm)) > 0) {
        if (got > max_frames - frames)
            got = max_frames - frames;
        // The library gives one array per channel; the output is interleaved. Full scale, 1 << 24,
        // becomes 32768 after the shift and is clipped to 32767.
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < got; ++j)
                dst[(frames + j) * channels + c] = clip15(pcm[c][j] >> 9);  // Tremor's samples carry 24 fraction bits
        // Reports only what was copied, so samples that didn't fit stay in the library for the
        // next call.
        vorbis_synthesis_read(&d->dsp, got);
        frames += got;
    }
    out->samples = frames;
    out->channels = channels;
    out->sample_rate = static_cast<int>(d->info.rate);
    out->bits_per_sample = 16;
    return 0;
}

// Drops the overlap from before a jump but keeps the headers, so decoding goes on without a new
// init.
void flush_vorbis(VorbisDecoder* d) { vorbis_synthesis_restart(&d->dsp); }

}  // namespace

int SOC_VORBIS_DEC(int op, void** handle, void* a, void* b)
{
    return kit::run_decoder<VorbisDecoder, decode_vorbis, flush_vorbis>(op, handle, a, b, init_vorbis);
}
