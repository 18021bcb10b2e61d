// The framework's own PCM decoders on hand-made samples.
#include "common_api/cdk/src/container/audio/pcm_dec.h"

#include "common_api/cdk/src/container/audio/cdk_adec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Copies the samples' in-memory bytes in host byte order, because the decoders take raw bytes and
// a length in bytes. The size is elements times sizeof(T), so four int16_t values give 8 bytes.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v)
{
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Makes one ADEC_DECODE call with a fresh null handle and no init before it, so a result that
// depends on an earlier init must come from state kept outside the handle. The output is returned
// as 32-bit words, one per four input bytes; out_format, when given, receives the whole output
// record.
std::vector<int32_t> run(int (*dec)(int, void**, void*, void*), std::vector<uint8_t> data, int channels, int bits,
                         ADecOutput* out_format = nullptr)
{
    ADecInput in{};
    in.data = data.data();
    in.length = static_cast<int>(data.size());
    in.channels = channels;
    in.bits_per_sample = bits;
    // Zero-filled, so words the decoder leaves alone read as 0. The output pointer in the record
    // refers to this local buffer and must not be followed after the return.
    std::vector<uint8_t> pcm(data.size() + 16);
    ADecOutput out{};
    out.pcm = pcm.data();
    void* handle = nullptr;
    EXPECT_EQ(dec(ADEC_DECODE, &handle, &in, &out), 0);
    // The decoder counts the length down to 0 even when the data ends in a partial sample.
    EXPECT_EQ(in.length, 0);
    if (out_format != nullptr)
        *out_format = out;
    // The division drops trailing bytes: 14 bytes of input give 3 words.
    std::vector<int32_t> words(data.size() / 4);
    std::memcpy(words.data(), pcm.data(), words.size() * 4);
    return words;
}

class PcmDecoders : public ::testing::Test {
protected:
    // Both flags are globals that choose the WAV decoder's path, so a value set by one test would
    // otherwise carry into the next.
    void SetUp() override
    {
        g_kq_wav_isFloat = 0;
        g_kq_wav_is32bitPCM = 0;
    }
};

TEST_F(PcmDecoders, FloatSamplesBecomeFlooredTwentyFourBitValues)
{
    g_kq_wav_isFloat = 1;
    // Samples are scaled by 2^23, floored and clamped to the signed 24-bit range. 1.0 would give
    // 8388608 and is held at 8388607; 0.999999f gives 8388599.5 and floors to 8388599; -1e-9
    // floors to -1, where truncation would give 0. NaN of either sign becomes 0.
    struct Case {
        float in;
        int32_t out;
    } cases[] = {
        {1.0f, 8388607},  {1.5f, 8388607},       {-1.0f, -8388608}, {-3.0f, -8388608},
        {0.999999f, 8388599}, {0.5f, 4194304},   {-0.5f, -4194304}, {-1e-9f, -1},
        {0.0f, 0},        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 8388607},
    };
    std::vector<float> samples;
    for (const Case& c : cases)
        samples.push_back(c.in);
    ADecOutput fmt{};
    std::vector<int32_t> out = run(KQ_WAV_DEC_FLOAT, bytes_of(samples), 2, 32, &fmt);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(out[i], cases[i].out) << samples[i];
    // The count is per channel: 12 samples in 2 channels are 6 frames.
    EXPECT_EQ(fmt.samples, static_cast<int>(samples.size() / 2));
    EXPECT_EQ(fmt.channels, 2);
}

TEST_F(PcmDecoders, ThirtyTwoBitSamplesLoseTheirLowByte)
{
    g_kq_wav_is32bitPCM = 1;
    std::vector<int32_t> in = {0x7FFFFFFF, static_cast<int32_t>(0x80000000), 0x00000100, -1, 0x12345678};
    std::vector<int32_t> out = run(KQ_WAV_DEC_FLOAT, bytes_of(in), 1, 32);
    EXPECT_EQ(out[0], 0x7FFFFF);
    EXPECT_EQ(out[1], -8388608);
    // The shift is arithmetic, so the sign fills the top byte of the 32-bit word.
    EXPECT_EQ(static_cast<uint32_t>(out[1]), 0xFF800000u);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], -1);
    EXPECT_EQ(out[4], 0x123456);
}

TEST_F(PcmDecoders, InitReportsTwentyFourBitsAndAFrameSize)
{
    for (int float_flag : {0, 1}) {
        // Exactly one of the two flags is set in each pass, so both of the decoder's own paths are
        // initialised.
        g_kq_wav_isFloat = float_flag;
        g_kq_wav_is32bitPCM = 1 - float_flag;
        ADecInput in{};
        in.channels = 2;
        ADecOutput out{};
        out.sample_rate = 48000;
        out.bits_per_sample = 32;
        ADecInit init{};
        init.input = &in;
        init.output = &out;
        void* h = nullptr;
        EXPECT_EQ(KQ_WAV_DEC_FLOAT(ADEC_INIT, &h, &init, nullptr), 0);
        EXPECT_EQ(out.bits_per_sample, 24);
        // After init the sample count equals the sample rate, one second of frames; the rate is
        // read from the output record, which the caller fills in first.
        EXPECT_EQ(out.samples, 48000);
        EXPECT_EQ(out.channels, 2);
    }
    ADecInput in{};
    in.channels = 2;
    ADecOutput out{};
    out.sample_rate = 96000;
    out.bits_per_sample = 32;
    ADecInit init{};
    init.input = &in;
    init.output = &out;
    void* h = nullptr;
    EXPECT_EQ(KQ_PCM24_DEC(ADEC_INIT, &h, &init, nullptr), 0);
    EXPECT_EQ(out.bits_per_sample, 24);
    EXPECT_EQ(out.samples, 96000);
}

TEST_F(PcmDecoders, PassThroughShiftsOnlyThirtyTwoBitSources)
{
    std::vector<int32_t> words = {static_cast<int32_t>(0xAB123456), 0x00654321, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)};
    std::vector<int32_t> as24 = run(KQ_PCM24_DEC, bytes_of(words), 2, 24);
    EXPECT_EQ(as24, words);  // whatever the upper bytes hold
    ADecOutput fmt{};
    std::vector<int32_t> as32 = run(KQ_PCM24_DEC, bytes_of(words), 2, 32, &fmt);
    // 0xAB123456 shifted right by 8 with its sign kept is 0xFFAB1234. At 24 bits the same word
    // came through unchanged.
    EXPECT_EQ(as32[0], static_cast<int32_t>(0xFFAB1234));
    EXPECT_EQ(as32[2], 0x7FFFFF);
    EXPECT_EQ(as32[3], -8388608);
    EXPECT_EQ(fmt.samples, 2);
}

// The TTA, TAK and WavPack readers mix sources of more than two channels down
// to stereo words while the stream keeps the source's count: those streams are
// framed as stereo (a 6-channel 48 kHz WavPack call of 2384 bytes is 298
// frames, none lost); other streams and DSD keep the stream's count.
TEST_F(PcmDecoders, MixedDownStreamsAreFramedAsStereo)
{
    struct Case {
        const char* what;
        uint32_t tag;
        int channels;
        int bytes;
        int declared;  // channels after init
        int frames;
    } cases[] = {
        {"WavPack, 6 channels", 0x6B707677, 6, 2384, 2, 298},
        {"WavPack, 5 channels", 0x6B707677, 5, 2192, 2, 274},
        {"TAK, 4 channels", 0x4B614274, 4, 800, 2, 100},
        {"TTA, 3 channels", 30625, 3, 808, 2, 101},
        {"WavPack, stereo", 0x6B707677, 2, 2200, 2, 275},
        {"ALAC, mono", 0x63616C61, 1, 400, 1, 100},
        {"DSD, 4 channels of native words", 0x20445344, 4, 1600, 4, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ADecInput in{};
        in.channels = c.channels;
        ADecOutput out{};
        out.sample_rate = 48000;
        out.bits_per_sample = 16;
        ADecInit init{};
        init.input = &in;
        init.output = &out;
        init.words[0] = c.tag;
        void* h = nullptr;
        // This init has to come before the decode below: run() passes neither the tag nor this
        // handle, yet the framing there still follows the tag.
        ASSERT_EQ(KQ_PCM24_DEC(ADEC_INIT, &h, &init, nullptr), 0);
        EXPECT_EQ(out.channels, c.declared);
        std::vector<int32_t> words(static_cast<size_t>(c.bytes) / 4);
        // Each word has a different value, so a dropped, repeated or shifted word would show in
        // the final comparison.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<int32_t>(i * 256);
        ADecOutput fmt{};
        std::vector<int32_t> got = run(KQ_PCM24_DEC, bytes_of(words), c.channels, 16, &fmt);
        EXPECT_EQ(fmt.channels, c.declared);
        // Each frame takes 4 bytes per declared channel: 2384 / 8 = 298 for WavPack mixed to
        // stereo, 1600 / 16 = 100 for four-channel DSD.
        EXPECT_EQ(fmt.samples, c.frames);
        EXPECT_EQ(got, words);
    }
}

TEST_F(PcmDecoders, PartialSamplesAndMissingChannelsAreHarmless)
{
    g_kq_wav_isFloat = 1;
    std::vector<uint8_t> odd(4 * 3 + 2, 0);  // three whole samples and two stray bytes
    ADecOutput fmt{};
    run(KQ_WAV_DEC_FLOAT, odd, 2, 32, &fmt);
    // Three whole samples in two channels make one full frame; the third sample and the stray
    // bytes do not count.
    EXPECT_EQ(fmt.samples, 1);
    // With zero channels there is nothing to divide by, so the decoders report 0 frames and still
    // return success.
    run(KQ_WAV_DEC_FLOAT, odd, 0, 32, &fmt);
    EXPECT_EQ(fmt.samples, 0);
    g_kq_wav_isFloat = 0;
    run(KQ_PCM24_DEC, odd, 0, 32, &fmt);
    EXPECT_EQ(fmt.samples, 0);
}

// With both flags clear, KQ_WAV_DEC_FLOAT hands the work to the kit's decoder. The calls are made
// directly instead of through run(), because one handle must last from init through decode to
// close.
TEST_F(PcmDecoders, WithoutAFlagTheKitDecodesTheWav)
{
    std::vector<int16_t> s16 = {1, -2, 300, -400};
    ADecInput in{};
    in.channels = 2;
    in.bits_per_sample = 16;
    in.sample_rate = 44100;
    ADecOutput out{};
    out.sample_rate = 44100;
    ADecInit init{};
    init.input = &in;
    init.output = &out;
    init.words[0] = 1;
    init.words[1] = 4;
    void* h = nullptr;
    ASSERT_EQ(KQ_WAV_DEC_FLOAT(ADEC_INIT, &h, &init, nullptr), 0);
    ASSERT_NE(h, nullptr);  // the kit's decoder owns the handle
    std::vector<uint8_t> data = bytes_of(s16);
    std::vector<uint8_t> pcm(64);
    in.data = data.data();
    in.length = static_cast<int>(data.size());
    out.pcm = pcm.data();
    ASSERT_EQ(KQ_WAV_DEC_FLOAT(ADEC_DECODE, &h, &in, &out), 0);
    EXPECT_EQ(out.bits_per_sample, 16);
    // 8 bytes at 2 channels of 2 bytes each are 2 frames. The samples stay 16 bits wide and are
    // not widened to 32-bit words, so the output matches the input byte for byte.
    EXPECT_EQ(out.samples, 2);
    EXPECT_EQ(std::memcmp(pcm.data(), data.data(), data.size()), 0);
    // Close needs only the handle, and it sets the caller's pointer back to null.
    EXPECT_EQ(KQ_WAV_DEC_FLOAT(ADEC_CLOSE, &h, nullptr, nullptr), 0);
    EXPECT_EQ(h, nullptr);
}

}  // namespace
