// The play tool end to end: a continuous signal cut sample-exactly into
// tracks plays back unbroken through the playback engine, the music scenario
// and the output to the host's "kqout".
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Signal {
    int rate;
    int bits;
    // Cuts at offsets that are no multiple of any frame size.
    std::vector<long> cuts;
    long frames;

    std::string tag() const { return std::to_string(rate) + "-" + std::to_string(bits); }
};

const Signal cd{44100, 16, {20011, 41017, 61001}, 88200};
const Signal hires{96000, 24, {43013, 89017, 133001}, 192000};

// Two gliding tones, one per channel, made once per build tree.
std::string signal_file(const Signal& s)
{
    return cached_media("glide-" + s.tag() + ".wav", [&](const std::string& path) {
        double seconds = static_cast<double>(s.frames) / s.rate;
        return run_tool({"sox", "-q", "-n", "-r", std::to_string(s.rate), "-b", std::to_string(s.bits), "-c", "2",
                         "-t", "wav", path, "synth", std::to_string(seconds), "sine", "300-1200", "sine", "500-90",
                         "vol", "0.6"})
                   .status == 0;
    });
}

// Part i of the signal as WAV or FLAC.
std::string part_file(const Signal& s, int i, const std::string& ext)
{
    const std::string wav = cached_media("glide-" + s.tag() + "-" + std::to_string(i) + ".wav", [&](const std::string& path) {
        std::string from = signal_file(s);
        if (from.empty())
            return false;
        long start = i == 0 ? 0 : s.cuts[static_cast<size_t>(i - 1)];
        std::vector<std::string> args = {"sox", "-q", from, "-t", "wav", path, "trim", std::to_string(start) + "s"};
        if (i < static_cast<int>(s.cuts.size()))
            args.push_back(std::to_string(s.cuts[static_cast<size_t>(i)] - start) + "s");
        return run_tool(args).status == 0;
    });
    if (ext == "wav" || wav.empty())
        return wav;
    return cached_media("glide-" + s.tag() + "-" + std::to_string(i) + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "-o", path, wav}).status == 0;
    });
}

// What the reference decoders make of a part, in the capture's layout
// (24-bit samples sign-extended in 32-bit words).
std::string reference_pcm(const Signal& s, const std::string& file, const std::string& ext)
{
    if (ext == "flac")
        return flac_decode(file, s.bits);
    if (s.bits == 16)
        return sox_decode_raw(file, 16);
    return shift_words_right_8(sox_decode_raw(file, 32));
}

bool all_zero(const std::string& bytes, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class PlayToolTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac"))
            GTEST_SKIP() << "needs sox and flac";
        // Neutral volume trim, and a user partition that keeps the listening history.
        std::string settings(32000, '\0');
        settings[0] = 100;
        root.write("/nand1/system_setting.cfg", settings);
        root.write("/nand1/system_setting.cfg.bk", settings);
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
        // The paced device at the rate of the board's DAC. A next track is
        // requested only once the previous one's start has been played (its
        // end of stream waits for that), so these short tracks join only when
        // the next one opens within a track's length of playing time: faster
        // devices leave too little of it on a loaded host.
        select_kqout(KqoutDevice::paced, 1);
    }
    // Installs the tracks (extension per track) and returns their device paths.
    std::vector<std::string> install(const Signal& s, const std::vector<std::string>& exts)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < exts.size(); i++) {
            std::string file = part_file(s, static_cast<int>(i), exts[i]);
            EXPECT_FALSE(file.empty());
            paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide." + exts[i]);
            root.install(paths.back(), file);
        }
        return paths;
    }
    std::string reference(const Signal& s, const std::vector<int>& parts, const std::vector<std::string>& exts)
    {
        std::string pcm;
        for (int i : parts)
            pcm += reference_pcm(s, part_file(s, i, exts[static_cast<size_t>(i)]), exts[static_cast<size_t>(i)]);
        return pcm;
    }
    ToolResult play(std::vector<std::string> args)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
    // The capture holds the reference between leading and closing silence.
    void expect_capture(const std::string& expected, int frame_bytes)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = cap.find(expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % static_cast<size_t>(frame_bytes), 0u);
        EXPECT_TRUE(all_zero(cap, 0, at)) << "only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << "only silence after the signal";
    }
    static std::vector<std::string> events(const std::vector<std::string>& paths, const std::vector<int>& order)
    {
        std::vector<std::string> out;
        for (int i : order) {
            out.push_back("start " + std::to_string(i) + " 0 " + paths[static_cast<size_t>(i)]);
            out.push_back("end " + std::to_string(i) + " " + paths[static_cast<size_t>(i)]);
        }
        return out;
    }
};

TEST_F(PlayToolTest, FourTracksJoinIntoTheSignalAsSoxAndFlacDecodeIt)
{
    struct Case {
        const char* name;
        const Signal* signal;
        std::vector<std::string> exts;
        int frame_bytes;
    } cases[] = {
        {"WAV", &cd, {"wav", "wav", "wav", "wav"}, 4},
        {"FLAC", &cd, {"flac", "flac", "flac", "flac"}, 4},
        {"WAV and FLAC", &cd, {"flac", "wav", "flac", "wav"}, 4},
        {"24-bit 96 kHz", &hires, {"wav", "flac", "flac", "wav"}, 8},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths = install(*c.signal, c.exts);
        ToolResult r = play(paths);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3})) << c.name << ": repeat off stops after the last";
        expect_capture(reference(*c.signal, {0, 1, 2, 3}, c.exts), c.frame_bytes);
    }
}

TEST_F(PlayToolTest, RepeatGoesOnFromTheFirstTrackUntilTheTrackLimit)
{
    std::vector<std::string> exts = {"wav", "flac", "wav", "flac"};
    std::vector<std::string> paths = install(cd, exts);
    ToolResult r = play({"--repeat", "--max-tracks", "6", paths[0], paths[1], paths[2], paths[3]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3, 0, 1}));
    // Gapless across the wrap too; the limit requests nothing further.
    expect_capture(reference(cd, {0, 1, 2, 3, 0, 1}, exts), 4);

    // A limit before the end of the list.
    r = play({"--max-tracks", "2", paths[0], paths[1], paths[2], paths[3]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1}));
    expect_capture(reference(cd, {0, 1}, exts), 4);
}

TEST_F(PlayToolTest, MissingFileInTheMiddleIsSkipped)
{
    std::vector<std::string> exts = {"flac", "wav", "flac", "wav"};
    std::vector<std::string> paths = install(cd, exts);
    root.write("/nand2/Music/bad.flac", "not a flac file");
    ToolResult r = play({paths[0], "/nand2/Music/missing.wav", paths[2], "/nand2/Music/bad.flac", paths[3]});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> got = lines_of(r.out);
    std::vector<std::string> want = {"start 0 0 " + paths[0], "skip 1 801 /nand2/Music/missing.wav",
                                     "end 0 " + paths[0],     "start 2 0 " + paths[2],
                                     "end 2 " + paths[2],     "skip 3 800 /nand2/Music/bad.flac",
                                     "start 4 0 " + paths[3], "end 4 " + paths[3]};
    // The missing file is found when it is requested, while the first track still plays out.
    EXPECT_EQ(got, want);
    std::string cap = read_file(kqout_capture_path());
    for (int i : {0, 2, 3})
        EXPECT_NE(cap.find(reference(cd, {i}, exts)), std::string::npos) << "track " << i;
    EXPECT_NE(cap.find(reference(cd, {0}, exts) + reference(cd, {2}, exts)), std::string::npos)
        << "the missing file leaves no gap";
}

TEST_F(PlayToolTest, EndOfStreamDuringAPlayRequestIsReplayedAfterTheCallback)
{
    // The output lags the decoder: each of these short tracks reaches its end
    // of stream before the output plays its start marker, while its play
    // request is still in progress; a lost end would stop the list there.
    std::vector<std::string> exts = {"wav", "wav", "flac", "flac"};
    std::vector<std::string> paths = install(cd, exts);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), events(paths, {0, 1, 2, 3}));
    expect_capture(reference(cd, {0, 1, 2, 3}, exts), 4);
}

TEST_F(PlayToolTest, RunOnlyWritesTheHistoryNeverTheSettings)
{
    std::vector<std::string> paths = install(cd, {"wav"});
    ToolResult r = play({"--repeat", "--max-tracks", "1", paths[0]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(root.exists("/nand2/System/ai_audio.cfg"));
    EXPECT_TRUE(root.exists("/nand2/System/ai_vexaura.cfg"));
    EXPECT_FALSE(root.exists("/nand2/System/user_setting.cfg"));
    EXPECT_FALSE(root.exists("/nand1/System/user_setting.cfg.bk"));
}

TEST_F(PlayToolTest, BadArgumentsAndAMissingDevice)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"nand2/a.wav"}, {"--max-tracks"}, {"--max-tracks", "0", "/a.wav"}, {"--loud", "/a.wav"}}) {
        ToolResult r = play(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty());
    }
    ::setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);
    ToolResult r = play({"/nand2/a.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("play: cannot open the sound device \"kqout\"\n"), std::string::npos) << r.err;
}

}  // namespace
