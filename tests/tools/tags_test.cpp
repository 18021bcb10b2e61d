// The tags tool end to end: its lines, its exit status, and damaged tags
// read through the sanitizer build with allocations capped.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The space after the name keeps "disc" from matching "disc_text". A field printed without a value
// gives an empty string, while one that was not printed gives "<missing>", so tests can tell the
// two apart.
std::string value_of(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines)
        if (line.rfind(name + " ", 0) == 0)
            return line.substr(name.size() + 1);
    return "<missing>";
}

ToolResult tags(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {built_program("tools/tags")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

class TagsTool : public DeviceRootTest {};

// The file is bare MPEG frames, so every text must be a fallback: the title is the file name
// without its extension, while artist, album and genre read "Unknown". The composer stays empty
// instead.
TEST_F(TagsTool, cache_of_an_untagged_file_falls_back)
{
    root.write("/nand2/x.mp3", mpeg_frames(10));
    ToolResult r = tags({"--cache", "/nand2/x.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Guards the fixed indices below, and the one counted from the end, against short output.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "path /nand2/x.mp3");
    EXPECT_EQ(lines[1], "result 1");
    EXPECT_EQ(lines[2], "file_type 15");
    EXPECT_EQ(value_of(lines, "title"), "x");
    EXPECT_EQ(value_of(lines, "artist"), "Unknown");
    EXPECT_EQ(value_of(lines, "album"), "Unknown");
    EXPECT_EQ(value_of(lines, "genre"), "Unknown");
    EXPECT_EQ(value_of(lines, "composer"), "");
    EXPECT_EQ(value_of(lines, "disc_text"), "");
    EXPECT_EQ(value_of(lines, "sampling_rate"), "0");  // the cache reads no properties
    // The record closes with an empty line, so its last field is the second line from the end.
    EXPECT_EQ(lines[lines.size() - 2], "lyric_mask 0");
    EXPECT_EQ(lines.back(), "");
}

// Builds a tag with a title, a picture and lyrics, then checks the order of the lines and those
// values that can be worked out from the tag's own bytes.
TEST_F(TagsTool, prints_every_field_in_record_order)
{
    std::string jpeg = read_file(mdp_jpeg());
    // The title has a backslash and a control byte to test the escaping. Its literal is split
    // because "e" is a hex digit and would otherwise become part of the \x01 escape. In the
    // picture frame, type 3 is followed by an empty description, a lone zero byte, and then the
    // image.
    std::string frames = id3v2_frame(3, "TIT2", std::string(1, '\0') + "back\\slash\x01" "end") +
                         id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" +
                                                    std::string(1, '\0') + jpeg) +
                         id3v2_frame(3, "USLT", std::string("\0eng\0", 5) + "words");
    std::string tag = id3v2_tag(3, frames);
    root.write("/nand2/t.mp3", tag + mpeg_frames(10));
    ToolResult r = tags({"/nand2/t.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    // A blank line has no space and yields an empty name, which is why the expected list ends in
    // "".
    for (const std::string& line : lines_of(r.out))
        names.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> expected = {
        "path", "result", "file_type", "file_size", "title", "artist", "album", "genre", "composer", "disc", "track",
        "year", "cuesheet_offset", "cuesheet_size", "picture_count", "picture_is_encoded", "picture_total_size",
        "picture", "sync_lyrics", "unsync_lyrics", "bits", "channels", "sampling_rate", "bit_rate", "total_time",
        "frames", "vbr", "flac_cuesheet", ""};
    EXPECT_EQ(names, expected);
    std::vector<std::string> lines = lines_of(r.out);
    // The tool prints the backslash doubled and the control byte as \x01 in plain characters, so a
    // value cannot break up its line.
    EXPECT_EQ(value_of(lines, "title"), "back\\\\slash\\x01end");
    // The tag opens the file, so a position within it is also the position in the file.
    size_t offset = tag.find(jpeg);
    // Works out the standard CRC-32 here, independently of the tool: start with all ones, go
    // through the bits from the lowest, invert at the end.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : jpeg) {
        crc ^= c;
        // 0 - 1 in unsigned arithmetic is all ones and 0 - 0 is zero, so the polynomial is applied
        // only when the lowest bit is set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // Eight digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", ~crc);
    // The 3 is the type byte from the frame. Offset and size locate the image in the file, and the
    // checksum at the end shows that the right bytes were read.
    EXPECT_EQ(value_of(lines, "picture"), "0 3 1 " + std::to_string(offset) + " " + std::to_string(jpeg.size()) + " 0 " + hex);
    // The offset points at the text itself, behind the encoding, language and empty description; 5
    // is the length of "words".
    EXPECT_EQ(value_of(lines, "unsync_lyrics"), "1 " + std::to_string(tag.find("words")) + " 5");
    // The tag has neither a disc nor a year, so these are the values that stand for a missing one.
    EXPECT_EQ(value_of(lines, "disc"), "999");
    EXPECT_EQ(value_of(lines, "year"), "-1");
    EXPECT_EQ(value_of(lines, "sampling_rate"), "44100");
    EXPECT_EQ(value_of(lines, "flac_cuesheet"), "none");
    // Without the picture flag there is no picture line.
    r = tags({"--flags", "0x3", "/nand2/t.mp3"});
    // The picture line is gone, yet its count is still printed, as 0.
    EXPECT_EQ(value_of(lines_of(r.out), "picture"), "<missing>");
    EXPECT_EQ(value_of(lines_of(r.out), "picture_count"), "0");
}

// Status 0 means that every file was read, 1 that at least one was not, even beside a good one,
// and 2 that the arguments were unusable. An empty path counts as a failed read, not as a usage
// error. Flags may be hex or decimal: 343 is 0x157.
TEST_F(TagsTool, exit_status_follows_reads_and_arguments)
{
    root.write("/nand2/ok.mp3", mpeg_frames(4));
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"/nand2/ok.mp3"}, 0},
        {{"/nand2/ok.mp3", "/nand2/missing.mp3"}, 1},
        {{"/nand2/ok.xyz"}, 1},
        {{"--cache", ""}, 1},
        {{}, 2},
        {{"--flags", "lots", "/nand2/ok.mp3"}, 2},
        {{"--flags"}, 2},
        {{"--bogus", "/nand2/ok.mp3"}, 2},
        {{"--charset", "CP1251", "--flags", "343", "/nand2/ok.mp3"}, 0},
    };
    for (const Case& c : cases) {
        ToolResult r = tags(c.args);
        // One case has no arguments, so the first may be quoted only when there is one.
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << " " << r.err;
    }
}

// A FILE without a leading "/" is the user's host path, beside the working
// directory, as for any host tool; a player path goes under KQ_ROOT.
TEST_F(TagsTool, a_relative_file_is_a_host_path)
{
    // The title tells which of the files was really opened.
    auto titled = [](const std::string& title) {
        return id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + title)) + mpeg_frames(4);
    };
    // A path next to the root directory on the host, not inside it. The same path is also written
    // under the root as a decoy: a tool that took the relative argument for a player path would
    // find "Root" there.
    const std::string beside = root.dir() + ".beside.mp3";
    write_file(beside, titled("Host"));
    root.write(beside, titled("Root"));
    root.write("/nand2/a.mp3", titled("Player"));
    // Going up from "/" stays at "/", so 24 steps reach the top from any working directory no
    // deeper than that. The path then goes on without its leading slash, which keeps the argument
    // relative.
    std::string climb;
    for (int i = 0; i < 24; ++i)
        climb += "../";
    ToolResult r = tags({climb + beside.substr(1), "/nand2/a.mp3"});
    // The file lies outside the root, so the test deletes it itself, ahead of the checks.
    std::remove(beside.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    std::vector<std::string> titles;
    for (const std::string& line : lines)
        if (line.rfind("title ", 0) == 0)
            titles.push_back(line.substr(6));
    EXPECT_EQ(titles, (std::vector<std::string>{"Host", "Player"})) << r.out;
}

// Reads each format first whole and then cut to 24 bytes. The good read comes first to show that
// the later failure is due to the cut and not to the file or its encoder.
TEST_F(TagsTool, damaged_files_report_the_failure_in_result_and_exit_status)
{
    const std::string wav = mdp_tone_wav(2, 44100, 2);
    auto ffmpeg = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", wav};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("{out}");
        return mdp_media(name, argv);
    };
    struct Case {
        const char* path;
        std::string host;
    } cases[] = {
        {"/nand2/d.wav", wav},
        {"/nand2/d.aiff", mdp_media("mdp-cut.aiff", {"sox", wav, "-t", "aiff", "{out}"})},
        {"/nand2/d.flac", mdp_flac_file("mdp-cut.flac", 2, 44100, 2, 16)},
        {"/nand2/d.ogg", mdp_media("mdp-cut.ogg", {"oggenc", "-Q", "-o", "{out}", wav})},
        {"/nand2/d.m4a", ffmpeg("mdp-cut.m4a", {"-c:a", "aac", "-f", "ipod"})},
        {"/nand2/d.mp3", mdp_lame("mdp-cut.mp3", 2, 44100, 2, {})},
        {"/nand2/d.wma", ffmpeg("mdp-cut.wma", {"-c:a", "wmav2", "-f", "asf"})},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.host.empty()) << c.path;
        const std::string file = read_file(c.host);
        root.write(c.path, file);
        ToolResult whole = tags({c.path});
        EXPECT_EQ(whole.status, 0) << c.path << ": " << whole.err;
        EXPECT_EQ(value_of(lines_of(whole.out), "result"), "1") << c.path;
        // Cut behind its first 24 bytes: the reader's failure, and exit status 1.
        root.write(c.path, file.substr(0, 24));
        ToolResult cut = tags({c.path});
        EXPECT_EQ(cut.status, 1) << c.path << ": " << cut.err;
        const std::string result = value_of(lines_of(cut.out), "result");
        // Only the sign is checked, not which error it is. A missing result line gives "<missing>"
        // and fails here too.
        EXPECT_EQ(result[0], '-') << c.path << ": " << result;
    }
}

// Each case puts a false length in a tag around a title that is intact. Unlike the cut files
// above, these must count as good reads with status 0, and the title must survive.
TEST_F(TagsTool, damaged_tags_keep_the_fields_before_the_damage)
{
    // Only a length the file backs may ask for much memory.
    const char* old = std::getenv("ASAN_OPTIONS");
    // Copied before the setenv below, which may invalidate the pointer.
    std::string saved = old != nullptr ? old : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "max_allocation_size_mb=64").c_str(), 1);
    const std::string title = id3v2_frame(3, "TIT2", std::string(1, '\0') + "kept");
    // Version 2.4 stores frame sizes with 7 bits per byte, so it needs a title frame of its own.
    // The plain 300 in the case below is 0x012C and reads as 172 in that form; either is more than
    // the tag holds.
    const std::string title4 = id3v2_frame(4, "TIT2", std::string(1, '\0') + "kept");
    std::string vbri = mpeg_frames(1);
    // Overwrites 26 bytes with 26, so the frame keeps its length. The header states 1000 frames
    // and a table of 65535 entries of 65535 bytes, nearly 4 GiB in all.
    vbri.replace(36, 26, "VBRI" + std::string(10, '\0') + be32(1000) + std::string("\xFF\xFF\0\1\xFF\xFF\0\1", 8));
    // The lengths of 200 MiB lie above the 64 MB cap, so memory asked for on their word alone
    // would be refused. The APE tag states 32 + 18 + 14 bytes for footer, title item and album
    // item, while the album claims a value of 0x7FFFFFFF bytes.
    struct Case {
        const char* name;
        std::string file;
        const char* title;
        bool tag_at_end = false;  // nothing may follow it
    } cases[] = {
        {"frame beyond the file", id3v2_tag(3, title + "TALB" + be32(0x0FFFFFF) + std::string(3, '\0') + "x"), "kept"},
        {"tag beyond the file", std::string("ID3\x03\0\x80", 6) + synchsafe(0x0FFFFFFF) + title, "kept"},
        {"v2.4 sizes as plain integers", id3v2_tag(4, title4 + "TALB" + be32(300) + std::string(3, '\0') + "y"), "kept"},
        {"zero-size frames", id3v2_tag(3, id3v2_frame(3, "TPE1", "") + title + id3v2_frame(3, "APIC", "")), "kept"},
        {"200 MiB genre", id3v2_tag(3, title + "TCON" + be32(200u << 20) + std::string(2, '\0') + std::string("\0Rock", 5)), "kept"},
        {"unsynchronised picture of 200 MiB", std::string("ID3\x03\0\x80", 6) + synchsafe(0x0FFFFFF0) + title + "APIC" +
                                                   be32(200u << 20) + std::string(2, '\0') + std::string("\0image/png\0\3\0", 13) + "\x89PNG", "kept"},
        {"description without terminator", id3v2_tag(3, title + id3v2_frame(3, "APIC", std::string("\0image/png\0\3", 12) + "desc")), "kept"},
        {"ape item past its tag", mpeg_frames(4) + le32(4) + le32(0) + "Title" + std::string(1, '\0') + "kept" + le32(0x7FFFFFFF) +
                                      le32(0) + "Album" + std::string(1, '\0') + "APETAGEX" + le32(2000) + le32(32 + 18 + 14) +
                                      le32(2) + le32(0) + std::string(8, '\0'), "kept", true},
        {"vbri table of 65535 x 65535", id3v2_tag(3, title) + vbri + mpeg_frames(10), "kept"},
    };
    for (const Case& c : cases) {
        // Audio follows the damaged tag, except for the APE case, whose footer must be the last
        // thing in the file. Each case overwrites the one before.
        root.write("/nand2/d.mp3", c.tag_at_end ? c.file : c.file + mpeg_frames(4));
        for (const char* flags : {"0x1D7", "0x157"}) {
            ToolResult r = tags({"--flags", flags, "/nand2/d.mp3"});
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            EXPECT_EQ(value_of(lines_of(r.out), "title"), c.title) << c.name;
        }
        ToolResult r = tags({"--cache", "/nand2/d.mp3"});
        // Through the cache only the status is checked, not the title.
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
    // The checks above are all EXPECT, so this point is reached even when one fails. An ASSERT
    // would return early and leave the cap set for the tests that follow.
    if (old != nullptr)
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

}  // namespace
