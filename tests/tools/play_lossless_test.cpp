// Lossless tracks through the play tool: for every format, a continuous
// signal cut sample-exactly into four files plays back unbroken, as the
// readers' words of the reference decoders' samples (more than two channels
// as the readers' stereo mix); a truncated AIFF track ends early and the list
// plays on; a QuickTime movie plays under an ".m4a" name.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/param_name.h"
#include "tests/support/play_tool.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"
#include "tests/support/tak_files.h"
#include "tests/support/test_media.h"
#include "tests/support/tta_files.h"
#include "tests/support/wavpack_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Signal;

// One row per format: the tools it needs, its encoder and the words the
// capture must hold for one part.
struct Format {
    const char* extension;
    std::vector<const char*> tools;
    bool (*encode)(const std::string& wav, const std::string& path);
    std::string (*reference)(const Signal& s, const std::string& encoded, const std::string& wav);
};

struct Signal {
    const char* name;
    const Format* format;
    int rate;
    int bits;
    int channels;
    // Cuts at offsets that are no multiple of any reader's packets, frames or calls.
    std::vector<long> cuts;
    long frames;

    std::string tag() const
    {
        return std::to_string(rate) + "-" + std::to_string(bits) + "-" + std::to_string(channels) + "ch";
    }
};

void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

// The capture's layout: 24-bit samples in 32-bit words (a 16-bit sample appears as sample x 256).
std::string sox_words(const std::string& file) { return shift_words_right_8(sox_decode_raw(file, 32)); }
std::string ffmpeg_shifted(const std::string& file) { return ffmpeg_words(file, PeerTransform::shift_right_8); }

const Format kAiff = {
    .extension = "aiff",
    .tools = {"sox"},
    .encode = [](const std::string& wav, const std::string& path) {
        return run_tool({"sox", "-q", wav, "-t", "aiff", path}).status == 0;
    },
    .reference = [](const Signal&, const std::string& encoded, const std::string&) { return sox_words(encoded); },
};

const Format kAlac = {
    .extension = "m4a",
    .tools = {"sox", "ffmpeg"},
    .encode = [](const std::string& wav, const std::string& path) {
        return run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac", "-f", "ipod", path}).status == 0;
    },
    .reference = [](const Signal&, const std::string& encoded, const std::string&) { return ffmpeg_shifted(encoded); },
};

const Format kWavpack = {
    .extension = "wv",
    .tools = {"sox", "ffmpeg", "wavpack", "wvunpack"},
    .encode = [](const std::string& wav, const std::string& path) { return wavpack_encode(wav, path, {}); },
    .reference = [](const Signal& s, const std::string& encoded, const std::string&) {
        if (s.channels > 2)
            return wvunpack_words(encoded, s.channels, s.bits / 8, s.bits);
        return ffmpeg_shifted(encoded);
    },
};

const Format kTta = {
    .extension = "tta",
    .tools = {"sox", "ffmpeg"},
    .encode = [](const std::string& wav, const std::string& path) {
        return run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "tta", "-f", "tta", path}).status == 0;
    },
    .reference = [](const Signal& s, const std::string&, const std::string& wav) {
        if (s.channels > 2)
            return tta_mixed_words(ffmpeg_words(wav, PeerTransform::none), s.channels, s.bits);
        return sox_words(wav);
    },
};

const Format kTak = {
    .extension = "tak",
    .tools = {"sox", "ffmpeg"},
    .encode = [](const std::string& wav, const std::string& path) {
        return run_tool({built_program("tools/tak-encode"), "-f", "16", "-s", "2", wav, path}).status == 0;
    },
    .reference = [](const Signal& s, const std::string&, const std::string& wav) {
        if (s.channels > 2)
            return tak_mixed_words(ffmpeg_words(wav, PeerTransform::none), s.channels, s.bits);
        return sox_words(wav);
    },
};

const std::vector<long> kCuts44k = {20011, 41017, 61001};
const std::vector<long> kCuts96k = {43013, 89017, 133001};

const Signal kSignals[] = {
    {"AIFF 44.1 kHz 16-bit", &kAiff, 44100, 16, 2, kCuts44k, 88200},
    {"AIFF 96 kHz 24-bit", &kAiff, 96000, 24, 2, kCuts96k, 192000},
    {"AIFF 22050 Hz stereo", &kAiff, 22050, 16, 2, {10007, 20011, 30001}, 44100},
    {"ALAC 44.1 kHz 16-bit", &kAlac, 44100, 16, 2, kCuts44k, 88200},
    {"ALAC 96 kHz 24-bit", &kAlac, 96000, 24, 2, kCuts96k, 192000},
    {"WavPack 44.1 kHz 16-bit", &kWavpack, 44100, 16, 2, kCuts44k, 88200},
    {"WavPack 96 kHz 24-bit", &kWavpack, 96000, 24, 2, kCuts96k, 192000},
    {"WavPack 48 kHz 16-bit, 6 channels", &kWavpack, 48000, 16, 6, kCuts44k, 96000},
    {"TTA 44.1 kHz 16-bit", &kTta, 44100, 16, 2, kCuts44k, 88200},
    {"TTA 96 kHz 24-bit", &kTta, 96000, 24, 2, kCuts96k, 192000},
    {"TTA 48 kHz 16-bit, 6 channels", &kTta, 48000, 16, 6, kCuts44k, 96000},
    {"TAK 44.1 kHz 16-bit", &kTak, 44100, 16, 2, kCuts44k, 88200},
    {"TAK 96 kHz 24-bit", &kTak, 96000, 24, 2, kCuts96k, 192000},
    {"TAK 48 kHz 16-bit, 6 channels", &kTak, 48000, 16, 6, kCuts44k, 96000},
};

// Two gliding tones (the play tool's own signal), and a tone of its own in
// every further channel, so each reaches a mix-down.
std::string signal_file(const Signal& s)
{
    return cached_media("glide-" + s.tag() + ".wav", [&](const std::string& path) {
        double seconds = static_cast<double>(s.frames) / s.rate;
        std::vector<std::string> args = {"sox", "-q", "-r", std::to_string(s.rate), "-n", "-b",
                                         std::to_string(s.bits), "-c", std::to_string(s.channels), "-t", "wav", path,
                                         "synth", std::to_string(seconds), "sine", "300-1200", "sine", "500-90"};
        for (int c = 2; c < s.channels; ++c) {
            args.push_back("sine");
            args.push_back(std::to_string(200 + 150 * c));
        }
        args.push_back("vol");
        args.push_back("0.6");
        return run_tool(args).status == 0;
    });
}

// Part i of the signal as WAV.
std::string wav_part(const Signal& s, int i)
{
    return cached_media("glide-" + s.tag() + "-" + std::to_string(i) + ".wav", [&](const std::string& path) {
        std::string from = signal_file(s);
        if (from.empty())
            return false;
        long start = i == 0 ? 0 : s.cuts[static_cast<size_t>(i - 1)];
        std::vector<std::string> args = {"sox", "-q", from, "-t", "wav", path, "trim", std::to_string(start) + "s"};
        if (i < static_cast<int>(s.cuts.size()))
            args.push_back(std::to_string(s.cuts[static_cast<size_t>(i)] - start) + "s");
        return run_tool(args).status == 0;
    });
}

// Part i encoded in the signal's format.
std::string encoded_part(const Signal& s, int i)
{
    std::string wav = wav_part(s, i);
    if (wav.empty())
        return wav;
    std::string name = "glide-" + s.tag() + "-" + std::to_string(i) + "." + s.format->extension;
    return cached_media(name, [&](const std::string& path) { return s.format->encode(wav, path); });
}

class PlayLosslessTest : public DeviceRootTest {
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
    static void expect_events(const ToolResult& r, const std::vector<std::string>& paths)
    {
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), 2 * paths.size()) << r.out;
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
    // The capture holds the expected words on a frame boundary, and silence around them.
    static void expect_capture(const std::string& expected)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = find_in_capture(cap, expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % 8, 0u);
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
    }
};

class PlayLosslessSignals : public PlayLosslessTest, public ::testing::WithParamInterface<Signal> {};

TEST_P(PlayLosslessSignals, FourTracksOfOneFormatJoinIntoTheSignalAsTheReferenceDecodersGiveIt)
{
    const Signal& s = GetParam();
    for (const char* tool : s.format->tools)
        if (!tool_exists(tool))
            GTEST_SKIP() << "needs " << tool;
    std::vector<std::string> paths;
    std::string expected;
    for (int i = 0; i < 4; i++) {
        std::string file = encoded_part(s, i);
        ASSERT_FALSE(file.empty());
        std::string extension = s.format->extension;
        // Both extensions the player takes for AIFF.
        if (extension == "aiff" && i % 2 == 1)
            extension = "aif";
        paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide." + extension);
        root.install(paths.back(), file);
        expected += s.format->reference(s, file, wav_part(s, i));
    }
    expect_events(play(paths), paths);
    expect_capture(expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayLosslessSignals, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<Signal>& i) { return test_case_name(i.param.name); });

TEST_F(PlayLosslessTest, TruncatedAiffInTheMiddleEndsEarlyAndTheListPlaysOn)
{
    const Signal& s = kSignals[0];
    std::vector<std::string> paths;
    std::string expected;
    for (int i = 0; i < 4; i++) {
        std::string file = encoded_part(s, i);
        ASSERT_FALSE(file.empty());
        paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide.aiff");
        root.install(paths.back(), file);
        std::string words = sox_words(file);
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
    expect_events(play(paths), paths);
    expect_capture(expected);
}

// The engine knows ".m4a", not ".mov": a QuickTime movie plays under an ".m4a" name.
TEST_F(PlayLosslessTest, AQuickTimeMovieNamedM4aPlays)
{
    if (!tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    const Signal& s = kSignals[3];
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
    std::string expected = ffmpeg_shifted(mov);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(find_in_capture(cap, expected), std::string::npos);
}

}  // namespace
