// ALAC in MP4 and QuickTime movies through the reader on the lossless reader
// frame: ffmpeg's files and our escape-packet movies against ffmpeg's decode
// (at the entry and through the framework), the figures of the stream, seeks
// by the packet walk, refusals and damaged movies.
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "tests/support/alac_files.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/byte_builders.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/heap_peak.h"
#include "tests/support/media_cache.h"
#include "tests/support/param_name.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

// (rate x packet bytes / samples) x 8, the packet bytes as ffprobe lists them.
int bit_rate_of(const std::string& host, int rate, uint64_t samples)
{
    // The samples come from the caller, the bytes from the packet sizes ffprobe lists for the file
    // at host. Summing into uint64_t matters, because rate times bytes soon passes 32 bits.
    std::vector<size_t> sizes = ffprobe_packet_sizes(host);
    uint64_t bytes = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
    // The integer division comes before the times 8, so the result is always a multiple of 8 and
    // can lie a little below the exact rate. The reader's figure is matched against this rounding,
    // so the order must stay. No samples gives 0 instead of a division by zero.
    return samples == 0 ? 0 : static_cast<int>(uint64_t(rate) * bytes / samples * 8);
}

// Describes a one-second fixture: 1000 ms of duration, and room for a full packet of 4096 samples
// per channel in 4-byte words, which is 32768 bytes for stereo. The lambda keeps the name pointer
// itself, so name must outlive the case, as the string literals in the test do.
ReaderCase ffmpeg_case(const char* name, int rate, int bits, int channels)
{
    ReaderCase c{name,
                 [name] { return alac_fixture(name); },
                 std::string("/nand2/Music/") + name,
                 rate,
                 bits,
                 channels,
                 1000,
                 4096 * channels * 4,
                 [](const std::string& host) { return ffmpeg_words(host, PeerTransform::shift_right_8); }};
    // The rate is worked out here, while the case is built, and the lambda only hands it back,
    // ignoring its host argument. With one second of audio the sample count equals the rate, so
    // the formula comes down to packet bytes times 8.
    c.bit_rate = [v = bit_rate_of(alac_fixture(name), rate, static_cast<uint64_t>(rate))](const std::string&) { return v; };
    return c;
}

// The movie is captured by value, so the writer does not depend on the caller's object. The name
// stands for the content in the cache, so different movies need different names.
std::string escape_fixture(const AlacEscapeMovie& m, const std::string& name)
{
    return cached_media(name, [m](const std::string& path) {
        write_file(path, make_alac_escape_movie(m));
        return true;
    });
}

ReaderCase escape_case(const AlacEscapeMovie& m)
{
    // Depth, channels, rate, moov position and container go into the name, while frames,
    // frame_length and run_per_packet do not. Two movies in one list that differ just in those
    // three would get the same fixture name and device path.
    std::string name = "esc" + std::to_string(m.depth) + "-" + std::to_string(m.channels) + "ch-" +
                       std::to_string(m.rate) + (m.moov_first ? "-moovfirst" : "") + (m.quicktime ? ".mov" : ".m4a");
    // The duration is cut to whole milliseconds after a 64-bit product, so 96000 frames at 96000
    // Hz give 1000. The next figure is a full packet in 4-byte words. The reference stays null
    // here and is chosen by depth and channels below.
    ReaderCase c{name,
                 [m, name] { return escape_fixture(m, name); },
                 "/nand2/Music/" + name,
                 static_cast<int>(m.rate),
                 static_cast<int>(m.depth),
                 static_cast<int>(m.channels),
                 static_cast<int>(uint64_t{m.frames} * 1000 / m.rate),
                 static_cast<int>(m.frame_length * m.channels * 4),
                 nullptr};
    // ffmpeg decodes these to sample << (32 - depth), except a 32-bit pair
    // (33 bits per sample), which is compared with the writer's own samples.
    if (m.depth == 32 && m.channels == 2)
        c.reference = [m](const std::string&) { return alac_words_of(alac_escape_samples(m), 32); };
    else if (m.depth == 32)
        c.reference = [](const std::string& host) { return ffmpeg_words(host, PeerTransform::none); };
    else
        c.reference = [](const std::string& host) { return ffmpeg_words(host, PeerTransform::shift_right_8); };
    std::string bytes = make_alac_escape_movie(m);
    std::vector<uint32_t> sizes;
    // The expected bit rate is built from the writer's side: each packet is encoded again and its
    // size added up, so it needs no ffprobe and counts packet bytes alone, without the atoms
    // around them.
    uint64_t packet_bytes = 0;
    std::vector<int32_t> s = alac_escape_samples(m);
    for (uint32_t at = 0; at < m.frames; at += m.frame_length) {
        // The last packet holds what is left, so n may be smaller than frame_length. With 10000
        // frames and a length of 4096 the packets would hold 4096, 4096 and 1808 samples per
        // channel.
        uint32_t n = std::min(m.frame_length, m.frames - at);
        // Samples are interleaved, so both ends of the range are scaled by the channel count;
        // frame 4096 of a stereo stream starts at element 8192.
        std::vector<int32_t> part(s.begin() + at * m.channels, s.begin() + (at + n) * m.channels);
        packet_bytes += alac_escape_packet(part, m.channels, m.depth, m.frame_length).size();
    }
    // Same order of operations as in bit_rate_of: divide first, then multiply by 8, so both kinds
    // of case expect the same rounding.
    c.bit_rate = [v = static_cast<int>(uint64_t{m.rate} * packet_bytes / m.frames * 8)](const std::string&) { return v; };
    return c;
}

// Fixture for the tests that use the device root and the media tools. A skip raised in SetUp keeps
// the test body from running, so the bodies can call ffmpeg and ffprobe without checking for them
// again.
class AlacDmx : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("ffmpeg") || !tool_exists("ffprobe"))
            GTEST_SKIP() << "needs sox, ffmpeg and ffprobe";
    }
};

TEST_F(AlacDmx, FfmpegsFilesMatchFfmpegsDecodeAtTheEntryAndThroughTheFramework)
{
    // The whole array is built before the first comparison, and each ffmpeg_case already asks for
    // its fixture and its packet sizes. Rate, bits and channels are written by hand and must agree
    // with what the fixture of that name holds.
    const ReaderCase cases[] = {
        ffmpeg_case("s16-44k.m4a", 44100, 16, 2),       ffmpeg_case("s16-mono-44k.m4a", 44100, 16, 1),
        ffmpeg_case("s16-48k.m4a", 48000, 16, 2),       ffmpeg_case("s24-96k.m4a", 96000, 24, 2),
        ffmpeg_case("s24-mono-48k.m4a", 48000, 24, 1),  ffmpeg_case("s16-192k.m4a", 192000, 16, 2),
        ffmpeg_case("s24-192k.m4a", 192000, 24, 2),     ffmpeg_case("s16-44k.mov", 44100, 16, 2),
        ffmpeg_case("s24-96k.mov", 96000, 24, 2),       ffmpeg_case("s16-faststart.m4a", 44100, 16, 2),
        ffmpeg_case("s16-level0.m4a", 44100, 16, 2),    ffmpeg_case("s24-level0.m4a", 48000, 24, 2),
        ffmpeg_case("s16-order4.m4a", 44100, 16, 2),    ffmpeg_case("s16-order8.m4a", 44100, 16, 2),
        ffmpeg_case("s16-order30.m4a", 44100, 16, 2),   ffmpeg_case("s24-order30.m4a", 96000, 24, 1),
        ffmpeg_case("s16-mixres.m4a", 44100, 16, 2),    ffmpeg_case("s24-mixres.m4a", 48000, 24, 2),
    };
    for (const ReaderCase& c : cases)
        expect_reader_case(KQ_ALAC_DMX, root, c);
}

TEST_F(AlacDmx, EscapeMoviesOfEveryDepthMatchFfmpegOrTheirOwnSamples)
{
    // Four depths by two channel counts give eight movies, and the two added below vary the layout
    // instead. escape_case picks the reference for each, so the 32-bit stereo movie is held
    // against the writer's samples and the others against ffmpeg.
    std::vector<AlacEscapeMovie> movies;
    for (uint32_t depth : {16u, 20u, 24u, 32u})
        for (uint32_t channels : {1u, 2u}) {
            AlacEscapeMovie m;
            m.depth = depth;
            m.channels = channels;
            movies.push_back(m);
        }
    // Puts the tables ahead of the packets, so the reader meets moov before mdat. The depth of 20
    // also gives this movie a packing that does not fill whole bytes per sample.
    AlacEscapeMovie first;
    first.moov_first = true;
    first.depth = 20;
    movies.push_back(first);
    // 96000 frames at 96000 Hz keep this QuickTime movie at exactly one second.
    AlacEscapeMovie qt;
    qt.quicktime = true;
    qt.depth = 24;
    qt.rate = 96000;
    qt.frames = 96000;
    movies.push_back(qt);
    for (const AlacEscapeMovie& m : movies)
        expect_reader_case(KQ_ALAC_DMX, root, escape_case(m));
}

TEST_F(AlacDmx, TwentyBitStreamsReportTwentyBitsWithWordsOfTheSampleShiftedByFour)
{
    AlacEscapeMovie m;
    m.depth = 20;
    m.channels = 1;
    // 100 frames fit into a single short packet, so the limit of 10 reads is ample.
    m.frames = 100;
    root.write("/nand2/t20.m4a", make_alac_escape_movie(m));
    ReaderRun run = run_reader(KQ_ALAC_DMX, "/nand2/t20.m4a", {ReaderStep::to_end(10)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.info.bits_per_sample, 20);
    std::vector<int32_t> s = alac_escape_samples(m);
    std::string words = run.words();
    // One 4-byte word is expected per sample. Checking the size first keeps the memcpy below
    // inside the string.
    ASSERT_EQ(words.size(), s.size() * 4);
    for (size_t i = 0; i < s.size(); ++i) {
        int32_t w;
        std::memcpy(&w, words.data() + 4 * i, 4);
        // A 20-bit sample sits in the upper bits of a 24-bit range, which is a shift by four. It
        // is written as a product because shifting a negative value left is not defined in older
        // C++ standards.
        ASSERT_EQ(w, s[i] * 16) << "sample " << i;
    }
    // Samples 3 and 4 of the writer are the extremes of 20 bits: 0x7FFFF becomes 0x7FFFF0 and
    // -0x80000 becomes -0x800000. This pins the test data itself, so the loop above is known to
    // have covered full scale and the sign.
    EXPECT_EQ(s[3] * 16, 0x7FFFF0);
    EXPECT_EQ(s[4] * 16, -0x800000);
}

// Seeks land on the first packet that starts at or after the target sample,
// report the target, and go on with ffmpeg's words from that packet.
TEST_F(AlacDmx, SeeksWalkThePacketsAndResumeWithFfmpegsWordsFromTheLandingPacket)
{
    std::string host = alac_fixture("s16-20s.m4a");
    ASSERT_FALSE(host.empty());
    root.install("/nand2/Music/s.m4a", host);
    // Decoded once for the whole file; each row then compares with a tail of this string, since a
    // seek must give the same words as reading straight through.
    std::string reference = ffmpeg_words(host, PeerTransform::shift_right_8);
    std::vector<size_t> sizes = ffprobe_packet_sizes(host);
    uint64_t total_bytes = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
    struct Row {
        int target;
        int absolute;
        int64_t landing;  // first sample of the landing packet
        int next_stamp;
    };
    // At 44100 Hz a target of 1000 ms is sample 44100. Packet 10 starts at 40960, too early, so
    // the landing is packet 11 at 45056. A read reports the time at the end of its packet: (45056
    // + 4096) * 1000 / 44100 is 1114. The last row lands on packet 215 at 880640, whose 1360
    // samples end at 882000, or 20000 ms.
    const Row rows[] = {
        {1000, 1, 45056, 1114},
        {0, 1, 0, 92},
        {-300, 0, 0, 92},            // 279 - 300 ms: taken as 0
        {5500, 1, 245760, 5665},
        {19900, 1, 880640, 20000},   // the last, partial packet
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        // Three reads come first, so the seek starts from a moved position, which the relative row
        // depends on. Calls 0 to 2 are those reads, call 3 is the seek and call 4 the first read
        // after it.
        ReaderRun run = run_reader(KQ_ALAC_DMX, "/nand2/Music/s.m4a",
                                   {ReaderStep::next(3), ReaderStep::seek(r.target, r.absolute), ReaderStep::to_end(100000)});
        ASSERT_EQ(run.open_result, 0);
        ASSERT_GE(run.calls.size(), 5u);
        EXPECT_EQ(run.calls[3].result, 0);
        EXPECT_EQ(run.calls[3].timestamp, r.absolute ? r.target : 0);
        EXPECT_EQ(run.calls[4].timestamp, r.next_stamp);
        std::string after = run.words_after(4);
        // Eight bytes make one stereo frame of two 4-byte words, so landing 45056 is byte 360448
        // of the reference.
        size_t from = static_cast<size_t>(r.landing) * 8;
        ASSERT_LE(from, reference.size());
        EXPECT_EQ(after.size(), reference.size() - from);
        // Compared as a boolean so that a mismatch does not print megabytes of binary words.
        EXPECT_TRUE(after == reference.substr(from));
    }
    // A seek to 0 restores bytes left to the packet bytes of the whole stream.
    CdkCallbacks cb = cdk_test_callbacks();
    // The entry is called directly from here on, because the counter to be checked lives in the
    // state behind the handle and a ReaderRun does not offer it.
    AudioDmxInit init = audio_dmx_test_init("/nand2/Music/s.m4a", cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    ASSERT_EQ(KQ_ALAC_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    // This cast needs the handle to point at a LosslessReaderState, so it depends on how the
    // reader lays out its state.
    auto* st = static_cast<LosslessReaderState*>(handle);
    EXPECT_EQ(st->bytes_left, total_bytes);
    AudioDmxOutput out{};
    ASSERT_EQ(KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    // A read takes off the compressed size of the packet it consumed, not the size of the decoded
    // words.
    EXPECT_EQ(st->bytes_left, total_bytes - sizes[0]);
    AudioDmxSeek to{0, 1};
    ASSERT_EQ(KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &to, &out), 0);
    EXPECT_EQ(st->bytes_left, total_bytes);
    EXPECT_EQ(out.timestamp, 0);
    // The stream lasts 20000 ms. A target past that fails, whereas one exactly at the end succeeds
    // and leaves nothing to read, so the next read returns -1.
    AudioDmxSeek beyond{21000, 1};
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &beyond, &out), -1);
    AudioDmxSeek end{20000, 1};
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &end, &out), 0);
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), -1);
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
}

TEST_F(AlacDmx, OneTimeToSampleRunPerPacketReadsAndSeeksAsOneRunForAll)
{
    // 4000 packets of 16 frames, the last one partial: the same stream, its
    // durations once as one run and once as a run per packet.
    AlacEscapeMovie one;
    // The count gives 3999 full packets of 16 samples and a last one of 11. In the compact form
    // that takes two time-to-sample runs, one for the full packets and one for the short one.
    one.frames = 4000 * 16 - 5;
    one.frame_length = 16;
    AlacEscapeMovie each = one;
    each.run_per_packet = true;
    root.write("/nand2/one.m4a", make_alac_escape_movie(one));
    root.write("/nand2/each.m4a", make_alac_escape_movie(each));
    // Mixes short reads with absolute and relative seeks, a full read from 0 and targets near the
    // end, so the walk over the runs is restarted, moved back and run to its end. Both movies get
    // the same script, which makes the calls comparable one by one.
    const std::vector<ReaderStep> script = {
        ReaderStep::next(3),          ReaderStep::seek(1000, 1), ReaderStep::next(2), ReaderStep::seek(-500, 0),
        ReaderStep::next(2),          ReaderStep::seek(1450, 1), ReaderStep::to_end(10000),
        ReaderStep::seek(0, 1),       ReaderStep::to_end(10000), ReaderStep::seek(1451, 1),
    };
    ReaderRun a = run_reader(KQ_ALAC_DMX, "/nand2/one.m4a", script);
    ReaderRun b = run_reader(KQ_ALAC_DMX, "/nand2/each.m4a", script);
    ASSERT_EQ(a.open_result, 0);
    ASSERT_EQ(b.open_result, 0);
    EXPECT_EQ(b.info.duration, a.info.duration);
    EXPECT_EQ(b.info.bitrate, a.info.bitrate);
    // A run is 8 bytes, a count and a duration. 4000 runs against 2 make 3998 * 8 = 31984 extra
    // bytes, which proves that the two files really differ in their tables.
    EXPECT_EQ(b.info.file_size - a.info.file_size, 8 * (4000 - 2)) << "two runs against 4000";
    ASSERT_EQ(b.calls.size(), a.calls.size());
    // Comparing step by step names the call that went wrong; the joined words compared below would
    // not.
    for (size_t i = 0; i < a.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.calls[i].result, a.calls[i].result);
        EXPECT_EQ(b.calls[i].timestamp, a.calls[i].timestamp);
        EXPECT_EQ(b.calls[i].last_frame, a.calls[i].last_frame);
        EXPECT_TRUE(b.calls[i].words == a.calls[i].words);
    }
    EXPECT_TRUE(a.ended_every_read);
    // Guards against two equal but empty results. The stream is 63995 frames of 8 bytes, or 511960
    // bytes, and the script reads it in full once besides the shorter pieces.
    EXPECT_GT(a.words().size(), size_t{one.frames} * 8) << "the whole stream and more";
    EXPECT_TRUE(b.words() == a.words());
}

TEST_F(AlacDmx, TheLastPacketCarriesTheLastFrameFlag)
{
    ReaderRun run = run_reader(KQ_ALAC_DMX, "/nand2/x.m4a", {});
    EXPECT_EQ(run.open_result, -3) << "no file";
    root.install("/nand2/Music/a.m4a", alac_fixture("s16-44k.m4a"));
    run = run_reader(KQ_ALAC_DMX, "/nand2/Music/a.m4a", {ReaderStep::to_end(100), ReaderStep::next(1)});
    ASSERT_EQ(run.open_result, 0);
    // 44100 samples are ten packets of 4096 and one of 3140. Call 11 is the -1 that stops to_end,
    // and call 12 is the extra read, showing that the end is reported again.
    ASSERT_EQ(run.calls.size(), 13u);  // 11 packets of 44100 samples, then -1 twice
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(run.calls[i].last_frame, i == 10 ? 1 : 0) << i;
    // 3140 stereo samples in 4-byte words are 25120 bytes, so the short packet is not padded to a
    // full one. Its stamp of 1000 ms is the end of the stream.
    EXPECT_EQ(run.calls[10].bytes, (44100 - 10 * 4096) * 8);
    EXPECT_EQ(run.calls[10].timestamp, 1000);
}

TEST_F(AlacDmx, RefusedMovies)
{
    // A uniform 'stsz' passes the probe but has no packet sizes.
    AlacEscapeMovie m;
    std::string good = make_alac_escape_movie(m);
    std::string uniform = good;
    // find gives the place of the type letters. Four bytes of type and four of version and flags
    // follow from there, so the field for one common sample size is at +8; a value other than 0
    // there means that no list of sizes is used.
    size_t stsz = uniform.find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    uniform.replace(stsz + 8, 4, be32(100));
    root.write("/nand2/uniform.m4a", uniform);
    FILE* f = std::fopen(root.host("/nand2/uniform.m4a").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The probe says yes to this movie while the reader refuses it in the rows below, so a
    // positive probe is no promise that the open succeeds.
    EXPECT_EQ(isMP4_ALAC(f), 1);
    std::fclose(f);

    struct Row {
        const char* dev;
        std::string bytes;
    };
    std::vector<Row> rows = {{"/nand2/uniform.m4a", uniform}};
    // These two names have no leading slash; the loop below puts them under /nand2/.
    for (const char* name : {"s16-6ch.m4a", "s16-7350.m4a"})
        rows.push_back({name, read_file(alac_fixture(name))});
    // Swaps the codec settings inside a good movie. The new block is as long as the old one, 24
    // bytes, so the atom sizes and packet offsets stay right and a refusal can come from the
    // changed values alone.
    auto with_config = [&](uint32_t frame_length, uint32_t depth, uint32_t channels, uint32_t rate) {
        std::string b = good;
        size_t at = b.find("alac", b.find("stsd") + 12 + 4);  // the cookie atom inside the entry
        // The first match was the sample entry's own type. Searching on from behind it finds the
        // atom of the same name nested inside, which holds the settings after its type and its
        // version and flags.
        at = b.find("alac", at + 4);
        b.replace(at + 8, 24, alac_config(frame_length, depth, channels, rate));
        return b;
    };
    rows.push_back({"/nand2/d8.m4a", with_config(4096, 8, 2, 44100)});
    rows.push_back({"/nand2/d12.m4a", with_config(4096, 12, 2, 44100)});
    rows.push_back({"/nand2/r384001.m4a", with_config(4096, 16, 2, 384001)});
    rows.push_back({"/nand2/c3.m4a", with_config(4096, 16, 3, 44100)});
    // One sample more than the frame length of 76800 that opens further down at the same rate.
    // That pair fixes the limit from both sides, and it also shows that 384000 Hz itself is
    // accepted, against the 384001 above.
    rows.push_back({"/nand2/f76801.m4a", with_config(76801, 16, 2, 384000)});
    rows.push_back({"/nand2/f2M.m4a", with_config(2000000, 16, 2, 384000)});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dev);
        ASSERT_FALSE(r.bytes.empty());
        std::string dev = r.dev[0] == '/' ? r.dev : std::string("/nand2/") + r.dev;
        root.write(dev, r.bytes);
        EXPECT_EQ(run_reader(KQ_ALAC_DMX, dev, {}).open_result, -3);
    }
    // The edges that open.
    root.write("/nand2/f76800.m4a", with_config(76800, 16, 2, 384000));
    EXPECT_EQ(run_reader(KQ_ALAC_DMX, "/nand2/f76800.m4a", {}).open_result, 0);
    root.write("/nand2/r8000.m4a", with_config(4096, 16, 2, 8000));
    EXPECT_EQ(run_reader(KQ_ALAC_DMX, "/nand2/r8000.m4a", {}).open_result, 0);
}

// The engine probes the next track while one plays: the probe's movie reader
// must neither take the open stream's tables nor leave its own behind.
TEST_F(AlacDmx, ATableLongerThanTheFileIsRefusedBeforeItIsAllocated)
{
    if (!heap_peak_supported())
        GTEST_SKIP() << "counts allocations through the sanitizer's allocator";
    // For each of the three tables, a movie whose table claims more than the file can hold must be
    // turned away before memory for the claim is taken. The peak has to stay below 1 MiB, both in
    // the reader's open and in the probe.
    for (const char* table : {"stts", "stsz", "stco"}) {
        SCOPED_TRACE(table);
        root.write("/nand2/claims.m4a", alac_table_beyond_the_file(table));
        // Declared outside the lambda so the result outlives the measured call; the peak covers
        // just what happens inside it.
        ReaderRun run;
        size_t peak = heap_peak_during([&] { run = run_reader(KQ_ALAC_DMX, "/nand2/claims.m4a", {}); });
        EXPECT_EQ(run.open_result, -3);
        EXPECT_LT(peak, size_t{1} << 20) << "the table's claim was allocated";
        FILE* f = std::fopen(root.host("/nand2/claims.m4a").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        peak = heap_peak_during([&] { EXPECT_EQ(isMP4_ALAC(f), 0); });
        std::fclose(f);
        EXPECT_LT(peak, size_t{1} << 20) << "the probe allocated the table's claim";
    }
}

TEST_F(AlacDmx, AProbeWhileAStreamIsOpenLeavesTheStreamAlone)
{
    AlacEscapeMovie m;
    m.frames = 3 * 4096;
    root.write("/nand2/a.m4a", make_alac_escape_movie(m));
    // Differs from the open stream in depth and in the order of its atoms, so if the probe's
    // tables replaced the open stream's, the words read afterwards would change.
    AlacEscapeMovie other;
    other.depth = 24;
    other.moov_first = true;
    root.write("/nand2/b.m4a", make_alac_escape_movie(other));
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init("/nand2/a.m4a", cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    ASSERT_EQ(KQ_ALAC_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    AudioDmxOutput out{};
    // One packet is read before the probes, so the stream is in mid-course when they run and its
    // position is tested as well.
    ASSERT_EQ(KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    FILE* f = std::fopen(root.host("/nand2/b.m4a").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(isMP4_ALAC(f), 1);
    std::fclose(f);
    // The configuration comes before get_input_container_type, which takes the second route to the
    // probe: by path through the framework instead of by an open FILE.
    cdk_test_configure();
    EXPECT_EQ(get_input_container_type("/nand2/b.m4a"), 8);
    std::string words;
    // The words are copied out after each call, before the next read can use the output again.
    while (KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out) == 0)
        words.append(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
    std::string all = alac_words_of(alac_escape_samples(m), 16);
    // The first packet was read before the probes, so the comparison starts 4096 * 8 = 32768 bytes
    // into the expected words.
    EXPECT_TRUE(words == all.substr(4096 * 8)) << "the stream reads on as before the probe";
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
    // The leak checker sees what either left behind.
}

// Positions are 32-bit: a file of 2 GiB or more is refused, one just below opens.
TEST_F(AlacDmx, FilesOf2GiBOrMoreAreRefused)
{
    AlacEscapeMovie m;
    m.moov_first = true;
    std::string movie = make_alac_escape_movie(m);
    // 0x7FFFFFFF is the largest signed 32-bit value and must open; 0x80000000 is one more and must
    // not. The small movie is written anew each time and then stretched, so its atoms stay at the
    // front with filler behind them.
    for (uint64_t size : {uint64_t{0x7FFFFFFF}, uint64_t{0x80000000}}) {
        root.write("/nand2/big.m4a", movie);
        std::error_code ec;
        std::filesystem::resize_file(root.host("/nand2/big.m4a"), size, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(run_reader(KQ_ALAC_DMX, "/nand2/big.m4a", {ReaderStep::next(1)}).open_result,
                  size < 0x80000000 ? 0 : -3)
            << size;
    }
}

TEST_F(AlacDmx, OtherOperationsAndMissingHandles)
{
    // The handle variable exists but holds null, as before any open. Reading, seeking, closing and
    // the operations numbered 1 and 2 must all answer -3 in that state.
    void* none = nullptr;
    AudioDmxOutput out{};
    AudioDmxSeek s{0, 1};
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, &none, nullptr, &out), -3);
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_SEEK, &none, &s, &out), -3);
    EXPECT_EQ(KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &none, nullptr, nullptr), -3);
    EXPECT_EQ(KQ_ALAC_DMX(1, &none, nullptr, nullptr), -3);
    EXPECT_EQ(KQ_ALAC_DMX(2, &none, nullptr, nullptr), -3);
}

// Packets that reach past the file end the stream there; damaged packets end
// it (the decoder's -50) without reading outside them.
TEST_F(AlacDmx, PacketsBeyondTheFileOrDamagedEndTheStream)
{
    AlacEscapeMovie m;
    m.frames = 3 * 4096;
    std::string good = make_alac_escape_movie(m);
    size_t stsz = good.find("stsz");
    std::string huge = good;
    // From the type letters the common size is at +8, the count at +12, the first packet's size at
    // +16 and the second's at +20. The first packet stays whole, so one read succeeds before the
    // stream ends with -1.
    huge.replace(stsz + 20, 4, be32(0x7FFFFFF0));  // the second packet
    root.write("/nand2/huge.m4a", huge);
    ReaderRun run = run_reader(KQ_ALAC_DMX, "/nand2/huge.m4a", {ReaderStep::to_end(10)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[0].result, 0);
    EXPECT_EQ(run.calls[1].result, -1);

    std::string cut = good;
    size_t mdat = good.find("mdat");
    // The first byte behind the mdat type is the start of the first packet, so this changes the
    // packet's second byte while its size and the tables stay intact.
    cut[mdat + 4 + 1] = static_cast<char>(0x0F);  // the first packet's reserved bits
    root.write("/nand2/cut.m4a", cut);
    // The first read fails at once and ends to_end after a single call, so call 1 is the seek. A
    // target of 50 ms lies behind the start of packet 0, which makes the landing a later,
    // undamaged packet.
    run = run_reader(KQ_ALAC_DMX, "/nand2/cut.m4a", {ReaderStep::to_end(10), ReaderStep::seek(50, 1),
                                                    ReaderStep::to_end(10)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.calls[0].result, -1);
    EXPECT_EQ(run.calls[1].result, 0) << "a seek resumes after a damaged packet";
    EXPECT_EQ(run.calls[2].result, 0);
}

// Size fields of a movie: every atom's size on the path to the tables, the
// table counts, the cookie's frameLength and kb, a packet size.
std::vector<SizeField> alac_size_fields(const std::string& file)
{
    std::vector<SizeField> fields;
    // The letters are searched in the whole file and the first match counts. An atom's size stands
    // in the 4 bytes before its type, hence at - 4 and the test that there is room for it. Types a
    // movie lacks are passed over.
    for (const char* type : {"ftyp", "mdat", "moov", "trak", "mdia", "mdhd", "hdlr", "minf", "stbl", "stsd", "stts",
                             "stsz", "stco", "stsc", "wave", "frma", "mvhd", "tkhd"}) {
        size_t at = file.find(type);
        if (at != std::string::npos && at >= 4)
            fields.push_back({at - 4, 4, true});
    }
    // In stts, stco and stsd the count is at +8. In stsz that place holds the common sample size,
    // so its count is added separately below.
    for (const char* table : {"stts", "stsz", "stco", "stsd"}) {
        size_t at = file.find(table);
        if (at != std::string::npos)
            fields.push_back({at + 8, 4, true});
    }
    size_t stsz = file.find("stsz");
    if (stsz != std::string::npos) {
        fields.push_back({stsz + 12, 4, true});  // count
        fields.push_back({stsz + 16, 4, true});  // first packet
    }
    size_t stsd = file.find("stsd");
    // Each search starts from the one before and carries npos along, because npos + 4 would wrap
    // round to a small offset and find something unrelated.
    size_t entry = stsd == std::string::npos ? std::string::npos : file.find("alac", stsd);
    size_t cookie = entry == std::string::npos ? std::string::npos : file.find("alac", entry + 4);
    if (cookie != std::string::npos) {
        fields.push_back({cookie - 4, 4, true});
        fields.push_back({cookie + 8, 4, true});   // frameLength
        // The settings start at +8 and kb is their ninth byte, after the 4-byte frameLength and
        // four single-byte fields, so this field is one byte wide.
        fields.push_back({cookie + 16, 1, true});  // kb
    }
    return fields;
}

// Stands apart from AlacDmx and so checks for its tools itself. It asks for sox and ffmpeg but not
// ffprobe, as no packet sizes are looked up here.
class DamagedAlac : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedAlac, AreRefusedOrEndedWithoutCrashOrHang)
{
    if (!tool_exists("sox") || !tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    std::string name = GetParam();
    std::string good;
    // Names starting with "esc" are not files: the movie is built in memory, esc24 as 24-bit
    // QuickTime and esc16 as 16-bit. Other names are read as fixtures.
    if (name.rfind("esc", 0) == 0) {
        AlacEscapeMovie m;
        m.depth = name == "esc24" ? 24 : 16;
        m.quicktime = name == "esc24";
        good = make_alac_escape_movie(m);
    } else {
        good = read_file(alac_fixture(name));
    }
    ASSERT_FALSE(good.empty());
    std::vector<std::string> versions = damaged_versions(good);
    // Adds versions with altered size fields to the general damage. The strings can be moved out
    // because the returned list is a temporary that lives until the loop ends.
    for (std::string& v : size_field_versions(good, alac_size_fields(good)))
        versions.push_back(std::move(v));
    exercise_damaged_versions(root, KQ_ALAC_DMX, versions, ".m4a");
}

// GoogleTest takes only letters, digits and underscores in such names, so the dots and dashes of
// the file names go through test_case_name.
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedAlac,
                         ::testing::Values("s16-44k.m4a", "s24-96k.m4a", "s16-44k.mov", "s16-faststart.m4a",
                                           "s16-mixres.m4a", "esc16", "esc24"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

}  // namespace
