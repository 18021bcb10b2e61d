// APE tags at the end of a file: mutagen's tags, ID3v1 and Lyrics3 behind
// them, and damaged footers and items.
#include "library/metadata/mdp_apev2.h"

#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/library/metadata/mdp_id3_scripts.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Checks how an APE tag is found and read at the end of an MPEG file. ape_tag and lyrics3v2 build
// the blocks that are appended to frames, and ID3v1 or Lyrics3 data may stand between the tag and
// the end of the file. Most checks go through mdp_read, which also shows which tag wins when there
// are several. Others open a stream and fill a mdp_parse_context by hand, to see the return values
// of mdp_lyrics3_check_size and mdp_apev2_read_tag.
struct Item {
    std::string key, value;
};

std::string ape_tag(const std::vector<Item>& items, uint32_t version = 2000, uint32_t flags = 0, int32_t size_change = 0)
{
    // An item is its value size, its flags, the key with a zero byte, then the value without one.
    // Title = "ape" takes 4 + 4 + 5 + 1 + 3 = 17 bytes.
    std::string body;
    for (const Item& item : items)
        body += le32(static_cast<uint32_t>(item.value.size())) + le32(0) + item.key + std::string(1, '\0') + item.value;
    // The stated size includes the 32-byte footer, so that one item gives 17 + 32 = 49.
    // size_change falsifies this field alone.
    uint32_t size = static_cast<uint32_t>(body.size() + 32 + size_change);
    // The item count lies 16 bytes before the end of the footer; the damaged cases below overwrite
    // it at that place.
    return body + "APETAGEX" + le32(version) + le32(size) + le32(static_cast<uint32_t>(items.size())) + le32(flags) +
           std::string(8, '\0');
}

std::string lyrics3v2(const std::string& text)
{
    std::string block = "LYRICSBEGIN" + text;
    char digits[8];
    // The six digits count LYRICSBEGIN and the text, but neither themselves nor the end mark. The
    // whole block is therefore 15 bytes longer than the number says.
    std::snprintf(digits, sizeof digits, "%06zu", block.size());
    return block + digits + "LYRICS200";
}

class MdpApe : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

TEST_F(MdpApe, mutagen_tag_reads_as_mutagen_reads_it)
{
    const std::string mp3 = mpeg_frames(20);
    root.write("/nand2/a.mp3", mp3);
    std::istringstream said(mdp_python(kMutagenWriteApe, {root.host("/nand2/a.mp3"), mdp_jpeg()}));
    std::map<std::string, std::string> mutagen;
    std::string line;
    // Each line is a key, a space and a value. Splitting at the first space keeps values such as
    // "Ape Title" whole.
    while (std::getline(said, line))
        mutagen[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    const std::string jpeg = read_file(mdp_jpeg());
    // Read after the script has written its tag, since the offsets in the record are compared with
    // positions in these bytes.
    const std::string file = root.read("/nand2/a.mp3");

    Record record = mdp_read("/nand2/a.mp3", 0x1D7);
    EXPECT_EQ(record->title, mutagen["title"]);
    EXPECT_EQ(record->artist, mutagen["artist"]);
    EXPECT_EQ(record->album, mutagen["album"]);
    EXPECT_EQ(record->genre, mutagen["genre"]);
    EXPECT_EQ(record->year, 2015);
    EXPECT_EQ(record->track, 7u);
    EXPECT_EQ(record->disc, 2u);
    EXPECT_STREQ(record->composer, "Ape Composer");
    EXPECT_EQ(record->unsync_lyrics.encoding, MDP_ENCODING_UTF8);
    // The record holds an offset and a size for the lyrics, not the text, so the text is cut out
    // of the file to compare it.
    EXPECT_EQ(file.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size), "la la la");
    // Ends the test when there is no picture, as the next lines follow picture_tree.
    ASSERT_EQ(record->picture_count, 1);
    EXPECT_EQ(record->picture_tree->image_type, 0u);
    EXPECT_EQ(record->picture_tree->image_format, MDP_IMAGE_FORMAT_JPG);
    EXPECT_EQ(record->picture_tree->file_offset, file.find(jpeg));
    EXPECT_EQ(record->picture_tree->image_size, jpeg.size());
    EXPECT_EQ(record->sampling_rate, 44100u);  // the tag at the end does not hide the frames

    // ID3v1 behind the APE tag (the id3v2 tool): the APE tag still wins.
    ToolResult r = run_tool({"id3v2", "-1", "-t", "V1 Title", "-y", "1999", root.host("/nand2/a.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with_v1 = root.read("/nand2/a.mp3");
    // Makes sure the tool put its tag in the last 128 bytes; the splice below cuts the file at
    // that place.
    ASSERT_EQ(with_v1.substr(with_v1.size() - 128, 3), "TAG");
    Record behind = mdp_read("/nand2/a.mp3", 0x1D7);
    EXPECT_EQ(behind->title, mutagen["title"]);
    EXPECT_EQ(behind->year, 2015);

    // A Lyrics3 v2 block between the APE tag and the ID3v1 tag.
    const std::string lyrics = lyrics3v2(std::string(123 - 11, 'w'));
    ASSERT_EQ(lyrics.substr(lyrics.size() - 15, 6), "000123");
    // The order becomes frames, APE tag, lyrics, ID3v1 tag, so the reader has to step over two
    // blocks to reach the APE footer.
    root.write("/nand2/a.mp3", with_v1.substr(0, with_v1.size() - 128) + lyrics + with_v1.substr(with_v1.size() - 128));
    Record lyr = mdp_read("/nand2/a.mp3", 0x1D7);
    EXPECT_EQ(lyr->title, mutagen["title"]);
    mdp_stream* stream = mdp_stream_fopen("/nand2/a.mp3", "rb");
    // The initializers follow the member order of mdp_parse_context. The record is lent through
    // get() and stays owned by lyr, so it must outlive the context.
    mdp_parse_context context = {stream, "/nand2/a.mp3", lyr.get(), 0x1D7, nullptr, nullptr, nullptr};
    // The second argument is the number of bytes to leave out at the end of the file. Behind 128
    // of them lies the block of 123 + 6 + 9 = 138 bytes; with 0 the file ends in the ID3v1 tag,
    // which is no lyrics mark.
    EXPECT_EQ(mdp_lyrics3_check_size(&context, 128), 138u);
    EXPECT_EQ(mdp_lyrics3_check_size(&context, 0), 0u);
    mdp_stream_fclose(stream);
}

TEST_F(MdpApe, lyrics3_v1_block_is_found_by_its_start)
{
    // This form carries no size digits, so its length of 11 + 200 + 9 = 220 has to come from
    // searching for the start mark.
    std::string block = "LYRICSBEGIN" + std::string(200, 'v') + "LYRICSEND";
    std::string file = mpeg_frames(20) + ape_tag({{"Title", "behind v1 lyrics"}}) + block + id3v1_tag("v1", "", "", "", 0, 0);
    root.write("/nand2/l.mp3", file);
    Record record = mdp_read("/nand2/l.mp3", 0x157);
    EXPECT_STREQ(record->title, "behind v1 lyrics");
    mdp_stream* stream = mdp_stream_fopen("/nand2/l.mp3", "rb");
    mdp_parse_context context = {stream, "/nand2/l.mp3", record.get(), 0x157, nullptr, nullptr, nullptr};
    EXPECT_EQ(mdp_lyrics3_check_size(&context, 128), block.size());
    mdp_stream_fclose(stream);
}

TEST_F(MdpApe, item_rules_and_damaged_tags)
{
    const std::string mp3 = mpeg_frames(20);
    const std::string jpeg = read_file(mdp_jpeg());
    const std::string v1 = id3v1_tag("From V1", "", "", "", 0, 0);
    // A track of 999 means none was read. Version 3000, the header flag (bit 29) and 65537 items
    // refuse the whole tag, and ID3v1 is used instead. A count of 40 over one stored item still
    // gives that item. In "item past its tag" the first item takes 8 + 6 + 4 = 18 bytes, so the
    // replaced bytes are the size of the second. A cover needs data behind its description's zero
    // byte to count as a picture.
    struct Case {
        const char* name;
        std::string tail;  // behind the frames
        const char* title;
        uint32_t track;
        int pictures;
    } cases[] = {
        {"keys ignore case", ape_tag({{"TITLE", "upper"}, {"track", "7/12"}}), "upper", 7, 0},
        {"lower-case title", ape_tag({{"title", "lower"}}), "lower", 999, 0},
        {"600-byte title keeps 512", ape_tag({{"Title", std::string(600, 'a')}}), nullptr, 999, 0},
        {"cover with only a description", ape_tag({{"Cover Art (Front)", std::string("name", 4) + '\0'}, {"Title", "t"}}), "t", 999, 0},
        {"cover without terminator", ape_tag({{"Cover Art (Front)", "name"}, {"Title", "t"}}), "t", 999, 0},
        {"cover", ape_tag({{"Cover Art (Front)", std::string("c.jpg", 5) + '\0' + jpeg}}), "", 999, 1},
        {"version 3000 gives the ID3v1 tag", ape_tag({{"Title", "ape"}}, 3000) + v1, "From V1", 999, 0},
        {"header in place of the footer", ape_tag({{"Title", "ape"}}, 2000, 1u << 29) + v1, "From V1", 999, 0},
        {"too many items", ape_tag({{"Title", "ape"}}, 2000, 0) .replace(ape_tag({{"Title", "ape"}}).size() - 16, 4, le32(65537)) + v1, "From V1", 999, 0},
        {"item past its tag keeps what came before", ape_tag({{"Title", "kept"}, {"Track", "5"}}).replace(
                                                         8 + 6 + 4, 4, le32(0x7FFFFFF)), "kept", 999, 0},
        {"tag size beyond the file", ape_tag({{"Title", "x"}}, 2000, 0, 1 << 30), "", 999, 0},
        {"more items counted than stored", ape_tag({{"Title", "only"}}).replace(ape_tag({{"Title", "only"}}).size() - 16, 4, le32(40)), "only", 999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/nand2/i.mp3", mp3 + c.tail);
        Record record = mdp_read("/nand2/i.mp3", 0x157);
        // A null title marks the 600-byte case, where exactly 512 bytes must remain.
        if (c.title != nullptr)
            EXPECT_STREQ(record->title, c.title);
        else
            EXPECT_EQ(std::string(record->title), std::string(512, 'a'));
        EXPECT_EQ(record->track, c.track);
        EXPECT_EQ(record->picture_count, c.pictures);
        // However the tag is damaged, the frames in front of it must still be found.
        EXPECT_EQ(record->sampling_rate, 44100u);
    }
}

TEST_F(MdpApe, id3v2_in_front_hides_the_ape_tag)
{
    // The two tags share no field, so an empty title and album show that the APE tag is dropped as
    // a whole and does not fill the gaps.
    std::string file = id3v2_tag(3, id3v2_frame(3, "TPE1", std::string(1, '\0') + "id3 artist")) + mpeg_frames(20) +
                       ape_tag({{"Title", "ape title"}, {"Album", "ape album"}});
    root.write("/nand2/both.mp3", file);
    Record record = mdp_read("/nand2/both.mp3", 0x157);
    EXPECT_STREQ(record->artist, "id3 artist");
    EXPECT_STREQ(record->title, "");
    EXPECT_STREQ(record->album, "");
}

TEST_F(MdpApe, tag_results_of_the_reader)
{
    // 1 is a tag that was read and 0 is no footer at the end; the negative values tell a refused
    // version (-13) from a header found where the footer belongs (-12).
    struct Case {
        const char* name;
        std::string tail;
        int result;
    } cases[] = {
        {"tag", ape_tag({{"Title", "a"}}), 1},
        {"none", std::string(40, 'x'), 0},
        {"version 3000", ape_tag({{"Title", "a"}}, 3000), -13},
        {"header", ape_tag({{"Title", "a"}}, 2000, 1u << 29), -12},
    };
    for (const Case& c : cases) {
        root.write("/nand2/r.mp3", mpeg_frames(2) + c.tail);
        mdp_stream* stream = mdp_stream_fopen("/nand2/r.mp3", "rb");
        Record record = mdp_new_record();
        mdp_parse_context context = {stream, "/nand2/r.mp3", record.get(), 0x157, nullptr, nullptr, nullptr};
        EXPECT_EQ(mdp_apev2_read_tag(&context), c.result) << c.name;
        // None of the four outcomes may leave reader state behind in the context.
        EXPECT_EQ(context.apev2_state, nullptr);
        mdp_stream_fclose(stream);
    }
}

}  // namespace
