// Track changes through the running player, each on a fresh device root: a
// song repeated on its own (repeat on, play scope 1) from the SD card and
// from the internal storage, and a stop that comes while a song is being
// opened. What the user hears is the "kqout" capture; the movie logs every
// F8 key (the play callback's refresh) and reads the state getter.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace {

const char* const kCardDetect = "/sys/class/mmc_host/mmc1/device/sd_attach";
const char* const kPartitions = "/nand2 4096 62500000 50000000 0x4d44\n"
                                "/sd 32768 3906250 3000000 0x4d44\n";
// 3 s at 44.1 kHz: the decoder reaches its end 700 ms before the device does.
constexpr long kSongFrames = 132300;
constexpr int kRounds = 3;
const std::string kF8 = "{\"call\":\"s3wa_knlTrace\",\"args\":[\"F8\\u000a\"]";
const std::string kStateAnswer = "{\"fsc2\":\"GetEtcState\",\"args\":[],\"result\":";

size_t count_of(const std::string& text, const std::string& what, size_t from)
{
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The folder view down to the album's folder (storage `storage` of the
// list: 0 the internal one, 1 the card), the folder played; the movie logs
// each F8 and reads the state getter every 5 frames.
std::string folder_movie(int storage, const std::string& after_play)
{
    return on("key up 0x2700", "fsc2 EtcBrwSetCategory 0\n"
                               "fsc2 EtcBrwSetNextStage " +
                                   std::to_string(storage) +
                                   " reply\n"
                                   "fsc2 EtcBrwSetNextStage 0 reply\n"
                                   "fsc2 EtcBrwSetNextStage 0 reply\n"
                                   "fsc2 EtcBrwPlayFolder reply\n" +
                                   after_play + "log folder played\n") +
           "key up 0x7700: log F8\n"
           "every 5 frames: fsc2 GetEtcState\n";
}

class TrackChangeJourneyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
            GTEST_SKIP() << "needs sox, flac and cjpeg";
        song_ = glide_album("track-change", {"Again"}, "Again", kSongFrames);
        ASSERT_EQ(song_.flac.size(), 1u);
    }

    // The song in its folder on the card (with the card in its slot) or on
    // the internal storage.
    void install(const DeviceRoot& root, const Journey& journey, bool card) const
    {
        if (card) {
            journey.install_album("/sd/Music/Again", song_, {"01 Again.flac"}, 0x2040E0);
            root.write("/proc/kq_partitions", kPartitions);
            root.write(kCardDetect, "1\n");
        } else {
            journey.install_album("/nand2/Music/Again", song_, {"01 Again.flac"}, 0x2040E0);
        }
    }

    GlideAlbum song_;
};

// Repeat one: at each end the song starts again as the next track does,
// behind the PCM still queued, so the capture holds it whole once per round,
// each round's first sample right after the last one's; the play callbacks
// keep coming.
PLAYER_TEST_P(TrackChangeJourneyTest, RepeatOnePlaysTheWholeSongRoundAfterRound)
{
    const bool card = GetParam();
    DeviceRoot root;
    Journey journey(root);
    install(root, journey, card);
    // Repeat and scope as the settings screen sets them, after the folder
    // play has set its own scope.
    ASSERT_TRUE(journey.start(folder_movie(card ? 1 : 0, "fsc2 SetAudRepeat 1\nfsc2 SetAudBoundary 1\n")))
        << journey.output();
    const size_t from = journey.trace().size();
    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace("folder played", 20000, from), std::string::npos);

    std::string rounds;
    for (int i = 0; i < kRounds; ++i)
        rounds += song_.pcm[0];
    std::string capture;
    size_t at = std::string::npos;
    const bool played = wait_until(
        [&] {
            capture = read_file(kqout_capture_path());
            at = find_in_capture(capture, rounds);
            return at != std::string::npos;
        },
        40000, std::chrono::milliseconds(200));
    std::string heard = "song heads at";
    const std::string head = song_.pcm[0].substr(0, 4096);
    for (size_t h = find_in_capture(capture, head); h != std::string::npos; h = find_in_capture(capture, head, h + 4))
        heard += " " + std::to_string(h);
    ASSERT_TRUE(played) << kRounds << " whole rounds back to back, in a capture of " << capture.size() << " bytes; "
                        << heard << "\n" << read_file(kqout_log_path());
    EXPECT_TRUE(all_zero(capture, 0, at)) << "only the lead-in silence before the first round";
    EXPECT_GE(count_of(journey.trace(), kF8, from), static_cast<size_t>(kRounds)) << "a play callback per round";
    // And the rounds go on.
    const size_t later = journey.trace().size();
    EXPECT_NE(journey.wait_for_trace(kF8, 10000, later), std::string::npos) << "no play callback after the rounds";
}

// A stop that comes while the song is being opened (it waits for the play's
// start and runs before the song's first PCM): the play key then plays the
// song, and the player answers as before.
PLAYER_TEST_P(TrackChangeJourneyTest, AStopAsTheSongStartsLeavesThePlayKeyWorking)
{
    const bool card = GetParam();
    DeviceRoot root;
    Journey journey(root);
    install(root, journey, card);
    ASSERT_TRUE(journey.start(folder_movie(card ? 1 : 0, "fsc2 KeyAudStop\n") +
                              on("key up 0x2500", "fsc2 KeyAudPlay\nlog play pressed\n")))
        << journey.output();
    size_t from = journey.trace().size();
    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace("folder played", 20000, from), std::string::npos);
    // The play was reported, then the stop ran.
    ASSERT_NE(journey.wait_for_trace(kF8, 10000, from), std::string::npos) << journey.output();
    ASSERT_NE(journey.wait_for_trace(kStateAnswer + "3,", 10000, from), std::string::npos);

    from = journey.trace().size();
    ASSERT_TRUE(journey.key("nextsong"));
    ASSERT_NE(journey.wait_for_trace("play pressed", 10000, from), std::string::npos);
    const std::string head = song_.pcm[0].substr(0, 44100);
    EXPECT_TRUE(wait_until([&] { return find_in_capture(read_file(kqout_capture_path()), head) != std::string::npos; },
                           20000, std::chrono::milliseconds(50)))
        << "the song plays after the play key\n" << read_file(kqout_log_path());
    EXPECT_NE(journey.wait_for_trace(kStateAnswer + "1,", 10000, from), std::string::npos);
    EXPECT_TRUE(journey.power_off()) << "the player powers off\n" << journey.output();
}

INSTANTIATE_TEST_SUITE_P(Storages, TrackChangeJourneyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SdCard" : "InternalStorage";
                         });

}  // namespace
