/*
 * Checks what the cue sheet parser makes of a text: files, starts, lengths, texts and indexes, and
 * the reports it prints on standard error for what it refuses. The tests parse a small sheet into
 * a disc that frees itself and read it back through the getters. Positions are in frames, 75 to a
 * second, so 03:02:00 is 13650. A sheet can lose a bad line and still give a disc, but a text
 * without a usable track gives null, so the disc is checked before its tracks are read. The last
 * test compares the results with metaflac's.
 */
#include "library/db/cue_sheet.h"

#include "tests/support/cue_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr own the disc, so it is released with cd_delete even when an ASSERT leaves a
// test early. A null disc never reaches the deleter.
struct DiscDeleter {
    void operator()(cue_cd* cd) const { cd_delete(cd); }
};
using Disc = std::unique_ptr<cue_cd, DiscDeleter>;

Disc parse(const std::string& text) { return Disc(cue_parse_string(text.c_str())); }

// What the parser reports on standard error while parsing.
std::string parse_reports(const std::string& text, Disc* out = nullptr)
{
    // Only one capture of standard error can be open at a time, so this helper cannot run inside
    // another capture.
    testing::internal::CaptureStderr();
    Disc cd = parse(text);
    std::string reports = testing::internal::GetCapturedStderr();
    // Moving the disc out frees the one the caller held before, so a test can use one variable for
    // several sheets. Without out, the disc is freed on return.
    if (out != nullptr)
        *out = std::move(cd);
    return reports;
}

std::string name_of(const cue_track* track)
{
    const char* name = track_get_filename(track);
    return name != nullptr ? name : "(none)";
}

// Track 2 has a two-second pre-gap: INDEX 00 is at frame 13500 and INDEX 01 at 13650. Track 1 ends
// at the first of them, track 2 starts at the second.
const char* const kTwoTracks =
    "FILE a.wav WAVE\n"
    "TRACK 01 AUDIO\n"
    "INDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\n"
    "INDEX 00 03:00:00\n"
    "INDEX 01 03:02:00\n";

}  // namespace

TEST(CueSheetParse, FilesStartsAndLengthsFollowTheBindingPoints)
{
    // Start and length are in frames. A length of 0 means the sheet gives no end: the track is the
    // last one, or the next begins in another file.
    struct Track {
        std::string file;
        int start;
        int length;
    };
    // In the second case track 1 still gets 13500 frames, because INDEX 00 of track 2 is read
    // while a.wav is the current file; the later FILE line then moves track 2 to b.wav. In the CR
    // LF case 00:01:74 is 75 + 74 = 149. In the last case the bad INDEX leaves track 1 at 0, and
    // its length runs to 20 x 75 = 1500.
    struct Case {
        const char* what;
        std::string sheet;
        std::vector<Track> tracks;
    } cases[] = {
        {"one file", kTwoTracks, {{"a.wav", 0, 13500}, {"a.wav", 13650, 0}}},
        {"a FILE between INDEX 00 and INDEX 01",
         "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 03:00:00\n"
         "FILE b.wav WAVE\nINDEX 01 00:00:00\n",
         {{"a.wav", 0, 13500}, {"b.wav", 0, 0}}},
        {"a FILE before each TRACK",
         "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {{"a.wav", 0, 0}, {"b.wav", 0, 0}}},
        {"FLAC is no file type",
         "FILE a.flac FLAC\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {{"(none)", 0, 0}}},
        {"no INDEX 01", "FILE \"x y.wav\" WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:00\n", {{"x y.wav", 0, 0}}},
        {"CR LF and blank lines",
         "FILE a.wav WAVE\r\n\r\n  \t\r\nTRACK 01 AUDIO\r\n  INDEX 01 00:01:74\r\n", {{"a.wav", 149, 0}}},
        {"MM:SS is a bad line",
         "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:10\nTRACK 02 AUDIO\nINDEX 01 00:20:00\n",
         {{"a.wav", 0, 1500}, {"a.wav", 1500, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc cd;
        parse_reports(c.sheet, &cd);
        ASSERT_NE(cd, nullptr);
        // Fatal, since the loop below reads a track for each expected entry.
        ASSERT_EQ(cd_get_ntrack(cd.get()), static_cast<int>(c.tracks.size()));
        for (size_t i = 0; i < c.tracks.size(); i++) {
            // Tracks are numbered from 1, the table from 0.
            const cue_track* t = cd_get_track(cd.get(), static_cast<int>(i) + 1);
            EXPECT_EQ(name_of(t), c.tracks[i].file) << i;
            EXPECT_EQ(track_get_start(t), c.tracks[i].start) << i;
            EXPECT_EQ(track_get_length(t), c.tracks[i].length) << i;
        }
    }
    // The temporary disc lives until the end of the statement; a number past the last track gives
    // null.
    EXPECT_EQ(cd_get_track(parse(kTwoTracks).get(), 3), nullptr);
}

TEST(CueSheetParse, TextsRemarksFlagsAndIndexes)
{
    // The sheet mixes quoted, unquoted and single-quoted strings, and times written both as
    // MM:SS:FF and as a bare number of frames.
    Disc cd = parse(
        "CATALOG 1234567890123\n"
        "CDTEXTFILE \"disc.cdt\"\n"
        "TITLE Some Words\n"
        "PERFORMER \"The \\\"Band\\\"\"\n"
        "REM DATE 1999\n"
        "REM GENRE Rock\n"
        "REM COMMENT \"ExactAudioCopy\"\n"
        "REM REPLAYGAIN_ALBUM_GAIN -6.50 dB\n"
        "FILE 'single quoted.wav' WAVE\n"
        "TRACK 01 MODE1/2352\n"
        "  TITLE \"First\"\n"
        "  ISRC \"USRC17607839\"\n"
        "  FLAGS DCP 4CH\n"
        "  REM REPLAYGAIN_TRACK_PEAK 0.988\n"
        "  PREGAP 00:02:00\n"
        "  INDEX 00 00:00:00\n"
        "  INDEX 01 00:02:00\n"
        "  INDEX 03 00:04:00\n"
        "  POSTGAP 75\n"
        "TRACK 02 AUDIO\n"
        "  ISRC GBAYE0000351\n"
        "  INDEX 01 01:00:00\n");
    ASSERT_NE(cd, nullptr);
    EXPECT_STREQ(cd_get_catalog(cd.get()), "1234567890123");
    EXPECT_STREQ(cd_get_cdtextfile(cd.get()), "disc.cdt");
    // An unquoted text ends at the first blank, so "Words" is lost.
    EXPECT_STREQ(cdtext_get(PTI_TITLE, cd_get_cdtext(cd.get())), "Some");
    // The backslashes stay in the text: an escaped quote does not end the string, but it is not
    // unescaped either.
    EXPECT_STREQ(cdtext_get(PTI_PERFORMER, cd_get_cdtext(cd.get())), "The \\\"Band\\\"");
    EXPECT_STREQ(rem_get(REM_DATE, cd_get_rem(cd.get())), "1999");
    EXPECT_STREQ(rem_get(REM_REPLAYGAIN_ALBUM_GAIN, cd_get_rem(cd.get())), "-6.50");
    // REM GENRE is a remark and does not fill the genre of the disc's texts.
    EXPECT_EQ(cdtext_get(PTI_GENRE, cd_get_cdtext(cd.get())), nullptr);

    const cue_track* t1 = cd_get_track(cd.get(), 1);
    EXPECT_EQ(name_of(t1), "single quoted.wav");
    EXPECT_EQ(track_get_mode(t1), MODE_MODE1_RAW);
    EXPECT_STREQ(cdtext_get(PTI_TITLE, track_get_cdtext(t1)), "First");
    // A quoted ISRC lands in the track's texts and leaves the ISRC field null; the unquoted one of
    // track 2 fills that field.
    EXPECT_STREQ(cdtext_get(PTI_UPC_ISRC, track_get_cdtext(t1)), "USRC17607839");
    EXPECT_EQ(track_get_isrc(t1), nullptr);
    EXPECT_TRUE(track_is_set_flag(t1, FLAG_COPY_PERMITTED));
    EXPECT_TRUE(track_is_set_flag(t1, FLAG_FOUR_CHANNEL));
    EXPECT_FALSE(track_is_set_flag(t1, FLAG_PRE_EMPHASIS));
    EXPECT_STREQ(rem_get(REM_REPLAYGAIN_TRACK_PEAK, track_get_rem(t1)), "0.988");
    EXPECT_EQ(track_get_zero_pre(t1), 150);
    // POSTGAP 75 has no colons and counts as 75 frames.
    EXPECT_EQ(track_get_zero_post(t1), 75);
    EXPECT_EQ(track_get_start(t1), 150);
    // Indexes 0..n, each the pre-gap plus the time less the start.
    EXPECT_EQ(track_get_nindex(t1), 4);
    // The sheet has no INDEX 02, yet number 3 needs slots 0 to 3, hence the count of 4. Index 3 is
    // 150 + 300 - 150 = 300.
    EXPECT_EQ(track_get_index(t1, 0), 150);
    EXPECT_EQ(track_get_index(t1, 1), 150);
    EXPECT_EQ(track_get_index(t1, 3), 300);
    EXPECT_EQ(track_get_index(t1, 4), -1);
    // Track 2 has no INDEX 00, so track 1 runs up to its INDEX 01 at frame 4500. The post-gap is
    // not taken off.
    EXPECT_EQ(track_get_length(t1), 4500 - 150);

    const cue_track* t2 = cd_get_track(cd.get(), 2);
    EXPECT_STREQ(track_get_isrc(t2), "GBAYE0000351");
    EXPECT_EQ(track_get_mode(t2), MODE_AUDIO);
    EXPECT_EQ(cdtext_is_empty(track_get_cdtext(t2)), 0);
    EXPECT_EQ(rem_is_emtpy(track_get_rem(t2)), 1);
    EXPECT_EQ(rem_is_emtpy(nullptr), 1);
    // One text type has two names: ISRC for a track (1) and UPC_EAN for the disc (0).
    EXPECT_STREQ(cdtext_get_key(PTI_UPC_ISRC, 1), "ISRC");
    EXPECT_STREQ(cdtext_get_key(PTI_UPC_ISRC, 0), "UPC_EAN");
}

TEST(CueSheetParse, TextsThatCannotBeParsedGiveNoDisc)
{
    // Keywords are case-sensitive, so the lower-case sheet fails as a whole. The last text breaks
    // off in its only INDEX, with no line end after it.
    for (const char* text : {"", "TITLE \"only a title\"\n", "file a.wav wave\ntrack 01 audio\nindex 01 00:00:00\n",
                             "FILE a.wav WAVE\nTRACK 01 AUDIO\n", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00"})
    {
        Disc cd;
        parse_reports(text, &cd);
        EXPECT_EQ(cd, nullptr) << text;
    }
    EXPECT_EQ(cue_parse_string(nullptr), nullptr);
}

TEST(CueSheetParse, BadLinesAreReportedWithTheirLineAndDropped)
{
    Disc cd;
    std::string reports = parse_reports("FILE a.wav WAVE\nTRACK 01 AUDIO\nBOGUS 12\nINDEX 01 00:00:00\n", &cd);
    ASSERT_NE(cd, nullptr);
    // Lines are counted from 1, and the bad one is the third.
    EXPECT_EQ(reports, "3: syntax error\n");
    // Slots 0 and 1: INDEX 01 after the bad line is still read.
    EXPECT_EQ(track_get_nindex(cd_get_track(cd.get(), 1)), 2);

    reports = parse_reports("TRACK 01 AUDIO\nINDEX 01 00:00:00\n", &cd);
    ASSERT_NE(cd, nullptr);
    // A missing FILE is reported, but the disc is kept.
    EXPECT_EQ(reports, "1: no file specified for track\n2: No file specified of track by USE_TARSA_FIX\n\n");
    reports = parse_reports("FILE a.wav WAVE\nFILE b.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", &cd);
    EXPECT_EQ(reports, "2: too many files specified\n\n");
    // Of two FILE lines the later one wins.
    EXPECT_EQ(name_of(cd_get_track(cd.get(), 1)), "b.wav");
}

TEST(CueSheetParse, NumbersBeyondAnIntMakeTheLineBad)
{
    // Each line follows a good INDEX 01 at frame 7, so a start of 7 means the line was dropped.
    // The limit is exact: 477218 x 4500 + 35 x 75 + 22 = 2147483647, and one more frame is
    // refused. Some numbers would look harmless after wrapping: 18446744073709551617 is 2^64 + 1,
    // which is 1 in 64 bits. Seconds may pass 59, so 00:61:00 is 61 x 75 = 4575, but frames may
    // not pass 74.
    struct Case {
        const char* line;
        int start;
    } cases[] = {
        {"INDEX 01 99999999999999999999999999999999", 7},
        {"INDEX 01 2147483647", 2147483647},
        {"INDEX 01 2147483648", 7},
        {"INDEX 01 477218:35:23", 7},  // MM x 4500 + SS x 75 + FF passes 2^31
        {"INDEX 01 477218:35:22", 2147483647},
        {"INDEX 01 999999:00:00", 7},
        {"INDEX 99999999999 00:00:00", 7},
        {"INDEX 01 00:02:4294967295", 7},
        {"INDEX 01 00:00:18446744073709551617", 7},
        {"INDEX 01 00:4294967296:00", 7},
        {"INDEX 01 00:00:75", 7},  // a second has 75 frames
        {"INDEX 01 00:00:74", 74},
        {"INDEX 01 00:61:00", 4575},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Disc cd;
        std::string reports =
            parse_reports(std::string("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 7\n") + c.line + "\n", &cd);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(track_get_start(cd_get_track(cd.get(), 1)), c.start);
        if (c.start == 7) {
            EXPECT_EQ(reports, "4: syntax error\n");
        }
    }
}

TEST(CueSheetParse, AHugeIndexNumberStopsAtTheLastIndexWithOneReport)
{
    // A steady clock, so setting the system time cannot upset the measurement.
    auto begun = std::chrono::steady_clock::now();
    Disc cd;
    std::string reports =
        parse_reports("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 999999999 00:01:00\n", &cd);
    // A billion appends would take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    ASSERT_NE(cd, nullptr);
    const cue_track* t = cd_get_track(cd.get(), 1);
    EXPECT_EQ(track_get_nindex(t), CUE_MAX_INDEXES);
    // No pre-gap and a start of 0 leave the line's own time, one second or 75 frames.
    EXPECT_EQ(track_get_index(t, 98), 75);
    // Exactly one report, however many indexes the number asks for.
    EXPECT_EQ(reports, "too many indexes\n");
}

TEST(CueSheetParse, TheTwoHundredthTrackReplacesTheLast)
{
    std::string sheet = "FILE a.wav WAVE\n";
    // Track i starts at frame i x 100, so a start tells which track it came from.
    for (int i = 1; i <= 200; i++)
        sheet += "TRACK " + std::to_string(i) + " AUDIO\nTITLE t" + std::to_string(i) + "\nINDEX 01 " +
                 std::to_string(i * 100) + "\n";
    Disc cd;
    std::string reports = parse_reports(sheet, &cd);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(reports, "too many tracks\n");
    ASSERT_EQ(cd_get_ntrack(cd.get()), 199);
    const cue_track* last = cd_get_track(cd.get(), 199);
    EXPECT_STREQ(cdtext_get(PTI_TITLE, track_get_cdtext(last)), "t200");
    EXPECT_EQ(track_get_start(last), 20000);
    // Track 198 keeps the end it got from track 199, 19900 - 19800 = 100; measured to track 200 it
    // would be 200.
    EXPECT_EQ(track_get_length(cd_get_track(cd.get(), 198)), 100);
}

TEST(CueSheetParse, StringsAreCutTo1023Bytes)
{
    // The long text is tried quoted as a file name and unquoted as a title. Both are cut, and the
    // lines after them still parse.
    std::string longest(3000, 'n');
    Disc cd = parse("FILE \"" + longest + "\" WAVE\nTRACK 01 AUDIO\nTITLE " + longest + "\nINDEX 01 0\n");
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(name_of(cd_get_track(cd.get(), 1)), std::string(1023, 'n'));
    EXPECT_EQ(std::string(cdtext_get(PTI_TITLE, track_get_cdtext(cd_get_track(cd.get(), 1)))), std::string(1023, 'n'));
}

TEST(CueSheetTimes, FramesAndMinutesSecondsFrames)
{
    // (3 x 60 + 2) x 75 = 13650.
    EXPECT_EQ(time_msf_to_frame(3, 2, 0), 13650);
    int m = 0, s = 0, f = 0;
    // 13649 is 181 seconds and 74 frames, so 3:01:74. The frames are also the return value.
    EXPECT_EQ(time_frame_to_msf(13649, &m, &s, &f), 74);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(msf_frame_to_msf(149, &m, &s, &f), 74);
    EXPECT_STREQ(time_frame_to_mmssff(13650), "03:02:00");
}

TEST(CueSheetRecords, DumpAndStreamParse)
{
    Disc cd = parse(kTwoTracks);
    testing::internal::CaptureStdout();
    cd_dump(cd.get());
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("Disc Info"), std::string::npos);
    EXPECT_NE(dump.find("Track 2 Info"), std::string::npos);

    // Opened for reading only, so the constant text is not written to despite the cast.
    FILE* stream = fmemopen(const_cast<char*>(kTwoTracks), std::strlen(kTwoTracks), "r");
    ASSERT_NE(stream, nullptr);
    Disc from_stream(cue_parse_file(stream));
    // The parser leaves the stream open for its caller to close. The disc is read afterwards, so
    // it must not depend on the stream.
    std::fclose(stream);
    ASSERT_NE(from_stream, nullptr);
    EXPECT_EQ(track_get_start(cd_get_track(from_stream.get(), 2)), 13650);
}

// Gives the comparison a device root to hold its audio files; the other tests need none.
class CueSheetPeerTest : public DeviceRootTest {};

// The sheet imported into a FLAC file by metaflac, whose CUESHEET block gives
// every track's offset in samples (588 per frame).
TEST_F(CueSheetPeerTest, StartsAndLengthsMatchMetaflacsCuesheetBlock)
{
    if (!tool_exists("metaflac") || !tool_exists("sox") || !tool_exists("flac"))
        GTEST_SKIP() << "sox, flac and metaflac are needed";
    const std::string dir = root.host("/nand2");
    ASSERT_TRUE(make_three_tone_image(dir + "/img.wav"));
    ASSERT_EQ(run_tool({"flac", "-s", "-f", dir + "/img.wav", "-o", dir + "/img.flac"}).status, 0);
    const std::string sheet = three_tone_sheet("img.flac");
    root.write("/nand2/img.cue", sheet);
    ASSERT_EQ(run_tool({"metaflac", "--import-cuesheet-from=" + dir + "/img.cue", dir + "/img.flac"}).status, 0);
    ToolResult listed = run_tool({"metaflac", "--list", "--block-type=CUESHEET", dir + "/img.flac"});
    ASSERT_EQ(listed.status, 0);

    // Track offsets and each track's index-01 offset.
    std::vector<long> track_offsets;
    std::vector<long> index1_offsets;
    std::istringstream lines(listed.out);
    // metaflac prints an index's offset before its number, so the offset waits here until the
    // number shows whether it is index 1.
    long pending_offset = -1;
    // Tracks and indexes both have an "offset: " line; this tells which of the two is being read.
    bool in_index = false;
    for (std::string line; std::getline(lines, line);) {
        std::string trimmed = line.substr(line.find_first_not_of(' '));
        if (trimmed.rfind("track[", 0) == 0) {
            in_index = false;
        } else if (trimmed.rfind("index[", 0) == 0) {
            in_index = true;
        } else if (trimmed.rfind("offset: ", 0) == 0) {
            long offset = std::stol(trimmed.substr(8));
            if (in_index) {
                pending_offset = offset;
            } else {
                track_offsets.push_back(offset);
                // Keeps both lists the same length. The 0 stays for an entry without index 1, such
                // as the lead-out.
                index1_offsets.push_back(0);
            }
        } else if (in_index && trimmed == "number: 1") {
            index1_offsets.back() = pending_offset;
        }
    }
    ASSERT_EQ(track_offsets.size(), 4u);  // with the lead-out
    // 117600 / 588 is frame 200, where track 2's pre-gap begins; 14700 / 588 is the 25 frames from
    // there to its index 1.
    EXPECT_EQ(track_offsets[1], 117600);
    EXPECT_EQ(index1_offsets[1], 14700);

    ToolResult exported = run_tool({"metaflac", "--export-cuesheet-to=-", dir + "/img.flac"});
    ASSERT_EQ(exported.status, 0);
    // The sheet written here and the one metaflac writes back have to give the same times.
    for (const std::string& text : {sheet, exported.out}) {
        Disc cd;
        parse_reports(text, &cd);
        ASSERT_NE(cd, nullptr);
        ASSERT_EQ(cd_get_ntrack(cd.get()), 3);
        for (int i = 0; i < 3; i++) {
            const cue_track* t = cd_get_track(cd.get(), i + 1);
            // metaflac counts index offsets from their track, so the two are added: 117600 + 14700
            // = 132300 samples, or frame 225.
            EXPECT_EQ(track_get_start(t) * 588L, track_offsets[i] + index1_offsets[i]) << i;
            // A track ends where the next one's offset lies, pre-gap included. The last has length
            // 0, since a sheet does not say where the file ends.
            if (i < 2)
                EXPECT_EQ((track_get_start(t) + track_get_length(t)) * 588L, track_offsets[i + 1]) << i;
            else
                EXPECT_EQ(track_get_length(t), 0);
        }
        // metaflac's FILE line names the type FLAC: a bad line, so no name.
        EXPECT_EQ(name_of(cd_get_track(cd.get(), 1)), text == sheet ? "img.flac" : "(none)");
    }
}
