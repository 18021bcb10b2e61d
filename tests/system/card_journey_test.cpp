// The user journey "the SD card pulled while its song plays", through the
// running player, each time on a fresh device root with the card in its slot
// from the start: a song of the card plays from the folder view, then the
// card goes as the board shows it (its partition leaves the table, its files
// go, the slot's detect line drops). The output stops, the player updates the
// library and comes back to music with the play list emptied, and from then
// on the UI's state getter answers "stopped"; the internal songs then play.
// The card goes at points spread over its song's first second.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const kCardDetect = "/sys/class/mmc_host/mmc1/device/sd_attach";
const char* const kInternalPartition = "/nand2 4096 62500000 50000000 0x4d44\n";
const char* const kCardPartition = "/sd 32768 3906250 3000000 0x4d44\n";
// The glide albums: 44.1 kHz, 16 bits, stereo.
constexpr size_t kBytesPerSecond = 44100 * 4;
constexpr int kTriesPerTest = 2;

// GetEtcState's answers: 1 playing (or a track change under way), 3 stopped.
constexpr int kPlaying = 1;
constexpr int kStopped = 3;
const std::string kStateAnswer = fsc2_line_start("GetEtcState");

// The answers of GetEtcState the trace holds at or after `from`.
std::vector<int> state_answers(const std::string& trace, size_t from)
{
    std::vector<int> out;
    for (size_t at = trace.find(kStateAnswer, from); at != std::string::npos;
         at = trace.find(kStateAnswer, at + kStateAnswer.size()))
        out.push_back(std::atoi(trace.c_str() + at + kStateAnswer.size()));
    return out;
}

// The movie: at each start it reads the play list's length; the previous
// key plays the card's album folder from the folder view, the next key the
// internal one, the play key skips to the next song; the state getter is
// read every 5 frames.
const std::string kCardPullMovie = on("on start", "fsc2 GetEtcTotalPLNum\n"
                                           "log movie started\n") +
                            on("key up 0x2700", "fsc2 EtcBrwSetCategory 0\n"
                                                "fsc2 EtcBrwSetNextStage 1 reply\n"
                                                "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                "fsc2 EtcBrwGetTitleString title\n"
                                                "fsc2 EtcBrwPlayFolder reply\n"
                                                "log card played\n") +
                            on("key up 0x2500", "fsc2 EtcBrwSetCategory 0\n"
                                                "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                "fsc2 EtcBrwGetTitleString title\n"
                                                "fsc2 EtcBrwPlayFolder reply\n"
                                                "log home played\n") +
                            on("key up 0x2000", "fsc2 KeyAudShortFF\n"
                                                "log skipped\n") +
                            "every 5 frames: fsc2 GetEtcState\n";

class CardPullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
            GTEST_SKIP() << "needs sox, flac and cjpeg";
        home_ = glide_album("journey-home", {"Home One"}, "Home", 441000);
        card_ = glide_album("journey-card", {"Card One", "Card Two"}, "Card", 132300);
        ASSERT_EQ(home_.flac.size(), 1u);
        ASSERT_EQ(card_.flac.size(), 2u);
    }

    // One session: the card's song plays for `pull_ms`, then the card goes;
    // with `skip_first` the play key skips to the card's next song between
    // the files' going and the detect line's.
    void pull_while_playing(int pull_ms, bool skip_first)
    {
        DeviceRoot root;
        Journey journey(root);
        journey.install_album("/nand2/Music/Home", home_, {"01 One.flac"}, 0xE02020);
        journey.install_album("/sd/Music/Card", card_, {"01 One.flac", "02 Two.flac"}, 0x2040E0);
        root.write("/proc/kq_partitions", std::string(kInternalPartition) + kCardPartition);
        root.write(kCardDetect, "1\n");
        ASSERT_TRUE(journey.start(kCardPullMovie)) << journey.output();
        ASSERT_NE(journey.wait_for_trace("movie started", 30000), std::string::npos) << journey.output();

        size_t from = journey.trace().size();
        ASSERT_TRUE(journey.key("previoussong"));
        ASSERT_NE(journey.wait_for_trace("card played", 20000, from), std::string::npos);
        EXPECT_NE(journey.trace().find(fsc2_line("EtcBrwGetTitleString", {"title"}, 1, "\"title\":\"Card\""), from),
                  std::string::npos);
        const size_t heard_bytes = kBytesPerSecond * static_cast<size_t>(pull_ms) / 1000 / 4 * 4;
        const std::string heard = card_.pcm[0].substr(0, heard_bytes);
        ASSERT_TRUE(wait_until(
            [&] { return find_in_capture(read_file(kqout_capture_path()), heard) != std::string::npos; }, 20000,
            std::chrono::milliseconds(5)))
            << "the card's song plays\n" << read_file(kqout_log_path());

        // The card goes.
        root.write("/proc/kq_partitions", kInternalPartition);
        ASSERT_EQ(run_tool({"rm", "-rf", root.host("/sd/Music")}).status, 0);
        if (skip_first) {
            from = journey.trace().size();
            ASSERT_TRUE(journey.key("playpause"));
            ASSERT_NE(journey.wait_for_trace("skipped", 10000, from), std::string::npos);
        }
        const size_t pulled = journey.trace().size();
        root.write(kCardDetect, "0\n");

        // Back in music: the list is empty and the state getter answers
        // "stopped", now and on every later read.
        const size_t back = journey.wait_for_trace("movie started", 30000, pulled);
        ASSERT_NE(back, std::string::npos) << journey.output();
        EXPECT_NE(journey.trace().find(fsc2_line("GetEtcTotalPLNum", {}, 0), pulled), std::string::npos)
            << journey.trace().substr(pulled, 4000);
        // The card's music has ended (stopped, or played out when its song
        // ended before the card went): the capture grows by silence only.
        std::string last = read_file(kqout_capture_path());
        EXPECT_TRUE(wait_until(
            [&] {
                const std::string now = read_file(kqout_capture_path());
                const bool quiet = now.size() >= last.size() && all_zero(now, last.size(), now.size());
                last = now;
                return quiet;
            },
            10000, std::chrono::milliseconds(200)))
            << read_file(kqout_log_path());
        const size_t stopped = journey.wait_for_trace(kStateAnswer + std::to_string(kStopped) + ",", 10000, back);
        ASSERT_NE(stopped, std::string::npos) << "GetEtcState never answers 3 after the card went: "
                                              << testing::PrintToString(state_answers(journey.trace(), back));
        ASSERT_TRUE(wait_until([&] { return state_answers(journey.trace(), stopped).size() >= 3; }, 10000,
                               std::chrono::milliseconds(20)));
        const std::vector<int> answers = state_answers(journey.trace(), stopped);
        EXPECT_EQ(answers, std::vector<int>(answers.size(), kStopped));

        // The internal album plays, and the state getter follows it.
        from = journey.trace().size();
        ASSERT_TRUE(journey.key("nextsong"));
        ASSERT_NE(journey.wait_for_trace("home played", 20000, from), std::string::npos);
        EXPECT_NE(journey.trace().find(fsc2_line("EtcBrwGetTitleString", {"title"}, 1, "\"title\":\"Home\""), from),
                  std::string::npos)
            << journey.trace().substr(from, 4000);
        const std::string home_head = home_.pcm[0].substr(0, kBytesPerSecond / 4);
        EXPECT_TRUE(wait_until(
            [&] { return find_in_capture(read_file(kqout_capture_path()), home_head) != std::string::npos; }, 20000,
            std::chrono::milliseconds(20)))
            << "the internal song plays\n" << read_file(kqout_log_path());
        EXPECT_NE(journey.wait_for_trace(kStateAnswer + std::to_string(kPlaying) + ",", 10000, from),
                  std::string::npos);
    }

    GlideAlbum home_, card_;
};

class CardPullWhilePlayingTest : public CardPullTest, public ::testing::WithParamInterface<std::vector<int>> {};

PLAYER_TEST_P(CardPullWhilePlayingTest, StopsAndTheInternalSongsPlayAfterwards)
{
    for (int pull_ms : GetParam()) {
        SCOPED_TRACE("card pulled after " + std::to_string(pull_ms) + " ms of its song");
        pull_while_playing(pull_ms, false);
        if (HasFatalFailure())
            return;
    }
}

// A skip after the card's files went: the play of the next song finds no
// file, so no play is ever reported; the track change ends all the same.
PLAYER_TEST_F(CardPullTest, AfterASkipThatFoundNoFile)
{
    pull_while_playing(500, true);
}

// Twenty sessions for the pull: after 100 to 1050 ms of the card's song in
// steps of 50 ms, each test a spread of the whole range.
std::vector<int> pull_points_from(int first_ms)
{
    std::vector<int> points;
    for (int i = 0; i < kTriesPerTest; ++i)
        points.push_back(first_ms + i * 500);
    return points;
}

INSTANTIATE_TEST_SUITE_P(CardJourney, CardPullWhilePlayingTest,
                         ::testing::Values(pull_points_from(100), pull_points_from(150), pull_points_from(200),
                                           pull_points_from(250), pull_points_from(300), pull_points_from(350),
                                           pull_points_from(400), pull_points_from(450), pull_points_from(500),
                                           pull_points_from(550)),
                         [](const ::testing::TestParamInfo<std::vector<int>>& info) {
                             return "From" + std::to_string(info.param.front()) + "ms";
                         });

}  // namespace
