// send-input driving a running player on a device root with the board's
// files: key events reach the UI, a power tap switches the screen off and on,
// a volume press posts its step and lights LED 0, a held power key powers off.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <gtest/gtest.h>

namespace {

const std::string kBacklight = "/sys/class/leds/lcd-backlight/brightness";

}  // namespace

PLAYER_TEST_F(DeviceRootTest, SendInputDrivesARunningPlayer)
{
    ASSERT_TRUE(install_board_files(root));
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    // The movie answers the play key with its fscommand2 and notes the release.
    root.write("/nand2/ui.swf", swf_write_movie("key down 0x2000: fsc2 KeyAudPlay\nkey up 0x2000: log play key up\n",
                                                swf_write_options{}));
    std::string out = root.dir() + "/player.out";
    PlayerProcess player(out, traced_player(out, PlayerTraces::swf_and_board));
    ASSERT_GT(player.pid(), 0);
    auto has = [&](const std::string& text) { return read_file(out).find(text) != std::string::npos; };
    // The launcher started the movie (its engine trace), and the input module is up.
    bool booted = wait_for_keys_read(out, 20000);
    if (!booted)
        player.kill();
    ASSERT_TRUE(booted) << read_file(out);
    EXPECT_TRUE(has("[board] cat /sys/kq_touch/reboot (")) << "the input module started";

    ASSERT_EQ(send_input({"key", "playpause"}).status, 0);
    // The play key's handler posts its scenario message and answers 1.
    EXPECT_NE(wait_for_text_in(swf_trace_path(out), fsc2_line_start("KeyAudPlay") + "1", 5000), std::string::npos)
        << "the movie's command reached its handler";
    EXPECT_TRUE(wait_until([&] { return has("[TRACE] : play key up"); }, 5000));

    // Before the first unmute the codec holds every volume write back, and says so.
    auto held_writes = [&] {
        std::string text = read_file(out);
        int n = 0;
        for (size_t at = text.find("do not change volume!!"); at != std::string::npos;
             at = text.find("do not change volume!!", at + 1))
            ++n;
        return n;
    };
    int held_before = held_writes();
    ASSERT_EQ(send_input({"key", "volumeup"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return held_writes() > held_before; }, 5000)) << read_file(out);
    EXPECT_EQ(root.read("/sys/class/leds/status-led/trigger"), "decdimming");

    ASSERT_EQ(send_input({"key", "power"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return root.read(kBacklight) == std::string("0\0\0", 3); }, 5000));
    EXPECT_TRUE(wait_until([&] { return root.read("/sys/class/leds/status-led/trigger") ==
                                        std::string("dimming\0\0\0", 10); }, 5000));
    ASSERT_EQ(send_input({"key", "power"}).status, 0);
    EXPECT_TRUE(wait_until([&] {
        std::string b = root.read(kBacklight);
        return b.size() == 3 && b[0] != '0';
    }, 5000)) << "the screen came back on";

    // Held down until the player powers off: it stops reading before any
    // release could be written.
    ASSERT_EQ(send_input({"key", "power", "down"}).status, 0);
    bool ended = player.ended_within(20000);
    if (!ended)
        player.kill();
    ASSERT_TRUE(ended) << read_file(out);
    EXPECT_TRUE(player.exited_normally()) << read_file(out);
    EXPECT_TRUE(has("[board] poweroff (0)")) << read_file(out);

    // No player: the FIFO has no reader.
    ToolResult r = send_input({"key", "home"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "send-input: /dev/input/event2: no player reads it\n");
}

TEST_F(DeviceRootTest, SendInputWritesTheRecordsPythonUnpacks)
{
    ASSERT_TRUE(install_board_files(root));
    // python3 holds each FIFO open read-write (as the player does), runs
    // send-input and unpacks what arrived with the kernel's record format.
    std::string script =
        "import os, struct, subprocess, sys\n"
        "n = int(sys.argv[1])\n"
        "fd = os.open(os.path.join(os.environ['KQ_ROOT'], 'dev/input/event%d' % n), os.O_RDWR | os.O_NONBLOCK)\n"
        "subprocess.run(sys.argv[2:], check=True)\n"
        "data = b''\n"
        "try:\n"
        "    while True:\n"
        "        data += os.read(fd, 4096)\n"
        "except BlockingIOError:\n"
        "    pass\n"
        "print(' '.join('%d:%d:%d' % struct.unpack('<llHHi', data[i:i + 16])[2:] for i in range(0, len(data), 16)))\n";
    struct Case {
        int event;
        std::vector<std::string> args;
        std::string records;
    };
    const Case cases[] = {
        {2, {"key", "nextsong", "down"}, "1:163:1 0:0:0"},
        {2, {"--hold", "0", "key", "power"}, "1:107:1 0:0:0 1:107:0 0:0:0"},
        {2, {"key", "358", "up"}, "1:358:0 0:0:0"},
        {3, {"wheel", "1", "plus", "2"}, "1:126:1 0:0:0 1:126:1 0:0:0"},
        {4, {"wheel", "2", "minus"}, "1:125:1 0:0:0"},
        {1, {"touch", "100", "200", "up"}, "3:0:100 3:1:200 3:24:0 0:0:0"},
        {1, {"--hold", "0", "touch", "5", "6"}, "3:0:5 3:1:6 3:24:255 0:0:0 3:0:5 3:1:6 3:24:0 0:0:0"},
        {3, {"raw", "3", "3", "57", "-1"}, "3:57:-1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, std::to_string(c.event),
                                         built_program("tools/send-input")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.records + "\n") << c.args[0];
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"key"}, {"key", "nokey"}, {"wheel", "3", "plus"}, {"touch", "1", "2", "sideways"},
          {"raw", "5", "0", "0", "0"}, {"--hold", "-1", "key", "home"}}) {
        EXPECT_EQ(send_input(bad).status, 2);
    }
}
