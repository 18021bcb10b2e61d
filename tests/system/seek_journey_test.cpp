// A direct seek to a track's end, or past it, in the running player: the
// track ends there. The user hears the track as far as it had played when
// the seek came, without a skip, then the next track from its first sample,
// and the play list moves on at once. A seek past the end is the same as a
// seek to exactly the end, in FLAC and in WAV. Each case plays in a player
// of its own on a fresh root, all at once.
#include "tests/support/board_files.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/frame_ramp.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo
// The first track is long, so that one played out to its end cannot pass for
// one that ended at the seek; the second is short.
constexpr int kFirstSeconds = 20;
constexpr int kSecondSeconds = 2;
constexpr long kFirstFrames = static_cast<long>(kFirstSeconds) * kRate;
constexpr long kSecondFrames = static_cast<long>(kSecondSeconds) * kRate;
// Booting and building the library under the sanitizers.
constexpr int kBootMs = 30000;
// From the key to the list's move: the seek, the end of the track's
// decoding and a poll, on a loaded machine. A first track that played on
// would move the list more than 15 s after the seek.
constexpr int kMoveMs = 8000;

enum class Kind { flac, wav };

// One of the two tracks, made by the real encoder from the frame ramp, the
// second going on from the first's last frame: every captured frame tells
// which frame of which track it is, and none is silence.
std::string track_file(Kind kind, int track)
{
    const long first = track == 0 ? 0 : kFirstFrames;
    const long frames = track == 0 ? kFirstFrames : kSecondFrames;
    const std::string name = "seek-end-ramp-" + std::to_string(track) + "-" + std::to_string(frames);
    const std::string raw = cached_media(name + ".raw", [&](const std::string& path) {
        write_file(path, frame_ramp_bytes(first, frames));
        return true;
    });
    if (raw.empty())
        return "";
    if (kind == Kind::wav)
        return cached_media(name + ".wav", [&](const std::string& path) {
            return run_tool({"sox", "-q", "-t", "raw", "-r", std::to_string(kRate), "-e", "signed", "-b", "16", "-c",
                             "2", raw, "-t", "wav", path})
                       .status == 0;
        });
    return cached_media(name + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                         "--bps=16", "--sample-rate=" + std::to_string(kRate), "-o", path, raw})
                   .status == 0;
    });
}

long played_bytes(const std::string& capture)
{
    struct stat st {};
    return ::stat(capture.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The file's bytes, "" while it does not exist yet.
std::string read_if_there(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0 ? read_file(path) : std::string();
}

// The movie: the folder view down to the album, its first track played; the
// play-list position polled every third frame (100 ms); home seeks to the
// given second.
std::string seek_movie(int seconds)
{
    const std::string script = "frame 2: fsc2 SetAudRepeat 0\n"
                               "frame 2: fsc2 SetAudBoundary 0\n"
                               "frame 2: fsc2 EtcBrwSetCategory 0\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 3: stop\n"
                               "every 3 frames: fsc2 GetEtcCurPLIndex\n"
                               "key down 0x2D00: fsc2 KeyAudDirectSeek " +
                               std::to_string(seconds) + "\n";
    swf_write_options options;
    options.frame_count = 3;
    return swf_write_movie(script, options);
}

struct SeekEndCase {
    const char* name;
    Kind kind;
    int seconds;  // the seek's target
};

constexpr SeekEndCase kCases[] = {
    {"FlacToItsEnd", Kind::flac, kFirstSeconds},
    {"FlacTenSecondsPastItsEnd", Kind::flac, kFirstSeconds + 10},
    {"FlacTo99999Seconds", Kind::flac, 99999},
    {"WavToItsEnd", Kind::wav, kFirstSeconds},
    {"WavTenSecondsPastItsEnd", Kind::wav, kFirstSeconds + 10},
    {"WavTo99999Seconds", Kind::wav, 99999},
};

// One case: a player on a root of its own, told its own KQ_ROOT, and
// everything the test reads or sends for it taken from that root, so that
// the cases run side by side.
class SeekEndRun {
public:
    explicit SeekEndRun(const SeekEndCase& c) : c_(c) {}

    // Lays out the root (KQ_ROOT names it until the next root is made) and
    // starts the player.
    void start()
    {
        SCOPED_TRACE(c_.name);
        ASSERT_TRUE(install_board_files(root_));
        prepare_play_root(root_);
        root_.make_dir("/nand1/DB");
        root_.make_dir("/nand2/System/.ALBUMIMG");
        ASSERT_TRUE(install_codepage_tables(root_));
        select_kqout(KqoutDevice::paced, 1);
        const char* const ext = c_.kind == Kind::flac ? ".flac" : ".wav";
        for (int track = 0; track < 2; track++) {
            const std::string file = track_file(c_.kind, track);
            ASSERT_FALSE(file.empty()) << "encoder failed";
            root_.install(std::string("/nand2/Music/Album/0") + std::to_string(track + 1) + ext, file);
        }
        root_.write("/nand2/ui.swf", seek_movie(c_.seconds));
        PlayerOptions options = traced_player(out_);
        options.env.emplace_back("KQ_ROOT", root_.dir());
        player_ = std::make_unique<PlayerProcess>(out_, options);
    }

    // The journey from the boot to the list's end, and what was heard; run
    // on a thread of its own.
    void play()
    {
        SCOPED_TRACE(c_.name);
        const auto sounding = [&] { return read_if_there(capture_).find_first_not_of('\0') != std::string::npos; };
        ASSERT_TRUE(wait_until(sounding, kBootMs, std::chrono::milliseconds(20))) << read_if_there(out_);
        ASSERT_NE(wait_for_text_in(trace_, fsc2_line("GetEtcCurPLIndex", {}, 0), 5000), std::string::npos)
            << "the first track is the current one";
        const long sound = played_bytes(capture_);
        ASSERT_TRUE(wait_until([&] { return played_bytes(capture_) >= sound + kRate * kFrameBytes; }, 15000,
                               std::chrono::milliseconds(5)));
        const size_t before_seek = read_if_there(trace_).size();
        ASSERT_EQ(send_input(root_, {"key", "home"}).status, 0);
        EXPECT_NE(wait_for_text_in(trace_, fsc2_line("GetEtcCurPLIndex", {}, 1), kMoveMs, before_seek),
                  std::string::npos)
            << "the list moved on at the seek to " << c_.seconds << " s";
        // The list's end: the device has played nothing for two seconds
        // (longer than a stall of a loaded machine). Before that, at most the
        // rest of the first track and the second.
        long last = played_bytes(capture_);
        auto changed = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until(
            [&] {
                const long now = played_bytes(capture_);
                if (now != last) {
                    last = now;
                    changed = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - changed > std::chrono::seconds(2);
            },
            (kFirstSeconds + kSecondSeconds) * 1000 + 15000, std::chrono::milliseconds(10)))
            << "the list did not end";
        player_->stop();

        // The first track from its first frame, cut where the seek came, then
        // the second from its first frame to its end: two stretches and no more.
        const std::vector<RampStretch> heard = frame_ramp_stretches(read_file(capture_), kFirstFrames + kSecondFrames);
        std::string told;
        for (const RampStretch& s : heard)
            told += " [" + std::to_string(s.first) + ", +" + std::to_string(s.frames) + "]";
        ASSERT_EQ(heard.size(), 2u) << "the first track up to the seek, then the second; heard:" << told;
        EXPECT_EQ(heard[0].first, 0) << told;
        EXPECT_GE(heard[0].frames, kRate) << "a second of the first track was played before the seek:" << told;
        EXPECT_LT(heard[0].frames, kFirstFrames - 5 * kRate) << "the first track ended at the seek:" << told;
        EXPECT_EQ(heard[1].first, kFirstFrames) << "after the seek, the second track's first frame:" << told;
        EXPECT_EQ(heard[1].frames, kSecondFrames) << "the second track whole:" << told;
    }

private:
    const SeekEndCase& c_;
    DeviceRoot root_;
    const std::string out_ = root_.dir() + "/player.out";
    const std::string trace_ = swf_trace_path(out_);
    const std::string capture_ = kqout_capture_path(root_);
    std::unique_ptr<PlayerProcess> player_;  // ends before its root goes
};

}  // namespace

// Every case in a player of its own, all at once.
PLAYER_TEST(SeekEndJourneyTest, TheTrackEndsAtTheSeekAndTheNextOnePlays)
{
    if (!tool_exists("sox") || !tool_exists("flac"))
        GTEST_SKIP() << "needs sox and flac";
    // Destroyed from the last: each root gives KQ_ROOT back as it found it.
    std::unique_ptr<SeekEndRun> runs[std::size(kCases)];
    for (size_t i = 0; i < std::size(kCases); i++) {
        runs[i] = std::make_unique<SeekEndRun>(kCases[i]);
        runs[i]->start();
        if (HasFatalFailure())
            return;
    }
    std::vector<std::thread> journeys;
    for (auto& run : runs)
        journeys.emplace_back([&run] { run->play(); });
    for (std::thread& journey : journeys)
        journey.join();
}
