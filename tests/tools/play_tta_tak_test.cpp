// TTA and TAK tracks through the play tool: a continuous signal cut
// sample-exactly into four files plays back unbroken, as the readers' words.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/tak_files.h"
#include "tests/support/tta_files.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One signal and where to cut it. Frames count once for all channels together, and the cuts rise:
// the test asks for parts 0 to 3, so each signal needs exactly three of them.
struct Signal {
    const char* name;
    const char* format;  // "tta" or "tak"
    int rate;
    int bits;
    int channels;
    // Cuts at offsets that are no multiple of any frame or call size.
    std::vector<long> cuts;
    long frames;

    // Names the cached files by rate, bits and, above stereo, channels: "44100-16" or
    // "48000-16-6ch". Format, cuts and length are left out, so the TTA and TAK rows of one rate
    // share their WAV files. Rows with the same tag must therefore have the same cuts and frames.
    std::string tag() const
    {
        std::string t = std::to_string(rate) + "-" + std::to_string(bits);
        return channels > 2 ? t + "-" + std::to_string(channels) + "ch" : t;
    }
};

const Signal kSignals[] = {
    {"TTA 44.1 kHz 16-bit", "tta", 44100, 16, 2, {20011, 41017, 61001}, 88200},
    {"TTA 96 kHz 24-bit", "tta", 96000, 24, 2, {43013, 89017, 133001}, 192000},
    {"TAK 44.1 kHz 16-bit", "tak", 44100, 16, 2, {20011, 41017, 61001}, 88200},
    {"TAK 96 kHz 24-bit", "tak", 96000, 24, 2, {43013, 89017, 133001}, 192000},
    // Six channels mixed down to stereo by the readers.
    {"TTA 48 kHz 16-bit, 6 channels", "tta", 48000, 16, 6, {20011, 41017, 61001}, 96000},
    {"TAK 48 kHz 16-bit, 6 channels", "tak", 48000, 16, 6, {20011, 41017, 61001}, 96000},
};

std::string signal_file(const Signal& s)
{
    return cached_media("glide-" + s.tag() + ".wav", [&](const std::string& path) {
        // The synth effect takes its length in seconds; each signal here comes to exactly 2.0. The
        // text form has six decimals, so a length that needs more of them would be rounded.
        double seconds = static_cast<double>(s.frames) / s.rate;
        // The first two channels glide, one up and one down. The signal does not repeat itself, so
        // frames dropped or doubled at a join cannot pass unnoticed.
        std::vector<std::string> args = {"sox", "-q", "-r", std::to_string(s.rate), "-n", "-b",
                                         std::to_string(s.bits), "-c", std::to_string(s.channels), "-t", "wav", path,
                                         "synth", std::to_string(seconds), "sine", "300-1200", "sine", "500-90"};
        // A tone of its own in every further channel, so each reaches the mix.
        for (int c = 2; c < s.channels; ++c) {
            args.push_back("sine");
            // With six channels, c runs from 2 to 5 and gives 500, 650, 800 and 950 Hz.
            args.push_back(std::to_string(200 + 150 * c));
        }
        args.push_back("vol");
        args.push_back("0.6");
        return run_tool(args).status == 0;
    });
}

// Part i runs from cut i-1 up to cut i; part 0 starts at 0 and the last part runs to the end. For
// the 44.1 kHz signal part 1 is 21006 frames from 20011 on, and part 3 the 27199 frames from 61001
// to 88200. An index above the number of cuts is out of range.
std::string wav_part(const Signal& s, int i)
{
    return cached_media("glide-" + s.tag() + "-" + std::to_string(i) + ".wav", [&](const std::string& path) {
        std::string from = signal_file(s);
        if (from.empty())
            return false;
        long start = i == 0 ? 0 : s.cuts[static_cast<size_t>(i - 1)];
        // The "s" makes trim count sample frames; without it the numbers would be seconds. The
        // second number is a length, not an end position, hence the subtraction below.
        std::vector<std::string> args = {"sox", "-q", from, "-t", "wav", path, "trim", std::to_string(start) + "s"};
        if (i < static_cast<int>(s.cuts.size()))
            args.push_back(std::to_string(s.cuts[static_cast<size_t>(i)] - start) + "s");
        return run_tool(args).status == 0;
    });
}

// The part encoded by ffmpeg (TTA) or tak-encode (TAK).
std::string encoded_part(const Signal& s, int i)
{
    // An empty path means that a step failed; it is passed on, and the test asserts on it.
    std::string wav = wav_part(s, i);
    if (wav.empty())
        return wav;
    // The extension is what keeps the TTA and TAK files of one tag apart in the cache.
    std::string name = "glide-" + s.tag() + "-" + std::to_string(i) + "." + s.format;
    return cached_media(name, [&](const std::string& path) {
        if (std::string(s.format) == "tta")
            return run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "tta", "-f", "tta", path}).status == 0;
        return run_tool({built_program("tools/tak-encode"), "-f", "16", "-s", "2", wav, path}).status == 0;
    });
}

class PlayTtaTakTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp, so nothing below is prepared, and gtest does not run the
        // test body.
        if (!tool_exists("sox") || !tool_exists("ffmpeg"))
            GTEST_SKIP() << "needs sox and ffmpeg";
        prepare_play_root(root);
        select_kqout(KqoutDevice::paced, 1);
    }
};

// Plays the four parts in one run and searches the capture for the words of all four in a row. A
// gap, a lost frame or a repeated one at a join breaks the row, and the search fails.
TEST_F(PlayTtaTakTest, FourTracksJoinIntoTheSourceSignal)
{
    for (const Signal& s : kSignals) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> paths;
        std::string expected;
        for (int i = 0; i < 4; i++) {
            std::string file = encoded_part(s, i);
            ASSERT_FALSE(file.empty());
            paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide." + s.format);
            root.install(paths.back(), file);
            // The capture holds 24-bit samples in 32-bit words; more than two
            // channels arrive as the reader's stereo mix of the source.
            if (s.channels > 2) {
                // Each format has its own mix helper, fed with the decoded words of the
                // uncompressed part, so the expected mix does not depend on the encoder.
                std::string source = ffmpeg_words(wav_part(s, i), PeerTransform::none);
                expected += std::string(s.format) == "tta" ? tta_mixed_words(source, s.channels, s.bits)
                                                           : tak_mixed_words(source, s.channels, s.bits);
            } else {
                // A 16-bit sample 0x1234 decodes to 0x12340000 and is expected in the capture as
                // 0x00123400.
                expected += shift_words_right_8(sox_decode_raw(wav_part(s, i), 32));
            }
        }
        // The lambda is called at once and puts the program in front of the four paths; one
        // process has to play them all for the joins to be tested.
        ToolResult r = run_tool([&] {
            std::vector<std::string> args = paths;
            args.insert(args.begin(), built_program("tools/play"));
            return args;
        }());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> events = lines_of(r.out);
        // Two lines per track, so eight in all; of each pair only the first, the start line, is
        // compared.
        ASSERT_EQ(events.size(), 2 * paths.size()) << r.out;
        for (size_t i = 0; i < paths.size(); i++)
            EXPECT_EQ(events[2 * i], "start " + std::to_string(i) + " 0 " + paths[i]);
        std::string cap = read_file(kqout_capture_path());
        size_t at = cap.find(expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the signal";
        // A stereo frame is two 32-bit words. A match at any other offset would have the channels
        // swapped or the words split.
        EXPECT_EQ(at % 8, 0u);
        // The search alone would accept more sound around the match. These two checks leave room
        // for nothing but zeros on either side.
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
    }
}

}  // namespace
