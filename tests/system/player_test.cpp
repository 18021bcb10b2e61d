// The player process end to end, on a fresh device root.
#include "tests/support/board_logs.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The UI engine was handed the movie: the launcher started it.
bool wait_for_movie_start(const std::string& out_path, int timeout_ms)
{
    return wait_for_text_in(swf_trace_path(out_path), "\"s3wi_createFromMemory\"", timeout_ms) != std::string::npos;
}

}  // namespace

PLAYER_TEST_F(DeviceRootTest, PlayerBootsIdlesAndTearsDownOnceOnSigterm)
{
    std::string out = root.dir() + "/player.out";
    // The library build reads the user partition's file system.
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    // Factory settings present (trim 100): no factory mode, whose volume reset
    // runs before the codec is open.
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/nand1/system_setting.cfg.bk", system_settings);
    root.write("/nand2/ui.swf", swf_write_movie("", swf_write_options{}));
    PlayerProcess player(out, traced_player(out));
    ASSERT_GT(player.pid(), 0);
    bool booted = wait_for_movie_start(out, 20000);
    if (!booted)
        player.kill();
    ASSERT_TRUE(booted) << read_file(out);
    // Boot: the library build (the first: a scan, then its saves) completed
    // and music mode was entered before the UI.
    // The play list's boot found no record and wrote the defaults in its
    // place, and its copy.
    std::string at_ui = read_file(out);
    EXPECT_NE(at_ui.find("/nand2/System/recently_played_info.cfg: no usable record"), std::string::npos) << at_ui;
    for (const char* saved : {"/nand1/DB/storage_intl0.db", "/nand1/DB/media.db",
                              "/nand2/System/recently_played_info.cfg", "/nand1/System/recently_played_info.cfg.bk"})
        EXPECT_TRUE(root.exists(saved)) << saved;
    for (const char* dir : {"/nand2/System", "/nand2/System/DB", "/nand1/System", "/nand1/DB",
                            "/nand2/System/FlashUI", "/nand2/System/FlashUI/SOL"})
        EXPECT_TRUE(root.exists(dir)) << dir;
    EXPECT_FALSE(root.exists("/nand2/System/browser_etc_info.cfg")) << "written at power-off only";
    ::usleep(300000);  // idles: the scenario thread and the UI frames run on
    ::kill(player.pid(), SIGTERM);
    player.stop();
    ASSERT_TRUE(player.exited_normally()) << read_file(out);
    std::string text = read_file(out);
    // The codec closed last, muting on its way down.
    std::vector<BoardLogEntry> mixer = read_mixer_log(root);
    ASSERT_FALSE(mixer.empty());
    EXPECT_EQ(board_log_text(mixer.back()), "Playback Path=5");
    // The tear-down ran (the scenario's power tests see that it runs once):
    // it wrote the browser's search record.
    EXPECT_TRUE(root.exists("/nand2/System/browser_etc_info.cfg"));
    EXPECT_TRUE(root.exists("/nand2/System/.TAGDB/tag.db")) << "the library closed";
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

PLAYER_TEST(Player, WrongArgumentsArePrintedAndExitWithStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string long_path = "/nand2/" + std::string(249, 'a') + ".swf";  // 260 bytes
    ASSERT_EQ(long_path.size(), 260u);
    const Case cases[] = {
        {{}, "[main] ERROR - invalid number of arguments!\n"},
        {{"/nand2/a.swf", "/nand2/b.swf"}, "[main] ERROR - invalid number of arguments!\n"},
        {{"/nand2/ui.SWF"}, "[main] ERROR - target file (/nand2/ui.SWF) is not a .SWF!\n"},
        {{"/nand2/music.mp3"}, "[main] ERROR - target file (/nand2/music.mp3) is not a .SWF!\n"},
        {{long_path}, "[main] ERROR - target file path is too long (260 bytes, at most 259)!\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {built_program("player")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(sanitizer_report(r.err), "");
    }
}

PLAYER_TEST_F(DeviceRootTest, MoviePathOfTheLongestLengthReachesTheLauncher)
{
    const std::string longest = "/nand2/" + std::string(248, 'a') + ".swf";  // 259 bytes
    ASSERT_EQ(longest.size(), 259u);
    std::string out = root.dir() + "/player.out";
    root.write(longest, swf_write_movie("", swf_write_options{}));
    PlayerOptions options = traced_player(out);
    options.movie = longest;
    PlayerProcess player(out, options);
    ASSERT_GT(player.pid(), 0);
    bool launched = wait_for_movie_start(out, 20000);
    launched ? player.stop() : player.kill();
    ASSERT_TRUE(launched) << read_file(out);
    EXPECT_TRUE(player.exited_normally()) << read_file(out);
    EXPECT_EQ(read_file(out).find("too long"), std::string::npos);
}

// A movie that is there but cannot be started, empty or not a movie at all,
// is named by the same error line once the launcher tries it; the player
// runs on and ends as usual.
PLAYER_TEST_F(DeviceRootTest, UnreadableMoviesGetTheEnginesErrorLine)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    const struct {
        const char* what;
        std::string bytes;
    } movies[] = {{"empty", ""}, {"not a movie", "hello, this is no movie\n"}};
    const std::string line = "[Play_Buffer_Flash] ERROR - s3wi_createFromFile() failed!\n";
    for (const auto& m : movies) {
        SCOPED_TRACE(m.what);
        const std::string out = root.dir() + "/player.out";
        root.write("/nand2/ui.swf", m.bytes);
        PlayerProcess player(out, traced_player(out));
        ASSERT_GT(player.pid(), 0);
        const bool refused = wait_for_text_in(out, line, 20000) != std::string::npos;
        if (refused)
            ::kill(player.pid(), SIGTERM);
        refused ? player.stop() : player.kill();
        const std::string text = read_file(out);
        EXPECT_TRUE(refused) << text;
        EXPECT_TRUE(player.exited_normally()) << text;
        EXPECT_EQ(text.find(line), text.rfind(line)) << "named once";
    }
}

// A fresh root with the board files of a device on a desk: the start asks the
// wake-up reason first, reports battery and headphones, writes the enable,
// information and offset files; the USB files then enter and leave the USB
// mode as a cable would. The exit signal comes while the mode is being left:
// the tear-down waits for that and never leaves the mode a second time.
PLAYER_TEST_F(DeviceRootTest, PlayerOnADeskEntersAndLeavesUsbModeFromTheBoardFiles)
{
    ASSERT_EQ(run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", "--board", root.dir()}).status, 0);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    std::string out = root.dir() + "/player.out";
    root.write("/nand2/ui.swf", swf_write_movie("", swf_write_options{}));
    PlayerProcess player(out, traced_player(out, PlayerTraces::swf_and_board));
    ASSERT_GT(player.pid(), 0);
    bool booted = wait_for_movie_start(out, 20000);
    if (booted) {
        root.write("/sys/devices/virtual/power_supply/charger/usb_status", "1\n");
        root.write("/sys/devices/virtual/detect_pin/kq_ioctl/detect", "1\n");
        EXPECT_NE(wait_for_text_in(out, "[board] afsg mo on (0)\n", 20000), std::string::npos) << read_file(out);
        root.write("/sys/devices/virtual/detect_pin/kq_ioctl/detect", "0\n");
        EXPECT_NE(wait_for_text_in(out, "[board] afsg mo off (0)\n", 20000), std::string::npos) << read_file(out);
    }
    player.stop();
    ASSERT_TRUE(booted) << read_file(out);
    std::string text = read_file(out);
    EXPECT_TRUE(player.exited_normally()) << text;
    size_t export_stops = 0;
    for (size_t at = text.find("[board] afsg mo off (0)\n"); at != std::string::npos;
         at = text.find("[board] afsg mo off (0)\n", at + 1))
        export_stops++;
    EXPECT_EQ(export_stops, 1u) << "the export is stopped once: " << text;
    size_t reason = text.find("[board] ioctl /dev/kq_ioctl 50 0 (0)");
    size_t info = text.find("FWUpdate_write_config: Writing new file");
    EXPECT_LT(reason, info) << "the wake-up reason comes first";
    EXPECT_NE(info, std::string::npos);
    size_t ko = text.find("[board] afsg ko on (0)");
    EXPECT_LT(ko, text.find("[board] afsg mo on (0)"));
    EXPECT_EQ(root.read("/sys/class/input/input0/enable"), "0\n") << "on, then off at the tear-down";
    EXPECT_EQ(root.read("/nand1/timeoffset.cfg").size(), 28u);
    EXPECT_EQ(root.read("/nand2/System/kqsys.inf").size(), 106u);
}

// The demo root as a new user gets it: the next key browses to the demo
// folder, plays its first track and draws the folder's cover through "0.MU0"
// below the panel, where only the background was.
PLAYER_TEST_F(DeviceRootTest, DemoRootMovieShowsTheFirstTracksAlbumArtOnTheNextKey)
{
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
    ToolResult made = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    ::unsetenv("KQ_MKSWF_TOOL");
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_TRUE(root.exists("/nand2/Music/Demo/cover.jpg"));
    const std::string out = root.dir() + "/player.out";
    const std::string trace = swf_trace_path(out);
    PlayerProcess player(out, traced_player(out));
    ASSERT_GT(player.pid(), 0);
    const bool booted = wait_for_text_in(trace, "demo movie started", 30000) != std::string::npos;

    // The art's box on the 480 x 800 RGB565 screen.
    auto art_colours = [&] {
        const std::string fb = root.read("/dev/fb0");
        std::vector<uint16_t> seen;
        for (int y = 500; y < 800 && fb.size() >= 480u * 800 * 2; y += 10)
            for (int x = 90; x < 390; x += 10) {
                uint16_t p = static_cast<uint16_t>(static_cast<uint8_t>(fb[(y * 480 + x) * 2]) |
                                                   static_cast<uint8_t>(fb[(y * 480 + x) * 2 + 1]) << 8);
                if (std::find(seen.begin(), seen.end(), p) == seen.end())
                    seen.push_back(p);
            }
        return seen.size();
    };
    size_t before = 0, after = 0;
    bool drawn = false;
    if (booted) {
        // The first frames reach the screen: the background alone there.
        wait_until([&] { return (before = art_colours()) == 1; }, 10000, std::chrono::milliseconds(20));
        ToolResult key = send_input({"key", "nextsong"});
        EXPECT_EQ(key.status, 0) << key.out;
        drawn = wait_for_text_in(trace, "{\"image\":\"0.MU0\",\"width\":300,\"height\":300,\"result\":1}", 30000) !=
                std::string::npos;
        // Read before the power-off screen is drawn over it; the frame's
        // flush follows the engine's draw.
        wait_until([&] { return drawn && (after = art_colours()) >= 8; }, 10000, std::chrono::milliseconds(20));
    }
    player.stop();
    ASSERT_TRUE(booted) << read_file(out);
    ASSERT_TRUE(drawn) << read_file(trace);
    EXPECT_NE(read_file(trace).find("\"fsc2\":\"EtcBrwSetNextStage\",\"args\":[\"0\",\"stage\"],\"result\":-2"),
              std::string::npos)
        << "the fourth step plays the first track";
    EXPECT_EQ(before, 1u) << "only the background below the panel";
    EXPECT_GE(after, 8u) << "testsrc2's bars and ramps";
    EXPECT_TRUE(player.exited_normally()) << read_file(out);
}
