// The decoder driver: slot selection, codec settings, result classes, the LATM
// path and the drain loops.
#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Each test fills in a CDmxInfo, opens a decoder by slot index and container number, then feeds it
// CDmxOutput records and checks the result code, the bytes left and the PCM count. The core behind
// these calls is one process-wide object, so set-up configures it anew and tear-down closes
// whatever decoder a test left open, even after a failed assertion.
class DecoderDriver : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cdk_test_configure();
        core = SOC_CDK_GetCoreAddr();
        // These two flags are globals too and are not part of the core, so they are cleared by
        // hand to keep one test's value out of the next.
        g_kq_wav_isFloat = 0;
        g_kq_wav_is32bitPCM = 0;
    }
    void TearDown() override { cdk_adec_close(core); }
    CDmxInfo info(int tag, int rate, int channels, int bits)
    {
        // Value initialisation leaves the remaining fields at zero, so a test sets
        // aac_header_kind, min_data_size or extra_data only when it needs them.
        CDmxInfo i{};
        i.codec_tag = tag;
        i.sample_rate = rate;
        i.channels = channels;
        i.bits_per_sample = bits;
        return i;
    }
    CdkCore* core = nullptr;
    // The decode calls take no capacity argument, so the buffer has the driver's own maximum for
    // one call.
    std::vector<uint8_t> pcm = std::vector<uint8_t>(CDK_ADEC_MAX_PCM_BYTES);
};

TEST_F(DecoderDriver, EmptySlotsAreRefused)
{
    CDmxInfo i = info(0xCC01, 44100, 2, 16);
    // The tag maps to index 20, a valid number whose slot is empty, and slot 3 is empty as well.
    // Index -4 is what the tag lookup returns for an unknown tag, so init has to refuse it before
    // it indexes the table.
    EXPECT_EQ(cdk_adec_init(core, &i, get_audio_codec_type(0xCC01), 8), -1);
    EXPECT_EQ(cdk_adec_init(core, &i, 3, 8), -1);
    EXPECT_EQ(cdk_adec_init(core, &i, 32, 8), -1);
    EXPECT_EQ(cdk_adec_init(core, &i, -4, 8), -1);
    EXPECT_EQ(core->decoder_handle, nullptr);
}

TEST_F(DecoderDriver, AKitDecoderThatFailsIsClosedAtOnce)
{
    CDmxInfo i = info(0xAAC1, 44100, 2, 16);
    int r = cdk_adec_init(core, &i, get_audio_codec_type(0xAAC1), 8);
    EXPECT_LT(r, 0);
    EXPECT_NE(r, -1);  // the kit's own code, not the driver's
    EXPECT_EQ(core->decoder_handle, nullptr);
    EXPECT_EQ(cdk_adec_close(core), 0);
}

TEST_F(DecoderDriver, AZeroOutputFormatAfterInitIsRefused)
{
    CDmxInfo i = info(85, 0, 2, 16);
    // The rate of 0 is noticed only after the decoder has been opened. Unlike the failures above,
    // -100 therefore leaves a live handle behind, and the caller has to close it.
    EXPECT_EQ(cdk_adec_init(core, &i, 1, 8), -100);
    EXPECT_NE(core->decoder_handle, nullptr);  // the caller closes it
    EXPECT_EQ(cdk_adec_close(core), 0);
    EXPECT_EQ(core->decoder_handle, nullptr);
}

TEST_F(DecoderDriver, CodecSettingsAndMinimumDataSizes)
{
    // The field info_min goes into the stream info, while min_data and data_order are expected
    // back. The PCM minimums equal four sample frames: 2 channels * 2 bytes * 4 = 16, and 1 * 3 *
    // 4 = 12. For AAC the container decides between 0 and 4, and a size given by the demuxer (700)
    // replaces the 4.
    struct Case {
        int tag, rate, channels, bits, container, index, min_data, data_order;
        int info_min;
    } cases[] = {
        {1, 44100, 2, 16, 8, 16, 16, 0, 0},
        {1, 44100, 1, 24, 8, 16, 12, 0, 0},
        {8, 44100, 2, 16, 8, 16, 0, 1, 0},
        {85, 44100, 2, 16, 8, 1, 32, 0, 0},
        {80, 44100, 2, 16, 8, 5, 32, 0, 0},
        {0xAAC0, 44100, 2, 16, 2, 0, 0, 1, 0},
        {0xAAC0, 44100, 2, 16, 8, 0, 4, 1, 0},
        {0xAAC0, 44100, 2, 16, 8, 0, 700, 1, 700},
    };
    // All cases run on the same core, so this also shows that init replaces the settings of the
    // case before: data order 1 of tag 8 has to go back to 0 for the MP3 row.
    for (const Case& c : cases) {
        CDmxInfo i = info(c.tag, c.rate, c.channels, c.bits);
        i.min_data_size = c.info_min;
        ASSERT_EQ(cdk_adec_init(core, &i, c.index, c.container), 0) << c.tag;
        EXPECT_EQ(SOC_CDK_GetAudioMinDataSize(), c.min_data) << c.tag;
        EXPECT_EQ(SOC_CDK_GetADecDataOrder(), c.data_order) << c.tag;
        EXPECT_EQ(SOC_CDK_GetADecSampleRate(), c.rate);
        cdk_adec_close(core);
    }
    // Closing a decoder leaves the core's work buffer in place; it goes away with CDK_PROC_CLOSE.
    EXPECT_NE(core->work_buffer, nullptr);
}

TEST_F(DecoderDriver, LatmNeedsARateWhenThereIsNoConfiguration)
{
    CDmxInfo i = info(0xAAC0, 0, 2, 16);
    i.aac_header_kind = 1;
    // With no extra data the rate is the only source for the AAC configuration. The same record
    // passes once its rate is set, so nothing else in it caused the refusal.
    EXPECT_EQ(cdk_adec_init(core, &i, 0, 8), -1);
    i.sample_rate = 44100;
    EXPECT_EQ(cdk_adec_init(core, &i, 0, 8), 0);
}

// A stream decoded through the LATM path in uneven pieces gives the same PCM
// as the AAC frames decoded directly.
TEST_F(DecoderDriver, LatmPathDecodesAdtsAndLoasStreams)
{
    DecodedTrack direct;
    {
        std::string dev = "/nand2/a.adts";
        root.install(dev, test_media("aac.adts"));
        direct = decode_track(dev);
        // A lower bound on the reference keeps the prefix comparison below from passing on almost
        // no audio.
        ASSERT_GT(direct.pcm.size(), 100000u);
    }
    for (const char* name : {"aac.adts", "aac.latm"}) {
        cdk_test_configure();
        std::string bytes = read_file(test_media(name));
        ASSERT_FALSE(bytes.empty());
        CDmxInfo i = info(0xAAC0, 44100, 2, 16);
        // The same header kind is used for the ADTS and the LOAS file, so the parser has to tell
        // the two framings apart from the bytes.
        i.aac_header_kind = 2;
        ASSERT_EQ(cdk_adec_init(core, &i, 0, 8), 0);
        std::string out;
        std::vector<uint8_t> piece;
        size_t pos = 0;
        // Pieces of 777 bytes ignore frame boundaries, so a frame may start in one piece and end
        // in a later one.
        size_t step = 777;
        while (pos < bytes.size()) {
            size_t n = std::min(step, bytes.size() - pos);
            // Each piece overwrites the one before, so the parser must have kept its own copy of
            // an unfinished frame.
            piece.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
            pos += n;
            CDmxOutput rec{};
            rec.data = piece.data();
            rec.length = static_cast<int>(n);
            uint32_t got = 0;
            int r = cdk_adec_decode2(core, &rec, 0, 0, pcm.data(), &got);
            ASSERT_GE(r, 0);
            EXPECT_EQ(rec.length, 0);  // the parser takes every byte
            out.append(reinterpret_cast<const char*>(pcm.data()), got);
        }
        cdk_adec_close(core);
        // The last frame stays in the parser until more data would come.
        EXPECT_GE(out.size() + 8192, direct.pcm.size()) << name;
        // Only the produced part is compared. The check above allows it to be at most 8192 bytes
        // short, which is two frames of 1024 samples * 2 channels * 2 bytes.
        EXPECT_EQ(out, direct.pcm.substr(0, out.size())) << name;
    }
}

TEST_F(DecoderDriver, OneFrameCountsItsPcmBytes)
{
    std::string mp3 = read_file(test_media("noxing.mp3"));
    ASSERT_GT(mp3.size(), 2000u);
    CDmxInfo i = info(85, 44100, 2, 16);
    ASSERT_EQ(cdk_adec_init(core, &i, 1, 8), 0);
    std::vector<uint8_t> data(mp3.begin(), mp3.end());
    CDmxOutput rec{};
    rec.data = data.data();
    rec.length = static_cast<int>(data.size());
    uint32_t got = 0;
    EXPECT_EQ(cdk_adec_decode2(core, &rec, 1, 0, pcm.data(), &got), 0);
    // 1152 samples * 2 channels * 2 bytes = 4608, while rec.samples counts 1152 for each channel.
    EXPECT_EQ(got, 4608u);
    EXPECT_EQ(rec.samples, 1152);
    EXPECT_LT(rec.length, static_cast<int>(data.size()));  // one frame taken, the rest reported
    EXPECT_GT(rec.length, 0);
}

TEST_F(DecoderDriver, TwentyFourBitFramesCountFourBytesPerSample)
{
    CDmxInfo i = info(cdk_fourcc("AIFF"), 44100, 2, 24);
    ASSERT_EQ(cdk_adec_init(core, &i, 25, 8), 0);
    // One block of 1152 stereo samples in 32-bit words is 9216 bytes. Counted at three bytes per
    // sample it would be 6912, so the size tells the two apart.
    std::vector<uint8_t> words(1152 * 2 * 4, 0x11);
    CDmxOutput rec{};
    rec.data = words.data();
    rec.length = static_cast<int>(words.size());
    uint32_t got = 0;
    EXPECT_EQ(cdk_adec_decode2(core, &rec, 25, 0, pcm.data(), &got), 0);
    EXPECT_EQ(got, 9216u);
    EXPECT_EQ(rec.length, 0);
    EXPECT_EQ(SOC_CDK_GetADecBitsPerSample(), 24);
}

// At the last frame the drain goes on while data remains; a decoder that asks
// for more without taking anything must not hold the loop.
TEST_F(DecoderDriver, DrainAtTheLastFrameDoesNotSpin)
{
    CDmxInfo i = info(85, 44100, 2, 16);
    ASSERT_EQ(cdk_adec_init(core, &i, 1, 8), 0);
    uint8_t tail[3] = {0xFF, 0xFB, 0x90};  // the start of a header that never completes
    CDmxOutput rec{};
    rec.data = tail;
    rec.length = 3;
    rec.last_frame = 1;
    uint32_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    int r = cdk_adec_decode2(core, &rec, 1, 0, pcm.data(), &got);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Result 2 with all 3 bytes left and no PCM means that the drain ended because a round made no
    // progress.
    EXPECT_EQ(r, 2);
    EXPECT_EQ(rec.length, 3);
    EXPECT_EQ(got, 0u);

    rec.last_frame = 0;
    // The length is both input and output, so it is set again before the record is reused. Without
    // the last-frame mark the same bytes give 1, a plain request for more data.
    rec.length = 3;
    EXPECT_EQ(cdk_adec_decode2(core, &rec, 1, 0, pcm.data(), &got), 1);

    CDmxOutput frame{};
    frame.data = tail;
    frame.length = 3;
    frame.last_frame = 1;
    // The reader path returns 1 even at the last frame; the result 2 belongs to cdk_adec_decode2.
    EXPECT_EQ(cdk_adec_decode(core, nullptr, &frame, 1, 0, pcm.data(), &got), 1);
}

TEST_F(DecoderDriver, VorbisHeadersArePassedFromTheIdentificationHeaderOn)
{
    std::string host = test_media("vorbis.ogg");
    root.install("/nand2/v.ogg", host);
    CdkCallbacks cb = cdk_test_callbacks();
    ASSERT_EQ(cdmx_ogg(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/v.ogg"), &cb), 0);
    CDmxInfo i{};
    ASSERT_EQ(cdmx_ogg(CDMX_STREAM_INFO, nullptr, nullptr, &i), 0);
    ASSERT_GT(i.extra_size, 40);
    EXPECT_NE(i.extra_data[0], 0x01);  // the headers come laced, behind their sizes
    // The extra data is a pointer handed out by the demuxer, so the demuxer stays open until the
    // last init has run.
    EXPECT_EQ(cdk_adec_init(core, &i, 18, 9), 0);
    cdk_adec_close(core);
    // Without an identification header the decoder gets nothing to start from.
    std::vector<uint8_t> junk(64, 0x02);
    i.extra_data = junk.data();
    i.extra_size = static_cast<int>(junk.size());
    // A Vorbis identification header starts with the packet type 0x01, which occurs nowhere in
    // this block of 0x02 bytes. The failed init also leaves no handle to close.
    EXPECT_LT(cdk_adec_init(core, &i, 18, 9), 0);
    EXPECT_EQ(core->decoder_handle, nullptr);
    cdmx_ogg(CDMX_CLOSE, nullptr, nullptr, nullptr);
}

TEST_F(DecoderDriver, ReaderPathDoesNothingWithoutAudio)
{
    CDmxInfo i = info(1, 44100, 2, 16);
    ASSERT_EQ(cdk_adec_init(core, &i, 16, 8), 0);
    core->audio_mode = 0;
    CDmxOutput frame{};
    // The value 7 is a marker: with audio off the call reports success but does not write the byte
    // count, so callers have to zero it themselves.
    uint32_t got = 7;
    EXPECT_EQ(cdk_adec_decode(core, nullptr, &frame, 16, 0, pcm.data(), &got), 0);
    EXPECT_EQ(got, 7u);
    core->audio_mode = 1;
}

}  // namespace
