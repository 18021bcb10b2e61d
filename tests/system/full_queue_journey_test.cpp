// Seeks in the running player while the output's queue is full: the output
// thread is then writing to a full device, and the seek's clear of the
// device must get it between two of those writes. Each seek's new position
// reaches the device (the "kqout" capture) within a second and a half of the
// key. The test prints each seek's time, for a note of the figures.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

// A namespace of its own: the folder's tests are built as one unit.
namespace full_queue_journey {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr long kTrackFrames = 30L * kRate;
// The home key seeks to 5 s; every seek goes back there from later on.
constexpr int kTargetMs = 5000;
constexpr int kSeeks = 5;
// Played after each seek before the next: the decoder fills the queue (700
// ms ahead of the device) well within a second of the seek.
constexpr int kPlayedBetweenMs = 1500;
constexpr int kSeekLimitMs = 1500;

const char* const kBrowseToMusic =
    "fsc2 EtcBrwSetCategory 0\n"
    "fsc2 EtcBrwSetNextStage 0 reply\n"
    "fsc2 EtcBrwSetNextStage 0 reply\n";

size_t captured()
{
    struct stat st {};
    return ::stat(kqout_capture_path().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Where the bytes stand in the capture at or after `from`, reading only what
// lies after it, so that the wait costs the same however long the capture.
size_t find_after(const std::string& bytes, size_t from)
{
    std::ifstream in(kqout_capture_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = find_in_capture(tail, bytes);
    return at == std::string::npos ? at : from + at;
}


PLAYER_TEST_F(DeviceRootTest, ASeekWhileTheQueueIsFullReachesItsPositionWithinASecondAndAHalf)
{
    using Clock = std::chrono::steady_clock;
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac and cjpeg";
    Journey journey(root);
    const GlideAlbum album = glide_album("full-queue", {"Long Glide"}, "Full Queue", kTrackFrames);
    ASSERT_EQ(album.flac.size(), 1u);
    journey.install_album("/nand2/Music/Glide", album, {"01 Long Glide.flac"}, 0x4080C0);
    const std::string script = on("key up 0x2500", std::string(kBrowseToMusic) +
                                                      "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                      "fsc2 EtcBrwPlayFolder reply\n"
                                                      "log folder played\n") +
                               "key down 0x2D00: fsc2 KeyAudDirectSeek " + std::to_string(kTargetMs / 1000) + "\n";
    ASSERT_TRUE(journey.start(script)) << journey.output();
    ASSERT_TRUE(journey.key("nextsong"));
    ASSERT_NE(journey.wait_for_trace("folder played", 20000), std::string::npos) << journey.trace().substr(0, 4000);

    // The track's stretch at the target, as the device would play it.
    const std::string target =
        album.pcm[0].substr(static_cast<size_t>(kTargetMs) * kRate / 1000 * kFrameBytes, 2048 * kFrameBytes);
    const size_t between = static_cast<size_t>(kPlayedBetweenMs) * kRate / 1000 * kFrameBytes;
    ASSERT_TRUE(wait_until([&] { return captured() > between; }, 30000, std::chrono::milliseconds(10)))
        << "the track plays";
    std::vector<long> ms;
    for (int i = 0; i < kSeeks; i++) {
        const size_t from = captured();
        const Clock::time_point pressed = Clock::now();
        ASSERT_TRUE(journey.key("home"));
        size_t at = std::string::npos;
        const bool reached = wait_until(
            [&] {
                at = find_after(target, from);
                return at != std::string::npos;
            },
            20000, std::chrono::milliseconds(5));
        ASSERT_TRUE(reached) << "seek " << i << " never reached its position\n" << journey.output();
        ms.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count()));
        const size_t played_to = at + between;
        ASSERT_TRUE(wait_until([&] { return captured() > played_to; }, 20000, std::chrono::milliseconds(10)))
            << "the track plays on after seek " << i;
    }
    std::printf("seek to its first sample, ms:");
    for (long m : ms)
        std::printf(" %ld", m);
    std::printf("\n");
    for (size_t i = 0; i < ms.size(); i++)
        EXPECT_LT(ms[i], kSeekLimitMs) << "seek " << i;
    // What the power-off saves is not this test's: the player is ended.
    journey.stop();
}

}  // namespace full_queue_journey
