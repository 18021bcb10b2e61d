// SACD images through the play tool: an image plays whole, as one track; the
// capture holds the reference script's PCM (the first two frames muted) or the
// area's bits packed into native-DSD words.
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bytes in one SACD frame of two channels: at 75 frames a second, 2822400 bits a second make 37632
// bits, or 4704 bytes, a channel.
constexpr size_t kFrame = 9408;
// The channels sweep differently, so a capture with them swapped cannot match. 1.2 s is 90 frames,
// well over the two that the PCM tests blank.
const DsdSignal kSweep{.name = "sacdsweep", .rate = 2822400, .seconds = 1.2, .synth = "sine 300-1200 sine 500-90", .volume = 0.5};

// Builds a plain and a DST image of one signal, so both can be held against references computed
// from the same raw bits.
class PlaySacdTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox"))
            GTEST_SKIP() << "needs sox";
        prepare_play_root(root);
        select_kqout(KqoutDevice::unpaced, 1);
        raw = read_file(dsd_media(kSweep, "raw"));
        // Drops a partial frame at the end, so the references cover whole frames only.
        raw.resize(raw.size() / kFrame * kFrame);
        std::string raw_path = dsd_media(kSweep, "raw");
        std::string image = cached_media("sacd-play-sweep.iso", [&](const std::string& path) {
            return run_tool({built_program("tools/sacd-image"), "-d", raw_path, path}).status == 0;
        });
        root.install("/nand2/Music/sweep.iso", image);
        std::string dst = cached_media("sacd-play-sweep-dst.iso", [&](const std::string& path) {
            std::string frames = path + ".frames";
            // The image is built only if the encoding succeeded; the intermediate frames file is
            // removed either way.
            bool ok = run_tool({built_program("tools/dst-encode"), "-c", "2", "-F", "frames", raw_path, frames}).status == 0 &&
                      run_tool({built_program("tools/sacd-image"), "-f", frames, path}).status == 0;
            std::remove(frames.c_str());
            return ok;
        });
        root.install("/nand2/Music/sweep-dst.iso", dst);
    }
    // The player runs as a separate process, so the mode reaches it through the saved settings,
    // not through user_setting in this one. Call this before play; both directories are made
    // before the save.
    void save_output_mode(int mode)
    {
        root.make_dir("/nand2/System");
        root.make_dir("/nand1/System");
        setting_Initialize();
        user_setting.dsd_out_mode = mode;
        ASSERT_EQ(setting_SaveUserSetting(), 0);
    }
    // Finds the whole signal in the capture, then requires it to start on a frame boundary with
    // nothing but the silence byte around it. A failed ASSERT here leaves this helper only, not
    // the calling test.
    void expect_capture(const std::string& expected, size_t frame_bytes, char silence)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty());
        size_t at = find_in_capture(cap, expected);
        ASSERT_NE(at, std::string::npos) << "capture of " << cap.size() << " bytes lacks the " << expected.size()
                                         << "-byte signal";
        EXPECT_EQ(at % frame_bytes, 0u);
        // Half-open range: an empty one passes, as when the signal starts at offset 0.
        auto only = [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i)
                if (cap[i] != silence)
                    return false;
            return true;
        };
        EXPECT_TRUE(only(0, at)) << "only silence before the signal";
        EXPECT_TRUE(only(at + expected.size(), cap.size())) << "only silence after the signal";
    }
    ToolResult play(const char* dev = "/nand2/Music/sweep.iso") { return run_tool({built_program("tools/play"), dev}); }
    std::string raw;
};

TEST_F(PlaySacdTest, PlainImagePlaysAsTheReferencePcm)
{
    save_output_mode(0);
    // The DSD output frequency setting answers 1 here: 176400 Hz (mode 2).
    std::string expected = dsd_reference_words(raw, 2);
    ASSERT_FALSE(expected.empty());
    // Two muted frames: 176400 / 75 = 2352 samples a channel, so 4704 four-byte words for both
    // channels of each frame.
    std::fill(expected.begin(), expected.begin() + 2 * 4704 * 4, '\0');
    ToolResult r = play();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = lines_of(r.out);
    // One start and one end line: the image counts as a single track.
    ASSERT_EQ(events.size(), 2u) << r.out;
    EXPECT_EQ(events[0], "start 0 0 /nand2/Music/sweep.iso");
    expect_capture(expected, 8, 0);
}

TEST_F(PlaySacdTest, PlainImagePlaysAsNativeWords)
{
    save_output_mode(1);
    ToolResult r = play();
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_EQ(lines_of(r.out).size(), 2u) << r.out;
    // DSD silence is a bit pattern with as many ones as zeros, here 0x96, not zero bytes. The cast
    // gives it the type of the capture's chars, so the comparison also holds where char is signed.
    expect_capture(dsd_native_reference(raw), 16, static_cast<char>(0x96));
}

// DST images: PCM always at 44100 Hz (mode 0), native words as the plain image's.
TEST_F(PlaySacdTest, DstImagePlaysAsTheReferencePcmAndAsNativeWords)
{
    save_output_mode(0);
    std::string expected = dsd_reference_words(raw, 0);
    ASSERT_FALSE(expected.empty());
    // At 44100 Hz a frame is 588 samples a channel, so 1176 words for both.
    std::fill(expected.begin(), expected.begin() + 2 * 1176 * 4, '\0');
    ToolResult r = play("/nand2/Music/sweep-dst.iso");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 2u) << r.out;
    expect_capture(expected, 8, 0);

    // The second run is a new process, so it starts with the mode saved here.
    save_output_mode(1);
    r = play("/nand2/Music/sweep-dst.iso");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 2u) << r.out;
    expect_capture(dsd_native_reference(raw), 16, static_cast<char>(0x96));
}

// Two images in a row: the second opens while or after the first ends, and both play.
TEST_F(PlaySacdTest, TwoImagesPlayInARow)
{
    save_output_mode(1);
    ToolResult r = run_tool({built_program("tools/play"), "/nand2/Music/sweep.iso", "/nand2/Music/sweep-dst.iso"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = lines_of(r.out);
    // A start and an end line for each image, so the third line is the second image's start.
    ASSERT_EQ(events.size(), 4u) << r.out;
    EXPECT_EQ(events[2], "start 1 0 /nand2/Music/sweep-dst.iso");
    std::string cap = read_file(kqout_capture_path());
    std::string words = dsd_native_reference(raw);
    size_t first = find_in_capture(cap, words);
    ASSERT_NE(first, std::string::npos);
    // Both images carry the same signal, so the search resumes past the first match, or it would
    // find that copy again.
    EXPECT_NE(find_in_capture(cap, words, first + words.size()), std::string::npos) << "the second image plays too";
}

}  // namespace
