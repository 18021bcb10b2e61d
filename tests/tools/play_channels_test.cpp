// Sources of more than two channels through the play tool: whatever the
// decoder, the device receives the stereo mix-down, as long as the source
// and in step with it, within 1 LSB of sox's remix of the reference decode
// with the same coefficients (lossy decoders within their own noise).
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/param_name.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One row per container and codec: how the file is made from the WAV signal
// and which peer decodes it for the reference (none: sox reads it itself).
struct Format {
    const char* name;
    const char* extension;
    const char* tool;  // the encoder beside sox
    std::vector<std::string> (*encode)(const std::string& wav, const std::string& path);
    const char* ffmpeg_decoder;
    // Frames the player's decoder may run on past the reference decoder's end.
    size_t end_slack;
};

const Format kFlac = {"flac", "flac", "sox",
                      [](const std::string& wav, const std::string& path) {
                          return std::vector<std::string>{"sox", "-q", "-D", wav, "-t", "flac", path};
                      },
                      nullptr, 0};
const Format kWav = {"wav", "wav", "sox",
                     [](const std::string& wav, const std::string& path) {
                         return std::vector<std::string>{"sox", "-q", "-D", wav, "-t", "wav", path};
                     },
                     nullptr, 0};
const Format kAac = {"aac", "m4a", "ffmpeg",
                     [](const std::string& wav, const std::string& path) {
                         return std::vector<std::string>{"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac",
                                                         "-b:a", "384k", "-f", "ipod", path};
                     },
                     "aac", 0};
const Format kVorbis = {"vorbis", "ogg", "ffmpeg",
                        [](const std::string& wav, const std::string& path) {
                            return std::vector<std::string>{"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a",
                                                            "libvorbis", "-q:a", "6", "-f", "ogg", path};
                        },
                        "vorbis", 2048};

struct Case {
    const char* name;
    const Format* format;
    int channels;
    int bits;
    // The largest difference from the reference in LSB of the device's words:
    // 1 for the mix itself; the integer Vorbis decoder differs from FFmpeg's
    // float one before any mix.
    int tolerance;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"FLAC 3 channels", &kFlac, 3, 16, 1},
    {"FLAC 4 channels", &kFlac, 4, 16, 1},
    {"FLAC 5 channels", &kFlac, 5, 16, 1},
    {"FLAC 6 channels", &kFlac, 6, 16, 1},
    {"FLAC 7 channels 24-bit", &kFlac, 7, 24, 1},
    {"FLAC 8 channels", &kFlac, 8, 16, 1},
    {"WAV 6 channels", &kWav, 6, 16, 1},
    {"WAV 8 channels 24-bit", &kWav, 8, 24, 1},
    {"AAC 3 channels", &kAac, 3, 16, 1},
    {"AAC 6 channels", &kAac, 6, 16, 1},
    {"AAC 8 channels", &kAac, 8, 16, 1},
    {"Vorbis 3 channels", &kVorbis, 3, 16, 4},
    {"Vorbis 4 channels", &kVorbis, 4, 16, 4},
    {"Vorbis 5 channels", &kVorbis, 5, 16, 4},
    {"Vorbis 6 channels", &kVorbis, 6, 16, 4},
    {"Vorbis 7 channels", &kVorbis, 7, 16, 4},
    {"Vorbis 8 channels", &kVorbis, 8, 16, 4},
};

constexpr int kRate = 48000;
constexpr double kSeconds = 0.5;

// sox's remix of each channel count (channels counted from 1): the left and
// the right output.
const char* const kRemix[][2] = {
    {"1v1", "2v1"},
    {"1v0.4142,3v-0.29288,4v-0.29288", "2v0.4142,3v0.29288,4v0.29288"},
    {"1v0.32037,3v0.2265,4v-0.2265,5v-0.2265", "2v0.32037,3v0.2265,4v0.2265,5v0.2265"},
    {"1v0.32037,3v0.2265,5v-0.2265,6v-0.2265", "2v0.32037,3v0.2265,5v0.2265,6v0.2265"},
    {"1v0.27614,3v0.19525,5v-0.19525,6v-0.19525,7v0.13807", "2v0.27614,3v0.19525,5v0.19525,6v0.19525,7v0.13807"},
    {"1v0.24264,3v0.17157,5v-0.17157,6v-0.17157,7v-0.12132,8v-0.12132",
     "2v0.24264,3v0.17157,5v0.17157,6v0.17157,7v0.12132,8v0.12132"},
};

std::string tag_of(const Case& c) { return std::to_string(c.channels) + "ch-" + std::to_string(c.bits); }

// A tone of its own in every channel, each starting at its peak so that the
// mix begins loud: a channel in the wrong place shows at once.
std::string signal_file(const Case& c)
{
    return cached_media("channels-" + tag_of(c) + ".wav", [&](const std::string& path) {
        std::vector<std::string> args = {"sox", "-q", "-D", "-r", std::to_string(kRate), "-n", "-b",
                                         std::to_string(c.bits), "-c", std::to_string(c.channels), "-t", "wav", path,
                                         "synth", std::to_string(kSeconds)};
        for (int ch = 0; ch < c.channels; ++ch) {
            args.push_back("sine");
            args.push_back(std::to_string(220 + 170 * ch));
            args.push_back("0");
            args.push_back("25");
        }
        args.push_back("vol");
        args.push_back("0.6");
        return run_tool(args).status == 0;
    });
}

std::string encoded_file(const Case& c)
{
    std::string wav = signal_file(c);
    if (wav.empty())
        return wav;
    std::string name = "channels-" + tag_of(c) + "-" + c.format->name + "." + c.format->extension;
    return cached_media(name, [&](const std::string& path) { return run_tool(c.format->encode(wav, path)).status == 0; });
}

// Little-endian signed samples of `width` bytes, each shifted right by `shift`.
std::vector<int32_t> words_of(const std::string& bytes, int width, int shift)
{
    std::vector<int32_t> words;
    for (size_t at = 0; at + static_cast<size_t>(width) <= bytes.size(); at += static_cast<size_t>(width)) {
        int32_t v;
        if (width == 2) {
            int16_t s;
            std::memcpy(&s, bytes.data() + at, 2);
            v = s;
        } else {
            std::memcpy(&v, bytes.data() + at, 4);
        }
        words.push_back(v >> shift);
    }
    return words;
}

// The reference: the peer's decode (sox's own for the formats it reads),
// remixed by sox, as the device's words.
std::vector<int32_t> reference_words(const Case& c, const std::string& encoded)
{
    std::string source = encoded;
    int decode_bits = c.bits == 16 ? 16 : 32;
    if (c.format->ffmpeg_decoder != nullptr) {
        source = cached_media("channels-" + tag_of(c) + "-" + c.format->name + "-decoded.wav", [&](const std::string& path) {
            return run_tool({"ffmpeg", "-v", "error", "-y", "-flags2", "+skip_manual", "-c:a", c.format->ffmpeg_decoder,
                             "-i", encoded, "-c:a", decode_bits == 16 ? "pcm_s16le" : "pcm_s32le", "-f", "wav", path})
                       .status == 0;
        });
        if (source.empty())
            return {};
    }
    const char* const* remix = kRemix[c.channels - 3];
    ToolResult r = run_tool({"sox", "-D", source, "-t", "raw", "-e", "signed-integer", "-b",
                             std::to_string(decode_bits), "-", "remix", "-m", remix[0], remix[1]});
    if (r.status != 0)
        return {};
    return words_of(r.out, decode_bits / 8, decode_bits == 32 ? 8 : 0);
}


// The first stereo frame with a sample above the threshold; npos for none.
size_t first_loud_frame(const std::vector<int32_t>& words, int32_t threshold)
{
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        if (std::abs(words[i]) > threshold || std::abs(words[i + 1]) > threshold)
            return i / 2;
    return std::string::npos;
}

size_t last_nonzero_frame(const std::vector<int32_t>& words)
{
    for (size_t i = words.size(); i >= 2; i -= 2)
        if (words[i - 1] != 0 || words[i - 2] != 0)
            return i / 2 - 1;
    return std::string::npos;
}

// The largest difference of the reference against the capture from frame `at`
// on (a capture that ends early differs by the reference's samples).
int64_t worst_difference(const std::vector<int32_t>& capture, size_t at, const std::vector<int32_t>& reference)
{
    int64_t worst = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        size_t j = 2 * at + i;
        int64_t got = j < capture.size() ? capture[j] : 0;
        worst = std::max(worst, std::abs(got - reference[i]));
    }
    return worst;
}

class PlayChannelsTest : public DeviceRootTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists(GetParam().format->tool))
            GTEST_SKIP() << "needs sox and " << GetParam().format->tool;
        prepare_play_root(root);
        // Byte-exact and instant: nothing here depends on the pace.
        select_kqout(KqoutDevice::unpaced);
    }
};

TEST_P(PlayChannelsTest, DeviceGetsTheStereoMixAsSoxRemixesTheReferenceDecode)
{
    const Case& c = GetParam();
    std::string file = encoded_file(c);
    ASSERT_FALSE(file.empty()) << "the encoder failed";
    const std::string dev = std::string("/nand2/Music/mix.") + c.format->extension;
    root.install(dev, file);
    std::remove(kqout_capture_path().c_str());
    ToolResult r = run_tool({built_program("tools/play"), dev});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;

    // The device takes 16-bit samples, or 24-bit ones in 32-bit words.
    std::vector<int32_t> reference = reference_words(c, file);
    std::vector<int32_t> capture = words_of(read_file(kqout_capture_path()), c.bits == 16 ? 2 : 4, 0);
    const int32_t loud = c.bits == 16 ? 1000 : 1000 << 8;
    size_t ref_start = first_loud_frame(reference, loud);
    size_t cap_start = first_loud_frame(capture, loud);
    ASSERT_NE(ref_start, std::string::npos) << "a reference of " << reference.size() << " words";
    ASSERT_NE(cap_start, std::string::npos) << "a capture of " << capture.size() << " words";
    ASSERT_GE(cap_start, ref_start) << "the capture begins with less than the reference's silence";

    // Where the reference lies in the capture: the best of a few frames
    // around the first loud frames (lossy decoders begin a little apart).
    const long base = static_cast<long>(cap_start - ref_start);
    size_t at = 0;
    int64_t worst = INT64_MAX;
    for (long other = std::max(0L, base - 16); other <= base + 16; ++other) {
        int64_t w = worst_difference(capture, static_cast<size_t>(other), reference);
        if (w < worst) {
            worst = w;
            at = static_cast<size_t>(other);
        }
    }
    EXPECT_LE(worst, c.tolerance) << "frame " << at << " of the capture";
    // As long as the source: nothing but silence after the mix.
    size_t last = last_nonzero_frame(capture);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(last, at + reference.size() / 2 + c.format->end_slack) << "the capture plays " << last + 1 - at << " frames of a source of "
                                         << static_cast<size_t>(kRate * kSeconds);
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayChannelsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return test_case_name(i.param.name); });

}  // namespace
