// TTA1 files through the TTA reader and its decoder: ffmpeg's encoder output
// of every depth, several rates and 1 to 6 channels against ffmpeg's decoder
// (mixed down by the reader's rule above two channels), the frame layout,
// the per-call sizes, limits, seeks through the seek table, damaged frames
// and damaged files.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/tta_decoder.h"
#include "common_api/cdk/src/container/audio/tta_dmx.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/byte_builders.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/param_name.h"
#include "tests/support/reader_entry_test.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/tta_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Goes through unsigned char so that a byte of 0x80 or more is not sign-extended into the higher
// bits of the result. There is no bounds check: the caller makes sure that at + 4 bytes exist.
uint32_t le32_at(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + static_cast<size_t>(i)])) << (8 * i);
    return v;
}

// The bit rate from the file's sizes: audio bytes (without the ID3v2 tag in
// front and the APEv2 tag behind) over the decoded bytes, times the PCM rate.
int expected_bit_rate(const std::string& host, uint32_t id3, int rate, int channels, int bits)
{
    std::string f = read_file(host);
    uint32_t tag = 0;
    // The footer is the last 32 bytes of the file, with its size field 12 bytes in. The length
    // test comes first because size() - 32 would wrap on a shorter file.
    if (f.size() >= 32 && f.compare(f.size() - 32, 8, "APETAGEX") == 0)
        tag = le32_at(f, f.size() - 32 + 12);
    // The sample count sits 14 bytes into the header, after the magic (4), format, channels and
    // bits (2 each) and rate (4). Searching for the magic finds it behind an ID3v2 tag even when
    // id3 is passed as 0.
    uint32_t samples = le32_at(f, f.find("TTA1") + 14);
    // A sample takes whole bytes, (bits + 7) / 8, so 24 bits count as 3. The 64-bit product keeps
    // long streams from wrapping.
    double ratio = static_cast<double>(f.size() - id3 - tag) /
                   static_cast<double>(uint64_t{samples} * static_cast<uint64_t>(channels * ((bits + 7) / 8)));
    return static_cast<int>(static_cast<uint32_t>(ratio * rate * channels * bits));
}

// first_bytes is the size expected of the first call's output. It is in 4-byte words of the output
// channels, not of the source: 4408 bytes are 551 stereo frames or 1102 mono ones.
ReaderCase tta_case(const char* name, int rate, int bits, int channels, int first_bytes, uint32_t id3 = 0)
{
    // The lambdas keep the name pointer itself, so name has to outlive the case; the callers here
    // pass string literals.
    ReaderCase c{name,
                 [name] { return tta_fixture(name); },
                 std::string("/nand2/Music/") + name,
                 rate,
                 bits,
                 channels,
                 1000,
                 first_bytes,
                 [](const std::string& host) { return ffmpeg_words(host, PeerTransform::shift_right_8); }};
    c.bit_rate = [=](const std::string& host) { return expected_bit_rate(host, id3, rate, channels, bits); };
    // Above two channels the reader delivers a stereo mix, so the reference must be mixed as well.
    // It starts from ffmpeg's unshifted words because tta_mixed_words does its own scaling, for
    // which it is given bits.
    if (channels > 2) {
        c.word_channels = 2;
        // ffmpeg 5.1 gives 5-channel TTA no layout and fails: its decoding of
        // the encoder's source stands in.
        std::string fixture = name;
        c.reference = [=](const std::string& host) {
            std::string peer = channels == 5 ? tta_source_wav(fixture) : host;
            return tta_mixed_words(ffmpeg_words(peer, PeerTransform::none), channels, bits);
        };
    }
    return c;
}

// Hands the shared entry-point fixture this reader's function, so that the fixture's helpers such
// as open_dev, next and seek work on the TTA reader.
struct TtaReader {
    static int entry(int op, void** handle, void* a, void* b) { return KQ_TTA_DMX(op, handle, a, b); }
    static constexpr const char* scratch = "/nand2/t.tta";
};
using TtaDmx = ReaderEntryTest<TtaReader>;

TEST_F(TtaDmx, EveryDepthRateAndChannelCountMatchesFfmpeg)
{
    const ReaderCase cases[] = {
        tta_case("s8-mono-8k.tta", 8000, 8, 1, 1600),
        tta_case("s16-44k.tta", 44100, 16, 2, 4408),
        tta_case("s16-mono-44k.tta", 44100, 16, 1, 4408),
        tta_case("s24-96k.tta", 96000, 24, 2, 6400),
        tta_case("s24-48k.tta", 48000, 24, 2, 3200),
        tta_case("s16-12k.tta", 12000, 16, 2, 1200),
        tta_case("s24-mono-384k.tta", 384000, 24, 1, 25600),
        // At the entry the init block names no ID3v2 length: the tag counts as audio.
        tta_case("id3-s16-44k.tta", 44100, 16, 2, 4408),
        tta_case("s16-3ch-44k.tta", 44100, 16, 3, 2936),
        tta_case("s16-4ch-44k.tta", 44100, 16, 4, 2200),
        tta_case("s16-5ch-44k.tta", 44100, 16, 5, 1760),
        tta_case("s24-6ch-48k.tta", 48000, 24, 6, 1064),
        // 976 bytes a call: no whole number of 6-channel frames, so only a
        // stereo framing in the decoder keeps every word.
        tta_case("s24-6ch-44k.tta", 44100, 24, 6, 976),
        tta_case("s8-6ch-22k.tta", 22050, 8, 6, 1464),
    };
    for (const ReaderCase& c : cases)
        expect_reader_case(KQ_TTA_DMX, root, c);
}

TEST_F(TtaDmx, BitRateLeavesOutBothTagsAndATagSizeBeyondTheAudioCountsAsNone)
{
    std::string host = tta_fixture("id3-s16-44k.tta");
    ASSERT_FALSE(host.empty());
    std::string file = read_file(host);
    ASSERT_EQ(file.compare(file.size() - 32, 8, "APETAGEX"), 0);
    root.write("/nand2/t.tta", file);
    cb = cdk_test_callbacks();
    init = audio_dmx_test_init("/nand2/t.tta", cb);
    // 1010 is the length of this fixture's ID3v2 tag. With it in the init block the reader can
    // leave the tag out, so the expectation passes the same 1010 instead of tta_case's default of
    // 0.
    init.data_offset = 1010;
    ASSERT_EQ(KQ_TTA_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    EXPECT_EQ(info.bitrate, expected_bit_rate(host, 1010, 44100, 2, 16));
    // The PCM rate is 1411200 bit/s. Compressed audio has to stay below it.
    EXPECT_LT(info.bitrate, 44100 * 2 * 16);
    close();

    // A tag claiming more than the file holds would make the audio's size
    // negative: it counts as no tag.
    std::string damaged = file;
    // Size() - 20 is the footer's size field, 12 bytes into the last 32. The footer's magic stays
    // intact, so it is the size alone that disqualifies the tag.
    damaged.replace(damaged.size() - 20, 4, le32(0xFFFFFF00u));
    root.write("/nand2/t.tta", damaged);
    ASSERT_EQ(KQ_TTA_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    // Here the APEv2 bytes count as audio and only the 1010 bytes in front come off. The fixture
    // is one second long, hence 44100 frames of 4 bytes as the decoded size.
    double ratio = static_cast<double>(damaged.size() - 1010) / (44100.0 * 4);
    EXPECT_EQ(info.bitrate, static_cast<int>(static_cast<uint32_t>(ratio * 44100 * 2 * 16)));
}

TEST_F(TtaDmx, ThreeChannelsKeepTheFirstTwoAsTheirIntegerWords)
{
    std::string host = tta_fixture("s16-3ch-44k.tta");
    ASSERT_FALSE(host.empty());
    std::string s32 = ffmpeg_words(host, PeerTransform::none);
    // This checks the helper that other tests use as their reference, without opening the reader.
    // An error in it would otherwise shift the expectations of the multichannel cases.
    std::string mixed = tta_mixed_words(s32, 3, 16), plain;
    // One source frame is 3 channels of 4 bytes, so the loop steps by 12 and the inner one takes
    // the words at offsets 0 and 4, leaving out the third channel.
    for (size_t at = 0; at + 12 <= s32.size(); at += 12)
        for (size_t c = 0; c < 2; ++c) {
            int32_t w;
            std::memcpy(&w, s32.data() + at + 4 * c, 4);
            plain += le32(static_cast<uint32_t>(w >> 8));
        }
    EXPECT_TRUE(mixed == plain);
}

TEST_F(TtaDmx, FramesOfTheStreamAndTheFirstCall)
{
    // 441000 frames at 44.1 kHz: nine frames of 46080 and one of 26280, the
    // first frame's data at byte 22 + 10 x 4 + 4.
    std::string host = tta_fixture("s16-10s.tta");
    ASSERT_FALSE(host.empty());
    std::string file = read_file(host);
    uint64_t end = 66;
    for (int f = 0; f < 10; ++f)
        end += le32_at(file, 22 + 4 * static_cast<size_t>(f));
    uint32_t tag = 0;
    if (file.compare(file.size() - 32, 8, "APETAGEX") == 0) {
        // The size counts the items and the footer; a header adds 32 bytes.
        tag = le32_at(file, file.size() - 20);
        // The flags are 20 bytes into the footer, and bit 31 says that the tag also has a header,
        // which the size field does not count.
        if (le32_at(file, file.size() - 12) & 0x80000000u)
            tag += 32;
    }
    EXPECT_EQ(end, file.size() - tag) << "the frames start at byte 66 and fill the file";

    root.install("/nand2/ten.tta", host);
    ASSERT_EQ(kq_tta_open("/nand2/ten.tta", 0), 1);
    EXPECT_EQ(TTA_INFO.samples, 441000u);
    // Two channels of 2 bytes: the decoder's own frames are in the source's sample size, while the
    // reader's block_align below is 8, for two 4-byte words.
    EXPECT_EQ(TTA_INFO.frame_size, 4u);
    EXPECT_EQ(TTA_INFO.duration, 10000u);
    std::vector<uint8_t> buffer(46080 * 4 + 4);
    std::vector<int> counts;
    // The limit of 20 entries keeps a decoder that does not report the end from looping forever.
    // More than ten entries would then fail the comparison.
    for (int n; (n = tta_decoder_process_stream(buffer.data(), 46080 * 4, nullptr)) > 0 && counts.size() < 20;)
        counts.push_back(n);
    std::vector<int> expected(9, 46080);
    expected.push_back(26280);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(tta_decoder_process_stream(buffer.data(), 4, nullptr), 0) << "the stream stays ended";
    // A size smaller than a sample frame still decodes one.
    uint32_t at = 0;
    // Going back to the start is needed here because the loop above has used up the stream.
    ASSERT_EQ(tta_decoder_set_position(0, &at), 0);
    EXPECT_EQ(tta_decoder_process_stream(buffer.data(), 1, nullptr), 1);
    kq_tta_close();
    EXPECT_EQ(TTA_INFO.samples, 0u) << "close clears the stream's record";

    ASSERT_EQ(open_dev("/nand2/ten.tta"), 0);
    EXPECT_EQ(info.codec_tag, 30625);
    EXPECT_EQ(info.block_align, 8);
    AudioDmxOutput out{};
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.length, 4408) << "551 frames";
    // 551 frames at 44100 Hz last 12.49 ms, cut to whole milliseconds. The timestamp is thus the
    // end of the delivered audio, not its start.
    EXPECT_EQ(out.timestamp, 12);
    EXPECT_EQ(out.last_frame, 0);
    int calls = 1;
    // 441000 frames at 551 a call take 801 calls, so the limit of 2000 is reached only if the end
    // is not reported.
    while (next(&out) == 0 && calls < 2000) {
        ++calls;
        if (out.last_frame != 0)
            break;
    }
    EXPECT_EQ(out.last_frame, 1) << "the call that meets the end says so";
    EXPECT_EQ(state()->bytes_left, 0u);
    EXPECT_EQ(next(&out), -1);
}

// A WAV of 16-bit frames, encoded by ffmpeg into TTA.
std::string tta_of_frames(const std::string& dir, const char* name, int channels, const std::vector<int16_t>& frame,
                          int repeat)
{
    std::string data;
    for (int r = 0; r < repeat; ++r)
        for (int16_t v : frame)
            data += std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    uint32_t align = static_cast<uint32_t>(channels) * 2;
    // The RIFF size leaves out its own first 8 bytes: of the 44 header bytes 36 remain, plus the
    // data. The format code 1 is plain PCM.
    std::string wav = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) +
                      le16(static_cast<uint32_t>(channels)) + le32(44100) + le32(44100 * align) + le16(align) +
                      le16(16) + "data" + le32(static_cast<uint32_t>(data.size())) + data;
    std::string wav_path = dir + "/" + name + ".wav", tta_path = dir + "/" + name + ".tta";
    write_file(wav_path, wav);
    EXPECT_EQ(run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav_path, "-c:a", "tta", tta_path}).status, 0);
    return tta_path;
}

TEST_F(TtaDmx, MixDownOfFourAndFiveChannels)
{
    // Each source is one frame repeated, so the signal is constant and the first output frame is
    // enough to check. Words are on a 24-bit scale: 16384 becomes 4194304, of which 1343729 is
    // about 0.32. In the four-channel case two equal negative inputs come out positive on the left
    // and negative on the right.
    struct Case {
        const char* name;
        std::vector<int16_t> frame;
        int32_t left, right;
    } cases[] = {
        {"five", {16384, 0, 0, 0, 0}, 1343729, 0},
        {"four", {0, 0, -32768, -32768}, 4913711, -4913711},
    };
    for (const Case& c : cases) {
        int channels = static_cast<int>(c.frame.size());
        tta_of_frames(root.host("/nand2"), c.name, channels, c.frame, 2000);
        ASSERT_EQ(open_dev(std::string("/nand2/") + c.name + ".tta"), 0) << c.name;
        // The info block goes on describing the source, with its channel count and 4 bytes per
        // channel, although the output is stereo.
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.block_align, channels * 4);
        AudioDmxOutput out{};
        ASSERT_EQ(next(&out), 0) << c.name;
        int32_t w[2];
        std::memcpy(w, out.data, 8);
        EXPECT_EQ(w[0], c.left) << c.name;
        EXPECT_EQ(w[1], c.right) << c.name;
        EXPECT_EQ(out.length % 8, 0);
        // An output frame is 8 bytes whatever the source has, so dividing by 8 gives source
        // frames. Counting with block_align, 20 bytes for five channels, would give too few.
        EXPECT_EQ(state()->frames_done, static_cast<uint32_t>(out.length / 8)) << "frames of the source";
        close();
    }
}

TEST_F(TtaDmx, RefusedFilesAndStreamsOutsideTheLimits)
{
    std::string good = read_file(tta_fixture("s16-44k.tta"));
    ASSERT_FALSE(good.empty());
    // Both checksums are made right again after the edit, so a refusal is caused by the changed
    // field and not by a checksum mismatch.
    auto edit = [&](TtaHeaderEdit e) {
        std::string f = tta_edit_header(good, e);
        tta_fix_table_crc(f);
        return f;
    };
    std::string bad_crc = good;
    // Byte 18 is the first byte of the header's checksum, behind 18 bytes of fields, so the fields
    // themselves stay valid.
    bad_crc[18] ^= 1;
    std::string magic = good;
    magic[3] = '2';
    // The expected results tell two refusals apart: -4 for unedited fixtures whose rate and format
    // lie outside the reader's limits, -3 for headers, sizes or files that cannot be used at all.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"12000 Hz stereo 16-bit", read_file(tta_fixture("s16-12k.tta")), 0},
        {"12000 Hz mono", read_file(tta_fixture("s16-mono-12k.tta")), -4},
        {"24000 Hz 24-bit", read_file(tta_fixture("s24-24k.tta")), -4},
        {"384000 Hz", read_file(tta_fixture("s24-mono-384k.tta")), 0},
        {"384001 Hz", read_file(tta_fixture("s16-mono-384001.tta")), -4},
        {"7 channels", edit({.channels = 7}), -3},
        {"0 channels", edit({.channels = 0}), -3},
        {"32 bits", edit({.bits = 32}), -3},
        {"20 bits", edit({.bits = 20}), -3},
        {"password protected", edit({.format = 2}), -3},
        {"format 3", edit({.format = 3}), -3},
        {"format 0", edit({.format = 0}), 0},
        {"rate 0", edit({.rate = 0}), -3},
        // 256 x rate wraps to less than 245: no frame length.
        {"wrapping rate", edit({.rate = 0x1000000}), -3},
        {"no samples", edit({.samples = 0}), -3},
        {"header checksum", bad_crc, -3},
        {"TTA2", magic, -3},
        {"empty", "", -3},
        {"header only", good.substr(0, 22), -3},
        // A frame count whose table the file cannot hold.
        {"4 G samples", edit({.rate = 8000, .samples = 0xFFFFFFFF}), -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_bytes(c.bytes), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
        }
        close();
        // TTA_INFO is one global record, so a refused open that left something in it would leak
        // into the next case.
        EXPECT_EQ(TTA_INFO.channels, 0u) << c.name << ": nothing stays open";
    }
    EXPECT_EQ(open_dev("/nand2/missing.tta"), -3);

    // 2 GiB and more: the decoder's positions are 32-bit.
    root.write("/nand2/huge.tta", good);
    int fd = ::open(root.host("/nand2/huge.tta").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Extending the file leaves its header, table and frames as they were, so the size is the one
    // thing that can cause the refusal. 1 << 31 is the first size past the largest signed 32-bit
    // value; off_t{1} keeps the shift out of int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
    EXPECT_EQ(open_dev("/nand2/huge.tta"), -3);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(TtaDmx, OpenFailuresReleaseEverything)
{
    root.install("/nand2/t.tta", tta_fixture("s16-44k.tta"));
    cb = cdk_test_callbacks();
    // Fails the first allocation of the open, then the second, so that the second round has an
    // earlier allocation to release. The count restarts for each round.
    for (int fail_at : {1, 2}) {
        FailingAllocations::count = 0;
        FailingAllocations::fail_at = fail_at;
        init = audio_dmx_test_init("/nand2/t.tta", cb);
        init.cb.malloc_fn = FailingAllocations::malloc;
        // A non-null start value shows that the failed open itself clears the handle.
        handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(KQ_TTA_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), -3) << fail_at;
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(TTA_INFO.channels, 0u);
    }
    // The setting is static and would go on to affect later users of the allocator.
    FailingAllocations::fail_at = 0;
    for (int op : {-1, 1, 2, 6})
        EXPECT_EQ(KQ_TTA_DMX(op, &handle, nullptr, nullptr), -3) << op;
    AudioDmxOutput out{};
    AudioDmxSeek s{0, 1};
    // Covers both forms of a missing reader: no pointer to a handle, and a pointer to a handle
    // that is null after the failed opens.
    for (void** h : {static_cast<void**>(nullptr), &handle}) {
        EXPECT_EQ(KQ_TTA_DMX(AUDIO_DMX_NEXT_FRAME, h, nullptr, &out), -3);
        EXPECT_EQ(KQ_TTA_DMX(AUDIO_DMX_SEEK, h, &s, &out), -3);
        EXPECT_EQ(KQ_TTA_DMX(AUDIO_DMX_CLOSE, h, nullptr, nullptr), -3);
    }
}

// The reader's seek: the TTA frame holding the target's whole second.
int64_t landing_frame(int target_ms)
{
    // A negative target counts as 0 before the cast, which would otherwise turn it into a huge
    // unsigned time.
    uint32_t seconds = static_cast<uint32_t>(target_ms < 0 ? 0 : target_ms) / 1000;
    // A TTA frame lasts 256/245 s, so the frame index is seconds x 245 / 256 rounded down. For 10
    // s, 2450 >> 8 is 9, giving sample frame 414720. The factor 46080 is the frame length at 44.1
    // kHz only.
    return int64_t{(seconds * 245) >> 8} * 46080;
}

TEST_F(TtaDmx, SeeksLandOnTheFrameOfTheTargetSecondWithFfmpegsWordsFromThere)
{
    std::string host = tta_fixture("s16-20s.tta");
    ASSERT_FALSE(host.empty());
    root.install("/nand2/long.tta", host);
    std::string reference = ffmpeg_words(host, PeerTransform::shift_right_8);
    // The targets include both sides of a second's edge (9999 and 10000) and the exact end of the
    // 20 s file, which is still accepted.
    for (int target : {0, 999, 1500, 5000, 9999, 10000, 15678, 19999, 20000}) {
        SCOPED_TRACE(target);
        ReaderRun run = run_reader(KQ_TTA_DMX, "/nand2/long.tta",
                                   {ReaderStep::next(3), ReaderStep::seek(target, 1), ReaderStep::to_end(100000)});
        ASSERT_EQ(run.open_result, 0);
        // Calls 0 to 2 are the reads and call 3 is the seek, so the words after the first four
        // calls are what was decoded from the new position.
        ASSERT_GE(run.calls.size(), 4u);
        EXPECT_EQ(run.calls[3].result, 0);
        int64_t frame = landing_frame(target);
        // Turns the frame index back into its start time, cut to whole seconds: frame 9 gives 9 x
        // 256 / 245 = 9.
        uint32_t second = static_cast<uint32_t>(frame / 46080 * 256 / 245);
        EXPECT_EQ(run.calls[3].timestamp, static_cast<int>(second * 1000)) << "the frame's start, whole seconds";
        std::string after = run.words_after(4);
        ASSERT_LE(static_cast<size_t>(frame) * 8, reference.size());
        EXPECT_TRUE(after == reference.substr(static_cast<size_t>(frame) * 8)) << "from frame " << frame / 46080;
    }
    ReaderRun ten = run_reader(KQ_TTA_DMX, "/nand2/long.tta", {ReaderStep::seek(10000, 1), ReaderStep::next(1)});
    EXPECT_EQ(ten.calls[0].timestamp, 9000) << "frame 9 starts at 9.404 s";
    // After the seek the time counts on from the whole second, not from the frame's real start.
    // The position is 9 x 44100 + 551 = 397451, although the audio comes from frame 414720
    // onwards.
    EXPECT_EQ(ten.calls[1].timestamp, static_cast<int>(lossless_time_ms(9 * 44100 + 551, 44100)));

    ReaderRun beyond = run_reader(KQ_TTA_DMX, "/nand2/long.tta", {ReaderStep::seek(20001, 1), ReaderStep::next(1)});
    EXPECT_EQ(beyond.calls[0].result, -1);
    EXPECT_TRUE(beyond.calls[1].words == reference.substr(0, 4408)) << "a refused seek changes nothing";
}

TEST_F(TtaDmx, RelativeSeeksBeforeTheStartGoToTheStart)
{
    root.install("/nand2/long.tta", tta_fixture("s16-20s.tta"));
    ASSERT_EQ(open_dev("/nand2/long.tta"), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(seek(3000, 1, &out), 0);
    ASSERT_EQ(out.timestamp, 2000) << "frame 2 starts at 2.09 s";
    // With 0 as the second argument the target is relative to the time last reported: 2000 + 2000
    // ms. Later, 3000 - 5000 ms falls below zero and is taken as the start.
    ASSERT_EQ(seek(2000, 0, &out), 0);
    EXPECT_EQ(out.timestamp, 3000) << "4 s is in frame 3, from 3.13 s";
    EXPECT_EQ(seek(-5000, 0, &out), 0);
    EXPECT_EQ(out.timestamp, 0);
    EXPECT_EQ(state()->frames_done, 0u);
    // The byte counter has to go back along with the frame counter, since it decides when the
    // reader reports the end.
    EXPECT_EQ(state()->bytes_left, state()->data_bytes);
    ASSERT_EQ(next(&out), 0);
    std::string reference = ffmpeg_words(tta_fixture("s16-20s.tta"), PeerTransform::shift_right_8);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(out.data), 4408) == reference.substr(0, 4408))
        << "the audio starts again too";
}

TEST_F(TtaDmx, ABadSeekTableKeepsTheAudioAndTheCountersTogether)
{
    std::string file = read_file(tta_fixture("s16-20s.tta"));
    ASSERT_FALSE(file.empty());
    file[22] ^= 0x01;  // the first table entry, its checksum now wrong
    std::string reference = ffmpeg_words(tta_fixture("s16-20s.tta"), PeerTransform::shift_right_8);
    ASSERT_EQ(open_bytes(file), 0) << "a bad table does not fail the open";
    AudioDmxOutput out{};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(next(&out), 0);
    int time = out.timestamp;
    uint32_t frames = state()->frames_done;
    // The seek reports success although it cannot move. What matters is that the time and the
    // frame count do not jump to the target while the audio stays behind.
    EXPECT_EQ(seek(12345, 1, &out), 0);
    EXPECT_EQ(out.timestamp, time) << "the time stays with the audio";
    EXPECT_EQ(state()->frames_done, frames);
    ASSERT_EQ(next(&out), 0);
    // An output frame is 8 bytes, so frames x 8 is where the next word stands in the reference:
    // ten calls of 551 frames lead to byte 44080.
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(out.data), 4408) == reference.substr(frames * 8, 4408))
        << "the audio goes on from where it was";
}

TEST_F(TtaDmx, ADamagedFrameCostsOnlyItselfWithAGoodTableAndEndsTheStreamWithout)
{
    std::string host = tta_fixture("s16-10s.tta");
    ASSERT_FALSE(host.empty());
    std::string good = read_file(host);
    std::string reference = ffmpeg_words(host, PeerTransform::shift_right_8);
    uint64_t frame3 = 66;
    for (int f = 0; f < 3; ++f)
        frame3 += le32_at(good, 22 + 4 * static_cast<size_t>(f));
    uint32_t size3 = le32_at(good, 22 + 12);
    // The bounds of frame 3 in the output, which has 8 bytes per sample frame: bytes 1105920 to
    // 1474560.
    const size_t from = 3 * 46080 * 8, to = 4 * 46080 * 8;
    // Damage near the start, in the middle and, with size3 - 2, inside the 4-byte checksum that
    // closes the frame.
    for (uint64_t offset : {uint64_t{100}, uint64_t{size3 / 2}, uint64_t{size3 - 2}}) {
        SCOPED_TRACE(offset);
        std::string bad = good;
        bad[frame3 + offset] ^= 0x10;
        root.write("/nand2/bad.tta", bad);
        ReaderRun run = run_reader(KQ_TTA_DMX, "/nand2/bad.tta", {ReaderStep::to_end(100000)});
        std::string words = run.words();
        // The damaged frame still yields its full number of words, so the frames behind it keep
        // their place and time.
        ASSERT_EQ(words.size(), reference.size());
        EXPECT_TRUE(words.compare(0, from, reference, 0, from) == 0) << "frames before it";
        EXPECT_TRUE(words.compare(to, std::string::npos, reference, to, std::string::npos) == 0) << "frames after it";

        // Without a usable table the stream ends in that frame.
        bad[22 + 40] ^= 0x01;
        root.write("/nand2/bad.tta", bad);
        run = run_reader(KQ_TTA_DMX, "/nand2/bad.tta", {ReaderStep::to_end(100000)});
        words = run.words();
        EXPECT_TRUE(run.ended_every_read);
        EXPECT_LE(words.size(), to);
        EXPECT_GE(words.size(), from);
        // 138240 frames are no multiple of 551, so one call holds the end of frame 2 together with
        // the start of the damaged frame. Leaving out two calls' worth keeps that call out of the
        // comparison.
        size_t kept = from - 4408 * 2;
        EXPECT_TRUE(words.compare(0, kept, reference, 0, kept) == 0);
    }
}

// A mono 16-bit stream of one frame whose Rice codes drive the parameters
// past 32 bits: the adaptation of the decoder, mirrored while writing.
std::string runaway_rice_stream()
{
    std::vector<uint8_t> bytes;
    uint64_t bit = 0;
    // Appends the low n bits of v, lowest bit first, and fills each byte from its lowest bit.
    auto put = [&](uint64_t v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++bit) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() = static_cast<uint8_t>(bytes.back() | (1u << (bit % 8)));
        }
    };
    // The threshold 2^(k+4), held at 2^31 from k = 28 on, because a 32-bit shift by 32 or more is
    // undefined.
    auto shift16 = [](uint32_t k) { return k + 4 < 32 ? 1u << (k + 4) : 0x80000000u; };
    // sum is a running total that loses a sixteenth of itself with each value. k falls when sum
    // drops below 2^(k+4) and rises when it passes 2^(k+5), by one step at most per value.
    // Starting from k = 10 and sum = 16384, a value of 65536 gives 80896, above 32768, so k
    // becomes 11.
    auto adapt = [&](uint32_t& k, uint32_t& sum, uint32_t value) {
        sum = sum + value - (sum >> 4);
        if (k > 0 && sum < shift16(k))
            --k;
        else if (sum > shift16(k + 1))
            ++k;
    };
    uint32_t k0 = 10, k1 = 10, sum0 = 16384, sum1 = 16384;
    int values = 0;
    while (k0 <= 32 && k1 <= 32 && values < 900) {
        // Up to k1 = 21 the value is 64 times 2^k1, which makes k1 climb with a short unary part.
        // Beyond that a constant is enough: sum1 approaches 16 x 200000000 = 3.2 billion, which
        // fits 32 bits yet stays above the held threshold of 2^31, so k1 can pass 32.
        uint64_t target = k1 + 6 < 28 ? uint64_t{1} << (k1 + 6) : 200000000;
        // Both shifts are done in 64 bits because k1 may be 32 here.
        uint64_t u = target >> k1, b = target & ((uint64_t{1} << k1) - 1);
        // Writes u + 1 ones: the extra one selects the second parameter, k1, since a code without
        // leading ones uses k0 alone. That is also why 2^k0 is added to the value before k0
        // adapts.
        for (uint64_t i = 0; i <= u; ++i)
            put(1, 1);
        put(0, 1);
        put(b, k1);
        auto value = static_cast<uint32_t>(target);
        adapt(k1, sum1, value);
        value += k0 < 32 ? 1u << k0 : 0x80000000u;
        adapt(k0, sum0, value);
        ++values;
    }
    EXPECT_LT(values, 900) << "the parameters did not run away";
    // Bits for the decoder to read after the last value, so that it meets the oversized parameter
    // before the end of the frame's data.
    bytes.resize(bytes.size() + 64, 0xFF);
    std::string frame(bytes.begin(), bytes.end());
    // The checksums of frame, header and table are all correct, which leaves the parameter as the
    // only damage.
    frame += le32(tta_crc32(frame));
    // The explicit length of 6 keeps the zero bytes, at the first of which a plain string literal
    // would end. The fields are format 1, one channel and 16 bits. The header promises 1000
    // samples, more than the 900 values the loop can write.
    std::string head = "TTA1" + std::string("\x01\0\x01\0\x10\0", 6) + le32(44100) + le32(1000);
    head += le32(tta_crc32(head));
    std::string table = le32(static_cast<uint32_t>(frame.size()));
    return head + table + le32(tta_crc32(table)) + frame;
}

TEST_F(TtaDmx, ARiceParameterAbove32BitsEndsTheFrameAsDamaged)
{
    root.write("/nand2/runaway.tta", runaway_rice_stream());
    ASSERT_EQ(kq_tta_open("/nand2/runaway.tta", 0), 1);
    // The fill value tells silence written by the decoder from bytes it did not touch. The 2000
    // bytes asked for are the frame's full 1000 samples of 2 bytes.
    std::vector<uint8_t> buffer(4000, 0x55);
    int n = tta_decoder_process_stream(buffer.data(), 2000, nullptr);
    EXPECT_GT(n, 0) << "the values before the damage were decoded";
    EXPECT_LT(n, 1000);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 2000, 0), 2000) << "and silenced with their frame";
    EXPECT_EQ(tta_decoder_process_stream(buffer.data(), 2000, nullptr), 0) << "the stream ends with its only frame";
    kq_tta_close();
}

// Header and table fields, with both checksums recomputed after the damage.
std::vector<SizeField> tta_size_fields(const std::string& file, size_t at)
{
    std::vector<SizeField> fields = {{at + 4, 2, false}, {at + 6, 2, false}, {at + 8, 2, false},
                                     {at + 10, 4, false}, {at + 14, 4, false}};
    // Takes up to four 4-byte words from the start of the table. In a file of one frame the first
    // is the frame's size, the second the table's checksum and the others frame data.
    for (size_t e = 0; e < 4 && at + 22 + 4 * e + 4 <= file.size(); ++e)
        fields.push_back({at + 22 + 4 * e, 4, false});
    return fields;
}

// Each format's damaged versions are made of its quarter-second file: one
// frame with its seek table, as in the one-second file, decoded many times over.
class DamagedTta : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedTta, AreRefusedOrEndedWithoutCrashOrHang)
{
    if (!tool_exists("sox") || !tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    std::string name = GetParam();
    // Inserts before the 4 characters of the extension: s16-44k.tta becomes s16-44k-short.tta.
    std::string good = read_file(tta_fixture(name.insert(name.size() - 4, "-short")));
    ASSERT_FALSE(good.empty());
    // The TTA header starts behind the ID3v2 tag, so field offsets and checksum repairs have to be
    // moved by its length.
    size_t at = good.compare(0, 3, "ID3") == 0 ? 1010 : 0;
    std::vector<std::string> versions = damaged_versions(good);
    auto fix = [at](std::string& f) {
        // A version cut inside the header has no complete fields to repair and is used as it is.
        if (f.size() < at + 22)
            return;
        // An edit that changes no field still renews the header checksum. Without this the damaged
        // values would be stopped at the checksum and not reach the code that uses them.
        f = tta_edit_header(f, TtaHeaderEdit{}, at);
        tta_fix_table_crc(f, at);
    };
    for (std::string& v : size_field_versions(good, tta_size_fields(good, at), fix))
        versions.push_back(std::move(v));
    // The ID3v2 tag's own size, at byte 6, lies outside the TTA checksums, so these versions need
    // no repair.
    if (at != 0)
        for (std::string& v : size_field_versions(good, {{6, 4, true}}))
            versions.push_back(std::move(v));
    exercise_damaged_versions(root, KQ_TTA_DMX, versions, ".tta");
}

// Test names may hold only letters, digits and underscores, so the file names with their dashes
// and dots have to be converted.
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedTta,
                         ::testing::Values("s16-44k.tta", "s8-mono-8k.tta", "s24-96k.tta", "s24-6ch-48k.tta",
                                           "id3-s16-44k.tta"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

}  // namespace
