// AIFF and AIFC files: ffmpeg's ID3 chunk and COMM against ffprobe, and
// hand-made FORM walks.
#include "library/metadata/mdp_aiff.h"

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

// Checks the AIFF reader from two sides. Files encoded by ffmpeg go through mdp_read and are
// compared with ffprobe's view of the same bytes. Hand-made FORM files go straight into
// mdp_aiff_read_metadata, because its result code is part of what is checked there. chunk and form
// build those files from the inside out, and form can give a size that differs from its contents.
// Each test runs between mdp_open and mdp_close.
class MdpAiff : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

std::map<std::string, std::string> ffprobe_values(const std::string& path)
{
    // Stream and container sections are asked for together: channels and sample_rate belong to the
    // stream, the TAG: fields to the container.
    return ffprobe_fields({"-select_streams", "a:0", "-show_streams", "-show_format"}, path);
}

TEST_F(MdpAiff, ffmpeg_id3_chunk_and_comm_as_ffprobe_reads_them)
{
    // ffmpeg writes an ID3 chunk into AIFF when write_id3v2 is set, so without that option there
    // would be no such chunk to read.
    const std::string aiff = mdp_media("mdp-id3.aiff", {"ffmpeg", "-loglevel", "error", "-y", "-i", mdp_tone_wav(3, 44100, 2),
                                                        "-write_id3v2", "1", "-metadata", "title=Aiff Title", "-metadata",
                                                        "artist=Aiff Artist", "-metadata", "album=Aiff Album", "-f", "aiff", "{out}"});
    root.write("/nand2/a.aiff", read_file(aiff));
    std::map<std::string, std::string> probe = ffprobe_values(aiff);
    Record record = mdp_read("/nand2/a.aiff", 0x157);
    EXPECT_EQ(record->file_type, 3);
    EXPECT_EQ(record->title, probe["TAG:title"]);
    EXPECT_EQ(record->artist, probe["TAG:artist"]);
    EXPECT_EQ(record->album, probe["TAG:album"]);
    EXPECT_EQ(std::to_string(record->channels), probe["channels"]);
    EXPECT_EQ(std::to_string(record->bits), probe["bits_per_sample"]);
    // ffprobe gives seconds as decimal text, so the product can land just below a whole number;
    // adding 0.5 before the cast rounds it. Here 3 s at 44100 Hz gives 132300 frames.
    EXPECT_EQ(record->frames, static_cast<uint32_t>(std::stod(probe["duration"]) * std::stoi(probe["sample_rate"]) + 0.5));
    // The extended rate is not converted.
    EXPECT_EQ(record->sampling_rate, 0u);
    EXPECT_EQ(record->total_time, 0u);

    // An AIFC file: its COMM chunk is longer than 18 bytes and is passed over.
    const std::string aifc = mdp_media("mdp-aifc.aiff", {"ffmpeg", "-loglevel", "error", "-y", "-i", mdp_tone_wav(3, 44100, 2),
                                                         "-c:a", "pcm_s16le", "-f", "aiff", "{out}"});
    // Little-endian samples make ffmpeg choose the AIFC form. The check stops the test if it did
    // not, as the zeros expected below hold for that form's longer COMM chunk.
    ASSERT_EQ(read_file(aifc).substr(8, 4), "AIFC");
    root.write("/nand2/c.aif", read_file(aifc));
    Record compressed = mdp_read("/nand2/c.aif", 0x157);
    EXPECT_EQ(compressed->channels, 0u);
    EXPECT_EQ(compressed->frames, 0u);
}

std::string chunk(const std::string& id, const std::string& body)
{
    // An odd body gets a pad byte that the size field does not count: "odd" is stored with size 3
    // but takes 4 bytes, and a walk that forgets this reads the next chunk id one byte early.
    return id + be32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string form(const std::string& type, const std::string& chunks, int32_t size_change = 0)
{
    // The form size covers the 4-byte type and the chunks, not the 8 bytes before them.
    // size_change moves the stated size alone; the bytes stay as they are.
    return "FORM" + be32(static_cast<uint32_t>(chunks.size() + 4 + size_change)) + type + chunks;
}

TEST_F(MdpAiff, form_walk_results_on_hand_made_files)
{
    // The body is 2 + 4 + 2 + 10 = 18 bytes, the plain COMM length, and its rate field is left
    // zero. With its header the chunk takes 26 bytes.
    const std::string comm = chunk("COMM", be16(1) + be32(1000) + be16(24) + std::string(10, '\0'));
    const std::string tag = chunk("ID3 ", id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Tagged")));
    // In "cut inside COMM", 12 bytes of form header and 8 of chunk header leave 6 of the 18 body
    // bytes, and frames stays 0: a partial COMM stores nothing. In "COMM counts 8" the form size
    // is 4 + 26 = 30, yet the tag behind it is reached. Fields read before a later failure are
    // kept, as "chunk past the file" shows.
    struct Case {
        const char* name;
        std::string file;
        int result;
        const char* title;
        uint32_t frames;
    } cases[] = {
        {"odd NAME before the tag", form("AIFF", comm + chunk("NAME", "odd") + tag), MDP_RESULT_SUCCESS, "Tagged", 1000},
        {"lower-case id3 is not a tag", form("AIFF", comm + chunk("id3 ", "ID3")), MDP_RESULT_NOTHING, "", 1000},
        {"chunk of size 0 ends the walk", form("AIFF", comm + chunk("SSND", "") + tag), MDP_RESULT_SUCCESS, "", 1000},
        {"AIFC form", form("AIFC", comm + tag), MDP_RESULT_SUCCESS, "Tagged", 1000},
        {"not FORM", "MROF" + form("AIFF", comm).substr(4), MDP_RESULT_INVALID_DATA, "", 0},
        {"other form type", form("WAVE", comm), MDP_RESULT_UNSUPPORTED, "", 0},
        {"chunk past the file", form("AIFF", comm + "SSND" + be32(0x7FFFFFF0) + "abc" + tag), MDP_RESULT_IO_ERROR, "", 1000},
        {"cut inside COMM", form("AIFF", comm).substr(0, 26), MDP_RESULT_IO_ERROR, "", 0},
        {"form size stops before the tag", form("AIFF", chunk("NAME", "ab") + tag, -static_cast<int32_t>(tag.size())),
         MDP_RESULT_NOTHING, "", 0},
        // A COMM chunk counts its header only: the walk looks on behind the form's size.
        {"COMM counts 8", form("AIFF", comm + tag, -static_cast<int32_t>(tag.size())), MDP_RESULT_SUCCESS, "Tagged", 1000},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.aif", c.file);
        Record record = mdp_new_record();
        mdp_parse_context context = {};
        context.file_path = "/nand2/h.aif";
        context.metadata = record.get();
        context.flags = 0x157;
        context.stream = mdp_stream_fopen("/nand2/h.aif", "rb");
        ASSERT_NE(context.stream, nullptr);
        // Called directly so that the result code can be compared. The 3 is the same file type
        // that mdp_read reports for an AIFF file.
        EXPECT_EQ(mdp_aiff_read_metadata(&context, 3), c.result) << c.name;
        mdp_stream_fclose(context.stream);
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->frames, c.frames) << c.name;
        // A nonzero frame count means COMM was taken, so its other two fields must have arrived
        // with it.
        if (c.frames != 0) {
            EXPECT_EQ(record->bits, 24) << c.name;
            EXPECT_EQ(record->channels, 1u) << c.name;
        }
    }
}

}  // namespace
