// The per-track graph on the codec framework's corpus: the PCM that reaches
// the gapless queue against the reference decoders, the format refusals with
// their vendor errors, seeks, damaged files and the graph lock.
#include "playback/audio_dec_omx.h"

#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "omx/OMX_Vendor.h"
#include "playback/gapless_queue.h"
#include "system/interim_calls.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/queue_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Puts a host file into the device's music folder and returns its device path, the form that open
// and play_through take.
std::string install(const DeviceRoot& root, const std::string& name, const std::string& host)
{
    std::string dev = "/nand2/Music/" + name;
    root.install(dev, host);
    return dev;
}

// Index of the first differing byte, or -1.
long first_difference(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    // If one string is the start of the other, the answer is the length of the shorter one, the
    // place where the longer one goes on.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Every sample of a mono stream written to both channels.
std::string doubled(const std::string& mono, int sample_bytes)
{
    std::string out;
    out.reserve(mono.size() * 2);
    // Steps by whole samples, so an incomplete sample at the end is dropped and the two channels
    // stay aligned.
    for (size_t at = 0; at + sample_bytes <= mono.size(); at += sample_bytes) {
        out.append(mono, at, sample_bytes);
        out.append(mono, at, sample_bytes);
    }
    return out;
}

// The fixed-point decoder the kit's MP3 decoder agrees with, each sample duplicated.
std::string ffmpeg_pan_stereo(const std::string& host)
{
    // The skip_manual flag keeps ffmpeg from trimming the encoder delay, which the graph also
    // delivers. The pan filter copies the one channel to both sides without changing its level.
    ToolResult r = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-flags2", "+skip_manual", "-c:a", "mp3", "-i", host,
                             "-af", "pan=stereo|c0=c0|c1=c0", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    // A failed run gives an empty string, which then shows up as a length mismatch in the
    // comparison.
    return r.status == 0 ? r.out : std::string();
}

// One track through the graph, the way the decode-process thread drives it.
class Graph : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // These flags are globals that outlive a track, so they are cleared before the graph is
        // set up.
        g_kq_wav_isFloat = 0;
        g_kq_wav_is32bitPCM = 0;
        interim_calls_clear();
        ASSERT_EQ(audio_dec_omx_init(), 0);
    }
    void TearDown() override
    {
        // The graph is stopped before it is taken down, and the capture ends last so that it
        // covers the whole shutdown.
        audio_dec_omx_stop(0);
        audio_dec_omx_deinit();
        capture.stop();
    }
    OMX_ERRORTYPE open(const std::string& dev, int content_type = 0)
    {
        // Path and codec are set first because open takes no arguments and works on what was set
        // before.
        audio_dec_omx_set_filepath(dev.c_str());
        audio_dec_omx_set_codec(content_type);
        return audio_dec_omx_open();
    }
    // Opens, plays to the end of the stream and stops; the PCM that was queued.
    std::string play_through(const std::string& dev, int start_ms = 0)
    {
        EXPECT_EQ(open(dev), OMX_ErrorNone) << dev;
        audio_dec_omx_play(start_ms);
        // Waiting for the end marker makes sure that all PCM is in the capture before stop.
        // Stopping earlier could cut off the tail.
        EXPECT_TRUE(capture.wait_for(PCM_PLAYING_END)) << dev;
        audio_dec_omx_stop(0);
        return capture.pcm();
    }

    QueueCapture capture;
};

struct CorpusCase {
    const char* name;
    int content_type;       // found by the probe
    unsigned int bits;      // of the chunks
    unsigned int rate;
    int zero_frame_bytes;   // silence the framework decodes from lame's Info/Xing frame
    std::string (*reference)(const std::string& host);
    int drained_bytes = 0;  // the reference drains a delayed frame at the end; the kit has no end call
};

// Sizes are in bytes of 16-bit stereo: an MP3 frame of 1152 samples is 1152 * 4 = 4608 bytes, and
// the 22050 Hz file has half-length frames of 576 samples. The 8-bit, A-law and mu-law files are
// expected as 16-bit PCM. The APE files are lossless, so their reference is a WAV file and not a
// second APE decoder.
const CorpusCase kCorpus[] = {
    {"pcm16.wav", 2, 16, 44100, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"pcm24.wav", 2, 24, 44100, 0, [](const std::string& h) { return shift_words_right_8(sox_decode_raw(h, 32)); }},
    {"mono16.wav", 2, 16, 22050, 0, [](const std::string& h) { return doubled(sox_decode_raw(h, 16), 2); }},
    {"u8.wav", 2, 16, 44100, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"alaw.wav", 2, 16, 44100, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"mulaw.wav", 2, 16, 44100, 0, [](const std::string& h) { return sox_decode_raw(h, 16); }},
    {"cbr.mp3", 1, 16, 44100, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"vbr.mp3", 1, 16, 44100, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"noxing.mp3", 1, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"id3.mp3", 1, 16, 44100, 1152 * 4, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }},
    {"mono22k.mp3", 1, 16, 22050, 576 * 4, ffmpeg_pan_stereo},
    {"tone.mp2", 10, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "mp2"); }},
    {"aac.m4a", 6, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac"); }},
    {"aac.adts", 6, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac"); }},
    {"aac.latm", 6, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "aac_latm"); }},
    {"wma2.wma", 4, 16, 44100, 0, [](const std::string& h) { return ffmpeg_decode_s16(h, "wmav2"); }, 2048 * 4},
    {"flac16.flac", 12, 16, 44100, 0, [](const std::string& h) { return flac_decode(h, 16); }},
    {"flac24.flac", 12, 24, 44100, 0, [](const std::string& h) { return flac_decode(h, 24); }},
    {"bigblock.flac", 12, 24, 44100, 0, [](const std::string& h) { return flac_decode(h, 24); }},
    {"tone.ape", 11, 16, 44100, 0, [](const std::string&) { return sox_decode_raw(test_media("long16.wav"), 16); }},
    {"small-frames.ape", 11, 16, 44100, 0,
     [](const std::string&) { return sox_decode_raw(test_media("pcm16.wav"), 16); }},
};

class Corpus : public Graph, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(Corpus, QueuedPcmMatchesTheReferenceDecoder)
{
    const CorpusCase& c = GetParam();
    std::string host = test_media(c.name);
    ASSERT_FALSE(host.empty()) << c.name;
    std::string dev = install(root, c.name, host);
    std::string pcm = play_through(dev);

    // The expected PCM starts with the silence of the Info/Xing frame, which the reference decoder
    // does not put out. For cbr.mp3 that is 4608 zero bytes.
    std::string expected = std::string(static_cast<size_t>(c.zero_frame_bytes), '\0') + c.reference(host);
    ASSERT_GT(expected.size(), static_cast<size_t>(c.drained_bytes));
    // Cuts off what only the reference gives at its end, for wma2.wma 2048 * 4 = 8192 bytes. The
    // check above keeps the subtraction from going below zero.
    expected.resize(expected.size() - static_cast<size_t>(c.drained_bytes));
    EXPECT_EQ(pcm.size(), expected.size());
    // Reports the place of the first difference, which tells a fault at the start from one in the
    // middle or at the end. The size check before it shows a missing tail.
    EXPECT_EQ(first_difference(pcm, expected), -1);

    std::vector<CapturedEntry> entries = capture.entries();
    ASSERT_FALSE(entries.empty());
    for (const CapturedEntry& e : entries) {
        // Only data entries carry a PCM format, so markers such as the end entry are left out
        // here.
        if (e.type != PCM_PLAYING_DATA)
            continue;
        // Mono files also arrive as two channels, which is why their references are doubled.
        EXPECT_EQ(e.channels, 2u);
        EXPECT_EQ(e.bits, c.bits);
        EXPECT_EQ(e.rate, c.rate);
        EXPECT_EQ(e.write_offset, 0);
    }
    // The end marker follows the last PCM, with the track's result 0.
    EXPECT_EQ(entries.back().type, PCM_PLAYING_END);
    EXPECT_EQ(entries.back().result, 0);
    // The end of the track is announced exactly once and no error with it.
    EXPECT_EQ(interim_calls_of("SCN_MUSIC_eof").size(), 1u);
    EXPECT_TRUE(interim_calls_of("SCN_MUSIC_error").empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& i) {
                             std::string n = i.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "small-frames.ape" becomes "small_frames_ape". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

}  // namespace
