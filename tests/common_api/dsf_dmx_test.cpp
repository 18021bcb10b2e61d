// DSF files through KQ_DSF_DMX, what is DSF's own: bit order, proportional
// seeks on block groups, truncation, and PCM against ffmpeg's DSD decoder
// (what DSF shares with DSDIFF is in dsd_reader_test.cpp).
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "system/settings/setting_record.h"
#include "tests/common_api/dsd_out_freq.h"
#include "tests/common_api/dsd_reader_test.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using DsfDmx = DsdReaderTest;

// The block data is one repeated byte, so block order and channel order cannot affect the outcome
// and what is left to see is the bit order: 0x01 must come out as 0x80.
TEST_F(DsfDmx, LsbFirstBytesAreReversedBeforeThePacking)
{
    user_setting.dsd_out_mode = 1;
    DsfLayout l;
    l.bits = 1;
    l.data = std::string(8192, '\x01');
    root.write("/nand2/lsb.dsf", make_dsf(l));
    ReaderRun run = run_reader(KQ_DSF_DMX, "/nand2/lsb.dsf", {ReaderStep::next(1)});
    ASSERT_EQ(run.open_result, 0);
    ASSERT_EQ(run.calls[0].result, 0);
    const std::string& w = run.calls[0].words;
    EXPECT_EQ(static_cast<uint8_t>(w[1]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(w[2]), 0x80);
}

// The 10.5 s file: 5000 ms lands on byte 3702784 of the data (5247 ms), three
// zero frames, then the script fed the bytes the converter got.
TEST_F(DsfDmx, SeekIsProportionalOnBlockGroupsWithThreeZeroFrames)
{
    DsfLayout l;
    // 29635200 bits per channel at 2822400 a second last 10.5 s; divided by 8 and times 2 channels
    // that makes 7408800 bytes.
    l.data = random_bytes(29635200 / 8 * 2, 105);
    root.write("/nand2/long.dsf", make_dsf(l));
    // The indexes below rest on this script: call 0 is the frame before the seek, call 1 the seek,
    // calls 2 to 4 the silent frames, and sound resumes at call 5.
    ReaderRun run = run_reader(KQ_DSF_DMX, "/nand2/long.dsf",
                               {ReaderStep::next(1), ReaderStep::seek(5000, 1), ReaderStep::to_end(1000)});
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.info.duration, 10500);
    ASSERT_GT(run.calls.size(), 6u);
    EXPECT_EQ(run.calls[1].result, 0);
    // The expected position follows from whole seconds, the half second dropped: 5 of 10 gives
    // 7408800 / 2 = 3704400, and rounding down to a multiple of 8192 gives 452 x 8192 = 3702784.
    // At 705600 bytes a second that is 5247 ms, reported in place of the 5000 asked for.
    EXPECT_EQ(run.calls[1].timestamp, 5247);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(run.calls[i].bytes, 32768);
        EXPECT_EQ(run.calls[i].words, std::string(32768, '\0')) << i;
    }
    // One call takes 16384 DSD bytes, so the read before the seek accounts for the first part. The
    // reference treats both parts as one run, with no converter reset between them.
    std::string fed = l.data.substr(0, 16384) + l.data.substr(3702784);
    std::string reference = dsd_reference_words(fed, 2);
    std::string after = run.words_after(5);
    ASSERT_GE(reference.size(), 32768u * 4 + after.size());
    // Four reference frames are skipped: the one before the seek and the three that came out as
    // zeros. The zeros replace converted sound and do not delay it, so the match starts 3 x 16384
    // bytes past the seek target.
    EXPECT_TRUE(reference.compare(32768u * 4, after.size(), after) == 0);
    EXPECT_EQ(reference.size(), 32768u * 4 + after.size()) << "the stream plays to its last whole pair";
}

// The relative rows start after 43 frames of 16384 bytes, which is 998 ms. Going back 2500 ms aims
// at -1502 and is refused, while going back 1500 ms aims at -502 and is accepted as the start of
// the file. A target past the 3 s end is refused too.
TEST_F(DsfDmx, ShortAndRelativeSeeks)
{
    DsfLayout l;
    l.data = random_bytes(2822400 / 8 * 2 * 3, 3);  // 3 s
    root.write("/nand2/three.dsf", make_dsf(l));
    struct Row {
        std::vector<ReaderStep> script;
        int result, timestamp;
        // Whether the frame right after the seek must be silent; checked for seeks that succeed.
        bool zero_after;
    } rows[] = {
        {{ReaderStep::seek(800, 1), ReaderStep::next(1)}, 0, 0, false},
        {{ReaderStep::next(43), ReaderStep::seek(-2500, 0), ReaderStep::next(1)}, -1, 0, false},
        {{ReaderStep::next(43), ReaderStep::seek(-1500, 0), ReaderStep::next(1)}, 0, 0, false},
        // 2 of 3 whole seconds, rounded down to a block group: byte 1409024.
        {{ReaderStep::seek(2000, 1), ReaderStep::next(1)}, 0, 1996, true},
        {{ReaderStep::seek(4000, 1), ReaderStep::next(1)}, -1, 0, false},
    };
    for (const Row& r : rows) {
        ReaderRun run = run_reader(KQ_DSF_DMX, "/nand2/three.dsf", r.script);
        ASSERT_EQ(run.open_result, 0);
        size_t s = 0;
        // The search has no bound, so each script must hold a seek, and a read must follow it for
        // the call at s + 1 to exist.
        while (run.calls[s].op != AUDIO_DMX_SEEK)
            ++s;
        EXPECT_EQ(run.calls[s].result, r.result) << s;
        if (r.result == 0) {
            EXPECT_EQ(run.calls[s].timestamp, r.timestamp);
            bool zero = run.calls[s + 1].words == std::string(run.calls[s + 1].words.size(), '\0');
            EXPECT_EQ(zero, r.zero_after);
        }
    }
}

TEST_F(DsfDmx, TruncatedFileEndsWithSilenceThenTheLastFrameFlag)
{
    user_setting.dsd_out_mode = 1;
    DsfLayout l;
    l.data = random_bytes(8192 * 3, 11);
    std::string f = make_dsf(l);
    // The data is three groups of 8192 bytes. The cut takes 1000 bytes off the right channel's
    // last 4096-byte block; the left block stored before it stays whole.
    root.write("/nand2/cut.dsf", f.substr(0, f.size() - 1000));
    std::string text;
    ReaderRun run;
    text = captured_stdout([&] { run = run_reader(KQ_DSF_DMX, "/nand2/cut.dsf", {ReaderStep::to_end(100)}); });
    ASSERT_EQ(run.open_result, 0);
    ASSERT_GE(run.calls.size(), 2u);
    // The run ends with the call that fails, so the last frame with data is the one before it.
    const ReaderCall& last = run.calls[run.calls.size() - 2];
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(run.calls.back().result, -1);
    EXPECT_EQ(run.calls.back().last_frame, 1);
    // The short group gives half its bytes as pairs: the right channel's
    // missing 1000 bytes and the last 500 pairs become the idle byte.
    std::string words = run.words();
    // The last group keeps 7192 bytes, which make 3596 pairs, so 4096 - 3596 = 500 pairs are idle
    // in both channels. The right channel's own bytes stop at 3096, hence 1000 idle bytes there
    // against 500 on the left.
    std::string expected_bytes = l.data;
    for (size_t i = 0; i < 1000; ++i)
        expected_bytes[expected_bytes.size() - 1 - 2 * i] = '\x96';
    for (size_t i = 0; i < 500; ++i)
        expected_bytes[expected_bytes.size() - 2 - 2 * i] = '\x96';
    EXPECT_TRUE(words == dsd_native_reference(expected_bytes));
    EXPECT_NE(text.find("maybe the last frame!!"), std::string::npos) << text;
}

}  // namespace

namespace {

struct ToneFigures {
    double level = 0, peak = 0, noise = 0;
};

// Returns one entry per channel, parsed from the script's output as triples of numbers. Parsing
// stops at the first thing that is not a number, so a tool that fails and prints nothing gives an
// empty vector, which callers must check before indexing.
std::vector<ToneFigures> analyse(const std::string& samples, int rate, const char* format)
{
    // The process id keeps test processes running side by side off each other's file; calls within
    // one process share the name and must not overlap.
    std::string path = "/tmp/kq-tone-" + std::to_string(getpid()) + ".raw";
    write_file(path, samples);
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/support/tone_analysis.py", path,
                             std::to_string(rate), "1000", format});
    std::remove(path.c_str());
    std::vector<ToneFigures> out;
    std::istringstream in(r.out);
    ToneFigures f;
    while (in >> f.level >> f.peak >> f.noise)
        out.push_back(f);
    return out;
}

// 1 kHz at -6 dBFS against ffmpeg's DSD decoder at the same output rate:
// level within 0.1 dB, the same peak, noise plus distortion at most 1 dB worse;
// a run of 0xFF (+1.0 for ffmpeg) keeps its sign in the + modes and is
// inverted in the - modes.
TEST_F(DsfDmx, PcmAgreesWithFfmpegsDsdDecoder)
{
    const DsdSignal tone{.name = "tone1k", .rate = 2822400, .seconds = 1.0, .synth = "sine 1000", .volume = 0.5};
    std::string host = dsd_media(tone, "dsf");
    root.install("/nand2/tone.dsf", host);
    DsfLayout ones;
    // Half a second of stereo, 352800 bytes. 0xFF reads the same in either bit order, so the sign
    // checked later depends on the output mode alone.
    ones.data = std::string(2822400 / 8 * 2 / 2, '\xff');
    root.write("/nand2/ones.dsf", make_dsf(ones));
    struct Row {
        int freq_setting, rate, sign;
    } rows[] = {{1, 176400, 1}, {0, 44100, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        const AudioDmxEntry entry = dsd_entry_for<KQ_DSF_DMX, dsf_dmx_open_at>(r.freq_setting);
        ReaderRun run = run_reader(entry, "/nand2/tone.dsf", {ReaderStep::to_end(1000)});
        ASSERT_EQ(run.open_result, 0);
        ToolResult peer = run_tool({"ffmpeg", "-v", "error", "-i", host, "-ar", std::to_string(r.rate), "-f", "f32le", "-"});
        ASSERT_EQ(peer.status, 0);
        std::vector<ToneFigures> ours = analyse(run.words(), r.rate, "s32");
        std::vector<ToneFigures> theirs = analyse(peer.out, r.rate, "f32");
        ASSERT_EQ(ours.size(), 2u);
        ASSERT_EQ(theirs.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(ours[c].level, theirs[c].level, 0.1) << c;
            // The peak tolerance is relative, 1 % of ffmpeg's figure, whereas level and noise are
            // compared by a fixed difference in dB.
            EXPECT_NEAR(ours[c].peak, theirs[c].peak, 0.01 * theirs[c].peak) << c;
            EXPECT_LE(ours[c].noise, theirs[c].noise + 1.0) << c << ": ours " << ours[c].noise << " dB, ffmpeg's "
                                                           << theirs[c].noise << " dB";
        }
        run = run_reader(entry, "/nand2/ones.dsf", {ReaderStep::to_end(100)});
        ToolResult peer_dc = run_tool({"ffmpeg", "-v", "error", "-f", "dsf", "-i", root.host("/nand2/ones.dsf"), "-ar",
                                       std::to_string(r.rate), "-f", "f32le", "-"});
        std::string words = run.words();
        ASSERT_GT(words.size(), 4000u);
        ASSERT_GT(peer_dc.out.size(), 4000u);
        int32_t ours_mid;
        float theirs_mid;
        // Half the size is rounded down to a multiple of 8, one stereo frame of two 4-byte
        // samples, so the copy starts on a first-channel sample: 4100 bytes give 2050, then 2048.
        // The middle also keeps clear of the filters' settling at both ends.
        std::memcpy(&ours_mid, &words[words.size() / 2 / 8 * 8], 4);
        std::memcpy(&theirs_mid, &peer_dc.out[peer_dc.out.size() / 2 / 8 * 8], 4);
        // Pins down the sign of the reference first, so that the next check speaks of polarity
        // against ffmpeg and not just of our own sign.
        EXPECT_GT(theirs_mid, 0.5f) << "0xFF is +1.0 for ffmpeg";
        EXPECT_EQ(ours_mid > 0 ? 1 : -1, r.sign);
    }
}

}  // namespace
