// Monkey's Audio files: ape-encode's format 3990 with mutagen's APE tag
// against mutagen and ffprobe, the older headers, and the tag order.
#include "library/metadata/mdp_ape.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/library/metadata/mdp_lossless_scripts.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Checks what mdp_read reports for Monkey's Audio files. An encoded file is compared with the
// values printed by a mutagen script and by ffprobe, then read again with an ID3v2 tag in front.
// After that, headers built by old_header and new_header run through a table that pins the play
// time for each format version. The parser is not called directly, so a refused header shows as
// zero fields in the record.
class MdpApeFile : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

TEST_F(MdpApeFile, ape_encode_file_with_mutagen_tag_agrees_with_mutagen_and_ffprobe)
{
    const std::string ape = test_media("tone.ape");
    ASSERT_FALSE(ape.empty());
    root.write("/nand2/a.ape", read_file(ape));
    std::istringstream said(mdp_python(kMutagenLossless, {root.host("/nand2/a.ape"), "ape"}));
    uint32_t channels = 0, rate = 0, length = 0;
    int bits = 0;
    // The order must match what the script prints. The variables start at zero, so empty output is
    // compared as zeros.
    said >> channels >> rate >> bits >> length;
    const std::string probe =
        ffprobe_output({"-select_streams", "a:0", "-show_entries", "stream=channels,sample_rate", "-of", "csv=p=0"},
                       root.host("/nand2/a.ape"));

    Record record = mdp_read("/nand2/a.ape", 0x157);
    EXPECT_EQ(record->file_type, 4);
    EXPECT_STREQ(record->title, "Ape Title");
    EXPECT_STREQ(record->artist, "Ape Artist");
    EXPECT_EQ(record->year, 2016);
    EXPECT_EQ(record->track, 5u);
    EXPECT_EQ(record->channels, channels);
    EXPECT_EQ(record->sampling_rate, rate);
    EXPECT_EQ(record->bits, bits);
    // ffprobe prints the fields in its own order, rate before channels, whatever order the request
    // names them in.
    EXPECT_EQ(std::to_string(record->sampling_rate) + "," + std::to_string(record->channels) + "\n", probe);
    EXPECT_EQ(record->total_time, length);  // 2.5 s: 2
    if (record->total_time != 0) {
        // The divisor is the whole-second time, so a 2.5 s file is divided by 2. The 8ull keeps
        // the product in 64 bits, and the condition above avoids a division by zero.
        EXPECT_EQ(record->bit_rate, record->file_size * 8ull / record->total_time);
    }

    // An ID3v2 tag in front hides the APE tag; the header is found behind it.
    const std::string front = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Id3 Title"));
    // Built from the copy under root, not from the source file, because the script worked on that
    // copy.
    root.write("/nand2/b.ape", front + root.read("/nand2/a.ape"));
    Record both = mdp_read("/nand2/b.ape", 0x157);
    EXPECT_STREQ(both->title, "Id3 Title");
    EXPECT_EQ(both->artist[0], '\0');
    EXPECT_EQ(both->sampling_rate, rate);
}

std::string old_header(uint16_t version, uint16_t compression, uint32_t frames, uint32_t final_blocks)
{
    // The fields take 32 bytes. The 200 zeros behind them lift the file above 128 bytes, the
    // length of the ID3v1 tag looked for at its end.
    return "MAC " + bytes_le16(version) + bytes_le16(compression) + bytes_le16(0) + bytes_le16(2) + le32(44100) + le32(0) +
           le32(0) + le32(frames) + le32(final_blocks) + std::string(200, '\0');
}

std::string new_header(uint32_t blocks_per_frame, uint32_t final_blocks, uint32_t frames, uint32_t rate)
{
    // The fields that matter start at byte 52, after the id, the version and 46 zeros, and take 24
    // bytes. The header is therefore complete at 76 bytes, which is where one of the cases cuts
    // it.
    return "MAC " + bytes_le16(3990) + std::string(46, '\0') + bytes_le16(2000) + bytes_le16(0) + le32(blocks_per_frame) +
           le32(final_blocks) + le32(frames) + bytes_le16(24) + bytes_le16(1) + le32(rate) + std::string(200, '\0');
}

TEST_F(MdpApeFile, header_layouts_and_blocks_per_frame_by_version)
{
    // Time is ((frames - 1) * blocks per frame + final blocks) / rate, cut to whole seconds. For
    // 3990: (60 * 73728 + 1000) / 44100 = 100. The old layout stores no blocks per frame, so the
    // version gives it: 3950 uses 294912, and 2 * 294912 / 44100 = 13; 3900, and 3800 at
    // compression 4000, use 73728, and 6 * 73728 / 44100 = 10; 3800 at 2000 uses 9216, and 48 *
    // 9216 / 44100 = 10. Zero frames or a zero rate gives time 0.
    struct Case {
        const char* name;
        std::string file;
        int32_t bits;
        uint32_t channels, rate, time;
    } cases[] = {
        {"3990", new_header(73728, 1000, 61, 44100), 24, 1, 44100, 100},
        {"3990, no frames", new_header(73728, 1000, 0, 44100), 24, 1, 44100, 0},
        {"3990, rate 0", new_header(73728, 1000, 10, 0), 24, 1, 0, 0},
        {"3950", old_header(3950, 2000, 3, 0), 0, 2, 44100, 13},
        {"3900", old_header(3900, 2000, 7, 0), 0, 2, 44100, 10},
        {"3800 extra high", old_header(3800, 4000, 7, 0), 0, 2, 44100, 10},
        {"3800 normal", old_header(3800, 2000, 49, 0), 0, 2, 44100, 10},
        {"old, no frames", old_header(3950, 2000, 0, 0), 0, 2, 44100, 0},
        {"not MAC", "MAX " + new_header(73728, 1000, 61, 44100).substr(4), 0, 0, 0, 0},
        {"cut", new_header(73728, 1000, 61, 44100).substr(0, 60), 0, 0, 0, 0},
        // The end of a file shorter than an ID3v1 tag cannot be read: no properties either.
        {"shorter than 128 bytes", new_header(73728, 1000, 61, 44100).substr(0, 76), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.ape", c.file);
        Record record = mdp_read("/nand2/h.ape", 0x157);
        EXPECT_EQ(record->bits, c.bits) << c.name;
        EXPECT_EQ(record->channels, c.channels) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(record->total_time, c.time) << c.name;
    }
}

}  // namespace
