// TTA files: ffmpeg's encoder with mutagen's APE tag against mutagen and
// ffprobe, and hand-made headers.
#include "library/metadata/mdp_tta.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/library/metadata/mdp_lossless_scripts.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class MdpTta : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

TEST_F(MdpTta, ffmpeg_file_with_mutagen_tag_agrees_with_mutagen_and_ffprobe)
{
    const std::string tta = mdp_media("mdp-tone.tta", {"ffmpeg", "-loglevel", "error", "-y", "-i", mdp_tone_wav(3, 48000, 1), "-c:a",
                                                       "tta", "-f", "tta", "{out}"});
    root.write("/nand2/a.tta", read_file(tta));
    // The script writes the APE tag into the copy under the device root and prints what mutagen
    // reads, so it has to run before mdp_read. The four numbers must be taken in the order the
    // script prints them.
    std::istringstream said(mdp_python(kMutagenLossless, {root.host("/nand2/a.tta"), "tta"}));
    uint32_t channels = 0, rate = 0, length = 0;
    int bits = 0;
    said >> channels >> rate >> bits >> length;
    const std::string probe =
        ffprobe_output({"-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0"},
                       root.host("/nand2/a.tta"));
    Record record = mdp_read("/nand2/a.tta", 0x157);
    EXPECT_EQ(record->file_type, 21);
    EXPECT_STREQ(record->title, "Ape Title");
    EXPECT_EQ(record->track, 5u);
    EXPECT_EQ(channels, 0u);  // mutagen gives none: ffprobe's below
    EXPECT_EQ(record->sampling_rate, rate);
    EXPECT_EQ(std::to_string(record->sampling_rate) + "," + std::to_string(record->channels) + "\n", probe);
    EXPECT_EQ(record->total_time, length);
    // The 3 is the tone's length in seconds. The whole file counts, tag included, and 8ull widens
    // the product to 64 bits, since a 32-bit one would wrap from 512 MiB on.
    EXPECT_EQ(record->bit_rate, record->file_size * 8ull / 3);
    EXPECT_EQ(record->bits, 0);  // not taken from the header
}

// The fields take 4 + 2 + 2 + 2 + 4 + 4 + 4 = 22 bytes, and 40 zeros follow, 62 in all. The field
// after the sample count is left 0, and the reader still takes the values.
std::string tta_header(uint16_t channels, uint32_t rate, uint32_t samples)
{
    return "TTA1" + bytes_le16(1) + bytes_le16(channels) + bytes_le16(16) + le32(rate) + le32(samples) + le32(0) +
           std::string(40, '\0');
}

TEST_F(MdpTta, hand_made_headers)
{
    // Time is samples over rate, 441000 / 44100 = 10, and a rate of 0 gives time 0 instead of a
    // division. The cut at 12 bytes ends inside the rate: the channel count before it is complete,
    // yet it is expected as 0, so a short header yields nothing.
    struct Case {
        const char* name;
        std::string file;
        uint32_t channels, rate, time;
    } cases[] = {
        {"ten seconds", tta_header(2, 44100, 441000), 2, 44100, 10},
        {"rate 0", tta_header(2, 0, 441000), 2, 0, 0},
        {"behind an id3 tag", id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "T")) + tta_header(6, 8000, 80000), 6, 8000, 10},
        {"not TTA1", "TTA2" + tta_header(2, 44100, 441000).substr(4), 0, 0, 0},
        {"cut", tta_header(2, 44100, 441000).substr(0, 12), 0, 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.tta", c.file);
        Record record = mdp_read("/nand2/h.tta", 0x157);
        EXPECT_EQ(record->channels, c.channels) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(record->total_time, c.time) << c.name;
        // An ID3 tag in front counts towards the bit rate here. The plain ten-second case has 62
        // bytes: 62 * 8 / 10 = 49, the fraction dropped.
        EXPECT_EQ(record->bit_rate, c.time != 0 ? c.file.size() * 8 / c.time : 0) << c.name;
    }
}

}  // namespace
