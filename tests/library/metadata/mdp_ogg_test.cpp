// Ogg files: oggenc's Vorbis headers, mutagen's pictures and long values
// across pages, FLAC in Ogg (flac --ogg and the older layout), and damaged
// page structure.
#include "library/metadata/mdp_ogg.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/device_path.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// Checks the reading of Vorbis and FLAC streams in Ogg pages. Files from oggenc, flac and mutagen
// go through mdp_read, and the record is compared with what vorbiscomment, ffprobe or mutagen say.
// Where the result code matters, parser_result opens the file itself and calls the Ogg parser
// directly. The damage cases are built from the inside out: comment and header strings become
// packets, and ogg_page wraps these in pages. The last test leaves tags aside and drives the page
// container through the stream calls.
class MdpOgg : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

std::map<std::string, std::string> key_values(const std::string& text, char separator)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(separator);
        if (at == std::string::npos)
            continue;
        std::string key = line.substr(0, at);
        // Vorbis comment names don't depend on case, so keys are lowered for the lookups. The cast
        // to unsigned char is needed because tolower is undefined for a negative char.
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.emplace(key, line.substr(at + 1));
    }
    return out;
}

std::map<std::string, std::string> ffprobe_stream(const std::string& path)
{
    return ffprobe_fields({"-select_streams", "a:0", "-show_streams"}, path);
}

// The parser's own result on a device path.
int parser_result(const std::string& device_path, uint32_t flags)
{
    // context keeps bare pointers to this record and to the caller's path, so both must live until
    // the parser returns.
    Record record = mdp_new_record();
    mdp_parse_context context = {};
    context.file_path = device_path.c_str();
    context.metadata = record.get();
    context.flags = flags;
    context.stream = mdp_stream_fopen(device_path.c_str(), "rb");
    // EXPECT with a return of its own, because a googletest ASSERT can't be used in a function
    // that returns a value.
    EXPECT_NE(context.stream, nullptr);
    if (context.stream == nullptr)
        return 99;
    record->file_size = static_cast<uint32_t>(mdp_get_file_size(device_path.c_str()));
    int r = mdp_ogg_read_metadata(&context, 19);
    mdp_stream_fclose(context.stream);
    return r;
}

std::string ogg_vorbis(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"oggenc", "-Q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-o");
    argv.push_back("{out}");
    argv.push_back(mdp_tone_wav(3, 44100, 2));
    std::string name = "mdp-ogg";
    for (const std::string& o : options)
        name += "-" + std::to_string(std::hash<std::string>()(o) % 100000);
    return mdp_media(name + ".ogg", argv);
}

TEST_F(MdpOgg, oggenc_comments_read_as_vorbiscomment_lists_them_and_properties_as_ffprobe)
{
    const std::string ogg = ogg_vorbis({"-t", "Ogg Title", "-a", "Ogg Artist", "-l", "Ogg Album", "-G", "Rock", "-N", "5",
                                        "-d", "2011-02-03", "-c", "DISCNUMBER=2", "-c", "COMPOSER=Ogg Composer"});
    root.write("/nand2/a.ogg", read_file(ogg));
    ToolResult listed = run_tool({"vorbiscomment", "-l", ogg});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, std::string> theirs = key_values(listed.out, '=');
    std::map<std::string, std::string> stream = ffprobe_stream(ogg);

    Record record = mdp_read("/nand2/a.ogg", 0x157);
    EXPECT_EQ(record->title, theirs["title"]);
    EXPECT_EQ(record->artist, theirs["artist"]);
    EXPECT_EQ(record->album, theirs["album"]);
    EXPECT_EQ(record->genre, theirs["genre"]);
    EXPECT_EQ(record->composer, theirs["composer"]);
    EXPECT_EQ(std::to_string(record->track), theirs["tracknumber"]);
    EXPECT_EQ(std::to_string(record->disc), theirs["discnumber"]);
    EXPECT_EQ(record->year, 2011);
    EXPECT_EQ(std::to_string(record->channels), stream["channels"]);
    EXPECT_EQ(std::to_string(record->sampling_rate), stream["sample_rate"]);
    EXPECT_EQ(std::to_string(record->bit_rate), stream["bit_rate"]);
    EXPECT_EQ(record->bit_rate, 112000u);
    // Expected to be 1 although this file was given no picture; the MP4 test expects 0 with one.
    EXPECT_EQ(record->picture_is_encoded, 1);
    EXPECT_EQ(record->file_type, 19);
    // The walk stops at the setup header.
    EXPECT_EQ(parser_result("/nand2/a.ogg", 0x157), MDP_RESULT_NOTHING);

    // Without the properties flag, the tags alone.
    Record scan = mdp_read("/nand2/a.ogg", 0x41);
    EXPECT_STREQ(scan->title, "Ogg Title");
    EXPECT_EQ(scan->composer[0], '\0');
    EXPECT_EQ(scan->sampling_rate, 0u);
}

// argv: ogg file, jpeg. A METADATA_BLOCK_PICTURE and a 6000-byte LYRICS value.
const char* kMutagenOggPicture = R"PY(
import sys, base64
from mutagen.oggvorbis import OggVorbis
from mutagen.flac import Picture
path, jpeg = sys.argv[1:3]
f = OggVorbis(path)
p = Picture()
p.type = 3
p.mime = "image/jpeg"
p.data = open(jpeg, "rb").read()
f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode("ascii")]
f["LYRICS"] = ["L" * 5999 + "E"]
f["TITLE"] = ["After The Lyrics"]
f.save()
)PY";

TEST_F(MdpOgg, mutagen_picture_only_in_memory_and_lyrics_across_a_page)
{
    root.write("/nand2/p.ogg", read_file(ogg_vorbis({"-t", "Before"})));
    mdp_python(kMutagenOggPicture, {root.host("/nand2/p.ogg"), mdp_jpeg()});
    const std::string file = root.read("/nand2/p.ogg");
    const std::string jpeg = read_file(mdp_jpeg());
    // 7 is the length of LYRICS=. If the key were missing, npos + 7 would wrap round to 6, so the
    // check on the next line has to come before value is used.
    const size_t value = file.find("LYRICS=") + 7;
    ASSERT_NE(file.find("LYRICS="), std::string::npos);
    // The value crosses a page header: the recorded offset is its first byte's.
    ASSERT_LT(file.find("OggS", value), value + 6000);

    Record scan = mdp_read("/nand2/p.ogg", 0x157);
    EXPECT_EQ(scan->picture_count, 0);
    EXPECT_STREQ(scan->title, "After The Lyrics");
    EXPECT_EQ(scan->unsync_lyrics.encoding, MDP_ENCODING_UTF8);
    EXPECT_EQ(scan->unsync_lyrics.offset, value);
    // The size is that of the value alone, 5999 + 1, without the page header bytes that lie inside
    // it in the file.
    EXPECT_EQ(scan->unsync_lyrics.size, 6000);

    Record cache = mdp_read("/nand2/p.ogg", 0xD5);
    ASSERT_EQ(cache->picture_count, 1);
    const mdp_picture_entry* p = cache->picture_tree;
    // The picture is stored as Base64 text, so no stretch of the file equals the image and there
    // is no offset to give; the decoded bytes come in data instead.
    EXPECT_EQ(p->file_offset, 0u);
    EXPECT_EQ(p->image_type, 3u);
    EXPECT_EQ(p->image_format, MDP_IMAGE_FORMAT_JPG);
    ASSERT_NE(p->data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->data), p->image_size), jpeg);
    EXPECT_EQ(cache->picture_is_encoded, 1);
    EXPECT_STREQ(cache->title, "After The Lyrics");
}

// argv: oga file. Tags written into FLAC in Ogg.
const char* kMutagenOggFlac = R"PY(
import sys
from mutagen.oggflac import OggFLAC
f = OggFLAC(sys.argv[1])
f["TITLE"] = ["Ogg Flac Title"]
f["ARTIST"] = ["Ogg Flac Artist"]
f["TRACKNUMBER"] = ["4/9"]
f.save()
g = OggFLAC(sys.argv[1])
print(g["TITLE"][0])
print(g["ARTIST"][0])
print(g.info.sample_rate, g.info.channels, g.info.bits_per_sample)
)PY";

TEST_F(MdpOgg, flac_in_ogg_with_mutagen_tags_and_a_cue_sheet)
{
    root.write("/nand2/t.cue", "FILE \"t.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
    const std::string wav = mdp_tone_wav(3, 44100, 2);
    ToolResult made = run_tool({"flac", "-s", "-f", "--ogg", "--cuesheet=" + root.host("/nand2/t.cue"), "-o",
                                root.host("/nand2/f.oga"), wav});
    ASSERT_EQ(made.status, 0) << made.err;
    // mutagen changes the file in place, so this must run before the record is read. Title and
    // artist hold blanks and are taken by line; the third line is rate, channels, bits, another
    // order than in the MP4 script.
    std::istringstream said(mdp_python(kMutagenOggFlac, {root.host("/nand2/f.oga")}));
    std::string title, artist;
    std::getline(said, title);
    std::getline(said, artist);
    uint32_t rate = 0, channels = 0;
    int bits = 0;
    said >> rate >> channels >> bits;
    std::map<std::string, std::string> stream = ffprobe_stream(root.host("/nand2/f.oga"));

    Record record = mdp_read("/nand2/f.oga", 0x157 | MDP_READ_FLAC_CUESHEET);
    EXPECT_EQ(record->title, title);
    EXPECT_EQ(record->artist, artist);
    EXPECT_EQ(record->track, 4u);
    EXPECT_EQ(record->sampling_rate, rate);
    EXPECT_EQ(std::to_string(record->sampling_rate), stream["sample_rate"]);
    EXPECT_EQ(std::to_string(record->channels), stream["channels"]);
    EXPECT_EQ(record->channels, channels);
    EXPECT_EQ(record->bits, bits);
    EXPECT_EQ(record->total_time, 3u);
    // The cue record of an Ogg file is freed like a FLAC file's (the sanitizer's leak check).
    ASSERT_NE(record->flac_cuesheet, nullptr);
    ASSERT_NE(record->flac_cuesheet->cuesheet, nullptr);
    // The two tracks of the sheet and the lead-out, which FLAC stores as a track of its own.
    EXPECT_EQ(record->flac_cuesheet->cuesheet->track_count, 3);
    EXPECT_EQ(parser_result("/nand2/f.oga", 0x157), MDP_RESULT_SUCCESS);
}

// One page of `packets`; the last packet goes on in the next page when `open`.
std::string ogg_page(int header_type, const std::vector<std::string>& packets, bool open = false)
{
    std::string lacing, payload;
    for (size_t i = 0; i < packets.size(); ++i) {
        size_t n = packets[i].size();
        // A packet's length is the sum of its lacing bytes, and one below 255 ends it. So 300
        // bytes give 255 and 45, and exactly 255 bytes need 255 and a closing 0.
        while (n >= 255) {
            lacing += '\xFF';
            n -= 255;
        }
        // Leaving out the closing byte is what keeps the packet open. That is right only if the
        // last packet's length is a multiple of 255; otherwise its remaining bytes would be in the
        // payload but in no lacing value.
        if (!(open && i + 1 == packets.size()))
            lacing += static_cast<char>(n);
        payload += packets[i];
    }
    // The fixed part is 27 bytes and ends with the number of lacing values, so a page can take no
    // more than 255 of them. Page number and checksum stay 0 in each page, and the cases are
    // expected to read all the same.
    return std::string("OggS") + '\0' + static_cast<char>(header_type) + std::string(8, '\0') + le32(1) + le32(0) +
           le32(0) + static_cast<char>(lacing.size()) + lacing + payload;
}

// The length is 24 bits, high byte first: a body of 34 bytes gives 00 00 22 after the type. The
// top bit of the type byte marks the last metadata block.
std::string flac_block(int type, const std::string& body, bool last = false)
{
    uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + static_cast<char>(n >> 16) +
           static_cast<char>(n >> 8) + static_cast<char>(n) + body;
}

// Lengths are little-endian here, unlike the FLAC block around them. The closing 01 of a Vorbis
// comment packet is left to the caller, since a FLAC block has none.
std::string vorbis_comments(const std::vector<std::string>& list)
{
    std::string out = le32(3) + "ven" + le32(static_cast<uint32_t>(list.size()));
    for (const std::string& c : list)
        out += le32(static_cast<uint32_t>(c.size())) + c;
    return out;
}

// The packet is 30 bytes long, and the 255-byte case relies on that by adding 225.
std::string identification(int channels, uint32_t rate, uint32_t nominal)
{
    return std::string("\x01vorbis") + le32(0) + static_cast<char>(channels) + le32(rate) + le32(0) + le32(nominal) +
           le32(0) + "\xB8\x01";
}

TEST_F(MdpOgg, hand_made_pages_old_flac_layout_and_damage)
{
    std::string info(34, '\0');
    info[10] = static_cast<char>(0x0A);  // 44100 Hz, 2 channels, 16 bits, 441000 samples
    info[11] = static_cast<char>(0xC4);
    // The rate takes 20 bits, 0AC44, or 44100, and ends in the upper half of this byte. The next
    // three bits, 001, are channels less one, and the five after them, 0 and the 1111 of the next
    // byte, are 15, the bits per sample less one.
    info[12] = static_cast<char>(0x42);
    info[13] = static_cast<char>(0xF0);
    info.replace(14, 4, be32(441000));
    const std::string comment = std::string("\x03vorbis") + vorbis_comments({"TITLE=Hand", "ARTIST=Made"}) + "\x01";
    // 344 bytes long, so it needs lacing of 255 and 89. The case that cuts it at 255 splits it
    // inside the artist value, at the one place where ogg_page can leave a packet open.
    const std::string long_comment =
        std::string("\x03vorbis") + vorbis_comments({"TITLE=Hand", "ARTIST=" + std::string(300, 'M')}) + "\x01";
    const std::string setup = "\x05vorbis" + std::string(20, 'S');
    const std::string id = ogg_page(2, {identification(1, 22050, 64000)});
    struct Case {
        const char* name;
        // The cuts follow the page layout: 20 bytes end inside the 27-byte header, and 27 bytes
        // plus a lacing value of 16 promise a payload that isn't there. A second page cut at 40
        // keeps 11 payload bytes, too few for the comments, while the rate from the first page
        // stays. A comment length of 0xFFFFFFF0 must fail without losing the title read before it.
        std::string file;
        const char* title;
        uint32_t rate;
        // 0 where the walk stops at the setup header or at a first packet it doesn't know, 1 where
        // it ends with the last page or the last FLAC block.
        int result;
    } cases[] = {
        {"vorbis: comments and setup in one page", id + ogg_page(0, {comment, setup}), "Hand", 22050, 0},
        {"comment packet across pages", id + ogg_page(0, {long_comment.substr(0, 255)}, true) +
                                            ogg_page(1, {long_comment.substr(255), setup}),
         "Hand", 22050, 0},
        {"packet of 255 bytes then the comments", ogg_page(2, {identification(1, 22050, 64000) + std::string(225, 'p'), comment}) +
                                                      ogg_page(4, {setup}),
         "Hand", 22050, 0},
        {"last page ends the walk", id + ogg_page(4, {comment}), "Hand", 22050, 1},
        {"old flac layout", ogg_page(2, {"fLaC"}) + ogg_page(0, {flac_block(0, info) + flac_block(4, vorbis_comments({"TITLE=Old"}), true)}),
         "Old", 44100, 1},
        {"flac mapping", ogg_page(2, {std::string("\x7F" "FLAC\x01\x00\x00\x01", 9) + "fLaC" + flac_block(0, info)}) +
                             ogg_page(0, {flac_block(4, vorbis_comments({"TITLE=Mapped"}), true)}),
         "Mapped", 44100, 1},
        {"not OggS", "OggX" + id.substr(4), "", 0, MDP_RESULT_INVALID_DATA},
        {"cut page header", id.substr(0, 20), "", 0, MDP_RESULT_IO_ERROR},
        {"lacing past the file", id.substr(0, 27) + std::string(1, '\x10'), "", 0, MDP_RESULT_IO_ERROR},
        {"payload cut", id + ogg_page(0, {comment, setup}).substr(0, 40), "", 22050, MDP_RESULT_IO_ERROR},
        {"comment length past the file", id + ogg_page(0, {std::string("\x03vorbis") + le32(0) + le32(2) + le32(10) + "TITLE=Kept" +
                                                           le32(0xFFFFFFF0) + "METADATA_BLOCK_PICTURE=QUFB"}),
         "Kept", 22050, MDP_RESULT_INVALID_DATA},
        {"unknown first packet", ogg_page(2, {"\x02junk"}), "", 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.ogg", c.file);
        Record record = mdp_read("/nand2/h.ogg", 0x1D7);
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(parser_result("/nand2/h.ogg", 0x1D7), c.result) << c.name;
    }
}

TEST_F(MdpOgg, container_reads_and_seeks_forward_across_pages)
{
    // Positions count payload bytes, not file bytes: abcdef is 0 to 5, ghij 6 to 9 and klmnop 10
    // to 15. The read of 8 therefore has to pass a page header after f.
    root.write("/nand2/c.ogg", ogg_page(2, {"abcdef"}) + ogg_page(0, {"ghij"}) + ogg_page(4, {"klmnop"}));
    mdp_stream* stream = mdp_stream_fopen("/nand2/c.ogg", "rb");
    ASSERT_NE(stream, nullptr);
    Record record = mdp_new_record();
    mdp_parse_context context = {};
    context.stream = stream;
    context.metadata = record.get();
    ASSERT_EQ(mdp_ogg_stream_create(&context), MDP_RESULT_SUCCESS);
    EXPECT_EQ(mdp_stream_get_last_container(stream)->kind, 3);
    char buffer[16] = {};
    EXPECT_EQ(mdp_stream_fread(buffer, 1, 8, stream), 8u);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    EXPECT_EQ(mdp_stream_fread(buffer, 2, 1, stream), 0u);  // items of one byte only
    // The refused read must not have moved the position.
    EXPECT_EQ(mdp_stream_ftell(stream), 8);
    EXPECT_EQ(mdp_stream_fseek(stream, -1, SEEK_CUR), -1);
    EXPECT_EQ(mdp_stream_fseek(stream, 4, SEEK_SET), -1);
    EXPECT_EQ(mdp_stream_fseek(stream, 0, SEEK_END), -1);
    // Skips i, j and k and lands on l, the second byte of the third page.
    EXPECT_EQ(mdp_stream_fseek(stream, 11, SEEK_SET), 0);
    EXPECT_EQ(mdp_stream_fread(buffer, 1, 3, stream), 3u);
    EXPECT_EQ(std::string(buffer, 3), "lmn");
    // o and p are still left at this point, yet a read of three gives 0 and not a short count of
    // 2.
    EXPECT_EQ(mdp_stream_fread(buffer, 1, 3, stream), 0u);  // past the last page
    EXPECT_EQ(mdp_stream_fclose(stream), 0);
}

}  // namespace
