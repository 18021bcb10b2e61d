// The play tool with --lyrics: a FLAC track with an LRC beside it prints each
// row as the overlay plane is pushed with it highlighted, in python's parse
// of the LRC; the plane's pictures decode as its raw capture; unsynchronised
// lyrics print the lines the movie's queries serve, a track without any 1600.
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A 3.5 s tone (the last stamp well before the end: lyrics follow the play time).
std::string song_flac()
{
    return cached_media("lyrics-song-44100.flac", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth", "3.5",
                         "sine", "440", "vol", "0.5"})
                   .status == 0;
    });
}

// Tags, a line with two stamps, LF and CR LF ends, UTF-8 beyond ASCII.
constexpr const char* kSongLrc =
    "[ti:Song]\r\n"
    "[ar:Someone]\n"
    "[00:00.40]First line\r\n"
    "[00:00.80][00:02.00]Said twice\n"
    "[00:01.20]Caf\xc3\xa9 au lait \xe5\xa4\x9c\r\n"
    "\n"
    "[0:01.60]One-digit minutes\n"
    "[00:02.40]Last line\r\n";

// The lines of `out` that begin with `kind` and a space, without it.
std::vector<std::string> lines_of_kind(const std::string& out, const std::string& kind)
{
    std::vector<std::string> found;
    for (const std::string& line : lines_of(out))
        if (line.rfind(kind + " ", 0) == 0)
            found.push_back(line.substr(kind.size() + 1));
    return found;
}

class PlayLyricsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("ffmpeg") || !tool_exists("python3"))
            GTEST_SKIP() << "needs sox, flac, ffmpeg and python3";
        prepare_play_root(root);
        install_system_font(root);
        select_kqout(KqoutDevice::paced, 1);
    }
    ToolResult play(std::vector<std::string> args)
    {
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
};

TEST_F(PlayLyricsTest, RowsAreHighlightedInTheLrcsOrderAndThePicturesShowThePlane)
{
    std::string flac = song_flac();
    ASSERT_FALSE(flac.empty());
    root.install("/nand2/Music/song.flac", flac);
    root.write("/nand2/Music/song.LRC", kSongLrc);
    ::setenv("KQ_OVERLAY_PNG", "1", 1);
    ToolResult r = play({"-q", "--lyrics", "/nand2/Music/song.flac"});
    ::unsetenv("KQ_OVERLAY_PNG");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of_kind(r.out, "lyrics"), std::vector<std::string>{"0 0"}) << r.out;
    EXPECT_TRUE(lines_of_kind(r.out, "text").empty()) << r.out;

    LyricRows python = python_lrc_rows(kSongLrc);
    ASSERT_EQ(python.size(), 6u);
    std::vector<std::string> expected;
    for (const auto& [ms, text] : python)
        expected.push_back("0 " + std::to_string(ms) + " " + text);
    EXPECT_EQ(lines_of_kind(r.out, "lyric"), expected) << r.out;

    // The last push's picture is the plane as pushed: with the highlight colour
    // 0xFF2469 on it, as a fully covered pixel blends it over black:
    // (C x 255 + (v x 8 + 7) x 0) >> 11 per 5-bit channel, >> 10 for green.
    std::vector<std::string> log = lines_of(root.read("/capture/overlay1.log"));
    ASSERT_FALSE(log.empty());
    std::string last = log.back().substr(0, log.back().find(' '));
    std::string raw = root.read("/capture/overlay1.raw");
    ASSERT_EQ(raw.size(), 480u * 800u * 2u);
    bool highlight = false;
    for (size_t i = 0; i + 1 < raw.size() && !highlight; i += 2)
        highlight = (static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8) == ((31 << 11) | (((0x24 * 255) >> 10) << 5) | ((0x69 * 255) >> 11));
    EXPECT_TRUE(highlight);
    ToolResult from_raw = run_tool({"ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s",
                                    "480x800", "-i", root.host("/capture/overlay1.raw"), "-f", "rawvideo", "-pix_fmt",
                                    "rgb24", "-"});
    const std::string png = root.host("/capture/overlay1-" + last + ".png");
    ToolResult from_png = run_tool({"ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(from_raw.status, 0) << from_raw.err;
    ASSERT_EQ(from_png.status, 0) << from_png.err;
    EXPECT_EQ(from_png.out.size(), 480u * 800u * 3u);
    EXPECT_TRUE(from_png.out == from_raw.out) << "overlay1-" << last << ".png differs from overlay1.raw";
}

TEST_F(PlayLyricsTest, UnsynchronisedLinesAreThoseTheQueriesServeAndNoneAnswers1600)
{
    if (!tool_exists("lame") || !tool_exists("id3v2"))
        GTEST_SKIP() << "needs lame and id3v2";
    std::string mp3 = lyrics_mp3_with_tail(lyrics3_v2_block("100", "First words\r\nCaf\xc3\xa9 second"));
    ASSERT_FALSE(mp3.empty());
    root.write("/nand2/Music/0-plain.mp3", mp3);
    root.install("/nand2/Music/1-none.flac", song_flac());
    ToolResult r = play({"-q", "--lyrics", "/nand2/Music/0-plain.mp3", "/nand2/Music/1-none.flac"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of_kind(r.out, "lyrics"), (std::vector<std::string>{"0 0", "1 1600"})) << r.out;
    // The Lyrics3 text passes the UTF-8 test: read as UTF-8.
    EXPECT_EQ(lines_of_kind(r.out, "text"), (std::vector<std::string>{"0 0 First words", "0 1 Caf\xc3\xa9 second"}))
        << r.out;
    EXPECT_TRUE(lines_of_kind(r.out, "lyric").empty()) << r.out;
    // Without --lyrics the output is as before.
    ToolResult plain = play({"-q", "/nand2/Music/1-none.flac"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(lines_of(plain.out), (std::vector<std::string>{"start 0 0 /nand2/Music/1-none.flac",
                                                             "end 0 0 /nand2/Music/1-none.flac"}));
}

TEST_F(PlayLyricsTest, Id3UnsynchronisedLinesBeyondAsciiAreServed)
{
    struct Case {
        int version, encoding;
    } cases[] = {{3, 1}, {4, 1}, {4, 2}, {4, 3}};
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string path = "/nand2/Music/" + std::to_string(paths.size()) + "-uslt.mp3";
        root.write(path, lyrics_tool_edit(lyrics_plain_mp3(), {"/usr/bin/python3", "-c", R"(
import sys
from mutagen.id3 import ID3, USLT
tag = ID3()
tag.add(USLT(encoding=int(sys.argv[3]), lang='eng', desc='', text='First\nZweite Zeile \u00e4\nDritte \u4e09'))
tag.save(sys.argv[1], v2_version=int(sys.argv[2]))
)", "{file}", std::to_string(c.version), std::to_string(c.encoding)}));
        paths.push_back(path);
    }
    std::vector<std::string> args = {"-q", "--lyrics"};
    args.insert(args.end(), paths.begin(), paths.end());
    ToolResult r = play(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected;
    for (size_t i = 0; i < paths.size(); ++i)
        for (const char* line : {" 0 First", " 1 Zweite Zeile \xc3\xa4", " 2 Dritte \xe4\xb8\x89"})
            expected.push_back(std::to_string(i) + line);
    EXPECT_EQ(lines_of_kind(r.out, "text"), expected) << r.out;
}

// Lyrics long enough to fill an LDB header (a USLT frame of 70 bytes or more)
// are still plain lyrics: every line mutagen reads is printed.
TEST_F(PlayLyricsTest, LongUsltLyricsArePrintedAsMutagenReadsThem)
{
    struct Case {
        int length, version, encoding;
    } cases[] = {{28, 3, 1}, {30, 3, 1}, {30, 4, 1}, {100, 3, 0}, {100, 4, 2}, {100, 4, 3}};
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const std::string path = "/nand2/Music/" + std::to_string(paths.size()) + "-long.mp3";
        root.write(path, lyrics_tool_edit(lyrics_plain_mp3(), {"/usr/bin/python3", "-c", R"(
import sys
from mutagen.id3 import ID3, USLT
n, version, enc = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
abc = 'Zeile \u00e4\u00f6\u00df' if enc == 0 else 'Zeile \u00e4\u4e09\u884cZ'
tag = ID3()
tag.add(USLT(encoding=enc, lang='eng', desc='', text=''.join('\n' if i % 30 == 29 and i != n - 1 else abc[i % 9] for i in range(n))))
tag.save(sys.argv[1], v2_version=version)
)", "{file}", std::to_string(c.length), std::to_string(c.version), std::to_string(c.encoding)}));
        const std::string lines = run_tool({"/usr/bin/python3", "-c",
                                            "import sys\nfrom mutagen.id3 import ID3\n"
                                            "print(ID3(sys.argv[1]).getall('USLT')[0].text)",
                                            root.host(path)})
                                      .out;
        int index = 0;
        for (const std::string& line : lines_of(lines))
            expected.push_back(std::to_string(paths.size()) + " " + std::to_string(index++) + " " + line);
        paths.push_back(path);
    }
    std::vector<std::string> args = {"-q", "--lyrics"};
    args.insert(args.end(), paths.begin(), paths.end());
    ToolResult r = play(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of_kind(r.out, "lyrics"), (std::vector<std::string>{"0 0", "1 0", "2 0", "3 0", "4 0", "5 0"}));
    EXPECT_EQ(lines_of_kind(r.out, "text"), expected) << r.out;
}

TEST_F(PlayLyricsTest, RowsInTheLastQueuedPcmOfATrackAreHighlightedToo)
{
    // The decoder ends up to 700 ms before the output has played a track's
    // end: the rows stamped in that time still come due, alone and at a join.
    auto tone = [](const std::string& name) {
        return cached_media(name, [](const std::string& path) {
            return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth", "2",
                             "sine", "440", "vol", "0.5"})
                       .status == 0;
        });
    };
    root.install("/nand2/Music/a.flac", tone("lyrics-tail-a.flac"));
    root.install("/nand2/Music/b.flac", tone("lyrics-tail-b.flac"));
    root.write("/nand2/Music/a.LRC", "[00:00.50]A one\n[00:01.50]A late\n[00:01.75]A last\n");
    root.write("/nand2/Music/b.LRC", "[00:00.30]B one\n[00:01.60]B last\n");
    ToolResult r = play({"-q", "--lyrics", "/nand2/Music/a.flac", "/nand2/Music/b.flac"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of_kind(r.out, "lyric"),
              (std::vector<std::string>{"0 500 A one", "0 1500 A late", "0 1750 A last", "1 300 B one", "1 1600 B last"}))
        << r.out;
}

TEST_F(PlayLyricsTest, HelpNamesTheLyricsLines)
{
    ToolResult r = play({"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* what : {"--lyrics", "lyrics POS ANSWER", "text POS INDEX TEXT", "lyric POS MS TEXT"})
        EXPECT_NE(r.out.find(what), std::string::npos) << what;
}

}  // namespace
