// The reader-decoder component on its own, on Monkey's Audio files made by
// the project's encoder from sox's signal.
#include "audio_component_app.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "omx/omx_cdkareaddec_component.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test gets a fresh fixture and with it a fresh component, built before SetUp runs. SetUp
// leaves it loaded with a path and a configuration; the tests go on to idle or executing
// themselves, so they can still change the file or the parameters before that.
class OmxReaderDecoder : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cdk_test_configure();
        root.install("/nand2/a.ape", test_media("small-frames.ape"));
        ASSERT_EQ(OMX_SetParameter(app.handle(), OMX_IndexVendorParamInputFileName, const_cast<char*>("/nand2/a.ape")),
                  OMX_ErrorNone);
        OmxVendorConfig config;
        std::memset(&config, 0, sizeof config);
        setHeader(&config, sizeof config);
        config.nErrorDetect = 1;
        ASSERT_EQ(OMX_SetParameter(app.handle(), OMX_IndexVendorParamErrorDetect, &config), OMX_ErrorNone);
    }
    bool start()
    {
        if (!app.to_idle() || !app.to_state(OMX_StateExecuting))
            return false;
        app.fill_all(0);
        return true;
    }
    // Returns the whole log from the beginning, events included, and not just what came during the
    // wait. The wait's result is not checked, so a missing end shows only in the caller's
    // expectations.
    std::vector<AppLogEntry> until_eos(int headers = 1)
    {
        app.wait_until([headers](const std::vector<AppLogEntry>& log) {
            int n = 0;
            for (const AppLogEntry& e : log)
                n += e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0 ? 1 : 0;
            return n >= headers;
        });
        return app.log();
    }
    // Joins the buffers in log order, so the result does not depend on how the samples were split
    // among them. Empty headers add nothing.
    static std::string pcm_of(const std::vector<AppLogEntry>& log)
    {
        std::string all;
        for (const AppLogEntry& e : log)
            if (e.kind == AppLogEntry::kFilled)
                all += e.data;
        return all;
    }

    AudioComponentApp app{omx_cdkareaddec_component_Init};
};

}  // namespace

TEST_F(OmxReaderDecoder, OneReaderDecoderAtATime)
{
    // The fixture's own component already holds the single place, so this init is the second.
    AudioComponentApp second(omx_cdkareaddec_component_Init);
    EXPECT_EQ(second.init_result(), OMX_ErrorInsufficientResources);
}

TEST_F(OmxReaderDecoder, DecodesTheSourceSamplesBehindOneFormatEvent)
{
    ASSERT_TRUE(start());
    std::vector<AppLogEntry> log = until_eos();
    // Monkey's Audio is lossless, so the output must equal the source WAV byte for byte; a sample
    // lost or added at either end would fail too.
    EXPECT_EQ(pcm_of(log), sox_decode_raw(test_media("pcm16.wav"), 16));
    bool announced = false;
    int events = 0;
    for (const AppLogEntry& e : log) {
        // Any settings event counts as the announcement that must come before the first samples,
        // but only one with data 0 and 1 is counted, and there must be exactly one of those.
        if (e.kind == AppLogEntry::kEvent && e.event == OMX_EventPortSettingsChanged) {
            announced = true;
            events += e.data1 == 0 && e.data2 == 1 ? 1 : 0;
        }
        if (e.kind == AppLogEntry::kFilled && !e.data.empty()) {
            EXPECT_TRUE(announced);
        }
        if (e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0) {
            EXPECT_EQ(e.vendor_error, 0u);
        }
    }
    EXPECT_EQ(events, 1);

    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    pcm.nPortIndex = 1;
    ASSERT_EQ(OMX_GetParameter(app.handle(), OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
    EXPECT_EQ(pcm.nChannels, 2u);
    EXPECT_EQ(pcm.nBitPerSample, 16u);
    EXPECT_EQ(pcm.nSamplingRate, 44100u);
    pcm.nPortIndex = 2;
    EXPECT_EQ(OMX_GetParameter(app.handle(), OMX_IndexParamAudioPcm, &pcm), OMX_ErrorBadPortIndex);
    // Spectrum and levels are not computed: zeros.
    OMX_U8 record[12 + 16 * 8];
    // The pattern makes sure that the zeros were written by the component. The first 12 bytes are
    // not compared; the 16 * 8 bytes behind them are.
    std::memset(record, 0x55, sizeof record);
    ASSERT_EQ(OMX_GetConfig(app.handle(), OMX_IndexVendorConfigPowerSpectrum, record), OMX_ErrorNone);
    for (size_t i = 12; i < sizeof record; i++)
        ASSERT_EQ(record[i], 0);
    OMX_INDEXTYPE index;
    ASSERT_EQ(OMX_GetExtensionIndex(app.handle(), "OMX.soc.index.config.dec.energyvolume", &index), OMX_ErrorNone);
    EXPECT_EQ(static_cast<OMX_U32>(index), 0x7F000004u);
}

TEST_F(OmxReaderDecoder, ASeekSetsTheMediaTimeAndGoesOnFromAFrame)
{
    std::string reference = sox_decode_raw(test_media("pcm16.wav"), 16);
    app.keep_filling(false);
    ASSERT_TRUE(start());
    ASSERT_TRUE(app.wait_until([](const std::vector<AppLogEntry>& log) {
        int n = 0;
        for (const AppLogEntry& e : log)
            n += e.kind == AppLogEntry::kFilled ? 1 : 0;
        return n >= 4;
    }));
    OMX_U32 mode = 1;
    ASSERT_EQ(OMX_SetConfig(app.handle(), OMX_IndexVendorConfigSeekMode, &mode), OMX_ErrorNone);
    OMX_TIME_CONFIG_TIMESTAMPTYPE position;
    std::memset(&position, 0, sizeof position);
    setHeader(&position, sizeof position);
    position.nTimestamp = 500;
    ASSERT_EQ(OMX_SetConfig(app.handle(), OMX_IndexConfigTimePosition, &position), OMX_ErrorNone);
    ASSERT_EQ(OMX_SetConfig(app.handle(), OMX_IndexConfigTimeCurrentMediaTime, &position), OMX_ErrorNone);
    // Copies the filled-in header but clears the time, so the 500 expected below must come from
    // the component.
    OMX_TIME_CONFIG_TIMESTAMPTYPE now = position;
    now.nTimestamp = 0;
    ASSERT_EQ(OMX_GetConfig(app.handle(), OMX_IndexConfigTimeCurrentMediaTime, &now), OMX_ErrorNone);
    EXPECT_EQ(now.nTimestamp, 500);
    size_t before = app.log().size();
    app.keep_filling(true);
    app.fill_all(0);
    std::vector<AppLogEntry> log = until_eos();
    // Drops the entries from before the seek, leaving only samples decoded after it.
    std::string after = pcm_of(std::vector<AppLogEntry>(log.begin() + static_cast<long>(before), log.end()));
    ASSERT_GT(after.size(), 0u);
    ASSERT_LT(after.size(), reference.size());
    // The output after the seek runs to the end of the file, so its length tells where it began.
    // If 81920 bytes are missing, that is 5 frames of 4096 samples at 4 bytes each, or 20480
    // samples, which is 464 ms. A frame lasts about 93 ms, so the tolerance of 100 ms lets the
    // seek land on a neighbouring frame start.
    size_t start = reference.size() - after.size();
    EXPECT_EQ(start % (4096 * 4), 0u);  // a frame of the file
    EXPECT_EQ(reference.compare(start, std::string::npos, after), 0);
    EXPECT_NEAR(static_cast<double>(start / 4) * 1000.0 / 44100.0, 500.0, 100.0);
}

TEST_F(OmxReaderDecoder, FramesThatDoNotDecodeEndWithDecodeFailed)
{
    // The headers and seek table stay; every frame's bytes after its first
    // eight become noise, so the demuxer still hands out windows.
    std::string ape = read_file(test_media("small-frames.ape"));
    ASSERT_GT(ape.size(), 28u);
    auto le32 = [&](size_t at) {
        // The top byte is widened to unsigned before its shift, because shifting it as an int
        // could reach the sign bit.
        return static_cast<uint32_t>(static_cast<uint8_t>(ape[at]) | static_cast<uint8_t>(ape[at + 1]) << 8 |
                                     static_cast<uint8_t>(ape[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(ape[at + 3])) << 24);
    };
    // Four lengths in the file's header add up to the offset of the first frame; lengths of 52,
    // 24, 400 and 44 would put it at 520.
    size_t first_frame = size_t{le32(8)} + le32(12) + le32(16) + le32(20);
    ASSERT_LT(first_frame + 8, ape.size());
    uint32_t noise = 12345;
    for (size_t i = first_frame + 8; i < ape.size(); i++) {
        // Unsigned arithmetic wraps, so this generator gives the same noise on each run. The top
        // byte is taken because the low bits of such a generator repeat after a short cycle.
        noise = noise * 1103515245u + 12345u;
        ape[i] = static_cast<char>(noise >> 24);
    }
    // Replaces the file that SetUp installed. This must come before start, since the file is
    // opened on the way to idle.
    root.write("/nand2/a.ape", ape);
    ASSERT_TRUE(start());
    std::vector<AppLogEntry> log = until_eos();
    OMX_U32 error = 0;
    // Only the first end-of-stream header counts, as it is the one that reports how decoding
    // ended.
    for (const AppLogEntry& e : log)
        if (e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0) {
            error = e.vendor_error;
            break;
        }
    EXPECT_EQ(error, static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
}

TEST_F(OmxReaderDecoder, ADecoderThatCannotOpenEndsWithLibInitThenDecodeFailed)
{
    // The media information is there once the file has been opened, and changing it before
    // executing still affects which decoder is opened.
    ASSERT_TRUE(app.to_idle());
    CDmxInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(OMX_GetParameter(app.handle(), OMX_IndexVendorParamAudioMediaInfo, &info), OMX_ErrorNone);
    EXPECT_EQ(info.codec_tag, 2718);
    info.codec_tag = 0;  // no decoder
    ASSERT_EQ(OMX_SetParameter(app.handle(), OMX_IndexVendorParamAudioMediaInfo, &info), OMX_ErrorNone);
    ASSERT_TRUE(app.to_state(OMX_StateExecuting));
    app.fill_all(0);
    // Three headers are needed: the first reports the failed opening, and the later ones show that
    // the error then changes to a failed decode and stays that way.
    std::vector<AppLogEntry> log = until_eos(3);
    std::vector<OMX_U32> errors;
    for (const AppLogEntry& e : log)
        if (e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0)
            errors.push_back(e.vendor_error);
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[0], static_cast<OMX_U32>(OMX_ErrorVendorLibInit));
    EXPECT_EQ(errors[1], static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
    EXPECT_EQ(errors[2], static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
    EXPECT_TRUE(pcm_of(log).empty());
}
