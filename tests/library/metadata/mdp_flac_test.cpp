// FLAC files: metaflac's tags, pictures and cue sheet, an ID3 tag in front
// (mutagen), and hand-made blocks and Vorbis comments for the rules and the
// damaged lengths.
#include "library/metadata/mdp_flac.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace {

// The code page is set once per test through mdp_open, and mdp_close runs even when an ASSERT
// leaves the test body early.
class MdpFlac : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

std::string metaflac(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"metaflac"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv);
    // An ASSERT cannot be used in a function that returns a value. A failed run is therefore
    // reported with metaflac's error text, and the test goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// "name: value" of the lines of metaflac --list, in order.
std::vector<std::pair<std::string, std::string>> listed(const std::string& text)
{
    // A vector of pairs and not a map, because names such as "offset" and "number" come back for
    // each track and index and their order is what the cue test compares.
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        size_t colon = line.find(": ");
        // Headings such as "track[0]" have no ": " and are dropped. Indentation is cut off, so a
        // track's "offset" and an index's "offset" get the same name and differ only by position.
        if (start == std::string::npos || colon == std::string::npos)
            continue;
        out.emplace_back(line.substr(start, colon - start), line.substr(colon + 2));
    }
    return out;
}

TEST_F(MdpFlac, metaflac_tags_picture_and_cue_sheet_read_as_metaflac_lists_them)
{
    const std::string flac = mdp_flac_file("mdp-tagged.flac", 3, 44100, 2, 16);
    const std::string cue = root.host("/nand2/t.cue");
    // Times are minutes, seconds and frames, with 75 frames to the second. INDEX 01 of track 2 is
    // at 1 s and 30 frames, so 1.4 s or sample 61740 at 44100 Hz. The last index, at 2 s, must lie
    // inside the 3-second file.
    root.write("/nand2/t.cue", "FILE \"t.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:01:30\n"
                               "  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n");
    root.write("/nand2/a.flac", read_file(flac));
    const std::string path = root.host("/nand2/a.flac");
    // Tag names are given in mixed case on purpose, as the reader must match them without regard
    // to case. In the picture arguments the fields between the bars are left empty, so metaflac
    // finds MIME type and dimensions itself; 3 and 4 are the picture types.
    metaflac({"--set-tag=TITLE=Flac Title", "--set-tag=artist=Flac Artist", "--set-tag=Album=Flac Album",
              "--set-tag=GENRE=Jazz", "--set-tag=TRACKNUMBER=7", "--set-tag=DISCNUMBER=2/3", "--set-tag=DATE=2015-06-01",
              "--set-tag=COMPOSER=Flac Composer", "--set-tag=LYRICS=sung words", "--import-picture-from=3||||" + mdp_jpeg(),
              "--import-picture-from=4||||" + mdp_png(), "--import-cuesheet-from=" + cue, path});
    const std::string tags = metaflac({"--export-tags-to=-", path});
    EXPECT_NE(tags.find("TITLE=Flac Title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=Flac Artist"), std::string::npos) << tags;
    // Taken after metaflac has rewritten the file, since the lyrics and picture offsets below are
    // positions in this final version.
    const std::string file = root.read("/nand2/a.flac");
    const std::string jpeg = read_file(mdp_jpeg());

    Record record = mdp_read("/nand2/a.flac", 0x157 | MDP_READ_FLAC_CUESHEET);
    EXPECT_STREQ(record->title, "Flac Title");
    EXPECT_STREQ(record->artist, "Flac Artist");
    EXPECT_STREQ(record->album, "Flac Album");
    EXPECT_STREQ(record->genre, "Jazz");
    EXPECT_STREQ(record->composer, "Flac Composer");
    EXPECT_EQ(record->track, 7u);
    EXPECT_EQ(record->disc, 2u);
    EXPECT_EQ(record->year, 2015);
    EXPECT_EQ(record->unsync_lyrics.encoding, MDP_ENCODING_UTF8);
    // The record holds where the lyrics lie in the file and not their text, so the test cuts them
    // out by offset and size.
    EXPECT_EQ(file.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size), "sung words");
    // One picture per FLAC file, also when all are asked for: the first, the JPEG.
    ASSERT_EQ(picture_lines(*record),
              std::vector<std::string>{"3 1 " + std::to_string(file.find(jpeg)) + " " + std::to_string(jpeg.size()) + " 0"});

    // metaflac prints one bare number per line in the order of the options, so the order here must
    // match the order of the extractions below.
    std::istringstream info(metaflac({"--show-sample-rate", "--show-channels", "--show-bps", "--show-total-samples", path}));
    uint64_t rate = 0, channels = 0, bits = 0, samples = 0;
    info >> rate >> channels >> bits >> samples;
    EXPECT_EQ(record->sampling_rate, rate);
    EXPECT_EQ(record->channels, channels);
    EXPECT_EQ(record->bits, static_cast<int32_t>(bits));
    EXPECT_EQ(record->total_time, samples / rate);
    // The bit rate is taken over the whole file, with tags and pictures, and over whole seconds. A
    // reader that counted the audio frames alone would give a lower value.
    EXPECT_EQ(record->bit_rate, file.size() * 8 / (samples / rate));

    // The cue record, as metaflac lists it: 3 tracks and the lead-out.
    ASSERT_NE(record->flac_cuesheet, nullptr);
    const mdp_flac_cuesheet* sheet = record->flac_cuesheet->cuesheet;
    ASSERT_NE(sheet, nullptr);
    // Both sheets are flattened to the same text lines, so one comparison covers the values, their
    // order and the number of indexes in each track.
    std::vector<std::string> ours, theirs;
    for (int32_t i = 0; i < sheet->track_count; ++i) {
        const mdp_flac_cuesheet_track& t = sheet->tracks[i];
        ours.push_back("offset " + std::to_string(t.offset));
        ours.push_back("number " + std::to_string(t.number));
        for (int k = 0; k < t.index_count; ++k) {
            ours.push_back("offset " + std::to_string(t.indexes[k].offset));
            ours.push_back("number " + std::to_string(t.indexes[k].number));
        }
    }
    // Lines are taken only from "number of tracks" on, which keeps the fields at the head of the
    // sheet out of the list.
    bool tracks = false;
    for (const auto& [name, value] : listed(metaflac({"--list", "--block-type=CUESHEET", path}))) {
        tracks = tracks || name == "number of tracks";
        // The value is cut at its first space, so text after the number does not count. Without a
        // space, find gives npos and the whole value stays.
        if (tracks && (name == "offset" || name == "number"))
            theirs.push_back(name + " " + value.substr(0, value.find(' ')));
    }
    EXPECT_EQ(sheet->track_count, 4);
    EXPECT_EQ(ours, theirs);

    // Without the cue flag: no cue record; the scan's flags take no lyrics.
    Record scan = mdp_read("/nand2/a.flac", 0x41);
    EXPECT_EQ(scan->flac_cuesheet, nullptr);
    EXPECT_STREQ(scan->title, "Flac Title");
    EXPECT_EQ(scan->composer[0], '\0');
    EXPECT_EQ(scan->sampling_rate, 0u);
    ASSERT_EQ(scan->picture_count, 1);
    // With these flags the picture is listed, but its bytes are not loaded.
    EXPECT_EQ(scan->picture_tree->data, nullptr);
}

// mutagen puts an ID3v2 tag in front; flac still decodes the file.
const char* kMutagenId3InFront = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, APIC
path, png = sys.argv[1:3]
t = ID3()
t.add(TIT2(encoding=3, text="Id3 Title"))
t.add(TPE1(encoding=3, text="Id3 Artist"))
t.add(TALB(encoding=3, text="Id3 Album"))
t.add(APIC(encoding=3, mime="image/png", type=4, desc="", data=open(png, "rb").read()))
t.save(path, v2_version=3, padding=lambda info: 100)
)PY";

TEST_F(MdpFlac, id3_tag_in_front_then_the_blocks_vorbis_values_win)
{
    root.write("/nand2/a.flac", read_file(mdp_flac_file("mdp-tone.flac", 2, 48000, 1, 24)));
    const std::string path = root.host("/nand2/a.flac");
    // metaflac has to run before mutagen, as the ID3 tag then goes in front of a finished FLAC
    // stream. Title is the one text field in both tags, so it shows which wins, while artist and
    // album show that the ID3 values survive.
    metaflac({"--set-tag=TITLE=Vorbis Title", "--import-picture-from=3||||" + mdp_jpeg(), path});
    mdp_python(kMutagenId3InFront, {path, mdp_png()});
    ToolResult test = run_tool({"flac", "-s", "-t", path});
    EXPECT_EQ(test.status, 0) << test.err;
    // The ID3 tag and its padding shift everything behind them, so the file is read after both
    // tools are done. The expected PNG offset counts from the start of the file and not from the
    // "fLaC" marker.
    const std::string file = root.read("/nand2/a.flac");
    const std::string png = read_file(mdp_png());

    Record record = mdp_read("/nand2/a.flac", 0x157);
    EXPECT_STREQ(record->title, "Vorbis Title");
    EXPECT_STREQ(record->artist, "Id3 Artist");
    EXPECT_STREQ(record->album, "Id3 Album");
    // The ID3 picture came first: the PICTURE block adds none.
    EXPECT_EQ(picture_lines(*record),
              std::vector<std::string>{"4 3 " + std::to_string(file.find(png)) + " " + std::to_string(png.size()) + " 0"});
    EXPECT_EQ(record->sampling_rate, 48000u);
    EXPECT_EQ(record->channels, 1u);
    EXPECT_EQ(record->bits, 24);
    EXPECT_EQ(record->total_time, 2u);
}

// The header is one byte with the type in the low 7 bits and the last-block flag in the top bit,
// then a 24-bit big-endian length. A 34-byte body gives 00 00 22. Bodies must stay below 16 MiB,
// or the upper bits of the length are lost.
std::string block(int type, const std::string& body, bool last = false)
{
    uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + static_cast<char>(n >> 16) +
           static_cast<char>(n >> 8) + static_cast<char>(n) + body;
}

// From byte 10 on, 20 bits of rate, 3 of channels minus one, 5 of bits minus one and 36 of sample
// count are packed without gaps. For 44100 Hz (0xAC44), 2 channels and 16 bits, bytes 10 to 13 are
// 0A C4 42 F0. The other fields stay zero.
std::string stream_info(uint32_t rate, int channels, int bits, uint64_t samples)
{
    std::string b(34, '\0');
    b[10] = static_cast<char>(rate >> 12);
    b[11] = static_cast<char>(rate >> 4);
    b[12] = static_cast<char>((rate & 0xF) << 4 | (channels - 1) << 1 | ((bits - 1) >> 4));
    // This byte holds the low 4 bits of the sample size and the top 4 of the sample count, so the
    // count must stay below 2^36.
    b[13] = static_cast<char>(((bits - 1) & 0xF) << 4 | static_cast<int>(samples >> 32));
    b.replace(14, 4, be32(static_cast<uint32_t>(samples)));
    return b;
}

// The lengths in this block are little-endian, unlike the block header and the picture block. The
// count is the true number of entries, so tests that need a false count build the body by hand.
std::string comments(const std::vector<std::string>& list)
{
    std::string out = le32(6) + "vendor" + le32(static_cast<uint32_t>(list.size()));
    for (const std::string& c : list)
        out += le32(static_cast<uint32_t>(c.size())) + c;
    return out;
}

std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes are gathered into 24 bits and given out as four 6-bit digits. A
        // missing byte counts as zero and its digit becomes "=". The single byte "x" (0x78) gives
        // "eA==".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// The description is empty and the 16 zero bytes stand for width, height, depth and colour count,
// so the reader has to take the image from its own length field. The same body serves as a PICTURE
// block and, in base64, as a comment value.
std::string picture_body(uint32_t type, const std::string& mime, const std::string& data)
{
    return be32(type) + be32(static_cast<uint32_t>(mime.size())) + mime + be32(0) + std::string(16, '\0') +
           be32(static_cast<uint32_t>(data.size())) + data;
}

TEST_F(MdpFlac, vorbis_comment_rules_on_hand_made_blocks)
{
    const std::string jpeg = read_file(mdp_jpeg());
    const std::string info = block(0, stream_info(44100, 2, 16, 44100 * 10));
    // Fields that no comment sets are expected as -1 for the year and 999 for track and disc. The
    // comment after an odd one shows that the list goes on: the 600-byte title is cut to 512, yet
    // ALBUM behind it is found, so the reader must advance by the full length. The same base64
    // picture is taken with flags 0xD5 and left alone with 0x157.
    struct Case {
        const char* name;
        std::vector<std::string> list;
        uint32_t flags;
        std::string title;
        const char* album;
        int32_t year;
        uint32_t track, disc;
        int pictures;
    } cases[] = {
        {"names without regard to case", {"title=Song", "ALBUM=Alb", "TrackNumber=03"}, 0x157, "Song", "Alb", -1, 3, 999, 0},
        {"empty value keeps the field", {"TITLE=First", "TITLE=", "ALBUM"}, 0x157, "First", "", -1, 999, 999, 0},
        {"dates", {"DATE=2015"}, 0x157, "", "", 2015, 999, 999, 0},
        {"dates", {"DATE=2015-06-01"}, 0x157, "", "", 2015, 999, 999, 0},
        {"dates", {"DATE=20150601", "DISCNUMBER=2/3"}, 0x157, "", "", 2015, 999, 2, 0},
        {"forty-character name", {std::string(40, 'N') + "=x", "TITLE=After"}, 0x157, "After", "", -1, 999, 999, 0},
        {"29 bytes with =", {std::string(28, 'N') + "=x", "ALBUM=A"}, 0x157, "", "A", -1, 999, 999, 0},
        {"600-byte title keeps 512", {"TITLE=" + std::string(600, 't'), "ALBUM=Kept"}, 0x157, std::string(512, 't'), "Kept", -1, 999, 999, 0},
        {"several values keep the first", {"TITLE=One", "TITLE=Two", "TRACKNUMBER=4", "TRACKNUMBER=5"}, 0x157, "One", "", -1, 4, 999, 0},
        {"512-byte title", {"TITLE=" + std::string(512, 't')}, 0x157, std::string(512, 't'), "", -1, 999, 999, 0},
        {"base64 picture: scan", {"METADATA_BLOCK_PICTURE=" + base64(picture_body(3, "image/jpeg", jpeg))}, 0x157, "", "", -1, 999, 999, 0},
        {"base64 picture: cache", {"METADATA_BLOCK_PICTURE=" + base64(picture_body(3, "image/jpeg", jpeg)), "TITLE=T"}, 0xD5, "T", "", -1, 999, 999, 1},
        {"base64 with = second", {"METADATA_BLOCK_PICTURE=Q===", "TITLE=T"}, 0xD5, "T", "", -1, 999, 999, 0},
        {"base64 lengths past the bytes", {"METADATA_BLOCK_PICTURE=" + base64(be32(3) + be32(0x7FFFFFFF) + "x"), "TITLE=T"}, 0xD5, "T", "", -1, 999, 999, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.flac", "fLaC" + info + block(4, comments(c.list), true));
        Record record = mdp_read("/nand2/h.flac", c.flags);
        EXPECT_EQ(record->title, c.title) << c.name;
        EXPECT_STREQ(record->album, c.album) << c.name;
        EXPECT_EQ(record->year, c.year) << c.name;
        EXPECT_EQ(record->track, c.track) << c.name;
        EXPECT_EQ(record->disc, c.disc) << c.name;
        // An ASSERT, because the block below follows picture_tree, which may not point to an entry
        // when the count is wrong.
        ASSERT_EQ(record->picture_count, c.pictures) << c.name;
        if (c.pictures == 1) {
            const mdp_picture_entry* p = record->picture_tree;
            // The decoded image does not exist as plain bytes in the file, so there is no offset
            // to give and the entry must carry the data itself.
            EXPECT_EQ(p->file_offset, 0u);
            EXPECT_EQ(p->image_type, 3u);
            EXPECT_EQ(p->image_format, MDP_IMAGE_FORMAT_JPG);
            ASSERT_NE(p->data, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->data), p->image_size), jpeg);
            EXPECT_EQ(record->picture_is_encoded, 1);
        }
    }
}

TEST_F(MdpFlac, blocks_marker_and_damaged_lengths)
{
    const std::string jpeg = read_file(mdp_jpeg());
    const std::string png = read_file(mdp_png());
    const std::string info = block(0, stream_info(44100, 2, 16, 44100 * 10));
    const std::string tags = block(4, comments({"TITLE=Kept"}));
    // Some damage ends the walk and some does not. After a picture with false inner lengths the
    // next block is still read, so the title is "Kept". After a comment length past its block
    // nothing more is read: the stream info behind it leaves the rate at 0, but the title found
    // before it stays.
    struct Case {
        const char* name;
        std::string file;
        const char* title;
        uint32_t rate;
        std::vector<std::string> pictures;  // with the picture's offset as "@"
    } cases[] = {
        {"two pictures give the first", "fLaC" + info + block(6, picture_body(3, "image/jpeg", jpeg)) +
                                            block(6, picture_body(4, "image/png", png)) + block(4, comments({"TITLE=Kept"}), true),
         "Kept", 44100, {"3 1 @ " + std::to_string(jpeg.size()) + " 0"}},
        {"empty picture gives none", "fLaC" + info + block(6, picture_body(3, "image/jpeg", "")) + tags +
                                         block(6, picture_body(4, "image/png", png), true),
         "Kept", 44100, {"4 3 @ " + std::to_string(png.size()) + " 0"}},
        {"picture lengths past the block", "fLaC" + block(6, be32(3) + be32(0xFFFFFFF0) + "x") + tags +
                                               block(1, std::string(8, '\0'), true),
         "Kept", 0, {}},
        {"streaminfo of 33 bytes", "fLaC" + block(0, stream_info(44100, 2, 16, 441000).substr(0, 33)) + tags, "Kept", 0, {}},
        {"comment count beyond the block", "fLaC" + info + block(4, le32(0) + le32(0xFFFFFFFF) + le32(10) + "TITLE=Kept") +
                                               block(1, ""),
         "Kept", 44100, {}},
        {"comment length past the block", "fLaC" + block(4, le32(0) + le32(2) + le32(10) + "TITLE=Kept" + le32(0xFFFFFFF0) + "x") +
                                              info,
         "Kept", 0, {}},
        {"huge base64 picture length", "fLaC" + block(4, le32(0) + le32(1) + le32(0xFFFFFFF0) + "METADATA_BLOCK_PICTURE=AAAA") +
                                           tags,
         "", 0, {}},
        {"block length past the file", "fLaC" + tags + "\x06\xFF\xFF\xFF" + be32(3), "Kept", 0, {}},
        {"no marker", "fLaX" + info + tags, "", 0, {}},
        {"marker behind 100 bytes", std::string(100, '\0') + "fLaC" + info + tags, "", 0, {}},
    };
    for (const Case& c : cases) {
        root.write("/nand2/d.flac", c.file);
        Record record = mdp_read("/nand2/d.flac", 0x1D7);
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        // The case is const, so the lines are copied before "@" is replaced by the real offset.
        // The first character picks the image to look for, which works because the table gives
        // type 3 to the JPEG and type 4 to the PNG.
        std::vector<std::string> want = c.pictures;
        for (std::string& line : want)
            if (line.find('@') != std::string::npos)
                line.replace(line.find('@'), 1, std::to_string(c.file.find(line[0] == '3' ? jpeg : png)));
        EXPECT_EQ(picture_lines(*record), want) << c.name;
    }
}

TEST_F(MdpFlac, properties_rules_and_a_700_mib_file)
{
    // Seconds are rounded down: 95999 samples at 96000 Hz give 0, and so does a rate of 0. In both
    // cases the bit rate must be 0, as there is nothing to divide by. 0xFFFFFFFFF is the largest
    // 36-bit sample count and gives 8589934 seconds at 8000 Hz.
    struct Case {
        uint32_t rate;
        uint64_t samples;
        uint32_t time;
    } cases[] = {{44100, 44100 * 300ull, 300}, {0, 1000, 0}, {96000, 95999, 0}, {8000, 0xFFFFFFFFFull, 8589934}};
    for (const Case& c : cases) {
        root.write("/nand2/p.flac", "fLaC" + block(0, stream_info(c.rate, 6, 24, c.samples), true));
        // The file is grown as a hole, so 700 MiB cost hardly any disk space or time.
        ASSERT_EQ(truncate(root.host("/nand2/p.flac").c_str(), 700ll << 20), 0);
        Record record = mdp_read("/nand2/p.flac", MDP_READ_PROPERTIES);
        EXPECT_EQ(record->sampling_rate, c.rate);
        EXPECT_EQ(record->channels, 6u);
        EXPECT_EQ(record->bits, 24);
        EXPECT_EQ(record->total_time, c.time) << c.rate;
        EXPECT_EQ(record->bit_rate, c.time != 0 ? (700ull << 20) * 8 / c.time : 0) << c.rate;
    }
    root.write("/nand2/p.flac", "fLaC" + block(0, stream_info(44100, 2, 16, 44100 * 300ull), true));
    ASSERT_EQ(truncate(root.host("/nand2/p.flac").c_str(), 700ll << 20), 0);
    // A fixed number, so the check does not rest on the formula used in the loop. 734003200 bytes
    // are 5872025600 bits, which no longer fits 32 bits; over 300 seconds that is 19573418.
    // Wrapped at 32 bits it would come out as 5256861.
    EXPECT_EQ(mdp_read("/nand2/p.flac", MDP_READ_PROPERTIES)->bit_rate, 19573418u);
}

TEST_F(MdpFlac, hand_made_cue_sheet_and_its_damage)
{
    // A track is 36 bytes: 8 of offset, the number, 12 of ISRC, the flags, 13 reserved and the
    // index count. Each index adds 12 bytes. Offsets are written as two 32-bit halves, high half
    // first.
    auto track = [](uint64_t offset, int number, int flags, const std::vector<std::pair<uint64_t, int>>& indexes) {
        std::string t = be32(static_cast<uint32_t>(offset >> 32)) + be32(static_cast<uint32_t>(offset)) +
                        static_cast<char>(number) + std::string(12, 'I') + static_cast<char>(flags) +
                        std::string(13, '\0') + static_cast<char>(indexes.size());
        for (const auto& [o, n] : indexes)
            t += be32(static_cast<uint32_t>(o >> 32)) + be32(static_cast<uint32_t>(o)) + static_cast<char>(n) + std::string(3, '\0');
        return t;
    };
    // 395 bytes of sheet header come before the track count. Track 2 starts at 2^32, so a reader
    // that keeps only the low half would give 0, and its flag 0x80 must come out as track type 1.
    // Track 170 is the lead-out and has no index.
    std::string sheet = std::string(395, '\0') + '\x03' + track(0, 1, 0, {{0, 0}, {588, 1}}) +
                        track(0x100000000ull, 2, 0x80, {{0, 1}, {1176, 2}}) + track(99, 170, 0, {});
    root.write("/nand2/c.flac", "fLaC" + block(5, sheet) + block(4, comments({"TITLE=After"}), true));
    Record record = mdp_read("/nand2/c.flac", MDP_READ_FLAC_CUESHEET | MDP_READ_TAGS);
    EXPECT_STREQ(record->title, "After");
    ASSERT_NE(record->flac_cuesheet, nullptr);
    const mdp_flac_cuesheet* cue = record->flac_cuesheet->cuesheet;
    ASSERT_EQ(cue->track_count, 3);
    EXPECT_EQ(cue->tracks[1].offset, 0x100000000ull);
    EXPECT_EQ(cue->tracks[1].number, 2);
    EXPECT_EQ(cue->tracks[1].track_type, 1);
    EXPECT_EQ(cue->tracks[0].track_type, 0);
    ASSERT_EQ(cue->tracks[1].index_count, 2);
    EXPECT_EQ(cue->tracks[1].indexes[1].offset, 1176u);
    EXPECT_EQ(cue->tracks[1].indexes[1].number, 2);
    EXPECT_EQ(cue->tracks[2].index_count, 0);

    // A truncated sheet and one of no tracks store nothing; the walk goes on.
    for (const std::string& bad : {sheet.substr(0, 450), std::string(395, '\0') + '\0'}) {
        // The block length matches the shortened sheet, so the damage lies inside the block and
        // the comments behind it can be reached. The cut at 450 falls in the second index of track
        // 1, which spans bytes 444 to 456.
        root.write("/nand2/c.flac", "fLaC" + block(5, bad) + block(4, comments({"TITLE=After"}), true));
        Record damaged = mdp_read("/nand2/c.flac", MDP_READ_FLAC_CUESHEET | MDP_READ_TAGS);
        EXPECT_EQ(damaged->flac_cuesheet, nullptr);
        EXPECT_STREQ(damaged->title, "After");
    }
    // Cut inside the sheet: nothing stored, no leak.
    root.write("/nand2/c.flac", "fLaC" + block(5, sheet).substr(0, 500));
    EXPECT_EQ(mdp_read("/nand2/c.flac", MDP_READ_FLAC_CUESHEET)->flac_cuesheet, nullptr);
}

TEST_F(MdpFlac, unpack_takes_one_to_four_big_endian_bytes)
{
    const unsigned char bytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(mdp_flac_unpack_uint32(bytes, 1), 0x12u);
    EXPECT_EQ(mdp_flac_unpack_uint32(bytes, 3), 0x123456u);
    EXPECT_EQ(mdp_flac_unpack_uint32(bytes, 4), 0x12345678u);
    // A count above four is treated as four, so the fifth byte does not push the first one out of
    // the 32-bit result.
    EXPECT_EQ(mdp_flac_unpack_uint32(bytes, 5), 0x12345678u);
}

}  // namespace
