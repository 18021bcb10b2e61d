// A user's journey through the running player on the demo root: shuffle on,
// a folder played from its first track into the second, the power key held; the next start has the same play list, the shuffle setting and the
// resume point, and the play key goes on from there.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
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

bool has_text(const std::string& path, const std::string& text)
{
    return std::ifstream(path).good() && read_file(path).find(text) != std::string::npos;
}

std::string tail_of(const std::string& path, size_t bytes = 3000)
{
    const std::string text = std::ifstream(path).good() ? read_file(path) : std::string();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The (play-list position, play time) pairs the movie's polls read, oldest
// first: each poll asks for the position, then the play time.
std::vector<std::pair<int, int>> polls(const std::string& trace)
{
    static const std::regex poll(
        R"re("fsc2":"GetEtcCurPLIndex","args":\[\],"result":(-?\d+),"set":\{\}\}\n\{"fsc2":"GetAudPlayTime","args":\[\],"result":(-?\d+))re");
    std::vector<std::pair<int, int>> out;
    if (!std::ifstream(trace).good())
        return out;
    const std::string text = read_file(trace);
    for (std::sregex_iterator it(text.begin(), text.end(), poll), end; it != end; ++it)
        out.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
    return out;
}

// The titles at play-list positions 0, 1 and 2 as the movie read them last.
std::vector<std::string> titles_read(const std::string& trace)
{
    std::vector<std::string> out(3);
    if (!std::ifstream(trace).good())
        return out;
    const std::string text = read_file(trace);
    for (int i = 0; i < 3; ++i) {
        const std::regex title("\"fsc2\":\"GetAudTitle\",\"args\":\\[\"" + std::to_string(i) +
                               "\",\"t\"\\],\"result\":-?\\d+,\"set\":\\{\"t\":\"([^\"]*)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), title), end; it != end; ++it)
            out[i] = (*it)[1].str();
    }
    return out;
}

// Three FLAC tracks of 5, 8 and 8 s cut from one gliding signal, long
// enough that the power key's hold ends inside the second one.
std::string journey_track(int n)
{
    static const char* const kStart[] = {"0", "5", "13"};
    static const char* const kLength[] = {"5", "8", "8"};
    return cached_media("resume-journey-" + std::to_string(n) + ".flac", [n](const std::string& path) {
        return run_tool({"sox", "-q", "-D", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth",
                         "21", "sine", "220-660", "sine", "330-990", "vol", "0.4", "trim", kStart[n], kLength[n]})
                   .status == 0;
    });
}

// A track's samples (16-bit stereo little-endian), decoded by sox.
std::string decoded(const std::string& path)
{
    ToolResult r = cached_tool_result({"sox", path, "-t", "raw", "-b", "16", "-e", "signed", "-L", "-"});
    return r.status == 0 ? r.out : std::string();
}

int wait_for_exit(pid_t pid, int timeout_ms)
{
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms, std::chrono::milliseconds(20))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

}  // namespace

TEST_F(DeviceRootTest, ShuffledFolderPoweredOffResumesWhereItStopped)
{
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
    ToolResult made = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    ::unsetenv("KQ_MKSWF_TOOL");
    ASSERT_EQ(made.status, 0) << made.out;
    // The demo folder holds the journey's tracks in place of its own.
    for (const char* demo : {"01-glide.wav", "02-glide.flac", "03-glide.flac"})
        ASSERT_EQ(::unlink(root.host(std::string("/nand2/Music/Demo/") + demo).c_str()), 0) << demo;
    const std::vector<std::string> names = {"01-one", "02-two", "03-three"};
    std::map<std::string, std::string> pcm;
    for (int n = 0; n < 3; ++n) {
        const std::string track = journey_track(n);
        ASSERT_FALSE(track.empty());
        root.install("/nand2/Music/Demo/" + names[n] + ".flac", track);
        pcm[names[n]] = decoded(track);
        ASSERT_GT(pcm[names[n]].size(), 44100u * 4 * 4) << names[n];
    }

    // A new player's UI first asks for the region, which ends the first boot
    // (settings are saved from then on) and rebuilds the library; the movie
    // starts again after the rebuild, and the player is stopped.
    swf_write_options options;
    root.write("/nand2/ui.swf", swf_write_movie("frame 1: fsc2 SetSysRegion 1\n", options));
    const std::string setup = root.dir() + "/setup.out";
    pid_t pid = start_player(setup);
    ASSERT_GT(pid, 0);
    const bool region_set = wait_until(
        [&] {
            const std::string text = tail_of(setup + ".swf.jsonl", 1 << 20);
            const size_t set = text.find("\"fsc2\":\"SetSysRegion\"");
            return set != std::string::npos && text.find("\"s3wi_createFromMemory\"", set) != std::string::npos;
        },
        30000, std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    wait_for_exit(pid, 30000);
    ASSERT_TRUE(region_set) << tail_of(setup);
    ASSERT_TRUE(root.exists("/nand2/System/user_setting.cfg"));

    // The folder view down to the demo folder, its first track chosen; then
    // shuffle on, which shuffles the play list around the playing track (with
    // no play list yet the setting is refused), and the shuffled order is
    // read. The position and the play time are polled every 10 frames.
    options.frame_count = 6000;  // played once: the polls go on
    const std::string read_order =
        "frame 5: fsc2 GetAudTitle 0 t\n"
        "frame 5: fsc2 GetAudTitle 1 t\n"
        "frame 5: fsc2 GetAudTitle 2 t\n";
    const std::string poll =
        "every 10 frames: fsc2 GetEtcCurPLIndex\n"
        "every 10 frames: fsc2 GetAudPlayTime\n";
    const std::string first_movie =
        "frame 2: fsc2 EtcBrwSetCategory 0\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 stage\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 stage\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 stage\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 stage\n"
        "frame 3: fsc2 SetAudShuffle 1\n"
        "frame 4: fsc2 GetAudShuffle\n" +
        read_order + poll;
    root.write("/nand2/ui.swf", swf_write_movie(first_movie, options));
    const std::string out = root.dir() + "/first.out";
    const std::string trace = out + ".swf.jsonl";
    pid = start_player(out);
    ASSERT_GT(pid, 0);

    // Three seconds into the second track of the shuffled order the power key
    // is held. The position moves on when the next track is queued, while the
    // first one's last half second still plays: the second's own time starts
    // when the play time falls back.
    int first = -1, second = -1, stopped_at = 0;
    const bool into_second = wait_until(
        [&] {
            bool restarted = false;
            for (const auto& [position, seconds] : polls(trace)) {
                if (first < 0)
                    first = position;
                if (position == first)
                    continue;
                restarted = restarted || seconds < 2;
                if (restarted && seconds >= 3) {
                    second = position;
                    return true;
                }
            }
            return false;
        },
        40000, std::chrono::milliseconds(20));
    if (into_second) {
        EXPECT_EQ(run_tool({built_program("tools/send-input"), "key", "power", "down"}).status, 0);
    }
    const int status = wait_for_exit(pid, into_second ? 30000 : 0);
    ASSERT_TRUE(into_second) << tail_of(trace) << tail_of(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail_of(out);
    EXPECT_TRUE(has_text(out, "[board] poweroff (0)")) << tail_of(out);
    EXPECT_TRUE(has_text(trace, "{\"fsc2\":\"GetAudShuffle\",\"args\":[],\"result\":1,")) << "shuffle is on";
    const std::vector<std::string> order = titles_read(trace);
    ASSERT_EQ(order[first], names[0]) << "the chosen track plays first";
    ASSERT_TRUE(second >= 0 && second < 3 && !order[second].empty());
    // The last poll before the power-off is where the music stopped.
    stopped_at = polls(trace).back().second;
    EXPECT_GE(stopped_at, 3);
    EXPECT_LT(stopped_at, 8);

    // What reached the device: the first track whole, then the shuffled
    // second from its start.
    const std::string capture = read_file(root.host("/capture/kqout.raw"));
    const std::string& second_pcm = pcm[order[second]];
    const size_t first_at = find_in_capture(capture, pcm[names[0]]);
    ASSERT_NE(first_at, std::string::npos) << "the first track whole";
    EXPECT_EQ(find_in_capture(capture, second_pcm.substr(0, 44100 * 4 * 2), first_at), first_at + pcm[names[0]].size())
        << "two seconds of the second track right behind it";

    // The next start: the shuffled play list and the resume point are
    // restored with nothing playing; the play key goes on in the second track.
    const std::string second_movie =
        "frame 2: fsc2 GetAudShuffle\n"
        "frame 2: fsc2 GetEtcTotalPLNum\n"
        "frame 2: fsc2 GetAudPlayTime\n"
        "frame 3: fsc2 KeyAudPlay\n" +
        read_order + poll;
    root.write("/nand2/ui.swf", swf_write_movie(second_movie, options));
    ASSERT_EQ(::unlink(root.host("/capture/kqout.raw").c_str()), 0);
    const std::string out2 = root.dir() + "/second.out";
    const std::string trace2 = out2 + ".swf.jsonl";
    pid = start_player(out2);
    ASSERT_GT(pid, 0);
    const bool resumed = wait_until(
        [&] {
            for (const auto& [position, seconds] : polls(trace2))
                if (position == second && seconds > stopped_at)
                    return true;
            return false;
        },
        40000, std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    wait_for_exit(pid, 30000);
    ASSERT_TRUE(resumed) << tail_of(trace2);
    EXPECT_TRUE(has_text(trace2, "{\"fsc2\":\"GetAudShuffle\",\"args\":[],\"result\":1,")) << "shuffle is still on";
    EXPECT_TRUE(has_text(trace2, "{\"fsc2\":\"GetEtcTotalPLNum\",\"args\":[],\"result\":3,"));
    EXPECT_EQ(titles_read(trace2), order) << "the same shuffled order";
    ASSERT_FALSE(polls(trace2).empty());
    EXPECT_EQ(polls(trace2).front().first, second) << "the second track is current before the play key";

    // The device got the second track from about where it stopped, not from
    // its start: the first second of music after the lead-in silence stands
    // in the track at or after the resume point, less a second.
    const std::string capture2 = read_file(root.host("/capture/kqout.raw"));
    size_t lead = 0;
    while (lead < capture2.size() && capture2[lead] == 0)
        ++lead;
    lead &= ~size_t{3};
    ASSERT_LT(lead + 44100 * 4, capture2.size()) << "music after the lead-in silence";
    const size_t at = find_in_capture(second_pcm, capture2.substr(lead + 4 * 4410, 4096));
    ASSERT_NE(at, std::string::npos) << "the resumed samples belong to the second track";
    EXPECT_GE(at / 4, static_cast<size_t>(stopped_at - 1) * 44100) << "resumed, not restarted";
}
