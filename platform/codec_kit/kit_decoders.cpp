// The kit's compressed-audio decoders over libavcodec: MPEG audio, AAC, WMA,
// FLAC and the speech codecs. Each entry is driven by the decoder operations;
// MPEG and ADTS input is cut into frames here, every other input is one packet.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_decoder_entry.h"
#include "platform/codec_kit/kit_ffmpeg.h"
#include "platform/codec_kit/kit_frames.h"

#include <cstring>
#include <new>

namespace {

enum class Framing {
    Mpeg,   // one MPEG audio frame per call, found by its header
    Aac,    // ADTS frames cut by their header; raw access units with a configuration
    Whole,  // the input is one packet
};

struct DecoderRow {
    const char* name;
    AVCodecID codec;
    const char* ffmpeg_name;  // a specific FFmpeg decoder, or null for the codec's default
    Framing framing;
    int nominal_samples;      // samples per channel reported before the first frame
};

constexpr DecoderRow kMp3 = {.name = "SOC_MP3_DEC", .codec = AV_CODEC_ID_MP3, .ffmpeg_name = "mp3",
                             .framing = Framing::Mpeg, .nominal_samples = 1152};
constexpr DecoderRow kMp2 = {.name = "SOC_MP2_DEC", .codec = AV_CODEC_ID_MP2, .ffmpeg_name = "mp2",
                             .framing = Framing::Mpeg, .nominal_samples = 1152};
constexpr DecoderRow kAac = {.name = "SOC_AAC_DEC", .codec = AV_CODEC_ID_AAC, .ffmpeg_name = "aac",
                             .framing = Framing::Aac, .nominal_samples = 1024};
constexpr DecoderRow kWma = {.name = "SOC_WMA_DEC", .codec = AV_CODEC_ID_WMAV2, .ffmpeg_name = nullptr,
                             .framing = Framing::Whole, .nominal_samples = 2048};
constexpr DecoderRow kFlac = {.name = "SOC_FLAC_DEC", .codec = AV_CODEC_ID_FLAC, .ffmpeg_name = nullptr,
                              .framing = Framing::Whole, .nominal_samples = 4096};
constexpr DecoderRow kAmrNb = {.name = "SOC_AMRNB_DEC", .codec = AV_CODEC_ID_AMR_NB, .ffmpeg_name = nullptr,
                               .framing = Framing::Whole, .nominal_samples = 160};
constexpr DecoderRow kQcelp = {.name = "SOC_QCELP_DEC", .codec = AV_CODEC_ID_QCELP, .ffmpeg_name = nullptr,
                               .framing = Framing::Whole, .nominal_samples = 160};
constexpr DecoderRow kEvrc = {.name = "SOC_EVRC_DEC", .codec = AV_CODEC_ID_EVRC, .ffmpeg_name = nullptr,
                              .framing = Framing::Whole, .nominal_samples = 160};

struct WmaCodec {
    int tag;
    AVCodecID codec;
};
constexpr WmaCodec kWmaCodecs[] = {
    {.tag = CDK_TAG_WMA_V1, .codec = AV_CODEC_ID_WMAV1},
    {.tag = CDK_TAG_WMA_V2, .codec = AV_CODEC_ID_WMAV2},
    {.tag = CDK_TAG_WMA_PRO, .codec = AV_CODEC_ID_WMAPRO},
    {.tag = CDK_TAG_WMA_LOSSLESS, .codec = AV_CODEC_ID_WMALOSSLESS},
    {.tag = CDK_TAG_WMA_VOICE, .codec = AV_CODEC_ID_WMAVOICE},
};

struct KitDecoder {
    const DecoderRow* row = nullptr;
    kit::Decoder dec;
    bool raw_aac = false;  // access units with a configuration, not ADTS
    int out_bits = 16;
    // A frame whose samples do not fit one call stays unconsumed in the input
    // until its last samples are out, so the caller keeps calling.
    int held_bytes = 0;
};

int init_decoder(const DecoderRow& row, void** handle, ADecInit* init)
{
    if (handle == nullptr || init == nullptr || init->input == nullptr || init->output == nullptr)
        return KIT_ERR_GENERIC;
    ADecInput* in = init->input;
    ADecOutput* out = init->output;
    auto* d = new (std::nothrow) KitDecoder;
    if (d == nullptr)
        return KIT_ERR_NO_MEMORY;
    d->row = &row;
    AVCodecID codec = row.codec;
    const char* ffname = row.ffmpeg_name;
    int rate = in->sample_rate;
    int channels = in->channels;
    int block_align = 0;
    int64_t bitrate = 0;
    if (&row == &kWma) {
        codec = AV_CODEC_ID_NONE;
        for (const WmaCodec& w : kWmaCodecs)
            if (w.tag == static_cast<int>(init->words[1]))
                codec = w.codec;
        block_align = static_cast<int>(init->words[0]);
        bitrate = in->bitrate;
        if (codec == AV_CODEC_ID_NONE) {
            delete d;
            return KIT_ERR_UNSUPPORTED;
        }
    }
    if (&row == &kAac && init->extra_data != nullptr && init->extra_size > 0) {
        d->raw_aac = true;
        kit::AacConfig asc;
        if (kit::parse_audio_specific_config(init->extra_data, init->extra_size, &asc)) {
            if (rate == 0)
                rate = asc.sample_rate;
            if (channels == 0)
                channels = asc.channels;
        }
    }
    if (!d->dec.open(codec, init->extra_data, init->extra_size, rate, channels, block_align, bitrate,
                     in->bits_per_sample, ffname)) {
        delete d;
        return KIT_ERR_UNSUPPORTED;
    }
    if (rate == 0)
        rate = d->dec.ctx()->sample_rate;
    if (channels == 0)
        channels = d->dec.ctx()->ch_layout.nb_channels;
    d->out_bits = (in->bits_per_sample > 16 && (&row == &kFlac || codec == AV_CODEC_ID_WMALOSSLESS)) ? 24 : 16;
    out->sample_rate = rate;
    out->channels = channels;
    out->bits_per_sample = d->out_bits;
    out->samples = row.nominal_samples;
    *handle = d;
    return 0;
}

// The bytes of the next frame at `data` for the framings that cut frames, after
// skipping what is not a frame. 0: no complete frame yet.
int next_frame_length(KitDecoder* d, ADecInput* in)
{
    Framing framing = d->row->framing;
    if (framing == Framing::Whole || (framing == Framing::Aac && d->raw_aac))
        return in->length;
    for (;;) {
        int at = framing == Framing::Mpeg ? kit::find_mpeg_frame(in->data, in->length)
                                          : kit::find_adts_frame(in->data, in->length);
        if (at < 0) {
            // Keep a possible start of a header for the next call.
            int keep = in->length < 3 ? in->length : 3;
            in->data += in->length - keep;
            in->length = keep;
            return 0;
        }
        in->data += at;
        in->length -= at;
        int len = framing == Framing::Mpeg ? kit::mpeg_frame_length(in->data, in->length)
                                           : kit::adts_frame_length(in->data, in->length);
        if (len > 0)
            return len <= in->length ? len : 0;
        if (len == 0)
            return 0;  // header incomplete
        ++in->data;    // not a header after all
        --in->length;
    }
}

int deliver(KitDecoder* d, ADecOutput* out)
{
    int samples = 0, channels = out->channels, rate = out->sample_rate, bits = out->bits_per_sample;
    int written = d->dec.pcm().drain(out->pcm, CDK_ADEC_MAX_PCM_BYTES, &samples, &channels, &rate, &bits);
    if (written <= 0)
        return 1;  // data taken, nothing to deliver yet
    out->samples = samples;
    out->channels = channels;
    out->sample_rate = rate;
    out->bits_per_sample = bits;
    return 0;
}

void consume(ADecInput* in, int bytes)
{
    if (bytes > in->length)
        bytes = in->length;
    in->data += bytes;
    in->length -= bytes;
}

int decode(KitDecoder* d, ADecInput* in, ADecOutput* out)
{
    if (in == nullptr || out == nullptr || out->pcm == nullptr)
        return KIT_ERR_GENERIC;
    if (!d->dec.pcm().empty()) {
        int r = deliver(d, out);
        if (d->dec.pcm().empty()) {
            consume(in, d->held_bytes);
            d->held_bytes = 0;
        }
        return r;
    }
    d->held_bytes = 0;
    if (in->data == nullptr || in->length <= 0)
        return ADEC_NEED_MORE;
    int len = next_frame_length(d, in);
    if (len <= 0)
        return ADEC_NEED_MORE;
    bool ok = d->dec.decode(in->data, len);
    if (d->dec.pcm().empty()) {
        consume(in, len);
        return ok ? 1 : KIT_ERR_BAD_STREAM;
    }
    int r = deliver(d, out);
    if (d->dec.pcm().empty())
        consume(in, len);
    else
        d->held_bytes = len;
    return r;
}

void flush(KitDecoder* d)
{
    d->dec.flush();
    d->held_bytes = 0;
}

int run(const DecoderRow& row, int op, void** handle, void* a, void* b)
{
    return kit::run_decoder<KitDecoder, decode, flush>(
        op, handle, a, b, [&row](void** h, ADecInit* init) { return init_decoder(row, h, init); });
}

}  // namespace

int SOC_MP3_DEC(int op, void** handle, void* a, void* b) { return run(kMp3, op, handle, a, b); }
int SOC_MP2_DEC(int op, void** handle, void* a, void* b) { return run(kMp2, op, handle, a, b); }
int SOC_AAC_DEC(int op, void** handle, void* a, void* b) { return run(kAac, op, handle, a, b); }
int SOC_WMA_DEC(int op, void** handle, void* a, void* b) { return run(kWma, op, handle, a, b); }
int SOC_FLAC_DEC(int op, void** handle, void* a, void* b) { return run(kFlac, op, handle, a, b); }
int SOC_AMRNB_DEC(int op, void** handle, void* a, void* b) { return run(kAmrNb, op, handle, a, b); }
int SOC_QCELP_DEC(int op, void** handle, void* a, void* b) { return run(kQcelp, op, handle, a, b); }
int SOC_EVRC_DEC(int op, void** handle, void* a, void* b) { return run(kEvrc, op, handle, a, b); }

// The kit has no BSAC decoder: its initialisation fails as a kit failure does.
int SOC_BSAC_DEC(int op, void** handle, void* a, void* b)
{
    if (op == ADEC_INIT) {
        if (handle != nullptr)
            *handle = nullptr;
        return KIT_ERR_UNSUPPORTED;
    }
    return op == ADEC_CLOSE ? 0 : KIT_ERR_NO_HANDLE;
}
