// Every fixture of the corpus decoded through the dispatch tables, compared
// with the reference decoder of its format.
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/param_name.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

// Copies a fixture below the device root and returns its device path. The path is empty when the
// fixture is absent, and callers assert on that before they decode.
std::string install(DeviceRoot& root, const std::string& name)
{
    std::string host = test_media(name);
    if (host.empty())
        return std::string();
    std::string dev = "/nand2/Music/" + name;
    root.install(dev, host);
    return dev;
}

// Index of the first differing byte, or -1.
long first_difference(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    // If one string is the start of the other, the difference lies where the shorter one ends:
    // "abc" against "abcd" gives 3.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Builds the expected output for float WAV files: 24-bit values in 32-bit words, rounded down and
// clipped at both ends.
std::string float_floor_reference(const std::string& host)
{
    // sox hands the file's own float samples out unchanged in this form.
    ToolResult r = run_tool({"sox", "-D", host, "-t", "raw", "-e", "floating-point", "-b", "32", "-"});
    std::string out;
    for (size_t i = 0; i + 4 <= r.out.size(); i += 4) {
        float x;
        std::memcpy(&x, r.out.data() + i, 4);
        // The scale is 2^23, so 0.5 becomes 4194304. Rounding goes towards minus infinity: a
        // sample just below zero gives -1, where a bare cast would give 0. The limits are tested
        // first, because 1.0 would become 0x800000, one more than 24 bits can hold.
        int32_t v = x >= 1.0f ? 0x7FFFFF : x <= -1.0f ? -0x800000 : static_cast<int32_t>(std::floor(x * 8388608.0));
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
    return out;
}

// The expected PCM of a case is zero_frame_bytes of silence, then the reference output, less
// drained_bytes at its end.
struct ExactCase {
    const char* name;
    int container;
    int codec_index;
    int bits;               // output bits of the decoder
    int zero_frame_bytes;   // silence the framework decodes from lame's Info/Xing frame
    // This is a plain function pointer, so the lambdas in the table must not capture anything.
    std::string (*reference)(const std::string& host);
    int drained_bytes = 0;  // the reference drains a delayed frame at the end; the kit has no end call
};

// Lists the case by its name in the test list.
void PrintTo(const ExactCase& c, std::ostream* os)
{
    *os << c.name;
}

// Silence is given as samples times bytes per sample frame: 1152 * 4 = 4608 for stereo MP3, and
// 576 * 2 = 1152 for the mono file at half the rate. For 24-bit output sox delivers full 32-bit
// words, and the shift by 8 moves the value into the low bits; for the 32-bit file this drops the
// lowest 8 bits, as the decoder does.
const ExactCase kExact[] = {
    {"pcm16.wav", 8, 16, 16, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"pcm24.wav", 8, 16, 24, 0, [](const std::string& h) { return shift_words_right_8(sox_decode_raw(h, 32)); }},
    {"pcm32.wav", 8, 16, 24, 0, [](const std::string& h) { return shift_words_right_8(sox_decode_raw(h, 32)); }},
    {"float-sox.wav", 8, 16, 24, 0, float_floor_reference},
    {"float-ffmpeg.wav", 8, 16, 24, 0, float_floor_reference},
    {"mono16.wav", 8, 16, 16, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"u8.wav", 8, 16, 16, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"alaw.wav", 8, 16, 16, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"mulaw.wav", 8, 16, 16, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"cbr.mp3", 8, 1, 16, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"vbr.mp3", 8, 1, 16, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"noxing.mp3", 8, 1, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"id3.mp3", 8, 1, 16, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"mono22k.mp3", 8, 1, 16, 576 * 2, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"tone.mp2", 8, 5, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp2"); }},
    {"aac.m4a", 2, 0, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac"); }},
    {"aac.adts", 8, 0, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac"); }},
    {"aac.latm", 8, 0, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac_latm"); }},
    {"wma2.wma", 6, 9, 16, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "wmav2"); }, 2048 * 4},
    {"flac16.flac", 8, 11, 16, 0, [](const std::string& h) { return flac_decode(h, 16); }},
    {"flac24.flac", 8, 11, 24, 0, [](const std::string& h) { return flac_decode(h, 24); }},
    // A frame's samples exceed one call's buffer and go out over several calls.
    {"bigblock.flac", 8, 11, 24, 0, [](const std::string& h) { return flac_decode(h, 24); }},
};

class DecodeReference : public DeviceRootTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(DecodeReference, MatchesTheReferenceDecoderByteForByte)
{
    const ExactCase& c = GetParam();
    // These globals change how PCM is handled and outlive a test, so a case must not inherit them
    // from the file decoded before.
    g_kq_wav_isFloat = 0;
    g_kq_wav_is32bitPCM = 0;
    std::string dev = install(root, c.name);
    ASSERT_FALSE(dev.empty()) << "fixture " << c.name;
    DecodedTrack t = decode_track(dev);
    EXPECT_EQ(t.container, c.container);
    EXPECT_EQ(t.codec_index, c.codec_index);
    ASSERT_EQ(t.init_result, 0);
    EXPECT_EQ(t.bits, c.bits);
    EXPECT_EQ(t.decode_errors, 0);
    std::string expected = std::string(static_cast<size_t>(c.zero_frame_bytes), '\0') + c.reference(test_media(c.name));
    // The next line subtracts unsigned sizes, so a reference that failed and came back empty has
    // to stop the test here.
    ASSERT_GT(expected.size(), static_cast<size_t>(c.drained_bytes));
    expected.resize(expected.size() - static_cast<size_t>(c.drained_bytes));
    EXPECT_EQ(t.pcm.size(), expected.size());
    // Reporting the offset shows where the decoders part, and the size check before it tells a
    // short output from a wrong one.
    EXPECT_EQ(first_difference(t.pcm, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DecodeReference, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase>& i) { return test_case_name(i.param.name); });

TEST_F(DeviceRootTest, VorbisThroughTremorAgreesWithOggdecWithinTolerance)
{
    std::string dev = install(root, "vorbis.ogg");
    ASSERT_FALSE(dev.empty());
    DecodedTrack t = decode_track(dev);
    EXPECT_EQ(t.container, 9);
    EXPECT_EQ(t.codec_index, 18);
    ASSERT_EQ(t.init_result, 0);
    std::string ref = oggdec_decode(test_media("vorbis.ogg"));
    ASSERT_FALSE(ref.empty());
    // Tremor decodes in integers; oggdec trims the last packet by its granule.
    size_t n = std::min(t.pcm.size(), ref.size()) / 2;
    ASSERT_GT(n, 40000u);
    // The lengths may differ by 2048 stereo samples of 4 bytes, 8192 bytes in all, which covers
    // the untrimmed last packet.
    EXPECT_LE(std::labs(static_cast<long>(t.pcm.size()) - static_cast<long>(ref.size())), 2048L * 4);
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t a, b;
        std::memcpy(&a, t.pcm.data() + 2 * i, 2);
        std::memcpy(&b, ref.data() + 2 * i, 2);
        // The samples are promoted to int before the subtraction, so even 32767 - (-32768) = 65535
        // does not overflow.
        worst = std::max(worst, std::abs(a - b));
    }
    // The largest single deviation counts, not the average: no sample may be more than 8 steps of
    // 16 bits away.
    EXPECT_LE(worst, 8);
}

}  // namespace

namespace {

// Monkey's Audio through the reader-decoder path: the window loop of the APE
// demuxer and the kit's decoder give the samples the file was made from.
class ApeReference : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ApeReference, DecodesBackToTheSourceSamples)
{
    std::string dev = install(root, GetParam());
    ASSERT_FALSE(dev.empty());
    DecodedTrack t = decode_track_reader(dev);
    EXPECT_EQ(t.container, 8);
    EXPECT_EQ(t.codec_index, 15);
    ASSERT_EQ(t.init_result, 0);
    EXPECT_EQ(t.decode_errors, 0);
    EXPECT_EQ(t.bits, 16);
    EXPECT_EQ(t.channels, 2);
    // Each APE file has its own source recording. The parameter is wrapped in a string because
    // comparing two char pointers would compare addresses.
    std::string source = std::string(GetParam()) == "tone.ape" ? "long16.wav" : "pcm16.wav";
    std::string expected = sox_decode_raw(test_media(source), 16);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(t.pcm.size(), expected.size());
    EXPECT_EQ(first_difference(t.pcm, expected), -1);
    // ffmpeg reads the file the same way.
    EXPECT_EQ(ffmpeg_decode_s16(test_media(GetParam()), "ape"), expected);
}

INSTANTIATE_TEST_SUITE_P(Encoded, ApeReference, ::testing::Values("tone.ape", "small-frames.ape"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             // The first letter is enough to tell the two files apart, and the
                             // names say what differs: one frame for the whole file, or many.
                             return std::string(i.param[0] == 't' ? "one_large_frame" : "many_frames");
                         });

TEST_F(DeviceRootTest, ApeSeekResumesAtAFrame)
{
    std::string dev = install(root, "small-frames.ape");
    ASSERT_FALSE(dev.empty());
    // The full decode is the reference that the part after the seek has to match byte for byte.
    DecodedTrack whole = decode_track_reader(dev);
    ASSERT_GT(whole.pcm.size(), 100000u);
    // Seek to the frame of 500 ms, then decode to the end like the reader-decoder.
    cdk_test_configure();
    CdkCallbacks cb = cdk_test_callbacks();
    ASSERT_EQ(get_input_container_type(dev.c_str()), 8);
    ASSERT_EQ(cdmx_audio(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb), 0);
    CDmxInfo info{};
    cdmx_audio(CDMX_STREAM_INFO, nullptr, nullptr, &info);
    CdkCore* core = SOC_CDK_GetCoreAddr();
    ASSERT_EQ(cdk_adec_init(core, &info, 15, 8), 0);
    std::vector<uint8_t> frame_buf(2097152), pcm(204800);
    // The second field is the capacity of the frame buffer, so it has to stay equal to the size
    // allocated above.
    CDmxInput in{frame_buf.data(), 2097152, 2, 0};
    CDmxOutput out{};
    uint32_t bytes = 0;
    // Decode a little first, then seek.
    ASSERT_EQ(cdmx_audio(CDMX_NEXT_FRAME, nullptr, &in, &out), 0);
    // This result is not checked; the call is there to give the decoder some history before the
    // seek.
    cdk_adec_decode(core, &info, &out, 15, 0, pcm.data(), &bytes);
    AudioDmxSeek s{500, 1};
    ASSERT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), 0);
    // The position is saved now, because the next frame request overwrites the same record.
    int start_ms = out.timestamp;
    std::string after;
    // The flush flag is set for the first decode after the seek alone, where samples from the old
    // position could still be held; from then on frames follow each other.
    int flush = 1;
    while (cdmx_audio(CDMX_NEXT_FRAME, nullptr, &in, &out) == 0) {
        // The decoder may return without writing the count. A value left from the round before
        // would append the old PCM a second time.
        bytes = 0;
        ASSERT_GE(cdk_adec_decode(core, &info, &out, 15, flush, pcm.data(), &bytes), 0);
        flush = 0;
        after.append(reinterpret_cast<const char*>(pcm.data()), bytes);
    }
    cdk_adec_close(core);
    cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr);
    ASSERT_LT(after.size(), whole.pcm.size());
    // Both decodes run to the end of the file, so the difference in length is the place where the
    // seek resumed.
    size_t offset = whole.pcm.size() - after.size();
    // A frame of this file is 4096 stereo samples of 4 bytes, which makes 16384 bytes.
    EXPECT_EQ(offset % (4096 * 4), 0u);  // a frame boundary
    // The byte offset is turned into milliseconds, rounded down like the demuxer's own time. A
    // resume after five frames, for instance, is sample 20480 or byte 81920, and 20480 * 1000 /
    // 44100 gives 464.
    EXPECT_EQ(static_cast<int>(offset / 4 * 1000 / 44100), start_ms);
    // The strings are compared as a single truth value, so a failure does not print all of the
    // PCM.
    EXPECT_TRUE(after == whole.pcm.substr(offset));
}

}  // namespace
