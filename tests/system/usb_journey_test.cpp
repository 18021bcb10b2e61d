// The user journey "USB in and out while playing", through the running player
// on the demo root (USB mode setting 0, mass storage): the next key plays the
// demo folder, a cable goes in while the music plays, the music pauses, the
// USB screen comes up and the storage is exported; the cable is pulled, the
// player leaves the USB mode, rebuilds the library and powers off, as after
// every mass-storage session; started again on the same root, it plays again.
// The cable goes in at points spread over the first two tracks, among them
// the last second of a track, when the next track's start waits in the
// output queue behind the playing track's end.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/screen_images.h"
#include "tests/support/wait_until.h"
#include "text/screen/ui_images.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kUsbStatus = "/sys/devices/virtual/power_supply/charger/usb_status";
const std::string kUsbDetect = "/sys/devices/virtual/detect_pin/kq_ioctl/detect";
// The demo tracks: 44.1 kHz, 16 bits, stereo.
constexpr long kCaptureBytesPerSecond = 44100 * 4;
constexpr int kRunsPerTest = 5;

long file_size(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// One start of the player on the root, its output (with the board's trace)
// in a file of its own.
class PlayerRun {
public:
    PlayerRun(const DeviceRoot& root, int number)
        : out_(root.dir() + "/player-" + std::to_string(number) + ".out"),
          player_(out_, traced_player(out_, PlayerTraces::swf_and_board))
    {
    }
    PlayerRun(const PlayerRun&) = delete;
    PlayerRun& operator=(const PlayerRun&) = delete;

    const std::string& out() const { return out_; }
    std::string text() const { return read_file(out_); }
    // The movie runs and the keys are read.
    bool booted() const
    {
        return wait_for_text_in(out_, "[TRACE] : demo movie started", 30000) != std::string::npos &&
               wait_for_text_in(out_, "[board] cat /sys/kq_touch/reboot (", 10000) != std::string::npos;
    }
    // True when the process ended by itself within the time; status() is then its status.
    bool ended_within(int timeout_ms) { return player_.ended_within(timeout_ms); }
    void terminate() { player_.stop(); }
    bool exited_normally() const { return player_.exited_normally(); }

private:
    std::string out_;
    PlayerProcess player_;
};

class UsbWhilePlayingTest : public DeviceRootTest, public ::testing::WithParamInterface<std::vector<int>> {
protected:
    void SetUp() override
    {
        ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
        ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
        ToolResult made = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()});
        ::unsetenv("KQ_CODEPAGE_TOOL");
        ::unsetenv("KQ_MKSWF_TOOL");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        ASSERT_TRUE(root.exists("/nand2/Music/Demo/03-glide.flac"));
    }

    // The next key plays the demo folder; true once the device has played
    // the given time of it (the paced device's capture starts at each open).
    bool play_for(int ms)
    {
        ToolResult key = send_input({"key", "nextsong"});
        EXPECT_EQ(key.status, 0) << key.err;
        const std::string capture = root.host("/capture/kqout.raw");
        return wait_until([&] { return file_size(capture) >= kCaptureBytesPerSecond * ms / 1000; }, 20000,
                          std::chrono::milliseconds(2));
    }

    bool usb_screen_shown() const { return screen_shows(root, UIIMAGE_565_USB_Connected_Text, 0, 520); }
};

PLAYER_TEST_P(UsbWhilePlayingTest, CableInAndOutWhileMusicPlays)
{
    const std::vector<int>& plug_points = GetParam();
    int number = 0;
    for (int plug_ms : plug_points) {
        SCOPED_TRACE("cable in after " + std::to_string(plug_ms) + " ms of music, start " + std::to_string(number));
        PlayerRun run(root, number++);
        ASSERT_TRUE(run.booted()) << run.text();
        ASSERT_TRUE(play_for(plug_ms)) << "the music plays\n" << run.text();

        root.write(kUsbStatus, "1\n");
        root.write(kUsbDetect, "1\n");
        const std::string sound_log = root.host("/capture/kqout.log");
        EXPECT_NE(wait_for_text_in(sound_log, "pause 1 ", 10000), std::string::npos) << read_file(sound_log);
        const bool exported = wait_for_text_in(run.out(), "[board] afsg mo on (0)\n", 15000) != std::string::npos;
        EXPECT_TRUE(exported) << "mass storage\n" << run.text();
        if (exported) {
            const std::string at_export = run.text();
            EXPECT_LT(at_export.find("[board] afsg ko on (0)\n"), at_export.find("[board] afsg mo on (0)\n"));
        }
        EXPECT_TRUE(wait_until([&] { return usb_screen_shown(); }, 5000, std::chrono::milliseconds(10)))
            << "the USB screen";

        root.write(kUsbDetect, "0\n");
        root.write(kUsbStatus, "0\n");
        if (!exported)
            return;  // the player hangs: it never powers off
        EXPECT_NE(wait_for_text_in(run.out(), "[board] afsg mo off (0)\n", 10000), std::string::npos) << run.text();
        ASSERT_TRUE(run.ended_within(30000)) << "powers off after the library rebuild\n" << run.text();
        EXPECT_TRUE(run.exited_normally()) << run.text();
        const std::string text = run.text();
        EXPECT_NE(text.find("[board] poweroff (0)"), std::string::npos) << text;
        EXPECT_FALSE(usb_screen_shown()) << "the USB screen was cleared";
    }

    // Started again after the last session, the music plays again.
    PlayerRun again(root, number);
    ASSERT_TRUE(again.booted()) << again.text();
    EXPECT_TRUE(play_for(1000)) << again.text();
    again.terminate();
    EXPECT_TRUE(again.exited_normally()) << again.text();
}

// Twenty sessions: the cable goes in after 200 to 3050 ms of music in steps
// of 150 ms, each test a spread of the whole range.
std::vector<int> plug_points_from(int first_ms)
{
    std::vector<int> points;
    for (int i = 0; i < kRunsPerTest; ++i)
        points.push_back(first_ms + i * 600);
    return points;
}

INSTANTIATE_TEST_SUITE_P(UsbJourney, UsbWhilePlayingTest,
                         ::testing::Values(plug_points_from(200), plug_points_from(350), plug_points_from(500),
                                           plug_points_from(650)),
                         [](const ::testing::TestParamInfo<std::vector<int>>& info) {
                             return "CableInFrom" + std::to_string(info.param.front()) + "ms";
                         });

}  // namespace
