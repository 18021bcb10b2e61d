// The APE demuxer on hand-made Monkey's Audio files: both header layouts, the
// seek table, the sliding window and frame seeking.
#include "common_api/cdk/src/container/audio/ape_dmx.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Braces build the string from exactly two characters, so zero bytes are kept. The casts drop the
// higher bits: 3990 is 0x0F96 and comes out as 96 0F.
std::string le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The top byte is made unsigned before the shift, as a value of 0x80 or more would otherwise move
// into the sign bit of an int.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The defaults make 19 frames of 4410 blocks, 100 ms each at 44100 Hz, and a final one of 2205, so
// 1950 ms in all. The expected times and offsets in the tests rest on these numbers.
struct ApeShape {
    int version = 3990;
    int compression = 2000;
    int flags = 0;
    uint32_t blocks_per_frame = 4410;
    uint32_t final_blocks = 2205;
    uint32_t frames = 20;
    int bits = 16;
    int channels = 2;
    uint32_t rate = 44100;
    uint32_t frame_bytes = 1000;
    uint32_t table_entries = UINT32_MAX;  // default: one per frame
};

// Each frame's bytes hold its index, so a window shows where it starts.
std::string frame_body(uint32_t index, uint32_t size)
{
    std::string f;
    // Whole copies of the index are added until the size is reached, then resize cuts the excess,
    // so sizes that are no multiple of 4 work too.
    while (f.size() < size)
        f += le32(index);
    f.resize(size);
    return f;
}

// Writes the header, the seek table and the frames in that order. Versions from 3980 get the
// descriptor layout, earlier ones the short header, which has no place for blocks_per_frame or
// bits, so those two fields have no effect there.
std::string make_ape(const ApeShape& s, uint32_t* first_frame = nullptr)
{
    uint32_t entries = s.table_entries == UINT32_MAX ? s.frames : s.table_entries;
    std::string out;
    uint32_t first;
    if (s.version >= 3980) {
        // 52 bytes of descriptor, 24 of header and 4 per table entry: with 20 entries the first
        // frame is at 156.
        first = 52 + 24 + 4 * entries;
        uint64_t data = static_cast<uint64_t>(s.frame_bytes) * s.frames;
        out = "MAC " + le16(s.version) + le16(0) + le32(52) + le32(24) + le32(4 * entries) + le32(0) +
              le32(static_cast<uint32_t>(data)) + le32(0) + le32(0) + std::string(16, '\0');
        out += le16(s.compression) + le16(s.flags) + le32(s.blocks_per_frame) + le32(s.final_blocks) + le32(s.frames) +
               le16(s.bits) + le16(s.channels) + le32(s.rate);
    } else {
        // The fixed part is 32 bytes, and flags 4 and 16 add one 4-byte field each. These must
        // match the fields appended below, or the table and every offset in it would be shifted.
        uint32_t header = 32 + ((s.flags & 4) ? 4 : 0) + ((s.flags & 16) ? 4 : 0);
        first = header + 4 * entries;  // the WAV header is absent (flag 32)
        out = "MAC " + le16(s.version) + le16(s.compression) + le16(s.flags | 32) + le16(s.channels) + le32(s.rate) +
              le32(0) + le32(0) + le32(s.frames) + le32(s.final_blocks);
        if (s.flags & 4)
            out += le32(0);
        if (s.flags & 16)
            out += le32(entries);
    }
    // Offsets count from the "MAC " letters, not from the start of the file, so they stay the same
    // when open puts bytes in front.
    for (uint32_t i = 0; i < entries; ++i)
        out += le32(first + i * s.frame_bytes);
    for (uint32_t i = 0; i < s.frames; ++i)
        out += frame_body(i, s.frame_bytes);
    if (first_frame != nullptr)
        *first_frame = first;
    return out;
}

class ApeDemuxer : public DeviceRootTest {
protected:
    void SetUp() override { cb = cdk_test_callbacks(); }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT still gets its stream closed here. The handle stays
        // null when no open succeeded.
        if (handle != nullptr)
            SOC_APE_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    }
    int open(const std::string& bytes, int data_offset = 0)
    {
        // Lets one test open several files in a row without leaking the stream before.
        if (handle != nullptr)
            SOC_APE_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
        // The filler stands in for data ahead of the audio; data_offset tells the demuxer how much
        // of it to pass over.
        root.write("/nand2/t.ape", std::string(static_cast<size_t>(data_offset), 'I') + bytes);
        init = audio_dmx_test_init("/nand2/t.ape", cb);
        init.data_offset = data_offset;
        info = AudioDmxInfo{};
        return SOC_APE_DMX(AUDIO_DMX_OPEN, &handle, &init, &info);
    }
    // Plays the decoder's part: it reports how many bytes of the last window it left unused and
    // how many samples it made from it. The demuxer must set remaining back to 0 on every call,
    // including one that returns -1.
    int window(AudioDmxOutput* out, int remaining, int decoded_samples)
    {
        AudioDmxInput in{};
        in.remaining = remaining;
        out->samples = decoded_samples;
        int r = SOC_APE_DMX(AUDIO_DMX_NEXT_FRAME, &handle, &in, out);
        EXPECT_EQ(in.remaining, 0);
        return r;
    }
    int seek(int ms, int absolute, AudioDmxOutput* out)
    {
        AudioDmxSeek s{ms, absolute};
        return SOC_APE_DMX(AUDIO_DMX_SEEK, &handle, &s, out);
    }
    CdkCallbacks cb{};
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
};

TEST_F(ApeDemuxer, DescriptorLayoutIsParsed)
{
    ApeShape s;
    uint32_t first = 0;
    std::string bytes = make_ape(s, &first);
    ASSERT_EQ(open(bytes, 100), 0);  // behind an ID3v2 tag
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bits_per_sample, 16);
    EXPECT_EQ(info.min_data_size, 14335);
    EXPECT_EQ(info.extra_size, 24);
    // The block passed on to the decoder has its own order: version at 0, compression at 4, bits
    // at 8, final blocks at 12, blocks per frame at 16 and frames at 20.
    const uint8_t* x = info.extra_data;
    EXPECT_EQ(x[0] | x[1] << 8, 3990);
    EXPECT_EQ(x[4] | x[5] << 8, 2000);
    EXPECT_EQ(x[8] | x[9] << 8, 16);
    EXPECT_EQ(rd32(x + 12), 2205u);
    EXPECT_EQ(rd32(x + 16), 4410u);
    EXPECT_EQ(rd32(x + 20), 20u);
    // That is 85995 blocks. The duration is 1950 ms, and 20000 bytes of frames give 82051 bits per
    // second, with the header and table left out of the count.
    uint64_t blocks = 4410ull * 19 + 2205;
    EXPECT_EQ(info.bitrate, static_cast<int>(20000ull * 8 * 44100 / blocks));
    EXPECT_EQ(info.duration, static_cast<int>(blocks * 1000 / 44100));
    const ApeStreamLayout* layout = SOC_APE_DMX_GetLayout();
    ASSERT_NE(layout, nullptr);
    // first is 156 although the stream starts 100 bytes into the file, so the layout's positions
    // are relative to the stream. The end below is measured the same way.
    EXPECT_EQ(layout->first_frame, first);
    EXPECT_EQ(layout->seek_entries, 20);
    EXPECT_EQ(layout->stream_end, static_cast<int64_t>(bytes.size()));
}

TEST_F(ApeDemuxer, OlderLayoutIsParsed)
{
    // This layout stores neither figure, so the demuxer derives them. Flag 1 gives 8 bits, flag 8
    // gives 24, neither gives 16. Blocks per frame are 294912 for 3950 and 3979 and 73728 for
    // 3920; for 3800 the compression decides, 73728 at 4000 and 9216 at 3000.
    struct Case {
        int version, compression, flags, bits;
        uint32_t blocks_per_frame;
    } cases[] = {
        {3979, 2000, 0, 16, 294912}, {3950, 1000, 1, 8, 294912}, {3920, 3000, 8, 24, 73728},
        {3800, 4000, 4 | 16, 16, 73728}, {3800, 3000, 0, 16, 9216},
    };
    for (const Case& c : cases) {
        ApeShape s;
        s.version = c.version;
        s.compression = c.compression;
        s.flags = c.flags;
        s.frames = 3;
        ASSERT_EQ(open(make_ape(s)), 0) << c.version;
        EXPECT_EQ(info.bits_per_sample, c.bits) << c.version;
        EXPECT_EQ(rd32(info.extra_data + 16), c.blocks_per_frame) << c.version;
        EXPECT_EQ(SOC_APE_DMX_GetLayout()->seek_entries, 3);
    }
}

TEST_F(ApeDemuxer, BadHeadersAreRefused)
{
    struct Case {
        const char* what;
        ApeShape shape;
    } cases[5];
    // Each case spoils one field of a good file, so the refusal can be put down to that field.
    cases[0] = {"compression 5000", ApeShape{}};
    cases[0].shape.compression = 5000;
    cases[1] = {"no frames", ApeShape{}};
    cases[1].shape.frames = 0;
    cases[2] = {"no blocks per frame", ApeShape{}};
    cases[2].shape.blocks_per_frame = 0;
    cases[3] = {"no sample rate", ApeShape{}};
    cases[3].shape.rate = 0;
    cases[4] = {"no channels", ApeShape{}};
    cases[4].shape.channels = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(open(make_ape(c.shape)), -1) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
    }
    EXPECT_EQ(open("MAC \xA6\x0F"), -1);  // cut short
    // Bytes 8 and 9 are the low half of the descriptor's length, which turns from 52 into 32767,
    // more than the whole file has.
    std::string descriptor_too_big = make_ape(ApeShape{});
    descriptor_too_big[8] = '\xFF';
    descriptor_too_big[9] = '\x7F';
    EXPECT_EQ(open(descriptor_too_big), -1);
    // A missing file answers -2, apart from the -1 for a bad header. A read without a handle gives
    // -4, and operation 1 gives -2.
    init = audio_dmx_test_init("/nand2/none.ape", cb);
    EXPECT_EQ(SOC_APE_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), -2);
    void* none = nullptr;
    AudioDmxOutput out{};
    EXPECT_EQ(SOC_APE_DMX(AUDIO_DMX_NEXT_FRAME, &none, nullptr, &out), -4);
    EXPECT_EQ(SOC_APE_DMX(1, &none, nullptr, nullptr), -2);
}

TEST_F(ApeDemuxer, WindowsSlideOverTheStream)
{
    ApeShape s;
    // 40 frames of 1000 bytes take three windows of 14336 bytes to get through.
    s.frames = 40;
    uint32_t first = 0;
    std::string bytes = make_ape(s, &first);
    ASSERT_EQ(open(bytes), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(window(&out, 0, 0), 0);
    EXPECT_EQ(out.length, 14336);
    EXPECT_EQ(out.last_frame, 0);
    EXPECT_EQ(out.timestamp, 0);
    EXPECT_EQ(out.extra, 0);
    EXPECT_EQ(std::memcmp(out.data, bytes.data() + first, 14336), 0);
    // The decoder left 336 bytes and made 4410 samples: they move to the front.
    ASSERT_EQ(window(&out, 336, 4410), 0);
    EXPECT_EQ(out.length, 14336);
    EXPECT_EQ(std::memcmp(out.data, bytes.data() + first + 14000, 14336), 0);
    EXPECT_EQ(out.timestamp, 0);  // not yet the samples of the window just decoded
    // The stamp trails by one call: the 4410 samples reported with the previous window show up now
    // as 100 ms, those passed with this call not yet.
    ASSERT_EQ(window(&out, 0, 4410), 0);
    EXPECT_EQ(out.timestamp, 100);
    // The file ends inside this window.
    EXPECT_EQ(out.last_frame, 1);
    // The window starts at 28336 of 40000 data bytes, so 11664 are left. Nothing remains after
    // them, and the next call returns -1.
    EXPECT_EQ(out.length, static_cast<int>(bytes.size() - (first + 14000 + 14336)));
    EXPECT_EQ(window(&out, 0, 0), -1);
}

TEST_F(ApeDemuxer, SeeksLandOnFrames)
{
    ApeShape s;  // frames of 100 ms
    uint32_t first = 0;
    std::string bytes = make_ape(s, &first);
    ASSERT_EQ(open(bytes), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(seek(200, 0, &out), 0);  // relative, from the start
    EXPECT_EQ(out.timestamp, 200);
    ASSERT_EQ(window(&out, 0, 0), 0);
    // The window after a seek opens with 12 bytes for the decoder: a magic number, the frame index
    // and a skip value. Stream data fills the other 14324, starting at frame 2, which is 2000
    // bytes into the frames.
    EXPECT_EQ(rd32(out.data), APE_SEEK_HEADER_MAGIC);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), 4), "KEES");
    EXPECT_EQ(rd32(out.data + 4), 2u);
    EXPECT_EQ(rd32(out.data + 8), 3u);  // frame aligned: skip value 3
    EXPECT_EQ(out.length, 14336);
    EXPECT_EQ(std::memcmp(out.data + 12, bytes.data() + first + 2000, 14324), 0);
    // From 200 ms this is a plain forward seek: 13230 samples are exactly the start of frame 3.
    // The same target given again from there must move on.
    ASSERT_EQ(seek(300, 1, &out), 0);
    EXPECT_EQ(out.timestamp, 300);
    ASSERT_EQ(seek(300, 1, &out), 0);  // forward from a frame's first sample: the next frame
    EXPECT_EQ(out.timestamp, 400);
    // Going backward, the target is rounded down to the frame that holds it: 250 ms lies in frame
    // 2, which starts at 200.
    ASSERT_EQ(seek(250, 1, &out), 0);  // backward
    EXPECT_EQ(out.timestamp, 200);
    ASSERT_EQ(seek(0, 1, &out), 0);
    EXPECT_EQ(out.timestamp, 0);
    ASSERT_EQ(window(&out, 0, 0), 0);
    EXPECT_EQ(rd32(out.data + 4), 0u);
    ASSERT_EQ(seek(1900, 1, &out), 0);
    EXPECT_EQ(out.timestamp, 1900);
    ASSERT_EQ(window(&out, 0, 0), 0);
    EXPECT_EQ(out.length, 12 + 1000);  // the file ends in this window
    EXPECT_EQ(out.last_frame, 1);
    // The stream ends at 1950 ms, so this target fails, and the caller's stamp must survive the
    // failure.
    EXPECT_EQ(seek(2500, 1, &out), -1);
    EXPECT_EQ(out.timestamp, 1900);  // unchanged
}

TEST_F(ApeDemuxer, ASeekTableBeyondTheFirstWindowIsReadFromTheFile)
{
    ApeShape s;
    // With 441 blocks a frame lasts 10 ms, so 45000 ms is frame 4500. Its entry is at 76 + 4 *
    // 4500 = 18076, behind the first 14336 bytes, so the seek depends on a part of the table that
    // the first window cannot hold.
    s.frames = 5000;  // a 20000-byte table
    s.blocks_per_frame = 441;
    s.final_blocks = 441;
    s.frame_bytes = 8;
    uint32_t first = 0;
    std::string bytes = make_ape(s, &first);
    ASSERT_GT(first, 14336u);
    ASSERT_EQ(open(bytes), 0);
    EXPECT_EQ(SOC_APE_DMX_GetLayout()->seek_entries, 5000);
    AudioDmxOutput out{};
    ASSERT_EQ(seek(45000, 1, &out), 0);
    ASSERT_EQ(window(&out, 0, 0), 0);
    EXPECT_EQ(rd32(out.data + 4), 4500u);
    EXPECT_EQ(rd32(out.data + 12), 4500u);  // the frame's own bytes
}

TEST_F(ApeDemuxer, DamagedSeekEntriesAndMissingTablesFailSeeks)
{
    ApeShape s;
    // Without table entries the file still opens; seeking is what fails.
    s.table_entries = 0;
    ASSERT_EQ(open(make_ape(s)), 0);
    AudioDmxOutput out{};
    EXPECT_EQ(seek(500, 1, &out), -1);
    s = ApeShape{};
    std::string bytes = make_ape(s);
    // Entry 5 points far beyond the file.
    size_t entry5 = 52 + 24 + 5 * 4;
    bytes.replace(entry5, 4, le32(0x7FFFFFF0));
    ASSERT_EQ(open(bytes), 0);
    // 500 ms needs frame 5 and its spoiled offset, while 400 ms uses the intact entry 4. One bad
    // entry thus costs the seeks to that frame, not the whole table.
    EXPECT_EQ(seek(500, 1, &out), -1);
    EXPECT_EQ(seek(400, 1, &out), 0);
}

}  // namespace
