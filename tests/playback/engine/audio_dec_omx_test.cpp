// The per-track graph on the codec framework's corpus: the PCM that reaches
// the gapless queue against the reference decoders, the format refusals with
// their vendor errors, seeks, damaged files and the graph lock.
#include "playback/engine/audio_dec_omx.h"
#include "playback/output/pcm_process.h"

#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "library/browse/plist.h"
#include "omx/OMX_Vendor.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_queue.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/bounded_run.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/queue_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"
#include "tests/support/param_name.h"
#include "tools/play_list_of_files.h"

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>
#include <random>
#include <poll.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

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
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Every sample of a mono stream written to both channels.
std::string doubled(const std::string& mono, int sample_bytes)
{
    std::string out;
    out.reserve(mono.size() * 2);
    for (size_t at = 0; at + sample_bytes <= mono.size(); at += sample_bytes) {
        out.append(mono, at, sample_bytes);
        out.append(mono, at, sample_bytes);
    }
    return out;
}

// The fixed-point decoder the kit's MP3 decoder agrees with, each sample duplicated.
std::string ffmpeg_pan_stereo(const std::string& host)
{
    ToolResult r = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-flags2", "+skip_manual", "-c:a", "mp3", "-i", host,
                             "-af", "pan=stereo|c0=c0|c1=c0", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    return r.status == 0 ? r.out : std::string();
}

bool poll_until_true(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when a descriptor of this process has the host file open at its end:
// a reader has taken every byte of it.
bool read_to_its_end(const std::string& host)
{
    struct stat file;
    if (::stat(host.c_str(), &file) != 0)
        return false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool at_end = false;
    while (dirent* e = ::readdir(fds)) {
        struct stat open_file;
        std::string fd = e->d_name;
        if (fd == "." || fd == ".." || ::stat(("/proc/self/fd/" + fd).c_str(), &open_file) != 0 ||
            open_file.st_ino != file.st_ino || open_file.st_dev != file.st_dev)
            continue;
        // The descriptor may be closed meanwhile.
        FILE* info = std::fopen(("/proc/self/fdinfo/" + fd).c_str(), "r");
        long long pos = -1;
        if (info != nullptr && std::fscanf(info, "pos: %lld", &pos) == 1 && pos >= static_cast<long long>(file.st_size))
            at_end = true;
        if (info != nullptr)
            std::fclose(info);
    }
    ::closedir(fds);
    return at_end;
}

// One track through the graph, the way the decode-process thread drives it.
// The reports of ends and errors that the music scenario posted to the
// decoder queue ("eof", "error 0x9000001E"), taken from the queue: no
// decode-process thread runs here.
std::vector<std::string> engine_reports()
{
    std::vector<std::string> out;
    while (QueueMessage* m = Audio_Dec_Message_Queue_Get_Message()) {
        if (m->command == AUDIO_DEC_CMD_EOF) {
            out.push_back("eof");
        } else if (m->command == AUDIO_DEC_CMD_ERROR && m->data != nullptr) {
            char text[32];
            std::snprintf(text, sizeof text, "error 0x%X", *static_cast<unsigned*>(m->data));
            out.push_back(text);
        } else {
            out.push_back(std::to_string(m->command));
        }
        message_queue_destroy_message(m);
    }
    return out;
}

class Graph : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        flag_trying_to_play_in_progress = 0;
        g_kq_wav_isFloat = 0;
        g_kq_wav_is32bitPCM = 0;
        ASSERT_EQ(audio_dec_omx_init(), 0);
    }
    void TearDown() override
    {
        audio_dec_omx_stop(0);
        audio_dec_omx_deinit();
        capture.stop();
        Audio_Dec_Message_Queue_Destroy();
    }
    OMX_ERRORTYPE open(const std::string& dev, int content_type = 0)
    {
        audio_dec_omx_set_filepath(dev.c_str());
        audio_dec_omx_set_codec(content_type);
        return audio_dec_omx_open();
    }
    // Opens, plays to the end of the stream and stops; the PCM that was queued.
    std::string play_through(const std::string& dev, int start_ms = 0)
    {
        EXPECT_EQ(open(dev), OMX_ErrorNone) << dev;
        audio_dec_omx_play(start_ms);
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

// Lists the case by its name in the test list.
void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.name;
}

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

    std::string expected = std::string(static_cast<size_t>(c.zero_frame_bytes), '\0') + c.reference(host);
    ASSERT_GT(expected.size(), static_cast<size_t>(c.drained_bytes));
    expected.resize(expected.size() - static_cast<size_t>(c.drained_bytes));
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_EQ(first_difference(pcm, expected), -1);

    std::vector<CapturedEntry> entries = capture.entries();
    ASSERT_FALSE(entries.empty());
    for (const CapturedEntry& e : entries) {
        if (e.type != PCM_PLAYING_DATA)
            continue;
        EXPECT_EQ(e.channels, 2u);
        EXPECT_EQ(e.bits, c.bits);
        EXPECT_EQ(e.rate, c.rate);
        EXPECT_EQ(e.write_offset, 0);
    }
    // The end marker follows the last PCM, with the track's result 0.
    EXPECT_EQ(entries.back().type, PCM_PLAYING_END);
    EXPECT_EQ(entries.back().result, 0);
    EXPECT_EQ(engine_reports(), std::vector<std::string>{"eof"});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& i) { return test_case_name(i.param.name); });


// ---- Refusals --------------------------------------------------------------------

bool run_ok(const std::vector<std::string>& argv) { return run_tool(argv).status == 0; }

std::string le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A stereo WAVE_FORMAT_EXTENSIBLE file of 24-bit containers with 20 valid bits.
std::string twenty_bit_wav()
{
    const uint32_t rate = 44100, frames = rate / 2;
    std::string data;
    for (uint32_t i = 0; i < frames; i++) {
        int32_t v = static_cast<int32_t>(std::sin(i * 2 * M_PI * 440 / rate) * 400000) * 16;
        for (int c = 0; c < 2; c++)
            data += std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
    }
    static const unsigned char kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::string fmt = le16(0xFFFE) + le16(2) + le32(rate) + le32(rate * 6) + le16(6) + le16(24) + le16(22) + le16(20) +
                      le32(3) + std::string(reinterpret_cast<const char*>(kPcmGuid), 16);
    return "RIFF" + le32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" + "fmt " +
           le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

std::string refusal_media(const std::string& name)
{
    if (name == "twenty-bit.flac")
        return cached_media(name, [](const std::string& out) {
            std::string wav = out + ".wav";
            write_file(wav, twenty_bit_wav());
            bool ok = run_ok({"flac", "--silent", "-f", "-o", out, wav});
            std::remove(wav.c_str());
            return ok;
        });
    if (name == "short100ms.wav")
        return cached_media(name, [](const std::string& out) {
            return run_ok({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", "-t", "wav", out, "synth", "0.1",
                           "sine", "440"});
        });
    if (name == "rate6000.wav")
        return cached_media(name, [](const std::string& out) {
            return run_ok({"sox", "-D", "-r", "6000", "-n", "-c", "2", "-b", "16", "-t", "wav", out, "synth", "1",
                           "sine", "440"});
        });
    return test_media(name);
}

struct RefusalCase {
    const char* what;
    const char* fixture;  // test media, or "" for the bytes below
    const char* bytes;
    OMX_ERRORTYPE error;
};

const RefusalCase kRefusals[] = {
    {"a file of 0 bytes", "", "", OMX_ErrorVendorInvalidFile},
    {"an MP4 with video", "video.mp4", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"a Matroska file", "video.mkv", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"an AVI file", "video.avi", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"an MPEG program stream", "video.mpg", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"an MPEG transport stream", "video.ts", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"an FLV file", "video.flv", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"IMA ADPCM (below 8 bits)", "ima-adpcm.wav", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"MS ADPCM (below 8 bits)", "ms-adpcm.wav", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"a 20-bit FLAC", "twenty-bit.flac", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"a WAV shorter than the minimum buffer time", "short100ms.wav", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"a rate below 8 kHz", "rate6000.wav", nullptr, OMX_ErrorVendorUnsupportedFormat},
    {"a RIFF form other than WAVE or AVI", "", "RIFF\x20\0\0\0CDXAfmt ", OMX_ErrorVendorUnsupportedFormat},
    {"text named like an MP3", "", "this is no audio at all, only a few words of text", OMX_ErrorVendorUnsupportedFormat},
};

TEST_F(Graph, RefusedFilesGetTheirVendorErrorsAndLeaveNoGraph)
{
    std::string good = install(root, "pcm16.wav", test_media("pcm16.wav"));
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        std::string dev;
        if (c.fixture[0] != '\0') {
            std::string host = refusal_media(c.fixture);
            ASSERT_FALSE(host.empty());
            dev = install(root, c.fixture, host);
        } else {
            dev = "/nand2/Music/bytes.mp3";
            root.write(dev, c.bytes);
        }
        EXPECT_EQ(open(dev), c.error);
        EXPECT_EQ(audio_dec_omx_get_total_time(), 0u);
        // Nothing is left behind: the next track opens and plays.
        EXPECT_EQ(open(good), OMX_ErrorNone);
        audio_dec_omx_stop(0);
    }
    audio_dec_omx_set_filepath("/nand2/Music/missing.flac");
    EXPECT_EQ(audio_dec_omx_open(), OMX_ErrorVendorInvalidFile);
    std::string too_long = "/nand2/" + std::string(2100, 'a') + ".wav";
    EXPECT_EQ(audio_dec_omx_set_filepath(too_long.c_str()), -1);
    EXPECT_EQ(audio_dec_omx_open(), OMX_ErrorVendorInvalidFile);
    EXPECT_EQ(audio_dec_omx_set_filepath(good.c_str()), static_cast<int>(good.size()));
}

TEST_F(Graph, ProbeNamesTheContentTypeWhateverTheExtension)
{
    struct {
        const char* fixture;
        const char* as;
        int type;
    } cases[] = {
        {"flac16.flac", "x.mp3", 12}, {"cbr.mp3", "x.wav", 1},    {"aac.m4a", "x.m4a", 6},  {"aac.adts", "x.aac", 6},
        {"tone.mp2", "x.mp2", 10},    {"wma2.wma", "x.wma", 4},   {"vorbis.ogg", "x.ogg", 5}, {"tone.ape", "x.ape", 11},
        {"pcm24.wav", "x.wav", 2},    {"video.mp4", "x.mp4", 0},  {"alac.m4a", "x.m4a", 19},
    };
    for (const auto& c : cases) {
        std::string dev = install(root, c.as, test_media(c.fixture));
        EXPECT_EQ(audio_dec_omx_get_content_info(dev.c_str()), c.type) << c.fixture;
    }
    EXPECT_EQ(audio_dec_omx_get_content_info(""), 0);
    EXPECT_EQ(audio_dec_omx_get_content_info("/nand2/none.flac"), 0);
    // While a graph is built the probe leaves the container demuxers to it.
    std::string flac = install(root, "y.flac", test_media("flac16.flac"));
    ASSERT_EQ(open(flac), OMX_ErrorNone);
    EXPECT_EQ(audio_dec_omx_get_content_info(flac.c_str()), 0);
    audio_dec_omx_stop(0);
    EXPECT_EQ(audio_dec_omx_get_content_info(flac.c_str()), 12);
}

TEST_F(Graph, VorbisAgreesWithOggdecWithinTolerance)
{
    std::string host = test_media("vorbis.ogg");
    std::string pcm = play_through(install(root, "vorbis.ogg", host));
    std::string ref = oggdec_decode(host);
    ASSERT_FALSE(ref.empty());
    // Tremor decodes in integers; oggdec trims the last packet by its granule.
    size_t n = std::min(pcm.size(), ref.size()) / 2;
    ASSERT_GT(n, 40000u);
    EXPECT_LE(std::labs(static_cast<long>(pcm.size()) - static_cast<long>(ref.size())), 2048L * 4);
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t a, b;
        std::memcpy(&a, pcm.data() + 2 * i, 2);
        std::memcpy(&b, ref.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, 8);
}

TEST_F(Graph, FormatGettersDescribeTheOpenTrack)
{
    std::string dev = install(root, "flac24.flac", test_media("flac24.flac"));
    ASSERT_EQ(open(dev, 12), OMX_ErrorNone);
    EXPECT_EQ(audio_dec_omx_get_bitpersample(), 24);
    EXPECT_EQ(audio_dec_omx_get_frequency(), 44100u);
    EXPECT_EQ(audio_dec_omx_get_channel(), 2);
    EXPECT_EQ(audio_dec_omx_get_audio_codec_fourID(), 0xF1ACu);
    EXPECT_NEAR(static_cast<double>(audio_dec_omx_get_total_time()), 1000.0, 1.0);
    audio_dec_omx_stop(0);
    EXPECT_EQ(audio_dec_omx_get_total_time(), 0u);
}

// A source of more than two channels reaches the queue as stereo chunks of
// the source's frame count, while the stream information keeps its count.
TEST_F(Graph, MoreThanTwoChannelsAreQueuedAsStereoAndTheStreamKeepsItsChannelCount)
{
    struct {
        const char* name;
        const char* type;
        int channels;
        int bits;
    } cases[] = {{"six-channels.flac", "flac", 6, 16}, {"eight-channels.wav", "wav", 8, 24}};
    const long frames = 24000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = cached_media(c.name, [&](const std::string& out) {
            std::vector<std::string> args = {"sox", "-D", "-r", "48000", "-n", "-b", std::to_string(c.bits), "-c",
                                             std::to_string(c.channels), "-t", c.type, out, "synth", std::to_string(frames) + "s"};
            for (int ch = 0; ch < c.channels; ++ch)
                args.insert(args.end(), {"sine", std::to_string(300 + 100 * ch)});
            args.insert(args.end(), {"vol", "0.5"});
            return run_ok(args);
        });
        ASSERT_FALSE(host.empty());
        std::string dev = install(root, c.name, host);
        ASSERT_EQ(open(dev), OMX_ErrorNone);
        EXPECT_EQ(audio_dec_omx_get_channel(), c.channels);
        audio_dec_omx_play(0);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
        audio_dec_omx_stop(0);
        const size_t sample_bytes = c.bits == 16 ? 2 : 4;
        EXPECT_EQ(capture.pcm().size(), static_cast<size_t>(frames) * 2 * sample_bytes);
        for (const CapturedEntry& e : capture.entries()) {
            if (e.type == PCM_PLAYING_DATA) {
                EXPECT_EQ(e.channels, 2u);
            }
        }
        capture.clear();
    }
}

// ---- Seeks -------------------------------------------------------------------------

std::string long_media(const std::string& name)
{
    std::string source = test_media("long16.wav");
    if (name == "long16.flac")
        return cached_media(name, [source](const std::string& out) {
            return run_ok({"flac", "--silent", "-f", "-o", out, source});
        });
    if (name == "long.mp3")
        return cached_media(name, [source](const std::string& out) {
            return run_ok({"lame", "--quiet", "-b", "128", source, out});
        });
    return source;
}

struct SeekCase {
    const char* name;
    std::string (*reference)(const std::string& host);
    size_t warmup_bytes;    // after a seek a decoder of overlapping frames needs these to settle
    int zero_frame_bytes;   // the Info frame's silence in front of the reference
    int tolerance;          // the fixed-point MP3 decoder's noise shaping restarts at a seek: 1 LSB
    bool exact;             // lossless: the PCM starts on the target's sample, not its frame's first
};

// Lists the case by its name in the test list.
void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

const SeekCase kSeeks[] = {
    {"long16.wav", [](const std::string& h) { return sox_decode_raw(h, 16); }, 0, 0, 0, true},
    {"long16.flac", [](const std::string& h) { return flac_decode(h, 16); }, 0, 0, 0, true},
    {"long.mp3", [](const std::string& h) { return ffmpeg_decode_s16(h, "mp3"); }, 3 * 1152 * 4, 1152 * 4, 1, false},
};

// Largest difference between two runs of 16-bit samples of the same length.
int worst_difference(const std::string& a, const std::string& b)
{
    int worst = 0;
    for (size_t i = 0; i + 2 <= a.size() && i + 2 <= b.size(); i += 2) {
        int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

class Seek : public Graph, public ::testing::WithParamInterface<SeekCase> {};

// The PCM queued after a seek runs to the end of the file, so it is the
// reference's tail; where that tail starts is where the seek went.
TEST_P(Seek, PcmAfterTheSeekIsTheReferenceFromTheReportedPosition)
{
    const SeekCase& c = GetParam();
    // The tail's silence cut would shorten the run by a timing-dependent amount.
    kq_gapless_set_use_silence_deletion(0);
    std::string host = long_media(c.name);
    ASSERT_FALSE(host.empty());
    std::string dev = install(root, c.name, host);
    std::string reference = std::string(static_cast<size_t>(c.zero_frame_bytes), '\0') + c.reference(host);
    for (int target : {400, 1250, 2100, 900}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target);
        capture.clear();
        ASSERT_EQ(open(dev), OMX_ErrorNone);
        audio_dec_omx_play(0);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA, 2));
        // Held, the queue fills up and the sink waits for room: the seek releases it.
        capture.hold(true);
        audio_dec_omx_seek(target, 0);
        int reported = KQ_GAPLESS_GET_CURRENT_PLAYING_TIME();
        int total = static_cast<int>(audio_dec_omx_get_total_time());
        capture.clear();
        capture.hold(false);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
        audio_dec_omx_stop(0);
        std::string after = capture.pcm();
        ASSERT_GT(after.size(), c.warmup_bytes + 4096);
        ASSERT_LE(after.size(), reference.size());
        ASSERT_EQ(capture.entries().front().type, PCM_PLAYING_DATA);
        size_t start = reference.size() - after.size();
        std::string settled = after.substr(c.warmup_bytes);
        std::string expected = reference.substr(start + c.warmup_bytes);
        if (c.tolerance == 0)
            EXPECT_EQ(first_difference(settled, expected), -1);
        else
            EXPECT_LE(worst_difference(settled, expected), c.tolerance);
        // The PCM starts within the frame (or chunk) that holds the target (on
        // the target itself where the decoder leaves out what comes before it),
        // at the time its first chunk reports to the output. The play time the
        // seek leaves is the decoder's media time once the graph runs again:
        // the target, or a frame the decoder has taken since.
        double start_ms = static_cast<double>(start / 4) * 1000.0 / 44100.0;
        EXPECT_NEAR(start_ms, target, 100.0);
        if (c.exact) {
            EXPECT_EQ(start / 4, static_cast<size_t>(target) * 44100 / 1000) << "the first frame after the seek";
        }
        EXPECT_NEAR(static_cast<double>(capture.entries().front().timestamp_ms), start_ms, 30.0);
        EXPECT_GE(reported, target - 100);
        EXPECT_LE(reported, total + 30);
    }
    EXPECT_EQ(capture.count_of(PCM_PLAYING_END), 1);
}

// A seek past the total time is a seek to the total time: the track ends at
// once, with what a seek to exactly the end leaves queued (nothing or the
// last frame's PCM), never the stream going on from where the decoder was.
TEST_P(Seek, PastTheEndEndsTheTrackAsASeekToTheEndDoes)
{
    const SeekCase& c = GetParam();
    kq_gapless_set_use_silence_deletion(0);
    std::string host = long_media(c.name);
    ASSERT_FALSE(host.empty());
    std::string dev = install(root, c.name, host);
    std::string at_the_end;
    for (int past : {0, 10000, 99999000}) {
        SCOPED_TRACE(testing::Message() << "seek to " << past << " ms past the end");
        capture.clear();
        ASSERT_EQ(open(dev), OMX_ErrorNone);
        audio_dec_omx_play(0);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA, 2));
        capture.hold(true);
        const int total = static_cast<int>(audio_dec_omx_get_total_time());
        audio_dec_omx_seek(past == 99999000 ? past : total + past, 0);
        capture.clear();
        capture.hold(false);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
        audio_dec_omx_stop(0);
        const std::string after = capture.pcm();
        if (past == 0)
            at_the_end = after;
        EXPECT_LE(after.size(), static_cast<size_t>(44100 / 10 * 4)) << "the stream went on after the seek";
        EXPECT_TRUE(after == at_the_end) << "the PCM after the seek (" << after.size()
                                         << " bytes) is not that of a seek to the end (" << at_the_end.size() << ")";
        EXPECT_EQ(capture.count_of(PCM_PLAYING_END), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Seek, ::testing::ValuesIn(kSeeks),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return test_case_name(i.param.name); });

TEST_F(Graph, PlayFromAStartPositionQueuesTheReferenceFromThere)
{
    std::string host = long_media("long16.wav");
    std::string dev = install(root, "long16.wav", host);
    std::string reference = sox_decode_raw(host, 16);
    std::string pcm = play_through(dev, 1000);
    ASSERT_GT(pcm.size(), 0u);
    size_t start = reference.size() - pcm.size();
    EXPECT_EQ(reference.compare(start, std::string::npos, pcm), 0);
    EXPECT_NEAR(static_cast<double>(start / 4) * 1000.0 / 44100.0, 1000.0, 30.0);

    // A start at the total time starts at 0, without a seek.
    capture.clear();
    ASSERT_EQ(open(dev), OMX_ErrorNone);
    unsigned int total = audio_dec_omx_get_total_time();
    audio_dec_omx_play(static_cast<int>(total));
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
    audio_dec_omx_stop(0);
    EXPECT_EQ(first_difference(capture.pcm(), reference), -1);
}

TEST_F(Graph, PauseAndResumeLoseNothing)
{
    std::string host = long_media("long16.wav");
    std::string dev = install(root, "long16.wav", host);
    ASSERT_TRUE(install_board_files(root));
    ASSERT_EQ(open(dev), OMX_ErrorNone);
    audio_dec_omx_play(0);
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_DATA, 2));
    audio_dec_omx_pause(1);
    EXPECT_EQ(kq_gapless_get_pause_flag(), 1);
    // The pause routes the output stage in its full form (no jack: balanced).
    std::vector<std::string> routing;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        routing.push_back(e.control + " " + std::to_string(e.value));
    EXPECT_EQ(routing, (std::vector<std::string>{"60 1", "58 0", "59 1", "61 0", "63 0"}));
    // An entry taken just before the pause may still be on its way.
    ASSERT_TRUE(capture.wait_until_resting());
    size_t paused_at = capture.pcm().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(capture.pcm().size(), paused_at);
    // A seek while paused returns to Paused.
    audio_dec_omx_seek(0, 0);
    EXPECT_EQ(capture.pcm().size(), paused_at);
    audio_dec_omx_resume();
    EXPECT_EQ(kq_gapless_get_pause_flag(), 0);
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
    audio_dec_omx_stop(0);
    EXPECT_EQ(first_difference(capture.pcm().substr(paused_at), sox_decode_raw(host, 16)), -1);
}

TEST_F(Graph, ASeekBackAfterTheStreamEndedPlaysOnFromTheTarget)
{
    std::string host = test_media("flac16.flac");
    std::string dev = install(root, "flac16.flac", host);
    std::string reference = flac_decode(host, 16);
    ASSERT_EQ(open(dev), OMX_ErrorNone);
    capture.hold(true);
    audio_dec_omx_play(0);
    // The queue holds its threshold and every buffer of the graph is full:
    // the demuxer has read the short file to its end.
    ASSERT_TRUE(poll_until_true([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME() > 700; }));
    ASSERT_TRUE(poll_until_true([&] { return read_to_its_end(root.host(dev)); })) << "the demuxer never read the file to its end";
    audio_dec_omx_seek(200, 0);
    capture.clear();
    capture.hold(false);
    ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END));
    audio_dec_omx_stop(0);
    std::string after = capture.pcm();
    ASSERT_GT(after.size(), 0u);
    size_t start = reference.size() - after.size();
    EXPECT_EQ(reference.compare(start, std::string::npos, after), 0);
    EXPECT_NEAR(static_cast<double>(start / 4) * 1000.0 / 44100.0, 200.0, 100.0);
    EXPECT_EQ(capture.count_of(PCM_PLAYING_END), 1);
}

// ---- Damaged files ---------------------------------------------------------------

// ADTS frames: (offset, length) of each, from the 13-bit frame length of its header.
std::vector<std::pair<size_t, size_t>> adts_frames(const std::string& s)
{
    std::vector<std::pair<size_t, size_t>> frames;
    size_t at = 0;
    while (at + 7 <= s.size() && static_cast<uint8_t>(s[at]) == 0xFF && (static_cast<uint8_t>(s[at + 1]) & 0xF0) == 0xF0) {
        size_t length = (static_cast<size_t>(s[at + 3] & 0x03) << 11) | (static_cast<size_t>(static_cast<uint8_t>(s[at + 4])) << 3) |
                        (static_cast<uint8_t>(s[at + 5]) >> 5);
        if (length < 7 || at + length > s.size())
            break;
        frames.emplace_back(at, length);
        at += length;
    }
    return frames;
}

std::string adts_header_only(const std::string& header)
{
    std::string h = header.substr(0, 7);
    h[1] = static_cast<char>(h[1] | 0x01);  // no CRC
    h[3] = static_cast<char>((h[3] & ~0x03));
    h[4] = static_cast<char>(7 >> 3);
    h[5] = static_cast<char>(((7 & 0x07) << 5) | (h[5] & 0x1F));
    return h;
}

struct Damaged {
    std::string what;
    std::string bytes;
    bool must_fail;  // ends with a vendor error
};

std::vector<Damaged> damaged_versions(const std::string& name, const std::string& good)
{
    std::vector<Damaged> v;
    for (size_t cut : {size_t{40}, good.size() / 3, good.size() * 2 / 3})
        v.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), false});
    std::mt19937 rng(20240607);
    for (int round = 0; round < 2; round++) {
        std::string flipped = good;
        // Past the first kilobyte, or in the second half (behind the Vorbis
        // headers), so that most versions still open.
        size_t from = round == 0 ? 1024 : good.size() / 2;
        for (int k = 0; k < 40; k++) {
            size_t at = from + rng() % (good.size() - from);
            flipped[at] = static_cast<char>(flipped[at] ^ (1u << (rng() % 8)));
        }
        v.push_back({"bits flipped, round " + std::to_string(round), flipped, false});
    }
    std::string zeroed = good;
    for (size_t i = good.size() / 4; i < good.size() / 2; i++)
        zeroed[i] = '\0';
    v.push_back({"a quarter zeroed", zeroed, false});
    if (name == "aac.adts") {
        auto frames = adts_frames(good);
        std::string noise = good;
        for (size_t f = frames.size() / 3; f < frames.size(); f++)
            for (size_t i = frames[f].first + 7; i < frames[f].first + frames[f].second; i++)
                noise[i] = static_cast<char>(rng());
        v.push_back({"frames of noise behind good headers", noise, true});
        std::string empty_frames;
        for (size_t f = 0; f < frames.size(); f++) {
            empty_frames += good.substr(frames[f].first, frames[f].second);
            if (f % 5 == 2)
                empty_frames += adts_header_only(good.substr(frames[f].first, 7));
        }
        v.push_back({"zero-length frames between the frames", empty_frames, false});
    }
    if (name == "cbr.mp3") {
        // Frame headers whose bodies are gone: each header directly follows the last.
        std::string empty_frames = good;
        for (size_t i = good.size() / 3; i + 4 < good.size() * 2 / 3; i += 417)
            empty_frames.replace(i, 4, good.substr(good.size() / 2, 4));
        v.push_back({"frame headers without bodies", empty_frames, false});
    }
    return v;
}

class DamagedFile : public Graph, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedFile, EndsTheTrackWithoutHangOrCrash)
{
    std::string good = read_file(test_media(GetParam()));
    ASSERT_GT(good.size(), 2048u);
    int n = 0;
    for (const Damaged& d : damaged_versions(GetParam(), good)) {
        SCOPED_TRACE(d.what);
        engine_reports();
        capture.clear();
        std::string dev = "/nand2/Music/bad" + std::to_string(n++) + "_" + GetParam();
        root.write(dev, d.bytes);
        OMX_ERRORTYPE opened = open(dev);
        if (opened != OMX_ErrorNone) {
            EXPECT_FALSE(d.must_fail) << "refused with " << std::hex << opened;
            EXPECT_TRUE(opened == OMX_ErrorVendorUnsupportedFormat || opened == OMX_ErrorVendorInvalidFile ||
                        opened == OMX_ErrorVendorStateIdle)
                << std::hex << opened;
            continue;
        }
        audio_dec_omx_play(0);
        ASSERT_TRUE(capture.wait_for(PCM_PLAYING_END, 1, std::chrono::seconds(60))) << "no end of track";
        audio_dec_omx_stop(0);
        int code = capture.entries().back().result;
        EXPECT_TRUE(code == 0 || code == static_cast<int>(OMX_ErrorVendorLibInit) ||
                    code == static_cast<int>(OMX_ErrorVendorDecodeFailed))
            << std::hex << code;
        if (d.must_fail) {
            EXPECT_EQ(code, static_cast<int>(OMX_ErrorVendorDecodeFailed));
        }
        // An error is reported before the end.
        std::vector<std::string> expected;
        if (code != 0) {
            char text[32];
            std::snprintf(text, sizeof text, "error 0x%X", static_cast<unsigned>(code));
            expected.push_back(text);
        }
        expected.push_back("eof");
        EXPECT_EQ(engine_reports(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFile,
                         ::testing::Values("pcm16.wav", "cbr.mp3", "tone.mp2", "flac16.flac", "aac.adts", "aac.m4a",
                                           "vorbis.ogg", "wma2.wma", "small-frames.ape"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return test_case_name(i.param); });

// Removes a file once it has been closed after reading a given number of
// times, as a user deleting the track over USB just after the probe read it.
// Opens are watched too: they keep two closes from ever being consecutive
// events, which inotify would fold into one.
class RemoveAfterCloses {
public:
    RemoveAfterCloses(const std::string& host, int closes) : host_(host), remove_at_(closes)
    {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0 && inotify_add_watch(fd_, host.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0)
            watcher_ = std::thread([this] { watch(); });
    }
    ~RemoveAfterCloses()
    {
        running_ = false;
        if (watcher_.joinable())
            watcher_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool watching() const { return watcher_.joinable(); }
    // Closes seen once every event so far has been read.
    int closes_now()
    {
        drained_ = false;
        poll_until_true([&] { return drained_.load(); });
        return closes_;
    }
    bool removed() const { return removed_; }

private:
    void watch()
    {
        alignas(inotify_event) char events[4096];
        while (running_) {
            ssize_t got = read(fd_, events, sizeof events);
            if (got <= 0) {
                drained_ = true;
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, 10);
                continue;
            }
            for (ssize_t at = 0; at < got;) {
                auto* e = reinterpret_cast<inotify_event*>(events + at);
                if ((e->mask & IN_CLOSE_NOWRITE) != 0 && ++closes_ == remove_at_)
                    removed_ = unlink(host_.c_str()) == 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    std::string host_;
    int remove_at_;
    int fd_ = -1;
    std::thread watcher_;
    std::atomic<bool> running_{true};
    std::atomic<bool> drained_{false};
    std::atomic<int> closes_{0};
    std::atomic<bool> removed_{false};
};

// A track removed between the probe and the demuxer's own open: the demuxer
// cannot reach Idle, so the decoder and the sink never get buffers. The open
// ends with its error instead of waiting for them, and leaves no graph.
TEST_F(Graph, ATrackRemovedAfterTheProbeFailsTheOpenWithoutHanging)
{
    std::string good = install(root, "pcm16.wav", test_media("pcm16.wav"));
    std::string media = test_media("flac16.flac");
    std::string dev = "/nand2/Music/removed.flac";
    // The probe's reads of the file, counted once: the removal follows the last.
    root.install(dev, media);
    int probe_closes = 0;
    {
        RemoveAfterCloses counter(root.host(dev), -1);
        ASSERT_TRUE(counter.watching());
        ASSERT_EQ(audio_dec_omx_get_content_info(dev.c_str()), 12);
        probe_closes = counter.closes_now();
        ASSERT_GT(probe_closes, 0);
    }
    // The removal races with the building of the graph, which mostly loses:
    // a few tries see the failure. A removal that comes too late leaves a
    // track that plays; one that comes too early, a refused file.
    int failed_opens = 0;
    for (int attempt = 0; attempt < 20 && failed_opens < 3; attempt++) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        root.install(dev, media);
        RemoveAfterCloses remover(root.host(dev), 1 + probe_closes);  // the open's size test comes first
        ASSERT_TRUE(remover.watching());
        OMX_ERRORTYPE opened = OMX_ErrorNone;
        run_bounded("audio_dec_omx_open", 20s, [&] { opened = open(dev); });
        if (opened == OMX_ErrorNone)
            audio_dec_omx_stop(0);
        if (opened == OMX_ErrorNone || opened == OMX_ErrorVendorUnsupportedFormat)
            continue;
        // The watcher notes the removal after its unlink, which the failed
        // open may already have met.
        EXPECT_TRUE(poll_until_true([&] { return remover.removed(); }));
        EXPECT_EQ(opened, OMX_ErrorVendorStateIdle) << std::hex << opened;
        EXPECT_EQ(audio_dec_omx_get_total_time(), 0u);
        failed_opens++;
        // Nothing is left behind: the next track opens and plays to its end.
        capture.clear();
        ASSERT_EQ(open(good), OMX_ErrorNone);
        audio_dec_omx_play(0);
        EXPECT_TRUE(capture.wait_for(PCM_PLAYING_END));
        audio_dec_omx_stop(0);
    }
    EXPECT_GT(failed_opens, 0) << "the track was never removed between the probe and the demuxer's open";
}

// ---- The graph lock ------------------------------------------------------------------

// Tracks open, play and stop on one thread while others seek (the cue moves),
// stop with a clear (the optical-output stop) and read the format: no thread
// may use a component another has freed (the sanitizer build would stop), and
// nothing waits for ever.
TEST_F(Graph, OperationsFromSeveralThreadsNeverMeetAFreedComponent)
{
    std::string dev = install(root, "long16.flac", long_media("long16.flac"));
    std::atomic<bool> running{true};
    std::atomic<int> tracks{0};
    std::thread decode([&] {
        while (running) {
            if (open(dev) == OMX_ErrorNone) {
                audio_dec_omx_play(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + tracks % 20));
                audio_dec_omx_pause(0);
                audio_dec_omx_resume();
            }
            audio_dec_omx_stop(tracks % 2);
            tracks++;
        }
    });
    std::thread cue([&] {
        for (int i = 0; running; i++) {
            audio_dec_omx_seek((i * 137) % 2400, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread optical([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
            audio_dec_omx_stop(1);
        }
    });
    std::thread ui([&] {
        unsigned long sum = 0;
        while (running)
            sum += audio_dec_omx_get_total_time() + audio_dec_omx_get_frequency() + audio_dec_omx_get_channel();
        EXPECT_GE(sum, 0ul);
    });
    while (tracks < 25)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = false;
    for (std::thread* t : {&decode, &cue, &optical, &ui})
        t->join();
    audio_dec_omx_stop(1);
    // Every graph went away with its components: one more track plays.
    capture.clear();
    EXPECT_EQ(open(dev), OMX_ErrorNone);
    audio_dec_omx_play(0);
    EXPECT_TRUE(capture.wait_for(PCM_PLAYING_END));
}

TEST_F(Graph, AStopClearsTheQueueOnlyWhenAsked)
{
    std::string dev = install(root, "long16.flac", long_media("long16.flac"));
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({dev}), 1);
    const int current = play_list_db_index(dev);
    for (int clear : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "clear " << clear);
        capture.clear();
        capture.hold(true);
        ASSERT_EQ(open(dev), OMX_ErrorNone);
        audio_dec_omx_play(0);
        ASSERT_TRUE(poll_until_true([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME() > 700; }));
        audio_dec_omx_stop(clear);
        EXPECT_EQ(kq_gapless_get_pause_flag(), 0);
        if (clear != 0) {
            EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 0);
        } else {
            EXPECT_GT(KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(), 700);
        }
        capture.hold(false);
        KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    }
    // A track played to its end: the end marker names the play list's current item.
    capture.clear();
    std::string short_track = install(root, "pcm16.wav", test_media("pcm16.wav"));
    play_through(short_track);
    EXPECT_EQ(capture.entries().back().db_index, current);
}
}  // namespace
