/*
 * Tests how M3U text becomes a cue_cd with one track per entry, checking titles, file paths, line
 * ends and size limits. Most cases go through parse, which ends the text as the build does, runs
 * the parser and copies the resulting tracks into plain structs for comparison; a few call the
 * parser directly to control the exact size. The storage number passed along decides which root is
 * put before absolute paths. A cue_cd belongs to the caller, so it is deleted after use.
 */
#include "library/db/m3u_import.h"

#include "library/db/cue_sheet.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct ParsedTrack {
    std::string title;  // "(none)" without a TITLE
    std::string file;   // "(none)" without a FILE name
    // EXPECT_EQ on vectors of tracks needs this comparison, and the stream operator below makes a
    // mismatch readable.
    bool operator==(const ParsedTrack& o) const { return title == o.title && file == o.file; }
};

std::ostream& operator<<(std::ostream& os, const ParsedTrack& t) { return os << "{" << t.title << ", " << t.file << "}"; }

// Parses the text as the build hands it over: a line feed and NULs after it.
std::vector<ParsedTrack> parse(const std::string& text, int storage)
{
    std::string buffer = text;
    // The count of 4 is needed because append would otherwise stop at the first NUL. The size
    // given to the parser includes these 4 bytes.
    buffer.append("\n\0\0\0", 4);
    cue_cd* cd = KQ_M3U_parse_string(buffer.data(), static_cast<int>(buffer.size()), storage);
    EXPECT_NE(cd, nullptr);
    std::vector<ParsedTrack> tracks;
    // Track numbers start at 1, so the last one equals the track count.
    for (int n = 1; n <= cd_get_ntrack(cd); n++) {
        const cue_track* t = cd_get_track(cd, n);
        const char* title = cdtext_get(PTI_TITLE, track_get_cdtext(t));
        const char* file = track_get_filename(t);
        // The durations in the list are not kept: even #EXTINF:123 gives a track with start and
        // length 0.
        EXPECT_EQ(track_get_start(t), 0);
        EXPECT_EQ(track_get_length(t), 0);
        tracks.push_back({title != nullptr ? title : "(none)", file != nullptr ? file : "(none)"});
    }
    // The titles and names were copied into strings above, so they outlive the cd.
    cd_delete(cd);
    return tracks;
}

// The title is what remains after the leading digits and the commas behind them, so 7,,,T,x gives
// T,x, and -1,Live stays whole because a sign is no digit. If nothing remains, the file name
// without its last extension is used. Text without the #EXTM3U header gives no tracks.
TEST(M3uImport, EntriesTitlesAndPaths)
{
    struct Case {
        const char* name;
        std::string text;
        int storage;
        std::vector<ParsedTrack> want;
    };
    // Absolute paths get the storage's root in front: for storage 1, C:\Music\a.mp3 loses its
    // drive letter, has its backslashes turned and becomes /sd/Music/a.mp3. Relative paths have
    // their backslashes turned too but get no root.
    const std::vector<Case> cases = {
        {"title after duration and comma", "#EXTM3U\r\n#EXTINF:123,Artist - Song\r\n/Music/a.mp3\r\n", 0,
         {{"Artist - Song", "/nand2/Music/a.mp3"}}},
        {"duration only: named after the file", "#EXTM3U\r\n#EXTINF:5\r\nMusic/b.flac\r\n", 1,
         {{"b", "Music/b.flac"}}},
        {"a sign is not part of the duration", "#EXTM3U\r\n#EXTINF:-1,Live\r\na.mp3\r\n", 0, {{"-1,Live", "a.mp3"}}},
        {"a fraction is not part of it either", "#EXTM3U\r\n#EXTINF:2.5,\r\na.mp3\r\n", 0, {{".5,", "a.mp3"}}},
        {"every comma after the digits is stepped over", "#EXTM3U\r\n#EXTINF:7,,,T,x\r\na.mp3\r\n", 0,
         {{"T,x", "a.mp3"}}},
        {"drive letter on the SD card", "#EXTM3U\r\n#EXTINF:1,A\r\nC:\\Music\\a.mp3\r\n", 1, {{"A", "/sd/Music/a.mp3"}}},
        {"backslash root", "#EXTM3U\r\n#EXTINF:1,A\r\n\\Music\\a.mp3\r\n", 1, {{"A", "/sd/Music/a.mp3"}}},
        {"relative with backslashes", "#EXTM3U\r\n#EXTINF:1,A\r\nMusic\\a.mp3\r\n", 1, {{"A", "Music/a.mp3"}}},
        {"no extension: the whole name", "#EXTM3U\r\n#EXTINF:1\r\n/M/noext\r\n", 0, {{"noext", "/nand2/M/noext"}}},
        {"only a leading dot: no title", "#EXTM3U\r\n#EXTINF:1\r\n/M/.hidden\r\n", 0, {{"(none)", "/nand2/M/.hidden"}}},
        {"the last dot ends the title", "#EXTM3U\r\n#EXTINF:\r\nx/a.b.c\r\n", 0, {{"a.b", "x/a.b.c"}}},
        {"blank lines before the path are stepped over", "#EXTM3U\r\n#EXTINF:1,A\r\n\r\n\n\r/a.mp3\r\n", 0,
         {{"A", "/nand2/a.mp3"}}},
        {"a lone CR belongs to the title", "#EXTM3U\r\n#EXTINF:1,A\rB\r\na.mp3\r\n", 0, {{"A\rB", "a.mp3"}}},
        {"one blank line between entries",
         "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n\r\n#EXTINF:2,B\r\nb.mp3\r\n", 0, {{"A", "a.mp3"}, {"B", "b.mp3"}}},
        {"two blank lines hide the entry",
         "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n\r\n\r\n#EXTINF:2,B\r\nb.mp3\r\n", 0, {{"A", "a.mp3"}}},
        {"plain path lines give nothing", "#EXTM3U\r\n/a.mp3\r\n/b.mp3\r\n", 0, {}},
        {"no header", "#EXTINF:1,A\r\na.mp3\r\n", 0, {}},
        {"a title line last, its end the build's line feed", "#EXTM3U\r\n#EXTINF:1,A", 0, {{"A", "(none)"}}},
        {"an entry without a path line has no FILE name", "#EXTM3U\n#EXTINF:1,A\n", 0, {{"A", "(none)"}}},
        // Line feeds alone end lines as CR LF does.
        {"line feeds only", "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2\n/M/b.flac\n", 0,
         {{"A", "a.mp3"}, {"b", "/nand2/M/b.flac"}}},
        {"CR LF and LF lines mixed", "#EXTM3U\r\n#EXTINF:1,A\na.mp3\r\n#EXTINF:2,B\r\nb.mp3\n", 0,
         {{"A", "a.mp3"}, {"B", "b.mp3"}}},
        {"a lone CR before LF ends the title there", "#EXTM3U\n#EXTINF:1,A\rB\na.mp3\n", 0, {{"A\rB", "a.mp3"}}},
        {"one blank LF line between entries", "#EXTM3U\n#EXTINF:1,A\na.mp3\n\n#EXTINF:2,B\nb.mp3\n", 0,
         {{"A", "a.mp3"}, {"B", "b.mp3"}}},
        {"two blank LF lines hide the entry", "#EXTM3U\n#EXTINF:1,A\na.mp3\n\n\n#EXTINF:2,B\nb.mp3\n", 0,
         {{"A", "a.mp3"}}},
        {"plain LF path lines give nothing", "#EXTM3U\n/a.mp3\n/b.mp3\n", 0, {}},
        {"dot components are kept for the binding", "#EXTM3U\n#EXTINF:1\n./a.flac\n#EXTINF:1\n../O/b.flac\n", 1,
         {{"a", "./a.flac"}, {"b", "../O/b.flac"}}},
        {"header alone", "#EXTM3U", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text, c.storage), c.want) << c.name;
}

// The last path line of a list need not end with a line end: as the build
// hands it over (a line feed put after it) and as a bare text of its size.
TEST(M3uImport, TheLastPathLineWithoutALineEndIsRead)
{
    for (const std::string text : {"#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n#EXTINF:2,B\r\n/M/b.mp3",
                                   "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\n/M/b.mp3"}) {
        const std::vector<ParsedTrack> want = {{"A", "a.mp3"}, {"B", "/sd/M/b.mp3"}};
        EXPECT_EQ(parse(text, 1), want) << text;
        // This call passes the bare text, so the size is the only end of the last path that the
        // parser may rely on.
        cue_cd* cd = KQ_M3U_parse_string(text.data(), static_cast<int>(text.size()), 1);
        ASSERT_EQ(cd_get_ntrack(cd), 2) << text;
        EXPECT_STREQ(track_get_filename(cd_get_track(cd, 2)), "/sd/M/b.mp3") << text;
        cd_delete(cd);
        // A title line that the text's end cuts adds nothing.
        const size_t title_end = text.rfind('B') + 1;
        // rfind finds the capital B of the title, since the path has a small b. The text then
        // stops right after #EXTINF:2,B with no line end, unlike in parse, where the added line
        // feed completes such a line.
        cd = KQ_M3U_parse_string(text.data(), static_cast<int>(title_end), 1);
        EXPECT_EQ(cd_get_ntrack(cd), 1) << text;
        cd_delete(cd);
        // Cut inside the path: the part up to the cut.
        cd = KQ_M3U_parse_string(text.data(), static_cast<int>(text.size()) - 4, 1);
        // Four bytes less take away .mp3, so /M/b is left and joined to /sd.
        ASSERT_EQ(cd_get_ntrack(cd), 2) << text;
        EXPECT_STREQ(track_get_filename(cd_get_track(cd, 2)), "/sd/M/b") << text;
        cd_delete(cd);
    }
}

// The parser returns a cd even for a null pointer or a cut header, so callers can count its tracks
// and must delete it in these cases too.
TEST(M3uImport, ShortTextsAndOtherStoragesAreSafe)
{
    // The header has 7 characters, so sizes 0 to 6 cut it short and 7 holds it whole with nothing
    // after it.
    for (int size = 0; size < 8; size++) {
        cue_cd* cd = KQ_M3U_parse_string("#EXTM3U\r\n", size, 0);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd_get_ntrack(cd), 0) << size;
        cd_delete(cd);
    }
    cue_cd* cd = KQ_M3U_parse_string(nullptr, 100, 0);
    ASSERT_NE(cd, nullptr);
    cd_delete(cd);
    // A storage without a root keeps the absolute path as it is.
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n", 5), (std::vector<ParsedTrack>{{"A", "/a.mp3"}}));
}

// A title may have 49999 bytes and a path 149999, its leading slash included. The two limits act
// differently: a title that is too long drops its own entry and the next is read, while a path
// that is too long keeps its entry without a FILE name and costs the entry after it.
TEST(M3uImport, LimitsOfTitlesPathsAndTracks)
{
    const std::string title_max(49999, 't');
    const std::string path_max = "/" + std::string(149998, 'p');
    const std::string path_over = "/" + std::string(149999, 'p');
    // A title too long drops its entry; the next entry is read.
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1," + title_max + "t\r\na.mp3\r\n#EXTINF:1,B\r\nb.mp3\r\n", 0),
              (std::vector<ParsedTrack>{{"B", "b.mp3"}}));
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1," + title_max + "\r\na.mp3\r\n", 0),
              (std::vector<ParsedTrack>{{title_max, "a.mp3"}}));
    // The longest path is joined to the root beyond the scratch buffer's size.
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1,A\r\n" + path_max + "\r\n", 1),
              (std::vector<ParsedTrack>{{"A", "/sd" + path_max}}));
    // The title limit does not bind a title taken from the file name, which has 149998 characters
    // here.
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1\r\n" + path_max + "\r\n", 0),
              (std::vector<ParsedTrack>{{std::string(149998, 'p'), "/nand2" + path_max}}));
    // One byte more: no FILE name, and the entry right after it is not seen.
    EXPECT_EQ(parse("#EXTM3U\r\n#EXTINF:1,A\r\n" + path_over + "\r\n#EXTINF:1,B\r\nb.mp3\r\n#EXTINF:1,C\r\nc.mp3\r\n",
                    0),
              (std::vector<ParsedTrack>{{"A", "(none)"}, {"C", "c.mp3"}}));
    EXPECT_EQ(parse("#EXTM3U\n#EXTINF:1,A\n" + path_over + "\n#EXTINF:1,B\nb.mp3\n#EXTINF:1,C\nc.mp3\n", 0),
              (std::vector<ParsedTrack>{{"A", "(none)"}, {"C", "c.mp3"}}));
    EXPECT_EQ(parse("#EXTM3U\n#EXTINF:1,A\n" + path_over, 0), (std::vector<ParsedTrack>{{"A", "(none)"}}));

    std::string many = "#EXTM3U\r\n";
    for (int i = 1; i <= 201; i++)
        many += "#EXTINF:1,T" + std::to_string(i) + "\r\nf" + std::to_string(i) + ".mp3\r\n";
    std::vector<ParsedTrack> tracks = parse(many, 0);
    // 201 entries give 199 tracks. The first 198 stay in order, and the last place holds the final
    // entry, T201, instead of T199.
    ASSERT_EQ(tracks.size(), 199u);
    EXPECT_EQ(tracks[197], (ParsedTrack{"T198", "f198.mp3"}));
    EXPECT_EQ(tracks[198], (ParsedTrack{"T201", "f201.mp3"}));
}

TEST(M3uImport, TitlesFromFileNames)
{
    struct Case {
        std::string path;
        int length;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"/nand2/Music/Song.mp3", -1, "Song"}, {"C:\\x\\y.z.flac", -1, "y.z"}, {"plain", -1, "plain"},
        {"/a/.dot", -1, ""},                   {"/a/b/", -1, ""},             {"/a/Song.mp3", 5, "So"},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        // A length of -1 in the table means the whole path.
        const int length = c.length < 0 ? static_cast<int>(c.path.size()) : c.length;
        EXPECT_STREQ(get_title_from_filename(c.path.c_str(), length), c.want) << c.path;
    }
    EXPECT_STREQ(get_title_from_filename(nullptr, 3), "");
}

// ffmpeg's segment list as ffmpeg writes it (LF) and with CR LF line ends.
TEST(M3uImport, FfmpegSegmentList)
{
    if (!tool_exists("ffmpeg") || !tool_exists("sox") || !tool_exists("sed"))
        GTEST_SKIP() << "ffmpeg, sox or sed missing";
    DeviceRoot root;
    root.make_dir("/nand2/seg");
    const std::string dir = root.host("/nand2/seg");
    ASSERT_EQ(run_tool({"sox", "-n", "-r", "44100", "-c", "2", dir + "/x.wav", "synth", "7", "sine", "440"}).status, 0);
    // Seven seconds of tone cut about every 2 seconds give several files, p000.wav, p001.wav and
    // so on, and a list that names them by relative path.
    ASSERT_EQ(run_tool({"ffmpeg", "-v", "error", "-i", dir + "/x.wav", "-f", "segment", "-segment_time", "2",
                        "-segment_list", dir + "/l.m3u8", "-segment_list_type", "m3u8", dir + "/p%03d.wav"})
                  .status,
              0);
    const std::string lf = root.read("/nand2/seg/l.m3u8");
    // sed adds a CR to each line, so the list must start without any; otherwise the first pass
    // would not test line feeds alone.
    ASSERT_EQ(lf.find('\r'), std::string::npos);
    ASSERT_EQ(run_tool({"sed", "-i", "s/$/\\r/", dir + "/l.m3u8"}).status, 0);
    const std::string crlf = root.read("/nand2/seg/l.m3u8");
    size_t segments = 0;
    // Counts the files really written, as the cuts need not fall exactly on 2 seconds. With p00
    // fixed, the pattern works for up to ten segments.
    while (root.exists("/nand2/seg/p00" + std::to_string(segments) + ".wav"))
        segments++;
    ASSERT_GE(segments, 3u);
    for (const std::string& list : {lf, crlf}) {
        const std::vector<ParsedTrack> tracks = parse(list, 0);
        ASSERT_EQ(tracks.size(), segments);
        for (size_t i = 0; i < tracks.size(); i++) {
            char file[32];
            std::snprintf(file, sizeof file, "p%03u.wav", static_cast<unsigned>(i));
            EXPECT_EQ(tracks[i].file, file);
            // "#EXTINF:2.000000," leaves the fraction and the comma.
            ASSERT_GE(tracks[i].title.size(), 2u);
            EXPECT_EQ(tracks[i].title.front(), '.') << tracks[i].title;
            EXPECT_EQ(tracks[i].title.back(), ',') << tracks[i].title;
        }
    }
}

// print_m3u takes no path, so its list has to be in place under the device root before the call.
// The /nand2 in the output shows that it parses for storage 0.
TEST(M3uImport, PrintM3uReadsItsTestFile)
{
    DeviceRoot root;
    root.write(M3U_TEST_FILE, "#EXTM3U\r\n#EXTINF:1,Printed\r\n/a.mp3\r\n");
    const std::string text = captured_stdout(print_m3u);
    EXPECT_NE(text.find("Printed"), std::string::npos) << text;
    EXPECT_NE(text.find("/nand2/a.mp3"), std::string::npos) << text;
}

}  // namespace
