/*
 * Checks how LRC files, Lyrics3 tags and ID3v2 lyric frames end up in the two lyric stores, the
 * timed rows and the untimed lines. A typical test writes bytes under the device root, runs
 * LRC_Check, Lyrics3_Check or ID3v2_Check on the track path, then compares the return value and
 * the store with what it expects. Inputs come from external tools where they can make them and are
 * built by hand where exact bytes matter. The stores, the metadata cache and the display language
 * are shared state, so they are reset around tests, and between sources where an earlier result
 * could show through.
 */
#include "library/lyrics/lyrics_sources.h"

#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_process.h"
#include "library/metadata/mdp_metadata.h"
#include "system/settings/setting.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Offers two ways in: parse_text hands text straight to the parser, while lrc_rows_of goes through
// a file and LRC_Check, so name lookup and decoding are covered too.
class LyricsSourcesTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The same three resets run before and after a test, so neither state left by an earlier
        // suite nor state from here can leak into the next.
        lyrics_reset_stores();
        mdp_cached_metadata_clear();
        setting_SetDisplayLanguage(0, 0);
    }
    void TearDown() override
    {
        lyrics_reset_stores();
        mdp_cached_metadata_clear();
        setting_SetDisplayLanguage(0, 0);
    }

    // Parses one UTF-8 text as LRC through the text store.
    LyricRows parse_text(const std::string& utf8, bool strip = false)
    {
        lyrics_common_init();
        std::u16string u = lyrics_utf16(utf8);
        // Sizes are in bytes while u counts 16-bit units, so "ab" needs 4. The buffer has to exist
        // before the copy below.
        lyrics_common_alloc_buffer(static_cast<int>(u.size() * 2));
        std::memcpy(Lyrics_Buffer, u.data(), u.size() * 2);
        Lyrics_Buffer_Size = static_cast<int>(u.size() * 2);
        lyrics_common_sync_parse_lyrics(LYRICS_TEXT_LRC);
        // The rows are read only after the buffer is cleared, so they must live in the store and
        // not depend on the buffer.
        lyrics_common_clearbuffer();
        return lyrics_sync_rows(strip);
    }

    // Puts an LRC file beside the track and returns the rows with their line ends stripped; result
    // receives the return value of LRC_Check when it is not null. Tests call this repeatedly
    // without a store reset and expect only the new file's rows.
    LyricRows lrc_rows_of(const std::string& track, const std::string& lrc_bytes, int* result = nullptr)
    {
        lyrics_common_init();
        // Keeps everything up to the last dot, so "/sd/Music/song.flac" gives
        // "/sd/Music/song.LRC". A dot in a directory name counts as well: "/sd/My.Music/track"
        // gives "/sd/My.LRC".
        std::string lrc = track.substr(0, track.rfind('.') + 1) + "LRC";
        root.write(lrc, lrc_bytes);
        root.write(track, "audio");
        int r = LRC_Check(track.c_str());
        if (result != nullptr)
            *result = r;
        return lyrics_sync_rows(true);
    }
};

const char* const kLrc = lyrics_sample_lrc();

TEST_F(LyricsSourcesTest, LrcFileAgreesWithPythonsParse)
{
    LyricRows python = python_lrc_rows(kLrc);
    // Two empty lists would agree, so the reference list must hold something before the comparison
    // means anything.
    ASSERT_FALSE(python.empty());
    int result = 0;
    LyricRows ours = lrc_rows_of("/sd/Music/song.flac", kLrc, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ours, python);
}

TEST_F(LyricsSourcesTest, StampsReadAsMinutesSecondsAndHundredths)
{
    // Expected times are minutes * 60000 + seconds * 1000 + the fraction: [01:23.45] is 60000 +
    // 23000 + 450 = 83450, and a lone fraction digit counts as tenths, so .4 adds 400. A malformed
    // stamp yields no row and its text is lost, but parsing goes on to the next good stamp. Stamps
    // in a row share the text that follows them.
    struct Case {
        const char* text;
        LyricRows expected;
    } cases[] = {
        {"[01:23.45]x", {{83450, "x"}}},
        {"[01:23]x", {{83000, "x"}}},
        {"[01:23.4]x", {{83400, "x"}}},
        {"[1:23.45]x", {{83450, "x"}}},  // one-digit minutes
        {"[1:23]x", {{83000, "x"}}},     // three digits: m:ss
        {"[123:45.67]x", {{7425670, "x"}}},
        {"[5]x", {}},
        {"[12]x", {}},
        {"[12]x[00:01.00]y", {{1000, "y"}}},
        {"[01:23.456789012345678]x", {{83450, "x"}}},  // digits past the twelfth dropped
        {"[00:01.00][00:02.00]x", {{1000, "x"}, {2000, "x"}}},
        {"[00:0a]x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_text(c.text), c.expected) << c.text;
}

TEST_F(LyricsSourcesTest, TitleTagsLongTextsAndFullTimesFollowTheTextRules)
{
    // The title tag makes no row. Stripping is off here, so the line end stays part of the first
    // text.
    EXPECT_EQ(parse_text("[ti:Song]\r\n[00:05.00]First\r\n[00:10.00]Second"),
              (LyricRows{{5000, "First\r\n"}, {10000, "Second"}}));

    // A text of 200 letters is cut to its first 127 and not dropped or split over several rows.
    std::string long_text(200, 'a');
    LyricRows rows = parse_text("[00:01.00]" + long_text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, std::string(127, 'a'));

    lyrics_status.config.max_line_num = 4;  // two texts a time
    // Three texts share the time 1000; the third is dropped and does not replace an earlier one.
    EXPECT_EQ(parse_text("[00:01.00]a\n[00:01.00]b\n[00:01.00]c\n"),
              (LyricRows{{1000, "a\n"}, {1000, "b\n"}}));
}

TEST_F(LyricsSourcesTest, LrcFileIsFoundWhateverTheCaseOfItsName)
{
    // FAT storage: the name's case does not matter.
    struct Case {
        const char* track;
        const char* lrc;
    } cases[] = {
        {"/sd/Music/lower.flac", "/sd/Music/lower.lrc"},
        {"/sd/Music/mixed.flac", "/sd/Music/mixed.Lrc"},
        {"/sd/Music/Upper.mp3", "/sd/Music/uPPER.LRC"},
        {"/sd/Music/exact.mp3", "/sd/Music/exact.LRC"},
    };
    for (const Case& c : cases) {
        root.write(c.lrc, "[00:01.00]found");
        // LRC_Check is called directly because lrc_rows_of would write the name with an upper-case
        // LRC. The track itself is not created, so the lookup must work from its name alone.
        lyrics_common_init();
        EXPECT_EQ(LRC_Check(c.track), 1) << c.lrc;
        EXPECT_EQ(lyrics_sync_rows(true), (LyricRows{{1000, "found"}})) << c.lrc;
    }
    // The exact name wins over another case of it.
    root.write("/sd/Music/both.LRC", "[00:01.00]exact");
    // The different stamps tell which file was read. This needs a host file system that keeps both
    // names apart; otherwise the second write would replace the first.
    root.write("/sd/Music/both.lrc", "[00:02.00]other");
    lyrics_common_init();
    EXPECT_EQ(LRC_Check("/sd/Music/both.flac"), 1);
    EXPECT_EQ(lyrics_sync_rows(true), (LyricRows{{1000, "exact"}}));
    lyrics_common_init();
    EXPECT_EQ(LRC_Check("/sd/Music/none.flac"), 0);
    // A missing directory gives the same 0 as a missing file.
    EXPECT_EQ(LRC_Check("/sd/Nowhere/none.flac"), 0);
}

TEST_F(LyricsSourcesTest, LrcNameReplacesWhatFollowsTheLastDot)
{
    root.write("/sd/My.LRC", "[00:01.00]found");
    // The only dot is in the directory name, so the file looked for is "/sd/My.LRC", outside that
    // directory.
    EXPECT_EQ(lrc_rows_of("/sd/My.Music/track", "[00:01.00]found").size(), 1u);
    lyrics_common_init();
    EXPECT_EQ(LRC_Check("/sd/NoDotAnywhere/track"), 0);
    EXPECT_EQ(LRC_Check("/sd/Music/missing.flac"), 0);
    // Starts at -1 so that the 0 below has to come from LRC_Check: a file that exists but has no
    // stamps counts as no lyrics.
    int result = -1;
    EXPECT_TRUE(lrc_rows_of("/sd/Music/plain.flac", "no stamps here\n", &result).empty());
    EXPECT_EQ(result, 0);
}

TEST_F(LyricsSourcesTest, EveryEncodingOfTheSameLyricsGivesTheSameList)
{
    // Text in a code page carries no mark of its encoding, so each is paired with the display
    // language under which it must be read. UTF-8 and CP1252 share language 0, so there the bytes
    // themselves must tell the two apart.
    struct Case {
        const char* codepage;  // nullptr: UTF-8
        int language;
        std::string text;
    } cases[] = {
        {nullptr, 0, "Café — こんにちは"},
        {"CP1252", 0, "Café déjà vu"},
        {"CP932", 8, "こんにちは世界"},
        {"CP949", 1, "안녕하세요"},
        {"CP936", 11, "你好世界"},
        {"CP1251", 10, "Привет мир"},
        {"CP1250", 2, "Příliš žluťoučký"},
        {"CP950", 12, "歡迎光臨"},
        {"CP874", 15, "สวัสดีครับ"},
        {"CP1255", 16, "שלום עולם"},
    };
    for (const Case& c : cases) {
        const std::string lrc = "[00:01.00]" + c.text + "\r\n[00:02.50]" + c.text + " 2\r\n";
        const LyricRows expected = {{1000, c.text}, {2500, c.text + " 2"}};
        // Must precede the read, because the language takes part in choosing the decoder.
        setting_SetDisplayLanguage(c.language, 0);
        std::vector<std::string> variants;
        if (c.codepage == nullptr) {
            // The same text is tried as bare UTF-8, as UTF-8 with a mark and as UTF-16 with a
            // mark, and all three must give equal rows.
            variants.push_back(lrc);
            variants.push_back("\xEF\xBB\xBF" + lrc);
            ToolResult utf16 = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16"}, lrc);
            ASSERT_EQ(utf16.status, 0);
            // iconv chooses the byte order for plain "UTF-16", so this makes sure the variant
            // really is little-endian with its mark.
            ASSERT_EQ(utf16.out.substr(0, 2), "\xFF\xFE");
            variants.push_back(utf16.out);
        } else {
            ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", c.codepage}, lrc);
            ASSERT_EQ(r.status, 0) << c.codepage;
            variants.push_back(r.out);
        }
        for (const std::string& bytes : variants)
            EXPECT_EQ(lrc_rows_of("/sd/Music/enc.mp3", bytes), expected) << (c.codepage ? c.codepage : "UTF-8");
    }
    // iconv writes no mark for UTF-16BE, so it is added by hand. A big-endian LRC file is expected
    // to be refused, unlike big-endian text in ID3v2 frames.
    ToolResult be = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16BE"}, "[00:01.00]text\r\n");
    int result = -1;
    EXPECT_TRUE(lrc_rows_of("/sd/Music/be.mp3", "\xFE\xFF" + be.out, &result).empty());
    EXPECT_EQ(result, 0);
}

// An MP3 made by lame with `tail` appended, then ID3v1 added by id3v2.
std::string mp3_with_tail(const DeviceRoot& root, const std::string& device_path, const std::string& tail)
{
    // With --id3v2-only lame adds no ID3v1 tag of its own, which would otherwise sit in front of
    // the tail.
    std::string mp3 = read_file(mdp_lame("lyrics-plain.mp3", 1, 44100, 1, {"--id3v2-only"}));
    root.write(device_path, mp3 + tail);
    ToolResult r = run_tool({"id3v2", "-1", "-t", "T", root.host(device_path)});
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 0) << r.err;
    return root.read(device_path);
}

// Builds a Lyrics3 version 2 tag: the start word, the fields, a six-digit block size and the end
// word. The ind argument holds flags: the first digit says that lyrics are present, the second
// that they carry stamps.
std::string lyrics3_v2(const std::string& ind, const std::string& lyrics)
{
    // A field is its id, a five-digit data size and the data, so "Album" becomes "EAL00005Album".
    auto field = [](const std::string& id, const std::string& data) {
        char size[6];
        std::snprintf(size, sizeof size, "%05zu", data.size());
        return id + size + data;
    };
    std::string block = "LYRICSBEGIN" + field("IND", ind) + field("EAL", "Album") + field("LYR", lyrics);
    char size[7];
    // The size runs from LYRICSBEGIN to the end of the last field, without these digits or the end
    // word. With ind "100" and lyrics "Hello" it is 11 + 11 + 13 + 13 = 48, written 000048.
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return block + size + "LYRICS200";
}

TEST_F(LyricsSourcesTest, Lyrics3TagsBehindAnMp3AndItsId3v1Tag)
{
    // Version 1: the text up to "LYRICSEND".
    std::string file = mp3_with_tail(root, "/sd/v1.mp3", "LYRICSBEGIN[00:01.00]One\r\n[00:02.00]Two\r\nLYRICSEND");
    // An ID3v1 tag fills the last 128 bytes. Were it absent, the checks below would not be testing
    // a tag in front of it.
    ASSERT_EQ(file.substr(file.size() - 128, 3), "TAG");
    EXPECT_EQ(Lyrics3_Check("/sd/v1.mp3"), 1);
    EXPECT_EQ(lyrics_sync_rows(true), (LyricRows{{1000, "One"}, {2000, "Two"}}));

    lyrics_reset_stores();
    mp3_with_tail(root, "/sd/v2s.mp3", lyrics3_v2("110", "[00:03.00]Stamped\r\n"));
    EXPECT_EQ(Lyrics3_Check("/sd/v2s.mp3"), 1);
    EXPECT_EQ(lyrics_sync_rows(true), (LyricRows{{3000, "Stamped"}}));
    EXPECT_EQ(lyrics_process_get_has_timeinfo(), 1);

    lyrics_reset_stores();
    // With the second flag at 0 the text goes to the untimed lines and the timed list stays empty.
    mp3_with_tail(root, "/sd/v2u.mp3", lyrics3_v2("100", "Plain one\r\nPlain two"));
    EXPECT_EQ(Lyrics3_Check("/sd/v2u.mp3"), 1);
    EXPECT_TRUE(lyrics_sync_rows().empty());
    EXPECT_EQ(lyrics_process_get_has_timeinfo(), 0);
    EXPECT_EQ(lyrics_unsync_lines(), (std::vector<std::string>{"Plain one", "Plain two"}));

    lyrics_reset_stores();
    mp3_with_tail(root, "/sd/none.mp3", "");
    EXPECT_EQ(Lyrics3_Check("/sd/none.mp3"), 0);
}

TEST_F(LyricsSourcesTest, Lyrics3FieldsThatRunPastTheBlockEndTheWalk)
{
    struct Case {
        std::string block_fields;
        int expected;
    } cases[] = {
        {"IND00003100LYR00005Hello", 1},
        {"IND00003100EAL0000xAlbumLYR00005Hello", 0},  // size not five digits
        {"IND00003100EAL99999AlbumLYR00005Hello", 0},  // past the block
        {"IND00003100LYR00099Hello", 0},
        {"IND00003000LYR00005Hello", 0},               // lyrics flag not set
    };
    int n = 0;
    for (const Case& c : cases) {
        lyrics_reset_stores();
        // The ten spaces are part of the block, yet a size of 99 for LYR still overruns it, as
        // only 15 bytes follow that size.
        std::string block = "LYRICSBEGIN" + c.block_fields + std::string(10, ' ');
        char size[7];
        std::snprintf(size, sizeof size, "%06zu", block.size());
        std::string path = "/sd/f" + std::to_string(n++) + ".mp3";
        // Written by hand, without an encoder: filler, the tag, then 3 + 125 = 128 bytes standing
        // in for ID3v1.
        root.write(path, std::string(200, '\0') + block + size + "LYRICS200" + "TAG" + std::string(125, ' '));
        EXPECT_EQ(Lyrics3_Check(path.c_str()), c.expected) << c.block_fields;
    }
}

TEST_F(LyricsSourcesTest, Id3v2LyricFramesOfEveryEncodingReadAsMutagenWritesThem)
{
    // argv: path, frame (SYLT or USLT), ID3 version (3 or 4), text encoding 0-3.
    // Prints the texts mutagen reads back, one per line as hex of their UTF-8.
    const char* kScript = R"(
import sys
from mutagen.id3 import ID3, SYLT, USLT
path, frame, version, enc = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rows = [('First', 1000), ('Zweite Zeile \u00e4', 2500), ('Dritte' if enc == 0 else '\u4e09\u884c\u76ee', 4000)]
tag = ID3()
if frame == 'SYLT':
    tag.add(SYLT(encoding=enc, lang='eng', format=2, type=1, desc='', text=rows))
else:
    tag.add(USLT(encoding=enc, lang='eng', desc='', text='\n'.join(t for t, _ in rows)))
tag.save(path, v2_version=version)
back = ID3(path)
if frame == 'SYLT':
    texts = [text for text, _ in back.getall('SYLT')[0].text]
else:
    texts = back.getall('USLT')[0].text.split('\n')
for text in texts:
    print(text.encode('utf-8').hex())
)";
    // Version 3 is paired only with encodings 0 and 1, the two that ID3v2.3 defines. Encoding 0 is
    // Latin-1, which cannot hold the third row's CJK text, so the script uses a plain word there.
    struct Case {
        const char* frame;
        int version, encoding;
    } cases[] = {
        {"SYLT", 3, 0}, {"SYLT", 3, 1}, {"SYLT", 4, 0}, {"SYLT", 4, 1}, {"SYLT", 4, 2}, {"SYLT", 4, 3},
        {"USLT", 3, 0}, {"USLT", 3, 1}, {"USLT", 4, 0}, {"USLT", 4, 1}, {"USLT", 4, 2}, {"USLT", 4, 3},
    };
    const std::string mp3 = read_file(mdp_lame("lyrics-plain.mp3", 1, 44100, 1, {"--id3v2-only"}));
    // Must match the times in the script's rows, in the same order.
    const uint32_t times[] = {1000, 2500, 4000};
    for (const Case& c : cases) {
        const std::string name = std::string(c.frame) + " v2." + std::to_string(c.version) + " encoding " +
                                 std::to_string(c.encoding);
        lyrics_reset_stores();
        // All cases reuse one path, so metadata cached for the previous file must not answer for
        // the new one.
        mdp_cached_metadata_clear();
        const std::string path = "/sd/lyrics.mp3";
        // Restores the untagged MP3, so no frame from the previous case is left in it.
        root.write(path, mp3);
        std::istringstream in(mdp_python(kScript, {root.host(path), c.frame, std::to_string(c.version),
                                                   std::to_string(c.encoding)}));
        std::vector<std::string> texts;
        std::string line;
        while (std::getline(in, line)) {
            std::string text;
            // Two hex digits make one byte, so "c3a4" becomes the two UTF-8 bytes of one letter.
            // Hex keeps the text intact whatever the output encoding of Python is.
            for (size_t i = 0; i + 1 < line.size(); i += 2)
                text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            texts.push_back(text);
        }
        // Also keeps the index into times below within its three entries.
        ASSERT_EQ(texts.size(), 3u) << name;
        EXPECT_EQ(ID3v2_Check(path.c_str()), 1) << name;
        if (std::string(c.frame) == "SYLT") {
            LyricRows expected;
            for (size_t i = 0; i < texts.size(); ++i)
                expected.emplace_back(times[i], texts[i]);
            EXPECT_EQ(lyrics_sync_rows(), expected) << name;
        } else {
            EXPECT_EQ(lyrics_unsync_lines(), texts) << name;
        }
    }
}

TEST_F(LyricsSourcesTest, Id3v2Utf16TextWithABigEndianMarkReadsInItsOrder)
{
    // UTF-16 with the mark FE FF, as some taggers write it (mutagen writes FF FE).
    auto be = [](const std::string& ascii) {
        std::string out = "\xFE\xFF";
        for (char ch : ascii)
            out += std::string(1, '\0') + ch;
        return out;
    };
    // The length is given because a string built from a plain literal would end at the first zero
    // byte.
    const std::string nul2("\0\0", 2);
    // The literal is split after \x01 because the e of "eng" would otherwise be read as another
    // hex digit. An empty description, just a mark and a terminator, comes before the text.
    const std::string uslt = id3v2_frame(3, "USLT", std::string("\x01" "eng", 4) + be("") + nul2 + be("One\nTwo"));
    // The two bytes after the language are the time format, milliseconds, and the content type,
    // lyrics. Each text then has its own mark, a two-byte terminator and a four-byte time.
    const std::string sylt = id3v2_frame(3, "SYLT", std::string("\x01" "eng\x02\x01", 6) + be("") + nul2 + be("Up") + nul2 +
                                                        be32(1000) + be("Down") + nul2 + be32(2000));
    const std::string mp3 = lyrics_plain_mp3();
    root.write("/sd/be-uslt.mp3", id3v2_tag(3, uslt) + mp3);
    EXPECT_EQ(ID3v2_Check("/sd/be-uslt.mp3"), 1);
    EXPECT_EQ(lyrics_unsync_lines(), (std::vector<std::string>{"One", "Two"}));
    lyrics_reset_stores();
    mdp_cached_metadata_clear();
    root.write("/sd/be-sylt.mp3", id3v2_tag(3, sylt) + mp3);
    EXPECT_EQ(ID3v2_Check("/sd/be-sylt.mp3"), 1);
    EXPECT_EQ(lyrics_sync_rows(), (LyricRows{{1000, "Up"}, {2000, "Down"}}));
}

TEST_F(LyricsSourcesTest, Id3v2UnsynchronisedTextStopsBeforeATrailingNote)
{
    std::string mp3 = read_file(mdp_lame("lyrics-plain.mp3", 1, 44100, 1, {"--id3v2-only"}));
    root.write("/sd/uslt.mp3", mp3);
    // The description before the first colon is empty and the language follows the last one; the
    // text between may hold colons itself.
    ToolResult r = run_tool({"mid3v2", "--USLT", ":Hello\nencoding: UTF-8:eng", root.host("/sd/uslt.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ID3v2_Check("/sd/uslt.mp3"), 1);
    EXPECT_EQ(lyrics_process_get_has_timeinfo(), 0);
    // The closing "encoding: UTF-8" line is cut off, leaving the six units of "Hello\n", 12 bytes.
    EXPECT_EQ(Lyrics_Buffer_Size, 12);
    EXPECT_EQ(lyrics_utf8(Lyrics_Buffer, Lyrics_Buffer_Size / 2), "Hello\n");
    EXPECT_EQ(lyrics_unsync_lines(), (std::vector<std::string>{"Hello"}));

    lyrics_reset_stores();
    mdp_cached_metadata_clear();
    root.write("/sd/offset.mp3", mp3);
    // A first line that merely looks like such a note must stay.
    r = run_tool({"mid3v2", "--USLT", ":Offset: 200 stays\nline two:eng", root.host("/sd/offset.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ID3v2_Check("/sd/offset.mp3"), 1);
    EXPECT_EQ(lyrics_unsync_lines(), (std::vector<std::string>{"Offset: 200 stays", "line two"}));

    lyrics_reset_stores();
    mdp_cached_metadata_clear();
    root.write("/sd/nolyrics.mp3", mp3);
    EXPECT_EQ(ID3v2_Check("/sd/nolyrics.mp3"), 0);
}

TEST_F(LyricsSourcesTest, OversizedLyricsAreBoundedBeforeTheyAreStored)
{
    // The synchronised list keeps its first 4096 times and the unsynchronised
    // text its first 4096 lines; a lyrics file or frame above 1 MiB is no
    // lyrics at all (each stored time takes 3 KB, so a few MB of stamps would
    // take gigabytes).
    std::string many;
    std::string lines;
    for (int i = 0; i < 5000; ++i) {
        char stamp[16];
        // Here i counts tenths of a second: 605 gives [01:00.50], which is 60500 ms, so the time
        // of row i is i * 100.
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", i / 600, i / 10 % 60, i % 10 * 10);
        many += std::string(stamp) + "L\n";
        lines += "l\n";
    }
    int r = 0;
    LyricRows rows = lrc_rows_of("/sd/many.flac", many, &r);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(rows.size(), 4096u);
    // Rows 0 to 4095 are kept, so the last one is at 409500 ms; it is the tail that is dropped.
    EXPECT_EQ(rows.back().first, 4095u * 100);
    // The stamped line adds 12 bytes to 1 MiB of spaces, just over the limit, so even its good
    // stamp is not read.
    rows = lrc_rows_of("/sd/huge.flac", "[00:01.00]L\n" + std::string(1 << 20, ' '), &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(rows.empty());

    const std::string frames = mpeg_frames(8);
    // The five bytes are encoding 0, the language and the terminator of an empty description; the
    // explicit length keeps the zero bytes.
    auto uslt = [](const std::string& text) { return id3v2_frame(3, "USLT", std::string("\0eng\0", 5) + text); };
    lyrics_reset_stores();
    root.write("/sd/lines.mp3", id3v2_tag(3, uslt(lines)) + frames);
    EXPECT_EQ(ID3v2_Check("/sd/lines.mp3"), 1);
    EXPECT_EQ(lyrics_unsync_lines().size(), 4096u);
    lyrics_reset_stores();
    mdp_cached_metadata_clear();
    root.write("/sd/long.mp3", id3v2_tag(3, uslt("words " + std::string(1 << 20, 'x'))) + frames);
    EXPECT_EQ(ID3v2_Check("/sd/long.mp3"), 0);
    EXPECT_TRUE(lyrics_unsync_lines().empty());
}

TEST_F(LyricsSourcesTest, DamagedSourcesGiveNoLyricsWithoutCrashing)
{
    std::string lrc = kLrc;
    std::string v2 = lyrics3_v2("110", "[00:03.00]Stamped\r\n");
    std::string tail = v2 + "TAG" + std::string(125, ' ');
    // A fixed seed makes the damage the same on each run, so a failing round can be repeated. The
    // unsigned arithmetic simply wraps.
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 200; ++round) {
        std::string a = lrc.substr(0, next() % lrc.size());
        std::string b = std::string(100, 'x') + tail;
        for (int k = 0; k < 4; ++k) {
            // The cut above can leave a empty. The index is then 0 and the mask 0, so the string's
            // terminator is left unchanged.
            a[next() % std::max<size_t>(a.size(), 1) % std::max<size_t>(a.size(), 1)] ^=
                a.empty() ? 0 : static_cast<char>(1u << (next() % 8));
            b[next() % b.size()] ^= static_cast<char>(1u << (next() % 8));
        }
        lyrics_reset_stores();
        root.write("/sd/d.LRC", a);
        // Every third round also loses 0 to 39 bytes from the end, which moves the tags away from
        // their usual distance to the end of the file.
        root.write("/sd/d.mp3", b.substr(0, b.size() - (round % 3 == 0 ? next() % 40 : 0)));
        // The results are not compared, since a flipped bit may leave the lyrics readable; a round
        // passes when both calls return.
        LRC_Check("/sd/d.mp3");
        Lyrics3_Check("/sd/d.mp3");
    }
    lyrics_reset_stores();
}

}  // namespace
