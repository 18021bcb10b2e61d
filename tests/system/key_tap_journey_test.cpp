// Quick taps of the play key through the running player on a lit screen:
// every tap that send-input writes reaches the movie as a key down and a key
// up. The player reads the key device every 50 ms or so (every 100 ms once
// its polling has slowed down after idle input), so a tap of 60 ms, or one
// of 100 ms that is read late, stands in the key list for about 53 ms: less
// than the key machine's 60 ms tick.
#include "tests/support/device_root.h"
#include "tests/support/journey.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

struct TapRow {
    const char* name;
    int hold_ms;
    // The pause after a tap's key-up, before the next tap, from `gap_ms` to
    // `gap_ms` + `spread_ms` - 1, so that the taps fall on every phase of the
    // key machine's tick and of the player's key reads.
    int gap_ms;
    int spread_ms;
};

void PrintTo(const TapRow& row, std::ostream* os) { *os << row.name; }

class KeyTapJourneyTest : public DeviceRootTest, public ::testing::WithParamInterface<TapRow> {};

constexpr int kTaps = 40;

}  // namespace

TEST_P(KeyTapJourneyTest, EveryTapOfThePlayKeyReachesTheMovieAsADownAndAnUp)
{
    const TapRow& row = GetParam();
    Journey journey(root);
    ASSERT_TRUE(journey.start(on("key down 0x2000", "log tap down") + on("key up 0x2000", "log tap up")))
        << journey.output();
    std::vector<int> lost;
    for (int i = 0; i < kTaps; ++i) {
        const std::string before = journey.trace();
        const size_t downs = count_of(before, "tap down");
        const size_t ups = count_of(before, "tap up");
        ASSERT_EQ(send_input({"--hold", std::to_string(row.hold_ms), "key", "playpause"}).status, 0);
        std::string after;
        const bool up = wait_until(
            [&] {
                after = journey.trace();
                return count_of(after, "tap up") > ups;
            },
            2000, std::chrono::milliseconds(5));
        if (!up) {
            lost.push_back(i);
            EXPECT_EQ(count_of(after, "tap down"), downs) << "tap " << i << ": a down without its up";
        } else {
            // A tap stretched past the long-press time by a loaded machine goes down twice.
            EXPECT_GE(count_of(after, "tap down"), downs + 1) << "tap " << i << ": an up without a down";
            EXPECT_EQ(count_of(after, "tap up"), ups + 1) << "tap " << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(row.gap_ms + (i * 37) % row.spread_ms));
    }
    std::string which;
    for (int i : lost)
        which += " " + std::to_string(i);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kTaps << " taps of " << row.hold_ms
                              << " ms reached the movie as nothing:" << which;
    journey.stop();
}

// A 60 ms tap is read as pressed and as released at two reads of the key
// device (about 53 ms apart) whatever the pace of the reads: short gaps. A
// 100 ms tap is that short only when its press is read late, as after the
// player's polling slowed down (some 0.6 s after the last input): gaps that
// let it slow down, as a user's taps seconds apart do.
INSTANTIATE_TEST_SUITE_P(Taps, KeyTapJourneyTest,
                         ::testing::Values(TapRow{"Of60ms", 60, 120, 60}, TapRow{"Of100msAfterIdle", 100, 600, 100}),
                         [](const ::testing::TestParamInfo<TapRow>& info) { return std::string(info.param.name); });
