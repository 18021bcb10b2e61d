// ALAC and WavPack tracks through the play tool: a continuous signal cut
// sample-exactly into four files of one format plays back unbroken, as the
// readers' words of the reference decoders' samples.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"
#include "tests/support/wavpack_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Signal {
    const char* name;
    const char* format;  // "m4a" or "wv"
    int rate;
    int bits;
    int channels;
    // Cuts at offsets that are no multiple of the readers' packets or calls.
    std::vector<long> cuts;
    long frames;

    std::string tag() const
    {
        return std::string(format) + "-" + std::to_string(rate) + "-" + std::to_string(bits) + "-" +
               std::to_string(channels);
    }
};

const Signal kSignals[] = {
    {"ALAC 44.1 kHz 16-bit", "m4a", 44100, 16, 2, {20011, 41017, 61001}, 88200},
    {"ALAC 96 kHz 24-bit", "m4a", 96000, 24, 2, {43013, 89017, 133001}, 192000},
    {"WavPack 44.1 kHz 16-bit", "wv", 44100, 16, 2, {20011, 41017, 61001}, 88200},
    {"WavPack 96 kHz 24-bit", "wv", 96000, 24, 2, {43013, 89017, 133001}, 192000},
    {"WavPack 48 kHz 16-bit, 6 channels", "wv", 48000, 16, 6, {20011, 41017, 61001}, 96000},
};

std::string signal_file(const Signal& s)
{
    return cached_media("glide-" + s.tag() + ".wav", [&](const std::string& path) {
        double seconds = static_cast<double>(s.frames) / s.rate;
        std::vector<std::string> args = {"sox", "-q", "-r", std::to_string(s.rate), "-n", "-b", std::to_string(s.bits),
                                         "-c", std::to_string(s.channels), "-t", "wav", path, "synth",
                                         std::to_string(seconds), "sine", "300-1200", "sine", "500-90"};
        for (int c = 2; c < s.channels; ++c)
            args.push_back("sine " + std::to_string(200 + 150 * c));
        args.push_back("vol");
        args.push_back("0.6");
        // sox takes one synth type per word: split "sine N" back into two words.
        std::vector<std::string> split;
        for (const std::string& a : args) {
            size_t sp = a.find(' ');
            if (sp == std::string::npos) {
                split.push_back(a);
            } else {
                split.push_back(a.substr(0, sp));
                split.push_back(a.substr(sp + 1));
            }
        }
        return run_tool(split).status == 0;
    });
}

std::string part(const Signal& s, int i)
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
    return cached_media(stem + "." + s.format, [&](const std::string& path) {
        if (std::string(s.format) == "m4a")
            return run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac", "-f", "ipod", path}).status == 0;
        return wavpack_encode(wav, path, {});
    });
}

std::string reference_words(const Signal& s, const std::string& file)
{
    if (s.channels > 2)
        return wvunpack_words(file, s.channels, s.bits / 8, s.bits);
    return ffmpeg_words(file, PeerTransform::shift_right_8);
}

class PlayLosslessTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("ffmpeg") || !tool_exists("wavpack") || !tool_exists("wvunpack"))
            GTEST_SKIP() << "needs sox, ffmpeg, wavpack and wvunpack";
        prepare_play_root(root);
        select_kqout(KqoutDevice::paced, 1);
    }
    ToolResult play(std::vector<std::string> args)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
};

TEST_F(PlayLosslessTest, FourTracksOfOneFormatJoinIntoTheSignalAsTheReferenceDecodersGiveIt)
{
    for (const Signal& s : kSignals) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> paths;
        std::string expected;
        for (int i = 0; i < 4; i++) {
            std::string file = part(s, i);
            ASSERT_FALSE(file.empty());
            paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide." + s.format);
            root.install(paths.back(), file);
            expected += reference_words(s, file);
        }
        ToolResult r = play(paths);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> events = lines_of(r.out);
        ASSERT_EQ(events.size(), 2 * paths.size()) << r.out;
        for (size_t i = 0; i < paths.size(); i++)
            EXPECT_EQ(events[2 * i], "start " + std::to_string(i) + " 0 " + paths[i]);
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = cap.find(expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % 8, 0u);
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
    }
}

// The engine knows ".m4a", not ".mov": a QuickTime movie plays under an ".m4a" name.
TEST_F(PlayLosslessTest, AQuickTimeMovieNamedM4aPlays)
{
    const Signal& s = kSignals[0];
    std::string wav = signal_file(s);
    ASSERT_FALSE(wav.empty());
    std::string mov = cached_media("glide-" + s.tag() + ".mov", [&](const std::string& path) {
        return run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac", "-f", "mov", path}).status == 0;
    });
    ASSERT_FALSE(mov.empty());
    root.install("/nand2/Music/movie.m4a", mov);
    ToolResult r = play({"/nand2/Music/movie.m4a"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string cap = read_file(kqout_capture_path());
    std::string expected = ffmpeg_words(mov, PeerTransform::shift_right_8);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(cap.find(expected), std::string::npos);
}

}  // namespace
