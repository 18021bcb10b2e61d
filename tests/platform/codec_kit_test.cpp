// The codec kit stand-in: APE frame cutting over the demuxer's window, the
// LATM parser, ADIF streams, BSAC, and seeking and skimming through the
// container adapters.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_ape_feeder.h"
#include "platform/codec_kit/kit_frames.h"

#include "common_api/cdk/src/container/audio/ape_dmx.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The braces pick the character-list constructor, so this is two bytes, low byte first, even when
// one is zero.
std::string le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The top byte is widened before its shift, because shifting a promoted int into the sign bit
// would be unsound for values from 0x80 up.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Writes bit fields with the highest bit first, as the AAC headers below are laid out. A byte is
// appended as zero when its first bit is due, so put(2, 5) on an empty writer leaves 00010
// followed by three zero bits.
struct Bits {
    std::string out;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                out.push_back('\0');
            if ((v >> i) & 1)
                out.back() = static_cast<char>(out.back() | (1 << (7 - used % 8)));
            ++used;
        }
    }
    // Moves on to the next byte boundary, for example from 13 to 16, and stays put when already on
    // one. The skipped bits are zero because the byte was appended as zero.
    void align() { used = (used + 7) / 8 * 8; }
};

// ---- APE ---------------------------------------------------------------------------
// An APE file (descriptor layout) with frames of the given sizes, each filled
// with its index, and `tail` bytes behind the audio.
std::string ape_file(const std::vector<uint32_t>& sizes, uint32_t blocks_per_frame, uint32_t final_blocks,
                     std::vector<uint32_t>* starts, size_t tail = 0)
{
    uint32_t n = static_cast<uint32_t>(sizes.size());
    // The descriptor takes 52 bytes, the header 24 and the seek table 4 per frame, so six frames
    // put the first one at offset 100.
    uint32_t first = 52 + 24 + 4 * n;
    uint64_t data = 0;
    for (uint32_t s : sizes)
        data += s;
    std::string out = "MAC " + le16(3990) + le16(0) + le32(52) + le32(24) + le32(4 * n) + le32(0) +
                      le32(static_cast<uint32_t>(data)) + le32(0) + le32(0) + std::string(16, '\0');
    out += le16(2000) + le16(0) + le32(blocks_per_frame) + le32(final_blocks) + le32(n) + le16(16) + le16(2) + le32(44100);
    uint32_t pos = first;
    starts->clear();
    for (uint32_t s : sizes) {
        // The caller gets the same absolute file offsets that go into the seek table, to compare
        // packets against.
        starts->push_back(pos);
        out += le32(pos);
        pos += s;
    }
    for (uint32_t i = 0; i < n; ++i) {
        std::string body;
        while (body.size() < sizes[i])
            body += static_cast<char>('A' + i % 26);
        out += body;
    }
    return out + std::string(tail, 'T');
}

// Joins the real APE demuxer to the feeder under test. A test calls open, which hands the
// demuxer's layout to the feeder, then may seek, and collects packets with run.
class ApeFeeding : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cb = cdk_test_callbacks();
        init = audio_dmx_test_init(nullptr, cb);
    }
    void TearDown() override
    {
        // Tests that never open a file through the fixture leave the handle null and have nothing
        // to close.
        if (handle != nullptr)
            SOC_APE_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
    }
    void open(const std::string& bytes)
    {
        root.write("/nand2/f.ape", bytes);
        init.path = "/nand2/f.ape";
        ASSERT_EQ(SOC_APE_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
        // The layout comes from the demuxer's parse of the file, so it can be fetched only after
        // the open has succeeded.
        feeder.set_layout(*SOC_APE_DMX_GetLayout());
    }
    // Runs the window protocol as the reader-decoder and the APE decoder do:
    // each packet keeps the decoder busy for `calls_per_frame` calls, during
    // which it asks for no more input. Returns the packets in order.
    std::vector<kit::ApePacket> run(int calls_per_frame, int* calls = nullptr)
    {
        std::vector<kit::ApePacket> packets;
        AudioDmxInput in{};
        AudioDmxOutput out{};
        int busy = 0;
        int n = 0;
        // The bound keeps a demuxer and feeder that stop making progress from hanging the test.
        for (; n < 100000; ++n) {
            if (SOC_APE_DMX(AUDIO_DMX_NEXT_FRAME, &handle, &in, &out) != 0)
                break;
            feeder.begin(out.data, out.length);
            kit::ApePacket p;
            // A new packet is taken only when the last one is used up. With three calls per frame,
            // packets are taken on calls 0, 3, 6 and so on, and more input is asked for on calls
            // 2, 5 and 8.
            if (busy == 0 && feeder.take_frame(&p)) {
                packets.push_back(p);
                busy = calls_per_frame;
            }
            // No window follows this one, so the frames still inside it are taken at once, whether
            // or not the decoder is busy.
            if (feeder.last_window())
                while (feeder.take_frame(&p))
                    packets.push_back(p);
            if (busy > 0)
                --busy;
            // The feeder's answer goes back to the demuxer on the next call, which is how the two
            // agree on what is left of the window.
            in.remaining = feeder.finish(busy == 0);
        }
        if (calls != nullptr)
            *calls = n;
        return packets;
    }
    CdkCallbacks cb{};
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
    kit::ApeFrameFeeder feeder;
};

TEST_F(ApeFeeding, FramesAreCutFromTheSeekTableAndNoneIsLostAtTheEnd)
{
    // Frame sizes that leave the later frames off the 4-byte grid, and a final
    // frame that ends inside the last window.
    std::vector<uint32_t> sizes = {20001, 15003, 3, 40000, 9999, 777};
    std::vector<uint32_t> starts;
    std::string bytes = ape_file(sizes, 73728, 1000, &starts, 300);
    open(bytes);
    // The same file is read at three decoder speeds. The feeder is not set up again between
    // rounds, so the seek to 0 alone has to bring it back to the first frame.
    for (int calls_per_frame : {1, 7, 60}) {
        AudioDmxSeek s{0, 1};
        AudioDmxOutput o{};
        ASSERT_EQ(SOC_APE_DMX(AUDIO_DMX_SEEK, &handle, &s, &o), 0);
        std::vector<kit::ApePacket> packets = run(calls_per_frame);
        ASSERT_EQ(packets.size(), sizes.size()) << calls_per_frame;
        for (size_t k = 0; k < sizes.size(); ++k) {
            const kit::ApePacket& p = packets[k];
            // Packets start on a 4-byte grid counted from the first frame. Frame 1 starts 20001
            // bytes after it, so its skip is 1 and its packet begins at file offset 20100, one
            // byte before the frame.
            uint32_t skip = (starts[k] - starts[0]) & 3;
            uint32_t aligned = starts[k] - skip;
            EXPECT_EQ(p.frame, k);
            // A packet opens with two little-endian words: the block count, which is smaller for
            // the final frame, and the skip.
            EXPECT_EQ(rd32(p.bytes.data()), k + 1 == sizes.size() ? 1000u : 73728u);
            EXPECT_EQ(rd32(p.bytes.data() + 4), skip);
            // A packet may carry more than its frame; the comparison below then requires the
            // surplus to match the file as well.
            ASSERT_GE(p.bytes.size(), 8 + skip + sizes[k]) << k;
            EXPECT_EQ(std::memcmp(p.bytes.data() + 8, bytes.data() + aligned, p.bytes.size() - 8), 0) << k;
            // Each frame has its own letter, so this shows that the skip leads to this frame and
            // not to the tail of the one before.
            EXPECT_EQ(p.bytes[8 + skip], static_cast<uint8_t>('A' + k)) << k;
        }
    }
}

TEST_F(ApeFeeding, ASeekHeaderStartsAtItsFrame)
{
    std::vector<uint32_t> sizes(30, 5001);
    std::vector<uint32_t> starts;
    open(ape_file(sizes, 4410, 4410, &starts));
    // A frame of 4410 blocks at 44100 Hz lasts 100 ms, so 1250 ms lies in frame 12, which leaves
    // 18 of the 30 frames to read.
    AudioDmxSeek s{1250, 1};
    AudioDmxOutput o{};
    ASSERT_EQ(SOC_APE_DMX(AUDIO_DMX_SEEK, &handle, &s, &o), 0);
    std::vector<kit::ApePacket> packets = run(3);
    ASSERT_EQ(packets.size(), 30u - 12);
    EXPECT_EQ(packets.front().frame, 12u);
    EXPECT_EQ(packets.front().bytes[8 + ((starts[12] - starts[0]) & 3)], 'A' + 12);
    EXPECT_EQ(packets.back().frame, 29u);
}

TEST_F(ApeFeeding, TheDecoderEndsOnDamagedFrames)
{
    std::vector<uint32_t> sizes(8, 3000);
    std::vector<uint32_t> starts;
    // The headers and seek table are well formed while the frame bodies are repeated letters, so
    // initialisation succeeds and decoding has to cope.
    root.write("/nand2/bad.ape", ape_file(sizes, 4410, 4410, &starts));
    DecodedTrack t = decode_track_reader("/nand2/bad.ape", 5000);
    EXPECT_EQ(t.codec_index, 15);
    EXPECT_EQ(t.init_result, 0);
    EXPECT_LT(t.frames, 5000);  // it came to an end
}

// ---- AAC ---------------------------------------------------------------------------
TEST(LatmParser, RecognisesTransportStreamsAndHandsOutAdtsFrames)
{
    std::string adts = read_file(test_media("aac.adts"));
    std::string loas = read_file(test_media("aac.latm"));
    ASSERT_FALSE(adts.empty());
    ASSERT_FALSE(loas.empty());
    // Both transports must give the same results, including an ADTS frame as output when the input
    // was LOAS.
    for (const std::string* stream : {&adts, &loas}) {
        int rate = 0, channels = 0;
        // Without a configuration the rate and channel count can be known only once a frame is
        // parsed, so both variables must outlive the parser.
        void* p = latm_parser_init(nullptr, 0, &rate, &channels, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(latm_parser_get_header_type(p), 1);
        uint8_t* frame = nullptr;
        int len = 0;
        ASSERT_EQ(latm_parser_get_frame(p, reinterpret_cast<const uint8_t*>(stream->data()), 1536, &frame, &len, 0), 0);
        // More than the 7 bytes of an ADTS header, so the frame carries audio.
        EXPECT_GT(len, 7);
        EXPECT_EQ(kit::adts_frame_length(frame, len) > 0, true);
        // The type moves from 1 to 2 once a transport stream has been recognised.
        EXPECT_EQ(latm_parser_get_header_type(p), 2);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(channels, 2);
        latm_parser_close(p);
    }
    // Null result pointers are accepted. An MP3 stream must then yield no frame and leave the type
    // at 1.
    void* p = latm_parser_init(nullptr, 0, nullptr, nullptr, nullptr);
    std::string mp3 = read_file(test_media("cbr.mp3"));
    uint8_t* frame = nullptr;
    int len = 0;
    latm_parser_get_frame(p, reinterpret_cast<const uint8_t*>(mp3.data()), 4000, &frame, &len, 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(latm_parser_get_header_type(p), 1);
    latm_parser_close(p);
}

TEST(LatmParser, RawMuxElementsWithAGivenConfiguration)
{
    std::string adts = read_file(test_media("aac.adts"));
    int first_len = kit::adts_frame_length(reinterpret_cast<const uint8_t*>(adts.data()), 7);
    ASSERT_GT(first_len, 7);
    Bits config;  // StreamMuxConfig: version 0, one program, AAC-LC 44100 stereo, frame length type 0
    config.put(0, 1);
    config.put(1, 1);
    // These three fields hold a count less one, so zeros mean one subframe, one program and one
    // layer.
    config.put(0, 6);
    config.put(0, 4);
    config.put(0, 3);
    config.put(2, 5);
    config.put(4, 4);
    config.put(2, 4);
    config.put(0, 3);
    // Frame length type 0 makes each element carry its own length, which is why the loop below
    // writes one before the payload.
    config.put(0, 3);
    config.put(0xFF, 8);
    config.put(0, 1);
    config.put(0, 1);
    int rate = 0, channels = 0;
    void* p = latm_parser_init(reinterpret_cast<const uint8_t*>(config.out.data()), static_cast<int>(config.out.size()),
                               &rate, &channels, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    // The raw data block without its 7-byte ADTS header.
    int payload = first_len - 7;
    Bits element;
    // The length is a run of 255s closed by a smaller byte: 600 becomes 255, 255, 90. An exact
    // multiple needs a closing zero, so 255 becomes 255, 0, and the loop ends only after writing a
    // byte below 255.
    for (int n = payload; ; n -= 255) {
        element.put(n >= 255 ? 255 : static_cast<uint32_t>(n), 8);
        if (n < 255)
            break;
    }
    for (int i = 0; i < payload; ++i)
        element.put(static_cast<uint8_t>(adts[7 + i]), 8);
    uint8_t* frame = nullptr;
    int len = 0;
    ASSERT_EQ(latm_parser_get_frame(p, reinterpret_cast<const uint8_t*>(element.out.data()),
                                    static_cast<int>(element.out.size()), &frame, &len, 0),
              0);
    // The parser puts an ADTS header back, so the frame is as long as the one the payload came
    // from.
    ASSERT_EQ(len, first_len);
    EXPECT_EQ(std::memcmp(frame + 7, adts.data() + 7, static_cast<size_t>(payload)), 0);
    EXPECT_EQ(std::memcmp(frame, adts.data(), 3), 0);  // same profile, rate and channels
    // Raw elements have no transport header to recognise, so the type stays at 1 even after a good
    // frame.
    EXPECT_EQ(latm_parser_get_header_type(p), 1);
    latm_parser_close(p);
    // An unusable configuration yields no parser, so there is nothing to close.
    EXPECT_EQ(latm_parser_init(reinterpret_cast<const uint8_t*>("\xFF\xFF"), 2, nullptr, nullptr, nullptr), nullptr);
}

// The ADTS fixture's raw data blocks behind an ADIF header.
std::string adif_from_adts(const std::string& adts)
{
    Bits h;
    for (char c : std::string("ADIF"))
        h.put(static_cast<uint8_t>(c), 8);
    h.put(0, 1);         // no copyright id
    h.put(0, 1);
    h.put(0, 1);
    h.put(1, 1);         // variable bitrate
    h.put(128000, 23);
    // The field holds the count less one. With a variable bitrate no buffer fullness follows, so
    // the element comes next.
    h.put(0, 4);         // one program configuration element
    h.put(0, 4);         // instance tag
    h.put(1, 2);         // LC
    h.put(4, 4);         // 44100
    h.put(1, 4);         // one front element
    h.put(0, 4);
    h.put(0, 4);
    h.put(0, 2);
    h.put(0, 3);
    h.put(0, 4);
    h.put(0, 1);
    h.put(0, 1);
    h.put(0, 1);
    h.put(1, 1);         // a channel pair
    h.put(0, 4);
    // The comment length must start on a byte boundary: 102 bits are written by here, which become
    // 104, and the whole header takes 14 bytes.
    h.align();
    h.put(0, 8);         // no comment
    std::string out = h.out;
    size_t pos = 0;
    while (pos + 7 <= adts.size()) {
        int len = kit::adts_frame_length(reinterpret_cast<const uint8_t*>(adts.data() + pos), 7);
        // A length of 7 or less is no usable frame, and one running past the end is cut short;
        // both end the copy, which also means pos always advances.
        if (len <= 7 || pos + static_cast<size_t>(len) > adts.size())
            break;
        out += adts.substr(pos + 7, static_cast<size_t>(len) - 7);
        pos += static_cast<size_t>(len);
    }
    return out;
}

TEST_F(DeviceRootTest, AdifStreamsDecodeLikeTheirAdtsTwin)
{
    std::string adts = read_file(test_media("aac.adts"));
    root.write("/nand2/a.adts", adts);
    root.write("/nand2/a.aac", adif_from_adts(adts));
    DecodedTrack ref = decode_track("/nand2/a.adts");
    DecodedTrack t = decode_track("/nand2/a.aac");
    EXPECT_EQ(t.container, 8);
    EXPECT_EQ(t.codec_index, 0);
    EXPECT_EQ(t.info.sample_rate, 44100);
    EXPECT_EQ(t.info.channels, 2);
    EXPECT_EQ(t.frames, ref.frames);
    // Both files hold the same raw blocks, so the samples have to be identical and not merely
    // close.
    EXPECT_EQ(t.pcm, ref.pcm);
}

TEST(Bsac, InitialisationFailsAsTheKitReportsFailures)
{
    ADecInput in{};
    in.sample_rate = 44100;
    in.channels = 2;
    ADecOutput out{};
    ADecInit init{};
    init.input = &in;
    init.output = &out;
    // A non-null start value shows that the failed initialisation itself clears the handle.
    // Closing that null handle must then succeed.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(SOC_BSAC_DEC(ADEC_INIT, &h, &init, nullptr), KIT_ERR_UNSUPPORTED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SOC_BSAC_DEC(ADEC_CLOSE, &h, nullptr, nullptr), 0);
}

// ---- Container adapters ----------------------------------------------------------------
class Adapters : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cdk_test_configure();
        cb = cdk_test_callbacks();
    }
    CdkCallbacks cb{};
    uint8_t buffer[262144];
};

TEST_F(Adapters, SeekReportsTheTimeReachedAndTheEnd)
{
    // The result of seeking beyond the end differs by container, so it is part of each case.
    struct Case {
        const char* name;
        CdmxFunc dmx;
        int beyond;
    } cases[] = {
        {"aac.m4a", cdmx_mp4, -3},
        {"wma2.wma", cdmx_asf, -1},
        {"vorbis.ogg", cdmx_ogg, -1},
    };
    for (const Case& c : cases) {
        std::string dev = std::string("/nand2/") + c.name;
        root.install(dev, test_media(c.name));
        // The calls pass no handle, so the adapter itself holds the open stream, and it is closed
        // at the end of the round.
        ASSERT_EQ(c.dmx(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb), 0) << c.name;
        CDmxInfo info{};
        c.dmx(CDMX_STREAM_INFO, nullptr, nullptr, &info);
        EXPECT_EQ(info.seekable, 1);
        EXPECT_GT(info.duration, 900);
        AudioDmxSeek s{500, 1};
        CDmxOutput out{};
        ASSERT_EQ(c.dmx(CDMX_SEEK, nullptr, &s, &out), 0) << c.name;
        // A seek lands on a packet boundary near the target, hence the tolerance; the next frame
        // must then start exactly at the time reported.
        EXPECT_NEAR(out.timestamp, 500, 80) << c.name;
        CDmxInput in{buffer, sizeof buffer, c.dmx == cdmx_asf ? 0 : 2, 0};
        CDmxOutput frame{};
        ASSERT_EQ(c.dmx(CDMX_NEXT_FRAME, nullptr, &in, &frame), 0) << c.name;
        EXPECT_EQ(frame.timestamp, out.timestamp) << c.name;
        EXPECT_EQ(frame.presentation_time, frame.timestamp);
        s = {60000, 1};
        EXPECT_EQ(c.dmx(CDMX_SEEK, nullptr, &s, &out), c.beyond) << c.name;
        c.dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    }
}

// A chunk-offset box that claims far more entries than it holds made FFmpeg
// allocate the whole table before reading it (545 MB for a 72-byte box).
TEST_F(Adapters, AnMp4WhoseChunkCountIsFarTooLargeIsRefusedWithoutItsAllocation)
{
    std::string bytes = read_file(test_media("aac.m4a"));
    // Finds the box type. Four bytes of version and flags follow it, so the big-endian entry count
    // sits 8 bytes further on.
    size_t box = bytes.find("stco");
    ASSERT_NE(box, std::string::npos);
    const uint32_t claimed = 0x040fff00;  // 68 million offsets of 8 bytes
    for (int i = 0; i < 4; ++i)
        bytes[box + 8 + i] = static_cast<char>(claimed >> (24 - 8 * i));
    root.write("/nand2/damaged.m4a", bytes);
    int opened = 0;
    size_t largest = largest_allocation_in(
        [&] { opened = cdmx_mp4(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/damaged.m4a"), &cb); });
    EXPECT_NE(opened, 0);
    if (allocation_watch_available()) {
        // The limit is 256 MiB, well below the 545 MB that the claimed table would take.
        EXPECT_LT(largest, size_t{256} << 20);
    }
    // Closing after a refused open must leave the adapter ready for the next file.
    cdmx_mp4(CDMX_CLOSE, nullptr, nullptr, nullptr);
    // The next file opens as before.
    root.install("/nand2/a.m4a", test_media("aac.m4a"));
    ASSERT_EQ(cdmx_mp4(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/a.m4a"), &cb), 0);
    cdmx_mp4(CDMX_CLOSE, nullptr, nullptr, nullptr);
}

// Packet times in milliseconds are held at the largest an int holds; the
// time where the next packet starts, that time plus a duration, overflowed.
TEST_F(Adapters, PacketTimesPastTheLargestMillisecondCountStayThere)
{
    // The tool writes straight to the host path, so the folder has to exist beforehand.
    root.make_dir("/nand2");
    // Starting 2,200,000 s in: every packet's time is past 2^31 ms.
    ToolResult made = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", test_media("pcm16.wav"),
                                "-c:a", "wmav2", "-b:a", "128k", "-output_ts_offset", "2200000", "-f", "asf",
                                root.host("/nand2/late.wma")});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(cdmx_asf(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/late.wma"), &cb), 0);
    CDmxInput in{buffer, sizeof buffer, 0, 0};
    CDmxOutput frame{};
    int frames = 0;
    // The start is at 2,200,000,000 ms, above the int limit of 2,147,483,647, so each of the five
    // packets reports that limit.
    for (; frames < 5 && cdmx_asf(CDMX_NEXT_FRAME, nullptr, &in, &frame) == 0; ++frames)
        EXPECT_EQ(frame.timestamp, INT32_MAX);
    EXPECT_EQ(frames, 5);
    // A seek passes over the packets that end before its target.
    AudioDmxSeek s{500, 1};
    CDmxOutput reached{};
    // The first packet already ends after 500 ms, so it is the one reached. Had its end time
    // wrapped to a negative number, it would count as ending before the target and be passed over.
    EXPECT_EQ(cdmx_asf(CDMX_SEEK, nullptr, &s, &reached), 0);
    EXPECT_EQ(reached.timestamp, INT32_MAX);
    cdmx_asf(CDMX_CLOSE, nullptr, nullptr, nullptr);
}

TEST_F(Adapters, SkimmingBackwardEndsAtTheStart)
{
    root.install("/nand2/a.m4a", test_media("aac.m4a"));
    ASSERT_EQ(cdmx_mp4(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/a.m4a"), &cb), 0);
    AudioDmxSeek s{700, 1};
    CDmxOutput out{};
    ASSERT_EQ(cdmx_mp4(CDMX_SEEK, nullptr, &s, &out), 0);
    int start = out.timestamp;
    CDmxInput in{buffer, sizeof buffer, 2, 0x10000000 | 2};  // backward, factor 2
    int r = 0;
    int steps = 0;
    std::vector<int> shown;
    // The step limit guards against a skim that never ends; stopping there leaves r at 0 and fails
    // the check for -1.
    while ((r = cdmx_mp4(CDMX_NEXT_FRAME, nullptr, &in, &out)) == 0 && steps < 50) {
        shown.push_back(out.presentation_time);
        ++steps;
    }
    EXPECT_EQ(r, -1);  // the beginning was reached
    ASSERT_GE(shown.size(), 2u);
    // Skimming begins with the very frame the seek reached.
    EXPECT_EQ(shown[0], start);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]);  // the shown time only advances
    // Reaching the start does not end the stream: normal reading goes on, and the shown time again
    // equals the packet's own.
    in.skimming = 0;
    ASSERT_EQ(cdmx_mp4(CDMX_NEXT_FRAME, nullptr, &in, &out), 0);
    EXPECT_EQ(out.presentation_time, out.timestamp);
    cdmx_mp4(CDMX_CLOSE, nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

// ---- WAVE codings the kit decodes -------------------------------------------------------
struct WavParts {
    int tag = 0, channels = 0, rate = 0, block_align = 0, bits = 0;
    std::string extra, data;
};

// Walks the RIFF chunks from behind the 12-byte file header and stops at the data chunk, so the
// format has to come before it. Without a format chunk the numbers stay 0, which the caller checks
// through block_align.
WavParts split_wav(const std::string& f)
{
    WavParts w;
    size_t pos = 12;
    while (pos + 8 <= f.size()) {
        std::string id = f.substr(pos, 4);
        uint32_t size = rd32(reinterpret_cast<const uint8_t*>(f.data() + pos + 4));
        const auto* b = reinterpret_cast<const uint8_t*>(f.data() + pos + 8);
        if (id == "fmt ") {
            w.tag = b[0] | b[1] << 8;
            w.channels = b[2] | b[3] << 8;
            w.rate = static_cast<int>(rd32(b + 4));
            w.block_align = b[12] | b[13] << 8;
            w.bits = b[14] | b[15] << 8;
            // The first 18 bytes end with the size of the extra data; a plain 16-byte format has
            // none.
            if (size > 18)
                w.extra = f.substr(pos + 8 + 18, size - 18);
        } else if (id == "data") {
            w.data = f.substr(pos + 8, size);
            break;
        }
        // Chunks are padded to an even length, so one of 5 bytes moves the position on by 8 + 5 +
        // 1.
        pos += 8 + size + (size & 1);
    }
    return w;
}

// Runs once for each WAV fixture; the parameter is its file name.
class KitWavDecoder : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KitWavDecoder, AdpcmMatchesFfmpegsDecoder)
{
    std::string host = test_media(GetParam());
    WavParts w = split_wav(read_file(host));
    ASSERT_GT(w.block_align, 0);
    // The WAV demuxer refuses samples of fewer than 8 bits; the kit still decodes them.
    root.install("/nand2/adpcm.wav", host);
    cdk_test_configure();
    CdkCallbacks cb = cdk_test_callbacks();
    EXPECT_EQ(cdmx_audio(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/adpcm.wav"), &cb), -4);

    // The demuxer has refused the file, so the stream description is filled in from the parsed
    // header instead.
    CDmxInfo info{};
    info.codec_tag = w.tag;
    info.sample_rate = w.rate;
    info.channels = w.channels;
    info.bits_per_sample = w.bits;
    info.block_align = w.block_align;
    // Points into w.extra, so w has to stay alive and unchanged while the decoder is in use.
    info.extra_data = reinterpret_cast<uint8_t*>(w.extra.data());
    info.extra_size = static_cast<int>(w.extra.size());
    CdkCore* core = SOC_CDK_GetCoreAddr();
    ASSERT_EQ(cdk_adec_init(core, &info, 16, 8), 0);
    std::vector<uint8_t> data(w.data.begin(), w.data.end());
    std::vector<uint8_t> pcm(CDK_ADEC_MAX_PCM_BYTES);
    std::string out;
    size_t pos = 0;
    for (int guard = 0; pos < data.size() && guard < 100000; ++guard) {
        CDmxOutput rec{};
        rec.data = data.data() + pos;
        rec.length = static_cast<int>(data.size() - pos);
        uint32_t got = 0;
        int r = cdk_adec_decode2(core, &rec, 16, 0, pcm.data(), &got);
        ASSERT_GE(r, 0);
        // The decoder lowers rec.length to the bytes it left unread. With 1000 bytes and a
        // position of 256 it is offered 744; if 488 remain, the next position is 512.
        pos = data.size() - static_cast<size_t>(rec.length);
        // Appended before the result is tested, so output delivered along with a positive result
        // is kept.
        out.append(reinterpret_cast<const char*>(pcm.data()), got);
        if (r != 0)
            break;
    }
    cdk_adec_close(core);
    std::string codec = w.tag == 2 ? "adpcm_ms" : "adpcm_ima_wav";
    std::string ref = ffmpeg_decode_s16(host, codec);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(out.size(), ref.size());
    // Compared as a boolean because a failing EXPECT_EQ would print both sample strings.
    EXPECT_TRUE(out == ref);
}

INSTANTIATE_TEST_SUITE_P(Codings, KitWavDecoder, ::testing::Values("ima-adpcm.wav", "ms-adpcm.wav"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             // GoogleTest allows no dashes or dots in test names, so the first
                             // letter of the file name selects a short one.
                             return std::string(i.param[0] == 'i' ? "ima" : "ms");
                         });

// Written with TEST, so despite the shared name it uses neither the fixture class above nor a
// device root.
TEST(KitWavDecoder, BigEndianSamplesStayBigEndian)
{
    ADecInput in{};
    in.channels = 1;
    in.bits_per_sample = 24;
    in.sample_rate = 8000;
    ADecOutput out{};
    ADecInit init{};
    init.input = &in;
    init.output = &out;
    init.words[0] = CDK_TAG_PCM_BE;
    init.words[1] = 3;
    init.words[2] = 1;
    void* h = nullptr;
    ASSERT_EQ(SOC_WAV_DEC(ADEC_INIT, &h, &init, nullptr), 0);
    uint8_t be24[6] = {0x80, 0x00, 0x01, 0x12, 0x34, 0x56};
    uint8_t pcm[16] = {0};
    in.data = be24;
    in.length = 6;
    out.pcm = pcm;
    ASSERT_EQ(SOC_WAV_DEC(ADEC_DECODE, &h, &in, &out), 0);
    EXPECT_EQ(out.samples, 2);
    EXPECT_EQ(out.bits_per_sample, 24);
    // Each 24-bit sample becomes four bytes, still high byte first, with the sign carried into the
    // new top byte: 0x800001 gains FF and 0x123456 gains 00.
    const uint8_t expected[8] = {0xFF, 0x80, 0x00, 0x01, 0x00, 0x12, 0x34, 0x56};
    EXPECT_EQ(std::memcmp(pcm, expected, 8), 0);
    SOC_WAV_DEC(ADEC_CLOSE, &h, nullptr, nullptr);
    init.words[0] = CDK_TAG_IEEE_FLOAT;  // float is the framework's own decoder's
    EXPECT_EQ(SOC_WAV_DEC(ADEC_INIT, &h, &init, nullptr), KIT_ERR_UNSUPPORTED);
}

TEST(KitSpeechDecoders, StartAndSurviveGarbage)
{
    cdk_test_configure();
    CdkCore* core = SOC_CDK_GetCoreAddr();
    for (int tag : {CDK_TAG_AMR_NB, CDK_TAG_QCELP, CDK_TAG_EVRC, CDK_TAG_WMA_VOICE}) {
        CDmxInfo info{};
        info.codec_tag = tag;
        info.sample_rate = 8000;
        info.channels = 1;
        info.block_align = 20;
        int index = get_audio_codec_type(tag);
        int r = cdk_adec_init(core, &info, index, 2);
        if (tag == CDK_TAG_WMA_VOICE) {
            EXPECT_LT(r, 0);  // needs its format data
            // Nothing was started for this tag, so there is nothing to close.
            continue;
        }
        ASSERT_EQ(r, 0) << tag;
        std::vector<uint8_t> junk(320);
        // Seeded with the tag, so a failure comes back with the same bytes on the next run.
        std::mt19937 rng(tag);
        for (auto& b : junk)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> pcm(CDK_ADEC_MAX_PCM_BYTES);
        CDmxOutput rec{};
        rec.data = junk.data();
        rec.length = static_cast<int>(junk.size());
        uint32_t got = 0;
        // The result is left unchecked, as garbage may be refused; what counts is that the
        // reported size stays within the buffer.
        cdk_adec_decode2(core, &rec, index, 0, pcm.data(), &got);
        EXPECT_LE(got, static_cast<uint32_t>(CDK_ADEC_MAX_PCM_BYTES));
        cdk_adec_close(core);
    }
}

}  // namespace
