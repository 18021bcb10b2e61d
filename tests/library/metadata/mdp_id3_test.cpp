// ID3v1 and ID3v2 tags, against mutagen, lame, id3v2 and hand-made layouts.
#include "library/metadata/mdp_id3.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/library/metadata/mdp_id3_scripts.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Uses the reflected CRC-32 with polynomial EDB88320, the same variant as zlib's crc32 in the dump
// script; any other variant would make equal pictures compare as different. The register starts as
// all ones and is inverted at the end, so an empty string gives 0.
uint32_t crc32_of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // One step per bit: 0u - (crc & 1) is all ones when the low bit is set and zero otherwise,
        // so the polynomial is xored in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Matches the script's "%08x" digit for digit: lower case, padded with zeros to eight places. The
// buffer holds those eight and the terminator. The fixed width also makes text order equal to
// numeric order, which the sort by CRC uses.
std::string hex8(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// mutagen's view of a file: "key value" lines; pictures and lyrics repeat.
struct Dump {
    // Holds the keys that occur once. A key printed twice would keep its last value.
    std::map<std::string, std::string> fields;
    std::vector<std::vector<std::string>> pictures;  // type, offset, size, crc
    std::vector<std::string> lyrics;                 // "uslt ENC", "sylt ENC"
};

// Runs the dump script on a host path, not a device path, and sorts its lines by key. Pictures and
// lyrics go to their own lists because a map would keep just one of each.
Dump mutagen_dump(const std::string& host_path)
{
    Dump dump;
    std::istringstream in(mdp_python(kMutagenDumpId3, {host_path}));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first space only, so "title Old Title" gives the key "title" and the value
        // "Old Title" whole. A line without a space becomes a key with an empty value.
        size_t space = line.find(' ');
        std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "picture") {
            std::istringstream words(value);
            // Four words are set up beforehand, so a short line leaves empty strings and the sort
            // in expect_matches can still index the CRC at [3].
            std::vector<std::string> w(4);
            words >> w[0] >> w[1] >> w[2] >> w[3];
            dump.pictures.push_back(w);
        } else if (key == "uslt" || key == "sylt") {
            dump.lyrics.push_back(line);
        } else {
            dump.fields[key] = value;
        }
    }
    return dump;
}

class MdpId3 : public DeviceRootTest {
protected:
    // CP1252 is the page for the 8-bit text in these tests; a test that needs another one opens it
    // itself and has to put this one back.
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }

    // Returns the path of the MP3, not its bytes. Tests work on copies (the scripts write to a
    // separate output, root.install makes a copy), so the source stays free of tags for the next
    // user.
    std::string plain_mp3() { return mdp_lame("mdp-plain.mp3", 1, 44100, 2, {"-b", "128", "--noreplaygain"}); }

    // Compares what the library read with what mutagen read from the same file. The file argument
    // must hold the bytes both sides saw, since picture offsets are resolved in it. Composer and
    // lyrics are not compared here; tests check those themselves.
    void expect_matches(const mdp_audio_metadata& record, const Dump& dump, const std::string& file, const std::string& what)
    {
        SCOPED_TRACE(what);
        // at() throws when a key is missing, so a dump script that printed nothing fails the test
        // instead of comparing empty strings. Absent numbers agree because the script prints the
        // record's own defaults: -1 for the year, 999 for track and disc.
        EXPECT_EQ(record.title, dump.fields.at("title"));
        EXPECT_EQ(record.artist, dump.fields.at("artist"));
        EXPECT_EQ(record.album, dump.fields.at("album"));
        EXPECT_EQ(record.genre, dump.fields.at("genre"));
        EXPECT_EQ(std::to_string(record.year), dump.fields.at("year"));
        EXPECT_EQ(std::to_string(record.track), dump.fields.at("track"));
        EXPECT_EQ(std::to_string(record.disc), dump.fields.at("disc"));
        // mutagen lists pictures by its own keys: compare them by their bytes.
        std::vector<std::vector<std::string>> mine;
        // A node either owns its bytes in data or, when data is null, only points into the file.
        // Both kinds are reduced to the same bytes here. An offset beyond the end of the file
        // makes substr throw, which also fails the test.
        for (const mdp_picture_entry* p = record.picture_tree; p != nullptr; p = p->next) {
            std::string bytes = p->data != nullptr ? std::string(reinterpret_cast<char*>(p->data), p->image_size)
                                                   : file.substr(p->file_offset, p->image_size);
            // As the dump: the offset only when the bytes stand in the file as they are.
            std::string offset = file.substr(p->file_offset, p->image_size) == bytes ? std::to_string(p->file_offset) : "-1";
            // Same four words in the same order as a "picture" line of the dump, so the rows can
            // be compared as plain vectors. The script searches for the first occurrence of the
            // bytes, so a fixture holding one picture twice would get the first offset for both.
            mine.push_back({std::to_string(p->image_type), offset, std::to_string(p->image_size), hex8(crc32_of(bytes))});
        }
        std::vector<std::vector<std::string>> theirs = dump.pictures;
        // Both sides are sorted by the CRC in column 3, which depends on neither side's listing
        // order. Type, offset and size still take part in the comparison afterwards.
        auto by_crc = [](const std::vector<std::string>& a, const std::vector<std::string>& b) { return a[3] < b[3]; };
        std::sort(mine.begin(), mine.end(), by_crc);
        std::sort(theirs.begin(), theirs.end(), by_crc);
        EXPECT_EQ(mine, theirs);
    }
};

// The lyric bodies in the file, as the writer encoded them.
std::string encoded(const std::string& utf8, int id3_encoding)
{
    // Indexed by the ID3 encoding byte, so id3_encoding must be 0 to 3. For 1 the little-endian
    // name is given explicitly, which makes iconv leave out the byte-order mark; callers that need
    // FF FE put it in front themselves.
    static const char* names[] = {"ISO-8859-1", "UTF-16LE", "UTF-16BE", "UTF-8"};
    ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", names[id3_encoding]}, utf8);
    return r.out;
}

// Checks each file twice: against mutagen's view, and against fixed values, so that a mistake
// shared by the dump and the library still shows.
TEST_F(MdpId3, every_frame_matches_mutagen_in_each_version_and_encoding)
{
    // Encodings 2 (UTF-16BE) and 3 (UTF-8) belong to ID3v2.4, so they are paired with version 4,
    // and 0 and 1 with version 3. Two of the cases also carry an ID3v1 tag beside the ID3v2 one.
    struct Case {
        int version, encoding;
        const char* v1;
    } cases[] = {{3, 0, "v1"}, {3, 1, "-"}, {4, 2, "-"}, {4, 3, "v1"}};
    for (const Case& c : cases) {
        // Gives each case its own file, for example /nand2/m31.mp3 for version 3 with encoding 1.
        std::string name = "/nand2/m" + std::to_string(c.version) + std::to_string(c.encoding) + ".mp3";
        mdp_python(kMutagenWriteId3, {plain_mp3(), root.host(name), std::to_string(c.version), std::to_string(c.encoding),
                                      mdp_jpeg(), mdp_png(), c.v1});
        std::string file = root.read(name);
        Dump dump = mutagen_dump(root.host(name));
        Record record = mdp_read(name, 0x1F7);
        expect_matches(*record, dump, file, name);
        // The script wrote "(17)", "2009-06-01" and "03/12": the genre number becomes its name,
        // the year keeps the leading four digits, and the track drops both the leading zero and
        // the total.
        EXPECT_STREQ(record->genre, "Rock");
        EXPECT_EQ(record->year, 2009);
        EXPECT_EQ(record->track, 3u);
        EXPECT_STREQ(record->composer, "Composer");
        EXPECT_STREQ(record->title, "Caf\xC3\xA9 Title");
        EXPECT_EQ(record->picture_is_encoded, 0);
        ASSERT_EQ(record->picture_count, 2);
        // Formats from the MIME types: the back cover is the PNG.
        for (const mdp_picture_entry* p = record->picture_tree; p != nullptr; p = p->next)
            EXPECT_EQ(p->image_format, p->image_type == 3 ? MDP_IMAGE_FORMAT_JPG : MDP_IMAGE_FORMAT_PNG);
        // The lyric locations hold the frames' bodies.
        // UTF-16 with a mark is recorded in the order the mark gave (mutagen writes FF FE).
        const int kEncodings[] = {MDP_ENCODING_ANSI, MDP_ENCODING_UTF16LE, MDP_ENCODING_UTF16BE, MDP_ENCODING_UTF8};
        EXPECT_EQ(record->unsync_lyrics.encoding, kEncodings[c.encoding]);
        // For encoding 1 this body has no mark, so the comparison holds only if the recorded
        // offset lies behind the FF FE that mutagen wrote.
        std::string body = encoded("line one\nline two", c.encoding);
        EXPECT_EQ(file.substr(record->unsync_lyrics.offset, body.size()), body) << name;
        // Only a lower bound, because the recorded size may take in bytes behind the text. The
        // text is 17 characters, so 17 bytes in Latin-1 or UTF-8 and 34 in UTF-16.
        EXPECT_GE(record->unsync_lyrics.size, static_cast<int>(body.size()));
        // Synchronised lyrics are taken in every encoding; their rows keep their marks.
        std::string hello = encoded("hello", c.encoding);
        if (c.encoding == 1)  // mutagen marks each UTF-16 entry with its own byte-order mark
            hello = "\xFF\xFE" + hello;
        EXPECT_EQ(file.substr(record->sync_lyrics.offset, hello.size()), hello) << name;
        // Encoding 1 stays plain UTF16 here, unlike the unsynchronised lyrics: the offset is in
        // front of the first mark, so the byte order still has to be taken from the rows.
        EXPECT_EQ(record->sync_lyrics.encoding, c.encoding == 1 ? MDP_ENCODING_UTF16 : kEncodings[c.encoding]) << name;
        // Without the composer flag the composer stays empty; without tags nothing but pictures.
        Record less = mdp_read(name, MDP_READ_TAGS);
        EXPECT_STREQ(less->composer, "");
        EXPECT_EQ(less->picture_count, 0);
        EXPECT_EQ(less->unsync_lyrics.offset, 0u);
    }
}

// Tags written by other programs than mutagen, including a file with nothing but an ID3v1 tag, are
// read by both sides and compared.
TEST_F(MdpId3, lame_and_id3v2_tool_tags_match_mutagen)
{
    // One tone serves both encoding cases; lame reads it and writes the tagged MP3 as its output.
    std::string wav = mdp_tone_wav(1, 44100, 2);
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // run on a copy of the plain MP3, or encode
        bool encode;
    } cases[] = {
        {"lame2.mp3", {"lame", "--quiet", "--tt", "T\xC3\xADtulo", "--ta", "Art", "--tl", "Alb", "--ty", "2001", "--tn", "3/12", "--tg", "Rock", "--id3v2-only", "--add-id3v2"}, true},
        {"lame1.mp3", {"lame", "--quiet", "--tt", "Title1", "--ta", "Art1", "--tl", "Alb1", "--ty", "1999", "--tn", "5", "--tg", "Jazz", "--id3v1-only"}, true},
        {"tool.mp3", {"id3v2", "-t", "Tool Title", "-a", "Tool Artist", "-A", "Tool Album", "-y", "1987", "-T", "7/9", "-g", "17", "--TPOS", "1/2", "--TCOM", "Tool Composer"}, false},
    };
    for (const Case& c : cases) {
        std::string device = std::string("/nand2/") + c.name;
        // A copy, because the file arguments are appended and the case itself is const. The order
        // matters for lame: input first, then output.
        std::vector<std::string> argv = c.argv;
        if (c.encode) {
            argv.push_back(wav);
            argv.push_back(root.host(device));
        } else {
            // The id3v2 tool changes its file in place, so it gets a copy and never the shared
            // plain MP3.
            root.install(device, plain_mp3());
            argv.push_back(root.host(device));
        }
        ToolResult r = run_tool(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        Dump dump = mutagen_dump(root.host(device));
        Record record = mdp_read(device, 0x1F7);
        expect_matches(*record, dump, root.read(device), c.name);
        // Two empty titles would also match each other, so this makes sure that a tag was really
        // read. The sampling rate does the same for the audio behind the tag.
        EXPECT_NE(record->title[0], '\0') << c.name;
        EXPECT_NE(record->sampling_rate, 0u);
    }
    // The file from the last case is still in place. It is read again because expect_matches
    // leaves the composer out, and because "-g 17" must come back as a name.
    Record tool = mdp_read("/nand2/tool.mp3", 0x1F7);
    EXPECT_STREQ(tool->composer, "Tool Composer");
    EXPECT_STREQ(tool->genre, "Rock");
}

TEST_F(MdpId3, mid3v2_lyrics_and_picture_in_utf8)
{
    root.install("/nand2/mid.mp3", plain_mp3());
    ToolResult r = run_tool({"/usr/bin/python3", "/usr/bin/mid3v2", "--USLT", "desc:Words \xC3\xA9:eng", "--picture",
                             mdp_jpeg() + ":cover:3:image/jpeg", "-t", "Mid Title", root.host("/nand2/mid.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = root.read("/nand2/mid.mp3");
    Dump dump = mutagen_dump(root.host("/nand2/mid.mp3"));
    Record record = mdp_read("/nand2/mid.mp3", 0x1F7);
    expect_matches(*record, dump, file, "mid3v2");
    // Must stop the test on failure, since the next line dereferences the first picture node.
    ASSERT_EQ(record->picture_count, 1);
    EXPECT_EQ(record->picture_tree->image_type, 3u);
    EXPECT_NE(record->unsync_lyrics.offset, 0u);
    std::string body = file.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size);
    // Searching for five adjacent ASCII bytes finds the word in Latin-1 or UTF-8, but not in
    // UTF-16, where a zero byte would stand between the letters.
    EXPECT_NE(body.find("Words"), std::string::npos);
}

// The script saves without padding, inserts the zeros over the whole body and writes a new header
// with flag 0x80 and the grown size. That size has 7 bits per byte: 300 would be 0, 0, 2, 44. The
// frame headers keep their old sizes, which therefore count the bytes after the zeros are taken
// out again.
TEST_F(MdpId3, unsynchronised_tag_pictures_in_memory_equal_mutagens)
{
    // mutagen writes an ID3v2.3 tag; the script unsynchronises its body.
    const char* unsync = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, APIC, TALB
from mutagen.id3._util import unsynch
src, out, jpeg, png = sys.argv[1:5]
data = open(src, "rb").read()
t = ID3()
t.add(TIT2(encoding=0, text="Unsync"))
t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=open(jpeg, "rb").read()))
t.add(APIC(encoding=0, mime="image/png", type=4, desc="b", data=open(png, "rb").read()))
t.add(TALB(encoding=0, text="After"))
open(out, "wb").write(data)
t.save(out, v2_version=3, padding=lambda info: 0)
raw = open(out, "rb").read()
size = ((raw[6] & 127) << 21) | ((raw[7] & 127) << 14) | ((raw[8] & 127) << 7) | (raw[9] & 127)
body = unsynch.encode(raw[10:10 + size])
n = len(body)
header = b"ID3\x03\x00\x80" + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
open(out, "wb").write(header + body + raw[10 + size:])
)PY";
    mdp_python(unsync, {plain_mp3(), root.host("/nand2/u.mp3"), mdp_jpeg(), mdp_png()});
    Dump dump = mutagen_dump(root.host("/nand2/u.mp3"));
    // Both entries are indexed below, so a missing picture has to end the test here.
    ASSERT_EQ(dump.pictures.size(), 2u);
    // The JPEG's bytes in the file are transformed, the small PNG's are not.
    EXPECT_TRUE(dump.pictures[0][1] == "-1" || dump.pictures[1][1] == "-1");
    // This mask contains both bits of the 0x41 used for the scan below. With its further bits set,
    // the pictures' bytes are loaded into memory.
    Record full = mdp_read("/nand2/u.mp3", 0xD5);
    expect_matches(*full, dump, root.read("/nand2/u.mp3"), "0xD5");
    // With this set, the bytes at file_offset may still contain inserted zeros, so a user of the
    // picture has to take data instead.
    EXPECT_EQ(full->picture_is_encoded, 1);
    EXPECT_NE(full->picture_tree->data, nullptr);
    // The total counts the picture bytes held in memory, here both nodes. For pictures left in the
    // file it stays 0, as the twenty MiB test shows.
    EXPECT_EQ(full->picture_total_size, full->picture_tree->image_size + full->picture_tree->next->image_size);
    // The tag scan takes the pictures' places without their bytes and reads
    // on to the end of the tag, as in a plain one.
    Record scan = mdp_read("/nand2/u.mp3", 0x41);
    ASSERT_EQ(scan->picture_count, 2);
    EXPECT_EQ(scan->picture_tree->data, nullptr);
    EXPECT_EQ(scan->picture_tree->next->data, nullptr);
    EXPECT_EQ(scan->picture_is_encoded, 1);
    EXPECT_STREQ(scan->title, "Unsync");
    EXPECT_STREQ(scan->album, "After");
}

// ID3v2.2 has three-letter frame names, and its picture frame carries a three-letter format in
// place of a MIME type. The tag is built by hand and mutagen's reading of it is the reference.
TEST_F(MdpId3, id3v22_tag_reads_as_mutagen_reads_it)
{
    std::string jpeg = read_file(mdp_jpeg());
    // Has no byte-order mark of its own; the TAL frame puts encoding byte 1 and FF FE in front.
    std::string utf16 = encoded("Two Two", 1);
    // Each body starts with its encoding byte. The strings are built with explicit lengths or
    // counts because a plain literal would end at its first zero byte.
    std::string frames = id3v22_frame("TT2", std::string(1, '\0') + "Old Title") +
                         id3v22_frame("TP1", std::string("\x01\xFF\xFE", 3) + encoded("Artist \xC3\xA9", 1)) +
                         id3v22_frame("TAL", std::string("\x01\xFF\xFE", 3) + utf16) +
                         id3v22_frame("TCO", std::string(1, '\0') + "(17)") + id3v22_frame("TRK", std::string(1, '\0') + "5/9") +
                         id3v22_frame("TYE", std::string(1, '\0') + "1999") +
                         id3v22_frame("PIC", std::string(1, '\0') + "JPG" + "\x03" + "desc" + std::string(1, '\0') + jpeg) +
                         id3v22_frame("ULT", std::string(1, '\0') + "eng" + std::string(1, '\0') + "sung words");
    std::string file = id3v2_tag(2, frames) + read_file(plain_mp3());
    root.write("/nand2/v22.mp3", file);
    Dump dump = mutagen_dump(root.host("/nand2/v22.mp3"));
    Record record = mdp_read("/nand2/v22.mp3", 0x1F7);
    expect_matches(*record, dump, file, "v2.2");
    EXPECT_STREQ(record->album, "Two Two");
    EXPECT_EQ(record->picture_tree->image_format, MDP_IMAGE_FORMAT_JPG);
    // The range must be exact: it starts behind the encoding byte, the language and the one zero
    // of the empty description, and covers the ten bytes of the text.
    EXPECT_EQ(file.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size), "sung words");
}

// One hand-made tag and what the record should hold after reading it. An empty string, year -1 and
// track 999 stand for a field that no frame filled.
struct FieldCase {
    const char* name;
    std::string tag;
    const char* title;
    const char* genre;
    int32_t year;
    uint32_t track;
    bool audio_found = true;  // the frames behind the tag
};

// Puts the encoding byte, Latin-1 unless given, in front of the text and adds no terminator. The
// text must already be in that encoding; nothing is converted.
std::string text_frame(int version, const char* id, const std::string& text, char encoding = '\0')
{
    return id3v2_frame(version, id, std::string(1, encoding) + text);
}

// Each row pins one parsing rule. "(17)" gives entry 17, Rock, while a bare "17" stays as text.
// "(200)" is past the list and gives nothing, and "(RX)" falls to entry 0, Blues. "12345" yields
// 1234, the first four digits. A track text without digits gives 0, which differs from the 999 of
// a missing frame.
TEST_F(MdpId3, frame_rules_on_hand_made_tags)
{
    const std::string mp3 = mpeg_frames(6);
    // Sizes are where the rows are subtle. The v2.3 extended header does not count its own four
    // bytes (4 + 6 = 10), the v2.4 one does (4 + 2 = 6). In the plain-integer row the frame body
    // is 7 + 193 = 200 bytes; the title ends at its zero byte, and the TRCK behind is not reached.
    // The 200 MiB row keeps only the ten-byte header of a small tag, so the frame claims far more
    // than the 15 bytes the tag has.
    const FieldCase cases[] = {
        {"utf16 without mark is little-endian from the first byte", id3v2_tag(3, text_frame(3, "TIT2", std::string("A\0B\0", 4), '\x01')), "AB", "", -1, 999},
        {"utf16 big-endian mark", id3v2_tag(3, text_frame(3, "TIT2", std::string("\xFE\xFF\0A\0B", 6), '\x01')), "AB", "", -1, 999},
        {"utf16be", id3v2_tag(4, text_frame(4, "TIT2", std::string("\0X", 2), '\x02')), "X", "", -1, 999},
        {"unknown encoding gives no text", id3v2_tag(3, text_frame(3, "TIT2", "abc", '\x07')), "", "", -1, 999},
        {"(17)", id3v2_tag(3, text_frame(3, "TCON", "(17)")), "", "Rock", -1, 999},
        {"(17)Rock", id3v2_tag(3, text_frame(3, "TCON", "(17)Rock")), "", "Rock", -1, 999},
        {"Rock", id3v2_tag(3, text_frame(3, "TCON", "Rock")), "", "Rock", -1, 999},
        {"(200)", id3v2_tag(3, text_frame(3, "TCON", "(200)")), "", "", -1, 999},
        {"(RX)", id3v2_tag(3, text_frame(3, "TCON", "(RX)")), "", "Blues", -1, 999},
        {"17", id3v2_tag(3, text_frame(3, "TCON", "17")), "", "17", -1, 999},
        {"year 12345", id3v2_tag(3, text_frame(3, "TYER", "12345")), "", "", 1234, 999},
        {"track 03/12", id3v2_tag(3, text_frame(3, "TRCK", "03/12")), "", "", -1, 3},
        {"track without digits", id3v2_tag(3, text_frame(3, "TRCK", "x")), "", "", -1, 0},
        {"title trimmed", id3v2_tag(3, text_frame(3, "TIT2", "  word  ")), "word", "", -1, 999},
        {"second frame overwrites", id3v2_tag(3, text_frame(3, "TIT2", "one") + text_frame(3, "TIT2", "two")), "two", "", -1, 999},
        {"v2.3 extended header of 6", id3v2_tag(3, be32(6) + std::string(6, '\0') + text_frame(3, "TIT2", "ext"), 0x40), "ext", "", -1, 999},
        {"v2.4 extended header", id3v2_tag(4, synchsafe(6) + std::string(2, '\x01') + text_frame(4, "TIT2", "ext4"), 0x40), "ext4", "", -1, 999},
        {"padding ends the walk", id3v2_tag(3, text_frame(3, "TIT2", "pad") + std::string(20, '\0') + text_frame(3, "TRCK", "4")), "pad", "", -1, 999},
        {"zero-size frame is passed over", id3v2_tag(3, id3v2_frame(3, "TALB", "") + text_frame(3, "TIT2", "after")), "after", "", -1, 999},
        {"frame above the tag size ends the walk", id3v2_tag(3, text_frame(3, "TIT2", "kept") + "TRCK" + be32(0x7FFFFFF) + std::string(2, '\0') + "\0" "5"), "kept", "", -1, 999},
        {"compressed frame skipped", id3v2_tag(4, id3v2_frame(4, "TIT2", std::string("\0zip", 4), 0x08) + text_frame(4, "TRCK", "6")), "", "", -1, 6},
        {"v2.4 data length indicator", id3v2_tag(4, id3v2_frame(4, "TIT2", synchsafe(4) + std::string("\0dli", 4), 0x01) + text_frame(4, "TRCK", "8")), "dli", "", -1, 8},
        {"v2.4 sizes as plain integers", id3v2_tag(4, "TIT2" + be32(200) + std::string(2, '\0') + std::string("\0plain\0", 7) + std::string(193, 'x') + text_frame(4, "TRCK", "9")), "plain", "", -1, 999},
        {"tag size beyond the file", std::string("ID3\x03\0\0", 6) + synchsafe(0xFFFFFFF) + text_frame(3, "TIT2", "big"), "big", "", -1, 999, false},
        {"200 MiB genre frame", id3v2_tag(3, "TCON" + be32(200u << 20) + std::string(2, '\0') + std::string("\0Jazz", 5)).substr(0, 10) + "TCON" + be32(200u << 20) + std::string(2, '\0') + std::string("\0Jazz", 5), "", "", -1, 999},
        {"bad version", std::string("ID3\x05\0\0", 6) + synchsafe(20) + text_frame(3, "TIT2", "v5"), "", "", -1, 999},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/nand2/t.mp3", c.tag + mp3);
        Record record = mdp_read("/nand2/t.mp3", 0x157);
        EXPECT_STREQ(record->title, c.title);
        EXPECT_STREQ(record->genre, c.genre);
        EXPECT_EQ(record->year, c.year);
        EXPECT_EQ(record->track, c.track);
        // The rate comes from the MPEG frames behind the tag, so it shows whether the reader found
        // the tag's end. With a tag size beyond the file there is nothing behind it and the rate
        // stays 0.
        EXPECT_EQ(record->sampling_rate, c.audio_found ? 44100u : 0u);
    }
}

// Damaged or refused frames must cost only themselves. A title frame follows each one, and reading
// it proves that the walk went on at the next frame.
TEST_F(MdpId3, picture_and_lyric_frame_limits)
{
    std::string jpeg = read_file(mdp_jpeg());
    // Builds the fixed front of a v2.3 picture frame: Latin-1, the MIME type with its terminator,
    // picture type 3. The caller supplies the description, its terminator and the picture, and can
    // leave out any of them to damage the frame.
    auto apic = [&](const std::string& desc_and_rest) {
        return id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + desc_and_rest);
    };
    struct Case {
        const char* name;
        std::string frames;
        int pictures;
        const char* title;  // a frame behind the damaged one
        uint32_t unsync_offset_delta;  // from the text start; 0 = not found
    } cases[] = {
        {"description without terminator", apic("no end") + text_frame(3, "TIT2", "behind"), 0, "behind", 0},
        {"mime without terminator", id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg") + text_frame(3, "TIT2", "behind"), 0, "behind", 0},
        {"empty picture", apic(std::string(1, '\0')) + text_frame(3, "TIT2", "behind"), 0, "behind", 0},
        {"good picture", apic(std::string(1, '\0') + jpeg) + text_frame(3, "TIT2", "behind"), 1, "behind", 0},
        {"sylt in mpeg frames refused", id3v2_frame(3, "SYLT", std::string("\0eng\x01\x01", 6) + "d" + std::string(1, '\0') + "abcdefgh") + text_frame(3, "TIT2", "behind"), 0, "behind", 0},
        {"uslt byte-order marks passed", id3v2_frame(3, "USLT", std::string("\x01" "eng\xFF\xFE\0\0", 8) + std::string("\xFF\xFE" "a\0b\0", 6)) + text_frame(3, "TIT2", "behind"), 0, "behind", 2},
        {"uslt encoding out of range", id3v2_frame(3, "USLT", std::string("\x05" "eng\0", 5) + "abc") + text_frame(3, "TIT2", "behind"), 0, "behind", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = id3v2_tag(3, c.frames) + mpeg_frames(4);
        root.write("/nand2/p.mp3", file);
        Record record = mdp_read("/nand2/p.mp3", 0x1D7);
        EXPECT_EQ(record->picture_count, c.pictures);
        EXPECT_STREQ(record->title, c.title);
        // Holds for every row: the one SYLT frame counts time in MPEG frames and is refused.
        // Offset 0 can mean "none" because a lyric body always lies behind a tag header.
        EXPECT_EQ(record->sync_lyrics.offset, 0u);
        // For the one row with lyrics the sum is 10 + 10 + 1 + 3 + 4 + 2 = 30. The last 2 is the
        // text's own FF FE, so the recorded range is just the four bytes of "ab" in UTF-16.
        if (c.unsync_offset_delta != 0) {
            // Text starts behind header, encoding, language and the UTF-16 descriptor (mark + terminator).
            EXPECT_EQ(record->unsync_lyrics.offset, 10u + 10u + 1u + 3u + 4u + c.unsync_offset_delta);
            // The mark passed over gives the order.
            EXPECT_EQ(record->unsync_lyrics.encoding, MDP_ENCODING_UTF16LE);
            EXPECT_EQ(file.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size), std::string("a\0b\0", 4));
        } else {
            EXPECT_EQ(record->unsync_lyrics.offset, 0u);
        }
    }
}

// Unsynchronised tags with the picture first, as taggers write them. The
// tag scan (the picture's place only) reads the texts behind the picture as
// the read with every flag does: an ID3v2.3 size counts the bytes after the
// unsynchronisation is taken out, so the picture is passed over through it;
// an ID3v2.4 size counts the bytes in the file, each frame unsynchronised on
// its own. Flag 0x02 marks each frame unsynchronised in a tag that is not.
// FF FE (a byte-order mark) and FF E0 are pairs that get a zero put in.
TEST_F(MdpId3, unsynchronised_tags_with_the_picture_first_keep_their_texts)
{
    const std::string jpeg = read_file(mdp_jpeg());
    // Without such a pair the tag would hold the picture unchanged and the test would prove
    // nothing about it. FF E0 becomes FF 00 E0 in the file, while the FF D8 that starts a JPEG
    // stays as it is.
    ASSERT_NE(jpeg.find("\xFF\xE0"), std::string::npos) << "the picture holds bytes the unsynchronisation changes";
    // The UTF-16 description is 14 bytes: mark 2, "front" 10, terminator 2. Its FF FE also gets a
    // zero put in, so the place where the picture begins in the file moves as well.
    struct Description {
        const char* name;
        std::string bytes;  // encoding byte, MIME type, picture type, description
    } descriptions[] = {
        {"Latin-1 description", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + "front" + std::string(1, '\0')},
        {"UTF-16 description", std::string(1, '\x01') + "image/jpeg" + std::string(1, '\0') + "\x03" +
                                   std::string("\xFF\xFE" "f\0r\0o\0n\0t\0\0\0", 14)},
    };
    struct Case {
        const char* name;
        int version;
        bool each_frame;
    } cases[] = {
        {"v2.3 tag unsynchronised", 3, false},
        {"v2.4 tag unsynchronised", 4, false},
        {"v2.3 frames flagged 0x02", 3, true},
        {"v2.4 frames flagged 0x02", 4, true},
    };
    for (const Description& d : descriptions) {
        // The album has FF E0 inside Latin-1 text, so a text frame is changed by the
        // unsynchronisation too. Read correctly it is ÿà, or C3 BF C3 A0 in UTF-8; an inserted
        // zero left in would stand between the two letters.
        const std::vector<std::pair<std::string, std::string>> frames = {
            {"APIC", d.bytes + jpeg},
            {"TIT2", std::string(1, '\0') + "AfterPic"},
            {"TPE1", std::string("\x01\xFF\xFE", 3) + encoded("Picture Artist", 1)},
            {"TALB", std::string(1, '\0') + "Album \xFF\xE0 Behind"},
            {"TRCK", std::string(1, '\0') + "7/9"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + d.name);
            root.write("/nand2/u.mp3", id3v2_unsynchronised_tag(c.version, frames, c.each_frame) + mpeg_frames(4));
            Record all = mdp_read("/nand2/u.mp3", 0x1FF);
            Record scan = mdp_read("/nand2/u.mp3", MDP_READ_TAGS | MDP_READ_ALL_PICTURES);
            // Pointers let both records be checked in place, and comparing with &all tells which
            // read a failure belongs to.
            for (const Record* r : {&all, &scan}) {
                SCOPED_TRACE(r == &all ? "all flags" : "tag scan");
                EXPECT_STREQ((*r)->title, "AfterPic");
                EXPECT_STREQ((*r)->artist, "Picture Artist");
                EXPECT_STREQ((*r)->album, "Album \xC3\xBF\xC3\xA0 Behind");
                EXPECT_EQ((*r)->track, 7u);
                EXPECT_EQ((*r)->picture_count, 1);
                EXPECT_EQ((*r)->picture_is_encoded, 1);
            }
            // The count above is only an EXPECT and lets the test go on, so the pointers are
            // checked again before they are used.
            ASSERT_NE(all->picture_tree, nullptr);
            ASSERT_NE(all->picture_tree->data, nullptr);
            EXPECT_EQ(all->picture_tree->image_size, jpeg.size());
            // Comparing checksums keeps a failure message to two short numbers instead of the
            // whole picture.
            EXPECT_EQ(hex8(crc32_of(std::string(reinterpret_cast<char*>(all->picture_tree->data), all->picture_tree->image_size))),
                      hex8(crc32_of(jpeg)));
            ASSERT_NE(scan->picture_tree, nullptr);
            EXPECT_EQ(scan->picture_tree->data, nullptr);
            // A reader that has only the scan's result must find the same place as the full read.
            EXPECT_EQ(scan->picture_tree->file_offset, all->picture_tree->file_offset);
        }
    }
}

// The limit concerns bytes held in memory, so the same frames are read twice: unsynchronised,
// where pictures have to be copied out, and plain, where they can stay in the file.
TEST_F(MdpId3, pictures_in_memory_stop_growing_past_twenty_mib)
{
    // Four distinct 8 MiB "JPEG"s, full of FF Ex and FF 00 pairs the
    // unsynchronisation must take apart again.
    const size_t kPicture = 8u << 20;
    std::vector<std::string> pictures;
    std::string frames;
    for (int n = 0; n < 4; ++n) {
        std::string bytes(kPicture, '\0');
        // The value depends on the position and on n, so the four pictures differ and a mixed-up
        // node would fail the comparison.
        for (size_t k = 0; k < kPicture; ++k)
            bytes[k] = static_cast<char>((k * 31 + n * 7 + k / 4096) & 0xFF);
        // Puts four bytes in at every 997th position. Each of the two pairs needs a zero, so FF E1
        // FF 00 becomes FF 00 E1 FF 00 00 in the file. The bound keeps the last replacement inside
        // the picture, so its size stays 8 MiB.
        for (size_t k = 0; k + 4 <= kPicture; k += 997)
            bytes.replace(k, 4, "\xFF\xE1\xFF\x00", 4);
        // Has to come after the loop, which wrote FF E1 FF 00 at position 0 as well; this puts the
        // JPEG start there.
        bytes.replace(0, 4, "\xFF\xD8\xFF\xE0", 4);
        // The picture type runs from 3 to 6 and serves as the number by which the nodes are
        // recognised later. The lone zero in front of the bytes ends an empty description.
        frames += id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') +
                                             static_cast<char>(3 + n) + std::string(1, '\0') + bytes);
        // Moved only after the frame has been built from the bytes; the comparisons below need the
        // original.
        pictures.push_back(std::move(bytes));
    }
    frames += text_frame(3, "TIT2", "behind the pictures");
    const uint32_t kAllInMemory = MDP_READ_TAGS | MDP_READ_ALL_PICTURES | MDP_READ_PICTURE_DATA;

    // Unsynchronised: the third picture crosses 20 MiB and is still taken
    // with its bytes; the fourth is passed over and the walk goes on.
    root.write("/nand2/big.mp3", id3v2_tag(3, unsynchronised(frames), 0x80) + mpeg_frames(4));
    {
        int result = 0;
        Record record = mdp_read("/nand2/big.mp3", kAllInMemory, &result);
        // Leaving out a picture because of the limit is not reported as a failure.
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(record->title, "behind the pictures");
        EXPECT_EQ(record->picture_is_encoded, 1);
        // After two pictures 16 MiB are held, still under 20, so the third is taken and brings the
        // total to 24. That is past the limit, and the fourth gets no node at all.
        ASSERT_EQ(record->picture_count, 3);
        EXPECT_EQ(record->picture_total_size, 3 * kPicture);
        int n = 0;
        for (const mdp_picture_entry* p = record->picture_tree; p != nullptr; p = p->next, ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(p->image_type, static_cast<uint32_t>(3 + n));
            ASSERT_EQ(p->image_size, kPicture);
            ASSERT_NE(p->data, nullptr);
            // Wrapped in EXPECT_TRUE so that a mismatch does not print 8 MiB of bytes.
            EXPECT_TRUE(std::memcmp(p->data, pictures[n].data(), kPicture) == 0);
        }
        EXPECT_EQ(n, 3);
    }

    // The same tag as it is: four nodes that point at the bytes in the file.
    std::string plain = id3v2_tag(3, frames) + mpeg_frames(4);
    root.write("/nand2/big.mp3", plain);
    {
        Record record = mdp_read("/nand2/big.mp3", kAllInMemory);
        EXPECT_STREQ(record->title, "behind the pictures");
        EXPECT_EQ(record->picture_is_encoded, 0);
        // All four are listed although they add up to 32 MiB: nothing is copied into memory, so
        // the total stays 0 and the limit is never reached.
        ASSERT_EQ(record->picture_count, 4);
        EXPECT_EQ(record->picture_total_size, 0u);
        int n = 0;
        for (const mdp_picture_entry* p = record->picture_tree; p != nullptr; p = p->next, ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(p->data, nullptr);
            ASSERT_EQ(p->image_size, kPicture);
            EXPECT_TRUE(plain.compare(p->file_offset, kPicture, pictures[n]) == 0);
        }
    }
}

TEST_F(MdpId3, v24_footer_counts_in_the_tag_size)
{
    // Flag 0x10 announces a footer. The size field in the header covers neither the header nor the
    // footer.
    std::string tag = id3v2_tag(4, text_frame(4, "TIT2", "foot"), 0x10);
    // The footer is the header again with "3DI" for "ID3": the seven copied bytes are version,
    // flags and size, which makes ten bytes in all.
    tag += "3DI" + tag.substr(3, 7);
    root.write("/nand2/f.mp3", tag + mpeg_frames(4));
    mdp_stream* stream = mdp_stream_fopen("/nand2/f.mp3", "rb");
    Record record = mdp_new_record();
    mdp_id3v2_state state;
    // The parser is called directly because mdp_read does not hand out the state. The test opened
    // the stream and closes it itself at the end.
    mdp_parse_context context = {stream, "/nand2/f.mp3", record.get(), MDP_READ_TAGS, &state, nullptr, nullptr};
    EXPECT_EQ(mdp_id3_read_v2tag(&context), 2);
    // tag.size() includes the footer, so a reader that forgot it would come out ten bytes short
    // and look for audio inside the tag.
    EXPECT_EQ(state.tag_size, tag.size());
    EXPECT_STREQ(record->title, "foot");
    // The state is required for ID3v2: without it the call returns an error instead of reading the
    // tag.
    context.id3v2_state = nullptr;
    EXPECT_EQ(mdp_id3_read_v2tag(&context), -5);
    mdp_stream_fclose(stream);
}

// ID3v1 text carries no encoding, so the same bytes read differently under each code page.
TEST_F(MdpId3, id3v1_rules_and_code_pages)
{
    std::string mp3 = mpeg_frames(4);
    root.write("/nand2/v1.mp3", mp3 + id3v1_tag("Caf\xE9", "Artist", "Album", "2001", 9, 17));
    struct Case {
        // The title ends in the single byte E9. CP1252 reads it as é and CP1251 as й; in CP949 it
        // is the first half of a two-byte character whose second half is missing, so it is
        // dropped.
        const char* page;
        const char* title;
    } pages[] = {{"CP1252", "Caf\xC3\xA9"}, {"CP1251", "Caf\xD0\xB9"}, {"CP949", "Caf"}};
    for (const Case& c : pages) {
        mdp_open(c.page);
        Record record = mdp_read("/nand2/v1.mp3", 0x157);
        EXPECT_STREQ(record->title, c.title) << c.page;
        EXPECT_EQ(record->year, 2001);
        EXPECT_EQ(record->track, 9u);
        EXPECT_STREQ(record->genre, "Rock");
    }
    // Puts back the page from SetUp, since the loop ended on CP949.
    mdp_open("CP1252");
    // Blank year gives 0; genre 255 and an empty title act on what was there.
    root.write("/nand2/v1b.mp3", mp3 + id3v1_tag("", "A", "B", "    ", 0, 255));
    mdp_stream* stream = mdp_stream_fopen("/nand2/v1b.mp3", "rb");
    Record record = mdp_new_record();
    // The record is filled beforehand to tell a field that is overwritten from one that is left
    // alone.
    std::snprintf(record->title, MDP_TEXT_SIZE, "earlier");
    std::snprintf(record->genre, MDP_TEXT_SIZE, "Earlier");
    // The ID3v2 state may be null here, as the ID3v1 reader works without it.
    mdp_parse_context context = {stream, "/nand2/v1b.mp3", record.get(), MDP_READ_TAGS, nullptr, nullptr, nullptr};
    EXPECT_EQ(mdp_id3_read_v1tag(&context), 1);
    // An empty title still overwrites the old one, while genre 255 keeps the earlier name. A track
    // byte of 0 leaves the 999 of a new record in place.
    EXPECT_STREQ(record->title, "");
    EXPECT_STREQ(record->genre, "Earlier");
    EXPECT_EQ(record->year, 0);
    EXPECT_EQ(record->track, 999u);
    // Without the tags flag the reader returns 0, even though the tag is there.
    context.flags = MDP_READ_PROPERTIES;
    EXPECT_EQ(mdp_id3_read_v1tag(&context), 0);
    mdp_stream_fclose(stream);
}

// Compares the library's whole table with mutagen's by number, so that an accidental change to any
// name shows up as an extra index.
TEST_F(MdpId3, genre_list_differs_from_mutagen_only_where_decided)
{
    std::string names = mdp_python(R"PY(
from mutagen.id3 import TCON
for n in range(148):
    print(TCON(text=["(%d)" % n]).genres[0])
)PY");
    std::istringstream in(names);
    std::vector<int> differ;
    std::string line;
    // The script prints one name per line for 0 to 147, so the line number is the genre number.
    // Output that stopped early would lose index 146 from the list and fail the comparison.
    for (int n = 0; n < 148 && std::getline(in, line); ++n)
        if (line != gMDPID3GenreList[n])
            differ.push_back(n);
    EXPECT_EQ(differ, (std::vector<int>{40, 59, 81, 84, 85, 146}));
    EXPECT_STREQ(mdp_id3_get_genre_str(0), "Blues");
    EXPECT_STREQ(mdp_id3_get_genre_str(12), "Other");
    EXPECT_STREQ(mdp_id3_get_genre_str(59), "Gangsta");
    // 148 is the first number past the table and must give null, not whatever lies behind the
    // array.
    EXPECT_EQ(mdp_id3_get_genre_str(148), nullptr);
}

}  // namespace
