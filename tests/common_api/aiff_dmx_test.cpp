// AIFF and AIFC files through the adapter on the lossless reader frame:
// every codec against ffmpeg, at the entry and through the framework; the
// frame's sizes, time stamps, limits and seeks; 64-bit stream sizes; damaged files.
#include "common_api/cdk/src/container/audio/aiff/aiff_dmx.h"
#include "common_api/cdk/src/container/audio/aiff/aiff_reader.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "tests/support/aiff_files.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/param_name.h"
#include "tests/support/reader_entry_test.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one row of the case table from a fixture's name. Both lambdas capture by value and run
// after this returns, so name must outlive the row, as the string literals passed here do. The
// fixed 1000 is the duration in milliseconds; a caller overwrites it for a file of another length.
// first_bytes counts four bytes per sample: 441 stereo frames at 44.1 kHz make 441 * 2 * 4 = 3528,
// and 882 mono frames make 3528 as well.
ReaderCase fixture_case(const char* name, int rate, int bits, int channels, int first_bytes, PeerTransform t)
{
    return ReaderCase{name,
                      [name] { return aiff_fixture(name); },
                      std::string("/nand2/Music/") + name,
                      rate,
                      bits,
                      channels,
                      1000,
                      first_bytes,
                      [t](const std::string& host) { return ffmpeg_words(host, t); }};
}

// Floats off the 2^-31 grid, beyond the range, infinite and NaN, in a file of
// our own; the reference is the float rule on ffmpeg's own f32le samples.
std::string float_edges_fixture()
{
    // 4410 rounds of 14 values are 61740 samples, or 30870 stereo frames, which last 700 ms at
    // 44.1 kHz. reader_cases() sets that duration by hand, so a change to the list or the count
    // has to be carried over there.
    return cached_media("float-edges.aifc", [](const std::string& path) {
        // Scaled by 2^31, 1.0 would become 2147483648, one more than an int32_t holds, while
        // 0.99999994 becomes 2147483520 and still fits. 1e-12 comes to about 0.002 and truncates
        // to 0. The number of values is even, so a value stays in the same channel from round to
        // round.
        const float values[] = {0.3f, -0.3f, 1.0f / 3, -2.0f / 3, 1.5f, -1.5f, INFINITY, -INFINITY, NAN,
                                1e-12f, -1.0f, 1.0f, 0.99999994f, 0.5f};
        std::string sound;
        for (int rep = 0; rep < 4410; ++rep)
            for (float v : values) {
                // The float's bits are taken over into an integer so that be32 can store them high
                // byte first, as AIFF wants; memcpy does it without breaking the aliasing rules.
                uint32_t u;
                std::memcpy(&u, &v, 4);
                sound += be32(u);
            }
        write_file(path, make_aiff(AiffLayout().with_channels(2).with_bits(32).with_compression("fl32").with_sound(sound)));
        return true;
    });
}

// Integer samples below 32 bits, and the G.711 codecs, come out of the reader aligned to 24 bits:
// 0x1234 is delivered as 0x00123400. A reference word that fills 32 bits, 0x12340000, therefore
// has to come down by 8 bits before the two compare equal. 32-bit integer words are copied, so
// they need no transform, and floats go through the truncating float rule instead.
std::vector<ReaderCase> reader_cases()
{
    using T = PeerTransform;
    std::vector<ReaderCase> cases = {
        fixture_case("s8-mono-44k.aiff", 44100, 8, 1, 3528, T::shift_right_8),
        fixture_case("s16-mono-44k.aiff", 44100, 16, 1, 3528, T::shift_right_8),
        fixture_case("s16-44k.aiff", 44100, 16, 2, 3528, T::shift_right_8),
        fixture_case("s16-48k.aiff", 48000, 16, 2, 3840, T::shift_right_8),
        fixture_case("s24-96k.aiff", 96000, 24, 2, 7680, T::shift_right_8),
        fixture_case("s32-44k.aiff", 44100, 32, 2, 3528, T::none),
        fixture_case("fl32-sox.aifc", 44100, 32, 2, 3528, T::float_truncate),
        fixture_case("sowt.aifc", 44100, 16, 2, 3528, T::shift_right_8),
        fixture_case("fl32.aifc", 44100, 32, 2, 3528, T::float_truncate),
        fixture_case("alaw.aifc", 44100, 13, 2, 3528, T::shift_right_8),
        fixture_case("ulaw.aifc", 44100, 14, 2, 3528, T::shift_right_8),
        fixture_case("named.aiff", 44100, 16, 2, 3528, T::shift_right_8),
        fixture_case("twos.aifc", 44100, 16, 2, 3528, T::shift_right_8),
        fixture_case("FL32.aifc", 44100, 32, 2, 3528, T::float_truncate),
        fixture_case("ALAW.aifc", 44100, 13, 2, 3528, T::shift_right_8),
        fixture_case("ULAW.aifc", 44100, 14, 2, 3528, T::shift_right_8),
        fixture_case("ssnd-first.aiff", 44100, 16, 2, 3528, T::shift_right_8),
    };
    // ffmpeg refuses "lpcm": its words are those of the same data as "twos".
    ReaderCase lpcm = fixture_case("lpcm.aifc", 44100, 16, 2, 3528, T::shift_right_8);
    // The host path handed in is ignored on purpose, as it names the lpcm file; the reference is
    // decoded from the twos fixture.
    lpcm.reference = [](const std::string&) { return ffmpeg_words(aiff_fixture("twos.aifc"), T::shift_right_8); };
    cases.push_back(lpcm);
    ReaderCase edges = fixture_case("float-edges.aifc", 44100, 32, 2, 3528, T::float_truncate);
    // This file is generated by the test, so the default lookup by name is replaced. Its duration
    // differs from the default too.
    edges.fixture = float_edges_fixture;
    edges.duration = 700;
    cases.push_back(edges);
    return cases;
}

// Hands the shared entry-test template the function to call and the device path of its working
// file. The tests below that write "/nand2/t.aif" themselves use this same path.
struct AiffReader {
    static int entry(int op, void** handle, void* a, void* b) { return KQ_AIFF_DMX(op, handle, a, b); }
    static constexpr const char* scratch = "/nand2/t.aif";
};
using AiffDmx = ReaderEntryTest<AiffReader>;

// The first word of frame i of counting_aiff (16-bit: i truncated, x 256).
int32_t counting_word(uint32_t frame) { return static_cast<int16_t>(frame & 0xFFFF) * 256; }
// Copies the first channel's word out of the output buffer, which must hold at least 4 bytes;
// memcpy asks nothing of the buffer's alignment.
int32_t first_word(const AudioDmxOutput& out)
{
    int32_t w;
    std::memcpy(&w, out.data, 4);
    return w;
}

TEST_F(AiffDmx, EveryCodecMatchesFfmpegAtTheEntryAndThroughTheFramework)
{
    // The case's name tells a failure apart, since one test runs the whole table.
    for (const ReaderCase& c : reader_cases())
        expect_reader_case(KQ_AIFF_DMX, root, c);
}

TEST_F(AiffDmx, SeeksResumeOnTheWholeSecondWithFfmpegsWordsFromThere)
{
    // The targets are milliseconds, but playback resumes on the second below: 12999 gives second
    // 12, so frame 12 * 44100 = 529200. The last target, 20000, is the very end of the file, frame
    // 882000. The duration is replaced because fixture_case() assumes one second.
    ReaderCase c = fixture_case("s16-20s.aiff", 44100, 16, 2, 3528, PeerTransform::shift_right_8);
    c.duration = 20000;
    for (int target : {0, 4000, 12999, 19500, 20000})
        expect_seek_case(KQ_AIFF_DMX, root, c, target, static_cast<int64_t>(target / 1000) * 44100);
}

TEST_F(AiffDmx, RefusedFilesAndStreamsOutsideTheLimits)
{
    std::string pcm(400, '\0');
    // Builds a file whose header carries the given values over the same 400 zero bytes of sound,
    // so the result depends on the header alone.
    auto file = [&](uint32_t channels, uint32_t rate, uint32_t bits) {
        return make_aiff(AiffLayout().with_channels(channels).with_bits(bits).with_rate(extended80(rate)).with_sound(pcm));
    };
    std::string no_comm = "FORM" + be32(20) + "AIFF" + iff_chunk("SSND", std::string(12, '\0'));
    // An exponent of all ones with only the top mantissa bit set is infinity in the 80-bit format.
    // The reader turns it into a rate of 0 and still opens the file, so the refusal is the -4 of
    // the limits and not the -3 of an unreadable file.
    std::string infinite = make_aiff(AiffLayout().with_rate(std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10)).with_sound(pcm));
    // -3 stands for a file the reader cannot open and -4 for one it opens with a format outside
    // the limits. The rates come in pairs around each limit: 11024 and 384001 are refused, 11025
    // and 384000 are accepted.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"3 channels", file(3, 44100, 16), -4},
        {"0 channels", file(0, 44100, 16), -4},
        {"8000 Hz", file(2, 8000, 16), -4},
        {"400000 Hz", file(2, 400000, 16), -4},
        {"11024 Hz", file(2, 11024, 16), -4},
        {"384001 Hz", file(2, 384001, 16), -4},
        // A rate of 0 is refused before anything is divided by it.
        {"0 Hz", file(2, 0, 16), -4},
        {"infinite rate", infinite, -4},
        {"0 bits", file(2, 44100, 0), -4},
        {"40 bits", file(2, 44100, 40), -4},
        {"11025 Hz", file(2, 11025, 16), 0},
        {"384000 Hz", file(1, 384000, 24), 0},
        {"no COMM", no_comm, -3},
        {"ID3v2 tag in front", read_file(aiff_fixture("id3-front.aiff")), -3},
        {"fl64", read_file(aiff_fixture("fl64.aifc")), -3},
        {"ima4", read_file(aiff_fixture("ima4.aifc")), -3},
    };
    for (const Case& c : cases) {
        std::string out = captured_stdout([&] { EXPECT_EQ(open_bytes(c.bytes), c.result) << c.name; });
        if (c.result != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
        } else {
            // Among the accepted cases only "384000 Hz" starts with a 3, and it is the 24-bit one.
            // Renaming or adding a case can upset this check.
            EXPECT_EQ(info.bits_per_sample, c.name[0] == '3' ? 24 : 16) << c.name;
            // Output words are 32 bits wide whatever the file's sample size: 8 bytes a frame for
            // the stereo case, 4 for the mono one.
            EXPECT_EQ(info.block_align, info.channels * 4) << c.name;
            close();
        }
        // Just the two unknown compression types print a message; the other refusals have to be
        // silent.
        bool unknown = std::string(c.name) == "fl64" || std::string(c.name) == "ima4";
        EXPECT_EQ(out, unknown ? "init_aifx audioFormat AUDIO_FORMAT_UNKNOWN\n" : "") << c.name;
    }
    root.write("/nand2/other.aif", "");
    init = audio_dmx_test_init("/nand2/missing.aif", cb);
    EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), -3);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(AiffDmx, OpenFailuresReleaseWhatWasAllocated)
{
    // 96 kHz stereo needs a larger output buffer than the first 4096 bytes.
    root.write("/nand2/t.aif", counting_aiff(9600, 96000));
    cb = cdk_test_callbacks();
    // The open makes three allocations in turn, and each pass lets a different one fail. The
    // counters are static, so they are set again before each open, or the count of the last pass
    // would carry over.
    for (int fail_at : {1, 2, 3}) {
        FailingAllocations::count = 0;
        FailingAllocations::fail_at = fail_at;
        init = audio_dmx_test_init("/nand2/t.aif", cb);
        init.cb.malloc_fn = FailingAllocations::malloc;
        // A value that is not null shows that the failing open itself clears the handle.
        handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), -3) << "allocation " << fail_at;
        EXPECT_EQ(handle, nullptr);
    }
    FailingAllocations::count = 0;
    FailingAllocations::fail_at = 0;
    init = audio_dmx_test_init("/nand2/t.aif", cb);
    init.cb.malloc_fn = FailingAllocations::malloc;
    ASSERT_EQ(KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    EXPECT_EQ(FailingAllocations::count, 3) << "state, first buffer, larger buffer";
    AudioDmxOutput out{};
    EXPECT_EQ(next(&out), 0);
    // 10 ms at 96 kHz are 960 stereo frames, or 1920 points of 4 bytes: 7680 bytes, which is why
    // 4096 did not suffice.
    EXPECT_EQ(out.length, 7680) << "1920 points";
    EXPECT_EQ(FailingAllocations::count, 3) << "no allocation per frame";
    close();
    // The framework's fopen failing (the file measured first) gives -3 too.
    init = audio_dmx_test_init("/nand2/t.aif", cb);
    // Only the callback's fopen fails here while the file itself exists, unlike the missing file
    // in the test above. A lambda without captures converts to the plain function pointer the
    // callback needs.
    init.cb.fopen_fn = [](const char*, const char*) -> FILE* { return nullptr; };
    EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), -3);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(AiffDmx, FramesOf20MsMonoAnd10MsStereoWithEndTimeStamps)
{
    // A call asks for rate / 50 points, counted over both channels. At 44.1 kHz that is 882
    // points: 882 mono frames or 20 ms, but 441 stereo frames or 10 ms.
    struct Case {
        const char* name;
        uint32_t channels;
        uint32_t rate;
        int frames_per_call;
        int step_ms;
    } cases[] = {
        {"mono 44.1 kHz", 1, 44100, 882, 20},
        {"stereo 44.1 kHz", 2, 44100, 441, 10},
        // rate / 50 = 441 points would split a frame: 440 are asked for.
        {"stereo 22050 Hz", 2, 22050, 220, 9},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open_bytes(counting_aiff(c.rate, c.rate, c.channels)), 0) << c.name;
        EXPECT_EQ(info.duration, 1000) << c.name;
        AudioDmxOutput out{};
        uint32_t frames = 0;
        int calls = 0;
        // The bound on calls ends the test if the stream never reports its end; a second of sound
        // takes about 50 or 100 calls.
        while (next(&out) == 0 && calls < 1000) {
            // The sample value is the frame's own number, so a lost or repeated frame shows at the
            // next call.
            EXPECT_EQ(first_word(out), counting_word(frames)) << c.name << " call " << calls;
            // The last call may be short and is left out: at 22050 Hz, 100 calls of 220 frames
            // leave 50 of the 22050.
            if (frames + static_cast<uint32_t>(c.frames_per_call) <= c.rate) {
                EXPECT_EQ(out.length, c.frames_per_call * static_cast<int>(c.channels) * 4) << c.name;
            }
            // The count is raised before the time stamp is compared, because a time stamp marks
            // the end of the frames just delivered.
            frames += static_cast<uint32_t>(out.length) / (c.channels * 4);
            EXPECT_EQ(out.timestamp, static_cast<int>(lossless_time_ms(frames, c.rate))) << c.name;
            // 220 frames at 22050 Hz last 9.98 ms, so whole-millisecond stamps do not advance
            // evenly there and the fixed step is checked for the other two cases only.
            if (calls < 3 && c.step_ms != 9) {
                EXPECT_EQ(out.timestamp, c.step_ms * (calls + 1)) << c.name;
            }
            ++calls;
        }
        EXPECT_EQ(frames, c.rate) << c.name;
        EXPECT_EQ(out.timestamp, 1000) << c.name << ": the last call ends at the duration";
        EXPECT_EQ(next(&out), -1) << c.name << ": the end stays";
        close();
    }
}

TEST_F(AiffDmx, OtherOperationsAndMissingHandles)
{
    for (int op : {-1, 1, 2, 6, 7})
        EXPECT_EQ(KQ_AIFF_DMX(op, &handle, nullptr, nullptr), -3) << op;
    AudioDmxOutput out{};
    AudioDmxSeek s{0, 1};
    // Both ways of having no stream are tried: no pointer to a handle, and a pointer to a handle
    // that is null.
    for (void** h : {static_cast<void**>(nullptr), &handle}) {
        EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_NEXT_FRAME, h, nullptr, &out), -3);
        EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_SEEK, h, &s, &out), -3);
        EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_CLOSE, h, nullptr, nullptr), -3);
    }
    ASSERT_EQ(open_bytes(counting_aiff(100, 44100)), 0);
    // The refused operations must leave the open stream alone: the next call still delivers the
    // full 100 frames, 100 * 2 * 4 = 800 bytes.
    for (int op : {1, 2, 6})
        EXPECT_EQ(KQ_AIFF_DMX(op, &handle, nullptr, nullptr), -3) << op;
    EXPECT_EQ(next(&out), 0);
    EXPECT_EQ(out.length, 800);
    EXPECT_EQ(next(&out), -1);
    EXPECT_EQ(next(&out), -1);
    EXPECT_EQ(KQ_AIFF_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0) << "close after the end";
    EXPECT_EQ(handle, nullptr);
}

TEST_F(AiffDmx, SeekBoundsInWholeSecondsAndRelativeTargets)
{
    const uint32_t rate = 44100;
    ASSERT_EQ(open_bytes(counting_aiff(20 * rate, rate)), 0);
    EXPECT_EQ(info.duration, 20000);
    AudioDmxOutput out{};
    // 1234 calls of 10 ms bring the stream to 12340 ms, a position that is not on a whole second.
    for (int i = 0; i < 1234; ++i)
        ASSERT_EQ(next(&out), 0);
    ASSERT_EQ(out.timestamp, 12340);
    // With 0 as the second argument the target counts from the current time, with 1 from the
    // start. Here 12340 + 5000 = 17340, which is cut to second 17.
    EXPECT_EQ(seek(5000, 0, &out), 0);
    EXPECT_EQ(out.timestamp, 17000);
    EXPECT_EQ(state()->frames_done, 17 * rate);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(first_word(out), counting_word(17 * rate));
    EXPECT_EQ(out.timestamp, 17010);

    ASSERT_EQ(seek(1000, 1, &out), 0);
    // A marker that no seek here would produce, to show that a refused seek leaves the output
    // alone.
    out.timestamp = 777;
    // Targets are cut to seconds toward zero: -1500 / 1000 is -1, which as an unsigned number lies
    // far past the end, while the -500 further down gives 0 and is accepted.
    EXPECT_EQ(seek(-2500, 0, &out), -1) << "-1500 ms is beyond, unsigned";
    EXPECT_EQ(out.timestamp, 777) << "and changes nothing";
    EXPECT_EQ(state()->time, 1000u);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(first_word(out), counting_word(rate));
    ASSERT_EQ(seek(1000, 1, &out), 0);
    EXPECT_EQ(seek(-1500, 0, &out), 0) << "-500 ms is second 0";
    EXPECT_EQ(out.timestamp, 0);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(first_word(out), counting_word(0));

    // The file lasts 20 s, so second 21 is refused, while 20999 is cut to second 20. That one is a
    // valid position with nothing behind it, hence the -1 from the next call.
    EXPECT_EQ(seek(21000, 1, &out), -1);
    EXPECT_EQ(seek(20999, 1, &out), 0) << "second 20 is the duration's";
    EXPECT_EQ(out.timestamp, 20000);
    EXPECT_EQ(next(&out), -1);
    EXPECT_EQ(seek(19000, 1, &out), 0) << "a seek back makes frames available again";
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(first_word(out), counting_word(19 * rate));
}

TEST_F(AiffDmx, CommAndSsndThatDisagreeEndWhereEitherEnds)
{
    // COMM counts twice the frames SSND holds: a seek beyond the sound data
    // ends the stream instead of replaying its start under later time stamps.
    std::string file = counting_aiff(44100, 44100);
    size_t comm = file.find("COMM");
    std::string longer = file;
    // The frame count stands 10 bytes into the chunk: 4 for the name, 4 for the size and 2 for the
    // channels.
    longer.replace(comm + 10, 4, be32(88200));
    ASSERT_EQ(open_bytes(longer), 0);
    EXPECT_EQ(info.duration, 2000);
    AudioDmxOutput out{};
    // 1500 is cut to second 1, frame 44100, which is exactly where the sound data stops. The
    // reader's own seek would go back to the first sample there, so the adapter has to remember
    // that the stream has ended.
    EXPECT_EQ(seek(1500, 1, &out), 0);
    EXPECT_EQ(out.timestamp, 1000);
    EXPECT_EQ(next(&out), -1);
    EXPECT_EQ(seek(0, 1, &out), 0);
    int calls = 0;
    while (next(&out) == 0)
        ++calls;
    EXPECT_EQ(calls, 100) << "the sound data ends the stream";
    close();

    // SSND holds more than COMM counts: nothing beyond COMM's frames plays.
    std::string shorter = file;
    shorter.replace(comm + 10, 4, be32(1000));
    ASSERT_EQ(open_bytes(shorter), 0);
    uint64_t bytes = 0;
    while (next(&out) == 0 && bytes < 1000000)
        bytes += static_cast<uint64_t>(out.length);
    // 1000 stereo frames of 8 bytes; playing the whole of SSND would have given 352800.
    EXPECT_EQ(bytes, 8000u);
    EXPECT_EQ(out.timestamp, static_cast<int>(lossless_time_ms(1000, 44100)));
    EXPECT_EQ(state()->bytes_left, 0u);
}

TEST_F(AiffDmx, StreamsOfMoreThan4GiBOfWordsKeepTheirCounts)
{
    // 600,000,000 frames of 24-bit stereo at 192 kHz: a 3.6 GB sparse file.
    const uint32_t frames = 600000000, rate = 192000;
    // 6 bytes a frame in the file make 3,600,000,000, which the 32-bit size fields can still hold.
    // As 8-byte output frames the same sound is 4,800,000,000 bytes, more than 32 bits can count.
    const uint64_t sound = uint64_t{frames} * 6;
    // The 46 is what FORM counts besides the sound: 4 for the type, 26 for COMM with its header, 8
    // for the SSND header and 8 for its offset and block size. SSND's own size counts only those
    // last 8.
    std::string head = "FORM" + be32(static_cast<uint32_t>(sound + 46)) + "AIFF" +
                       iff_chunk("COMM", be16(2) + be32(frames) + be16(24) + extended80(rate)) + "SSND" +
                       be32(static_cast<uint32_t>(sound + 8)) + be32(0) + be32(0);
    root.write("/nand2/long.aif", head);
    const uint64_t at_3000s = uint64_t{3000} * rate * 6;
    std::string mark = std::string("\x12\x34\x56\xFE\xDC\xBA", 6);
    {
        int fd = ::open(root.host("/nand2/long.aif").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file with zeros that need no disk space on a file system with
        // sparse files; only the marker frame at 3000 s is really written.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size() + sound)), 0);
        ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(head.size() + at_3000s)), 6);
        ::close(fd);
    }
    cb = cdk_test_callbacks();
    init = audio_dmx_test_init("/nand2/long.aif", cb);
    ASSERT_EQ(KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    EXPECT_EQ(info.duration, 3125000);
    EXPECT_EQ(state()->data_bytes, 4800000000u);
    EXPECT_EQ(state()->bytes_left, 4800000000u);
    EXPECT_EQ(g_aiff_totalBytes, 4800000000u);

    AudioDmxOutput out{};
    ASSERT_EQ(seek(3000000, 1, &out), 0);
    EXPECT_EQ(out.timestamp, 3000000);
    ASSERT_EQ(next(&out), 0);
    EXPECT_EQ(out.length, 15360);
    EXPECT_EQ(out.timestamp, 3000010);
    int32_t w[2];
    std::memcpy(w, out.data, 8);
    // The two 24-bit samples of the marker are sign-extended: 0x123456 stays positive, 0xFEDCBA
    // becomes 0xFFFEDCBA.
    EXPECT_EQ(w[0], 0x123456);
    EXPECT_EQ(w[1], static_cast<int32_t>(0xFFFEDCBA));
    // The position alone, 3000 * 192000 * 8 = 4,608,000,000 bytes, is past 32 bits, so the product
    // is formed in 64.
    EXPECT_EQ(state()->bytes_left, 4800000000u - uint64_t{3000} * rate * 8 - 15360);

    // The last second reads to the duration and ends.
    ASSERT_EQ(seek(3124000, 1, &out), 0);
    uint64_t bytes = 0;
    int calls = 0;
    while (next(&out) == 0 && calls++ < 1000)
        bytes += static_cast<uint64_t>(out.length);
    EXPECT_EQ(bytes, uint64_t{rate} * 8);
    EXPECT_EQ(out.timestamp, 3125000);
}

// Size fields of an AIFF file: FORM, every chunk's, and the SSND offset.
std::vector<SizeField> aiff_size_fields(const std::string& file)
{
    // Positions are only valid for the undamaged file passed in, as the walk relies on its sizes.
    // It starts at 12, behind the FORM name, size and type.
    std::vector<SizeField> fields = {{4, 4, true}};
    size_t at = 12;
    while (at + 8 <= file.size()) {
        fields.push_back({at + 4, 4, true});
        if (file.compare(at, 4, "SSND") == 0)
            fields.push_back({at + 8, 4, true});
        // The bytes go through unsigned char, or one of 0x80 and above would be sign-extended and
        // spoil the higher bytes.
        uint32_t size = static_cast<uint32_t>(static_cast<unsigned char>(file[at + 4])) << 24 |
                        static_cast<uint32_t>(static_cast<unsigned char>(file[at + 5])) << 16 |
                        static_cast<uint32_t>(static_cast<unsigned char>(file[at + 6])) << 8 |
                        static_cast<unsigned char>(file[at + 7]);
        // An odd chunk is followed by a pad byte that its size does not count: 3 bytes of data
        // take 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return fields;
}

class DamagedAiff : public DeviceRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedAiff, AreRefusedOrEndedWithoutCrashOrHang)
{
    // Without the two tools the fixtures cannot be relied on, so the test is skipped instead of
    // failing at the check that the file is not empty.
    if (!tool_exists("sox") || !tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    std::string good = read_file(aiff_fixture(GetParam()));
    ASSERT_FALSE(good.empty());
    std::vector<std::string> versions = damaged_versions(good);
    // General damage is joined by versions that alter the size fields, where a wrong value steers
    // the chunk walk and the reads.
    for (std::string& v : size_field_versions(good, aiff_size_fields(good)))
        versions.push_back(std::move(v));
    exercise_damaged_versions(root, KQ_AIFF_DMX, versions, ".aiff");
}

// The file names hold '-' and '.', which GoogleTest does not accept in test names, so they are
// converted.
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedAiff,
                         ::testing::Values("s16-44k.aiff", "s8-mono-44k.aiff", "s24-96k.aiff", "fl32.aifc",
                                           "alaw.aifc", "sowt.aifc", "named.aiff", "ssnd-first.aiff"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

}  // namespace
