// The current song's texts and pictures while songs change, in the running
// player: a folder of short songs, untagged ones between songs with tags, an
// embedded picture and lyrics, plays round after round while the movie asks
// every frame for each song's title, artist, album, genre and picture count
// and for every UI label. The songs that are not playing are read through
// the metadata cache, which the lyrics thread re-fills at each song's start
// and the decode-process thread at each change; every answer is the song's
// own, whole, and the labels' join is the same text each time. Three players
// at once, each on a root of its own.
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/journey.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Named: the build joins this folder's sources into one unit.
namespace song_info_journey {
namespace {

constexpr int kRuns = 3;
constexpr int kSongs = 6;
// Half a second each: a song changes every few frames of the movie.
constexpr long kSongFrames = 22050;
// Song starts to see after the folder is played: two rounds.
constexpr int kStarts = 2 * kSongs;
const char* const kFolder = "/nand2/Music/Changing";
const std::string kF8 = "{\"call\":\"s3wa_knlTrace\",\"args\":[\"F8\\u000a\"]";
// UI label 25, the word for an unknown artist, album or genre (English in
// every display language).
const char* const kUnknown = "Unknown";
// The labels 1 to 44 the join holds.
constexpr int kLabels = 44;

// What the player should answer for one song of the folder.
struct Song {
    std::string file;  // its name in the folder
    std::string title, artist, album, genre;
    int pictures;
};

// Even songs keep glide_album's tags and gain an embedded JPEG and lyrics;
// odd ones lose every tag, so that their title is the file name and the
// rest the unknown word.
std::vector<Song> songs_of_the_folder()
{
    std::vector<Song> songs;
    for (int i = 0; i < kSongs; ++i) {
        const std::string number = "0" + std::to_string(i + 1);
        if (i % 2 == 0)
            songs.push_back({number + " Song " + std::to_string(i + 1) + ".flac", "Song " + std::to_string(i + 1),
                             "Journey Band", "Changing", "Rock", 1});
        else
            songs.push_back({number + " untitled.flac", number + " untitled", kUnknown, kUnknown, kUnknown, 0});
    }
    return songs;
}

// The songs' files, made once: glide_album's tracks with their tags changed.
std::vector<std::string> song_files()
{
    std::vector<std::string> titles;
    for (int i = 0; i < kSongs; ++i)
        titles.push_back("Song " + std::to_string(i + 1));
    const GlideAlbum album = glide_album("song-info", titles, "Changing", kSongFrames);
    const std::string cover = solid_jpeg(0x2040E0);
    if (album.flac.size() != static_cast<size_t>(kSongs) || cover.empty())
        return {};
    std::vector<std::string> files;
    for (int i = 0; i < kSongs; ++i) {
        const std::string made = "song-info-" + std::to_string(i) + (i % 2 == 0 ? "-pictured.flac" : "-untagged.flac");
        const std::string source = album.flac[static_cast<size_t>(i)];
        files.push_back(cached_media(made, [&](const std::string& path) {
            if (run_tool({"cp", source, path}).status != 0)
                return false;
            if (i % 2 != 0)
                return run_tool({"metaflac", "--remove-all-tags", path}).status == 0;
            return run_tool({"metaflac", "--import-picture-from=3||||" + cover,
                             "--set-tag=LYRICS=A line of song " + std::to_string(i + 1), path})
                       .status == 0;
        }));
        if (files.back().empty())
            return {};
    }
    return files;
}

// The folder view down to the folder, played round after round with the
// lyrics on; then, every frame, each song's texts and picture count and
// the labels' join.
std::string movie()
{
    std::string every_frame;
    for (int p = 0; p < kSongs; ++p) {
        const std::string at = std::to_string(p);
        every_frame += "fsc2 GetAudTitle " + at + " t" + at + "\n" + "fsc2 GetAudArtist " + at + " a" + at + "\n" +
                       "fsc2 GetAudAlbum " + at + " l" + at + "\n" + "fsc2 GetAudGenre " + at + " g" + at + "\n" +
                       "fsc2 GetAudAlbumArtTotalNum " + at + "\n";
    }
    every_frame += "fsc2 GetEtcAllUIString ui\n"
                   "fsc2 GetLrsNoTimeInfoLineCount\n"
                   "fsc2 GetLrsType\n";
    return on("key up 0x2700", "fsc2 EtcBrwSetCategory 0\n"
                               "fsc2 EtcBrwSetNextStage 0 reply\n"
                               "fsc2 EtcBrwSetNextStage 0 reply\n"
                               "fsc2 EtcBrwSetNextStage 0 reply\n"
                               "fsc2 EtcBrwPlayFolder reply\n"
                               "fsc2 SetAudRepeat 1\n"
                               "fsc2 SetAudBoundary 0\n"
                               "fsc2 SetLrsTimeInfoShowHide 1\n"
                               "log folder played\n") +
           "key up 0x7700: log F8\n" + on("every 1 frames", every_frame);
}

size_t count_of(const std::string& text, const std::string& what, size_t from)
{
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// One question of the movie and the answer it should get.
struct Question {
    std::string start;  // the trace line up to its result
    std::string line;   // the whole line of the right answer
};

std::vector<Question> questions(const std::vector<Song>& songs)
{
    std::vector<Question> out;
    for (int p = 0; p < kSongs; ++p) {
        const Song& s = songs[static_cast<size_t>(p)];
        const std::string at = std::to_string(p);
        const struct {
            const char* command;
            std::string variable, text;
        } texts[] = {
            {"GetAudTitle", "t" + at, s.title},
            {"GetAudArtist", "a" + at, s.artist},
            {"GetAudAlbum", "l" + at, s.album},
            {"GetAudGenre", "g" + at, s.genre},
        };
        for (const auto& t : texts)
            out.push_back({fsc2_line_start(t.command, {at, t.variable}),
                           fsc2_line(t.command, {at, t.variable}, p, "\"" + t.variable + "\":\"" + t.text + "\"")});
        out.push_back({fsc2_line_start("GetAudAlbumArtTotalNum", {at}),
                       fsc2_line("GetAudAlbumArtTotalNum", {at}, s.pictures)});
    }
    return out;
}

// The labels' join as the movie got it: 44 labels, the 25th the unknown word.
::testing::AssertionResult a_whole_join(const std::string& line)
{
    const std::string key = "\"set\":{\"ui\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos || line.size() < at + key.size() + 3)
        return ::testing::AssertionFailure() << "no labels set: " << line;
    const std::string join = line.substr(at + key.size(), line.size() - at - key.size() - 3);
    std::vector<std::string> labels;
    std::stringstream in(join);
    for (std::string label; std::getline(in, label, '|');)
        labels.push_back(label);
    if (labels.size() != static_cast<size_t>(kLabels) || labels[24] != kUnknown)
        return ::testing::AssertionFailure() << labels.size() << " labels, the 25th \""
                                             << (labels.size() > 24 ? labels[24] : "") << "\": " << join;
    for (const std::string& label : labels)
        if (label.empty())
            return ::testing::AssertionFailure() << "an empty label: " << join;
    return ::testing::AssertionSuccess();
}

// One player's journey on a root of its own.
class SongInfoRun {
public:
    SongInfoRun(const std::vector<std::string>& files, int number) : files_(files), number_(number) {}

    // Run on a thread of its own, beside the other runs.
    void run()
    {
        SCOPED_TRACE("run " + std::to_string(number_));
        const std::vector<Song> songs = songs_of_the_folder();
        for (size_t i = 0; i < songs.size(); ++i)
            root_.install(std::string(kFolder) + "/" + songs[i].file, files_[i]);
        // The lyrics thread runs with the system font only.
        install_system_font(root_);
        ASSERT_TRUE(journey_.start(movie())) << journey_.output();
        const size_t before_key = journey_.trace().size();
        ASSERT_TRUE(journey_.key("previoussong"));
        const size_t played = journey_.wait_for_trace("folder played", 30000, before_key);
        ASSERT_NE(played, std::string::npos) << journey_.output();
        const bool changed = wait_for_starts(played, 90000);
        const std::string trace = journey_.trace();
        EXPECT_TRUE(changed) << count_of(trace, kF8, played) << " song starts of " << kStarts << "\n"
                             << journey_.output();
        EXPECT_TRUE(journey_.power_off()) << "the player powers off\n" << journey_.output();
        check_answers(trace.substr(played), songs);
    }

private:
    bool wait_for_starts(size_t from, int timeout_ms) const
    {
        size_t at = from;
        for (int n = 0; n < kStarts; ++n) {
            at = journey_.wait_for_trace(kF8, timeout_ms, at);
            if (at == std::string::npos)
                return false;
        }
        return true;
    }

    void check_answers(const std::string& trace, const std::vector<Song>& songs) const
    {
        const std::vector<Question> asked = questions(songs);
        const std::string join_start = fsc2_line_start("GetEtcAllUIString", {"ui"});
        std::vector<size_t> answered(asked.size(), 0);
        size_t wrong = 0, joins = 0, joins_differing = 0;
        std::string first_join;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, join_start.size(), join_start) == 0) {
                ++joins;
                if (first_join.empty()) {
                    first_join = line;
                    EXPECT_TRUE(a_whole_join(line));
                } else if (line != first_join && joins_differing++ < 3) {
                    ADD_FAILURE() << "the labels' join changed:\n" << line << "\nfirst:\n" << first_join;
                }
                continue;
            }
            for (size_t q = 0; q < asked.size(); ++q) {
                if (line.compare(0, asked[q].start.size(), asked[q].start) != 0)
                    continue;
                ++answered[q];
                if (line != asked[q].line && wrong++ < 10)
                    ADD_FAILURE() << "answered\n" << line << "\nin place of\n" << asked[q].line;
                break;
            }
        }
        // 1: unsynchronised lyrics, which the tagged songs carry.
        EXPECT_NE(trace.find(fsc2_line_start("GetLrsType") + "1,"), std::string::npos)
            << "the lyrics thread never found a song's lyrics";
        EXPECT_EQ(wrong, 0u) << "wrong answers";
        EXPECT_EQ(joins_differing, 0u) << "joins unlike the first, of " << joins;
        EXPECT_GT(joins, 0u) << "the labels were never asked";
        for (size_t q = 0; q < asked.size(); ++q)
            EXPECT_GT(answered[q], 0u) << "never asked: " << asked[q].start;
    }

    const std::vector<std::string>& files_;
    const int number_;
    DeviceRoot root_;  // KQ_ROOT names it until the next root is made
    Journey journey_{root_};
};

}  // namespace

PLAYER_TEST(SongInfoJourneyTest, SongsChangingWhileTheMovieAsksEveryFrameGetTheirOwnWholeTexts)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac, metaflac and cjpeg";
    const std::vector<std::string> files = song_files();
    ASSERT_EQ(files.size(), static_cast<size_t>(kSongs));
    // Destroyed from the last: each player ends before its root goes, and
    // each root gives KQ_ROOT back as it found it.
    std::unique_ptr<SongInfoRun> runs[kRuns];
    for (int i = 0; i < kRuns; ++i)
        runs[i] = std::make_unique<SongInfoRun>(files, i);
    std::vector<std::thread> journeys;
    for (auto& run : runs)
        journeys.emplace_back([&run] { run->run(); });
    for (std::thread& journey : journeys)
        journey.join();
}

}  // namespace song_info_journey
