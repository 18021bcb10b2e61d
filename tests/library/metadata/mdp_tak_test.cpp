// TAK files: the APE tag alone.
#include "library/metadata/mdp_tak.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <gtest/gtest.h>

namespace {

class MdpTak : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// Only a footer follows the item, no header. Its size field counts the item and the 32 footer
// bytes: "Title" with "Tak Title" makes an item of 4 + 4 + 5 + 1 + 9 = 23 bytes, so the field
// holds 55.
std::string ape_tag(const std::string& key, const std::string& value)
{
    const std::string item = le32(static_cast<uint32_t>(value.size())) + le32(0) + key + std::string(1, '\0') + value;
    return item + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) + le32(0) +
           std::string(8, '\0');
}

TEST_F(MdpTak, only_the_ape_tag_is_read)
{
    // The magic and 200 filler bytes hold no usable stream properties, so each case expects a
    // sampling rate of 0, tagged or not.
    const std::string stream = "tBaK" + std::string(200, '\x55');
    const std::string front = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Front"));
    struct Case {
        const char* name;
        std::string file;
        const char* title;
    } cases[] = {
        {"ape tag", stream + ape_tag("Title", "Tak Title"), "Tak Title"},
        {"id3v2 only", front + stream, ""},
        {"id3v1 only", stream + id3v1_tag("V1", "", "", "", 0, 0), ""},
        {"nothing", stream, ""},
    };
    for (const Case& c : cases) {
        root.write("/nand2/a.tak", c.file);
        // The file type is 20 in each case, so finding no tag does not keep the type from being
        // set.
        Record record = mdp_read("/nand2/a.tak", 0x157);
        EXPECT_EQ(record->file_type, 20) << c.name;
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->sampling_rate, 0u) << c.name;
    }
}

}  // namespace
