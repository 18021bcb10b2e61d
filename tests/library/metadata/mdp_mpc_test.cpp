// Musepack files: hand-made SV7 headers (no Debian package writes them) by
// their published layout, the gapless total, other versions, damaged counts.
#include "library/metadata/mdp_mpc.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <gtest/gtest.h>

namespace {

class MdpMpc : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// 32 header bytes: "MP+", the version byte, frames, the rate index in byte
// 10, the gapless flag and last frame length in bytes 23 and 24.
std::string sv7(uint8_t version, uint32_t frames, int rate_index, bool gapless, uint32_t last_length)
{
    std::string h = "MP+" + std::string(1, static_cast<char>(version)) + le32(frames) + std::string(24, '\0');
    h[10] = static_cast<char>(rate_index);
    if (gapless) {
        h[23] = static_cast<char>(0x80 | (last_length >> 4));
        h[24] = static_cast<char>((last_length & 0xF) << 4);
    }
    return h + std::string(4000, '\x33');
}

TEST_F(MdpMpc, sv7_properties_by_the_header_layout)
{
    struct Case {
        const char* name;
        std::string file;
        uint32_t channels, rate;
        uint64_t samples;  // 0: no bit rate
    } cases[] = {
        {"sv7 44100", sv7(0x17, 100, 0, false, 0), 2, 44100, 100 * 1152 - 481},
        {"sv7 48000 gapless", sv7(0x07, 100, 1, true, 500), 2, 48000, 99 * 1152 + 500},
        {"sv7 gapless last 0", sv7(0x07, 100, 3, true, 0), 2, 32000, 100 * 1152},
        {"sv7 37800", sv7(0x07, 7, 2, false, 0), 2, 37800, 7 * 1152 - 481},
        {"no frames", sv7(0x07, 0, 0, false, 0), 2, 44100, 0},
        {"gapless, no frames", sv7(0x07, 0, 0, true, 100), 2, 44100, 0},
        {"other version", sv7(0x06, 100, 1, false, 0), 2, 44100, 0},
        {"bit 3 set", sv7(0x08, 100, 1, false, 0), 0, 0, 0},
        {"not MP+", "MPX" + sv7(0x07, 100, 0, false, 0).substr(3), 0, 0, 0},
        {"cut", sv7(0x07, 100, 0, false, 0).substr(0, 20), 0, 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/a.mpc", c.file);
        Record record = mdp_read("/nand2/a.mpc", 0x157);
        EXPECT_EQ(record->channels, c.channels) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(record->total_time, 0u) << c.name;
        EXPECT_EQ(record->bit_rate, c.samples != 0 ? 8ull * c.rate * c.file.size() / c.samples : 0) << c.name;
    }
    // Behind an ID3v2 tag the header is looked for after it, and counted without it.
    const std::string front = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Mpc Title"));
    const std::string body = sv7(0x07, 100, 0, false, 0);
    root.write("/nand2/b.mpc", front + body);
    Record record = mdp_read("/nand2/b.mpc", 0x157);
    EXPECT_STREQ(record->title, "Mpc Title");
    EXPECT_EQ(record->bit_rate, 8ull * 44100 * body.size() / (100 * 1152 - 481));
}

}  // namespace
