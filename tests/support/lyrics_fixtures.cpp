/*
 * Supplies lyrics tests with input and with readable results. One group converts between UTF-8 and
 * UTF-16 and copies the lyrics stores into plain lists, another builds LRC text, LDB records and
 * Lyrics3 blocks byte by byte, and a third lets outside tools make or tag files. The stores are
 * global, so lyrics_reset_stores belongs before a test that must not see earlier lyrics. Helpers
 * that run a tool through a temporary file or iconv return an empty string when it fails.
 */
#include "tests/support/lyrics_fixtures.h"

#include "library/lyrics/ldb.h"
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_process.h"
#include "tests/support/mdp_fixtures.h"

#include <gtest/gtest.h>
#include <sstream>

std::string lyrics_utf8(const unsigned short* units, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        unsigned u = units[i];
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two bytes hold 5 and 6 bits: 0x00E9 becomes C3 A9.
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return s;
}

std::u16string lyrics_utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        // The lead byte alone decides the length, and the input is taken to be valid UTF-8.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            len = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        // The size test ends a sequence cut off by the end of the string instead of reading past
        // it.
        for (int k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF become a surrogate pair. U+1F3B5 leaves 0xF3B5, whose upper
            // bits give D83C and whose lower ten bits give DFB5.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

LyricRows lyrics_sync_rows(bool strip_line_ends)
{
    LyricRows rows;
    for (lyrics_sync_line* line = lyrics_sync_line_first; line != nullptr; line = line->next) {
        // A line with several texts gives one row for each, all with the same time, which matches
        // the rows of python_lrc_rows.
        for (int s = 0; s < line->text_count; ++s) {
            std::string text = lyrics_utf8(line->texts[s], lyrics_utf16_len(line->texts[s]));
            while (strip_line_ends && !text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            rows.emplace_back(line->time_ms, text);
        }
    }
    return rows;
}

std::vector<std::string> lyrics_unsync_lines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < lyrics_common_unsync_get_line_count(); ++i) {
        const unsigned short* text = nullptr;
        // The length comes from the return value, so the conversion does not look for a
        // terminator.
        int n = lyrics_common_unsync_get_line_text(i, &text);
        lines.push_back(lyrics_utf8(text, n));
    }
    return lines;
}

// Parses LRC text with a separate Python implementation, as a reference for the rows of
// lyrics_sync_rows. A line with two stamps such as [00:12.00][01:15.50] gives rows at 12000 and
// 75500 ms. Fractions are cut or padded to two digits, so .456 counts 450 ms and .5 counts 500 ms.
// Lines without a stamp are dropped, an offset tag among them, so it shifts no time. Rows are
// sorted by time and keep file order within one time.
LyricRows python_lrc_rows(const std::string& lrc_utf8)
{
    static const char* kScript = R"(
import re, sys
text = bytes.fromhex(sys.argv[1]).decode('utf-8')
stamp = re.compile(r'\[(\d{1,3}):(\d\d)(?:\.(\d+))?\]')
groups = {}
for line in re.split(r'\r?\n', text):
    times = []
    rest = line
    while True:
        m = stamp.match(rest)
        if not m:
            break
        frac = (m.group(3) or '')[:2].ljust(2, '0') if m.group(3) else '00'
        times.append((int(m.group(1)) * 60 + int(m.group(2))) * 1000 + int(frac) * 10)
        rest = rest[m.end():]
    for t in times:
        groups.setdefault(t, []).append(rest)
for t in sorted(groups):
    for s in groups[t]:
        print('%d\t%s' % (t, s.encode('utf-8').hex()))
)";
    // Text travels as hex both ways, so line ends, tabs and non-ASCII characters survive the
    // command line and the line-based output.
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : lrc_utf8) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    std::string out = mdp_python(kScript, {hex});
    LyricRows rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        std::string text;
        // Two digits make one byte. A stamp without text has nothing after the tab and gives a row
        // with an empty string.
        for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
            text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        rows.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(0, tab))), text);
    }
    return rows;
}

void lyrics_reset_stores()
{
    lyrics_common_init();
    lyrics_common_sync_init_display_data();
    lyrics_common_sync_init_time();
    LDB_Deinit();
    lyrics_status.config = kLyricsDefaultConfig;
    lyrics_status.has_timeinfo.store(1);
}

std::string ldb_header(uint32_t bits, int total_lines, int org_lines)
{
    // Bytes not set below keep the filler value 0x10. The three bytes of bits are stored lowest
    // first, while the line counts are stored high byte first: 300 lines give 01 2C at offsets 21
    // and 22.
    std::string h(64, '\x10');
    h[18] = static_cast<char>(bits & 0xFF);
    h[19] = static_cast<char>((bits >> 8) & 0xFF);
    h[20] = static_cast<char>((bits >> 16) & 0xFF);
    h[21] = static_cast<char>(total_lines >> 8);
    h[22] = static_cast<char>(total_lines);
    h[27] = static_cast<char>(org_lines >> 8);
    h[28] = static_cast<char>(org_lines);
    return h;
}

// Computes a time base from the same three bytes that ldb_header stores at offsets 18 to 20, so a
// test passes equal bits to both. For 0x010203 the bytes are 3, 2 and 1, and the result is 0x3 +
// 0x20000 + 0x800 + 0x80000 = 0xA0803.
uint32_t ldb_time_base(uint32_t bits)
{
    unsigned b18 = bits & 0xFF, b19 = (bits >> 8) & 0xFF, b20 = (bits >> 16) & 0xFF;
    return (b18 & 0x1F) | (b19 & 0xE0) | ((b19 & 0x07) << 16) | ((b20 & 0x1F) << 11) | 0x80000;
}

std::string ldb_record(int type, uint32_t time_10ms, const std::string& text_bytes)
{
    std::string r;
    r += static_cast<char>(type);
    r += '\0';
    // The time is split into three groups of 7 bits, highest first, so it must fit in 21 bits.
    // 1000 becomes 00 07 68.
    r += static_cast<char>((time_10ms >> 14) & 0x7F);
    r += static_cast<char>((time_10ms >> 7) & 0x7F);
    r += static_cast<char>(time_10ms & 0x7F);
    // The length has a single byte, so the text may take at most 255 bytes, counted after
    // encoding.
    r += static_cast<char>(text_bytes.size());
    return r + text_bytes;
}

std::string ldb_utf16le(const std::string& utf8)
{
    std::string out;
    for (char16_t u : lyrics_utf16(utf8)) {
        // Low byte first, whatever the byte order of the host.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

#include "tests/support/run_tool.h"
#include "tests/support/files.h"

#include <cstdlib>
#include <unistd.h>

std::string lyrics_tool_edit(const std::string& bytes, const std::vector<std::string>& argv)
{
    // The tools edit a file in place, so the bytes go through a temporary one. mkstemp replaces
    // the X letters in the array with a unique name.
    char name[] = "/tmp/kq-lyrics-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        return "";
    ::close(fd);
    write_file(name, bytes);
    std::vector<std::string> args = argv;
    for (std::string& a : args)
        if (a == "{file}")
            a = name;
    ToolResult r = run_tool(args);
    std::string out = r.status == 0 ? read_file(name) : std::string();
    ::unlink(name);
    return out;
}

// With --id3v2-only lame adds no ID3v1 tag at the end, so a tail appended to these bytes directly
// follows the audio.
std::string lyrics_plain_mp3() { return read_file(mdp_lame("lyrics-plain.mp3", 1, 44100, 1, {"--id3v2-only"})); }

const char* lyrics_sample_lrc()
{
    // CRLF and bare LF line ends are mixed on purpose of coverage, beside repeated stamps, equal
    // times, an empty text and minutes of one and three digits.
    return "[ti:Song]\r\n"
           "[ar:Someone]\r\n"
           "[offset:+200]\r\n"
           "\r\n"
           "[00:05.00]First line\r\n"
           "[00:12.00][01:15.50]Chorus, twice\r\n"
           "[00:20.25]Déjà vu — 夜明け\n"
           "\n"
           "[1:02.05]One-digit minutes\n"
           "[00:30.456]Three-digit fraction\r\n"
           "[00:31]No fraction\r\n"
           "[00:40.00]\r\n"
           "[00:45.10]Same time A\n"
           "[00:45.10]Same time B\n"
           "[100:00.00]Long track\n";
}

std::string lyrics_iconv(const std::string& utf8, const char* codepage)
{
    // Without an option to skip characters, iconv fails on text that the code page cannot hold,
    // and the result is then empty.
    ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", codepage}, utf8);
    return r.status == 0 ? r.out : std::string();
}

std::string lyrics3_v2_block(const std::string& ind, const std::string& lyrics)
{
    auto field = [](const std::string& id, const std::string& data) {
        char size[6];
        // The remainder keeps the number at five digits, which fit the buffer with its terminator.
        std::snprintf(size, sizeof size, "%05zu", data.size() % 100000);
        return id + size + data;
    };
    std::string block = "LYRICSBEGIN" + field("IND", ind) + field("EAL", "Album") + field("LYR", lyrics);
    char size[7];
    // The size counts everything from LYRICSBEGIN up to the size itself. With "110" as ind and
    // "Hi" as lyrics that is 11 + 11 + 13 + 10 = 45, written 000045.
    std::snprintf(size, sizeof size, "%06zu", block.size() % 1000000);
    return block + size + "LYRICS200";
}

std::string lyrics_mp3_with_tail(const std::string& tail)
{
    // The -1 option writes an ID3v1 tag, which goes at the end of the file and so stands behind
    // the tail, as a Lyrics3 block expects.
    return lyrics_tool_edit(lyrics_plain_mp3() + tail, {"id3v2", "-1", "-t", "T", "{file}"});
}

std::string lyrics_sylt_mp3(int enc)
{
    // The script gets the file as its first argument and the encoding as its second. Encoding 0 is
    // Latin-1, which cannot hold the Japanese line, so a German word takes its place. Format 2
    // makes the stamps milliseconds.
    return lyrics_tool_edit(lyrics_plain_mp3(),
                            {"/usr/bin/python3", "-c", R"(
import sys
from mutagen.id3 import ID3, SYLT
tag = ID3()
enc = int(sys.argv[2])
tag.add(SYLT(encoding=enc, lang='eng', format=2, type=1, desc='',
             text=[('First', 1000), ('Zweite Zeile ä', 2500), ('Dritte' if enc == 0 else '三行目', 4000)]))
tag.save(sys.argv[1], v2_version=3)
)",
                             "{file}", std::to_string(enc)});
}
