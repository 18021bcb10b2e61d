// The MPEG audio probe and demuxer: on lame's files and on hand-made streams.
#include "common_api/cdk/src/container/audio/mp23_dmx.h"

#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One MPEG-1 layer III frame at 44100 Hz of the given bitrate index, zero body.
std::string frame(int br_index, int rate_index = 0, int mode = 0, int layer_bits = 1)
{
    // Indexes 0 and 15 have rate 0, which makes the length 0 and the result an empty string,
    // header included. The rate index must stay within 0 to 2.
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[3] = {44100, 48000, 32000};
    std::string f(4, '\0');
    f[0] = '\xFF';
    // The set bits are the rest of the sync word, version MPEG-1, the layer and "no checksum".
    // Layer bits of 1 mean layer III, 3 mean layer I.
    f[1] = static_cast<char>(0xE0 | 3 << 3 | layer_bits << 1 | 1);
    f[2] = static_cast<char>(br_index << 4 | rate_index << 2);
    f[3] = static_cast<char>(mode << 6);
    // Bitrate index 9 at 44100 Hz gives 144 x 128000 / 44100 = 417 bytes, rounded down, as the
    // padding bit is not set. Many tests below rely on this length.
    int len = 144 * kbps[br_index] * 1000 / rates[rate_index];
    f.resize(static_cast<size_t>(len), '\0');
    return f;
}

std::string frames(int n, int br_index) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += frame(br_index);
    return s;
}

uint32_t be32(const std::string& s, size_t at)
{
    // The bytes are read as unsigned, since a char of 0x80 or more could be sign-extended and
    // spoil the higher bits.
    auto b = reinterpret_cast<const uint8_t*>(s.data() + at);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

class MpegDemuxer : public DeviceRootTest {
protected:
    void SetUp() override { cdk_test_configure(); cb = cdk_test_callbacks(); }
    void TearDown() override { cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr); }
    int open_bytes(const std::string& bytes, const std::string& name = "/nand2/t.mp3")
    {
        root.write(name, bytes);
        return open_dev(name);
    }
    int open_dev(const std::string& dev)
    {
        // The calls pass no handle, so whatever a test opened before has to be closed before the
        // next open.
        cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr);
        int r = cdmx_audio(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb);
        // Cleared first, so a failed open cannot show the values of an earlier stream.
        info = CDmxInfo{};
        if (r == 0)
            cdmx_audio(CDMX_STREAM_INFO, nullptr, nullptr, &info);
        return r;
    }
    int next(CDmxOutput* out)
    {
        CDmxInput in{buffer, sizeof buffer, 2, 0};
        // Reset so that a length expected by a test must come from this call and not from the
        // frame before.
        out->length = 0;
        return cdmx_audio(CDMX_NEXT_FRAME, nullptr, &in, out);
    }
    CdkCallbacks cb{};
    CDmxInfo info{};
    uint8_t buffer[65536];
};

TEST_F(MpegDemuxer, XingFilesTakeTheirDurationFromTheFrameCount)
{
    std::string host = test_media("vbr.mp3");
    std::string bytes = read_file(host);
    size_t x = bytes.find("Xing");
    ASSERT_NE(x, std::string::npos);
    // The tag's four letters are followed by four flag bytes, so the frame count is at offset 8.
    uint32_t count = be32(bytes, x + 8);
    root.install("/nand2/vbr.mp3", host);
    ASSERT_EQ(open_dev("/nand2/vbr.mp3"), 0);
    EXPECT_EQ(info.codec_tag, 85);
    EXPECT_EQ(info.vbr, 1);
    // The division comes before the factor 1000, so the duration is cut to whole seconds; the next
    // check states the same.
    EXPECT_EQ(info.duration, static_cast<int>(1152ull * count / 44100 * 1000));
    EXPECT_EQ(info.duration % 1000, 0);
}

TEST_F(MpegDemuxer, ConstantBitrateFilesTakeBytesOverBitrate)
{
    struct Case {
        const char* name;
    } cases[] = {{"cbr.mp3"}, {"id3.mp3"}};
    for (const Case& c : cases) {
        std::string host = test_media(c.name);
        std::string bytes = read_file(host);
        // An ID3 tag is a 10-byte header plus a size stored as four groups of seven bits. The scan
        // after it moves on to the first 0xFF, where the audio starts.
        int64_t offset = 0;
        if (bytes.compare(0, 3, "ID3") == 0)
            offset = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
        while (offset < static_cast<int64_t>(bytes.size()) && static_cast<uint8_t>(bytes[offset]) != 0xFF)
            ++offset;  // lame pads its tag
        root.install(std::string("/nand2/") + c.name, host);
        ASSERT_EQ(open_dev(std::string("/nand2/") + c.name), 0) << c.name;
        EXPECT_EQ(info.vbr, 0) << c.name;
        EXPECT_EQ(info.bitrate, 128000) << c.name;
        int64_t bits = (static_cast<int64_t>(bytes.size()) - offset) * 8;
        // Whole seconds and the remainder are converted separately. The sum equals bits x 1000 /
        // 128000 rounded down, without forming that large product.
        EXPECT_EQ(info.duration, static_cast<int>(bits / 128000 * 1000 + bits % 128000 * 1000 / 128000)) << c.name;
    }
}

TEST_F(MpegDemuxer, OtherDurationsAgreeWithFfprobeWithinAFrame)
{
    for (const char* name : {"noxing.mp3", "mono22k.mp3", "tone.mp2"}) {
        std::string host = test_media(name);
        root.install(std::string("/nand2/") + name, host);
        ASSERT_EQ(open_dev(std::string("/nand2/") + name), 0) << name;
        int probe_ms = ffprobe_duration_ms(host);
        // A frame of 1152 samples at 44100 Hz lasts 26.1 ms, as does one of 576 at 22050 Hz, so 27
        // is one frame rounded up.
        EXPECT_LE(std::abs(info.duration - probe_ms), 27) << name;
    }
}

TEST_F(MpegDemuxer, FramesCarryTheTimeAtTheirEnd)
{
    ASSERT_EQ(open_bytes(frames(30, 9)), 0);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.channels, 2);
    CDmxOutput out{};
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.length, 417);
    // One frame ends at 1152 x 1000 / 44100 = 26.1 ms and two at 52.2. The second stamp is 52
    // because the total is rounded, not each frame.
    EXPECT_EQ(out.timestamp, 26);
    EXPECT_EQ(out.stream_type, 2);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.timestamp, 52);
    int n = 2;
    while (next(&out) == 0)
        ++n;
    EXPECT_EQ(n, 30);
    EXPECT_EQ(next(&out), -3);  // the end of an audio-container stream
}

TEST_F(MpegDemuxer, GarbageAndForeignHeadersBetweenFramesAreSkipped)
{
    // The last two garbage bytes look like the start of a sync word, and the frame after them is
    // well formed but at 48000 Hz. Neither may be delivered, which leaves 22 + 3 = 25 frames of
    // 417 bytes.
    std::string s = frames(22, 9) + "garbage\xFF\xE0" + frame(9, 1) + frames(3, 9);
    ASSERT_EQ(open_bytes(s), 0);
    CDmxOutput out{};
    int n = 0;
    while (next(&out) == 0) {
        EXPECT_EQ(out.length, 417);
        ++n;
    }
    EXPECT_EQ(n, 25);
}

TEST_F(MpegDemuxer, BitrateChangesMakeAStreamVariable)
{
    std::string same = frames(21, 9) + frames(5, 11);
    ASSERT_EQ(open_bytes(same), 0);
    EXPECT_EQ(info.vbr, 0);  // the first 21 frames decide
    EXPECT_EQ(info.bitrate, 128000);
    std::string mixed;
    // Frames alternate between 192 and 128 kbit/s from the start, so the change falls within the
    // deciding frames and the reported bitrate must lie between the two.
    for (int i = 0; i < 24; ++i)
        mixed += frame(i % 2 ? 9 : 11);
    ASSERT_EQ(open_bytes(mixed), 0);
    EXPECT_EQ(info.vbr, 1);
    EXPECT_GT(info.bitrate, 128000);
    EXPECT_LT(info.bitrate, 192000);
}

TEST_F(MpegDemuxer, LayerOneIsNotMpegAudio)
{
    std::string l1;
    for (int i = 0; i < 30; ++i) {
        std::string f = frame(9, 0, 0, 3);
        // Index 9 means 288 kbit/s in layer I, so a frame is 4 x 78 = 312 bytes. With that length
        // the headers follow each other correctly, and the layer remains the reason for refusal.
        f.resize(4 * (12 * 288000 / 44100));
        l1 += f;
    }
    EXPECT_EQ(open_bytes(l1), -1);
}

TEST_F(MpegDemuxer, ATrailingApeTagIsNotAudio)
{
    std::string plain = frames(40, 9);
    ASSERT_EQ(open_bytes(plain), 0);
    int duration = info.duration;
    std::string items(200, 'i');
    // The length 4 is given explicitly because the string holds zero bytes and would otherwise end
    // after two.
    std::string footer = std::string("APETAGEX") + std::string("\xD0\x07\0\0", 4);
    // The size field counts the items and the 32-byte footer, 232 here. The demuxer must take
    // exactly that much off the end for the total size to match the plain stream.
    uint32_t size = static_cast<uint32_t>(items.size() + 32);
    footer += std::string{static_cast<char>(size), static_cast<char>(size >> 8), 0, 0};
    footer += std::string(16, '\0');
    ASSERT_EQ(open_bytes(plain + items + footer, "/nand2/tagged.mp3"), 0);
    EXPECT_EQ(info.duration, duration);
    EXPECT_EQ(info.total_size, static_cast<int64_t>(plain.size()));
}

TEST_F(MpegDemuxer, AVbrHeaderCountsFramesInSixtyFourBits)
{
    std::string first = frame(9);
    // In an MPEG-1 stereo frame the tag follows the 4-byte header and 32 bytes of side
    // information. Flags are then at 40 to 43 and the count at 44 to 47, high byte first.
    std::memcpy(&first[36], "Xing", 4);
    first[43] = 1;                           // frame count present
    // The product is 4608000000, above 2^32 = 4294967296. The expected duration is 104489 whole
    // seconds.
    uint32_t count = 4000000;                // 1152 x count overflows 32 bits
    for (int i = 0; i < 4; ++i)
        first[44 + i] = static_cast<char>(count >> (24 - 8 * i));
    ASSERT_EQ(open_bytes(first + frames(25, 9)), 0);
    EXPECT_EQ(info.duration, static_cast<int>(1152ull * count / 44100 * 1000));
    EXPECT_EQ(info.vbr, 1);
    CDmxOutput out{};
    ASSERT_EQ(next(&out), 0);  // the header's frame is delivered like any other
    EXPECT_EQ(out.length, 417);
}

TEST_F(MpegDemuxer, SeeksByByteProportion)
{
    // The ten zero bytes put the first frame away from offset 0, so the seek must count from the
    // start of the audio.
    ASSERT_EQ(open_bytes(std::string(10, '\0') + frames(100, 9)), 0);
    AudioDmxSeek s{0, 1};
    CDmxOutput out{};
    ASSERT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), 0);
    EXPECT_EQ(out.timestamp, 0);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.timestamp, 26);
    EXPECT_EQ(out.data[0], 0xFF);
    s = {1000, 1};
    ASSERT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), 0);
    // One second at 128 kbit/s is 16000 bytes, or 38 whole frames of 417, so the stamp is the end
    // of frame 38, 992 ms, and not the requested 1000.
    EXPECT_EQ(out.timestamp, 38 * 1152 * 1000 / 44100);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.length, 417);
    // A target before the start and one past the end of this 2.6-second stream both give -3.
    s = {-5000, 0};
    EXPECT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), -3);
    s = {60000, 1};
    EXPECT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), -3);
}

TEST_F(MpegDemuxer, OpenWithoutAProbeOrFileFails)
{
    // Only the memory callbacks are filled in, so the open has neither a probe result nor a file
    // to work with. The three calls below must each fail with a different code.
    AudioDmxInit init{};
    init.cb.free_fn = cb.free_fn;
    init.cb.malloc_fn = cb.malloc_fn;
    AudioDmxInfo ainfo{};
    void* h = nullptr;
    EXPECT_EQ(SOC_MP23_DMX(AUDIO_DMX_OPEN, &h, &init, &ainfo), -1);
    EXPECT_EQ(SOC_MP23_DMX(AUDIO_DMX_NEXT_FRAME, &h, nullptr, nullptr), -4);
    EXPECT_EQ(SOC_MP23_DMX(7, &h, nullptr, nullptr), -3);
}

}  // namespace
