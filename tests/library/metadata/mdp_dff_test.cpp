// DSDIFF files: a hand-made file (PROP, DIIN, COMT) read back by ffprobe and
// mutagen, mutagen's ID3 chunk at the end, and damaged local chunks over the
// stdio container.
#include "library/metadata/mdp_dff.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// gtest builds a new fixture for each test, so mdp_open and mdp_close bracket every test here.
// TearDown also runs after a failed ASSERT, which leaves the library closed for the next test.
class MdpDff : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// The size field counts the body alone, as 8 big-endian bytes, and leaves out the pad byte that
// follows an odd body. The CMPR body below is 4 + 1 + 14 = 19 bytes, so its size says 19 and 20
// bytes follow. A walker that forgets the pad lands one byte early on the next id.
std::string ck(const std::string& id, const std::string& body)
{
    return id + bytes_be64(body.size()) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The type sits at byte 6 and the text count at byte 10, with the text from byte 14. The count
// leaves out the pad byte, so "Dff Album" is stored with count 9 and takes 10 bytes.
std::string comment(int type, const std::string& text)
{
    return std::string(6, '\0') + be16(type) + be16(0) + be32(static_cast<uint32_t>(text.size())) + text +
           (text.size() % 2 ? std::string(1, '\0') : "");
}

std::string prop_chunk()
{
    return ck("PROP", "SND " + ck("FS  ", be32(2822400)) + ck("CHNL", be16(2) + "SLFTSRGT") +
                          ck("CMPR", "DSD " + std::string(1, '\x0E') + "not compressed"));
}

// Each text has its own 32-bit count inside a local chunk that also has a 64-bit size. The two can
// disagree, which the damaged cases below use by spoiling one and keeping the other.
std::string diin_chunk(const std::string& artist, const std::string& title)
{
    return ck("DIIN", ck("DIAR", be32(static_cast<uint32_t>(artist.size())) + artist) +
                          ck("DITI", be32(static_cast<uint32_t>(title.size())) + title));
}

std::string frm8(const std::string& chunks)
{
    // The form type "DSD " belongs to the counted body, so the first chunk starts at byte 16: 4
    // for the id, 8 for the size and 4 for the form type.
    const std::string body = "DSD " + chunks;
    return "FRM8" + bytes_be64(body.size()) + body;
}

std::string dff_file()
{
    // The order matters to the test. The type-1 comment comes before the type-0 one, so taking the
    // first comment would give the wrong album, and DIIN lies behind the sound data, so the walk
    // has to step over 8192 bytes to reach it.
    return frm8(ck("FVER", be32(0x01050000)) + prop_chunk() +
                ck("COMT", be16(2) + comment(1, "channel note") + comment(0, "Dff Album")) +
                ck("DSD ", std::string(4096 * 2, '\x69')) + diin_chunk("Dff Artist", "Dff Title"));
}

std::map<std::string, std::string> ffprobe_tags(const std::string& path)
{
    std::map<std::string, std::string> tags;
    // Only "TAG:" lines are kept, with the prefix cut off: "TAG:artist" becomes "artist". If a key
    // comes twice, emplace keeps the first value.
    for (const auto& [key, value] : ffprobe_fields({"-show_format"}, path))
        if (key.rfind("TAG:", 0) == 0)
            tags.emplace(key.substr(4), value);
    return tags;
}

// argv: dff file. An "ID3 " chunk at the end with a title.
const char* kMutagenDsdiff = R"PY(
import sys
from mutagen.dsdiff import DSDIFF
from mutagen.id3 import TIT2
f = DSDIFF(sys.argv[1])
print(f.info.sample_rate, f.info.channels)
f.add_tags()
f.tags.add(TIT2(encoding=3, text="Id3 Title"))
f.save()
)PY";

TEST_F(MdpDff, hand_made_file_reads_as_ffprobe_and_mutagen_then_the_id3_title_wins)
{
    root.write("/nand2/a.dff", dff_file());
    std::map<std::string, std::string> tags = ffprobe_tags(root.host("/nand2/a.dff"));
    Record record = mdp_read("/nand2/a.dff", 0x157);
    EXPECT_EQ(record->file_type, 8);
    EXPECT_EQ(record->artist, tags["artist"]);
    EXPECT_EQ(record->title, tags["title"]);
    EXPECT_EQ(record->album, tags["comment"]);  // the general comment, not the channel note
    EXPECT_EQ(record->sampling_rate, 2822400u);
    EXPECT_EQ(record->channels, 2u);

    EXPECT_EQ(mdp_python(kMutagenDsdiff, {root.host("/nand2/a.dff")}), "2822400 2\n");
    // The chunk has to begin exactly where the hand-made file ended, which shows that mutagen
    // appended it and moved nothing in front.
    ASSERT_EQ(root.read("/nand2/a.dff").rfind("ID3 "), dff_file().size());
    // The new tag holds a title alone, so artist and album must still come from DIIN and COMT.
    Record tagged = mdp_read("/nand2/a.dff", 0x157);
    EXPECT_STREQ(tagged->title, "Id3 Title");
    EXPECT_STREQ(tagged->artist, "Dff Artist");
    EXPECT_STREQ(tagged->album, "Dff Album");

    // Properties alone stop after PROP; no flag at all reads nothing.
    Record props = mdp_read("/nand2/a.dff", MDP_READ_PROPERTIES);
    EXPECT_EQ(props->sampling_rate, 2822400u);
    // DIIN comes after PROP in this file, so an empty artist shows that the walk ended early.
    EXPECT_EQ(props->artist[0], '\0');
    Record none = mdp_read("/nand2/a.dff", MDP_READ_LYRICS);
    EXPECT_EQ(none->sampling_rate, 0u);
}

TEST_F(MdpDff, walk_results_and_damaged_sizes)
{
    const std::string prop = prop_chunk();
    const std::string diin = diin_chunk("Artist", "Title");
    // The intact chunk behind a damaged one tells whether the walk went on. In "cut inside diin"
    // DIAR ends at byte 50 and the 12-byte header of DITI would end at 62, so a cut at 60 keeps
    // the artist, loses the title and gives an I/O error.
    struct Case {
        const char* name;
        std::string file;
        int result;
        const char* artist;
        const char* title;
        const char* album;
    } cases[] = {
        {"diin alone", frm8(diin), MDP_RESULT_SUCCESS, "Artist", "Title", ""},
        {"not FRM8", "FORM" + frm8(diin).substr(4), MDP_RESULT_NOTHING, "", "", ""},
        {"not DSD", frm8(diin).replace(12, 4, "DST "), MDP_RESULT_UNSUPPORTED, "", "", ""},
        {"text count past its local chunk", frm8(ck("DIIN", ck("DIAR", be32(0xFFFFFFF0) + "Artist")) + prop), MDP_RESULT_SUCCESS,
         "Artist", "", ""},
        {"local size past its chunk", frm8(ck("DIIN", "DIAR" + bytes_be64(0xFFFFFFFFFFFFFFF0ull) + be32(6) + "Artist") + prop),
         MDP_RESULT_SUCCESS, "", "", ""},
        {"comment count past the chunk", frm8(ck("COMT", be16(0xFFFF) + comment(0, "Alb")) + diin), MDP_RESULT_SUCCESS, "Artist",
         "Title", "Alb"},
        {"comment text past the chunk", frm8(ck("COMT", be16(1) + std::string(6, '\0') + be16(0) + be16(0) + be32(0xFFFFFFF0) + "Alb") +
                                             diin),
         MDP_RESULT_SUCCESS, "Artist", "Title", "Alb"},
        {"type-1 comment only", frm8(ck("COMT", be16(1) + comment(1, "note")) + diin), MDP_RESULT_SUCCESS, "Artist", "Title", ""},
        {"chunk as large as the file", frm8("DSD " + bytes_be64(0xFFFFFFFFFFFFFFF0ull) + "abcd" + diin), MDP_RESULT_NOTHING, "", "", ""},
        {"chunk past the end", frm8(diin + "DSD " + bytes_be64(4000) + "abcd" + diin), MDP_RESULT_SUCCESS, "Artist", "Title", ""},
        {"prop local past the chunk", frm8(ck("PROP", "SND " + std::string("FS  ") + bytes_be64(1ull << 60) + be32(44100)) + diin),
         MDP_RESULT_SUCCESS, "Artist", "Title", ""},
        {"cut inside diin", frm8(diin).substr(0, 60), MDP_RESULT_IO_ERROR, "Artist", "", ""},
    };
    for (const Case& c : cases) {
        root.write("/nand2/d.dff", c.file);
        Record record = mdp_new_record();
        // The reader is called directly, without mdp_read, to see its result code. The test
        // therefore fills in the context, the stream and the record's file size itself.
        mdp_parse_context context = {};
        context.file_path = "/nand2/d.dff";
        context.metadata = record.get();
        context.flags = 0x157;
        context.stream = mdp_stream_fopen("/nand2/d.dff", "rb");
        ASSERT_NE(context.stream, nullptr);
        ASSERT_EQ(context.stream->containers[0].kind, 4);
        record->file_size = static_cast<uint32_t>(c.file.size());
        // This is an EXPECT so that a wrong result still reaches the close below and the remaining
        // cases run.
        EXPECT_EQ(mdp_dff_read_metadata(&context, 8), c.result) << c.name;
        mdp_stream_fclose(context.stream);
        EXPECT_STREQ(record->artist, c.artist) << c.name;
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_STREQ(record->album, c.album) << c.name;
    }
}

}  // namespace
