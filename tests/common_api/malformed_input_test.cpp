// Damaged files through every demuxer and decoder: truncated and bit-flipped
// versions of the corpus must be refused or played to an end, never crash or hang.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/param_name.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The casts keep the low byte of each part, so the low byte comes first whatever the byte order of
// the host.
std::string le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A Monkey's Audio file with a valid header and table and garbage frames.
std::string hand_made_ape()
{
    const uint32_t n = 12, size = 3001;
    // Frames start after the 52-byte descriptor, the 24-byte header and the table of 12 four-byte
    // offsets, at 52 + 24 + 48 = 124. Frame i is then at 124 + 3001 x i. These sizes are also
    // written into the descriptor, so both have to change together.
    uint32_t first = 52 + 24 + 4 * n;
    std::string out = "MAC " + le16(3990) + le16(0) + le32(52) + le32(24) + le32(4 * n) + le32(0) + le32(n * size) +
                      le32(0) + le32(0) + std::string(16, '\0');
    out += le16(2000) + le16(0) + le32(4410) + le32(1000) + le32(n) + le16(16) + le16(2) + le32(44100);
    for (uint32_t i = 0; i < n; ++i)
        out += le32(first + i * size);
    // The fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < n * size; ++i)
        out.push_back(static_cast<char>(rng()));
    return out;
}

struct Sample {
    const char* name;
    bool reader_path;
};

// Lists the case by its name in the test list.
void PrintTo(const Sample& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedFiles : public DeviceRootTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(DamagedFiles, AreRefusedOrPlayedWithoutCrashOrHang)
{
    const Sample& s = GetParam();
    // The hand-made name is not looked up among the test media; its bytes are built here.
    std::string good = std::string(s.name) == "hand-made.ape" ? hand_made_ape() : read_file(test_media(s.name));
    ASSERT_FALSE(good.empty());
    int n = 0;
    for (const std::string& bad : damaged_versions(good)) {
        // The counter gives each damaged version its own path, and the sample name at the end
        // keeps the file extension.
        std::string dev = "/nand2/bad" + std::to_string(n++) + "_" + s.name;
        root.write(dev, bad);
        // No result is compared here, because refusal and playback are both acceptable. What
        // counts is that the call returns.
        exercise(dev, s.reader_path);
    }
}

// The flag goes to exercise() unchanged and is set for the Monkey's Audio samples alone.
const Sample kSamples[] = {
    {"pcm16.wav", false},  {"pcm24.wav", false},   {"float-ffmpeg.wav", false}, {"alaw.wav", false},
    {"cbr.mp3", false},    {"vbr.mp3", false},     {"id3.mp3", false},          {"tone.mp2", false},
    {"aac.m4a", false},    {"aac.adts", false},    {"aac.latm", false},         {"vorbis.ogg", false},
    {"wma2.wma", false},   {"flac16.flac", false}, {"flac24.flac", false},      {"alac.m4a", false},
    {"hand-made.ape", true},     {"tone.ape", true},          {"small-frames.ape", true},
};

// Test names may hold only letters, digits and underscores, so file names with dots and hyphens
// have to be converted.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFiles, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& i) { return test_case_name(i.param.name); });

}  // namespace
