// The listening history in the running player: a stand-in movie plays an
// album folder on a device with a card inserted, the power key powers off,
// and the history file holds a record for every song of both storages, with
// the gain of each track that played to its end.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/listening_history.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t start_player(const std::string& out_path)
{
    const std::string player = built_program("player");
    write_file(out_path, "");
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("KQ_BOARD_TRACE", "1", 1);
        ::setenv("KQ_SWF_TRACE", (out_path + ".swf.jsonl").c_str(), 1);
        ::execl(player.c_str(), player.c_str(), "/nand2/ui.swf", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

ToolResult send_input(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {built_program("tools/send-input")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

// A stereo FLAC of two tones, one per channel, made once per build tree.
std::string song(const std::string& name, const std::string& seconds, const std::string& left,
                 const std::string& right)
{
    return cached_media("history-journey-" + name + ".flac", [&](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth",
                         seconds, "sine", left, "sine", right, "vol", "0.5"})
                   .status == 0;
    });
}

class HistoryJourneyTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
            GTEST_SKIP() << "needs sox, flac and metaflac";
        ASSERT_TRUE(install_board_files(root));
        prepare_play_root(root);
        // A card in the slot, listed beside the user partition.
        root.write("/proc/kq_partitions",
                   std::string(kListeningHistoryPartitions) + "/sd 32768 3906250 3000000 0x4d44\n");
        root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The player on the root, with the movie's script; false when it did not start.
    bool start(const std::string& script, int frames)
    {
        swf_write_options options;
        options.frame_count = frames;
        root.write("/nand2/ui.swf", swf_write_movie(script, options));
        out_ = root.dir() + "/player.out";
        pid_ = start_player(out_);
        return pid_ > 0;
    }
    // Holds the power key down until the player has powered off.
    void power_off()
    {
        ASSERT_EQ(send_input({"key", "power", "down"}).status, 0);
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30000);
        if (ended)
            pid_ = -1;
        ASSERT_TRUE(ended) << read_file(out_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(out_);
        EXPECT_NE(read_file(out_).find("[board] poweroff (0)"), std::string::npos) << read_file(out_);
    }
    std::string output() const { return read_file(out_); }

private:
    pid_t pid_ = -1;
    std::string out_;
};

}  // namespace

TEST_F(HistoryJourneyTest, AFolderPlayedThroughKeepsEverySongsRecordAcrossPowerOff)
{
    const std::vector<std::string> files = {song("1", "1.5", "330", "495"), song("2", "1.5", "523-262", "784"),
                                            song("3", "10", "220", "660-440"), song("card", "1.5", "440", "880")};
    for (const std::string& f : files)
        ASSERT_FALSE(f.empty());
    const std::vector<std::string> paths = {"/nand2/Music/Album/01.flac", "/nand2/Music/Album/02.flac",
                                            "/nand2/Music/Album/03.flac", "/sd/Card/card.flac"};
    for (size_t i = 0; i < paths.size(); i++)
        root.install(paths[i], files[i]);
    // The storage list, the internal storage, /nand2's only folder, the album.
    ASSERT_TRUE(start("frame 2: fsc2 EtcBrwSetCategory 0\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                      "frame 2: fsc2 EtcBrwPlayFolder reply\n"
                      "frame 3: log folder playing\n"
                      "frame 4: stop\n",
                      4));
    // The third song's sound on the device: the two before it have played
    // to their ends, so their gains are measured.
    const std::string third = flac_decode(files[2], 16);
    ASSERT_GT(third.size(), 44100u * 4);
    const std::string third_begun = third.substr(44100u * 4 / 5, 44100u * 4 / 5);
    const bool playing_third = wait_until(
        [&] {
            return root.exists("/capture/kqout.raw") &&
                   find_in_capture(root.read("/capture/kqout.raw"), third_begun) != std::string::npos;
        },
        40000, std::chrono::milliseconds(50));
    ASSERT_TRUE(playing_third) << output();

    power_off();
    expect_history_of(root, {{paths[0], files[0], true},
                             {paths[1], files[1], true},
                             {paths[2], files[2], false},
                             {paths[3], files[3], false}});
}
