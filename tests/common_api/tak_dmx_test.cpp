// TAK files (made by tak-encode, proved by ffmpeg's TAK decoder) through the
// TAK reader and frame decoder: every depth and channel count against the
// source, frames per call, the CRC-24, refusals, seeks by frame headers,
// damaged frames and damaged files.
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/byte_builders.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/file_tails.h"
#include "tests/support/files.h"
#include "tests/support/heap_peak.h"
#include "tests/support/media_cache.h"
#include "tests/support/param_name.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/tak_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Little-endian, the order of the block sizes: 10 27 00 reads as 10000. It checks no bounds, so
// callers make sure that three bytes follow `at`.
uint32_t le24_at(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16;
}

// Data start (after the end-of-metadata block) and end (before an APEv2 tag).
void data_span(const std::string& f, size_t* start, size_t* end)
{
    // After the four magic bytes come blocks of one type byte, three size bytes and a payload. The
    // low seven bits of the type are compared, and 0 marks the end block.
    size_t at = 4;
    while (at + 4 <= f.size() && (static_cast<unsigned char>(f[at]) & 0x7F) != 0)
        at += 4 + le24_at(f, at + 1);
    *start = at + 4;
    *end = f.size();
    // An APEv2 footer is the last 32 bytes of the file. Its size field, 12 bytes in, counts the
    // footer and the items but not the optional header.
    if (f.size() >= 32 && f.compare(f.size() - 32, 8, "APETAGEX") == 0) {
        *end -= le24_at(f, f.size() - 20);
        // The top bit of the footer's flags says that a header is there too, which takes another
        // 32 bytes: a size of 200 then moves the end back by 232.
        if (static_cast<unsigned char>(f[f.size() - 9]) & 0x80)
            *end -= 32;
    }
}

// Builds the full expectation for one fixture. `first_bytes` is the output size expected of the
// first frame, and `seconds` has to match the fixture, because both the duration and the bit rate
// are derived from it.
ReaderCase tak_case(const char* name, int rate, int bits, int channels, int first_bytes, int seconds = 1)
{
    ReaderCase c{name,
                 [name] { return tak_fixture(name); },
                 std::string("/nand2/Music/") + name,
                 rate,
                 bits,
                 channels,
                 1000 * seconds,
                 first_bytes,
                 {}};
    std::string fixture = name;
    // tak-encode is lossless: ffmpeg's words of its source are the reference
    // (ffmpeg decoding the TAK file itself is checked on its own below).
    c.reference = [=](const std::string&) {
        // The lambdas capture by value because they run later, when the arguments of tak_case are
        // gone.
        std::string peer = tak_source_wav(fixture);
        // Mono and stereo pass through, so the source's 32-bit words are only shifted down by 8.
        // With more channels the reader delivers a stereo mix, and the reference must be mixed the
        // same way from the unshifted words.
        if (channels <= 2)
            return ffmpeg_words(peer, PeerTransform::shift_right_8);
        return tak_mixed_words(ffmpeg_words(peer, PeerTransform::none), channels, bits);
    };
    c.bit_rate = [=](const std::string& host) {
        std::string f = read_file(host);
        size_t start = 0, end = 0;
        data_span(f, &start, &end);
        // The ratio is the stored audio bytes over the bytes of plain PCM. Stereo of 16 bits at
        // 44100 Hz is 1411200 bits a second, so a file of half the size gives 705600. Metadata and
        // an APEv2 tag are left out by data_span.
        double ratio = static_cast<double>(end - start) / (double{1} * seconds * rate * channels * bits / 8);
        return static_cast<int>(ratio * rate * channels * bits);
    };
    // The mix has two words per sample whatever the file's channel count.
    if (channels > 2)
        c.word_channels = 2;
    return c;
}

// The files ffmpeg checks in one test. Files with their own parameterised row are checked there
// instead.
const char* const kAllFixtures[] = {"s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s16-mono-22k.tak",
                                    "s16-48k-t5.tak", "s16-d0.tak", "s16-d1.tak", "s16-d2.tak",
                                    "s16-3ch-44k.tak", "s16-4ch-44k.tak", "s16-5ch-44k.tak",
                                    "s24-6ch-48k.tak", "s8-6ch-22k.tak", "tagged-s16-44k.tak",
                                    "s16-f32-s4.tak", "s16-f256-s8.tak", "s24-f16-s2.tak", "s8-f12.tak",
                                    "s24-6ch-f48.tak", "s16-mono-22k-q3.tak"};

class TakDmx : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("ffmpeg"))
            GTEST_SKIP() << "needs sox and ffmpeg";
    }
    // Writes the bytes to the device root and opens them with fresh callbacks and info. An open
    // handle must be closed before the next call, since the reader stores the new one in the same
    // member.
    int open_bytes(const std::string& bytes)
    {
        root.write("/nand2/t.tak", bytes);
        cb = cdk_test_callbacks();
        init = audio_dmx_test_init("/nand2/t.tak", cb);
        info = AudioDmxInfo{};
        return KQ_TAK_DMX(AUDIO_DMX_OPEN, &handle, &init, &info);
    }
    // Returns 0 while frames come and -1 once the stream ends or a frame fails.
    int next(AudioDmxOutput* out) { return KQ_TAK_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, out); }
    void close()
    {
        // With no handle there is nothing to close, so TearDown can follow a refused open or a
        // skipped SetUp.
        if (handle != nullptr) {
            EXPECT_EQ(KQ_TAK_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
        }
    }
    void TearDown() override { close(); }

    CdkCallbacks cb{};
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
};

TEST(TakCrc, ThreeBytesAbcAndTheCheck)
{
    // The last three bytes are the CRC of the first three, stored high byte first, unlike the
    // sizes in this format.
    const uint8_t abc[] = {'a', 'b', 'c', 0x7B, 0x1C, 0xBA};
    uint32_t reg = tak_crc(abc, 3);
    EXPECT_EQ(reg, 0x7B1CBAu) << "stored as 7B 1C BA";
    // The length given to the check includes the three CRC bytes, while tak_crc above takes the
    // payload alone.
    EXPECT_EQ(tak_check_crc(abc, 6), 0);
    uint8_t bad[6];
    std::memcpy(bad, abc, 6);
    // One flipped payload bit is enough to fail the check; the copy is needed because `abc` is
    // const.
    bad[1] ^= 1;
    EXPECT_EQ(tak_check_crc(bad, 6), -1);
    EXPECT_EQ(tak_check_crc(abc, 3), -1) << "three bytes or fewer fail";
}

TEST(TakFrameSamples, TypesAndRates)
{
    // Types 0 to 3 are fractions of a second, 3/32, 1/8, 3/16 and 1/4, rounded down: 44100 * 3 /
    // 32 = 4134. Types 4 to 9 are fixed counts from 512 to 16384. The rows show two limits. 18000
    // samples for type 0 at 192 kHz is over 16384, and 2048 samples at 8000 Hz is over a quarter
    // of a second, while at 8192 Hz it is exactly that and passes.
    struct Case {
        int type, rate, samples;
    } cases[] = {
        {0, 44100, 4134}, {1, 44100, 5512}, {2, 44100, 8268}, {3, 44100, 11025}, {3, 192000, -1},
        {0, 192000, -1},  {4, 44100, 4096}, {5, 44100, 8192}, {6, 44100, -1},    {6, 96000, 16384},
        {7, 8000, 512},   {8, 8000, 1024},  {9, 8000, -1},    {9, 8192, 2048},  {4, 8000, -1},     {10, 44100, -1},
        {15, 44100, -1},  {0, 8000, 750},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tak_frame_duration_samples(c.type, c.rate), c.samples) << c.type << " at " << c.rate;
}

TEST(TakFrame, ReadsPastTheFrameGiveZerosAndFailIt)
{
    // A 13-byte frame claiming 16384 samples of mode-50 residues: the reads
    // stop at its end (the block is exactly that long, under AddressSanitizer).
    std::vector<uint8_t> bytes;
    uint64_t bit = 0;
    // Appends the low n bits of v, lowest bit first, and adds a zero byte whenever the last one is
    // full. put(0xA0FF, 16) therefore stores FF A0.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() = static_cast<uint8_t>(bytes.back() | (1u << (bit % 8)));
        }
    };
    // The sync, flags and frame number take 16 + 3 + 21 = 40 bits, so the CRC is computed over
    // exactly five full bytes.
    put(0xA0FF, 16);
    put(0, 3);
    put(0, 21);
    uint32_t reg = tak_crc(bytes.data(), bytes.size());
    // The CRC goes in high byte first, so it is written as three separate bytes; a single 24-bit
    // put would reverse them.
    put(reg >> 16 & 0xFF, 8);
    put(reg >> 8 & 0xFF, 8);
    put(reg & 0xFF, 8);
    put(0, 1);       // no sample shift
    put(0, 24);      // sample 0
    put(0, 2);       // no integration
    put(0, 3);       // one subframe
    put(0, 1);       // plain residues
    put(0, 1);       // one mode
    // This ends the frame at 64 + 38 = 102 bits, which take up 13 bytes. No residue bits follow.
    put(50, 6);
    bit = (bit + 7) & ~uint64_t{7};
    // The decoder is called without the reader, so the test fills in the stream values the frame
    // depends on. The empty context keeps leftovers of an earlier file out.
    g_tak_context = TAK_CONTEXT{};
    TakStreamInfo& ti = g_tak_context.ti;
    ti.codec = 2;
    ti.sample_rate = 96000;
    ti.bps = 24;
    ti.channels = 1;
    ti.frame_type = 6;
    ti.samples = 16384;
    ti.frame_samples = tak_frame_duration_samples(6, 96000);
    ASSERT_EQ(ti.frame_samples, 16384);
    // A vector may own spare capacity beyond its size, which would hide a read past the end. The
    // heap block has exactly the frame's length.
    auto* frame = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(frame, bytes.data(), bytes.size());
    int32_t* block = nullptr;
    // A failed frame gives no block, so the caller has nothing to free.
    EXPECT_EQ(tak_decode_frame(&g_tak_context, &block, frame, bytes.size()), -1);
    EXPECT_EQ(block, nullptr);
    std::free(frame);
    // The context is global, and the values made up here must not reach the next test.
    g_tak_context = TAK_CONTEXT{};
}

// ffmpeg decodes the file with its CRC checks on, silently, to the source's
// words, and probes the source's rate and channels.
void expect_ffmpeg_decodes_as_the_source(const std::string& name)
{
    SCOPED_TRACE(name);
    std::string host = tak_fixture(name);
    ASSERT_FALSE(host.empty());
    // With "-v error" the error stream holds nothing but errors, so an empty one means that every
    // frame passed its CRC.
    ToolResult tak =
        cached_tool_result({"ffmpeg", "-v", "error", "-err_detect", "crccheck", "-i", host, "-f", "s32le", "-"});
    ToolResult wav = cached_tool_result({"ffmpeg", "-v", "error", "-i", tak_source_wav(name), "-f", "s32le", "-"});
    EXPECT_EQ(tak.err, "") << "no CRC or decoding error";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole outputs.
    EXPECT_TRUE(tak.out == wav.out) << "ffmpeg's TAK words equal the source's";
    ToolResult probe = cached_tool_result({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=sample_rate,channels,bits_per_raw_sample", "-of", "csv=p=0", host});
    ToolResult source = cached_tool_result({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels",
                                            "-of", "csv=p=0", tak_source_wav(name)});
    // The TAK probe also lists the bit depth, so it is cut to the length of the source's line
    // without its newline: "44100,2" is compared with the start of "44100,2,16".
    EXPECT_EQ(probe.out.substr(0, source.out.size() - 1), source.out.substr(0, source.out.size() - 1));
}

TEST_F(TakDmx, FfmpegDecodesTakEncodesFilesBitForBitWithCrcChecks)
{
    for (const char* name : kAllFixtures)
        expect_ffmpeg_decodes_as_the_source(name);
}

TEST_F(TakDmx, EveryDepthRateAndChannelCountMatchesTheSource)
{
    // The last number is the first frame's output: 4134 samples * 2 channels * 4 bytes = 33072,
    // and 750 * 4 = 3000 for mono at 8000 Hz.
    const ReaderCase cases[] = {
        tak_case("s16-44k.tak", 44100, 16, 2, 33072),      tak_case("s8-mono-8k.tak", 8000, 8, 1, 3000),
        tak_case("s24-96k.tak", 96000, 24, 2, 72000),      tak_case("s16-mono-22k.tak", 22050, 16, 1, 8268),
        tak_case("s16-48k-t5.tak", 48000, 16, 2, 65536),   tak_case("s16-d0.tak", 44100, 16, 2, 33072),
        tak_case("s16-d1.tak", 44100, 16, 2, 33072),       tak_case("s16-d2.tak", 44100, 16, 2, 33072),
        tak_case("s16-3ch-44k.tak", 44100, 16, 3, 33072),  tak_case("s16-4ch-44k.tak", 44100, 16, 4, 66144),
        tak_case("s16-5ch-44k.tak", 44100, 16, 5, 66144),  tak_case("s24-6ch-48k.tak", 48000, 24, 6, 108000),
        tak_case("s8-6ch-22k.tak", 22050, 8, 6, 49608),    tak_case("tagged-s16-44k.tak", 44100, 16, 2, 33072),
        tak_case("version-2.tak", 44100, 16, 2, 33072),
        tak_case("s16-f32-s4.tak", 44100, 16, 2, 33072),   tak_case("s16-f256-s8.tak", 44100, 16, 2, 33072),
        tak_case("s24-f16-s2.tak", 96000, 24, 2, 72000),   tak_case("s8-f12.tak", 8000, 8, 1, 3000),
        tak_case("s24-6ch-f48.tak", 48000, 24, 6, 108000), tak_case("s16-mono-22k-q3.tak", 22050, 16, 1, 8268),
    };
    for (const ReaderCase& c : cases)
        expect_reader_case(KQ_TAK_DMX, root, c);
}

// Third differences, stereo modes 4-7, sample shifts, the subframe-count
// field, every predictor field, multichannel entries, metadata blocks,
// frame size types, tools drawn per frame and raw last frames: ffmpeg's
// words and ours both equal the source's.
struct CodingPathRow {
    // `type` is the frame size type the file was encoded with. The test derives the first frame's
    // size from it, so it has to match the fixture.
    const char* name;
    int rate, bits, channels, type;
};
// Higher rates need a fixed type: 3/32 of a second at 176400 Hz would be 16537 samples, over the
// limit of 16384, so that row uses type 4. The raw-last rows have 8200 samples, which are 16
// frames of 512 and a last one of only 8.
const CodingPathRow kCodingPaths[] = {
    {"s16-l3.tak", 44100, 16, 2, 0},         {"s16-d4.tak", 44100, 16, 2, 0},
    {"s16-d5.tak", 44100, 16, 2, 0},         {"s16-d6.tak", 44100, 16, 2, 0},
    {"s16-d7.tak", 44100, 16, 2, 0},         {"s24-d5-l3.tak", 96000, 24, 2, 0},
    {"s24-d7-l3.tak", 96000, 24, 2, 0},      {"s24-wasted.tak", 44100, 24, 2, 0},
    {"s16-wasted-quiet.tak", 44100, 16, 2, 0}, {"s16-count2.tak", 44100, 16, 2, 0},
    {"s16-full-f32.tak", 44100, 16, 2, 0},   {"s24-full-f256.tak", 96000, 24, 2, 0},
    {"s8-full-f12.tak", 8000, 8, 1, 0},      {"s16-3ch-M.tak", 44100, 16, 3, 0},
    {"s16-4ch-M.tak", 44100, 16, 4, 0},      {"s8-5ch-M.tak", 22050, 8, 5, 0},
    {"s24-6ch-M.tak", 48000, 24, 6, 0},      {"s16-blocks.tak", 44100, 16, 2, 0},
    {"s16-44k-t1.tak", 44100, 16, 2, 1},     {"s16-44k-t2.tak", 44100, 16, 2, 2},
    {"s16-44k-t3.tak", 44100, 16, 2, 3},     {"s16-48k-t4.tak", 48000, 16, 2, 4},
    {"s24-96k-t6.tak", 96000, 24, 2, 6},     {"s16-22k-t7.tak", 22050, 16, 2, 7},
    {"s16-32k-t8.tak", 32000, 16, 2, 8},     {"s16-44k-t9.tak", 44100, 16, 1, 9},
    {"rot-s16-44k.tak", 44100, 16, 2, 0},    {"rot-s24-96k.tak", 96000, 24, 2, 0},
    {"rot-s8-11k.tak", 11025, 8, 1, 0},      {"rot-s16-6k.tak", 6000, 16, 2, 0},
    {"rot-s16-32k.tak", 32000, 16, 2, 0},    {"rot-s16-37k8.tak", 37800, 16, 2, 0},
    {"rot-s16-88k.tak", 88200, 16, 2, 0},    {"rot-s16-176k.tak", 176400, 16, 2, 4},
    {"rot-s24-192k.tak", 192000, 24, 2, 6},  {"rot-6ch-M.tak", 48000, 16, 6, 0},
    {"rot-quiet-w.tak", 44100, 16, 2, 0},    {"raw-last-s16.tak", 8200, 16, 2, 7},
    {"raw-last-s24-mono.tak", 8200, 24, 1, 7},
};

// GoogleTest finds this by the argument's namespace and prints the file's name in failures, not
// the bytes of the struct.
void PrintTo(const CodingPathRow& r, std::ostream* os) { *os << r.name; }

// One test per row: each encodes and decodes its own file.
class TakCodingPath : public TakDmx, public ::testing::WithParamInterface<CodingPathRow> {};

TEST_P(TakCodingPath, DecodesLikeFfmpegAndTheSource)
{
    const CodingPathRow& r = GetParam();
    expect_ffmpeg_decodes_as_the_source(r.name);
    const int frame = tak_frame_duration_samples(r.type, r.rate);
    // Up to stereo the size is samples * channels * 4 bytes. Above that it is samples * 8 for each
    // whole pair of channels, so five channels count as two pairs: 4134 * 8 * 2 = 66144. Three
    // channels count as one.
    const int first = r.channels <= 2 ? frame * r.channels * 4 : frame * 8 * (r.channels / 2);
    int seconds = 1;
    // These fixtures last two seconds. With the default of one, the expected duration and bit rate
    // would be wrong.
    for (const char* two_seconds : {"s16-wasted-quiet.tak", "rot-s16-44k.tak", "rot-quiet-w.tak"})
        if (std::string(r.name) == two_seconds)
            seconds = 2;
    ReaderCase c = tak_case(r.name, r.rate, r.bits, r.channels, first, seconds);
    expect_reader_case(KQ_TAK_DMX, root, c);
}

// Test names may hold only letters, digits and underscores, so the file names, with their dots and
// dashes, go through test_case_name.
INSTANTIATE_TEST_SUITE_P(Rows, TakCodingPath, ::testing::ValuesIn(kCodingPaths),
                         [](const ::testing::TestParamInfo<CodingPathRow>& i) { return test_case_name(i.param.name); });

TEST_F(TakDmx, ResiduePartsFollowTheRatesUnit)
{
    // The unit of residue parts is base x 2^max(0, 3 - rate / 11025), base
    // the rate / 512 rounded up to a multiple of 4. ffmpeg 5.1 agrees but for
    // 33075 to 44099 Hz, where it reads twice that unit, so its check there
    // runs on files of one mode a subframe; ours decodes both.
    struct Row {
        // For 22050 Hz, 22050 / 512 is just over 43, which rounds up to a base of 44, and the
        // doubling for 22050 / 11025 = 2 gives a uval of 88. `scale` is twice the base at every
        // rate here. The division is a whole-number one, so the step from 2 to 3 falls between
        // 33074 and 33075 Hz, where uval drops from 136 to 68 while scale stays at 136.
        const char* name;
        int rate, uval, scale;
        bool ffmpeg_reads_parts;
    } rows[] = {
        {"parts-6000.tak", 6000, 96, 24, true},     {"parts-11025.tak", 11025, 96, 48, true},
        {"parts-22050.tak", 22050, 88, 88, true},   {"parts-32000.tak", 32000, 128, 128, true},
        {"parts-33074.tak", 33074, 136, 136, true}, {"parts-33075.tak", 33075, 68, 136, false},
        {"parts-37800.tak", 37800, 76, 152, false}, {"parts-40000.tak", 40000, 80, 160, false},
        {"parts-44099.tak", 44099, 88, 176, false}, {"parts-44100.tak", 44100, 88, 176, true},
        {"parts-48000.tak", 48000, 96, 192, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string host = tak_fixture(r.name);
        ASSERT_FALSE(host.empty());
        ASSERT_EQ(open_bytes(read_file(host)), 0);
        AudioDmxOutput out{};
        ASSERT_EQ(next(&out), 0);
        // Both values are read from the global context after one decoded frame, while the file is
        // still open.
        EXPECT_EQ(g_tak_context.uval, r.uval);
        EXPECT_EQ(g_tak_context.subframe_scale, r.scale);
        close();
        // expect_reader_case opens the file on its own, and TearDown must find no handle left from
        // the direct open.
        handle = nullptr;
        const int frame = tak_frame_duration_samples(0, r.rate);
        // A stereo sample is 8 bytes of output, hence frame * 8.
        expect_reader_case(KQ_TAK_DMX, root, tak_case(r.name, r.rate, 16, 2, frame * 8));
        if (r.ffmpeg_reads_parts)
            expect_ffmpeg_decodes_as_the_source(r.name);
    }
    // With a single mode in each subframe the disputed unit does not matter to ffmpeg, so these
    // files give the range from 33075 to 44099 Hz an outside check.
    for (const char* name : {"one-mode-33075.tak", "one-mode-44099.tak", "rot-s16-37k8.tak"})
        expect_ffmpeg_decodes_as_the_source(name);
}

TEST_F(TakDmx, FourChannelsOfAThousandAndTheLastFrameFlag)
{
    // The mix-down's figures on constant channels.
    std::string s32 = le32(1000u << 16) + le32(1000u << 16) + le32(1000u << 16) + le32(1000u << 16);
    std::string words = tak_mixed_words(s32, 4, 16);
    int32_t w[2];
    std::memcpy(w, words.data(), 8);
    // The mixed words are on the scale of the stereo ones, where a 16-bit value v becomes v * 256.
    EXPECT_EQ(w[0], -171 * 256);
    EXPECT_EQ(w[1], 999 * 256);

    ASSERT_EQ(open_bytes(read_file(tak_fixture("s16-44k.tak"))), 0);
    EXPECT_EQ(info.codec_tag, cdk_fourcc("tBaK"));
    AudioDmxOutput out{};
    int calls = 0, last_flags = 0;
    // The limit of 100 calls ends the test even if the reader never reports the end. The loop
    // leaves on a failing call that also gets `out`, so the checks below rely on that call keeping
    // the last frame's values.
    while (next(&out) == 0 && calls < 100) {
        ++calls;
        // Summing the flag shows that one frame sets it; looking at the last frame alone would
        // miss an early one.
        last_flags += out.last_frame;
    }
    EXPECT_EQ(calls, 11) << "44100 samples in frames of 4134";
    EXPECT_EQ(last_flags, 1);
    EXPECT_EQ(out.last_frame, 1) << "the final, shorter frame says so";
    // Ten full frames hold 41340 samples, which leaves 2760 samples of 8 bytes, or 22080 bytes.
    EXPECT_EQ(out.length, (44100 - 10 * 4134) * 8);
    EXPECT_EQ(out.timestamp, 1000);
}

TEST_F(TakDmx, RefusedFiles)
{
    std::string good = read_file(tak_fixture("s16-44k.tak"));
    ASSERT_FALSE(good.empty());
    std::string bad_crc = good;
    // The first block's payload starts at byte 8, after the magic and the block header, so this
    // bit is covered by the block's CRC.
    bad_crc[10] ^= 1;
    std::string magic = good;
    magic[0] = 'T';
    // Stream information bits: codec 0-5, profile 6-9, frame type 10-13,
    // samples 14-48, data type 49-51, rate 52-69, bits 70-74, channels 75-78.
    struct Case {
        // The edits give a bit position, a width and the stored value. Stored values have an
        // offset: the rate less 6000, the depth less 8 and the channels less 1, so 12 means 20
        // bits and 6 means 7 channels. The frame type rows pair a valid type with a rate it cannot
        // have, such as 24000 samples for type 3 at 96 kHz. The edited files are refused for their
        // values and not for a stale CRC, since the two edited further down still open.
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"block CRC", bad_crc, -3},
        {"no magic", magic, -3},
        {"encoder 0x1FFFF", read_file(tak_fixture("old-encoder.tak")), -3},
        {"frame type 10", tak_edit_streaminfo(good, 10, 4, 10), -3},
        {"frame type 6 at 44.1 kHz", tak_edit_streaminfo(good, 10, 4, 6), -3},
        {"no samples", tak_edit_streaminfo(good, 14, 35, 0), -3},
        {"20 bits", tak_edit_streaminfo(good, 70, 5, 12), -3},
        {"7 channels", tak_edit_streaminfo(good, 75, 4, 6), -3},
        {"over 192 kHz", tak_edit_streaminfo(good, 52, 18, 192001 - 6000), -3},
        {"frame type 15", tak_edit_streaminfo(good, 10, 4, 15), -3},
        {"frame type 0 at 192 kHz", tak_edit_streaminfo(good, 52, 18, 192000 - 6000), -3},
        {"frame type 3 at 96 kHz", tak_edit_streaminfo(tak_edit_streaminfo(good, 52, 18, 96000 - 6000), 10, 4, 3), -3},
        {"frame type 9 at 8 kHz", tak_edit_streaminfo(tak_edit_streaminfo(good, 52, 18, 8000 - 6000), 10, 4, 9), -3},
        {"header only", good.substr(0, 4), -3},
        {"empty", "", -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_bytes(c.bytes), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
        }
        close();
        // tak_fd is shared by all opens, so a refusal that left it set would carry over into the
        // next case.
        EXPECT_EQ(tak_fd, -1) << c.name << ": nothing stays open";
    }
    // Opened, but no frame decodes: the stream ends at once.
    for (auto [name, bytes] : {std::pair<const char*, std::string>{"data type 1", tak_edit_streaminfo(good, 49, 3, 1)},
                               {"codec 3", tak_edit_streaminfo(good, 0, 6, 3)}}) {
        // Opening accepts these values and leaves the refusal to the frame decoder, so a caller
        // sees a successful open and then no audio.
        ASSERT_EQ(open_bytes(bytes), 0) << name;
        AudioDmxOutput out{};
        EXPECT_EQ(next(&out), -1) << name;
        close();
    }
}

// A metadata block inserted before the end-of-metadata block; `crc` adds a
// valid CRC-24 after the payload.
std::string with_block(const std::string& file, int type, const std::string& payload, bool crc)
{
    size_t start = 0, end = 0;
    // The data starts right after the end block's four header bytes, so start - 4 is where that
    // block begins and where the new one goes in.
    data_span(file, &start, &end);
    std::string body = payload;
    if (crc) {
        uint32_t reg = tak_crc(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        // The CRC is stored high byte first and counts towards the block size: an MD5 of 16 bytes
        // makes a block of 19.
        body += std::string{static_cast<char>(reg >> 16), static_cast<char>(reg >> 8), static_cast<char>(reg)};
    }
    // The first three bytes of the little-endian word are the 24-bit size.
    std::string block = std::string(1, static_cast<char>(type)) + le32(static_cast<uint32_t>(body.size())).substr(0, 3);
    return file.substr(0, start - 4) + block + body + file.substr(start - 4);
}

// The payload is eight bytes: the position in five, lowest first, then the size in three. A
// position of 1 << 39 sets just the top bit of the fifth byte.
std::string last_frame_payload(uint64_t position, uint32_t size)
{
    std::string p = le32(static_cast<uint32_t>(position)) + std::string(1, static_cast<char>(position >> 32));
    return p + le32(size).substr(0, 3);
}

TEST_F(TakDmx, MetadataBlocksAreCheckedSkippedOrRefused)
{
    std::string good = read_file(tak_fixture("s16-44k.tak"));
    ASSERT_FALSE(good.empty());
    std::string reference = ffmpeg_words(tak_source_wav("s16-44k.tak"), PeerTransform::shift_right_8);
    size_t start = 0, end = 0;
    data_span(good, &start, &end);
    // Frame 5's header (flags 0: sync, flags and number, then its CRC) with
    // the metadata flag: frame 4 then runs into frame 6 and fails.
    std::string metadata_flag = good;
    // The number 5 sits above three flag bits, so its byte is 5 << 3 = 0x28. The length is passed
    // because the text holds zero bytes, and the search starts at the audio to keep metadata out.
    size_t frame5 = good.find(std::string("\xFF\xA0\x28\x00\x00", 5), start);
    ASSERT_NE(frame5, std::string::npos);
    // Five bytes could turn up by chance inside a frame; a valid CRC over all eight shows that
    // this is a header.
    ASSERT_EQ(tak_check_crc(reinterpret_cast<const uint8_t*>(good.data()) + frame5, 8), 0);
    // 0x04 is the third flag bit. The CRC is then made anew, so the header is judged by its flag
    // and not by a CRC that no longer fits.
    metadata_flag[frame5 + 2] = static_cast<char>(metadata_flag[frame5 + 2] | 0x04);
    uint32_t reg = tak_crc(reinterpret_cast<const uint8_t*>(metadata_flag.data()) + frame5, 5);
    metadata_flag[frame5 + 5] = static_cast<char>(reg >> 16);
    metadata_flag[frame5 + 6] = static_cast<char>(reg >> 8);
    metadata_flag[frame5 + 7] = static_cast<char>(reg);
    const std::string md5(16, '\x5A');
    std::string bad_md5_crc = with_block(good, 6, md5, true);
    // Counting back over the unchanged rest of the file lands on the last byte of the inserted
    // block, which belongs to its CRC.
    bad_md5_crc[bad_md5_crc.size() - (good.size() - (start - 4)) - 1] ^= 1;
    // A footer of the right 32 bytes whose size is far larger than the file. It cannot be set
    // aside as a tag, so it stays behind the last frame and that frame is lost.
    std::string tag_beyond = good + "APETAGEX" + le32(2000) + le32(0x7FFFFFF0u) + le32(0) + le32(0) + std::string(8, '\0');
    // Ordered by how much of the track plays: nothing, all 11 frames, the 10 full ones, or frames
    // 0 to 3.
    enum Expect { refused, whole, until_the_last_frame, until_frame_4 };
    struct Case {
        const char* name;
        std::string bytes;
        Expect expect;
    } cases[] = {
        {"MD5 block", with_block(good, 6, md5, true), whole},
        {"MD5 block of 17 bytes", with_block(good, 6, md5 + "x", true), refused},
        {"MD5 block CRC", bad_md5_crc, refused},
        {"seek table, wave data, padding, type 8 and 127 skipped",
         with_block(with_block(with_block(with_block(with_block(good, 2, "\x01\x02\x03", false), 3, "RIFF", false), 5,
                                          std::string(40, '\0'), false),
                               8, "??", false),
                    127, "", false),
         whole},
        {"last frame block of 7 bytes", with_block(good, 7, last_frame_payload(0, 0).substr(0, 7), true), refused},
        {"last frame block CRC", with_block(good, 7, last_frame_payload(0, 0), false) + "", refused},
        {"last frame block beyond the file", with_block(good, 7, last_frame_payload(uint64_t{1} << 39, 100), true),
         whole},
        {"last frame block before the data", with_block(good, 7, last_frame_payload(0, 0), true), whole},
        {"encoder block of 3 bytes", with_block(good, 4, "", true), refused},
        {"stream information of 3 bytes", with_block(good, 1, "", true), refused},
        {"tag larger than the audio", tag_beyond, until_the_last_frame},
        {"metadata flag in a frame header", metadata_flag, until_frame_4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/nand2/m.tak", c.bytes);
        // Refused files are opened directly because the handle and tak_fd are checked; the others
        // go through the reader harness, which collects their words.
        if (c.expect == refused) {
            EXPECT_EQ(open_bytes(c.bytes), -3);
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(tak_fd, -1);
            continue;
        }
        ReaderRun run = run_reader(KQ_TAK_DMX, "/nand2/m.tak", {ReaderStep::to_end(100)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_TRUE(run.ended_every_read);
        std::string words = run.words();
        if (c.expect == whole) {
            EXPECT_TRUE(words == reference) << words.size() << " of " << reference.size() << " bytes";
        } else {
            // The files that end early still deliver whole frames of 33072 bytes, and these must
            // equal the start of the reference.
            EXPECT_EQ(words.size(), (c.expect == until_frame_4 ? 4u : 10u) * 33072) << "the frames before it";
            EXPECT_TRUE(reference.compare(0, words.size(), words) == 0);
        }
    }
}

TEST_F(TakDmx, SeeksLandOnTheTargetsFrameWithTheSourcesWordsFromThere)
{
    for (const char* name : {"s16-20s.tak", "quiet-20s.tak"}) {
        ReaderCase c = tak_case(name, 44100, 16, 2, 33072);
        c.duration = 20000;
        for (int target : {1, 999, 5000, 7777, 10000, 14999, 19999, 20000}) {
            // The first sample of the frame that holds the target. 5000 ms is sample 220500, which
            // lies in frame 53, starting at 219102. The full duration of 20000 ms still falls into
            // the last frame, number 213.
            int64_t frame = int64_t{target} * 44100 / 1000 / 4134 * 4134;
            SCOPED_TRACE(std::string(name) + " " + std::to_string(target));
            std::string host = c.fixture();
            root.install(c.dev, host);
            std::string reference = c.reference(host);
            // Three frames are read first, so calls 0 to 2 are frames, call 3 is the seek and the
            // audio from the target starts at call 4. The seek therefore leaves from inside the
            // file, not from its start.
            ReaderRun run = run_reader(KQ_TAK_DMX, c.dev, {ReaderStep::next(3), ReaderStep::seek(target, 1),
                                                           ReaderStep::to_end(100000)});
            ASSERT_GE(run.calls.size(), 4u);
            EXPECT_EQ(run.calls[3].result, 0);
            // The reported time is cut to whole seconds: a seek to 7777 ms says 7000, although the
            // audio starts at the target's frame.
            EXPECT_EQ(run.calls[3].timestamp, static_cast<int>(int64_t{target} * 44100 / 1000 / 44100 * 1000));
            std::string after = run.words_after(4);
            EXPECT_TRUE(after == reference.substr(static_cast<size_t>(frame) * 8))
                << "from frame " << frame / 4134 << ": " << after.size() << " bytes, "
                << reference.size() - static_cast<size_t>(frame) * 8 << " expected";
        }
    }
    ReaderCase c = tak_case("s16-20s.tak", 44100, 16, 2, 33072);
    root.install(c.dev, c.fixture());
    // The reference comes from the source alone and ignores the path, so an empty one will do.
    std::string reference = c.reference("");
    // From the end and the middle back to the start, and relative.
    ReaderRun run = run_reader(KQ_TAK_DMX, c.dev,
                               {ReaderStep::seek(19000, 1), ReaderStep::next(1), ReaderStep::seek(0, 1),
                                ReaderStep::next(1), ReaderStep::seek(10000, 1), ReaderStep::seek(-20000, 0),
                                ReaderStep::next(1), ReaderStep::seek(20001, 1)});
    // Each step here makes one call, so the indexes follow the list above: call 3 is the frame
    // after the seek to 0.
    EXPECT_TRUE(run.calls[3].words == reference.substr(0, 33072)) << "0 is the data start";
    EXPECT_EQ(run.calls[4].timestamp, 10000) << "frame 106";
    // A second argument of 0 makes the seek relative. 10000 - 20000 lies before the start, and the
    // reader stops at 0 and does not refuse.
    EXPECT_EQ(run.calls[5].timestamp, 0);
    EXPECT_TRUE(run.calls[6].words == reference.substr(0, 33072));
    EXPECT_EQ(run.calls[7].result, -1) << "beyond the duration";
}

TEST_F(TakDmx, SeeksIntoTheLastFramesFromAnywhereLandOnTheTarget)
{
    // Equal frames (the last one too) and a long silent passage: estimates
    // by bytes overshoot the last header or stall in the silence. From the
    // start, a quarter in, the middle and near the end, every target lands on
    // its frame with the source's words from there.
    for (const char* name : {"equal-1500.tak", "quiet-1500.tak"}) {
        // 96 seconds at 8000 Hz are 768000 samples, or exactly 1500 frames of 512, so the last
        // frame is as long as the others.
        ReaderCase c = tak_case(name, 8000, 16, 2, 4096, 96);
        std::string host = c.fixture();
        ASSERT_FALSE(host.empty());
        root.install(c.dev, host);
        std::string reference = c.reference(host);
        ASSERT_EQ(reference.size(), 1500u * 512 * 8);
        // -1 stands for no earlier seek, so the target is sought straight after opening.
        for (int from : {-1, 24000, 48000, 95000}) {
            // 95936 ms is sample 767488, the very first of frame 1499, the last one; 95999 ms lies
            // near its end.
            for (int target : {1000, 30000, 89800, 92000, 95000, 95936, 95999}) {
                SCOPED_TRACE(std::string(name) + " from " + std::to_string(from) + " to " + std::to_string(target));
                std::vector<ReaderStep> steps;
                if (from >= 0) {
                    steps.push_back(ReaderStep::seek(from, 1));
                    steps.push_back(ReaderStep::next(1));
                }
                // The index of the tested seek in the list of calls: 0 without the earlier seek, 2
                // with it and its frame.
                const size_t seek_call = steps.size();
                steps.push_back(ReaderStep::seek(target, 1));
                // The limit lies above the 1500 frames of the file, so a full run from the start
                // ends by itself.
                steps.push_back(ReaderStep::to_end(2000));
                ReaderRun run = run_reader(KQ_TAK_DMX, c.dev, steps);
                ASSERT_GT(run.calls.size(), seek_call + 1);
                EXPECT_EQ(run.calls[seek_call].result, 0);
                EXPECT_EQ(run.calls[seek_call].timestamp, target / 1000 * 1000);
                // Eight samples a millisecond, divided by 512 and rounded down, give the frame
                // that holds the target: 30000 ms is frame 468.
                const size_t frame = static_cast<size_t>(target) * 8 / 512;
                std::string after = run.words_after(seek_call + 1);
                EXPECT_TRUE(after == reference.substr(frame * 512 * 8))
                    << "frame " << frame << ": " << after.size() / 4096 << " frames delivered";
            }
        }
    }
}

TEST_F(TakDmx, ADamagedFrameEndsTheTrackThere)
{
    std::string host = tak_fixture("s16-20s.tak");
    std::string good = read_file(host);
    std::string reference = ffmpeg_words(tak_source_wav("s16-20s.tak"), PeerTransform::shift_right_8);
    // The header of frame 50, found by its sync bytes after the middle.
    size_t at = good.find(std::string("\xFF\xA0", 2), good.size() / 4);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    // A single flipped bit 200 bytes further on leaves the sync bytes as they are.
    bad[at + 200] ^= 0x08;
    root.write("/nand2/bad.tak", bad);
    ReaderRun run = run_reader(KQ_TAK_DMX, "/nand2/bad.tak", {ReaderStep::to_end(100000)});
    EXPECT_TRUE(run.ended_every_read);
    std::string words = run.words();
    // The reader gives out nothing of the damaged frame and does not go on with the frames behind
    // it.
    EXPECT_LT(words.size(), reference.size());
    EXPECT_EQ(words.size() % 33072, 0u) << "whole frames before the damaged one";
    EXPECT_TRUE(reference.compare(0, words.size(), words) == 0);
}

// One test for each fixture. It does not derive from TakDmx, so the test checks for the tools
// itself.
class DamagedTak : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedTak, AreRefusedOrEndedWithoutCrashOrHang)
{
    if (!tool_exists("sox") || !tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    std::string good = read_file(tak_fixture(GetParam()));
    ASSERT_FALSE(good.empty());
    std::vector<std::string> versions = damaged_versions(good);
    // Block sizes of the metadata.
    std::vector<SizeField> fields;
    // Walks the metadata as data_span does and notes where each block keeps its size. The end
    // block's field is added before the loop stops, so that one is varied too. The bound keeps the
    // four header bytes inside the file.
    for (size_t at = 4; at + 4 <= good.size();) {
        fields.push_back({at + 1, 2, false});
        if ((static_cast<unsigned char>(good[at]) & 0x7F) == 0)
            break;
        at += 4 + le24_at(good, at + 1);
    }
    // Adds files with altered block sizes to the generally damaged ones, as a wrong size sends the
    // reader to a wrong place for the next block.
    for (std::string& v : size_field_versions(good, fields))
        versions.push_back(std::move(v));
    exercise_damaged_versions(root, KQ_TAK_DMX, versions, ".tak");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedTak,
                         ::testing::Values("s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s24-6ch-48k.tak",
                                           "tagged-s16-44k.tak", "s16-blocks.tak", "rot-s24-96k.tak"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

// The frames a run delivered.
int frames_of(const ReaderRun& run)
{
    int frames = 0;
    // Counts frame calls that succeeded. Seeks and the failing call at the end of the track are in
    // the list too and must not count.
    for (const ReaderCall& c : run.calls)
        frames += c.op == AUDIO_DMX_NEXT_FRAME && c.result == 0 ? 1 : 0;
    return frames;
}

TEST_F(TakDmx, AnId3v1TagAtTheEndIsSetAsideAndTheLastFramePlays)
{
    // Alone, and behind an APEv2 tag (the order taggers write them in).
    struct Case {
        const char* name;
        // Two seconds are 88200 samples, 21 full frames of 4134 and a short one; one second gives
        // 10 and a short one.
        int seconds, frames;
    } cases[] = {{"rot-s16-44k.tak", 2, 22}, {"tagged-s16-44k.tak", 1, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderCase rc = tak_case(c.name, 44100, 16, 2, 33072, c.seconds);
        std::string host = rc.fixture();
        ASSERT_FALSE(host.empty());
        // The tag goes behind whatever the fixture ends with, so in the tagged file the APEv2
        // footer is no longer at the very end.
        std::string file = read_file(host) + id3v1_tag();
        ASSERT_EQ(id3v1_tag().size(), 128u);
        root.write("/nand2/id3v1.tak", file);
        ReaderRun run = run_reader(KQ_TAK_DMX, "/nand2/id3v1.tak", {ReaderStep::to_end(100)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_TRUE(run.ended_every_read);
        EXPECT_EQ(frames_of(run), c.frames);
        // The reference runs to the last sample, so a tag taken for audio or a dropped last frame
        // would both show.
        EXPECT_TRUE(run.words() == rc.reference(host)) << run.words().size() << " bytes";
    }
}

TEST_F(TakDmx, JunkAfterTheLastFrameIsSearchedInABoundedBuffer)
{
    if (!heap_peak_supported())
        GTEST_SKIP() << "counts allocations through the sanitizer's allocator";
    ReaderCase rc = tak_case("rot-s16-44k.tak", 44100, 16, 2, 33072, 2);
    std::string host = rc.fixture();
    ASSERT_FALSE(host.empty());
    // 16 MiB of junk against a limit of 4 MiB: a reader that loaded the rest of the file to look
    // for the next header would go over it.
    root.write("/nand2/junk.tak", read_file(host) + junk_bytes(size_t{16} << 20));
    ReaderRun run;
    size_t peak = heap_peak_during([&] {
        run = run_reader(KQ_TAK_DMX, "/nand2/junk.tak",
                         {ReaderStep::to_end(100), ReaderStep::seek(1500, 1), ReaderStep::to_end(100)});
    });
    ASSERT_EQ(run.open_result, 0);
    EXPECT_LT(peak, size_t{4} << 20) << "the reader held the junk";
    EXPECT_TRUE(run.ended_every_read);
    // The last frame has no end before the junk: the frames before it play,
    // as with any damaged end.
    const size_t frames = 21, bytes = 33072;
    std::string reference = rc.reference(host);
    // The track has 22 frames and the last is lost, which leaves 21. The seek to 1500 ms lands on
    // frame 16, and frames 16 to 20 are the other 5.
    ASSERT_EQ(frames_of(run), 21 + 5);
    // Calls 0 to 20 are the frames, call 21 is the failed one that ends the track, and call 22 is
    // the seek.
    ASSERT_EQ(run.calls[frames].result, -1);
    std::string words;
    for (size_t i = 0; i < frames; ++i)
        words += run.calls[i].words;
    EXPECT_TRUE(words == reference.substr(0, frames * bytes)) << words.size() << " bytes";
    // A seek back from the end finds its frame as in the file without junk.
    EXPECT_EQ(run.calls[frames + 1].result, 0);
    const size_t frame = 1500 * 44100 / 1000 / 4134;
    // Five frames are expected, (21 - 16) * 33072 bytes, because the last one is lost again after
    // the seek.
    EXPECT_TRUE(run.words_after(frames + 1) == reference.substr(frame * bytes, (frames - frame) * bytes));
}

}  // namespace
