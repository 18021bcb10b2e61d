// AIFF tracks through the play tool: a continuous signal cut sample-exactly
// into four AIFF files plays back unbroken, as the readers' 32-bit words.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct AiffSignal {
    const char* name;
    int rate;
    int bits;
    // Cuts at offsets that are no multiple of the reader's 441 or 882 frames.
    std::vector<long> cuts;
    long frames;

    std::string tag() const { return std::to_string(rate) + "-" + std::to_string(bits); }
};

const AiffSignal kSignals[] = {
    {"44.1 kHz 16-bit", 44100, 16, {20011, 41017, 61001}, 88200},
    {"96 kHz 24-bit", 96000, 24, {43013, 89017, 133001}, 192000},
    {"22050 Hz stereo", 22050, 16, {10007, 20011, 30001}, 44100},
};

// Two gliding tones, one per channel (the play tool's own signal).
std::string signal_file(const AiffSignal& s)
{
    return cached_media("glide-" + s.tag() + ".wav", [&](const std::string& path) {
        double seconds = static_cast<double>(s.frames) / s.rate;
        return run_tool({"sox", "-q", "-r", std::to_string(s.rate), "-n", "-b", std::to_string(s.bits), "-c", "2",
                         "-t", "wav", path, "synth", std::to_string(seconds), "sine", "300-1200", "sine", "500-90",
                         "vol", "0.6"})
                   .status == 0;
    });
}

// Part i cut from the signal as WAV, converted by sox to AIFF.
std::string aiff_part(const AiffSignal& s, int i)
{
    const std::string stem = "glide-" + s.tag() + "-" + std::to_string(i);
    const std::string wav = cached_media(stem + ".wav", [&](const std::string& path) {
        std::string from = signal_file(s);
        if (from.empty())
            return false;
        long start = i == 0 ? 0 : s.cuts[static_cast<size_t>(i - 1)];
        std::vector<std::string> args = {"sox", "-q", from, "-t", "wav", path, "trim", std::to_string(start) + "s"};
        if (i < static_cast<int>(s.cuts.size()))
            args.push_back(std::to_string(s.cuts[static_cast<size_t>(i)] - start) + "s");
        return run_tool(args).status == 0;
    });
    if (wav.empty())
        return wav;
    return cached_media(stem + ".aiff", [&](const std::string& path) {
        return run_tool({"sox", "-q", wav, "-t", "aiff", path}).status == 0;
    });
}

// The capture's layout of a reader's track: 24-bit samples in 32-bit words
// (a 16-bit sample appears as sample x 256).
std::string reference_words(const std::string& file) { return shift_words_right_8(sox_decode_raw(file, 32)); }

class PlayAiffTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox"))
            GTEST_SKIP() << "needs sox";
        prepare_play_root(root);
        // The paced device, as for the play tool's other gapless tests.
        select_kqout(KqoutDevice::paced, 1);
    }
    ToolResult play(std::vector<std::string> args)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
    // Each path started and ended in order. Only the end line's number and
    // path are checked: what stands between them is the play tool's own.
    static void expect_events(const std::vector<std::string>& got, const std::vector<std::string>& paths)
    {
        ASSERT_EQ(got.size(), 2 * paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            EXPECT_EQ(got[2 * i], "start " + std::to_string(i) + " 0 " + paths[i]);
            const std::string& end = got[2 * i + 1];
            std::string head = "end " + std::to_string(i) + " ";
            EXPECT_EQ(end.compare(0, head.size(), head), 0) << end;
            EXPECT_TRUE(end.size() > paths[i].size() &&
                        end.compare(end.size() - paths[i].size() - 1, std::string::npos, " " + paths[i]) == 0)
                << end;
        }
    }
    void expect_capture(const std::string& expected, size_t frame_bytes)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = cap.find(expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % frame_bytes, 0u);
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
    }
};

TEST_F(PlayAiffTest, FourAiffTracksJoinIntoTheSignalAsSoxDecodesIt)
{
    for (const AiffSignal& s : kSignals) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> paths;
        std::string expected;
        for (int i = 0; i < 4; i++) {
            std::string file = aiff_part(s, i);
            ASSERT_FALSE(file.empty());
            // Both extensions the player takes for AIFF.
            paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide" + (i % 2 == 0 ? ".aiff" : ".aif"));
            root.install(paths.back(), file);
            expected += reference_words(file);
        }
        ToolResult r = play(paths);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_events(lines_of(r.out), paths);
        expect_capture(expected, 8);
    }
}

TEST_F(PlayAiffTest, TruncatedAiffInTheMiddleEndsEarlyAndTheListPlaysOn)
{
    const AiffSignal& s = kSignals[0];
    std::vector<std::string> paths;
    std::string expected;
    for (int i = 0; i < 4; i++) {
        std::string file = aiff_part(s, i);
        ASSERT_FALSE(file.empty());
        paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide.aiff");
        root.install(paths.back(), file);
        std::string words = reference_words(file);
        if (i == 1) {
            // Cut on a frame boundary, a third of the way into the samples.
            std::string bytes = read_file(file);
            size_t data = bytes.size() - (words.size() / 8) * 4;
            size_t keep = (words.size() / 8) / 3;
            root.write(paths.back(), bytes.substr(0, data + keep * 4));
            words.resize(keep * 8);
        }
        expected += words;
    }
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_events(lines_of(r.out), paths);
    expect_capture(expected, 8);
}

}  // namespace
