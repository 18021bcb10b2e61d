// Quick taps of the play key through the running player on a lit screen:
// every tap that send-input writes reaches the movie as a key down and a key
// up, for taps of 60 ms and of 100 ms, each length in a player of its own,
// both at once. The player reads the key device every 50 ms or so (every 100
// ms once its polling has slowed down after idle input), so a tap of 60 ms,
// or one of 100 ms that is read late, stands in the key list for about 53 ms:
// less than the key machine's 60 ms tick.
#include "tests/support/device_root.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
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

constexpr int kTaps = 40;

// A 60 ms tap is read as pressed and as released at two reads of the key
// device (about 53 ms apart) whatever the pace of the reads: short gaps. A
// 100 ms tap is that short only when its press is read late, as after the
// player's polling slowed down (some 0.6 s after the last input): gaps that
// let it slow down, as a user's taps seconds apart do.
constexpr TapRow kTapRows[] = {{"Of60ms", 60, 120, 60}, {"Of100msAfterIdle", 100, 600, 100}};

// One row's taps through a player of its own on a fresh root; the rows run
// at once, each player told its own root.
struct TapRun {
    explicit TapRun(const TapRow& r) : row(r) {}
    const TapRow& row;
    DeviceRoot root;  // KQ_ROOT names it until the next root is made
    Journey journey{root};
    std::vector<int> lost;
    bool started = false;

    void tap_all()
    {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < kTaps; ++i) {
            const std::string before = journey.trace();
            const size_t downs = count_of(before, "tap down");
            const size_t ups = count_of(before, "tap up");
            ASSERT_EQ(send_input(root, {"--hold", std::to_string(row.hold_ms), "key", "playpause"}).status, 0);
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
            // The user's pause between taps, not a wait for the player.
            std::this_thread::sleep_for(std::chrono::milliseconds(row.gap_ms + (i * 37) % row.spread_ms));
        }
    }
};

}  // namespace

PLAYER_TEST(KeyTapJourneyTest, EveryTapOfThePlayKeyReachesTheMovieAsADownAndAnUp)
{
    // Destroyed from the last: each player ends before its root goes, and
    // each root gives KQ_ROOT back as it found it.
    std::unique_ptr<TapRun> runs[std::size(kTapRows)];
    for (size_t i = 0; i < std::size(kTapRows); ++i) {
        runs[i] = std::make_unique<TapRun>(kTapRows[i]);
        runs[i]->started =
            runs[i]->journey.start(on("key down 0x2000", "log tap down") + on("key up 0x2000", "log tap up"));
        ASSERT_TRUE(runs[i]->started) << kTapRows[i].name << ": " << runs[i]->journey.output();
    }
    std::vector<std::thread> tappers;
    for (auto& run : runs)
        tappers.emplace_back([&run] { run->tap_all(); });
    for (std::thread& t : tappers)
        t.join();
    for (auto& run : runs) {
        std::string which;
        for (int i : run->lost)
            which += " " + std::to_string(i);
        EXPECT_TRUE(run->lost.empty()) << run->lost.size() << " of " << kTaps << " taps of " << run->row.hold_ms
                                       << " ms reached the movie as nothing:" << which;
        run->journey.stop();
    }
}
