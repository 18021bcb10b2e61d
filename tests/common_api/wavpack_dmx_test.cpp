// WavPack files through the reader on the lossless reader frame: every mode
// against ffmpeg or wvunpack (at the entry and through the framework), float
// edges, correction files, multichannel mix-down, the per-call figures, limits,
// seeks and damaged files.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/wavpack_dmx.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/byte_builders.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/param_name.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/wavpack_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The library's average: every byte of the file (and its correction file) over the duration.
int average_bit_rate(const std::string& host, bool with_wvc, int rate, uint64_t samples)
{
    double bytes = static_cast<double>(read_file(host).size());
    if (with_wvc)
        bytes += static_cast<double>(read_file(host + "c").size());
    // The duration is kept as a fraction of a second and only the result is truncated. For a
    // stream of exactly one second the rate is simply the byte count times 8.
    return static_cast<int>(bytes * 8.0 / (static_cast<double>(samples) / rate));
}

// Selects the decoder whose output wv_case takes as the expected words.
enum class Ref { ffmpeg_shift, ffmpeg_float, wvunpack };

// Builds one row for the reader harness. dev_name replaces the name of the case and of the file on
// the device, while the fixture is still found under name. A first_bytes of 2200 for stereo is 275
// frames of two 32-bit words; 2204 for mono is 551 single words.
ReaderCase wv_case(const char* name, int rate, int bits, int channels, int first_bytes, Ref ref,
                   const char* dev_name = nullptr)
{
    // An owned copy, because the lambda below runs after this function has returned.
    std::string fixture = name;
    int bytes_per_sample = bits / 8;
    ReaderCase c{dev_name != nullptr ? dev_name : name,
                 [fixture] { return wavpack_fixture(fixture); },
                 std::string("/nand2/Music/") + (dev_name != nullptr ? dev_name : name),
                 rate,
                 bits,
                 channels,
                 1000,
                 first_bytes,
                 nullptr};
    switch (ref) {
    case Ref::ffmpeg_shift:
        c.reference = [](const std::string& host) { return ffmpeg_words(host, PeerTransform::shift_right_8); };
        break;
    case Ref::ffmpeg_float:
        c.reference = [](const std::string& host) { return ffmpeg_float_words(host); };
        break;
    case Ref::wvunpack:
        // Captures by value for the same reason: channels, bits and bytes_per_sample are gone by
        // the time the harness calls this.
        c.reference = [=](const std::string& host) { return wvunpack_words(host, channels, bytes_per_sample, bits); };
        break;
    }
    return c;
}

// The expected words come from external programs run during the test, so without one of them the
// tests are skipped and not failed.
class WavpackDmx : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("ffmpeg") || !tool_exists("wavpack") || !tool_exists("wvunpack"))
            GTEST_SKIP() << "needs sox, ffmpeg, wavpack and wvunpack";
    }
};

// Expected samples come from an independent decoder, but the bit rate depends on the size of the
// file the encoder produced and has to be computed per fixture at run time.
TEST_F(WavpackDmx, EveryModeMatchesFfmpegOrWvunpackAtTheEntryAndThroughTheFramework)
{
    std::vector<ReaderCase> cases = {
        wv_case("s8-mono-44k.wv", 44100, 8, 1, 2204, Ref::ffmpeg_shift),
        wv_case("s16-44k.wv", 44100, 16, 2, 2200, Ref::ffmpeg_shift),
        wv_case("s16-mono-44k.wv", 44100, 16, 1, 2204, Ref::ffmpeg_shift),
        wv_case("s24-96k.wv", 96000, 24, 2, 4800, Ref::ffmpeg_shift),
        wv_case("s32-44k.wv", 44100, 32, 2, 2200, Ref::wvunpack),
        wv_case("f32-44k.wv", 44100, 32, 2, 2200, Ref::ffmpeg_float),
        wv_case("s16-44k-f.wv", 44100, 16, 2, 2200, Ref::ffmpeg_shift),
        wv_case("s16-44k-h.wv", 44100, 16, 2, 2200, Ref::ffmpeg_shift),
        wv_case("s16-44k-hh.wv", 44100, 16, 2, 2200, Ref::ffmpeg_shift),
        wv_case("s24-44k-x.wv", 44100, 24, 2, 2200, Ref::ffmpeg_shift),
        wv_case("s16-192k.wv", 192000, 16, 2, 9600, Ref::ffmpeg_shift),
        // Without its correction file a hybrid file decodes lossy, as ffmpeg (and wvunpack -i) do.
        wv_case("hybrid.wv", 44100, 16, 2, 2200, Ref::ffmpeg_shift, "hybrid-alone.wv"),
    };
    ReaderCase edges = wv_case("float-edges.wv", 44100, 32, 1, 2204, Ref::ffmpeg_float);
    cases.push_back(edges);
    for (ReaderCase& c : cases) {
        std::string host = c.fixture();
        ASSERT_FALSE(host.empty()) << c.name;
        // Either way the sample count equals the rate, so the stream counts as one second: a file
        // of 100000 bytes would have to report 800000 bits per second.
        uint64_t samples = c.name == "float-edges.wv" ? 44100 : static_cast<uint64_t>(c.sample_rate);
        // The rate is computed here, once, and only the number is stored, so the lambda ignores
        // the path it is given.
        c.bit_rate = [v = average_bit_rate(host, false, c.sample_rate, samples)](const std::string&) { return v; };
        expect_reader_case(KQ_WAVPACK_DMX, root, c);
    }
}

// The same hybrid fixture as above, now with its correction file installed. The last check
// compares the two reference decodes with each other: if they were equal, a reader that ignored
// the correction file would pass unnoticed.
TEST_F(WavpackDmx, CorrectionFilesBesideTheFileMakeItLosslessAndCountInSizeAndBitRate)
{
    ReaderCase c = wv_case("hybrid.wv", 44100, 16, 2, 2200, Ref::wvunpack);
    std::string host = c.fixture();
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(read_file(host + "c").empty()) << "the encoder wrote a correction file";
    // The correction file has the same name with a "c" added, hybrid.wvc, and must be in place
    // before the reader opens the main file.
    root.install(c.dev + "c", host + "c");
    // Passing true adds the bytes of the correction file to the average, unlike in the test above.
    c.bit_rate = [v = average_bit_rate(host, true, 44100, 44100)](const std::string&) { return v; };
    expect_reader_case(KQ_WAVPACK_DMX, root, c);
    // No steps are given, as only the stream information from the open is wanted.
    ReaderRun run = run_reader(KQ_WAVPACK_DMX, c.dev, {});
    EXPECT_EQ(run.info.file_size, static_cast<int>(read_file(host).size() + read_file(host + "c").size()));
    // And it differs from the lossy decode.
    EXPECT_NE(wvunpack_words(host, 2, 2, 16), ffmpeg_words(host, PeerTransform::shift_right_8));
}

TEST_F(WavpackDmx, FloatEdgesBecomeTheirWords)
{
    std::string host = wavpack_fixture("float-edges.wv");
    ASSERT_FALSE(host.empty());
    root.install("/nand2/e.wv", host);
    ReaderRun run = run_reader(KQ_WAVPACK_DMX, "/nand2/e.wv", {ReaderStep::next(1)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_GE(run.calls.size(), 1u);
    // Words are scaled so that full scale is 2^31: 1073741824 is 0.5, 536870912 is 0.25 and
    // -1610612736 is -0.75. Values at or past full scale stop at the 32-bit limits and do not wrap
    // round.
    const int32_t expected[] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 1073741824, 0, INT32_MAX, 536870912, -1610612736};
    // The buffer is counted in bytes, and nine words need 36 of them. Without this check a short
    // first call would make the copies below read past its end.
    ASSERT_GE(run.calls[0].words.size(), sizeof expected);
    for (size_t i = 0; i < sizeof expected / 4; ++i) {
        int32_t w;
        // Copied and not cast, since a byte buffer promises no alignment for a 32-bit read.
        std::memcpy(&w, run.calls[0].words.data() + 4 * i, 4);
        EXPECT_EQ(w, expected[i]) << "value " << i;
    }
}

// Sources of 3 to 8 channels are mixed down to stereo words: the stream
// reports the source's channels and block align, bytes left falls by the
// source frames consumed, and the framework decodes stereo.
TEST_F(WavpackDmx, MultichannelSourcesMixDownToStereoWords)
{
    for (int n = 3; n <= 8; ++n) {
        SCOPED_TRACE(std::to_string(n) + " channels");
        std::string name = "ch" + std::to_string(n) + ".wv";
        std::string host = wavpack_fixture(name);
        ASSERT_FALSE(host.empty());
        std::string dev = "/nand2/Music/" + name;
        root.install(dev, host);
        std::string reference = wvunpack_words(host, n, 2, 16);
        ASSERT_FALSE(reference.empty());
        ReaderRun run = run_reader(KQ_WAVPACK_DMX, dev, {ReaderStep::to_end(100000)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_EQ(run.info.channels, n);
        // Four bytes for each source channel, so three channels give 12, although the words handed
        // out are stereo at 8 bytes a frame.
        EXPECT_EQ(run.info.block_align, 4 * n);
        EXPECT_EQ(run.info.bits_per_sample, 16);
        EXPECT_TRUE(run.words() == reference) << "the words differ from wvunpack's samples mixed down";
        // One second at 48000 Hz with two 32-bit words per frame, whatever the number of source
        // channels.
        EXPECT_EQ(run.words().size(), size_t{48000} * 8);
        DecodedTrack t = decode_track(dev);
        EXPECT_EQ(t.open_result, 0);
        // The framework has to report the two channels it really delivers; taking the source's
        // count from the stream information would split the stereo words into wrong frames.
        EXPECT_EQ(t.channels, 2);
        EXPECT_TRUE(t.pcm == reference) << "the framework's decode frames the stereo words";
    }
    // The first two of three channels pass unchanged: against ffmpeg's decode of a stereo copy.
    std::string six = wavpack_fixture("s16-6ch-44k.wv");
    ASSERT_FALSE(six.empty());
    root.install("/nand2/six.wv", six);
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init("/nand2/six.wv", cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    ASSERT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    // Looks into the reader's own state through the handle, because bytes_left and frames_done are
    // not part of the output.
    auto* st = static_cast<LosslessReaderState*>(handle);
    uint64_t left = st->bytes_left;
    // 44100 frames of six channels at four bytes each, 1058400 bytes in all.
    EXPECT_EQ(left, uint64_t{44100} * 24);
    AudioDmxOutput out{};
    ASSERT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.length, 2184) << "273 frames of stereo words";
    // The counter runs in source bytes: 273 frames of 24 bytes are 6552, three times the 2184
    // bytes of stereo words handed out. Subtracting the output length instead would leave two
    // thirds of the stream uncounted.
    EXPECT_EQ(st->bytes_left, left - 3 * 2184);
    EXPECT_EQ(st->frames_done, 273u);
    // 273 * 1000 / 44100, truncated: the clock follows the frames consumed, not the bytes.
    EXPECT_EQ(out.timestamp, 6);
    EXPECT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
}

// A rate above 384000 Hz gives -4, while too many channels and data that cannot be opened as
// WavPack give -3. The row with only a header has 4 + 28 = 32 bytes and no audio after it.
TEST_F(WavpackDmx, RefusedFilesAndStreamsOutsideTheLimits)
{
    struct Row {
        const char* what;
        std::string bytes;
        int result;
    };
    std::vector<Row> rows = {
        {"nine channels", read_file(wavpack_fixture("ch9.wv")), -3},
        {"384001 Hz", read_file(wavpack_fixture("r384001.wv")), -4},
        {"384000 Hz", read_file(wavpack_fixture("r384000.wv")), 0},
        {"only a block header", std::string("wvpk") + std::string(28, '\0'), -3},
        {"not WavPack at all", std::string(4000, '\x11'), -3},
        {"empty", std::string(), -3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only the row named "empty" may have no bytes. In the others it means that the fixture
        // could not be read, and the refusal would then prove nothing.
        if (std::strcmp(r.what, "empty") != 0) {
            ASSERT_FALSE(r.bytes.empty());
        }
        root.write("/nand2/x.wv", r.bytes);
        EXPECT_EQ(run_reader(KQ_WAVPACK_DMX, "/nand2/x.wv", {ReaderStep::next(1)}).open_result, r.result);
        // The library context is held in a global, so one left behind by a refused file would
        // carry over into the next row.
        EXPECT_EQ(g_wpc, nullptr) << "the context is closed";
    }
}

TEST_F(WavpackDmx, SeeksGoToTheSampleAndReportTheWholeSecond)
{
    std::string host = wavpack_fixture("s16-12s.wv");
    ASSERT_FALSE(host.empty());
    root.install("/nand2/Music/s.wv", host);
    // The second seek is relative: from 10000 ms it goes on by 1500 to 11500 ms, which is sample
    // 507150.
    ReaderRun run = run_reader(KQ_WAVPACK_DMX, "/nand2/Music/s.wv",
                               {ReaderStep::next(2), ReaderStep::seek(10000, 1), ReaderStep::seek(1500, 0),
                                ReaderStep::to_end(100000)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_GE(run.calls.size(), 6u);
    EXPECT_EQ(run.calls[2].result, 0);
    EXPECT_EQ(run.calls[2].timestamp, 10000);
    EXPECT_EQ(run.calls[3].result, 0);
    EXPECT_EQ(run.calls[3].timestamp, 11000) << "sample 507150, reported as its whole second";
    // After the seek the clock runs on from the exact sample and not from the reported whole
    // second: 507425 samples are 11506 ms.
    EXPECT_EQ(run.calls[4].timestamp, static_cast<int>((507150 + 275) * 1000ull / 44100));
    std::string reference = wvunpack_words(host, 2, 2, 16, {"--skip=507150"});
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(run.words_after(4) == reference) << "the words after the seek are wvunpack's from sample 507150";

    struct Row {
        int target, absolute, result, stamp;
    };
    const Row rows[] = {
        {12000, 1, 0, 12000},   // the duration itself
        {12001, 1, -1, -12345}, // beyond it
        {-500, 1, 0, 0},        // negative targets start from sample 0
        {-30000, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        // Each row opens the file afresh, so the relative target of -30000 starts from 0. The read
        // after the seek must be carried out, but its result is not compared.
        ReaderRun s = run_reader(KQ_WAVPACK_DMX, "/nand2/Music/s.wv", {ReaderStep::seek(r.target, r.absolute), ReaderStep::next(1)});
        ASSERT_GE(s.calls.size(), 2u);
        EXPECT_EQ(s.calls[0].result, r.result);
        EXPECT_EQ(s.calls[0].timestamp, r.stamp);
    }
}

// The library's seek fails on a file cut short (its blocks end before the
// sample), and its context is not usable after that: the stream ends there
// instead of unpacking from it, and a later seek does not bring it back.
TEST_F(WavpackDmx, AFailedLibrarySeekEndsTheStream)
{
    std::string good = read_file(wavpack_fixture("s16-44k.wv"));
    ASSERT_FALSE(good.empty());
    // Keeping the first half leaves the header's full sample count in place, while the blocks for
    // the later samples are gone.
    root.write("/nand2/cut.wv", good.substr(0, good.size() / 2));
    int64_t size = 0, samples = 0;
    int bits = 0, channels = 0, bit_rate = 0;
    uint32_t rate = 0;
    // Calls the library wrapper directly first, to show that its seek really fails on this file
    // before the reader's handling of that failure is tested.
    WavpackContext* wpc = kq_wavpack_open(root.host("/nand2/cut.wv").c_str(), &size, &samples, &bits, &channels,
                                          &rate, &bit_rate);
    ASSERT_NE(wpc, nullptr);
    EXPECT_FALSE(kq_wavpack_seek(wpc, 40000)) << "the blocks end before sample 40000";
    kq_wavpack_close(wpc);

    // At 44100 Hz, 907 ms is 39998.7 samples, so this seek aims at the same region behind the cut
    // as the direct one above.
    ReaderRun run = run_reader(KQ_WAVPACK_DMX, "/nand2/cut.wv",
                               {ReaderStep::next(1), ReaderStep::seek(907, 1), ReaderStep::next(2),
                                ReaderStep::seek(0, 1), ReaderStep::next(1)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_EQ(run.calls.size(), 6u);
    EXPECT_EQ(run.calls[0].result, 0);
    // The seek itself still reports 0; the failure shows in the reads that follow, which return
    // -1.
    EXPECT_EQ(run.calls[1].result, 0);
    EXPECT_EQ(run.calls[1].timestamp, 0) << "sample 40000 is in second 0";
    EXPECT_EQ(run.calls[2].result, -1);
    EXPECT_EQ(run.calls[3].result, -1);
    // Going back to 0 reports success in the same way, but the read after it must still fail, even
    // though the blocks at the start of the file are intact.
    EXPECT_EQ(run.calls[4].result, 0);
    EXPECT_EQ(run.calls[5].result, -1);
    EXPECT_EQ(run.close_result, 0);
}

// A null handle gives -3 for each operation tried, and a missing file gives the same result from
// the open.
TEST_F(WavpackDmx, OtherOperationsAndMissingHandles)
{
    void* none = nullptr;
    AudioDmxOutput out{};
    AudioDmxSeek s{0, 1};
    EXPECT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_NEXT_FRAME, &none, nullptr, &out), -3);
    EXPECT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_SEEK, &none, &s, &out), -3);
    EXPECT_EQ(KQ_WAVPACK_DMX(AUDIO_DMX_CLOSE, &none, nullptr, nullptr), -3);
    EXPECT_EQ(KQ_WAVPACK_DMX(2, &none, nullptr, nullptr), -3);
    ReaderRun run = run_reader(KQ_WAVPACK_DMX, "/nand2/none.wv", {});
    EXPECT_EQ(run.open_result, -3);
}

// Derives from DeviceRootTest and not from WavpackDmx, because a parameterised test needs no
// reference decoder here and makes its own check for the two programs that build the fixtures.
class DamagedWavpack : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedWavpack, AreRefusedOrEndedWithoutCrashOrHang)
{
    if (!tool_exists("sox") || !tool_exists("wavpack"))
        GTEST_SKIP() << "needs sox and wavpack";
    std::string good = read_file(wavpack_fixture(GetParam()));
    ASSERT_FALSE(good.empty());
    std::vector<std::string> versions = damaged_versions(good);
    // The first block's size, sample counts and flags.
    const std::vector<SizeField> fields = {{4, 4, false}, {12, 4, false}, {16, 4, false}, {20, 4, false}, {24, 4, false}};
    for (std::string& v : size_field_versions(good, fields))
        versions.push_back(std::move(v));
    // No result is expected for a particular version, since some damage still leaves a file that
    // opens; what counts is that each run comes to an end.
    exercise_damaged_versions(root, KQ_WAVPACK_DMX, versions, ".wv");
}

// GoogleTest allows only letters, digits and underscores in test names, so file names with dashes
// and dots go through test_case_name.
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedWavpack,
                         ::testing::Values("s16-44k.wv", "s24-96k.wv", "f32-44k.wv", "s16-44k-hh.wv", "ch6.wv"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

}  // namespace
