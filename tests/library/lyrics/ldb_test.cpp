/*
 * Builds lyric frames, wraps them in MP3, WMA and Ogg files, and checks what the LDB code finds,
 * decodes and draws. A file goes through LDB_Init and LDB_Check, which fill the global ldb1. Tests
 * then either read the lines back from it, or call LDB_SetConfig and run display passes at chosen
 * play times, comparing the overlay plane with the expected rows. Since ldb1, the buffers and the
 * play time are shared globals, LDB_Init has to come before each new file. Mutagen, a separate tag
 * library, writes or counts the tags in several tests.
 */
#include "library/lyrics/ldb.h"

#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_process.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/overlay_text.h"
#include "platform/board/overlay_device_control.h"
#include "tests/support/run_tool.h"
#include "text/font/font.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The Ogg test decodes the whole frame as UTF-8 before storing it, and header bytes of 0x80 or
// more could break that decoding.
constexpr uint32_t kBaseBits = 0x022101;  // bytes 01 21 02: every header byte 7-bit

std::string hex_of(const std::string& bytes)
{
    // Binary payloads reach Python as hex because a command-line argument ends at its first NUL.
    // The bytes 0A FF become "0aff".
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Times are in units of 10 ms, so 100 means one second, while the display passes take
// milliseconds.
struct Line {
    uint32_t time_10ms;
    std::string text;  // UTF-8
};

// Header and records of a frame; texts UTF-16LE, or UTF-8 for Ogg.
std::string ldb_payload(const std::vector<Line>& lines, bool utf8)
{
    std::string p = ldb_header(kBaseBits, static_cast<int>(lines.size()), static_cast<int>(lines.size()));
    // Times are stored with the base added, and the reader takes it off again. Even times get
    // record type 7 and odd ones type 8, the two types that read_back_lines accepts as lyric
    // lines.
    for (const Line& l : lines)
        p += ldb_record(7 + (l.time_10ms & 1), l.time_10ms + ldb_time_base(kBaseBits),
                        utf8 ? l.text : ldb_utf16le(l.text));
    return p;
}

// Line i falls due at i steps, counted from 1, so there is a stretch before the first line in
// which nothing is due.
std::vector<Line> numbered_lines(int count, uint32_t step_10ms, const std::string& prefix = "Line ")
{
    std::vector<Line> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({step_10ms * static_cast<uint32_t>(i + 1), prefix + std::to_string(i + 1)});
    return lines;
}

std::vector<Line> read_back_lines(bool utf8)
{
    std::vector<Line> lines;
    ldb1_line_info info{};
    for (int i = 0; ldb1_get_line_info(&ldb1, i, &info) == 1; ++i) {
        // The text pointer leads into the record itself, and the type byte lies six bytes ahead of
        // the text. The first record of another type ends the list.
        const unsigned char type = info.text[-6];
        if (type != 7 && type != 8)
            break;
        std::string text(reinterpret_cast<const char*>(info.text), static_cast<size_t>(info.size));
        if (!utf8) {
            // The bytes are copied into 16-bit units because the text may start at an odd address,
            // where reading it directly as shorts would not be allowed.
            std::vector<unsigned short> u(text.size() / 2);
            std::memcpy(u.data(), text.data(), u.size() * 2);
            text = lyrics_utf8(u.data(), static_cast<int>(u.size()));
        }
        lines.push_back({info.time, text});
    }
    return lines;
}

bool operator==(const Line& a, const Line& b) { return a.time_10ms == b.time_10ms && a.text == b.text; }
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.time_10ms << ":" << l.text; }

// The USLT frame of an MP3 LDB: six body bytes before the header.
std::string ldb_uslt_body(const std::string& lang_desc, const std::string& payload)
{
    // The explicit length of 1 keeps the NUL, which would otherwise end the literal and shift the
    // payload by a byte.
    return std::string("\x00", 1) + lang_desc + payload;  // encoding, "eng", "A\0"
}

class LdbTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The font is placed in the device root before Font_initialize, and the overlay is reset
        // before the lyrics code starts on it. TearDown takes these steps back in reverse order.
        install_system_font(root);
        Font_initialize();
        overlay_device_reset();
        lyrics_reset_stores();
        ASSERT_EQ(lyrics_process_fb_init(), 1);
    }
    void TearDown() override
    {
        lyrics_process_fb_deinit();
        lyrics_reset_stores();
        Font_destroy();
    }

    // The plane shows these rows as a page in the text colour.
    void expect_page(const std::vector<std::string>& rows, const char* when)
    {
        const LyricsConfig& c = lyrics_status.config;
        std::vector<ShownRow> shown_rows;
        // Rows are spaced by the font size plus a third of it in integer division, so a size of 24
        // would give 32 pixels.
        for (size_t r = 0; r < rows.size(); ++r)
            shown_rows.push_back({rows[r], static_cast<unsigned>(c.text_color), c.x,
                                  c.y + static_cast<int>(r) * (c.font_size + c.font_size / 3)});
        shown.page(shown_rows, c.font_size);
        expect_shown(when);
    }
    // Compares the whole live image with the expected one. Since shown starts out blank, calling
    // this before the first page checks that nothing was drawn.
    void expect_shown(const char* when) { EXPECT_EQ(shown.differs_from(overlay_device_live_image()), "") << when; }
    OverlayText shown;

    void pass(uint32_t t_ms)
    {
        lyrics_common_sync_set_playtime(t_ms);
        LDB_Display(0);
    }

    // Leaves the display ready for its first pass. LDB_SetConfig comes after the successful check,
    // and the sync time is reset last, so that a test sets its own time with pass. The defaults
    // give pages of 24 rows.
    void load_mp3(const std::string& path, const std::vector<Line>& lines, int line_width = 456, int rows = 24)
    {
        std::string frame = id3v2_frame(3, "USLT", ldb_uslt_body(std::string("eng", 3) + std::string("A\0", 2),
                                                                 ldb_payload(lines, false)));
        root.write(path, id3v2_tag(3, frame) + mpeg_frames(4));
        LDB_Init();
        ASSERT_EQ(LDB_Check(1, path.c_str()), 1);
        LDB_SetConfig(line_width, rows);
        lyrics_common_sync_init_time();
    }
};

TEST_F(LdbTest, Mp3TagWithTwoUsltFramesUsesTheLastAsMutagenListsBoth)
{
    std::vector<Line> first = {{100, "Not this one"}};
    std::vector<Line> last = numbered_lines(5, 150, "Zeile ä ");
    // The two frames differ in language and description on purpose: mutagen files USLT frames
    // under both, so identical ones would be counted as one. The TIT2 frame between them makes the
    // search step over a frame of another kind.
    std::string frames =
        id3v2_frame(3, "USLT", ldb_uslt_body(std::string("eng", 3) + std::string("A\0", 2), ldb_payload(first, false))) +
        id3v2_frame(3, "TIT2", std::string("\x00Title", 6)) +
        id3v2_frame(3, "USLT", ldb_uslt_body(std::string("jpn", 3) + std::string("B\0", 2), ldb_payload(last, false)));
    root.write("/sd/two.mp3", id3v2_tag(3, frames) + mpeg_frames(4));
    std::string count = mdp_python("import sys\nfrom mutagen.id3 import ID3\nprint(len(ID3(sys.argv[1]).getall('USLT')))",
                                   {root.host("/sd/two.mp3")});
    EXPECT_EQ(count, "2\n");
    LDB_Init();
    ASSERT_EQ(LDB_Check(1, "/sd/two.mp3"), 1);
    EXPECT_EQ(LDB_Type, 1);
    EXPECT_EQ(ldb1.container, LDB_CONTAINER_MP3);
    EXPECT_EQ(ldb1.time_base, static_cast<int32_t>(ldb_time_base(kBaseBits)));
    EXPECT_EQ(ldb1_get_total_lines(&ldb1), 5);
    EXPECT_EQ(read_back_lines(false), last);
    // Other content types never look for an MP3 frame.
    LDB_Init();
    EXPECT_EQ(LDB_Check(2, "/sd/two.mp3"), 0);
}

TEST_F(LdbTest, WmaLyricsAttributeWrittenByMutagen)
{
    std::string wma = mdp_media("ldb-tone.wma", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=1", "-c:a", "wmav2", "-f", "asf", "-y", "{out}"});
    ASSERT_FALSE(wma.empty());
    root.install("/sd/lyrics.wma", wma);
    std::vector<Line> lines = numbered_lines(12, 200, "WMA line ");
    // A byte array attribute stores the UTF-16 payload unchanged, NUL bytes included, which a text
    // attribute would not.
    mdp_python(R"(
import sys
from mutagen.asf import ASF, ASFByteArrayAttribute
f = ASF(sys.argv[1])
f['WM/Lyrics'] = [ASFByteArrayAttribute(bytes.fromhex(sys.argv[2]))]
f.save()
)",
               {root.host("/sd/lyrics.wma"), hex_of(ldb_payload(lines, false))});
    LDB_Init();
    ASSERT_EQ(LDB_Check(4, "/sd/lyrics.wma"), 1);
    EXPECT_EQ(ldb1.container, LDB_CONTAINER_WMA);
    EXPECT_EQ(read_back_lines(false), lines);
}

TEST_F(LdbTest, OggCommentAcrossPagesWrittenByMutagen)
{
    std::string ogg = read_file(mdp_media(
        "ldb-tone.ogg", {"oggenc", "-Q", "-o", "{out}", mdp_tone_wav(1, 44100, 1)}));
    ASSERT_FALSE(ogg.empty());
    root.write("/sd/lyrics.ogg", ogg);
    // Long enough to fill several pages of the comment packet.
    std::vector<Line> lines = numbered_lines(300, 50, "Ogg-Zeile über viele Seiten hinweg, Nummer ");
    std::string payload = ldb_payload(lines, true);
    // The comment holds a complete USLT frame: name, size, two flag bytes and six body bytes
    // before the payload. The size counts those six, hence 6 + payload.size(). They are 0x01 here
    // where the MP3 frame has encoding, language and description.
    std::string frame = "USLT" + synchsafe(static_cast<uint32_t>(6 + payload.size())) + std::string("\0\0", 2) +
                        std::string(6, '\x01') + payload;
    std::string pages = mdp_python(R"(
import sys
from mutagen.oggvorbis import OggVorbis
f = OggVorbis(sys.argv[1])
f.tags.clear()
f['LDB'] = bytes.fromhex(sys.argv[2]).decode('utf-8')
f.save()
data = open(sys.argv[1], 'rb').read()
print(int(bytes.fromhex(sys.argv[2]) in data))
)",
                                   {root.host("/sd/lyrics.ogg"), hex_of(frame)});
    EXPECT_EQ(pages, "0\n");  // a page header interrupts the frame
    LDB_Init();
    ASSERT_EQ(LDB_Check(5, "/sd/lyrics.ogg"), 1);
    EXPECT_EQ(ldb1.container, LDB_CONTAINER_OGG);
    EXPECT_EQ(read_back_lines(true), lines);
}

TEST_F(LdbTest, OggSearchLooksThroughTenWindows)
{
    std::vector<Line> lines = numbered_lines(3, 100);
    std::string payload = ldb_payload(lines, true);
    std::string frame = "LDB=USLT" + synchsafe(static_cast<uint32_t>(6 + payload.size())) +
                        std::string("\0\0", 2) + std::string(6, '\x01') + payload + std::string(600, '\0');
    // The offset is where "LDB=USLT" begins. At 508 the eight-byte mark runs over offset 512, and
    // 5030 against 5040 brackets the point where the search gives up.
    struct Case {
        size_t at;
        int found;
    } cases[] = {{4, 1}, {508, 1}, {4000, 1}, {5030, 1}, {5040, 0}, {9000, 0}};
    for (const Case& c : cases) {
        std::string file = "OggS" + std::string(c.at - 4, 'x') + frame;
        root.write("/sd/w.ogg", file);
        LDB_Init();
        EXPECT_EQ(LDB_Check(5, "/sd/w.ogg"), c.found) << c.at;
        if (c.found) {
            EXPECT_EQ(read_back_lines(true), lines) << c.at;
        }
    }
}

std::string asf_guid(const unsigned char (&g)[16]) { return std::string(reinterpret_cast<const char*>(g), 16); }

const unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kEcdGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                    0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

std::string le16s(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// The sizes in these tests fit 32 bits, so the upper half is zero.
std::string le64s(uint32_t v) { return le32(v) + le32(0); }

std::string asf_with(const std::string& objects)
{
    // The size field counts its own header: 16 identifier bytes, 8 for the size, 4 for the object
    // count and the 2 bytes after it make 30.
    return asf_guid(kHeaderGuid) + le64s(static_cast<uint32_t>(30 + objects.size())) + le32(1) + "\x01\x02" + objects;
}

TEST_F(LdbTest, DamagedWmaHeadersEndTheSearch)
{
    // Nine characters and a terminator in UTF-16LE take 20 bytes. The explicit length keeps the
    // embedded NULs.
    const std::string name = std::string("W\0M\0/\0L\0y\0r\0i\0c\0s\0\0\0", 20);
    // Builds an object with a single attribute: count, name length, name, type, value length and
    // value. The object size adds 24 for the identifier and the size field.
    auto ecd = [&](uint32_t value_len, const std::string& value) {
        std::string body = le16s(1) + le16s(20) + name + le16s(1) + le16s(value_len) + value;
        return asf_guid(kEcdGuid) + le64s(static_cast<uint32_t>(24 + body.size())) + body;
    };
    std::string good_value = ldb_payload(numbered_lines(2, 100), false);
    // An object of size 0 would never move the walk forward, so the search has to stop there and
    // not loop. The one claiming 5000 bytes has only 64. The truncated file ends 12 bytes into the
    // 20-byte name, since the fields before it take 30 + 24 + 4 = 58 bytes.
    struct Case {
        const char* what;
        std::string file;
        int found;
    } cases[] = {
        {"good", asf_with(ecd(static_cast<uint32_t>(good_value.size()), good_value)), 1},
        {"value under 64 bytes", asf_with(ecd(10, std::string(10, '\x07'))), 0},
        {"object of size 0", asf_with(std::string(16, '\x11') + le64s(0) + std::string(40, '\0')), 0},
        {"object past the header", asf_with(std::string(16, '\x11') + le64s(5000) + std::string(40, '\0')), 0},
        {"truncated", asf_with(ecd(static_cast<uint32_t>(good_value.size()), good_value)).substr(0, 70), 0},
    };
    for (const Case& c : cases) {
        root.write("/sd/d.wma", c.file);
        LDB_Init();
        EXPECT_EQ(LDB_Check(4, "/sd/d.wma"), c.found) << c.what;
    }
}

TEST_F(LdbTest, PagesTurnWhenTheLineAfterThemComesDue)
{
    load_mp3("/sd/page.mp3", numbered_lines(30, 100));  // line i at i seconds
    pass(500);
    expect_shown("before the first line: nothing drawn");
    pass(1000);
    std::vector<std::string> first_page;
    for (int i = 1; i <= 24; ++i)
        first_page.push_back("Line " + std::to_string(i));
    expect_page(first_page, "the first page");
    pass(2000);
    pass(24990);
    expect_shown("the same page");
    pass(25000);
    expect_page({"Line 25", "Line 26", "Line 27", "Line 28", "Line 29", "Line 30"}, "the second page");
    // A seek back to before the first line clears the page and draws nothing.
    lyrics_common_sync_set_redraw(300);
    LDB_Display(0);
    shown.clear();
    expect_shown("cleared");
    // A redraw at a later time shows the page from the last line before it.
    lyrics_common_sync_set_redraw(3500);
    LDB_Display(0);
    std::vector<std::string> from_three;
    for (int i = 3; i <= 26; ++i)
        from_three.push_back("Line " + std::to_string(i));
    expect_page(from_three, "the page from line 3");
}

TEST_F(LdbTest, RowsAreCutAtAQuarterOfTheLineWidthWithoutLeadingSpaces)
{
    load_mp3("/sd/cut.mp3", {{100, "   abcdefghijklmnop"}, {200, "short"}}, 40, 24);
    // 40 / 4 = 10 characters are shown and the limit is one more; the column figure is twice that.
    // The three leading spaces are dropped before cutting, so the row begins at "a" and ends at
    // "j".
    EXPECT_EQ(LDB_MaxChars, 11);
    EXPECT_EQ(LDB_Columns, 22);
    pass(1000);
    expect_page({"abcdefghij", "short"}, "two rows");
}

TEST_F(LdbTest, OggRowsEndAtAFourByteCharacterOrOneCutByItsRecord)
{
    // The literals are split before "cd" because c and d are hex digits and would be read as part
    // of the escape. A two-byte character is converted and the row goes on, whereas a four-byte
    // one, an incomplete one or a stray continuation byte ends it.
    struct Case {
        std::string text;
        std::string row;
    } cases[] = {
        {"ab\xF0\x9F\x8E\xB5" "cd", "ab"},
        {"ab\xC3\xA9" "cd", "abécd"},
        {"ab\xE3\x81", "ab"},  // three-byte character cut by the record's end
        {"ab\x80" "cd", "ab"},
    };
    for (const Case& c : cases) {
        // The state is set by hand instead of by LDB_Check, so that exactly one record lies in
        // ldb_buf and its end can fall inside a character.
        LDB_Init();
        LDB_Type = 1;
        ldb1.container = LDB_CONTAINER_OGG;
        ldb1.time_base = static_cast<int32_t>(ldb_time_base(kBaseBits));
        std::string rec = ldb_record(7, 10 + ldb_time_base(kBaseBits), c.text);
        std::memcpy(ldb_buf, rec.data(), rec.size());
        ldb1.data_len = static_cast<int32_t>(rec.size());
        LDB_SetConfig(456, 4);
        ASSERT_EQ(ldb1_find_next(&ldb1, ldb_disp_buf, 10), 8);
        const auto* row = reinterpret_cast<const unsigned short*>(ldb_disp_buf);
        EXPECT_EQ(lyrics_utf8(row, lyrics_utf16_len(row)), c.row) << c.text;
    }
}

TEST_F(LdbTest, DecodingHelpers)
{
    ldb1.time_base = 0x80000;
    // The three bytes carry 7 bits each, highest first: 0x20 << 14 is 0x80000, plus 5, minus the
    // base leaves 5.
    EXPECT_EQ(ldb1_decode_time(&ldb1, 0x20, 0, 5), 5u);
    EXPECT_EQ(ldb1_decode_time(&ldb1, 0, 0, 1), (1u - 0x80000u) & 0xFFFFFFu);  // modulo 2^24
    // Four 7-bit bytes give 28 bits, while ldb1_read_int takes full bytes with the lowest first.
    EXPECT_EQ(ldb1_decode_int(0x7F, 0x7F, 0x7F, 0x7F), 0x0FFFFFFFu);
    EXPECT_EQ(ldb1_read_int(0x78, 0x56, 0x34, 0x12), 0x12345678u);
    unsigned char bytes[96] = {};
    EXPECT_EQ(ldb1_check_format(&ldb1, bytes, 4), 0);
    EXPECT_EQ(ldb1_check_format(&ldb1, bytes, 2), 1);
}

TEST_F(LdbTest, DamagedFramesAreRefusedWithoutCrashing)
{
    std::string frame = id3v2_frame(3, "USLT", ldb_uslt_body(std::string("eng", 3) + std::string("A\0", 2),
                                                             ldb_payload(numbered_lines(20, 100), false)));
    std::string mp3 = id3v2_tag(3, frame) + mpeg_frames(2);
    // The eight zero bytes are the two flag bytes and the six body bytes ahead of the payload.
    std::string ogg = "OggS" + std::string(40, 'x') + "LDB=USLT" + synchsafe(400) + std::string(8, '\0') +
                      ldb_payload(numbered_lines(20, 100), true);
    // The fixed seed makes the damage the same on each run, so a failing round can be repeated.
    uint32_t seed = 99;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        for (int kind : {1, 5}) {
            std::string bytes = kind == 1 ? mp3 : ogg;
            // Every fourth round also cuts the end off. The remainder is below the size, so at
            // least one byte stays. Up to six single-bit flips follow.
            bytes = bytes.substr(0, bytes.size() - (round % 4 == 0 ? next() % bytes.size() : 0));
            for (int k = 0; k < 6 && !bytes.empty(); ++k)
                bytes[next() % bytes.size()] ^= static_cast<char>(1u << (next() % 8));
            root.write("/sd/d.bin", bytes);
            LDB_Init();
            // Either answer is allowed, since the damage may miss everything that matters. An
            // accepted file must also survive display passes over 30 seconds, with a width of 0 to
            // 499 and 1 to 24 rows.
            if (LDB_Check(kind, "/sd/d.bin") == 1) {
                LDB_SetConfig(static_cast<int>(next() % 500), static_cast<int>(next() % 24 + 1));
                lyrics_common_sync_init_time();
                for (uint32_t t = 100; t < 30000; t += 700)
                    pass(t);
            }
        }
    }
}

}  // namespace
