// The framework instance, its dispatch tables and codec tags, and container
// detection on hand-made files and on the real fixture corpus.
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/param_name.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The commands are walked through in the order of a real life cycle: create, configure, close,
// release. Before creation the handle is null, and the commands that need one answer -5.
TEST(CdkProc, CreatesConfiguresAndRefusesANullHandle)
{
    void* handle = nullptr;
    EXPECT_EQ(SOC_CDK_PROC(CDK_PROC_RELEASE, &handle, nullptr), -5);
    EXPECT_EQ(SOC_CDK_PROC(CDK_PROC_CLOSE, &handle, nullptr), -5);
    EXPECT_EQ(SOC_CDK_PROC(CDK_PROC_CONFIGURE, &handle, nullptr), -5);
    // An unknown command gives -1 although the handle is null here too, so the two mistakes can be
    // told apart.
    EXPECT_EQ(SOC_CDK_PROC(42, &handle, nullptr), -1);
    // The word is dirtied first so that the clearing done by CREATE can be seen. The instance is a
    // static object and the handle merely points at it, so values of an earlier use would
    // otherwise survive.
    gsCdk.general[7] = 9;
    ASSERT_EQ(SOC_CDK_PROC(CDK_PROC_CREATE, &handle, nullptr), 0);
    EXPECT_EQ(handle, &gsCdk);
    EXPECT_EQ(gsCdk.general[7], 0);
    EXPECT_EQ(SOC_CDK_GetCoreAddr(), &gsCdk.core);

    CdkCallbacks cb = cdk_test_callbacks();
    // The frame rate is given in tenths: 250 becomes 25.0 frames per second in the core.
    CdkConfig cfg{3, &cb, 1, 1, 3, 250, {0, 0, 0}};
    ASSERT_EQ(SOC_CDK_PROC(CDK_PROC_CONFIGURE, &handle, &cfg), 0);
    CdkCore* core = SOC_CDK_GetCoreAddr();
    // The core keeps this pointer and no copy, so the callback table has to live as long as the
    // core is used. Here it is a local, which is why later tests configure again before they open
    // anything.
    EXPECT_EQ(core->callbacks, &cb);
    EXPECT_EQ(core->audio_mode, 1);
    EXPECT_FLOAT_EQ(core->frame_rate.fps, 25.0f);
    // Slots 24 and 25 are not the framework's own; 26 and 27 are.
    EXPECT_EQ(cdk_funcs()->feof_fn, nullptr);
    EXPECT_EQ(cdk_funcs()->fflush_fn, nullptr);
    EXPECT_EQ(cdk_funcs()->fseek64_fn, cb.fseek64_fn);
    EXPECT_EQ(cdk_funcs()->calloc_fn, nullptr);

    // Closing the framework has to drop the work buffer, which closing a decoder leaves alone. The
    // buffer comes from the callback table, like the framework's other memory functions.
    core->work_buffer = cb.malloc_fn(16);
    EXPECT_EQ(SOC_CDK_PROC(CDK_PROC_CLOSE, &handle, nullptr), 0);
    EXPECT_EQ(core->work_buffer, nullptr);
    EXPECT_EQ(SOC_CDK_PROC(CDK_PROC_RELEASE, &handle, nullptr), 0);
}

TEST(CdkTables, ContainerSlotsHoldOnlyTheFourDemuxers)
{
    // The loop starts below zero and runs past the last filled slot, so a type outside the table
    // has to give null and not read beyond it. The detector returns -1 for a file it cannot open,
    // and that value may be passed straight in.
    for (int t = -2; t <= 14; ++t) {
        bool has = t == 2 || t == 6 || t == 8 || t == 9;
        EXPECT_EQ(SOC_CDK_GetDMXFunc(t) != nullptr, has) << t;
    }
    EXPECT_EQ(SOC_CDK_GetDMXFunc(8), cdmx_audio);
    EXPECT_EQ(SOC_CDK_GetDMXFunc(2), cdmx_mp4);
}

TEST(CdkTables, DecoderSlotsFollowTheTable)
{
    // Every index that is not listed has to be empty. Index 20 is one of these, although a codec
    // tag maps to it.
    const int filled[] = {0, 1, 2, 5, 7, 9, 10, 11, 15, 16, 18, 19, 24, 25, 26, 27, 28, 29};
    for (int i = 0; i < CDK_DECODER_SLOTS; ++i) {
        bool has = std::find(std::begin(filled), std::end(filled), i) != std::end(filled);
        EXPECT_EQ(gspfADecList[i] != nullptr, has) << i;
    }
    // DSD and SACD (24) and WavPack (29) are served by one and the same function.
    EXPECT_EQ(gspfADecList[24], gspfADecList[29]);
}

TEST(CdkTags, MapToIndexAndText)
{
    // Several tags may share an index, as the PCM and ADPCM rows do with 16. The number 0x20445344
    // spells "DSD " with its first letter in the lowest byte. Tags without an entry give -4, which
    // is no valid slot.
    struct Case {
        int tag;
        int index;
        const char* text;
    } cases[] = {
        {1, 16, "MS_PCM (LE LPCM)"},
        {0xCC01, 20, "MP1"},  // a decoder slot that is empty
        {85, 1, "MP3"},
        {0x10011, 16, "QT_IMA_ADPCM (QuickTime IMA_ADPCM)"},
        {0xFFFE, 16, "MS_EXTENSIBLE (MS Extensible PCM)"},
        {0x2674F, 18, "VORBIS_PACKET"},
        {cdk_fourcc("DSD "), 24, "DSD (DSF)"},
        {0x20445344, 24, "DSD (DSF)"},
        {cdk_fourcc("ISO4"), 24, "SACD (DST -> DSD)"},
        {cdk_fourcc("wvpk"), 29, "WAVPACK"},
        {cdk_fourcc("racp"), 0, "RACP"},
        {4, -4, "NONE: Unavailable Codec"},
        {-1, -4, "NONE: Unavailable Codec"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_audio_codec_type(c.tag), c.index) << c.tag;
        // The longest text, the one for QuickTime IMA ADPCM, has 34 characters, so 35 bytes hold
        // it with its terminator and nothing to spare. The fill of 'x' makes a missing terminator
        // show up in the string comparison.
        char buf[35];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(get_audio_codec_string(c.tag, buf), buf);
        EXPECT_STREQ(buf, c.text);
    }
    // A valid index is no promise of a decoder: a caller has to test the slot for null as well.
    EXPECT_EQ(gspfADecList[get_audio_codec_type(0xCC01)], nullptr);
    EXPECT_EQ(get_video_codec_type(cdk_fourcc("FLV1")), 4);
    EXPECT_EQ(get_video_codec_type(cdk_fourcc("flv1")), 4);
    // Unknown video tags give -3, not the -4 of the audio lookup.
    EXPECT_EQ(get_video_codec_type(cdk_fourcc("avc1")), -3);
}

TEST(CdkStrings, BehaveAsTheCLibrary)
{
    EXPECT_EQ(cdk_strncmp("abc", "abd", 0), 0);
    EXPECT_LT(cdk_strncmp("abc", "abd", 3), 0);
    // The limit of 10 reaches past both strings, so the comparison has to stop at the terminator.
    EXPECT_EQ(cdk_strncmp("ab", "ab", 10), 0);
    EXPECT_GT(cdk_strncmp("\xE0", "a", 1), 0);  // bytes compare unsigned
    EXPECT_EQ(cdk_toupper('q'), 'Q');
    // Bytes outside the ASCII letters pass through unchanged.
    EXPECT_EQ(cdk_toupper(0xE4), 0xE4);
    char buf[8];
    EXPECT_STREQ(cdk_strcpy(buf, "mp4a"), "mp4a");
    EXPECT_EQ(cdk_strlen("mp4a"), 4u);
}

class Detection : public DeviceRootTest {
protected:
    void SetUp() override { cdk_test_configure(); }
    // The file is written below the test's device root, while the detector gets the device path
    // and has to reach the file through the configured callbacks.
    int detect(const std::string& name, const std::string& bytes)
    {
        root.write("/nand2/" + name, bytes);
        return get_input_container_type(("/nand2/" + name).c_str());
    }
};

// Fills up to 64 bytes with 0x11. A head that is already longer stays as it is; without that test
// the unsigned subtraction would wrap to a huge count.
std::string padded(std::string head, size_t size = 64) { return head.append(size > head.size() ? size - head.size() : 0, '\x11'); }

TEST_F(Detection, MagicBytesAndExtensions)
{
    // The upper rows give a signature that outweighs the name, and the rows with "plain" match no
    // signature, so the extension decides, in any letter case. With neither, the answer is 8,
    // plain audio. Heads with zero bytes state their length, because a bare literal would end at
    // the first zero: "RIFF" instead of all 12 bytes. The two-byte file shows that a file too
    // short for a signature is still typed by its name.
    struct Case {
        const char* name;
        std::string bytes;
        int type;
    } cases[] = {
        {"a.wav", padded(std::string("RIFF\0\0\0\0WAVE", 12)), 8},
        {"a.avi", padded(std::string("RIFF\0\0\0\0AVI ", 12)), 3},
        {"a.dat", padded(std::string("RIFF\0\0\0\0CDXA", 12)), 4},
        {"a.bin", padded(std::string("RIFF\0\0\0\0RMID", 12)), 0},
        {"a.wv", padded("wvpk"), 8},
        {"a.tak", padded("tBaK"), 8},
        {"a.vob", padded(std::string("\0\0\x01\xBA", 4)), 4},
        {"a.rm", padded(".RMF"), 7},
        {"a.ogg", padded("OggS"), 9},
        {"a.asf", padded(std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)), 6},
        {"a.mp4", padded("\x30 not asf"), 0},  // first byte 0x30: nothing else is tested
        {"b.bin", padded("....matroska"), 1},
        {"noext", padded("plain"), 8},
        {"x.mp4a", padded("plain"), 2},
        {"x.Mov", padded("plain"), 2},
        {"x.m2ts", padded("plain"), 5},
        {"x.trp", padded("plain"), 5},
        {"x.flv", padded("plain"), 11},
        {"x.mkv", padded("plain"), 1},
        {"x.mpg", padded("plain"), 4},
        {"x.flac", padded("plain"), 8},
        {"short.ts", "ab", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect(c.name, c.bytes), c.type) << c.name;
    // A file that cannot be opened gives -1; its extension, which would mean 8, is not consulted.
    EXPECT_EQ(get_input_container_type("/nand2/missing.mp3"), -1);
}

TEST_F(Detection, TransportStreamsAreFoundByTheirSyncPattern)
{
    std::string ts(102400, '\0');
    // Each packet of 192 bytes gets the sync byte 0x47 and, in its fourth byte, the header bits
    // for "payload only". The loop bound keeps that fourth byte inside the buffer.
    for (size_t p = 0; p + 4 <= ts.size(); p += 192) {
        ts[p] = 0x47;
        ts[p + 3] = 0x10;
    }
    EXPECT_EQ(detect("stream.bin", ts), 5);
    ts[102399] = '\0';
    EXPECT_EQ(detect("short.bin", ts.substr(0, 102399)), 8);  // too short to scan
    std::string few(102400, '\0');
    // Forty packets cover only 40 * 188 = 7520 of the 102400 bytes and the rest is zero. A short
    // run of sync bytes is not enough, so the file falls back to plain audio.
    for (size_t p = 0; p < 40 * 188; p += 188) {
        few[p] = 0x47;
        few[p + 3] = 0x10;
    }
    EXPECT_EQ(detect("few.bin", few), 8);
}

TEST_F(Detection, AiffOfAPeriodicSignalIsAnAudioFileNotATransportStream)
{
    if (!tool_exists("sox"))
        GTEST_SKIP() << "needs sox";
    // Two sines at 96 kHz repeat every 14400 bytes (24 bits) or 9600 (16 bits),
    // whole multiples of 192: sample bytes of 0x47 line up like sync bytes.
    struct Case {
        const char* name;
        const char* bits;
        const char* type;
    } cases[] = {{"s24-96k.aiff", "24", "aiff"}, {"s16-96k.aiff", "16", "aiff"}, {"s24-96k.aifc", "24", "aifc"}};
    for (const Case& c : cases) {
        // The tool writes to the host path, and the detector reads the same file by its device
        // path.
        std::string host = root.host("/nand2/" + std::string(c.name));
        // The sines of 440 and 1000 Hz repeat together 40 times a second, which is every 2400
        // samples at 96 kHz. In two channels that makes 2400 * 2 * 3 = 14400 bytes (75 * 192) or
        // 2400 * 2 * 2 = 9600 bytes (50 * 192).
        ToolResult r = run_tool({"sox", "-r", "96000", "-n", "-b", c.bits, "-t", c.type, host, "synth", "10", "sine",
                                 "440", "sine", "1000", "gain", "-2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get_input_container_type(("/nand2/" + std::string(c.name)).c_str()), 8) << c.name;
    }
}

TEST_F(Detection, AnMp3NamedTsIsATransportStream)
{
    std::string mp3 = test_media("cbr.mp3");
    ASSERT_FALSE(mp3.empty());
    // The same bytes are installed under two names, so only the extension can cause the different
    // answers.
    root.install("/nand2/song.ts", mp3);
    root.install("/nand2/song.mp3", mp3);
    EXPECT_EQ(get_input_container_type("/nand2/song.ts"), 5);
    EXPECT_EQ(get_input_container_type("/nand2/song.mp3"), 8);
    // Type 5 has no demuxer, so a file with this name is recognised but cannot be opened through
    // the table.
    EXPECT_EQ(SOC_CDK_GetDMXFunc(5), nullptr);
}

TEST_F(Detection, Mp4WithAlacIsAnAudioFile)
{
    std::string alac = test_media("alac.m4a");
    std::string aac = test_media("aac.m4a");
    ASSERT_FALSE(alac.empty());
    ASSERT_FALSE(aac.empty());
    root.install("/nand2/alac.m4a", alac);
    root.install("/nand2/aac.m4a", aac);
    // Both names end in .m4a, so the codec inside has to decide. ALAC is sent to the general audio
    // demuxer (8) and AAC stays with the MP4 demuxer (2).
    EXPECT_EQ(get_input_container_type("/nand2/alac.m4a"), 8);
    EXPECT_EQ(get_input_container_type("/nand2/aac.m4a"), 2);
}

TEST_F(Detection, WithoutConfigurationNothingIsOpened)
{
    void* handle = nullptr;
    // CREATE wipes the configuration of earlier tests, and the CONFIGURE below installs a null
    // callback table.
    SOC_CDK_PROC(CDK_PROC_CREATE, &handle, nullptr);
    CdkConfig cfg{3, nullptr, 1, 1, 3, 0, {0, 0, 0}};
    SOC_CDK_PROC(CDK_PROC_CONFIGURE, &handle, &cfg);
    // The file does exist, so the -1 comes from the absent file functions and not from a wrong
    // path.
    root.write("/nand2/a.mp3", "x");
    EXPECT_EQ(get_input_container_type("/nand2/a.mp3"), -1);
}

// ---- The corpus against ffprobe -------------------------------------------------------
struct ProbeFacts {
    std::string codec;
    int rate = 0;
    int channels = 0;
    bool video = false;
};

// Reads ffprobe's key=value lines in one pass, stream after stream, and keeps the facts of the
// first audio stream.
ProbeFacts ffprobe(const std::string& host)
{
    ToolResult r = run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,sample_rate,channels",
                             "-of", "default=noprint_wrappers=1", host});
    ProbeFacts f;
    size_t pos = 0;
    bool audio_done = false;
    std::string type;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, nl - pos);
        // The last line may lack a newline. Adding 1 to npos would wrap to 0 and start the scan
        // again from the top.
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        // ffprobe prints a stream's codec_name before its codec_type, so the name is taken before
        // its kind is known. In a film the video codec is stored first and then overwritten by the
        // audio codec.
        if (k == "codec_name")
            f.codec = audio_done ? f.codec : v;
        if (k == "codec_type") {
            if (v == "video")
                f.video = true;
            type = v;
        }
        if (k == "sample_rate" && type == "audio" && !audio_done)
            f.rate = std::atoi(v.c_str());
        // The channel count comes after the rate, so it closes the audio stream, and later streams
        // no longer change the codec, rate or channels.
        if (k == "channels" && type == "audio" && !audio_done) {
            f.channels = std::atoi(v.c_str());
            audio_done = true;
        }
    }
    return f;
}

struct CorpusCase {
    const char* name;
    int container;
    const char* ffprobe_codec;  // of the audio stream
    int codec_index;            // -99: not checked (no demuxer)
};

// Lists the case by its name in the test list.
void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every WAV encoding, A-law included, leads to decoder 16. The video containers are recognised by
// type, but their rows carry -99 because there is nothing to open them with.
const CorpusCase kCorpus[] = {
    {"pcm16.wav", 8, "pcm_s16le", 16},  {"pcm24.wav", 8, "pcm_s24le", 16}, {"pcm32.wav", 8, "pcm_s32le", 16},
    {"float-sox.wav", 8, "pcm_f32le", 16}, {"float-ffmpeg.wav", 8, "pcm_f32le", 16}, {"mono16.wav", 8, "pcm_s16le", 16},
    {"u8.wav", 8, "pcm_u8", 16},        {"alaw.wav", 8, "pcm_alaw", 16},   {"cbr.mp3", 8, "mp3", 1},
    {"vbr.mp3", 8, "mp3", 1},           {"id3.mp3", 8, "mp3", 1},          {"mono22k.mp3", 8, "mp3", 1},
    {"tone.mp2", 8, "mp2", 5},          {"aac.m4a", 2, "aac", 0},          {"aac.adts", 8, "aac", 0},
    {"aac.latm", 8, "aac_latm", 0},     {"vorbis.ogg", 9, "vorbis", 18},   {"wma2.wma", 6, "wmav2", 9},
    {"flac16.flac", 8, "flac", 11},     {"flac24.flac", 8, "flac", 11},    {"video.mkv", 1, "mp2", -99},
    {"video.avi", 3, "mp2", -99},       {"video.mpg", 4, "mp2", -99},      {"video.ts", 5, "mp2", -99},
    {"video.flv", 11, "mp3", -99},
};

class CorpusDetection : public DeviceRootTest, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(CorpusDetection, AgreesWithFfprobe)
{
    const CorpusCase& c = GetParam();
    std::string host = test_media(c.name);
    ASSERT_FALSE(host.empty());
    std::string dev = std::string("/nand2/Music/") + c.name;
    root.install(dev, host);
    cdk_test_configure();
    int type = get_input_container_type(dev.c_str());
    EXPECT_EQ(type, c.container);
    ProbeFacts f = ffprobe(host);
    EXPECT_EQ(f.codec, c.ffprobe_codec);
    CdmxFunc dmx = SOC_CDK_GetDMXFunc(type);
    if (c.codec_index == -99) {
        EXPECT_EQ(dmx, nullptr);  // video containers have no demuxer here
        return;
    }
    ASSERT_NE(dmx, nullptr);
    CdkCallbacks cb = cdk_test_callbacks();
    // The demuxer calls carry no handle, so the open file is state inside the demuxer. It has to
    // be closed before the next case opens its own.
    ASSERT_EQ(dmx(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb), 0);
    CDmxInfo info{};
    ASSERT_EQ(dmx(CDMX_STREAM_INFO, nullptr, nullptr, &info), 0);
    // Only plain numbers of the info are read after the close, none of its pointers.
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    EXPECT_EQ(get_audio_codec_type(info.codec_tag), c.codec_index);
    EXPECT_EQ(info.sample_rate, f.rate);
    EXPECT_EQ(info.channels, f.channels);
    EXPECT_EQ(info.video_fourcc, 0);
}

// The test framework accepts only letters, digits and underscores in these names, so a file name
// with dots or dashes cannot be used as it stands.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDetection, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& i) { return test_case_name(i.param.name); });

TEST_F(DeviceRootTest, AnMp4WithVideoReportsItsFourcc)
{
    std::string host = test_media("video.mp4");
    ASSERT_FALSE(host.empty());
    root.install("/nand2/v.mp4", host);
    cdk_test_configure();
    ASSERT_EQ(get_input_container_type("/nand2/v.mp4"), 2);
    CdkCallbacks cb = cdk_test_callbacks();
    ASSERT_EQ(cdmx_mp4(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/v.mp4"), &cb), 0);
    CDmxInfo info{};
    cdmx_mp4(CDMX_STREAM_INFO, nullptr, nullptr, &info);
    cdmx_mp4(CDMX_CLOSE, nullptr, nullptr, nullptr);
    // A film in MP4 keeps type 2, and the video fourcc is what tells it from a music file, where
    // it is 0.
    EXPECT_EQ(info.video_fourcc, cdk_fourcc("mp4v"));
    EXPECT_EQ(get_audio_codec_type(info.codec_tag), 0);
}

}  // namespace
