// Stand-in movies of several frame rates, each in a player of its own on a
// fresh root, all at once: each shows its frames at its own rate, and a slow
// one wakes the engine no more often than a fast one.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kWindowMs = 10000;
// The frames of the start-up are left out: the window opens a second after the first.
constexpr long kSettleMs = 1000;

// The file's bytes, "" while it does not exist yet.
std::string read_if_there(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0 ? read_file(path) : std::string();
}

// A player on its own root with a movie of one frame rate, whose every frame
// traces the engine's clock ("time": the s3wa_knlGetTick line).
struct PacedMovie {
    explicit PacedMovie(int frames_per_second) : rate(frames_per_second)
    {
        // The library build reads the user partition; factory settings present.
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
        std::string system_settings(32000, '\0');
        system_settings[0] = 100;
        root.write("/nand1/system_setting.cfg", system_settings);
        root.write("/nand1/system_setting.cfg.bk", system_settings);
        swf_write_options options;
        options.frame_rate = rate;
        options.frame_count = 300;
        root.write("/nand2/ui.swf", swf_write_movie("every 1 frames: time\n", options));
        PlayerOptions traced = traced_player(out);
        traced.env.emplace_back("KQ_ROOT", root.dir());
        player = std::make_unique<PlayerProcess>(out, traced);
    }

    // The frames in the window of kWindowMs that opens kSettleMs after the
    // first frame (by the engine's clock at each), and the timer's arms from
    // the start of the movie to the window's end (each wake arms it once);
    // false while the trace does not reach past the window yet.
    bool read_window()
    {
        std::istringstream lines(read_if_there(swf_trace_path(out)));
        const std::string tick_line = "{\"call\":\"s3wa_knlGetTick\",\"args\":[],\"result\":";
        long first = -1;
        frames = wakes = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(tick_line, 0) == 0) {
                const long at = std::strtol(line.c_str() + tick_line.size(), nullptr, 10);
                if (first < 0)
                    first = at;
                if (at >= first + kSettleMs + kWindowMs)
                    return true;
                frames += at >= first + kSettleMs ? 1 : 0;
            } else if (line.find("\"s3wa_knlSetTimer\"") != std::string::npos) {
                ++wakes;
            }
        }
        return false;
    }

    const int rate;
    DeviceRoot root;  // KQ_ROOT names it until the next root is made; the player is told its own
    const std::string out = root.dir() + "/player.out";
    std::unique_ptr<PlayerProcess> player;
    int frames = 0;
    int wakes = 0;
};

}  // namespace

// The host waits at most 200 ms whatever the engine asks for, so a slow movie
// is ticked before its frames' time: it still shows its own rate, not a frame
// a tick, and from its start on it wakes the engine no more often than a
// movie of 30 fps does.
PLAYER_TEST(MoviePaceTest, MoviesOf1To30FramesASecondShowTheirRateAndTheSlowOnesWakeLessThanTheFast)
{
    const int rates[] = {1, 2, 4, 5, 30};
    // Destroyed from the last: each player ends before its root goes, and
    // each root gives KQ_ROOT back as it found it.
    std::unique_ptr<PacedMovie> movies[std::size(rates)];
    for (size_t i = 0; i < std::size(rates); ++i)
        movies[i] = std::make_unique<PacedMovie>(rates[i]);
    bool all_read = wait_until(
        [&] { return std::all_of(std::begin(movies), std::end(movies), [](auto& m) { return m->read_window(); }); },
        45000, std::chrono::milliseconds(100));
    for (auto& m : movies)
        m->player->stop();
    for (auto& m : movies)
        ASSERT_TRUE(m->player->exited_normally()) << m->rate << " fps: " << read_if_there(m->out);
    ASSERT_TRUE(all_read) << "a movie's trace did not reach past its window";
    const int fast_wakes = movies[std::size(rates) - 1]->wakes;
    for (auto& m : movies) {
        const double expected = m->rate * kWindowMs / 1000.0;
        EXPECT_LE(std::abs(m->frames - expected), std::max(1.0, expected / 10))
            << m->rate << " fps: " << m->frames << " frames in " << kWindowMs << " ms, " << m->wakes << " wakes";
        EXPECT_LE(m->wakes, fast_wakes) << m->rate << " fps wakes the engine more often than 30 fps";
    }
}
