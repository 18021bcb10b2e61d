// The kit's Monkey's Audio decoder over libavcodec. It is handed the APE
// demuxer's sliding window; the frame feeder cuts it into whole frames, and the
// decoded blocks go out a bounded piece per call.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_decoder_entry.h"
#include "platform/codec_kit/kit_ape_feeder.h"
#include "platform/codec_kit/kit_ffmpeg.h"
#include "system/base/layer_hooks.h"
#include "system/base/byte_order.h"

#include <new>

namespace {

kit_ape_hooks hooks{};

// libavcodec hands out an APE frame in pieces of this many blocks.
constexpr int kBlocksPerCall = 4608;

struct ApeDecoder {
    kit::Decoder dec;
    kit::ApeFrameFeeder feeder;
    int channels = 0;
    int bits = 16;
    int calls_without_progress = 0;
};

int init_ape(void** handle, ADecInit* init)
{
    if (handle == nullptr || init == nullptr || init->input == nullptr || init->output == nullptr)
        return KIT_ERR_GENERIC;
    *handle = nullptr;
    const ApeStreamLayout* layout = KQ_UPCALL(hooks, SOC_APE_DMX_GetLayout);
    if (init->extra_data == nullptr || init->extra_size < APE_EXTRA_DATA_SIZE || layout == nullptr)
        return KIT_ERR_BAD_STREAM;
    const uint8_t* x = init->extra_data;
    // libavcodec's configuration: version, compression level, format flags.
    uint8_t config[6] = {x[0], x[1], x[4], x[5], x[6], x[7]};
    int bits = le16(x + 8);
    ADecInput* in = init->input;
    auto* d = new (std::nothrow) ApeDecoder;
    if (d == nullptr)
        return KIT_ERR_NO_MEMORY;
    if (in->channels <= 0 || in->sample_rate <= 0 ||
        !d->dec.open(AV_CODEC_ID_APE, config, sizeof config, in->sample_rate, in->channels, 0, 0, bits)) {
        delete d;
        return KIT_ERR_UNSUPPORTED;
    }
    d->feeder.set_layout(*layout);
    d->channels = in->channels;
    d->bits = bits > 16 ? 24 : 16;
    ADecOutput* out = init->output;
    out->sample_rate = in->sample_rate;
    out->channels = in->channels;
    out->bits_per_sample = d->bits;
    out->samples = kBlocksPerCall;
    *handle = d;
    return 0;
}

int decode_ape(ApeDecoder* d, ADecInput* in, ADecOutput* out)
{
    if (in == nullptr || out == nullptr || out->pcm == nullptr)
        return KIT_ERR_GENERIC;
    int block_bytes = d->channels * (d->bits > 16 ? 4 : 2);
    // The reader-decoder doubles mono output; both must fit its buffers.
    int hard = d->channels == 1 ? CDK_ADEC_MAX_PCM_BYTES / 2 : CDK_ADEC_MAX_PCM_BYTES;
    int budget = kBlocksPerCall * block_bytes;
    if (budget > hard)
        budget = hard;

    d->feeder.begin(in->data, in->length);
    bool last = d->feeder.last_window();
    bool decoded = false;
    bool failed = false;
    kit::ApePacket packet;
    // Decode ahead only as far as needed; at the last window, everything.
    while ((last || d->dec.pcm().empty()) && d->feeder.take_frame(&packet)) {
        if (!d->dec.decode(packet.bytes.data(), static_cast<int>(packet.bytes.size())))
            failed = true;
        decoded = true;
    }
    int samples = 0, channels = d->channels, rate = out->sample_rate, bits = d->bits;
    int written = d->dec.pcm().drain(out->pcm, last ? hard : budget, &samples, &channels, &rate, &bits);
    bool owed = !d->dec.pcm().empty();
    int unconsumed = d->feeder.finish(!owed);
    // A damaged stream that yields nothing must still come to its end.
    bool progress = decoded || written > 0 || unconsumed < in->length;
    d->calls_without_progress = progress ? 0 : d->calls_without_progress + 1;
    if (d->calls_without_progress > 2) {
        unconsumed = 0;
        d->feeder.reset();
    }
    in->data += in->length - unconsumed;
    in->length = unconsumed;
    out->samples = written > 0 ? samples : 0;
    out->channels = channels;
    out->sample_rate = rate;
    out->bits_per_sample = bits;
    // A call whose frames all failed is a decode error, as for the other
    // decoders: the caller counts such calls and ends a stream of them.
    return failed && written == 0 ? KIT_ERR_BAD_STREAM : 0;
}

void flush_ape(ApeDecoder* d)
{
    d->dec.flush();
    d->feeder.reset();
}

}  // namespace

int SOC_APE_DEC(int op, void** handle, void* a, void* b)
{
    return kit::run_decoder<ApeDecoder, decode_ape, flush_ape>(op, handle, a, b, init_ape);
}

void kit_set_ape_hooks(const kit_ape_hooks& registered) { hooks = registered; }
