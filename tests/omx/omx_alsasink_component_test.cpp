// The sink component on its own: the application hands it PCM buffers and
// reads the chunks that reach the gapless queue.
#include "audio_component_app.h"

#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "omx/omx_alsasink_component.h"
#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "tests/support/queue_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

OMX_AUDIO_PARAM_PCMMODETYPE pcm_format(OMX_U32 channels, OMX_U32 bits, OMX_U32 rate)
{
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    // Clearing must come before setHeader(), or it would wipe the header fields again; members not
    // set below stay zero.
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    pcm.nPortIndex = 0;
    pcm.nChannels = channels;
    pcm.eNumData = OMX_NumericalDataSigned;
    pcm.eEndian = OMX_EndianLittle;
    pcm.bInterleaved = OMX_TRUE;
    pcm.nBitPerSample = bits;
    pcm.nSamplingRate = rate;
    return pcm;
}

// Bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6. As 7 is
// odd, the sequence repeats only after 256 bytes, so most shifts or losses show up in a
// comparison.
std::string pattern(size_t bytes)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; i++)
        s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

class OmxAlsaSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is global and some tests set it to 1, so it is reset on both sides of each
        // test.
        dsdpcm_run_flag = 0;
        ASSERT_EQ(sink.init_result(), OMX_ErrorNone);
    }
    void TearDown() override { dsdpcm_run_flag = 0; }

    void set_format(OMX_U32 channels, OMX_U32 bits, OMX_U32 rate)
    {
        OMX_AUDIO_PARAM_PCMMODETYPE pcm = pcm_format(channels, bits, rate);
        ASSERT_EQ(OMX_SetConfig(sink.handle(), OMX_IndexVendorConfigPcmSetting, &pcm), OMX_ErrorNone);
    }
    bool start()
    {
        // Port 1 is disabled while the component is still Loaded, so to_idle() allocates buffers
        // for port 0 alone. The chain stops at the first step that fails.
        return sink.disable_port(1) && sink.to_idle() && sink.to_state(OMX_StateExecuting);
    }
    // Counts over the whole log, not since the last call: after one returned buffer, waiting for
    // the next one means asking for 2.
    bool wait_returned(size_t count)
    {
        return sink.wait_until([count](const std::vector<AppLogEntry>& log) {
            size_t n = 0;
            for (const AppLogEntry& e : log)
                n += e.kind == AppLogEntry::kEmptied ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<CapturedEntry> chunks()
    {
        std::vector<CapturedEntry> data;
        for (const CapturedEntry& e : capture.entries())
            if (e.type == PCM_PLAYING_DATA)
                data.push_back(e);
        return data;
    }

    // Declared before sink, so it is built first and destroyed last, and outlives the component.
    QueueCapture capture;
    AudioComponentApp sink{omx_alsasink_component_Init};
};

}  // namespace

TEST_F(OmxAlsaSink, OneSinkAtATime)
{
    {
        // The fixture's own sink already holds the single place, so this one is refused at init.
        AudioComponentApp second(omx_alsasink_component_Init);
        EXPECT_EQ(second.init_result(), OMX_ErrorInsufficientResources);
    }
    // The refused one gave its count back: still exactly one.
    AudioComponentApp third(omx_alsasink_component_Init);
    // Had the refused instance lowered the count too far, this one would have been accepted.
    EXPECT_EQ(third.init_result(), OMX_ErrorInsufficientResources);
}

TEST_F(OmxAlsaSink, EachBufferBecomesOneChunkWithTheStreamFormat)
{
    set_format(2, 16, 44100);
    ASSERT_TRUE(start());
    std::string pcm = pattern(4096);
    // 4096 bytes of 16-bit stereo are 1024 whole frames of 4 bytes, so nothing is left over and
    // the chunk keeps the full length.
    ASSERT_TRUE(sink.empty(0, pcm, 0, 1234));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA));
    CapturedEntry c = chunks().at(0);
    EXPECT_EQ(c.length, 4096);
    EXPECT_EQ(c.bytes_to_write, 4096);
    EXPECT_EQ(c.write_offset, 0);
    EXPECT_EQ(c.timestamp_ms, 1234);
    EXPECT_EQ(c.channels, 2u);
    EXPECT_EQ(c.bits, 16u);
    EXPECT_EQ(c.rate, 44100u);
    EXPECT_EQ(c.dsd_to_pcm, 0);
    EXPECT_EQ(c.native_dsd_flag, 0);
    EXPECT_EQ(capture.pcm(), pcm);

    // The query starts with zero channels, bits and rate, so the 44100 read back must come from
    // the component.
    OMX_AUDIO_PARAM_PCMMODETYPE answer = pcm_format(0, 0, 0);
    ASSERT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPcm, &answer), OMX_ErrorNone);
    EXPECT_EQ(answer.nSamplingRate, 44100u);
    answer.nPortIndex = 1;
    // A wrong port gives OMX_ErrorBadParameter for this record, while the port format records in
    // the next test give OMX_ErrorBadPortIndex.
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPcm, &answer), OMX_ErrorBadParameter);
}

// The records the sink keeps answer a checked header and their own port only.
TEST_F(OmxAlsaSink, KeptRecordsAnswerACheckedHeaderAndTheirPort)
{
    OMX_PORT_PARAM_TYPE ports;
    std::memset(&ports, 0, sizeof ports);
    setHeader(&ports, sizeof ports);
    ASSERT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioInit, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 1u);
    EXPECT_EQ(ports.nStartPortNumber, 0u);
    ASSERT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamOtherInit, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 1u);
    EXPECT_EQ(ports.nStartPortNumber, 1u);

    OMX_OTHER_PARAM_PORTFORMATTYPE other;
    std::memset(&other, 0, sizeof other);
    setHeader(&other, sizeof other);
    // The cleared record asks for port 0, which is the audio port; the other domain starts at port
    // 1.
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamOtherPortFormat, &other), OMX_ErrorBadPortIndex);
    other.nPortIndex = 1;
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamOtherPortFormat, &other), OMX_ErrorNone);
    EXPECT_EQ(other.nPortIndex, 1u);

    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    std::memset(&format, 0, sizeof format);
    setHeader(&format, sizeof format);
    ASSERT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPortFormat, &format), OMX_ErrorNone);
    EXPECT_EQ(format.eEncoding, OMX_AUDIO_CodingPCM);
    format.nPortIndex = 1;
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPortFormat, &format), OMX_ErrorBadPortIndex);
    // Each field is put right before the next one is spoiled, so every refusal has a single cause:
    // port, then size, then version.
    format.nPortIndex = 0;
    format.nSize = 100;
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPortFormat, &format), OMX_ErrorBadParameter);
    format.nSize = sizeof format;
    format.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR + 1;
    EXPECT_EQ(OMX_GetParameter(sink.handle(), OMX_IndexParamAudioPortFormat, &format), OMX_ErrorVersionMismatch);
}

// A buffer shorter than one frame is reported and handed back, never offered
// to the sink loop again; the next buffer plays.
TEST_F(OmxAlsaSink, ABufferShorterThanAFrameIsConsumed)
{
    set_format(2, 24, 96000);
    ASSERT_TRUE(start());
    // A 24-bit sample takes 4 bytes here, so a stereo frame is 8 bytes and these 6 fall short of
    // it. The later 8 * 100 bytes make exactly 100 frames.
    ASSERT_TRUE(sink.empty(0, pattern(6)));
    ASSERT_TRUE(wait_returned(1));
    std::string pcm = pattern(8 * 100);
    ASSERT_TRUE(sink.empty(0, pcm));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA));
    ASSERT_TRUE(wait_returned(2));
    // Both buffers have come back by now, so a single chunk means the short one queued nothing.
    ASSERT_EQ(chunks().size(), 1u);
    EXPECT_EQ(chunks()[0].bits, 24u);
    EXPECT_EQ(capture.pcm(), pcm);
}

TEST_F(OmxAlsaSink, FastStopDropsEveryBuffer)
{
    set_format(2, 16, 44100);
    ASSERT_TRUE(start());
    OmxVendorConfig config;
    std::memset(&config, 0, sizeof config);
    setHeader(&config, sizeof config);
    config.nFastStop = 1;
    ASSERT_EQ(OMX_SetConfig(sink.handle(), OMX_IndexVendorConfigFastStop, &config), OMX_ErrorNone);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(sink.empty(0, pattern(4096)));
    // Waiting for all three returns comes first; otherwise the empty chunk list could just mean
    // the sink had not reached them yet.
    ASSERT_TRUE(wait_returned(3));
    EXPECT_TRUE(chunks().empty());
}

TEST_F(OmxAlsaSink, ChunksCarryTheDsdFlags)
{
    set_format(2, 24, 88200);
    // With the run flag set and native DSD not configured, the chunk is marked as DSD converted to
    // PCM. The next test sets the same flag with native DSD on and gets the opposite pair of
    // marks.
    dsdpcm_run_flag = 1;
    ASSERT_TRUE(start());
    ASSERT_TRUE(sink.empty(0, pattern(8 * 64)));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA, 1));
    EXPECT_EQ(chunks().back().dsd_to_pcm, 1);
    EXPECT_EQ(chunks().back().native_dsd_flag, 0);

}

TEST_F(OmxAlsaSink, NativeDsdClearsTheLeadingSilenceFlag)
{
    set_format(2, 32, 176400);
    OMX_U32 native = 1;
    ASSERT_EQ(OMX_SetConfig(sink.handle(), OMX_IndexVendorConfigNativeDsd, &native), OMX_ErrorNone);
    dsdpcm_run_flag = 1;
    ASSERT_TRUE(start());
    // Raised before the buffer is sent, so reading 0 once the chunk has arrived shows that
    // handling this buffer cleared it.
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    ASSERT_TRUE(sink.empty(0, pattern(8 * 64)));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA));
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 0);
    CapturedEntry c = chunks().at(0);
    EXPECT_EQ(c.native_dsd_mode, 1);
    EXPECT_EQ(c.native_dsd_flag, 1);
    EXPECT_EQ(c.dsd_to_pcm, 0);
}

TEST_F(OmxAlsaSink, ATrackAtAnotherRateIsQueuedWholeAndEndsTheSilenceCheck)
{
    // Stands in for an earlier track at 48000 Hz. The bit depth equals the new track's, so only
    // the rate differs.
    KQ_GAPLESS_PCM_INFO.pcm.nSamplingRate = 48000;
    KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample = 16;
    set_format(2, 16, 44100);
    ASSERT_TRUE(start());
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
    // All-zero PCM is what a leading silence check would trim; bytes_to_write staying at 4096
    // shows that none of it was cut.
    std::string silent(4096, '\0');
    ASSERT_TRUE(sink.empty(0, silent));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA));
    EXPECT_EQ(KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(), 0);
    EXPECT_EQ(chunks().at(0).bytes_to_write, 4096);
}

TEST_F(OmxAlsaSink, TheEndOfStreamEventCarriesTheVendorError)
{
    set_format(2, 16, 44100);
    ASSERT_TRUE(start());
    ASSERT_TRUE(sink.empty(0, pattern(4096)));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA));
    // An empty header with the end of stream and the decoder's vendor error.
    ASSERT_TRUE(sink.empty(0, std::string(), OMX_BUFFERFLAG_EOS, 0, OMX_ErrorVendorDecodeFailed));
    ASSERT_TRUE(sink.wait_until([](const std::vector<AppLogEntry>& log) {
        // The first buffer flag event decides. If it carried other values, the predicate would
        // stay false and the wait would end at its 20 second timeout.
        for (const AppLogEntry& e : log)
            if (e.kind == AppLogEntry::kEvent && e.event == OMX_EventBufferFlag)
                return e.data1 == static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed) && e.data2 == OMX_BUFFERFLAG_EOS;
        return false;
    }));
    // Still only the chunk from the first buffer: the empty end of stream header adds none.
    EXPECT_EQ(chunks().size(), 1u);
}

// A stop while the sink waits for room in a full queue completes: the flush
// releases the wait instead of waiting for the queue to drain.
TEST_F(OmxAlsaSink, AStopNeverWaitsForAFullQueueToDrain)
{
    set_format(2, 16, 44100);
    ASSERT_TRUE(start());
    capture.hold(true);
    // A second of PCM is above the queue's threshold: the sink waits after it.
    ASSERT_TRUE(sink.empty(0, pattern(176400)));
    ASSERT_TRUE(sink.empty(0, pattern(176400)));
    for (int i = 0; i < 20000 && KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME() < 1000; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 1000);
    // to_state() gives up after 20 seconds, so a sink stuck waiting for room would make this
    // false.
    EXPECT_TRUE(sink.to_state(OMX_StateIdle));
    // Both headers must come back, including one the sink had not finished with when the stop
    // arrived.
    EXPECT_TRUE(wait_returned(2));
    capture.hold(false);
}
