// DSF and DSDIFF tracks through the play tool: parts cut from one DSD stream
// play back joined, as the reference script's PCM (PCM output) or as the bits
// packed into native-DSD words; a truncated track ends early and the list plays on.
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const DsdSignal kGlide{.name = "glide", .rate = 2822400, .seconds = 2.0, .synth = "sine 300-1200 sine 500-90", .volume = 0.5};

class PlayDsdTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox"))
            GTEST_SKIP() << "needs sox";
        prepare_play_root(root);
        select_kqout(KqoutDevice::paced, 1);
    }
    // The DSD output setting the play tool's player loads from the root.
    void save_output_mode(int mode)
    {
        root.make_dir("/nand2/System");
        root.make_dir("/nand1/System");
        setting_Initialize();
        user_setting.dsd_out_mode = mode;
        ASSERT_EQ(setting_SaveUserSetting(), 0);
    }
    ToolResult play(std::vector<std::string> args)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
    // Parts of the stream, in bytes per channel (whole 4-byte groups), as
    // DSF and DSDIFF files in turn.
    std::vector<std::string> install_parts(const std::string& raw, const std::vector<size_t>& cuts,
                                           std::vector<std::string>* parts)
    {
        std::vector<std::string> paths;
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            size_t to = i < cuts.size() ? 2 * cuts[i] : raw.size();
            std::string part = raw.substr(from, to - from);
            from = to;
            parts->push_back(part);
            std::string file;
            if (i % 2 == 0) {
                DsfLayout l;
                l.data = part;
                file = make_dsf(l);
                paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide.dsf");
            } else {
                DffLayout l;
                l.data = part;
                file = make_dff(l);
                paths.push_back("/nand2/Music/" + std::to_string(i) + "-glide.dff");
            }
            root.write(paths.back(), file);
        }
        return paths;
    }
    static void expect_events(const std::vector<std::string>& got, const std::vector<std::string>& paths)
    {
        ASSERT_EQ(got.size(), 2 * paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            EXPECT_EQ(got[2 * i], "start " + std::to_string(i) + " 0 " + paths[i]);
            std::string head = "end " + std::to_string(i) + " ";
            EXPECT_EQ(got[2 * i + 1].compare(0, head.size(), head), 0) << got[2 * i + 1];
        }
    }
    // The signal, with only `silence` bytes (words of it) before and after.
    void expect_capture(const std::string& expected, size_t frame_bytes, char silence)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = cap.find(expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % frame_bytes, 0u);
        auto only = [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i)
                if (cap[i] != silence)
                    return false;
            return true;
        };
        EXPECT_TRUE(only(0, at)) << "only silence before the signal";
        EXPECT_TRUE(only(at + expected.size(), cap.size())) << "only silence after the signal";
    }
};

TEST_F(PlayDsdTest, PartsJoinIntoTheReferencePcm)
{
    save_output_mode(0);
    std::string raw = read_file(dsd_media(kGlide, "raw"));
    ASSERT_FALSE(raw.empty());
    std::vector<std::string> parts;
    // Parts longer than the output's buffer, the first cut inside a DSF block.
    std::vector<std::string> paths = install_parts(raw, {176404, 352800, 529200}, &parts);
    std::string expected;
    for (const std::string& p : parts)
        expected += dsd_reference_words(p, 2);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_events(lines_of(r.out), paths);
    expect_capture(expected, 8, 0);
}

TEST_F(PlayDsdTest, NativePartsJoinIntoThePackedBits)
{
    save_output_mode(1);
    // Two parts, long enough for the output's smallest buffer.
    std::string raw = read_file(dsd_media(kGlide, "raw")).substr(0, 2 * 352800);
    std::vector<std::string> parts;
    std::vector<std::string> paths = install_parts(raw, {176404}, &parts);
    ToolResult r = play(paths);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    expect_events(lines_of(r.out), paths);
    expect_capture(dsd_native_reference(raw), 16, static_cast<char>(0x96));
}

// A frame of native-DSD words holds 32 bits of each channel, so the DAC takes
// 88200 frames a second from a device configured at 44100 Hz. Timed on the
// paced device in real time, from its own log: a 3 s track with its silence
// plays in about its length, not twice that.
TEST_F(PlayDsdTest, NativeDsdTakesItsOwnTimeOnThePacedDevice)
{
    save_output_mode(1);
    const DsdSignal tone{.name = "tone3s", .rate = 2822400, .seconds = 3.0, .synth = "sine 1000", .volume = 0.5};
    std::string dsf = dsd_media(tone, "dsf");
    ASSERT_FALSE(dsf.empty());
    root.install("/nand2/Music/tone.dsf", dsf);
    ToolResult r = play({"/nand2/Music/tone.dsf"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    expect_events(lines_of(r.out), {"/nand2/Music/tone.dsf"});

    // The stream of the native configuration: its first start to its stop.
    std::string log = read_file(kqout_log_path());
    double started = -1, stopped = -1;
    unsigned long long played_at_start = 0, played_at_stop = 0;
    bool native = false;
    for (const std::string& line : lines_of(log)) {
        if (line.rfind("hw_params ", 0) == 0)
            native = line.find(" channels=4 rate=44100 ") != std::string::npos;
        double t = 0;
        unsigned long long played = 0;
        if (native && started < 0 && std::sscanf(line.c_str(), "start t=%lf played=%llu", &t, &played) == 2) {
            started = t;
            played_at_start = played;
        }
        if (native && started >= 0 && std::sscanf(line.c_str(), "stop t=%lf played=%llu", &t, &played) == 2) {
            stopped = t;
            played_at_stop = played;
        }
    }
    ASSERT_GE(started, 0) << log;
    ASSERT_GT(stopped, started) << log;
    double frames = static_cast<double>(played_at_stop - played_at_start);
    // 3 s of music and the silence around it.
    EXPECT_GE(frames, 3.0 * 88200) << log;
    double seconds = stopped - started;
    // Never faster than the DAC; slack for a loaded machine's underruns, far
    // below the twice as long that a device clocked at 44100 frames takes.
    EXPECT_GE(seconds, 0.97 * frames / 88200) << log;
    EXPECT_LE(seconds, 1.4 * frames / 88200) << log;
}

}  // namespace
