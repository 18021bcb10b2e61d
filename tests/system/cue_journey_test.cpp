// A cue-sheet album in the running player, as a user meets it: a stand-in
// movie browses the folder view to the album's track list and plays one of
// its tracks, then polls the play-list position with the track's total time
// (and the play time where the journey needs it); send-input presses the
// keys. The paced device keeps what was played: the file must be heard once,
// sample for sample, while the position moves from one virtual track to the
// next within a poll of each track's end, also when nothing polls at all; and
// a track chosen in the browser, or by next and previous, starts on its
// window's first sample.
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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo
constexpr int kFileMs = 12000;
// The movie polls every third frame of 30 per second: 100 ms.
constexpr int kPollFrames = 3;
// How late after a track's end in the capture a poll may still show the old
// position: one poll, the time the test takes to see the poll's line, and
// slack for a loaded machine.
constexpr int kLateMs = 800;
// How early: the play time is that of the chunk the device is playing.
constexpr int kEarlyMs = 150;
// At the end of the file's decoding the list moves on, while the output
// still plays what was queued of it (up to 1.2 s).
constexpr int kListMovesBeforeEndMs = 1500;
// Waits for the player's events: booting and building the library under the
// sanitizers, or a stretch of music played in real time.
constexpr int kBootMs = 30000;

// The three virtual tracks: INDEX 01 at 00:00:00, 00:03:37 and 00:07:12,
// frames of 1/75 s 0, 262 and 537: 0, 3493 and 7160 ms.
struct Window {
    const char* title;
    int start_ms;
    int end_ms;  // the end of the file for the last
};
const Window kWindows[] = {{"01-One", 0, 3493}, {"02-Two", 3493, 7160}, {"03-Three", 7160, kFileMs}};

std::string album_sheet(const std::string& file = "album.flac")
{
    return "PERFORMER \"Cue Band\"\nTITLE \"Cue Album\"\nFILE \"" + file + "\" WAVE\n"
           "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:03:37\n"
           "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:07:12\n";
}

// A 12-second sweep: every stretch of it is found once in a capture.
std::string album_raw()
{
    return cached_media("cue-journey-12s.raw", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", std::to_string(kRate), "-n", "-b", "16", "-c", "2", "-e", "signed",
                         "-t", "raw", path, "synth", std::to_string(kFileMs / 1000), "sine", "200-4000", "vol",
                         "0.5"})
                   .status == 0;
    });
}

std::string album_flac(const std::string& raw)
{
    return cached_media("cue-journey-12s.flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                         "--channels=2", "--bps=16", "--sample-rate=" + std::to_string(kRate), "-o", path, raw})
                   .status == 0;
    });
}

long file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

long ms_to_bytes(long ms) { return ms * kRate / 1000 * kFrameBytes; }
long bytes_to_ms(long bytes) { return bytes / kFrameBytes * 1000 / kRate; }

// What the movie answered at one poll, and how much the device had played
// when the test read it.
struct Poll {
    int position;
    int value;  // the second command's answer
    long captured;
};

// The player on the root with its movie; a thread reads the movie's polls as
// they come. Each poll is the line of GetEtcCurPLIndex followed by the line
// of the polled value.
class RunningPlayer {
public:
    RunningPlayer(const DeviceRoot& root, const std::string& movie, const std::string& value_command)
        : out_(root.dir() + "/player.out"), trace_(swf_trace_path(out_)), value_line_(fsc2_line_start(value_command))
    {
        root.write("/nand2/ui.swf", movie);
        player_ = std::make_unique<PlayerProcess>(out_, traced_player(out_));
        reader_ = std::thread([this] { read_polls(); });
    }
    ~RunningPlayer() { finish(); }
    RunningPlayer(const RunningPlayer&) = delete;
    RunningPlayer& operator=(const RunningPlayer&) = delete;

    // Ends the player: its capture is complete then.
    void finish()
    {
        player_->stop();
        reading_ = false;
        if (reader_.joinable())
            reader_.join();
    }
    std::vector<Poll> polls()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return polls_;
    }
    // Waits for a poll after the n-th that shows the position.
    bool wait_for_position(int position, int timeout_ms, size_t after = 0)
    {
        return wait_until(
            [&] {
                std::lock_guard<std::mutex> lock(lock_);
                for (size_t i = after; i < polls_.size(); i++)
                    if (polls_[i].position == position)
                        return true;
                return false;
            },
            timeout_ms, std::chrono::milliseconds(5));
    }
    size_t poll_count()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return polls_.size();
    }
    std::string trace() const { return read_file(trace_); }
    std::string output() const { return read_file(out_); }

private:
    void read_polls()
    {
        const std::string index_line = fsc2_line_start("GetEtcCurPLIndex");
        std::string pending;
        size_t offset = 0;
        int position = -1;
        while (reading_) {
            std::ifstream in(trace_, std::ios::binary);
            if (in) {
                in.seekg(static_cast<std::streamoff>(offset));
                std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                offset += chunk.size();
                pending += chunk;
                const long captured = file_size(kqout_capture_path());
                for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (line.rfind(index_line, 0) == 0) {
                        position = std::atoi(line.c_str() + index_line.size());
                    } else if (line.rfind(value_line_, 0) == 0) {
                        std::lock_guard<std::mutex> lock(lock_);
                        polls_.push_back({position, std::atoi(line.c_str() + value_line_.size()), captured});
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string out_;
    std::string trace_;
    std::string value_line_;
    std::unique_ptr<PlayerProcess> player_;
    std::atomic<bool> reading_{true};
    std::thread reader_;
    std::mutex lock_;
    std::vector<Poll> polls_;
};

enum class Sheet { beside, embedded };

// The movie: repeat as given, the folder view down to the album's track list
// (the sheet beside the file sorts before it; an embedded sheet is the file's
// own row), the three tracks' titles, a track played; then at every poll the
// play-list position and the value command; the journeys' keys.
std::string album_movie(int track, int repeat, const std::string& value_command)
{
    const std::string poll = "every " + std::to_string(kPollFrames) + " frames: fsc2 ";
    const std::string script = "frame 2: fsc2 SetAudRepeat " + std::to_string(repeat) +
                               "\n"
                               "frame 2: fsc2 SetAudBoundary 0\n"
                               "frame 2: fsc2 EtcBrwSetCategory 0\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
                               "frame 2: fsc2 EtcBrwSetNextStage " +
                               std::to_string(track) +
                               " reply\n"
                               "frame 2: fsc2 GetAudTitle 0 title\n"
                               "frame 2: fsc2 GetAudTitle 1 title\n"
                               "frame 2: fsc2 GetAudTitle 2 title\n"
                               "frame 3: stop\n" +
                               poll + "GetEtcCurPLIndex\n" + poll + value_command +
                               "\n"
                               "key down 0x2500: fsc2 KeyAudShortFF\n"
                               "key down 0x2700: fsc2 KeyAudShortREW\n"
                               "key down 0x2D00: fsc2 KeyAudDirectSeek 3\n";
    swf_write_options options;
    options.frame_count = 3;
    return swf_write_movie(script, options);
}

// GetAudTitle's line for a track of the play list.
std::string title_line(int position, const char* title)
{
    return fsc2_line("GetAudTitle", {std::to_string(position), "title"}, position,
                     "\"title\":\"" + std::string(title) + "\"");
}

std::string capture()
{
    return ::access(kqout_capture_path().c_str(), R_OK) == 0 ? read_file(kqout_capture_path()) : "";
}
// Bytes of the capture played so far.
long played() { return file_size(kqout_capture_path()); }
// Waits until the device has played music.
bool wait_for_sound(int timeout_ms)
{
    return wait_until([] { return capture().find_first_not_of('\0') != std::string::npos; }, timeout_ms,
                      std::chrono::milliseconds(20));
}
// Waits until the device has played ms more than it had at the call.
bool wait_played(int ms)
{
    const long until = played() + ms_to_bytes(ms);
    return wait_until([&] { return played() >= until; }, ms + 10000, std::chrono::milliseconds(5));
}

// What the player needs on a fresh root beside the album; the device plays
// in real time.
void prepare_album_root(const DeviceRoot& root)
{
    ASSERT_TRUE(install_board_files(root));
    prepare_play_root(root);
    root.make_dir("/nand1/DB");
    root.make_dir("/nand2/System/.ALBUMIMG");
    ASSERT_TRUE(install_codepage_tables(root));
    select_kqout(KqoutDevice::paced, 1);
}

class CueJourneyTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
            GTEST_SKIP() << "needs sox, flac and metaflac";
        const std::string raw = album_raw();
        ASSERT_FALSE(raw.empty());
        raw_ = read_file(raw);
        ASSERT_EQ(raw_.size(), static_cast<size_t>(ms_to_bytes(kFileMs)));
        ASSERT_NO_FATAL_FAILURE(prepare_album_root(root));
    }
    void make_album(Sheet sheet)
    {
        const std::string flac = album_flac(album_raw());
        ASSERT_FALSE(flac.empty());
        root.install("/nand2/Music/Album/album.flac", flac);
        if (sheet == Sheet::beside) {
            root.write("/nand2/Music/Album/album.cue", album_sheet());
            return;
        }
        root.write("/sheet.cue", album_sheet());
        ASSERT_EQ(run_tool({"metaflac", "--set-tag-from-file=CUESHEET=" + root.host("/sheet.cue"),
                            root.host("/nand2/Music/Album/album.flac")})
                      .status,
                  0);
    }
    // Waits until the device has played nothing for two seconds (longer than
    // any stall of a loaded machine): the list has ended. Up to 12 s of music
    // and slack.
    static bool wait_quiet()
    {
        long last = played();
        auto changed = std::chrono::steady_clock::now();
        return wait_until(
            [&] {
                const long now = played();
                if (now != last) {
                    last = now;
                    changed = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - changed > std::chrono::seconds(2);
            },
            kFileMs + 15000, std::chrono::milliseconds(10));
    }
    // Where ms of the file stands in the capture at or after from: found by a
    // stretch 50 ms later; npos when it is not there.
    size_t find_file_ms(const std::string& capture, int ms, size_t from = 0) const
    {
        const size_t lead = static_cast<size_t>(ms_to_bytes(50));
        const size_t at = static_cast<size_t>(ms_to_bytes(ms)) + lead;
        size_t found = find_in_capture(capture, raw_.substr(at, 8192), from + lead);
        return found == std::string::npos ? found : found - lead;
    }
    // The file from..to ms is in the capture at `at` sample for sample.
    void expect_file_at(const std::string& capture, size_t at, int from_ms, int to_ms) const
    {
        const size_t bytes = static_cast<size_t>(ms_to_bytes(to_ms) - ms_to_bytes(from_ms));
        ASSERT_LE(at + bytes, capture.size()) << "the capture ends before " << to_ms << " ms of the file";
        const std::string want = raw_.substr(static_cast<size_t>(ms_to_bytes(from_ms)), bytes);
        const std::string got = capture.substr(at, bytes);
        size_t differ = 0;
        while (differ < bytes && want[differ] == got[differ])
            differ++;
        EXPECT_EQ(differ, bytes) << "the capture leaves the file at "
                                 << from_ms + bytes_to_ms(static_cast<long>(differ)) << " ms, between " << from_ms
                                 << " and " << to_ms << " ms";
    }
    // The polls read while the device played capture bytes [from, to) show
    // the position; at least one was read then.
    static void expect_position_while(const std::vector<Poll>& polls, long from, long to, int position,
                                      const std::string& what)
    {
        int seen = 0;
        for (const Poll& p : polls) {
            if (p.captured < from || p.captured >= to)
                continue;
            seen++;
            EXPECT_EQ(p.position, position)
                << what << ": a poll at " << bytes_to_ms(p.captured - from) << " ms of " << bytes_to_ms(to - from)
                << " ms";
        }
        EXPECT_GT(seen, 0) << what << ": no poll";
    }
    // The position moves from `before` to `after` at capture byte `edge`,
    // within the bounds, polls being read from `from` to `to`.
    static void expect_move_at(const std::vector<Poll>& polls, long from, long edge, long to, int before, int after,
                               const std::string& what)
    {
        expect_position_while(polls, from, edge - ms_to_bytes(kEarlyMs), before, what + " before the end");
        expect_position_while(polls, edge + ms_to_bytes(kLateMs), to, after, what + " after the end");
    }

    std::string raw_;
};

struct AlbumCase {
    const char* name;
    Sheet sheet;
    int track;
    int repeat;
    bool screen_off;  // nothing polls: the movie is paused
};

void PrintTo(const AlbumCase& c, std::ostream* os) { *os << c.name; }

class AlbumJourneyTest : public CueJourneyTest, public ::testing::WithParamInterface<AlbumCase> {};

}  // namespace

// The journey "a cue-sheet album track to track".
PLAYER_TEST_P(AlbumJourneyTest, ACueSheetAlbumPlaysTrackToTrack)
{
    const AlbumCase& c = GetParam();
    make_album(c.sheet);
    RunningPlayer player(root, album_movie(c.track, c.repeat, "GetAudTotalTime"), "GetAudTotalTime");
    ASSERT_TRUE(wait_for_sound(kBootMs)) << player.output();
    const long sound = played();
    ASSERT_TRUE(player.wait_for_position(c.track, 5000));
    const int start_ms = kWindows[c.track].start_ms;
    const auto screen_is = [&](bool on) {
        const std::string brightness = root.read("/sys/class/leds/lcd-backlight/brightness");
        return !brightness.empty() && (brightness[0] == '0') != on;
    };
    const auto screen_goes_off = [&] {
        ASSERT_EQ(send_input({"key", "power"}).status, 0);
        ASSERT_TRUE(wait_until([&] { return screen_is(false); }, 5000)) << "the screen went off";
    };
    // The screen on again once the device has played up to ms of the file;
    // the first poll the movie makes then shows what the player did while
    // nothing polled.
    const auto screen_on_at = [&](int ms, Poll* first) {
        ASSERT_TRUE(wait_until([&] { return played() >= sound + ms_to_bytes(ms - start_ms); }, kFileMs + 10000,
                               std::chrono::milliseconds(5)));
        const size_t seen = player.poll_count();
        ASSERT_EQ(send_input({"key", "power"}).status, 0);
        ASSERT_TRUE(wait_until([&] { return player.poll_count() > seen; }, 10000)) << "the movie polls again";
        if (first != nullptr)
            *first = player.polls()[seen];
        ASSERT_TRUE(wait_until([&] { return screen_is(true); }, 5000)) << "the screen came on";
    };
    Poll on_after_two{};
    if (c.screen_off) {
        ASSERT_NO_FATAL_FAILURE(screen_goes_off());
    }
    if (c.repeat == 1) {
        // The rest of the file, then the first track again for a while.
        ASSERT_TRUE(wait_played(kFileMs - start_ms));
        ASSERT_TRUE(player.wait_for_position(0, 5000)) << "the list went round";
        ASSERT_TRUE(wait_played(1000));
    } else {
        if (c.screen_off) {
            // On a second after the end of 02-Two, while 03-Three plays and
            // the list has not yet moved at the end of the file's decoding:
            // the position has moved while the screen was off.
            ASSERT_NO_FATAL_FAILURE(screen_on_at(kWindows[1].end_ms + 1000, &on_after_two));
            ASSERT_NO_FATAL_FAILURE(screen_goes_off());
            // On again shortly before the file's end, past the list's end.
            ASSERT_NO_FATAL_FAILURE(screen_on_at(kFileMs - 800, nullptr));
            const size_t seen = player.poll_count();
            ASSERT_TRUE(wait_until([&] { return player.poll_count() > seen + 2; }, 10000)) << "the movie polls again";
        }
        ASSERT_TRUE(wait_quiet()) << "the list did not end";
    }
    player.finish();

    const std::string trace = player.trace();
    for (int i = 0; i < 3; i++)
        EXPECT_NE(trace.find(title_line(i, kWindows[i].title)), std::string::npos) << kWindows[i].title;
    const std::string cap = capture();
    const size_t at = find_file_ms(cap, start_ms);
    ASSERT_NE(at, std::string::npos) << "the track's start is not in the capture";
    // The file from the track on, once and whole, to its last sample: the
    // tracks join without a gap, and the device keeps the end of the list.
    expect_file_at(cap, at, start_ms, kFileMs);
    const size_t end = at + static_cast<size_t>(ms_to_bytes(kFileMs) - ms_to_bytes(start_ms));
    if (c.repeat == 0) {
        EXPECT_TRUE(all_zero(cap, end, cap.size())) << "music after the file's end";
    } else {
        // Round again from the first track, joined behind the last.
        const size_t again = find_file_ms(cap, 0, end);
        ASSERT_NE(again, std::string::npos) << "the file does not start again";
        EXPECT_LE(again, end + static_cast<size_t>(ms_to_bytes(50)));
    }
    const std::vector<Poll> polls = player.polls();
    const long base = static_cast<long>(at) - ms_to_bytes(start_ms);
    if (c.screen_off) {
        // Read before the list moves at the end of the decoding: else it
        // shows the list's end, not the move while the screen was off.
        ASSERT_LT(on_after_two.captured, base + ms_to_bytes(kFileMs - kListMovesBeforeEndMs))
            << "the screen came on too late to tell";
        EXPECT_EQ(on_after_two.position, 2) << "the end of 02-Two passed with the screen off, at "
                                            << bytes_to_ms(on_after_two.captured - base) << " ms of the file";
        EXPECT_EQ(on_after_two.value, (kFileMs - kWindows[2].start_ms + 500) / 1000) << "the total time of 03-Three";
    } else {
        for (int w = c.track; w < 2; w++) {
            const long from = base + ms_to_bytes(std::max(kWindows[w].start_ms, start_ms) + 200);
            const long edge = base + ms_to_bytes(kWindows[w].end_ms);
            const long to = base + ms_to_bytes(kWindows[w + 1].end_ms) - ms_to_bytes(kListMovesBeforeEndMs);
            expect_move_at(polls, from, edge, to, w, w + 1, std::string("the end of ") + kWindows[w].title);
        }
        // Each track's length, in rounded seconds, while it is the current one.
        for (const Poll& p : polls) {
            if (p.position < c.track || p.captured < static_cast<long>(at) + ms_to_bytes(200) ||
                p.captured >= static_cast<long>(end) - ms_to_bytes(kListMovesBeforeEndMs))
                continue;
            const int ms = kWindows[p.position].end_ms - kWindows[p.position].start_ms;
            EXPECT_EQ(p.value, (ms + 500) / 1000) << "the total time of " << kWindows[p.position].title;
        }
    }
    // When the file has ended the list has gone round to its first track
    // (playing it again with repeat, stopped without).
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().position, 0);
}

INSTANTIATE_TEST_SUITE_P(Albums, AlbumJourneyTest,
                         ::testing::Values(AlbumCase{"SheetBesideFromTheFirstTrack", Sheet::beside, 0, 0, false},
                                           AlbumCase{"EmbeddedSheetFromTheMiddleWithRepeat", Sheet::embedded, 1, 1,
                                                     false},
                                           AlbumCase{"SheetBesideFromTheMiddleWithTheScreenOff", Sheet::beside, 1, 0,
                                                     true}),
                         [](const ::testing::TestParamInfo<AlbumCase>& info) { return info.param.name; });

// The journey "seek, next and previous across a virtual track's edge": a seek
// close to the first track's end plays on into the second; next goes to the
// third, previous back to the second, which then plays on into the third.
PLAYER_TEST_F(CueJourneyTest, SeekNextAndPreviousAcrossAVirtualTracksEdge)
{
    make_album(Sheet::beside);
    RunningPlayer player(root, album_movie(0, 0, "GetAudPlayTime"), "GetAudPlayTime");
    ASSERT_TRUE(wait_for_sound(kBootMs)) << player.output();
    ASSERT_TRUE(wait_played(1000));
    // Home: the movie seeks to 3 s, half a second before the first track's end.
    ASSERT_EQ(send_input({"key", "home"}).status, 0);
    ASSERT_TRUE(player.wait_for_position(1, 5000)) << "the seek played on into the second track";
    ASSERT_TRUE(wait_played(1000));
    size_t before_next = player.poll_count();
    ASSERT_EQ(send_input({"key", "nextsong"}).status, 0);
    ASSERT_TRUE(player.wait_for_position(2, 5000, before_next)) << "next";
    ASSERT_TRUE(wait_played(500));
    size_t before_previous = player.poll_count();
    ASSERT_EQ(send_input({"key", "previoussong"}).status, 0);
    ASSERT_TRUE(player.wait_for_position(1, 5000, before_previous)) << "previous";
    size_t after_previous = player.poll_count();
    ASSERT_TRUE(player.wait_for_position(2, 10000, after_previous)) << "the second track played on into the third";
    ASSERT_TRUE(wait_quiet()) << "the list did not end";
    player.finish();

    const std::string cap = capture();
    const std::vector<Poll> polls = player.polls();
    // The seek's stretch crosses the first track's end without a gap.
    const size_t seek = find_file_ms(cap, 3000);
    ASSERT_NE(seek, std::string::npos);
    expect_file_at(cap, seek, 3000, 4400);
    const long seek_base = static_cast<long>(seek) - ms_to_bytes(3000);
    expect_move_at(polls, static_cast<long>(seek) + ms_to_bytes(100), seek_base + ms_to_bytes(3493),
                   static_cast<long>(seek) + ms_to_bytes(1400), 0, 1, "the end of 01-One after the seek");
    // After previous: the second and third tracks whole, then nothing.
    const size_t again = find_file_ms(cap, kWindows[1].start_ms, seek + static_cast<size_t>(ms_to_bytes(1400)));
    ASSERT_NE(again, std::string::npos) << "previous did not start the second track";
    expect_file_at(cap, again, kWindows[1].start_ms, kFileMs);
    const size_t end = again + static_cast<size_t>(ms_to_bytes(kFileMs) - ms_to_bytes(kWindows[1].start_ms));
    EXPECT_TRUE(all_zero(cap, end, cap.size())) << "music after the file's end";
    const long base = static_cast<long>(again) - ms_to_bytes(kWindows[1].start_ms);
    expect_move_at(polls, static_cast<long>(again) + ms_to_bytes(300), base + ms_to_bytes(kWindows[1].end_ms),
                   base + ms_to_bytes(kFileMs) - ms_to_bytes(kListMovesBeforeEndMs), 1, 2,
                   "the end of 02-Two after previous");
    // The play time is the current track's own: it starts again at its start.
    for (const Poll& p : polls) {
        if (p.position != 1 || p.captured < static_cast<long>(again) + ms_to_bytes(300) ||
            p.captured >= base + ms_to_bytes(kWindows[1].end_ms) - ms_to_bytes(kEarlyMs))
            continue;
        const long ms = bytes_to_ms(p.captured - static_cast<long>(again));
        EXPECT_LE(p.value, (ms + kLateMs) / 1000 + 1) << "play time of 02-Two at " << ms << " ms";
    }
}

namespace {

// The start test's file: the frame ramp, so that every captured frame tells
// which frame of the file it is, and none is silence. Longer than the
// album's file: four tracks, each long enough to be left by next or previous.
constexpr int kRampMs = 16000;
constexpr long kRampFrames = static_cast<long>(kRampMs) * kRate / 1000;

std::string ramp_raw()
{
    return cached_media("cue-start-ramp-16s.raw", [](const std::string& path) {
        write_file(path, frame_ramp_bytes(0, kRampFrames));
        return true;
    });
}

// The start test's tracks. A window is kept in whole ms: INDEX 01 at CD frame
// f (1/75 s) is sample f x 588 at 44.1 kHz, but the window starts at
// f x 1000 / 75 ms rounded down, and on that ms's sample rounded down. So a
// track whose INDEX is not on a whole ms starts before it: 15 samples for 37
// frames (493.3 ms: sample 21741 of the second, not 21756), 30 for 38 frames
// (506.7 ms: 22314, not 22344), the most it can be at 44.1 kHz. Worked out by
// hand from the INDEX, not by the player's formula.
struct StartTrack {
    const char* title;
    const char* index;   // INDEX 01
    long index_sample;   // the sample INDEX 01 names
    long window_sample;  // the window's first sample: where the track starts
};
const StartTrack kStartTracks[] = {
    {"One", "00:00:00", 0, 0},
    {"Two", "00:03:37", 154056, 154041},    // 3493 ms: 15 samples before the INDEX
    {"Three", "00:07:14", 316932, 316902},  // 7186 ms: 30 samples before the INDEX
    {"Four", "00:11:00", 485100, 485100},   // 11000 ms: on the INDEX
};

std::string start_sheet(const std::string& file)
{
    std::string sheet = "PERFORMER \"Cue Band\"\nTITLE \"Cue Album\"\nFILE \"" + file + "\" WAVE\n";
    for (size_t i = 0; i < std::size(kStartTracks); i++)
        sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    TITLE \"" + kStartTracks[i].title +
                 "\"\n    INDEX 01 " + kStartTracks[i].index + "\n";
    return sheet;
}

struct StartCase {
    const char* name;
    const char* file;  // the album's audio file, as its sheet names it
    int block_size;    // FLAC samples per block; 0 for a WAV
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// The album's audio file, made from the ramp by the real encoder.
std::string ramp_album(const StartCase& c)
{
    const std::string raw = ramp_raw();
    if (raw.empty())
        return "";
    if (c.block_size == 0)
        return cached_media("cue-start-ramp-16s.wav", [&](const std::string& path) {
            return run_tool({"sox", "-q", "-t", "raw", "-r", std::to_string(kRate), "-e", "signed", "-b", "16",
                             "-c", "2", raw, "-t", "wav", path})
                       .status == 0;
        });
    const std::string blocks = std::to_string(c.block_size);
    return cached_media("cue-start-ramp-16s-b" + blocks + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                         "--channels=2", "--bps=16", "--sample-rate=" + std::to_string(kRate), "-b", blocks, "-o",
                         path, raw})
                   .status == 0;
    });
}

class CueTrackStartTest : public DeviceRootTest, public ::testing::WithParamInterface<StartCase> {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac"))
            GTEST_SKIP() << "needs sox and flac";
        ASSERT_NO_FATAL_FAILURE(prepare_album_root(root));
    }
};

}  // namespace

// A virtual track starts on its window's first sample, whether it is chosen
// in the browser or reached by next and previous within its file: the first
// sound the device plays of it is that sample, and nothing of the previous
// track (the rest of the block a seek lands on) comes before it. Where the
// INDEX is not on a whole ms that sample is the window's, up to 30 samples
// before the INDEX's: the tracks start 15, 30 and 0 samples before theirs.
PLAYER_TEST_P(CueTrackStartTest, ATrackStartsOnItsWindowsFirstSample)
{
    const StartCase& c = GetParam();
    const std::string album = ramp_album(c);
    ASSERT_FALSE(album.empty()) << "encoder failed";
    root.install(std::string("/nand2/Music/Album/") + c.file, album);
    root.write("/nand2/Music/Album/album.cue", start_sheet(c.file));

    // Two from the browser, next to Three, next to Four, previous (early in
    // it) back to Three.
    RunningPlayer player(root, album_movie(1, 0, "GetAudPlayTime"), "GetAudPlayTime");
    ASSERT_TRUE(wait_for_sound(kBootMs)) << player.output();
    ASSERT_TRUE(player.wait_for_position(1, 5000));
    ASSERT_TRUE(wait_played(500));
    for (int to : {2, 3}) {
        const size_t before = player.poll_count();
        ASSERT_EQ(send_input({"key", "nextsong"}).status, 0);
        ASSERT_TRUE(player.wait_for_position(to, 5000, before)) << "next to " << kStartTracks[to].title;
        ASSERT_TRUE(wait_played(500));
    }
    const size_t before = player.poll_count();
    ASSERT_EQ(send_input({"key", "previoussong"}).status, 0);
    ASSERT_TRUE(player.wait_for_position(2, 5000, before)) << "previous";
    ASSERT_TRUE(wait_played(500));
    player.finish();

    const std::vector<RampStretch> heard = frame_ramp_stretches(read_file(kqout_capture_path()), kRampFrames);
    const int track[] = {1, 2, 3, 2};
    const char* const how[] = {"chosen in the browser", "after next", "after next", "after previous"};
    ASSERT_EQ(heard.size(), std::size(track)) << "the capture should play on from four starts, and only there";
    for (size_t i = 0; i < std::size(track); i++) {
        const StartTrack& t = kStartTracks[track[i]];
        EXPECT_EQ(heard[i].first, t.window_sample)
            << t.title << " " << how[i] << " starts on sample " << heard[i].first << ", "
            << t.window_sample - heard[i].first << " before its window's first and "
            << t.index_sample - heard[i].first << " before its INDEX's";
        EXPECT_GE(heard[i].frames, kRate / 10) << how[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, CueTrackStartTest,
                         ::testing::Values(StartCase{"FlacBlocksOf4096", "album.flac", 4096},
                                           StartCase{"FlacBlocksOf1152", "album.flac", 1152},
                                           StartCase{"Wav", "album.wav", 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });
