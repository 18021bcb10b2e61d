// A direct seek to a track's end, or past it, in the running player: the
// track ends there. The user hears the track as far as it had played when
// the seek came, without a skip, then the next track from its first sample,
// and the play list moves on at once. A seek past the end is the same as a
// seek to exactly the end, in FLAC and in WAV.
#include "tests/support/board_files.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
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

// A ramp that numbers the frames of both tracks, cut from one sequence: frame
// i holds 1 + i % kRampPeriod on the left and 1 + i / kRampPeriod on the
// right, the second track going on from the first's last frame. Every
// captured frame tells which frame of which track it is, and none is silence.
constexpr long kRampPeriod = 30000;

std::string ramp_raw(long first, long frames)
{
    std::string raw(static_cast<size_t>(frames * kFrameBytes), '\0');
    for (long i = 0; i < frames; i++) {
        const long n = first + i;
        const int16_t frame[2] = {static_cast<int16_t>(1 + n % kRampPeriod), static_cast<int16_t>(1 + n / kRampPeriod)};
        std::memcpy(&raw[static_cast<size_t>(i * kFrameBytes)], frame, sizeof frame);
    }
    return raw;
}

enum class Kind { flac, wav };

// One of the two tracks, made from its ramp by the real encoder.
std::string track_file(Kind kind, int track)
{
    const long first = track == 0 ? 0 : kFirstFrames;
    const long frames = track == 0 ? kFirstFrames : kSecondFrames;
    const std::string name = "seek-end-ramp-" + std::to_string(track) + "-" + std::to_string(frames);
    const std::string raw = cached_media(name + ".raw", [&](const std::string& path) {
        write_file(path, ramp_raw(first, frames));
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

// The frame of the ramp a captured frame is; -1 for silence, -2 for a frame
// the ramp does not hold.
long ramp_frame_of(const std::string& capture, size_t at)
{
    int16_t frame[2];
    std::memcpy(frame, capture.data() + at, sizeof frame);
    if (frame[0] == 0 && frame[1] == 0)
        return -1;
    if (frame[0] < 1 || frame[0] > kRampPeriod || frame[1] < 1)
        return -2;
    const long i = (frame[1] - 1) * kRampPeriod + (frame[0] - 1);
    return i < kFirstFrames + kSecondFrames ? i : -2;
}

// A stretch of the capture that plays the ramp on frame by frame, silence
// between its frames aside.
struct Stretch {
    long first;   // the ramp's frame it starts with
    long frames;  // how many of the ramp's frames follow on
};

// The capture as its stretches; a frame the ramp does not hold fails the test.
std::vector<Stretch> stretches_of(const std::string& capture)
{
    std::vector<Stretch> stretches;
    for (size_t at = 0; at + kFrameBytes <= capture.size(); at += kFrameBytes) {
        const long frame = ramp_frame_of(capture, at);
        if (frame == -1)
            continue;
        if (frame == -2) {
            ADD_FAILURE() << "the capture holds a frame the tracks do not, at byte " << at;
            break;
        }
        if (stretches.empty() || frame != stretches.back().first + stretches.back().frames)
            stretches.push_back({frame, 0});
        stretches.back().frames++;
    }
    return stretches;
}

long played_bytes()
{
    struct stat st {};
    return ::stat(kqout_capture_path().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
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

void PrintTo(const SeekEndCase& c, std::ostream* os) { *os << c.name; }

class SeekEndJourneyTest : public DeviceRootTest, public ::testing::WithParamInterface<SeekEndCase> {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac"))
            GTEST_SKIP() << "needs sox and flac";
        ASSERT_TRUE(install_board_files(root));
        prepare_play_root(root);
        root.make_dir("/nand1/DB");
        root.make_dir("/nand2/System/.ALBUMIMG");
        ASSERT_TRUE(install_codepage_tables(root));
        select_kqout(KqoutDevice::paced, 1);
    }
};

}  // namespace

TEST_P(SeekEndJourneyTest, TheTrackEndsAtTheSeekAndTheNextOnePlays)
{
    const SeekEndCase& c = GetParam();
    const char* const ext = c.kind == Kind::flac ? ".flac" : ".wav";
    for (int track = 0; track < 2; track++) {
        const std::string file = track_file(c.kind, track);
        ASSERT_FALSE(file.empty()) << "encoder failed";
        root.install(std::string("/nand2/Music/Album/0") + std::to_string(track + 1) + ext, file);
    }
    const std::string out = root.dir() + "/player.out";
    const std::string trace = swf_trace_path(out);
    root.write("/nand2/ui.swf", seek_movie(c.seconds));
    PlayerProcess player(out, traced_player(out));
    const auto read_if_there = [](const std::string& path) {
        return ::access(path.c_str(), R_OK) == 0 ? read_file(path) : std::string();
    };

    const auto sounding = [&] {
        return read_if_there(kqout_capture_path()).find_first_not_of('\0') != std::string::npos;
    };
    ASSERT_TRUE(wait_until(sounding, kBootMs, std::chrono::milliseconds(20))) << read_if_there(out);
    ASSERT_NE(wait_for_text_in(trace, fsc2_line("GetEtcCurPLIndex", {}, 0), 5000), std::string::npos)
        << "the first track is the current one";
    const long sound = played_bytes();
    ASSERT_TRUE(wait_until([&] { return played_bytes() >= sound + kRate * kFrameBytes; }, 15000,
                           std::chrono::milliseconds(5)));
    const size_t before_seek = read_if_there(trace).size();
    ASSERT_EQ(send_input({"key", "home"}).status, 0);
    EXPECT_NE(wait_for_text_in(trace, fsc2_line("GetEtcCurPLIndex", {}, 1), kMoveMs, before_seek), std::string::npos)
        << "the list moved on at the seek to " << c.seconds << " s";
    // The list's end: the device has played nothing for two seconds (longer
    // than a stall of a loaded machine). Before that, at most the rest of the
    // first track and the second.
    long last = played_bytes();
    auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until(
        [&] {
            const long now = played_bytes();
            if (now != last) {
                last = now;
                changed = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - changed > std::chrono::seconds(2);
        },
        (kFirstSeconds + kSecondSeconds) * 1000 + 15000, std::chrono::milliseconds(10)))
        << "the list did not end";
    player.stop();

    // The first track from its first frame, cut where the seek came, then the
    // second from its first frame to its end: two stretches and no more.
    const std::vector<Stretch> heard = stretches_of(read_file(kqout_capture_path()));
    std::string told;
    for (const Stretch& s : heard)
        told += " [" + std::to_string(s.first) + ", +" + std::to_string(s.frames) + "]";
    ASSERT_EQ(heard.size(), 2u) << "the first track up to the seek, then the second; heard:" << told;
    EXPECT_EQ(heard[0].first, 0) << told;
    EXPECT_GE(heard[0].frames, kRate) << "a second of the first track was played before the seek:" << told;
    EXPECT_LT(heard[0].frames, kFirstFrames - 5 * kRate) << "the first track ended at the seek:" << told;
    EXPECT_EQ(heard[1].first, kFirstFrames) << "after the seek, the second track's first frame:" << told;
    EXPECT_EQ(heard[1].frames, kSecondFrames) << "the second track whole:" << told;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SeekEndJourneyTest,
    ::testing::Values(SeekEndCase{"FlacToItsEnd", Kind::flac, kFirstSeconds},
                      SeekEndCase{"FlacTenSecondsPastItsEnd", Kind::flac, kFirstSeconds + 10},
                      SeekEndCase{"FlacTo99999Seconds", Kind::flac, 99999},
                      SeekEndCase{"WavToItsEnd", Kind::wav, kFirstSeconds},
                      SeekEndCase{"WavTenSecondsPastItsEnd", Kind::wav, kFirstSeconds + 10},
                      SeekEndCase{"WavTo99999Seconds", Kind::wav, 99999}),
    [](const ::testing::TestParamInfo<SeekEndCase>& info) { return info.param.name; });
