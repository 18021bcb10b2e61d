#include "common_api/cdk/src/container/audio/pcm_dec.h"

#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "platform/codec_kit/codec_kit.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::atomic<int> g_kq_wav_isFloat{0};
std::atomic<int> g_kq_wav_is32bitPCM{0};

namespace {

constexpr int32_t kFull24 = 0x7FFFFF;
constexpr int32_t kMin24 = -0x800000;

int32_t float_to_24(float x)
{
    // A NaN compares false with both limits, and converting it is undefined.
    if (std::isnan(x))
        return 0;
    if (x >= 1.0f)
        return kFull24;
    if (x <= -1.0f)
        return kMin24;
    return static_cast<int32_t>(std::floor(static_cast<double>(x) * 8388608.0));
}

// Set at init: the stream is a lossless reader's mix-down to stereo (TTA, TAK
// and WavPack sources of more than two channels), whose words are stereo while
// its stream information keeps the source's channel count. DSD keeps its own.
std::atomic<int> g_pcm24_stereo_words{0};

bool mixed_down(intptr_t codec_tag, int channels)
{
    int index = get_audio_codec_type(static_cast<int>(codec_tag));
    return channels > 2 && index >= CDK_CODEC_TTA && index <= CDK_CODEC_WAVPACK;
}

// The output must fit the caller's PCM buffer: whole 4-byte samples that fit.
int bounded_bytes(int length)
{
    if (length < 0)
        return 0;
    return length > CDK_ADEC_MAX_PCM_BYTES ? CDK_ADEC_MAX_PCM_BYTES : length;
}

// The entry of a word decoder: its init with the stream's records, its decode
// of the input's first `bytes` (as many as fit the PCM buffer) into the PCM,
// which are then taken from the input. Every call answers 0; one without its
// records does nothing.
template <typename Decode>
int word_decoder(int op, void* a, void* b, void (*init)(const ADecInit& init, ADecOutput& out), Decode decode)
{
    if (op == ADEC_INIT) {
        auto* rec = static_cast<ADecInit*>(a);
        if (rec != nullptr && rec->input != nullptr && rec->output != nullptr)
            init(*rec, *rec->output);
        return 0;
    }
    auto* in = static_cast<ADecInput*>(a);
    auto* out = static_cast<ADecOutput*>(b);
    if (op != ADEC_DECODE || in == nullptr || out == nullptr || in->data == nullptr || out->pcm == nullptr)
        return 0;
    const int bytes = bounded_bytes(in->length);
    decode(*in, *out, bytes);
    in->data += bytes;
    in->length -= bytes;
    if (in->length < 0)
        in->length = 0;
    return 0;
}

void pcm24_init(const ADecInit& init, ADecOutput& out)
{
    std::fprintf(stderr, "KQ_PCM24_DEC: %d bit, %d ch, codec 0x%X, blockalign %d\n", out.bits_per_sample,
                 init.input->channels, static_cast<unsigned>(init.words[0]), static_cast<int>(init.words[1]));
    bool stereo = mixed_down(init.words[0], init.input->channels);
    g_pcm24_stereo_words.store(stereo ? 1 : 0, std::memory_order_relaxed);
    out.bits_per_sample = 24;
    out.channels = stereo ? 2 : init.input->channels;
    out.samples = out.sample_rate;
}

void pcm24_decode(ADecInput& in, ADecOutput& out, int bytes)
{
    int channels = g_pcm24_stereo_words.load(std::memory_order_relaxed) != 0 && in.channels > 2 ? 2 : in.channels;
    int frames = channels > 0 ? bytes / (4 * channels) : 0;
    if (in.bits_per_sample == 32) {
        for (int i = 0; i < frames * channels; ++i) {
            int32_t w;
            std::memcpy(&w, in.data + 4 * i, 4);
            w >>= 8;
            std::memcpy(in.data + 4 * i, &w, 4);
        }
    }
    std::memcpy(out.pcm, in.data, static_cast<size_t>(bytes));
    out.channels = channels;
    out.samples = frames;
}

void wav_init(const ADecInit& init, ADecOutput& out)
{
    out.bits_per_sample = 24;
    out.samples = out.sample_rate;
    out.channels = init.input->channels;
}

void wav_decode(ADecInput& in, ADecOutput& out, int bytes, bool is_float)
{
    unsigned channels = in.channels > 0 ? static_cast<unsigned>(in.channels) : 0;
    unsigned frames = channels > 0 ? static_cast<unsigned>(bytes) / (4 * channels) : 0;
    int words = bytes / 4;
    for (int i = 0; i < words; ++i) {
        int32_t v;
        if (is_float) {
            float x;
            std::memcpy(&x, in.data + 4 * i, 4);
            v = float_to_24(x);
        } else {
            std::memcpy(&v, in.data + 4 * i, 4);
            v >>= 8;
        }
        std::memcpy(out.pcm + 4 * i, &v, 4);
    }
    out.channels = in.channels;
    out.samples = static_cast<int>(frames);
}

}  // namespace

int KQ_PCM24_DEC(int op, void**, void* a, void* b)
{
    return word_decoder(op, a, b, pcm24_init, pcm24_decode);
}

int KQ_WAV_DEC_FLOAT(int op, void** handle, void* a, void* b)
{
    // Read once: the flags belong to the open that set them.
    bool is_float = g_kq_wav_isFloat.load(std::memory_order_relaxed) != 0;
    if (!is_float && g_kq_wav_is32bitPCM.load(std::memory_order_relaxed) == 0)
        return SOC_WAV_DEC(op, handle, a, b);
    return word_decoder(op, a, b, wav_init, [is_float](ADecInput& in, ADecOutput& out, int bytes) {
        wav_decode(in, out, bytes, is_float);
    });
}
