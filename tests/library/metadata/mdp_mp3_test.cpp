// MPEG audio properties: frame search, frame lengths, Xing and VBRI headers,
// against ffprobe on real encoders' files and on hand-made frame sequences.
#include "library/metadata/mdp_mp3.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/ffprobe.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Checks the MPEG audio properties of a record, first on encoded files with ffprobe as the
// reference, then on streams put together byte by byte, where the expected numbers follow from the
// headers. Two ways to the playing time run through the tests: with a usable frame count it is
// frames * 1152 / sampling rate, otherwise the size of the whole file in bits divided by the bit
// rate, both rounded down. The hand-made frames keep their length when a VBR header is written
// into them, because the reader goes from frame to frame by computed lengths.
struct Probe {
    uint32_t rate = 0, channels = 0, bit_rate = 0;
    double duration = 0;
};

Probe ffprobe(const std::string& path)
{
    std::map<std::string, std::string> f = ffprobe_fields(
        {"-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels,duration,bit_rate", "-of", "default=nw=1"},
        path);
    // ffprobe prints N/A for a value it cannot tell, and std::stoul or std::stod would throw on
    // that, so such a field keeps its 0.
    auto known = [&](const char* key) { return f.count(key) != 0 && f[key] != "N/A"; };
    Probe p;
    if (f.count("sample_rate") != 0)
        p.rate = static_cast<uint32_t>(std::stoul(f["sample_rate"]));
    if (f.count("channels") != 0)
        p.channels = static_cast<uint32_t>(std::stoul(f["channels"]));
    if (known("bit_rate"))
        p.bit_rate = static_cast<uint32_t>(std::stoul(f["bit_rate"]));
    if (known("duration"))
        p.duration = std::stod(f["duration"]);
    return p;
}

uint32_t be32_at(const std::string& s, size_t at)
{
    // Each char goes through unsigned char first: where char is signed, a byte such as 0xFF would
    // otherwise widen to 0xFFFFFFFF and spoil the higher bytes. The caller makes sure that four
    // bytes are there.
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 | static_cast<unsigned char>(s[at + 3]);
}

class MdpMp3 : public DeviceRootTest {};

TEST_F(MdpMp3, properties_of_real_encoders_agree_with_ffprobe)
{
    const std::string tone5 = mdp_tone_wav(5, 44100, 2);
    struct Case {
        const char* name;
        std::string file;
        int vbr;
        size_t xing_at;  // offset of a Xing header in the first frame, 0 = none
    } cases[] = {
        {"cbr128.mp3", mdp_lame("mdp-cbr128.mp3", 5, 44100, 2, {"-b", "128"}), 0, 0},
        {"v2.mp3", mdp_lame("mdp-v2.mp3", 5, 44100, 2, {"-V", "2"}), 1, 36},
        {"v4mono.mp3", mdp_lame("mdp-v4mono.mp3", 7, 44100, 1, {"-V", "4", "-m", "m"}), 1, 21},
        {"mpeg2.mp3", mdp_lame("mdp-24k.mp3", 3, 44100, 2, {"-b", "64", "--resample", "24"}), 0, 0},
        {"mpeg25.mp3", mdp_lame("mdp-8k.mp3", 3, 44100, 1, {"-b", "32", "--resample", "8"}), 0, 0},
        {"layer2.mp2", mdp_media("mdp-192k.mp2", {"ffmpeg", "-loglevel", "error", "-i", tone5, "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", "-y", "{out}"}), 0, 0},
        {"layer2-24k.mp2", mdp_media("mdp-24k.mp2", {"ffmpeg", "-loglevel", "error", "-i", tone5, "-c:a", "mp2", "-ar", "24000", "-b:a", "64k", "-f", "mp2", "-y", "{out}"}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        std::string device = std::string("/nand2/") + c.name;
        root.install(device, c.file);
        const std::string bytes = read_file(c.file);
        Probe probe = ffprobe(c.file);
        int result = 0;
        Record record = mdp_read(device, 0x157, &result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(record->sampling_rate, probe.rate);
        EXPECT_EQ(record->channels, probe.channels);
        EXPECT_EQ(record->vbr, c.vbr);
        EXPECT_EQ(record->file_size, bytes.size());
        // The bit rate of the first frame, by the test's own parse of its header.
        size_t first = bytes.find("\xFF");
        // The first 0xFF byte is taken for the start of the first frame. Where a Xing header is
        // expected, the check of its name below confirms the position.
        ASSERT_NE(first, std::string::npos);
        if (c.xing_at != 0) {
            // The header follows the 4 bytes of the frame header and the side information, which
            // in MPEG-1 Layer III takes 32 bytes for stereo and 17 for mono: 36 and 21.
            ASSERT_EQ(bytes.substr(first + c.xing_at, 4), "Xing");
            // The frame count comes after the name and the flags, 4 bytes each.
            uint32_t frames = be32_at(bytes, first + c.xing_at + 8);
            EXPECT_EQ(record->frames, frames);
            // A frame of MPEG-1 Layer III holds 1152 samples. The ull suffix makes the product 64
            // bits wide.
            EXPECT_EQ(record->total_time, frames * 1152ull / probe.rate);
            // The average the header's byte and frame counts give, as ffprobe has it.
            EXPECT_NEAR(record->bit_rate, probe.bit_rate, probe.bit_rate / 100.0);
        } else {
            EXPECT_EQ(record->frames, 0u);
            EXPECT_EQ(record->total_time, bytes.size() * 8ull / record->bit_rate);
            // The record has whole seconds, rounded down, so it may fall short of ffprobe's
            // duration by almost one.
            EXPECT_NEAR(record->total_time, probe.duration, 1.0);
        }
        EXPECT_NE(record->bit_rate, 0u);
        // Without the properties flag nothing of this is read.
        Record tags_only = mdp_read(device, MDP_READ_TAGS);
        EXPECT_EQ(tags_only->sampling_rate, 0u);
        EXPECT_EQ(tags_only->total_time, 0u);
    }
    Record cbr = mdp_read("/nand2/cbr128.mp3", 0x157);
    EXPECT_EQ(cbr->bit_rate, 128000u);
    Record v2 = mdp_read("/nand2/v2.mp3", 0x157);
    EXPECT_EQ(v2->total_time, 5u);
    Record mono = mdp_read("/nand2/v4mono.mp3", 0x157);
    EXPECT_EQ(mono->total_time, 7u);
}

TEST_F(MdpMp3, frame_lengths_of_each_layer_and_version)
{
    struct Case {
        uint8_t b1, b2;
        uint32_t length;
    } cases[] = {
        {0xFB, 0x90, 417},  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz
        {0xFB, 0x92, 418},  // the same, padded
        {0xF5, 0x84, 384},  // MPEG-2 Layer II, 64 kbit/s, 24000 Hz
        {0xF3, 0x84, 192},  // MPEG-2 Layer III, 64 kbit/s, 24000 Hz
        {0xFF, 0x90, (12000 * 288 / 44100) * 4},  // MPEG-1 Layer I, 288 kbit/s
        {0xEB, 0x10, 0},    // reserved version
        {0xF9, 0x90, 0},    // reserved layer
    };
    for (const Case& c : cases) {
        unsigned char h[4] = {0xFF, c.b1, c.b2, 0};
        EXPECT_EQ(mdp_mp3_frame_length(h), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
    }
}

// A first frame (MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo) with a Xing
// or VBRI header at its side-information offset.
std::string xing_frame(uint32_t flags, uint32_t frames, bool toc_gap = false)
{
    std::string frame = mpeg_frames(1);
    std::string xing = "Xing" + be32(flags);
    // The flags say which fields follow, in this fixed order and without gaps: 1 the frame count,
    // 2 the byte count, 4 the table of 100 entries.
    if (flags & 1)
        xing += be32(frames);
    if (flags & 2)
        xing += be32(123456);
    if (flags & 4) {
        std::string toc(100, '\x10');
        if (toc_gap)
            toc[50] = '\0';
        xing += toc;
    }
    // Overwrites as many bytes as it inserts, so the frame keeps its length and the next one
    // starts where it is looked for.
    frame.replace(36, xing.size(), xing);
    return frame;
}

std::string vbri_frame(uint32_t frames, uint16_t entries, uint16_t entry_size)
{
    std::string frame = mpeg_frames(1);
    // The stream size is fixed at 100000 bytes. The table itself is not written; only its claimed
    // size, entries * entry_size, varies. The explicit lengths keep the zero bytes inside the
    // literals.
    std::string v = "VBRI" + std::string("\0\1\0\0\0\x32", 6) + be32(100000) + be32(frames) +
                    std::string{static_cast<char>(entries >> 8), static_cast<char>(entries)} + std::string("\0\1", 2) +
                    std::string{static_cast<char>(entry_size >> 8), static_cast<char>(entry_size)} + std::string("\0\1", 2);
    frame.replace(36, v.size(), v);
    return frame;
}

TEST_F(MdpMp3, search_and_vbr_headers_on_hand_made_streams)
{
    const std::string tag = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "t"));
    std::string ff00;
    // 0xFF followed by 0 looks like the start of a frame header but is none. The search gives up
    // within these 5000 bytes, though it gets across 5000 zeros.
    for (int i = 0; i < 2500; ++i)
        ff00 += std::string("\xFF\0", 2);
    std::string cbr4m = mpeg_frames(4000000 / 417);
    // 9592 whole frames make 3999864 bytes; the zeros fill up to a round size, for which 4000000 *
    // 8 / 128000 is exactly 250 seconds.
    cbr4m += std::string(4000000 - cbr4m.size(), '\0');
    // A byte count in the header gives the average rate: 123456 * 8 * 44100 / (10000 * 1152) =
    // 3780. Without one the rate of the first frame stays. The table of 65535 * 65535 bytes cannot
    // fit in the file, so that VBRI header is dropped with its frame count. The false sync claims
    // a 208-byte frame, but no header follows there. The reserved header fills one frame's length,
    // so the scan meets it exactly and stops before the frames of another rate, leaving vbr at 0.
    struct Case {
        const char* name;
        std::string file;
        uint32_t rate, bit_rate, total_time, frames;
        int vbr;
    } cases[] = {
        {"xing 10000 frames", xing_frame(1, 10000) + mpeg_frames(20), 44100, 128000, 261, 10000, 1},
        {"xing with toc gap scans", xing_frame(5, 10000, true) + mpeg_frames(20), 44100, 128000, 261, 10000, 0},
        {"xing without frame count", xing_frame(4, 0) + mpeg_frames(20), 44100, 128000, 0, 0, 1},
        {"20 hours of frames", xing_frame(1, 2756250) + mpeg_frames(20), 44100, 128000, 72000, 2756250, 1},
        {"vbri: the average of 100000 bytes", vbri_frame(5000, 10, 2) + mpeg_frames(20), 44100, 6125, 130, 5000, 1},
        {"xing: the average of 123456 bytes", xing_frame(3, 10000) + mpeg_frames(20), 44100, 3780, 261, 10000, 1},
        {"vbri table past the file", vbri_frame(5000, 65535, 65535) + mpeg_frames(20), 44100, 128000, 0, 0, 0},
        {"4000000 bytes of cbr", cbr4m, 44100, 128000, 250, 0, 0},
        {"5000 zeros behind the tag", tag + std::string(5000, '\0') + mpeg_frames(20), 44100, 128000, 0, 0, 0},
        {"5000 bytes of ff 00 pairs", tag + ff00 + mpeg_frames(20), 0, 0, 0, 0, 0},
        {"second id3v2 tag", tag + tag + mpeg_frames(20), 44100, 128000, 0, 0, 0},
        {"false sync", tag + std::string("\xFF\xFB\x50\x00", 4) + std::string(300, '\x01') + mpeg_frames(20), 44100, 128000, 0, 0, 0},
        {"rate changes", mpeg_frames(3) + mpeg_frames(3, 0xFB, 0xA0), 44100, 128000, 0, 0, 1},
        {"reserved version ends the scan", mpeg_frames(3) + std::string("\xFF\xEB\x90\x00", 4) + std::string(413, '\0') + mpeg_frames(3, 0xFB, 0xA0), 44100, 128000, 0, 0, 0},
        {"no frames", tag + std::string(3000, 'x'), 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/nand2/h.mp3", c.file);
        Record record = mdp_read("/nand2/h.mp3", 0x157);
        EXPECT_EQ(record->sampling_rate, c.rate);
        EXPECT_EQ(record->bit_rate, c.bit_rate);
        EXPECT_EQ(record->frames, c.frames);
        EXPECT_EQ(record->vbr, c.vbr);
        uint32_t time = c.total_time;
        // A row without a frame count, or with time 0, expects the time from the size of the whole
        // file, tags included. The test of the rate keeps rows without any frame, whose bit rate
        // is 0, from dividing by zero.
        if (c.rate != 0 && (c.frames == 0 || time == 0))
            time = static_cast<uint32_t>(c.file.size() * 8ull / c.bit_rate);
        EXPECT_EQ(record->total_time, time);
        // The tag in front has to be read whatever the frame search finds behind it.
        if (c.file.rfind("ID3", 0) == 0) {
            EXPECT_STREQ(record->title, "t");
        }
        EXPECT_EQ(record->channels, c.rate != 0 ? 2u : 0u);
    }
}

TEST_F(MdpMp3, mono_second_frame_gives_the_channels)
{
    // 0xC0 in the fourth header byte sets the channel mode to mono; the streams above are stereo
    // and give 2.
    root.write("/nand2/m.mp3", mpeg_frames(10, 0xFB, 0x90, 0xC0));
    Record record = mdp_read("/nand2/m.mp3", 0x157);
    EXPECT_EQ(record->channels, 1u);
}

}  // namespace
