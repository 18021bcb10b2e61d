// WavPack files: wavpack's own tags and blocks against mutagen and ffprobe,
// the summed total of files without one, the rate table's escape, and
// damaged block sizes.
#include "library/metadata/mdp_wavpack.h"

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

class MdpWavpack : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// The wav gets the name with ".wav" added, so "mdp-16.wv" comes from "mdp-16.wv.wav" and the two
// never collide. The tag values carry more than the record keeps: the year is read as 2015 out of
// 20150601 and the track as 7 out of 7/12.
std::string wavpack(const std::string& name, int rate, int bits, int channels)
{
    const std::string wav = mdp_media(name + ".wav", {"sox", "-r", std::to_string(rate), "-n", "-b", std::to_string(bits), "-c",
                                                      std::to_string(channels), "-t", "wav", "{out}", "synth", "3", "sine", "440",
                                                      "vol", "0.5"});
    return mdp_wavpack(name, wav, {"-w", "Title=Wv Title", "-w", "Year=20150601", "-w", "Track=7/12"});
}

// No output gives 0, which fails the comparison with a three-second file. Text that is not a
// number makes std::stod throw, and gtest reports that as a failure.
double ffprobe_duration(const std::string& path)
{
    const std::vector<std::string> lines = ffprobe_csv({"-show_entries", "format=duration"}, path);
    return lines.empty() ? 0 : std::stod(lines[0]);
}

TEST_F(MdpWavpack, wavpack_files_agree_with_mutagen_and_ffprobe)
{
    struct Case {
        const char* name;
        int rate, bits, channels;
    } cases[] = {{"mdp-16.wv", 44100, 16, 2}, {"mdp-24.wv", 96000, 24, 2}, {"mdp-mono.wv", 22050, 16, 1}};
    for (const Case& c : cases) {
        const std::string wv = wavpack(c.name, c.rate, c.bits, c.channels);
        root.write("/nand2/a.wv", read_file(wv));
        // mutagen reads the original on the host. The copy under the device root has the same
        // bytes, so the two results can be compared.
        std::istringstream said(mdp_python(kMutagenLossless, {wv, "wv-read"}));
        uint32_t channels = 0, rate = 0, length = 0;
        int bits = 0;
        said >> channels >> rate >> bits >> length;
        Record record = mdp_read("/nand2/a.wv", 0x157);
        EXPECT_STREQ(record->title, "Wv Title") << c.name;
        EXPECT_EQ(record->year, 2015) << c.name;
        EXPECT_EQ(record->track, 7u) << c.name;
        EXPECT_EQ(record->channels, channels) << c.name;
        EXPECT_EQ(record->sampling_rate, rate) << c.name;
        EXPECT_EQ(record->bits, bits) << c.name;
        EXPECT_EQ(record->total_time, length) << c.name;
        // The cast drops the fraction, as the record holds whole seconds.
        EXPECT_EQ(record->total_time, static_cast<uint32_t>(ffprobe_duration(wv))) << c.name;
        EXPECT_EQ(record->bit_rate, record->file_size * 8ull / record->total_time) << c.name;

        // The first block's total patched to "unknown": the initial blocks' samples sum to the same time.
        std::string patched = read_file(wv);
        // The total follows the magic (4), the block size (4), the version (2) and two more bytes,
        // hence offset 12. Only the first block is patched, so the later ones are unchanged for
        // the sum.
        patched.replace(12, 4, le32(0xFFFFFFFF));
        root.write("/nand2/p.wv", patched);
        EXPECT_EQ(mdp_read("/nand2/p.wv", 0x157)->total_time, record->total_time) << c.name;
    }
}

TEST_F(MdpWavpack, disc_keys_that_taggers_write_agree_with_mutagen)
{
    const std::string wav = mdp_media("mdp-disc.wav", {"sox", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "wav", "{out}",
                                                       "synth", "1", "sine", "440"});
    struct Case {
        const char* name;
        const char* item;  // wavpack -w
        uint32_t disc;
    } cases[] = {
        {"mdp-disc-word.wv", "Disc=2/3", 2},
        {"mdp-disc-lower.wv", "disc=4", 4},
        {"mdp-discnumber.wv", "DISCNUMBER=5/6", 5},
    };
    for (const Case& c : cases) {
        const std::string wv = mdp_wavpack(c.name, wav, {"-w", c.item});
        // The disc is the only item given to wavpack, so the first value in the tag is the disc.
        // The script keeps the part before the slash: "2/3" prints 2.
        const std::string mutagen = mdp_python("import sys, mutagen.apev2\n"
                                               "t = mutagen.apev2.APEv2(sys.argv[1])\n"
                                               "print(int(str(list(t.values())[0]).split('/')[0]))\n",
                                               {wv});
        root.write("/nand2/d.wv", read_file(wv));
        Record record = mdp_read("/nand2/d.wv", 0x157);
        EXPECT_EQ(record->disc, c.disc) << c.name;
        EXPECT_EQ(std::to_string(record->disc) + "\n", mutagen) << c.name;
    }
}

TEST_F(MdpWavpack, rate_outside_the_table_gives_no_rate_or_time)
{
    const std::string wv = wavpack("mdp-44101.wv", 44101, 16, 2);
    const std::string file = read_file(wv);
    // The flags word starts at offset 24 and the rate index is its bits 23 to 26: the top bit of
    // byte 2 and the low three bits of byte 3. Index 15 means a rate outside the table. The casts
    // matter because a signed char above 0x7F would shift in ones. If the encoder wrote another
    // index, the test would not reach its case.
    ASSERT_EQ((static_cast<uint8_t>(file[24 + 2]) >> 7 | (static_cast<uint8_t>(file[24 + 3]) & 7) << 1), 15);
    root.write("/nand2/r.wv", file);
    Record record = mdp_read("/nand2/r.wv", 0x157);
    EXPECT_EQ(record->sampling_rate, 0u);
    EXPECT_EQ(record->total_time, 0u);
    // With no rate there is no time, and with no time no bit rate. The channel count does not
    // depend on the rate and is still given.
    EXPECT_EQ(record->bit_rate, 0u);
    EXPECT_EQ(record->channels, 2u);
}

// The header is 32 bytes and the size field leaves out the first 8, so a block without a body has
// size 24 and one with 4 body bytes has 28. The size is passed apart from the body so that a case
// can make it lie.
std::string block(uint32_t size, uint32_t total, uint32_t index, uint32_t samples, uint32_t flags, size_t body)
{
    return "wvpk" + le32(size) + bytes_le16(0x410) + bytes_le16(0) + le32(total) + le32(index) + le32(samples) + le32(flags) +
           le32(0) + std::string(body, '\0');
}

TEST_F(MdpWavpack, block_walk_on_hand_made_headers)
{
    const uint32_t stereo_44k = 1 | (9u << 23);        // 16 bits, 44100 Hz
    // 0x800 marks the initial block of a group. Blocks without it hold further channels for the
    // same stretch of time, so adding their samples would count that time twice.
    const uint32_t initial = stereo_44k | 0x800;
    const std::string id3 = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Id3"));
    // In the unknown-total case, the 3 seconds of the middle block are left out and 2 + 2 = 4
    // remain. A first block whose index is not 0 has its total ignored too. For the size
    // 0xFFFFFFF8, adding 8 wraps to 0 in 32 bits, so the walk would come back to the same block;
    // it has to count that block once and stop, giving 2.
    struct Case {
        const char* name;
        std::string file;
        uint32_t rate;
        uint32_t time;
    } cases[] = {
        {"total in the first block", block(24, 441000, 0, 44100, initial, 0), 44100, 10},
        {"unknown total: initial blocks summed", block(24, 0xFFFFFFFF, 0, 44100 * 2, initial, 0) +
                                                     block(24, 0, 0, 44100 * 3, stereo_44k, 0) +
                                                     block(28, 0, 0, 44100 * 2, initial, 4),
         44100, 4},
        {"index not 0: summed", block(24, 441000, 5, 44100 * 3, initial, 0), 44100, 3},
        {"size below 24 ends the walk", block(24, 0xFFFFFFFF, 0, 44100, initial, 0) + block(16, 0, 0, 44100 * 9, initial, 0), 44100, 1},
        {"size going backwards", block(0xFFFFFFF8, 0xFFFFFFFF, 0, 44100 * 2, initial, 0) + block(24, 0, 0, 44100, initial, 0),
         44100, 2},
        {"block past the file ends the walk", block(0x7FFFFFF0, 0xFFFFFFFF, 0, 44100 * 2, initial, 8), 44100, 2},
        {"behind an id3 tag", id3 + block(24, 441000 * 2, 0, 44100, initial, 0), 44100, 20},
        {"no wvpk", "wvpx" + block(24, 441000, 0, 44100, initial, 0).substr(4), 0, 0},
        {"cut header", block(24, 441000, 0, 44100, initial, 0).substr(0, 20), 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.wv", c.file);
        Record record = mdp_read("/nand2/h.wv", 0x157);
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(record->total_time, c.time) << c.name;
        if (c.time != 0) {
            // An ID3 tag in front does not count as audio: its case has one 32-byte block, so 32 *
            // 8 / 20 = 12. The guard above also keeps the cases with time 0 from dividing by zero.
            const uint64_t audio = c.file.size() - (c.file.rfind("ID3", 0) == 0 ? id3.size() : 0);
            EXPECT_EQ(record->bit_rate, audio * 8 / c.time) << c.name;
        }
    }
}

}  // namespace
