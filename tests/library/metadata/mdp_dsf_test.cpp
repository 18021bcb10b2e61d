// DSF files: a hand-made file whose ID3 tag mutagen adds (read back by
// ffprobe), the pointer rules, and a pointer 300 MiB into a sparse file.
#include "library/metadata/mdp_dsf.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class MdpDsf : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// The pointer is written as given and is not checked against the tail, so a test can make them
// disagree. Without a tail the file is 28 + 52 + 16396 = 16476 bytes, and a tail starts at that
// offset.
std::string dsf_file(uint64_t pointer, const std::string& tail = "")
{
    const std::string data(4096 * 2 * 2, '\x69');
    // The chunk size 52 counts its own 12-byte header, unlike the sizes in DSDIFF. The sample
    // count is per channel: two blocks of 4096 bytes with 8 samples each give 65536.
    const std::string fmt = "fmt " + bytes_le64(52) + le32(1) + le32(0) + le32(2) + le32(2) + le32(2822400) + le32(1) +
                            bytes_le64(4096 * 8 * 2) + le32(4096) + le32(0);
    const std::string body = fmt + "data" + bytes_le64(12 + data.size()) + data;
    return "DSD " + bytes_le64(28) + bytes_le64(28 + body.size() + tail.size()) + bytes_le64(pointer) + body + tail;
}

// argv: dsf file, jpeg. mutagen's ID3 tag at the end, the pointer set.
const char* kMutagenDsf = R"PY(
import sys
from mutagen.dsf import DSF
from mutagen.id3 import TIT2, TPE1, APIC
f = DSF(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text="Dsf Title"))
f.tags.add(TPE1(encoding=3, text="Dsf Artist"))
f.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=open(sys.argv[2], "rb").read()))
f.save()
g = DSF(sys.argv[1])
print(g.info.sample_rate, g.info.channels)
)PY";

TEST_F(MdpDsf, mutagen_tag_at_the_pointer_reads_as_ffprobe_and_mutagen)
{
    // The file starts with pointer 0, so the tag that is read later can only be found through the
    // pointer mutagen writes.
    root.write("/nand2/a.dsf", dsf_file(0));
    EXPECT_EQ(mdp_python(kMutagenDsf, {root.host("/nand2/a.dsf"), mdp_jpeg()}), "2822400 2\n");
    const std::string probe =
        ffprobe_output({"-show_entries", "format_tags=title", "-of", "csv=p=0"}, root.host("/nand2/a.dsf"));
    // Read after mutagen has saved, because the picture offset below is compared with a position
    // in the tagged file.
    const std::string file = root.read("/nand2/a.dsf");
    const std::string jpeg = read_file(mdp_jpeg());

    Record record = mdp_read("/nand2/a.dsf", 0x1D7);
    EXPECT_EQ(record->file_type, 9);
    // ffprobe ends its one CSV value with a newline, so one is added to the title before
    // comparing.
    EXPECT_EQ(std::string(record->title) + "\n", probe);
    EXPECT_STREQ(record->artist, "Dsf Artist");
    // No properties come from DSF headers.
    EXPECT_EQ(record->sampling_rate, 0u);
    ASSERT_EQ(record->picture_count, 1);
    EXPECT_EQ(record->picture_tree->file_offset, file.find(jpeg));
    EXPECT_EQ(record->picture_is_encoded, 0);

    // Pointer 0, one past the file, and a chunk size other than 28: no tag.
    for (const std::string& other : {dsf_file(0, file.substr(file.find("ID3"))),
                                     dsf_file(file.size() + 10, file.substr(file.find("ID3"))),
                                     std::string(file).replace(4, 8, bytes_le64(29))}) {
        // All three variants still contain the complete tag, so an empty title means the header
        // rules stopped the reader and not that the tag was lacking. The second is as long as the
        // original, which puts its pointer 10 bytes past the end.
        root.write("/nand2/b.dsf", other);
        EXPECT_EQ(mdp_read("/nand2/b.dsf", 0x157)->title[0], '\0');
    }
}

TEST_F(MdpDsf, tag_300_mib_in_is_read_with_its_pictures_in_memory)
{
    const std::string jpeg = read_file(mdp_jpeg());
    // The zero bytes are added as one-character strings because a zero inside a literal would end
    // it. In APIC they are the text encoding, the end of the MIME type and the empty description.
    const std::string tag = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Far") +
                                             id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') +
                                                                        "\x03" + std::string(1, '\0') + jpeg));
    const uint64_t pointer = 300ull << 20;
    root.write("/nand2/far.dsf", dsf_file(pointer));
    // Growing the file to 314572800 bytes leaves a hole and puts its end exactly at the pointer,
    // so the append below writes the tag there. The size field in the header still says 16476, so
    // the tag is found only if the reader does not bound the pointer by that field.
    ASSERT_EQ(truncate(root.host("/nand2/far.dsf").c_str(), static_cast<off_t>(pointer)), 0);
    {
        // The inner block ends with fclose, which flushes the buffered tag to disk before mdp_read
        // opens the file.
        FILE* fp = std::fopen(root.host("/nand2/far.dsf").c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        std::fwrite(tag.data(), 1, tag.size(), fp);
        std::fclose(fp);
    }
    Record record = mdp_read("/nand2/far.dsf", 0x1D7);
    EXPECT_STREQ(record->title, "Far");
    // Here the picture comes back as bytes in memory with this flag at 1. In the test above it is
    // 0 and the picture is given by its file offset.
    EXPECT_EQ(record->picture_is_encoded, 1);
    ASSERT_EQ(record->picture_count, 1);
    ASSERT_NE(record->picture_tree->data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->picture_tree->data), record->picture_tree->image_size), jpeg);
}

}  // namespace
