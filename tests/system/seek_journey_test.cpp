// A direct seek to a track's end, or past it, in the running player: the
// track ends there. The user hears the track as far as it had played when
// the seek came, without a skip, then the next track from its first sample,
// and the play list moves on by one at once. A seek past the end is the same
// as a seek to exactly the end: for tracks that are files of their own (FLAC
// and WAV), and for the virtual tracks of one file, whose end is their
// window's (a cue sheet beside a WAV, one inside a FLAC, an SACD image's
// area in the native DSD output). Each case plays in a player of its own on
// a fresh root, all at once.
#include "tests/support/board_files.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo
// Booting and building the library under the sanitizers.
constexpr int kBootMs = 30000;
// From the key to the list's move: the seek, the end of the track's
// decoding and a poll, on a loaded machine. A first track that played on
// would move the list more than 15 s after the seek.
constexpr int kMoveMs = 8000;

// What a case plays: tracks that are files of their own, or the virtual
// tracks of one file: a cue sheet beside it or inside it, or an SACD image.
enum class Source { files, sheet_beside, sheet_inside, sacd_image };

struct Album {
    Source source;
    const char* extension;  // of the audio files
    std::vector<int> seconds;  // the tracks' lengths
};

// The files' first track is long, so that one played out to its end cannot
// pass for one that ended at the seek; the second is short.
const Album kFlacFiles{Source::files, ".flac", {20, 2}};
const Album kWavFiles{Source::files, ".wav", {20, 2}};
const Album kWavSheet{Source::sheet_beside, ".wav", {5, 5, 5}};
const Album kFlacSheetInside{Source::sheet_inside, ".flac", {5, 5, 5}};
const Album kSacdImage{Source::sacd_image, ".iso", {5, 5, 5}};

long total_seconds(const Album& album)
{
    return std::accumulate(album.seconds.begin(), album.seconds.end(), 0L);
}

// ---- PCM: the frame ramp ----

// The ramp's frames [first, first + frames), cached as raw PCM.
std::string ramp_raw(const std::string& stem, long first, long frames)
{
    return cached_media(stem + "-" + std::to_string(first) + "-" + std::to_string(frames) + ".raw",
                        [&](const std::string& path) {
                            write_file(path, frame_ramp_bytes(first, frames));
                            return true;
                        });
}

std::string wav_of(const std::string& raw)
{
    return cached_media(raw.substr(raw.rfind('/') + 1) + ".wav", [&](const std::string& path) {
        return run_tool({"sox", "-q", "-t", "raw", "-r", std::to_string(kRate), "-e", "signed", "-b", "16", "-c", "2",
                         raw, "-t", "wav", path})
                   .status == 0;
    });
}

std::string flac_of(const std::string& raw)
{
    return cached_media(raw.substr(raw.rfind('/') + 1) + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                         "--bps=16", "--sample-rate=" + std::to_string(kRate), "-o", path, raw})
                   .status == 0;
    });
}

// ---- DSD: frames numbered in their bytes ----

// A frame of the area: 1/75 s of stereo DSD64, its channels' bytes
// interleaved.
constexpr long kDsdFrameBytes = 9408;
constexpr long kDsdFramesPerSecond = 75;
// The native output carries two bytes of one channel in each 32-bit word
// (the first << 16 | the second << 8): a frame is this many words.
constexpr long kDsdFrameWords = kDsdFrameBytes / 2;
constexpr uint8_t kLeftMark = 0x40;
constexpr uint8_t kRightMark = 0x50;
constexpr uint32_t kDsdSilenceWord = 0x96969696u;

// Frame f holds, in every pair of its channel's bytes, the channel's mark
// with f's high bits, then f's low byte: every word the native output makes
// of it tells which frame and channel it is, and none is the idle pattern.
std::string numbered_dsd(long frames)
{
    std::string raw(static_cast<size_t>(frames * kDsdFrameBytes), '\0');
    for (long f = 0; f < frames; f++)
        for (long i = 0; i < kDsdFrameBytes; i++) {
            const uint8_t mark = i % 2 == 0 ? kLeftMark : kRightMark;
            raw[static_cast<size_t>(f * kDsdFrameBytes + i)] =
                static_cast<char>((i / 2) % 2 == 0 ? mark | (f >> 8) : f & 0xFF);
        }
    return raw;
}

std::string sacd_image(long frames)
{
    const std::string raw = cached_media("seek-end-dsd-" + std::to_string(frames) + ".raw", [&](const std::string& path) {
        write_file(path, numbered_dsd(frames));
        return true;
    });
    if (raw.empty())
        return "";
    return sacd_image_media("seek-end-dsd-" + std::to_string(frames) + ".iso", {"-t", "3", "-d", raw});
}

// The capture of the native output as stretches of the area, in words
// (kDsdFrameWords to a frame), the idle pattern between them aside: a frame's
// words follow on within it, and the next frame's after its last.
std::vector<RampStretch> dsd_stretches(const std::string& capture, long frames)
{
    std::vector<RampStretch> stretches;
    long frame = -1;  // of the last word
    long words = 0;   // of that frame so far
    for (size_t at = 0; at + 4 <= capture.size(); at += 4) {
        uint32_t word;
        std::memcpy(&word, capture.data() + at, sizeof word);
        if (word == kDsdSilenceWord)
            continue;
        const uint8_t low = static_cast<uint8_t>(word >> 8), high = static_cast<uint8_t>(word >> 16);
        const uint8_t mark = high & 0xF0;
        const long f = static_cast<long>(high & 0x0F) << 8 | low;
        if ((word & 0xFF0000FFu) != 0 || (mark != kLeftMark && mark != kRightMark) || f >= frames) {
            ADD_FAILURE() << "the capture holds a word the area does not, at byte " << at;
            break;
        }
        const bool on = !stretches.empty() && ((f == frame && words < kDsdFrameWords) ||
                                               (f == frame + 1 && words == kDsdFrameWords));
        if (!on) {
            stretches.push_back({f * kDsdFrameWords, 0});
            words = 0;
        } else if (f != frame) {
            words = 0;
        }
        frame = f;
        words++;
        stretches.back().frames++;
    }
    return stretches;
}

// ---- The albums ----

// Units of a capture's stretches per second of the album: PCM frames, or
// the native output's words.
long units_per_second(const Album& album)
{
    return album.source == Source::sacd_image ? kDsdFramesPerSecond * kDsdFrameWords : kRate;
}

// The cue sheet of three 5 s tracks of the file.
std::string sheet(const std::string& file)
{
    return "PERFORMER \"Seek Band\"\nTITLE \"Seek Album\"\nFILE \"" + file + "\" WAVE\n"
           "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:05:00\n"
           "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:10:00\n";
}

// The ramp's frames [first, first + frames) in the album's format.
std::string ramp_file(const Album& album, long first, long frames)
{
    const std::string raw = ramp_raw("seek-end-ramp", first, frames);
    if (raw.empty())
        return "";
    return std::string(album.extension) == ".flac" ? flac_of(raw) : wav_of(raw);
}

// Lays the album into /nand2/Music/Album, made by the real encoders: the
// ramp or the numbered frames go on from track to track, so that every
// captured unit tells where in the album it is.
void install_album(const DeviceRoot& root, const Album& album)
{
    const std::string folder = "/nand2/Music/Album/";
    const std::string name = std::string("album") + album.extension;
    const long frames = total_seconds(album) * kRate;
    switch (album.source) {
    case Source::files: {
        long first = 0;
        for (size_t t = 0; t < album.seconds.size(); t++) {
            const std::string file = ramp_file(album, first, album.seconds[t] * kRate);
            ASSERT_FALSE(file.empty()) << "encoder failed";
            root.install(folder + "0" + std::to_string(t + 1) + album.extension, file);
            first += album.seconds[t] * kRate;
        }
        return;
    }
    case Source::sheet_beside: {
        const std::string file = ramp_file(album, 0, frames);
        ASSERT_FALSE(file.empty()) << "encoder failed";
        root.install(folder + name, file);
        root.write(folder + "album.cue", sheet(name));
        return;
    }
    case Source::sheet_inside: {
        const std::string file = ramp_file(album, 0, frames);
        ASSERT_FALSE(file.empty()) << "encoder failed";
        root.install(folder + name, file);
        root.write("/sheet.cue", sheet(name));
        ASSERT_EQ(run_tool({"metaflac", "--set-tag-from-file=CUESHEET=" + root.host("/sheet.cue"),
                            root.host(folder + name)})
                      .status,
                  0);
        return;
    }
    case Source::sacd_image: {
        const std::string image = sacd_image(total_seconds(album) * kDsdFramesPerSecond);
        ASSERT_FALSE(image.empty()) << "sacd-image failed";
        root.install(folder + name, image);
        return;
    }
    }
}

std::vector<RampStretch> stretches_of(const Album& album, const std::string& capture)
{
    const long units = total_seconds(album) * units_per_second(album);
    if (album.source == Source::sacd_image)
        return dsd_stretches(capture, units / kDsdFrameWords);
    return frame_ramp_stretches(capture, units);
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

// The movie: the folder view down to the album (a sheet's or an image's
// track list is one level further), and the play-list position polled every
// third frame (100 ms); play plays the track, home seeks to the given second.
// The track plays on the key, not as the movie starts: the players start one
// after the other, and each case's journey starts with its own track.
std::string seek_movie(const Album& album, int track, int seconds)
{
    std::string script = "frame 2: fsc2 SetAudRepeat 0\n"
                         "frame 2: fsc2 SetAudBoundary 0\n"
                         "frame 2: fsc2 EtcBrwSetCategory 0\n"
                         "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                         "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                         "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n";
    if (album.source != Source::files)
        script += "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n";
    script += "frame 3: stop\n"
              "every 3 frames: fsc2 GetEtcCurPLIndex\n"
              "key up 0x2000: fsc2 EtcBrwSetNextStage " +
              std::to_string(track) +
              " reply\n"
              "key down 0x2D00: fsc2 KeyAudDirectSeek " +
              std::to_string(seconds) + "\n";
    swf_write_options options;
    options.frame_count = 3;
    return swf_write_movie(script, options);
}

// The play-list positions the movie polled in the trace from `from` on.
std::vector<int> polled_positions(const std::string& trace, size_t from)
{
    const std::string start = fsc2_line_start("GetEtcCurPLIndex");
    std::vector<int> positions;
    for (size_t at = trace.find(start, from); at != std::string::npos; at = trace.find(start, at + 1))
        positions.push_back(std::atoi(trace.c_str() + at + start.size()));
    return positions;
}

struct SeekEndCase {
    const char* name;
    const Album& album;
    int track;    // the track playing at the seek
    int seconds;  // the seek's target
    int before_end_s;  // the seek comes at least this long before the track's end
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
        ASSERT_NO_FATAL_FAILURE(install_album(root_, c_.album));
        root_.write("/nand2/ui.swf", seek_movie(c_.album, c_.track, c_.seconds));
        PlayerOptions options = traced_player(out_);
        options.env.emplace_back("KQ_ROOT", root_.dir());
        player_ = std::make_unique<PlayerProcess>(out_, options);
    }

    // The journey from the boot to the list's end, and what was heard; run
    // on a thread of its own.
    void play()
    {
        SCOPED_TRACE(c_.name);
        const std::vector<int>& seconds = c_.album.seconds;
        const long unit = units_per_second(c_.album);
        // Music: a word that is neither silence nor the DSD idle pattern. Only
        // what was added since the last look is read: on a loaded machine a
        // whole read of a growing capture at every look falls behind it.
        size_t looked = 0;
        const auto sounding = [&] {
            std::ifstream in(capture_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(looked));
            char bytes[4];
            while (in.read(bytes, sizeof bytes)) {
                looked += sizeof bytes;
                uint32_t word;
                std::memcpy(&word, bytes, sizeof word);
                if (word != 0 && word != kDsdSilenceWord)
                    return true;
            }
            return false;
        };
        ASSERT_NE(wait_for_text_in(trace_, fsc2_line_start("GetEtcCurPLIndex"), kBootMs), std::string::npos)
            << read_if_there(out_);
        ASSERT_EQ(send_input(root_, {"key", "playpause"}).status, 0);
        ASSERT_TRUE(wait_until(sounding, 15000, std::chrono::milliseconds(20))) << read_if_there(out_);
        ASSERT_NE(wait_for_text_in(trace_, fsc2_line("GetEtcCurPLIndex", {}, c_.track), 5000), std::string::npos)
            << "the chosen track is the current one";
        // A second of it played.
        const long sound = played_bytes(capture_);
        const long second_bytes = c_.album.source == Source::sacd_image ? unit * 4 : unit * kFrameBytes;
        ASSERT_TRUE(wait_until([&] { return played_bytes(capture_) >= sound + second_bytes; }, 15000,
                               std::chrono::milliseconds(5)));
        const size_t before_seek = read_if_there(trace_).size();
        ASSERT_EQ(send_input(root_, {"key", "home"}).status, 0);
        std::vector<int> moved;
        EXPECT_TRUE(wait_until(
            [&] {
                for (int p : polled_positions(read_if_there(trace_), before_seek))
                    if (p != c_.track) {
                        moved.push_back(p);
                        return true;
                    }
                return false;
            },
            kMoveMs, std::chrono::milliseconds(10)))
            << "the list moved on at the seek to " << c_.seconds << " s";
        if (!moved.empty()) {
            EXPECT_EQ(moved[0], c_.track + 1) << "the list moved by one at the seek to " << c_.seconds << " s";
        }
        // The list's end: the device has played nothing for two seconds
        // (longer than a stall of a loaded machine). Before that, at most the
        // rest of the album.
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
            static_cast<int>(total_seconds(c_.album)) * 1000 + 15000, std::chrono::milliseconds(10)))
            << "the list did not end";
        player_->stop();

        // The track from its first unit, cut where the seek came, then the
        // next from its first unit and the rest of the album in order: two
        // stretches and no more.
        long start = 0;
        for (int t = 0; t < c_.track; t++)
            start += seconds[static_cast<size_t>(t)] * unit;
        const long length = seconds[static_cast<size_t>(c_.track)] * unit;
        const long rest = total_seconds(c_.album) * unit - start - length;
        const std::vector<RampStretch> heard = stretches_of(c_.album, read_file(capture_));
        std::string told;
        for (const RampStretch& s : heard)
            told += " [" + std::to_string(s.first) + ", +" + std::to_string(s.frames) + "]";
        ASSERT_EQ(heard.size(), 2u) << "the track up to the seek, then the next one; heard:" << told;
        EXPECT_EQ(heard[0].first, start) << told;
        EXPECT_GE(heard[0].frames, unit) << "a second of the track was played before the seek:" << told;
        EXPECT_LT(heard[0].frames, length - c_.before_end_s * unit) << "the track ended at the seek:" << told;
        EXPECT_EQ(heard[1].first, start + length) << "after the seek, the next track's first unit:" << told;
        EXPECT_EQ(heard[1].frames, rest) << "the next track whole, and the rest of the album:" << told;
    }

private:
    const SeekEndCase& c_;
    DeviceRoot root_;
    const std::string out_ = root_.dir() + "/player.out";
    const std::string trace_ = swf_trace_path(out_);
    const std::string capture_ = kqout_capture_path(root_);
    std::unique_ptr<PlayerProcess> player_;  // ends before its root goes
};

// Every case in a player of its own, all at once.
template <size_t N>
void run_side_by_side(const SeekEndCase (&cases)[N])
{
    // Destroyed from the last: each root gives KQ_ROOT back as it found it.
    std::unique_ptr<SeekEndRun> runs[N];
    for (size_t i = 0; i < N; i++) {
        runs[i] = std::make_unique<SeekEndRun>(cases[i]);
        runs[i]->start();
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::vector<std::thread> journeys;
    for (auto& run : runs)
        journeys.emplace_back([&run] { run->play(); });
    for (std::thread& journey : journeys)
        journey.join();
}

}  // namespace

PLAYER_TEST(SeekEndJourneyTest, TheTrackEndsAtTheSeekAndTheNextOnePlays)
{
    if (!tool_exists("sox") || !tool_exists("flac"))
        GTEST_SKIP() << "needs sox and flac";
    static const SeekEndCase kCases[] = {
        {"FlacToItsEnd", kFlacFiles, 0, 20, 5},
        {"FlacTenSecondsPastItsEnd", kFlacFiles, 0, 30, 5},
        {"FlacTo99999Seconds", kFlacFiles, 0, 99999, 5},
        {"WavToItsEnd", kWavFiles, 0, 20, 5},
        {"WavTenSecondsPastItsEnd", kWavFiles, 0, 30, 5},
        {"WavTo99999Seconds", kWavFiles, 0, 99999, 5},
    };
    run_side_by_side(kCases);
}

// A virtual track's end is its window's: a seek past it is the seek to it,
// and the next track of the file plays from its first sample (or frame), not
// from inside it or a later one. The second track's window starts 5 s into
// the file.
PLAYER_TEST(SeekEndJourneyTest, AVirtualTrackEndsAtTheSeekAndTheNextOneOfItsFilePlays)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
        GTEST_SKIP() << "needs sox, flac and metaflac";
    static const SeekEndCase kCases[] = {
        {"SheetOfAWavToItsEnd", kWavSheet, 0, 5, 1},
        {"SheetOfAWavASecondPastItsEnd", kWavSheet, 0, 6, 1},
        {"SheetOfAWavTo99999Seconds", kWavSheet, 0, 99999, 1},
        {"SheetOfAWavIntoTheThirdTrack", kWavSheet, 0, 12, 1},
        {"SheetInAFlacToItsEnd", kFlacSheetInside, 0, 5, 1},
        {"SheetInAFlacASecondPastItsEnd", kFlacSheetInside, 0, 6, 1},
        {"SheetInAFlacTo99999Seconds", kFlacSheetInside, 0, 99999, 1},
        {"SacdImageToItsEnd", kSacdImage, 0, 5, 1},
        {"SacdImageASecondPastItsEnd", kSacdImage, 0, 6, 1},
        {"SacdImageTo99999Seconds", kSacdImage, 0, 99999, 1},
        {"SacdImageIntoTheThirdTrack", kSacdImage, 0, 12, 1},
        {"SecondTrackOfAWavToItsEnd", kWavSheet, 1, 5, 1},
        {"SecondTrackOfAWavASecondPastItsEnd", kWavSheet, 1, 6, 1},
        {"SecondTrackOfAWavTo99999Seconds", kWavSheet, 1, 99999, 1},
        // The largest target the movie can ask for, INT_MAX ms.
        {"SecondTrackOfAWavToTheLargestTarget", kWavSheet, 1, 2147484, 1},
    };
    run_side_by_side(kCases);
}
