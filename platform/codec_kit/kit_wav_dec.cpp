// The kit's WAVE decoder: integer PCM of 8 to 24 bits (little- and big-endian,
// plain and extensible), A-law, mu-law, and the ADPCM codings over libavcodec.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_decoder_entry.h"
#include "platform/codec_kit/kit_ffmpeg.h"

#include <cstring>
#include <new>

namespace {

// Pcm, Alaw and Mulaw share decode_pcm; Adpcm goes through the libavcodec wrapper.
enum class Coding { Pcm, Alaw, Mulaw, Adpcm };

// Per-stream state that init_wav fills. The decode functions just read the format fields; what
// changes between calls is the state inside adpcm.
struct WavDecoder {
    Coding coding = Coding::Pcm;
    int channels = 0;
    int bytes_per_sample = 0;   // PCM container bytes
    int bits = 0;
    // Taken from the header words, not from the tag: both PCM tags share one case in init_wav.
    bool big_endian = false;
    int block_align = 0;
    kit::Decoder adpcm;
};

// Expands sign, 3-bit segment and 4-bit mantissa. 0xD5 becomes 0x80 after the XOR: segment 0,
// mantissa 0, so +8. 0x55 becomes 0x00 and gives -8.
int16_t alaw_to_linear(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // Segment 0 has no implicit leading one and just gets half a step. In the others 0x108 is that
    // one (0x100) plus the half step: segment 7 with mantissa 15 gives (0xF0 + 0x108) << 6 =
    // 32256.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Codes are stored inverted, and a bias of 0x84 is added before the shift and taken off after it.
// 0xFF gives 0x84 - 0x84 = 0; 0x00 gives 132 - (252 << 7) = -32124.
int16_t mulaw_to_linear(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// The subformat code of an extensible header's GUID (its first two bytes).
int extensible_subformat(const ADecInit* init)
{
    // Two bytes of valid bits and four of channel mask precede the 16-byte GUID, hence 22. A
    // shorter header counts as PCM.
    if (init->extra_data == nullptr || init->extra_size < 22)
        return CDK_TAG_PCM;
    return init->extra_data[6] | init->extra_data[7] << 8;
}

// Sets *handle at the very end, so a failure leaves it null and the record deleted.
int init_wav(void** handle, ADecInit* init)
{
    if (handle == nullptr || init == nullptr || init->input == nullptr || init->output == nullptr)
        return KIT_ERR_GENERIC;
    *handle = nullptr;
    ADecInput* in = init->input;
    ADecOutput* out = init->output;
    int tag = static_cast<int>(init->words[0]);
    if (tag == CDK_TAG_EXTENSIBLE)
        tag = extensible_subformat(init);
    auto* d = new (std::nothrow) WavDecoder;
    if (d == nullptr)
        return KIT_ERR_NO_MEMORY;
    d->channels = in->channels;
    d->bits = in->bits_per_sample;
    d->block_align = static_cast<int>(init->words[1]);
    d->big_endian = init->words[2] != 0;
    int out_bits = 16;
    AVCodecID adpcm = AV_CODEC_ID_NONE;
    switch (tag) {
    case CDK_TAG_PCM:
    case CDK_TAG_PCM_BE:
        d->coding = Coding::Pcm;
        // The block size decides the container, since bits may be fewer: 20-bit stereo in 6-byte
        // blocks gives 3 bytes a sample. Without a usable block size the bits are rounded up to
        // bytes.
        d->bytes_per_sample = d->channels > 0 && d->block_align >= d->channels ? d->block_align / d->channels
                                                                                : (d->bits + 7) / 8;
        if (d->bits < 8 || d->bits > 24 || d->bytes_per_sample < 1 || d->bytes_per_sample > 3) {
            delete d;
            return KIT_ERR_UNSUPPORTED;
        }
        out_bits = d->bytes_per_sample == 3 ? 24 : 16;
        break;
    case CDK_TAG_ALAW:
        d->coding = Coding::Alaw;
        break;
    case CDK_TAG_MULAW:
        d->coding = Coding::Mulaw;
        break;
    case CDK_TAG_MS_ADPCM:
        adpcm = AV_CODEC_ID_ADPCM_MS;
        break;
    case CDK_TAG_IMA_ADPCM:
        adpcm = AV_CODEC_ID_ADPCM_IMA_WAV;
        break;
    case CDK_TAG_QT_IMA_ADPCM:
        adpcm = AV_CODEC_ID_ADPCM_IMA_QT;
        // A QuickTime IMA packet is 34 bytes a channel, a 2-byte preamble and 32 bytes of codes,
        // so stereo uses 68.
        if (d->block_align <= 0)
            d->block_align = 34 * d->channels;
        break;
    default:
        delete d;
        return KIT_ERR_UNSUPPORTED;  // float and 32-bit integers are the framework's own
    }
    if (adpcm != AV_CODEC_ID_NONE) {
        d->coding = Coding::Adpcm;
        // decode_adpcm divides by the block size, so it must be positive before the stream is
        // accepted.
        if (d->block_align <= 0 ||
            !d->adpcm.open(adpcm, init->extra_data, init->extra_size, in->sample_rate, d->channels, d->block_align, 0,
                           d->bits)) {
            delete d;
            return KIT_ERR_UNSUPPORTED;
        }
    }
    if (d->channels <= 0) {
        delete d;
        return KIT_ERR_UNSUPPORTED;
    }
    out->bits_per_sample = out_bits;
    out->channels = d->channels;
    out->samples = 1024;
    *handle = d;
    return 0;
}

// Converts whole frames and leaves the remainder in the input. With 1000 bytes of 24-bit stereo, a
// frame is 6 bytes: 166 frames use 996 bytes and 4 stay for the next call.
int decode_pcm(WavDecoder* d, ADecInput* in, ADecOutput* out)
{
    int in_bytes = d->coding == Coding::Pcm ? d->bytes_per_sample : 1;
    int out_bytes = d->coding == Coding::Pcm && d->bytes_per_sample == 3 ? 4 : 2;
    int frame_in = in_bytes * d->channels;
    int frame_out = out_bytes * d->channels;
    int frames = in->length / frame_in;
    if (frames > CDK_ADEC_MAX_PCM_BYTES / frame_out)
        frames = CDK_ADEC_MAX_PCM_BYTES / frame_out;
    if (frames == 0)
        return ADEC_NEED_MORE;
    const uint8_t* src = in->data;
    uint8_t* dst = out->pcm;
    int n = frames * d->channels;
    // One loop per coding: the choice is made once a call, not once a sample.
    if (d->coding == Coding::Alaw || d->coding == Coding::Mulaw) {
        bool alaw = d->coding == Coding::Alaw;
        for (int i = 0; i < n; ++i) {
            int16_t v = alaw ? alaw_to_linear(src[i]) : mulaw_to_linear(src[i]);
            std::memcpy(dst + 2 * i, &v, 2);
        }
    } else if (in_bytes == 1) {
        for (int i = 0; i < n; ++i) {
            // 8-bit WAVE samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512.
            auto v = static_cast<int16_t>((src[i] - 128) * 256);
            std::memcpy(dst + 2 * i, &v, 2);
        }
    } else if (in_bytes == 2) {
        // Big-endian samples stay big-endian: the output is declared so.
        std::memcpy(dst, src, static_cast<size_t>(n) * 2);
    } else if (!d->big_endian) {
        for (int i = 0; i < n; ++i, src += 3, dst += 4) {
            // The sample is built in the top three bytes so that its bit 23 lands on the sign bit;
            // the shift back by 8 then extends the sign.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(src[0]) << 8 | static_cast<uint32_t>(src[1]) << 16 |
                                             static_cast<uint32_t>(src[2]) << 24) >> 8;
            std::memcpy(dst, &v, 4);
        }
    } else {
        for (int i = 0; i < n; ++i, src += 3, dst += 4) {
            // The output word is big-endian too, so the sign byte goes first: 80 00 00 becomes FF
            // 80 00 00.
            dst[0] = (src[0] & 0x80) ? 0xFF : 0x00;
            dst[1] = src[0];
            dst[2] = src[1];
            dst[3] = src[2];
        }
    }
    int used = frames * frame_in;
    in->data += used;
    in->length -= used;
    out->samples = frames;
    out->channels = d->channels;
    out->bits_per_sample = out_bytes == 4 ? 24 : 16;
    return 0;
}

// Hands out PCM left from an earlier call before it touches the input; new blocks are decoded once
// that store is empty.
int decode_adpcm(WavDecoder* d, ADecInput* in, ADecOutput* out)
{
    if (d->adpcm.pcm().empty()) {
        int blocks = in->length / d->block_align;
        if (blocks == 0)
            return ADEC_NEED_MORE;
        // Four bits a sample become sixteen: as many blocks as the buffer holds.
        int fit = CDK_ADEC_MAX_PCM_BYTES / (d->block_align * 4 + 64);
        // A block too big for the estimate is still decoded alone, or the stream would never
        // advance; what does not fit waits for later calls.
        if (blocks > fit)
            blocks = fit > 0 ? fit : 1;
        for (int i = 0; i < blocks; ++i) {
            d->adpcm.decode(in->data, d->block_align);
            in->data += d->block_align;
            in->length -= d->block_align;
        }
    }
    int samples = 0, channels = d->channels, rate = out->sample_rate, bits = 16;
    int written = d->adpcm.pcm().drain(out->pcm, CDK_ADEC_MAX_PCM_BYTES, &samples, &channels, &rate, &bits);
    if (written <= 0)
        return KIT_ERR_BAD_STREAM;
    out->samples = samples;
    out->channels = channels;
    out->bits_per_sample = bits;
    return 0;
}

int decode_wav(WavDecoder* d, ADecInput* in, ADecOutput* out)
{
    if (in == nullptr || out == nullptr || out->pcm == nullptr)
        return KIT_ERR_GENERIC;
    // Comes before the input check because ADPCM may still hold decoded PCM when no input is left.
    if (d->coding == Coding::Adpcm)
        return decode_adpcm(d, in, out);
    if (in->data == nullptr || in->length <= 0)
        return ADEC_NEED_MORE;
    return decode_pcm(d, in, out);
}

void flush_wav(WavDecoder* d) { d->adpcm.flush(); }

}  // namespace

int SOC_WAV_DEC(int op, void** handle, void* a, void* b)
{
    return kit::run_decoder<WavDecoder, decode_wav, flush_wav>(op, handle, a, b, init_wav);
}
