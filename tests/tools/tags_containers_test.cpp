// The tags tool on damaged container files, through the sanitizer build with
// allocations capped: the known length faults, truncated and bit-flipped real
// files of every format. Fields before the damage are kept; nothing crashes
// or hangs.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// One record per "path" line: its "name value" lines.
std::map<std::string, std::map<std::string, std::string>> records_of(const std::string& out)
{
    // Keyed by path, so a path given twice would end up as one record, and the count in read_all
    // would no longer match.
    std::map<std::string, std::map<std::string, std::string>> records;
    std::string path;
    for (const std::string& line : lines_of(out)) {
        // Only the first space splits the line, so a value may hold spaces or be empty. Lines
        // without a space, such as blank ones, are skipped.
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        // Of a name repeated within one record the first value stays, as emplace does not
        // overwrite.
        std::string name = line.substr(0, space), value = line.substr(space + 1);
        if (name == "path")
            path = value;
        else
            records[path].emplace(name, value);
    }
    return records;
}

// Caps the sanitizer's allocations for the length of each test. The setting goes into the
// environment of the test process, where the tool started later picks it up, so it has to be put
// back afterwards.
class TagsContainers : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The value is copied before the setenv below, which may invalidate the pointer. An old
        // value stays in force: "a=1" becomes "a=1:max_allocation_size_mb=64".
        const char* old = std::getenv("ASAN_OPTIONS");
        had_options = old != nullptr;
        saved = had_options ? old : "";
        // Only a length the file backs may ask for much memory.
        ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "max_allocation_size_mb=64").c_str(), 1);
    }
    // A variable that was not set is removed again rather than left empty; that is why had_options
    // is kept beside the text.
    void TearDown() override
    {
        if (had_options)
            ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }

    // Runs tags over every path with each flag set and through the cache,
    // bounded in time; returns the records of the 0x1D7 run.
    std::map<std::string, std::map<std::string, std::string>> read_all(const std::vector<std::string>& paths)
    {
        std::map<std::string, std::map<std::string, std::string>> first;
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{"--flags", "0x1D7"}, {"--flags", "0x157"}, {"--cache"}}) {
            // The limit holds for one run over all the paths together. When it expires, timeout
            // exits with 124, which the status check below refuses; this is how a hang shows.
            std::vector<std::string> argv = {"timeout", "120", built_program("tools/tags")};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), paths.begin(), paths.end());
            ToolResult r = run_tool(argv);
            // A damaged file is a failed read (1), never a crash or a hang.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << options[0] << ": " << r.status << " " << r.err.substr(0, 4000);
            auto records = records_of(r.out);
            // One record per path shows that the run got through the whole list. A process that
            // died midway would leave the later paths without one, even if its exit status
            // happened to be 1.
            EXPECT_EQ(records.size(), paths.size()) << options[0];
            // Only the first round fills this. The later rounds are checked for status and record
            // count, not for their fields.
            if (first.empty())
                first = records;
        }
        return first;
    }

    bool had_options = false;
    std::string saved;
};

// The stored size counts the 8 bytes of size and type as well: a body of 12 bytes gives 20. The
// cases with a wrong size write the number by hand instead.
std::string be_atom(const std::string& type, const std::string& body)
{
    return be32(static_cast<uint32_t>(body.size() + 8)) + type + body;
}

// Each case is a small file built by hand with one false size or count and the title "kept". All
// go through the tool in one batch, and the title must come out in spite of the fault.
TEST_F(TagsContainers, length_faults_keep_what_was_read)
{
    // The data atom holds type 1 for UTF-8 text, a zero locale and the text. Its size is 20, that
    // of the atom around it 28.
    const std::string name_item = be_atom("\xA9nam", be_atom("data", be32(1) + be32(0) + "kept"));
    // The track goes in front of the tags. In the cases that pass a broken or deeply nested track,
    // the title therefore lies behind the fault, and the reader must get past it.
    auto movie = [&](const std::string& ilst, const std::string& trak) {
        return be_atom("ftyp", "M4A " + be32(0)) +
               be_atom("moov", trak + be_atom("udta", be_atom("meta", be32(0) + be_atom("ilst", ilst))));
    };
    // An stts entry takes 8 bytes, and 0x20000001 * 8 is 0x100000008. Cut to 32 bits that is 8,
    // just the size of the one entry present, so a bounds check in 32 bits would let the count
    // through.
    const std::string stts_wrap =
        be_atom("trak", be_atom("mdia", be_atom("minf", be_atom("stbl", be_atom("stts", be32(0) + be32(0x20000001) +
                                                                                            be32(44100) + be32(1))))));
    // The top bit of the first byte marks the last block, the rest is the type: type 4 as the last
    // block gives 0x84. The length has three bytes, so a body must stay below 16 MiB.
    auto flac_block = [](int type, const std::string& body, bool last) {
        uint32_t n = static_cast<uint32_t>(body.size());
        return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + static_cast<char>(n >> 16) +
               static_cast<char>(n >> 8) + static_cast<char>(n) + body;
    };
    const std::string asf_header("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string asf_content("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string asf_extension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
    // The size is 24 for the object header, 10 for five 16-bit lengths and 10 for the title in
    // UTF-16 with its terminator. The other four lengths are the 8 zero bytes. The text needs an
    // explicit length because of its embedded zeros.
    const std::string asf_title = asf_content + bytes_le64(24 + 10 + 10) + bytes_le16(10) + std::string(8, '\0') +
                                  std::string("k\0e\0p\0t\0\0\0", 10);
    auto asf = [&](const std::vector<std::string>& objects) {
        std::string body;
        for (const std::string& o : objects)
            body += o;
        // The header takes 30 bytes: 16 of GUID, 8 of size, 4 of object count and 2 fixed ones.
        // The size covers these and the objects.
        return asf_header + bytes_le64(30 + body.size()) + le32(static_cast<uint32_t>(objects.size())) + "\x01\x02" + body;
    };
    // Unlike an MP4 atom, a chunk's size leaves out its own 12-byte header. The outer FRM8 size
    // likewise counts only the form type "DSD " and the chunks.
    auto dff_chunk = [](const std::string& id, const std::string& body) { return id + bytes_be64(body.size()) + body; };
    auto dff = [&](const std::string& chunks) { return "FRM8" + bytes_be64(4 + chunks.size()) + "DSD " + chunks; };
    const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", be32(4) + "kept"));
    // Version 7 with a frame count of 0, in a header of 32 bytes.
    const std::string mpc_v7 = "MP+" + std::string(1, '\x07') + le32(0) + std::string(24, '\0');
    // Value length, flags, key, zero byte, value: 18 bytes in all.
    const std::string ape_title = le32(4) + le32(0) + "Title" + std::string(1, '\0') + "kept";
    // The tag has a footer only, and its size field covers the items and that footer: 18 + 32 =
    // 50. A reader finds it from the end of the file, so nothing may follow it.
    const std::string ape_tag = ape_title + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(ape_title.size() + 32)) + le32(1) +
                                le32(0) + std::string(8, '\0');
    // Some faults tempt a reader to stand still: an object size of 0, or the WavPack size
    // 0xFFFFFFF8, which wraps to 0 once the 8 header bytes are added. Others claim more than is
    // there, such as a picture of 0x7FFFFFFF bytes with four behind it, or are too small for their
    // own header, such as the ilst child of 5 bytes.
    struct Case {
        const char* name;
        // Must differ from row to row, as the records are looked up by it.
        const char* path;
        std::string file;
        const char* title;
    } cases[] = {
        {"stts count wrapping 32 bits", "/nand2/stts.m4a", movie(name_item, stts_wrap), "kept"},
        {"ilst child of 5 bytes", "/nand2/ilst.m4a", movie(name_item + be32(5) + "abcd" + name_item, ""), "kept"},
        {"150000 nested trak", "/nand2/deep.m4a", movie(name_item, mp4_nested_atoms("trak", 150000, "")), "kept"},
        {"data child of 12 bytes", "/nand2/data.m4a", movie(name_item + be_atom("\xA9" "alb", be32(12) + "data" + be32(0)), ""), "kept"},
        {"titl of 10 bytes", "/nand2/titl.3gp",
         be_atom("ftyp", "3gp4" + be32(0)) + be_atom("moov", be_atom("udta", be32(10) + "titl" + "ab" + be_atom("meta", be32(0) + be_atom("ilst", name_item)))),
         "kept"},
        {"asf object of size 0", "/nand2/zero.wma", asf({asf_title, asf_content + bytes_le64(0)}), "kept"},
        {"asf inner object of size 0", "/nand2/inner.wma",
         asf({asf_title, asf_extension + bytes_le64(24 + 22 + 24) + std::string(18, '\0') + le32(24) + std::string(16, 'g') + bytes_le64(0)}),
         "kept"},
        {"asf picture without terminators", "/nand2/pic.wma",
         asf({asf_title, std::string("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16) + bytes_le64(24 + 2 + 2 + 22 + 4 + 9) +
                             bytes_le16(1) + bytes_le16(22) + std::string("W\0M\0/\0P\0i\0c\0t\0u\0r\0e\0\0\0", 22) + bytes_le16(1) +
                             bytes_le16(9) + "\x03" + le32(0x7FFFFFFF) + "abcd"}),
         "kept"},
        {"base64 picture length wrapping 32 bits", "/nand2/b64.flac",
         "fLaC" + flac_block(4, le32(0) + le32(2) + le32(10) + "TITLE=kept" + le32(0xC0000000) + "METADATA_BLOCK_PICTURE=QUFB",
                             true),
         "kept"},
        {"dff text count near 4 GiB", "/nand2/text.dff", dff(diin + dff_chunk("DIIN", dff_chunk("DIAR", be32(0xFFFFFFF0) + "x"))),
         "kept"},
        {"dff local size near 2^64", "/nand2/local.dff", dff(diin + dff_chunk("PROP", "SND " + std::string("FS  ") + bytes_be64(~0ull) + "x")),
         "kept"},
        {"dff comment count near 4 GiB", "/nand2/comt.dff",
         dff(diin + dff_chunk("COMT", be16(1) + std::string(6, '\0') + be16(0) + be16(0) + be32(0xFFFFFFF0) + "x")), "kept"},
        {"mpc of no frames", "/nand2/zero.mpc", mpc_v7 + std::string(200, 'm') + ape_tag, "kept"},
        {"wavpack size going backwards", "/nand2/back.wv",
         "wvpk" + le32(0xFFFFFFF8) + bytes_le16(0x410) + bytes_le16(0) + le32(0xFFFFFFFF) + le32(0) + le32(100) + le32(0x04800801) +
             le32(0) + std::string(200, '\0') + ape_tag,
         "kept"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        root.write(c.path, c.file);
        paths.push_back(c.path);
    }
    auto records = read_all(paths);
    for (const Case& c : cases) {
        // The damage may be passed over (1) or reported (negative), but there must be a result. A
        // missing one reads as an empty string, whose first character is a zero, so the check
        // fails cleanly.
        EXPECT_TRUE(records[c.path]["result"] == "1" || records[c.path]["result"][0] == '-')
            << c.name << ": " << records[c.path]["result"];
        EXPECT_EQ(records[c.path]["title"], c.title) << c.name;
    }
    // The false entry count must not leak into the duration.
    EXPECT_EQ(records["/nand2/stts.m4a"]["total_time"], "0");
    // No frames means no duration to divide by; the rate has to come out as 0.
    EXPECT_EQ(records["/nand2/zero.mpc"]["bit_rate"], "0");
    // A picture whose stated length the file does not back is not counted.
    EXPECT_EQ(records["/nand2/pic.wma"]["picture_count"], "0");
    EXPECT_EQ(records["/nand2/b64.flac"]["picture_count"], "0");
    EXPECT_EQ(records["/nand2/b64.flac"]["result"], "-12");  // its comment runs past the block
}

// Makes one real file per format, then writes it whole, cut at four lengths and with flipped bits
// in twelve variants: 17 files for each of ten sources, 170 in one run. The damaged ones mainly
// have to be survived; a title is demanded only where the damage cannot have reached it.
TEST_F(TagsContainers, truncated_and_bit_flipped_real_files)
{
    const std::string wav = mdp_tone_wav(2, 44100, 2);
    // Input 0 is the tone and input 1 the JPEG. Only the tone is mapped here; formats that are to
    // carry the cover add "-map 1" in their options.
    auto ffmpeg = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-i", mdp_jpeg(), "-map", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("{out}");
        return mdp_media(name, argv);
    };
    // The m4a owes its true flag to faststart, which moves the moov atom with the tags ahead of
    // the audio.
    struct Source {
        const char* path;
        std::string host;
        bool tags_in_front;  // a cut behind the title keeps it
    } sources[] = {
        {"/nand2/s.flac", ffmpeg("mdp-damage.flac", {"-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic", "-metadata",
                                                     "title=Title", "-f", "flac"}),
         true},
        {"/nand2/s.ogg", mdp_media("mdp-damage.ogg", {"oggenc", "-Q", "-t", "Title", "-o", "{out}", wav}), true},
        {"/nand2/s.oga", mdp_media("mdp-damage.oga", {"flac", "-s", "-f", "--ogg", "-T", "TITLE=Title", "-o", "{out}", wav}), true},
        {"/nand2/s.m4a", ffmpeg("mdp-damage.m4a", {"-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a", "aac",
                                                   "-metadata", "title=Title", "-movflags", "faststart", "-f", "ipod"}),
         true},
        {"/nand2/s.wma", ffmpeg("mdp-damage.wma", {"-c:a", "wmav2", "-metadata", "title=Title", "-f", "asf"}), true},
        {"/nand2/s.aiff", ffmpeg("mdp-damage.aiff", {"-write_id3v2", "1", "-metadata", "title=Title", "-f", "aiff"}), false},
        {"/nand2/s.wv", mdp_wavpack("mdp-damage.wv", wav, {"-w", "Title=Title"}), false},
        {"/nand2/s.tta", ffmpeg("mdp-damage.tta", {"-c:a", "tta", "-metadata", "title=Title", "-f", "tta"}), false},
        {"/nand2/s.ape", test_media("tone.ape"), false},
        {"/nand2/s.wav", test_media("ms-adpcm.wav"), false},
    };
    std::vector<std::string> paths;
    std::map<std::string, bool> keeps_title;
    // A fixed seed gives the same flips in every run. It runs on from file to file, so a source
    // inserted in the list changes the flips of those after it.
    uint32_t seed = 12345;
    for (const Source& s : sources) {
        ASSERT_FALSE(s.host.empty()) << s.path;
        const std::string file = read_file(s.host);
        // Without the text, npos + 5 wraps round to 4; the search in the condition below excludes
        // that case before this value counts.
        const size_t title_end = file.find("Title") + 5;
        // Variants keep the extension: "/nand2/s.flac" leads to names such as
        // "/nand2/s-flip0.flac".
        const std::string base = std::string(s.path).substr(0, std::string(s.path).rfind('.'));
        const std::string ext = std::string(s.path).substr(std::string(s.path).rfind('.'));
        root.write(s.path, file);
        paths.push_back(s.path);
        // A file of 6400 bytes is cut to 100, 1600, 3200 and 6399. The length is part of the name,
        // so the four have to differ, or read_all would find fewer records than paths.
        for (size_t cut : {file.size() / 64, file.size() / 4, file.size() / 2, file.size() - 1}) {
            const std::string path = base + "-cut" + std::to_string(cut) + ext;
            root.write(path, file.substr(0, cut));
            paths.push_back(path);
            // The 64 bytes are a margin: with a title ending at 300, only cuts from 364 on promise
            // to keep it. A title that ends at 4096 or later promises nothing.
            keeps_title[path] = s.tags_in_front && file.find("Title") != std::string::npos && cut >= title_end + 64 &&
                                title_end < 4096;
        }
        // Bit flips in the first 4 KiB, where the headers are.
        for (int k = 0; k < 12; ++k) {
            std::string flipped = file;
            for (int bit = 0; bit < 4; ++bit) {
                // A linear congruential step that relies on unsigned wrapping. The position comes
                // from bit 8 upwards and the bit number from bits 4 to 6, so the two share no bits
                // of the seed.
                seed = seed * 1103515245u + 12345u;
                const size_t at = (seed >> 8) % std::min<size_t>(file.size(), 4096);
                // The same bit drawn twice flips back, so a variant differs from its source in at
                // most four bits.
                flipped[at] = static_cast<char>(flipped[at] ^ (1 << ((seed >> 4) & 7)));
            }
            const std::string path = base + "-flip" + std::to_string(k) + ext;
            root.write(path, flipped);
            paths.push_back(path);
        }
    }
    auto records = read_all(paths);
    for (const Source& s : sources)
        if (s.host != test_media("tone.ape") && s.host != test_media("ms-adpcm.wav")) {
            // The two stock files are left out because no title was written into them here.
            EXPECT_EQ(records[s.path]["title"], "Title") << s.path;
        }
    // Flipped files are not in this map, as a flip may hit the title itself. For them the checks
    // in read_all are all there is.
    for (const auto& [path, keeps] : keeps_title)
        if (keeps) {
            EXPECT_EQ(records[path]["title"], "Title") << path;
        }
}

}  // namespace
