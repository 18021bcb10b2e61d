// The sound path end to end through the play tool: what the device receives
// with the effects off at every rate and width the DAC takes, how streams
// above 192 kHz are halved, what the first track leaves in the DAC's mixer
// and the board control, and the silence cut at a join of two tracks.
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A tone on the left and white noise on the right: the noise makes odd pair
// sums of both signs, where truncation and floor division differ.
std::string tone_file(int rate, int bits, double seconds)
{
    std::string name = "sound-path-" + std::to_string(rate) + "-" + std::to_string(bits) + ".wav";
    return cached_media(name, [&](const std::string& path) {
        // -D: no dither; the rate before -n: synthesised at the rate, not resampled.
        return run_tool({"sox", "-q", "-D", "-r", std::to_string(rate), "-n", "-b", std::to_string(bits), "-c", "2", "-t",
                         "wav", path, "synth", std::to_string(seconds), "sine", "1000", "whitenoise", "vol", "0.7"})
                   .status == 0;
    });
}

// The device's words of a file as sox reads it: 16-bit samples, or 24-bit ones
// sign-extended in 32-bit words.
std::string device_words(const std::string& file, int bits)
{
    return bits == 16 ? sox_decode_raw(file, 16) : shift_words_right_8(sox_decode_raw(file, 32));
}

// Each pair of frames averaged per channel, truncated toward zero, computed
// apart from the player by Python on sox's raw samples.
const char* const kPairAverages = R"(
import sys
bits = int(sys.argv[1])
width = bits // 8
out_width = 2 if bits == 16 else 4
data = sys.stdin.buffer.read()
s = [int.from_bytes(data[i:i + width], 'little', signed=True) for i in range(0, len(data) - width + 1, width)]
out = bytearray()
for f in range(len(s) // 4):
    for ch in range(2):
        total = s[4 * f + ch] + s[4 * f + 2 + ch]
        avg = abs(total) // 2
        out += (-avg if total < 0 else avg).to_bytes(out_width, 'little', signed=True)
sys.stdout.buffer.write(bytes(out))
)";

std::string pair_averages(const std::string& file, int bits)
{
    ToolResult raw = run_tool({"sox", "-D", file, "-t", "raw", "-e", "signed-integer", "-b", std::to_string(bits), "-"});
    if (raw.status != 0)
        return std::string();
    ToolResult avg = run_tool({"/usr/bin/python3", "-c", kPairAverages, std::to_string(bits)}, raw.out);
    return avg.status == 0 ? avg.out : std::string();
}

class PlaySoundPathTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox") || !tool_exists("flac"))
            GTEST_SKIP() << "needs sox and flac";
        ASSERT_TRUE(install_board_files(root));
        prepare_play_root(root);
    }
    ToolResult play(std::vector<std::string> args)
    {
        std::remove(kqout_capture_path().c_str());
        args.insert(args.begin(), built_program("tools/play"));
        return run_tool(args);
    }
    // The capture holds `expected` between silence, at a frame boundary.
    void expect_capture(const std::string& what, const std::string& expected, size_t frame_bytes)
    {
        std::string cap = read_file(kqout_capture_path());
        ASSERT_FALSE(expected.empty()) << what;
        size_t at = find_in_capture(cap, expected);
        ASSERT_NE(at, std::string::npos) << what << ": capture of " << cap.size() << " bytes lacks the "
                                         << expected.size() << "-byte signal";
        EXPECT_EQ(at % frame_bytes, 0u) << what;
        EXPECT_TRUE(all_zero(cap, 0, at)) << what << ": only silence before the signal";
        EXPECT_TRUE(all_zero(cap, at + expected.size(), cap.size())) << what << ": only silence after the signal";
    }
};

TEST_F(PlaySoundPathTest, EffectsOffEveryRateAndWidthReachesTheDeviceByteExact)
{
    select_kqout(KqoutDevice::unpaced);
    for (int rate : {44100, 96000, 192000})
        for (int bits : {16, 24}) {
            const std::string what = std::to_string(rate) + " Hz " + std::to_string(bits) + "-bit";
            std::string file = tone_file(rate, bits, 0.5);
            ASSERT_FALSE(file.empty()) << what;
            root.install("/nand2/Music/tone.wav", file);
            ToolResult r = play({"-q", "/nand2/Music/tone.wav"});
            ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
            expect_capture(what, device_words(file, bits), bits == 16 ? 4 : 8);
        }
}

TEST_F(PlaySoundPathTest, RatesAbove192kReachTheDeviceAsPairAveragesTruncatedTowardZero)
{
    select_kqout(KqoutDevice::unpaced);
    for (int rate : {352800, 384000})
        for (int bits : {16, 24}) {
            const std::string what = std::to_string(rate) + " Hz " + std::to_string(bits) + "-bit";
            std::string file = tone_file(rate, bits, 0.25);
            ASSERT_FALSE(file.empty()) << what;
            std::string expected = pair_averages(file, bits);
            const size_t frame_bytes = bits == 16 ? 4 : 8;
            ASSERT_EQ(expected.size(), static_cast<size_t>(rate) / 8 * frame_bytes) << what << ": n/2 frames";
            root.install("/nand2/Music/tone.wav", file);
            ToolResult r = play({"-q", "/nand2/Music/tone.wav"});
            ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
            expect_capture(what, expected, frame_bytes);
        }
}

TEST_F(PlaySoundPathTest, RatesAbove192kOpenThePacedDeviceAtHalfTheRate)
{
    select_kqout(KqoutDevice::paced, 8);
    for (int rate : {352800, 384000}) {
        std::string file = tone_file(rate, 16, 0.25);
        ASSERT_FALSE(file.empty());
        root.install("/nand2/Music/tone.wav", file);
        std::remove(kqout_log_path().c_str());
        ToolResult r = play({"-q", "/nand2/Music/tone.wav"});
        ASSERT_EQ(r.status, 0) << rate << "\n" << r.err;
        std::string log = read_file(kqout_log_path());
        const std::string want = "rate=" + std::to_string(rate / 2) + " period_size=4096 buffer_size=32768";
        EXPECT_NE(log.find(want), std::string::npos) << rate << ": " << want << " in\n" << log;
        EXPECT_EQ(log.find("rate=" + std::to_string(rate) + " "), std::string::npos) << log;
    }
}

// "name=value" of every element as `amixer contents` prints them.
std::map<std::string, long> amixer_values(const std::string& contents)
{
    std::map<std::string, long> values;
    std::istringstream in(contents);
    std::string name;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("name='");
        if (at != std::string::npos) {
            size_t end = line.find('\'', at + 6);
            name = line.substr(at + 6, end - at - 6);
        }
        at = line.find(": values=");
        if (at != std::string::npos && !name.empty())
            values[name] = std::strtol(line.c_str() + at + 9, nullptr, 10);
    }
    return values;
}

TEST_F(PlaySoundPathTest, FirstTrackMutesAndUnmutesTheDacInTheBoardLogsAndAmixerSeesTheLastValues)
{
    if (!tool_exists("amixer"))
        GTEST_SKIP() << "needs amixer";
    select_kqout(KqoutDevice::unpaced);
    std::string file = tone_file(44100, 16, 0.5);
    ASSERT_FALSE(file.empty());
    root.install("/nand2/Music/tone.wav", file);
    ToolResult r = play({"-q", "/nand2/Music/tone.wav"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<BoardLogEntry> log = read_board_logs(root);
    std::string all;
    for (const BoardLogEntry& e : log)
        all += board_log_text(e) + "\n";
    size_t first = 0;
    while (first < log.size() && board_log_text(log[first]) != "Headphone Left Volume=4608")
        first++;
    ASSERT_LE(first + 12, log.size()) << "the first mute and unmute in\n" << all;
    std::vector<std::string> texts;
    for (size_t i = first; i < first + 12; ++i)
        texts.push_back(board_log_text(log[i]));
    // No jack module here: connection -1, the quick balanced routing.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Headphone Left Volume=4608", "Headphone Right Volume=4608", "Playback Path=5",
                         "/dev/kq_ioctl 62 0", "/dev/kq_ioctl 63 0", "/dev/kq_ioctl 58 0", "/dev/kq_ioctl 59 1",
                         "/dev/kq_ioctl 61 0", "/dev/kq_ioctl 63 0", "Playback Path=6", "Headphone Left Volume=4773",
                         "Headphone Right Volume=4773"}))
        << all;
    // What the unmute itself waits for: 10 ms before the output stage comes
    // on, 50 + 80 ms (around its padding) before the capacitor switch, 10 ms
    // before the soft unmute. The padding is written to an instant device, and
    // the time before the unmute starts is the player's own, so neither is a bound.
    EXPECT_GE(log[first + 5].time - log[first + 4].time, 0.010) << "the output stage after the first sleep\n" << all;
    EXPECT_GE(log[first + 8].time - log[first + 7].time, 0.130) << "the capacitor switch after its padding\n" << all;
    EXPECT_GE(log[first + 9].time - log[first + 8].time, 0.010) << all;

    // amixer on the same root and configuration reads the values last written.
    std::map<std::string, long> last;
    for (const BoardLogEntry& e : log)
        if (e.device == "kqdac" && !e.refused)
            last[e.control] = e.value;
    ASSERT_EQ(last.size(), 3u) << all;
    ToolResult a = run_tool({"amixer", "-D", "kqdac", "contents"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(amixer_values(a.out), last) << a.out;
    ToolResult left = run_tool({"amixer", "-D", "kqdac", "cget", "name=Headphone Left Volume"});
    ASSERT_EQ(left.status, 0) << left.err;
    EXPECT_EQ(amixer_values(left.out), (std::map<std::string, long>{{"Headphone Left Volume", last["Headphone Left Volume"]}}))
        << left.out;
    EXPECT_EQ(read_board_logs(root).size(), log.size()) << "reading the mixer writes nothing";
}

}  // namespace

namespace {

// A 5 s FLAC track: music with `lead` seconds of zeros before it and `tail` after.
std::string padded_flac(const std::string& name, double lead, double music, double tail, const char* left,
                        const char* right)
{
    const std::string wav = cached_media(name + ".wav", [&](const std::string& path) {
        return run_tool({"sox", "-q", "-D", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "wav", path, "synth",
                         std::to_string(music), "sine", left, "sine", right, "vol", "0.5", "pad", std::to_string(lead),
                         std::to_string(tail)})
                   .status == 0;
    });
    if (wav.empty())
        return wav;
    return cached_media(name + ".flac", [&](const std::string& path) {
        return run_tool({"flac", "-s", "-f", "-o", path, wav}).status == 0;
    });
}

bool zero_frame(const std::string& pcm, size_t frame)
{
    return all_zero(pcm, frame * 4, frame * 4 + 4);
}

TEST_F(PlaySoundPathTest, SilenceAtAJoinOfTwoFlacTracksIsCutWithinItsBounds)
{
    const std::string first = padded_flac("join-first", 0, 4, 1, "440", "660");
    const std::string second = padded_flac("join-second", 0.3, 4.7, 0, "550", "330");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string a = flac_decode(first, 16), b = flac_decode(second, 16);
    ASSERT_EQ(a.size(), 44100u * 5 * 4);
    ASSERT_EQ(b.size(), 44100u * 5 * 4);
    // The music is what lies between the zero frames at the join.
    size_t a_end = a.size() / 4;
    while (a_end > 0 && zero_frame(a, a_end - 1))
        a_end--;
    size_t b_start = 0;
    while (b_start < b.size() / 4 && zero_frame(b, b_start))
        b_start++;
    const size_t tail_zeros = a.size() / 4 - a_end, lead_zeros = b_start;
    ASSERT_GE(tail_zeros, 44100u);
    ASSERT_GE(lead_zeros, 13230u);

    root.install("/nand2/Music/1.flac", first);
    root.install("/nand2/Music/2.flac", second);
    // Paced at the DAC's rate, so that the first track's end is still queued
    // when the second one starts, as on the device.
    select_kqout(KqoutDevice::paced, 1);
    ToolResult r = play({"-q", "--remove-silence", "/nand2/Music/1.flac", "/nand2/Music/2.flac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;

    const std::string cap = read_file(kqout_capture_path());
    const std::string music_a = a.substr(0, a_end * 4), music_b = b.substr(b_start * 4);
    size_t at = find_in_capture(cap, music_a);
    ASSERT_NE(at, std::string::npos) << "the first track's music, whole";
    size_t frame = (at + music_a.size()) / 4;
    size_t kept = 0;
    while (frame < cap.size() / 4 && zero_frame(cap, frame)) {
        frame++;
        kept++;
    }
    ASSERT_EQ(cap.compare(frame * 4, music_b.size(), music_b), 0) << "the second track's music, whole, after "
                                                                  << kept << " zero frames";
    EXPECT_TRUE(all_zero(cap, frame * 4 + music_b.size(), cap.size()));
    const size_t removed = tail_zeros + lead_zeros - kept;
    // The leading cut takes the second track's silence but one frame (the
    // previous track's end is still queued); the tail cut at most 500 ms and
    // one 4096-frame chunk of the first track's.
    EXPECT_GE(kept, 1u);
    EXPECT_GE(removed, lead_zeros - 1) << "kept " << kept;
    EXPECT_LE(removed, lead_zeros - 1 + 44100 / 2 + 4096) << "kept " << kept;
    EXPECT_GT(removed, lead_zeros - 1) << "the tail cut took part of the first track's silence";
}

}  // namespace
