// The DSD test-media writer against real readers: ffprobe's stream and tags,
// mutagen's properties and ID3 tags, and ffmpeg's decode, which is the same
// for a DSDIFF file and an MSB-first DSF file of the same bits.
#include "tests/support/dsd_files.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rate is in one-bit samples per second for one channel: 2822400 is 64 times 44100, and the
// second signal doubles it.
const DsdSignal kTone64{.name = "tones", .rate = 2822400, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};
const DsdSignal kTone128{.name = "tones", .rate = 5644800, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};

// Gives one compact line for the stream and one for the container's tags.
std::string probe(const std::string& path)
{
    return ffprobe_output({"-show_entries", "stream=codec_name,sample_rate,channels,bit_rate:format_tags", "-of", "compact"},
                          path);
}

TEST(DsdWrite, FilesAgreeWithFfprobe)
{
    // ffprobe counts DSD in bytes, so sample_rate is the signal's rate over 8 (2822400 / 8 =
    // 352800), while bit_rate is the full rate times two channels (5644800). The codec name shows
    // the bit order: lsbf for "-b 1", msbf for "-b 8" and for no option.
    struct Row {
        const DsdSignal* signal;
        const char* format;
        std::vector<std::string> options;
        std::string expected;
    } rows[] = {
        {&kTone64, "dsf", {"-b", "8", "-t", "Tones"},
         "stream|codec_name=dsd_msbf_planar|sample_rate=352800|channels=2|bit_rate=5644800\nformat|tag:title=Tones\n"},
        {&kTone64, "dsf", {"-b", "1"}, "stream|codec_name=dsd_lsbf_planar|sample_rate=352800|channels=2|bit_rate=5644800\n"},
        {&kTone128, "dsf", {}, "stream|codec_name=dsd_msbf_planar|sample_rate=705600|channels=2|bit_rate=11289600\n"},
        {&kTone64, "dff", {"-t", "Tones"},
         "stream|codec_name=dsd_msbf|sample_rate=352800|channels=2|bit_rate=5644800\nformat|tag:comment=Tones|tag:title=Tones\n"},
    };
    for (const Row& r : rows) {
        std::string path = dsd_media(*r.signal, r.format, r.options);
        ASSERT_FALSE(path.empty());
        std::string got = probe(path);
        // Without tags ffprobe prints an empty format line.
        const std::string empty_format = "format|\n";
        // Only an empty format line at the very end is removed, so one with tags stays to be
        // compared. The size test comes first because the subtraction would wrap around on a
        // shorter output.
        if (got.size() >= empty_format.size() && got.compare(got.size() - empty_format.size(), std::string::npos, empty_format) == 0)
            got.erase(got.size() - empty_format.size());
        EXPECT_EQ(got, r.expected) << path;
    }
}

TEST(DsdWrite, FilesAgreeWithMutagen)
{
    std::string dsf = dsd_media(kTone64, "dsf", {"-b", "1", "-t", "Tones"});
    // Without "-t" the ID3 title reads "DSD", which is the last word expected below.
    std::string dff = dsd_media(kTone64, "dff", {"-i"});
    ToolResult r = run_tool({"/usr/bin/python3", "-c",
                             "import sys, mutagen.dsf, mutagen.dsdiff\n"
                             "a = mutagen.dsf.DSF(sys.argv[1])\n"
                             "print(a.info.channels, a.info.sample_rate, a.info.bits_per_sample, round(a.info.length, 3), a.tags['TIT2'].text[0])\n"
                             "b = mutagen.dsdiff.DSDIFF(sys.argv[2])\n"
                             "print(b.info.channels, b.info.sample_rate, b.info.compression, round(b.info.length, 3), b.tags['TIT2'].text[0])\n",
                             dsf, dff});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike ffprobe, mutagen gives the one-bit rate itself, 2822400.
    EXPECT_EQ(r.out, "2 2822400 1 0.5 Tones\n2 2822400 DSD 0.5 DSD\n");
}

TEST(DsdWrite, DsdiffAndMsbFirstDsfDecodeAlikeInFfmpeg)
{
    // Only the output is kept, not the exit status. Two failed decodes would both be empty and
    // compare equal, so the first result must be checked for content before the comparison.
    auto decode = [](const std::string& path) {
        return run_tool({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"}).out;
    };
    std::string a = decode(dsd_media(kTone64, "dff"));
    ASSERT_FALSE(a.empty());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the raw samples.
    EXPECT_TRUE(a == decode(dsd_media(kTone64, "dsf", {"-b", "8"})));
}

}  // namespace
