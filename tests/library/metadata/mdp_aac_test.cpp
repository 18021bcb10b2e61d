// ADTS AAC files: the ID3v1 tag at the end only.
#include "library/metadata/mdp_aac.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Reads one ADTS stream twice through mdp_read, once with an ID3v1 tag behind it and once with an
// ID3v2 tag in front, between the mdp_open and mdp_close that frame the test.
class MdpAac : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

TEST_F(MdpAac, only_the_id3v1_tag_is_read)
{
    const std::string adts = read_file(mdp_media("mdp-adts.aac", {"ffmpeg", "-loglevel", "error", "-y", "-i",
                                                                  mdp_tone_wav(2, 44100, 2), "-c:a", "aac", "-f", "adts", "{out}"}));
    // The zero byte before the text is the ID3v2 encoding byte, so the frame is well formed and
    // would give a title if it were read.
    const std::string front = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Front"));
    root.write("/nand2/v1.aac", adts + id3v1_tag("Back Title", "Back Artist", "", "1999", 4, 17));
    root.write("/nand2/v2.aac", front + adts);
    Record tagged = mdp_read("/nand2/v1.aac", 0x157);
    EXPECT_EQ(tagged->file_type, 2);
    EXPECT_STREQ(tagged->title, "Back Title");
    EXPECT_STREQ(tagged->artist, "Back Artist");
    EXPECT_EQ(tagged->year, 1999);
    EXPECT_EQ(tagged->track, 4u);
    // ID3v1 stores the genre as a number; 17 stands for Rock.
    EXPECT_STREQ(tagged->genre, "Rock");
    EXPECT_EQ(tagged->sampling_rate, 0u);
    // An ID3v2 tag in front of the stream is not looked at.
    Record front_only = mdp_read("/nand2/v2.aac", 0x157);
    EXPECT_EQ(front_only->title[0], '\0');
}

}  // namespace
