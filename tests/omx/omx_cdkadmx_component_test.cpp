// The demuxer component on its own: the application takes every frame it
// delivers, against ffprobe's packets.
#include "audio_component_app.h"

#include "omx/omx_cdkadmx_component.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace {

// One run's data buffers in delivery order. The three vectors run in parallel, so index i means
// the same header in each of them, and an empty header without the end-of-stream flag leaves no
// trace here.
struct Frames {
    std::vector<std::string> data;
    std::vector<OMX_TICKS> timestamps;
    std::vector<OMX_U32> flags;
    int trailing_eos = 0;  // empty end-of-stream headers after the last data
};

// Drives one demuxer component through the application side. The member app is initialized before
// the constructor body runs, so the component's init has already been called when
// cdk_test_configure is. The order of use is set_path, then start, then frames; media_words needs
// only the path and the idle state.
class Demuxer {
public:
    Demuxer() { cdk_test_configure(); }

    // Hands over the bare characters with no length, so the component depends on the terminating
    // zero. The cast is there because OMX_SetParameter takes a non-const pointer.
    OMX_ERRORTYPE set_path(const std::string& dev)
    {
        return OMX_SetParameter(app.handle(), OMX_IndexVendorParamInputFileName, const_cast<char*>(dev.c_str()));
    }
    // The path must be set before this, because the file is opened on the way to idle: a bad file
    // fails there and not in set_path. Buffers are handed out only once the component is
    // executing.
    bool start()
    {
        if (!app.to_idle() || !app.to_state(OMX_StateExecuting))
            return false;
        app.fill_all(0);
        return true;
    }
    // Waits for `eos_headers` end-of-stream headers, then reads the log.
    Frames frames(int eos_headers = 3)
    {
        // The result of the wait is not looked at. If too few end-of-stream headers come, the log
        // is read as it stands and the caller's own expectations have to catch it.
        app.wait_until([eos_headers](const std::vector<AppLogEntry>& log) {
            int n = 0;
            for (const AppLogEntry& e : log)
                n += e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0 ? 1 : 0;
            return n >= eos_headers;
        });
        Frames f;
        for (const AppLogEntry& e : app.log()) {
            if (e.kind != AppLogEntry::kFilled)
                continue;
            // An empty header is no frame. It counts only if it carries the end-of-stream flag,
            // which keeps data.size() equal to the number of delivered frames.
            if (e.data.empty()) {
                f.trailing_eos += (e.flags & OMX_BUFFERFLAG_EOS) != 0 ? 1 : 0;
                continue;
            }
            f.data.push_back(e.data);
            f.timestamps.push_back(e.timestamp);
            f.flags.push_back(e.flags);
        }
        return f;
    }
    // Channels, bits, rate and duration from OMX_IndexVendorParamMediaInfo.
    std::vector<OMX_U32> media_words()
    {
        // The record has eight words and the last four are returned, so in the result index 2 is
        // the rate and index 3 the duration in milliseconds. Words the component does not write
        // read as 0.
        OMX_U32 record[8] = {0};
        OMX_GetParameter(app.handle(), OMX_IndexVendorParamMediaInfo, record);
        return {record[4], record[5], record[6], record[7]};
    }

    AudioComponentApp app{omx_cdkadmx_component_Init};
};

// ffprobe prints one packet size per line, in stream order. If it prints nothing the list is
// empty, so callers check the length before they compare sizes.
std::vector<size_t> ffprobe_packet_sizes(const std::string& host)
{
    ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=size", "-of",
                             "csv=p=0", host});
    std::vector<size_t> sizes;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            sizes.push_back(static_cast<size_t>(std::strtoul(line.c_str(), nullptr, 10)));
    return sizes;
}

// ffprobe prints seconds as a decimal fraction; the cast cuts off what is below a millisecond, so
// 2.5 gives 2500. Text that is not a number gives 0.
int ffprobe_duration_ms(const std::string& host)
{
    ToolResult r = run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", host});
    return static_cast<int>(std::atof(r.out.c_str()) * 1000);
}

// Reads through unsigned bytes, since a plain char above 0x7F could be sign-extended and spoil the
// higher bits. The bytes 00 00 01 02 give 258. The caller must make sure that four bytes exist at
// this position.
uint32_t be32(const std::string& s, size_t at)
{
    auto b = reinterpret_cast<const uint8_t*>(s.data() + at);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Bytes of MPEG audio: past an ID3v2 tag and lame's padding, before an APE tag.
int64_t audio_bytes(const std::string& bytes, size_t tag_at_end)
{
    int64_t offset = 0;
    // An ID3v2 size holds seven bits per byte and leaves out the tag's own ten-byte header. Size
    // bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the audio is looked for from offset 267.
    if (bytes.compare(0, 3, "ID3") == 0)
        offset = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    // An MPEG audio frame starts with a sync byte of 0xFF, so everything before the first one
    // counts as padding. The bound comes first in the condition to stop the scan at the end of the
    // data.
    while (offset < static_cast<int64_t>(bytes.size()) && static_cast<uint8_t>(bytes[offset]) != 0xFF)
        ++offset;
    return static_cast<int64_t>(bytes.size() - tag_at_end) - offset;
}

// Each cast keeps the low eight bits, lowest byte first: 2000 is 0x7D0 and becomes D0 07 00 00.
std::string le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// An APEv2 tag footer with 200 bytes of items, as taggers append it.
std::string ape_tag()
{
    std::string items(200, 'i');
    // The size field covers the items and the 32-byte footer, here 200 + 32 = 232, which is also
    // the length of the whole string: 8 bytes of name, four words and 8 zero bytes follow the
    // items.
    return items + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(items.size() + 32)) + le32(1) + le32(0) +
           std::string(8, '\0');
}

// Stereo 24-bit noise as FLAC frames of 65535 samples in an MP4 file (whose
// sample table, unlike a FLAC stream's parser, passes frames of any size):
// each frame is larger than the component's output buffer.
std::string huge_frame_mp4()
{
    return cached_media("huge-frames.m4a", [](const std::string& out) {
        // Exactly two full frames. At 6 bytes per stereo sample one frame is 65535 * 6 = 393210
        // bytes before coding, well above the 262144 that the test allows for a buffer.
        const uint32_t frames = 65535 * 2, rate = 44100;
        // Noise hardly compresses, so the FLAC frames stay near their raw size; a tone would
        // shrink to fit the buffer. The fixed seed gives the same samples on each run.
        std::mt19937 rng(5);
        std::string data(static_cast<size_t>(frames) * 6, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        // The pieces contain zero bytes, so their length is passed explicitly; without it the
        // string would end at the first zero. The chunk comes to 16 bytes: PCM, 2 channels, the
        // rate, bytes per second, 6 bytes per sample pair, 24 bits.
        std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(rate) + le32(rate * 6) + std::string("\x06\x00\x18\x00", 4);
        // The RIFF size leaves out its own first eight bytes: 4 for WAVE, 8 + 16 for the format
        // chunk and 8 + 786420 for the data make 786456.
        std::string wav = "RIFF" + le32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size())) + "WAVEfmt " +
                          le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                          le32(static_cast<uint32_t>(data.size())) + data;
        std::string in = out + ".wav";
        write_file(in, wav);
        bool ok = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in, "-c:a", "flac", "-frame_size",
                            "65535", "-strict", "experimental", "-f", "mp4", out})
                      .status == 0;
        // The WAV is only ffmpeg's input and is removed whether or not the encoding worked.
        std::remove(in.c_str());
        return ok;
    });
}

class OmxDemuxer : public DeviceRootTest {};

}  // namespace

TEST_F(OmxDemuxer, OneDemuxerAtATime)
{
    // This one stays alive to the end of the test, so the second init meets a component that is
    // still in use.
    Demuxer first;
    ASSERT_EQ(first.app.init_result(), OMX_ErrorNone);
    AudioComponentApp second(omx_cdkadmx_component_Init);
    EXPECT_EQ(second.init_result(), OMX_ErrorInsufficientResources);
}

TEST_F(OmxDemuxer, ExtensionNamesAndRecords)
{
    Demuxer d;
    OMX_HANDLETYPE h = d.app.handle();
    struct {
        const char* name;
        OMX_U32 index;
    } names[] = {
        {"OMX.soc.index.param.dec.inputfilename", 0x7F000001},
        {"OMX.soc.index.param.parser.mediainfo", 0x7F000002},
        {"OMX.soc.index.param.parser.inputfilename", 0xFF000002},
        {"OMX.soc.index.config.audioextradata", 0xFF000004},
    };
    for (const auto& n : names) {
        OMX_INDEXTYPE index;
        ASSERT_EQ(OMX_GetExtensionIndex(h, n.name, &index), OMX_ErrorNone) << n.name;
        EXPECT_EQ(static_cast<OMX_U32>(index), n.index);
    }
    OMX_INDEXTYPE index;
    // A name this component does not offer must be refused, not mapped to some index.
    EXPECT_EQ(OMX_GetExtensionIndex(h, "OMX.soc.index.config.dec.powerspectrum", &index), OMX_ErrorBadParameter);
    // Read before a path has been set, so the component answers with its placeholder text; its 17
    // characters and the terminator fit the array.
    char text[32] = {0};
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexVendorParamParserInputFileName, text), OMX_ErrorNone);
    EXPECT_STREQ(text, "still no filename");
    // Filled with nines so that the zeros expected below must have been written by the component.
    OMX_U32 words[3] = {9, 9, 9};
    ASSERT_EQ(OMX_GetConfig(h, OMX_IndexVendorConfigParserExtraData, words), OMX_ErrorNone);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 1024u);
    EXPECT_EQ(words[2], 0u);
    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    std::memset(&format, 0, sizeof format);
    setHeader(&format, sizeof format);
    format.nPortIndex = 2;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPortFormat, &format), OMX_ErrorBadPortIndex);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexVendorParamInputFileName, nullptr), OMX_ErrorBadParameter);
}

// Frame count and sizes as ffprobe reports the packets (it hides lame's Info
// or Xing frame, which the demuxer delivers first); the first time stamp is
// the end of the first frame; the duration follows the stream's header.
TEST_F(OmxDemuxer, MpegFramesAgreeWithFfprobe)
{
    std::string cbr = read_file(test_media("cbr.mp3"));
    std::string tagged = cached_media("ape-tagged.mp3", [cbr](const std::string& out) {
        write_file(out, cbr + ape_tag());
        return true;
    });
    // A frame lasts 26 ms in each case: 1152 samples at 44100 Hz or 576 at 22050 Hz are both 26.12
    // ms. At 128 kbit/s the constant-rate duration is the bytes divided by 16, so 160000 bytes
    // give 10000 ms. The zeros in the second and fifth rows are filled in below by index, so the
    // order of the rows matters.
    struct {
        const char* what;
        std::string host;
        int hidden;  // frames ffprobe leaves out
        int first_ms;
        int duration_ms;  // -1: within a frame of ffprobe's
    } cases[] = {
        {"lame CBR with its Info frame", test_media("cbr.mp3"), 1, 26,
         static_cast<int>(audio_bytes(cbr, 0) * 8 * 1000 / 128000)},
        {"lame VBR with its Xing frame", test_media("vbr.mp3"), 1, 26, 0},
        {"MPEG-2 at 22.05 kHz", test_media("mono22k.mp3"), 1, 26, -1},
        {"layer II from ffmpeg", test_media("tone.mp2"), 0, 26, -1},
        {"an ID3v2 tag in front", test_media("id3.mp3"), 1, 26, 0},
        {"an APE tag footer behind", tagged, 1, 26, static_cast<int>(audio_bytes(cbr, 0) * 8 * 1000 / 128000)},
    };
    {
        std::string vbr = read_file(test_media("vbr.mp3"));
        size_t x = vbr.find("Xing");
        ASSERT_NE(x, std::string::npos);
        // The frame count lies eight bytes after the start of the Xing tag. The division is in
        // integers and comes before the factor 1000, so the expected duration is in whole seconds:
        // 1000 frames give 1152000 / 44100 = 26 and so 26000 ms.
        cases[1].duration_ms = static_cast<int>(1152ull * be32(vbr, x + 8) / 44100 * 1000);
        std::string id3 = read_file(test_media("id3.mp3"));
        cases[4].duration_ms = static_cast<int>(audio_bytes(id3, 0) * 8 * 1000 / 128000);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.host.empty());
        // The device name keeps the host file's extension. Cases with the same extension replace
        // each other's file, which works because each pass has its own Demuxer that is gone before
        // the next install.
        std::string dev = "/nand2/Music/t" + c.host.substr(c.host.rfind('.'));
        root.install(dev, c.host);
        // The tagged file holds the same audio as cbr.mp3, so the sizes come from there and do not
        // depend on what ffprobe makes of the footer.
        std::vector<size_t> packets = ffprobe_packet_sizes(c.what == std::string("an APE tag footer behind")
                                                               ? test_media("cbr.mp3")
                                                               : c.host);
        ASSERT_GT(packets.size(), 10u);
        Demuxer d;
        ASSERT_EQ(d.set_path(dev), OMX_ErrorNone);
        ASSERT_TRUE(d.start());
        Frames f = d.frames();
        ASSERT_EQ(f.data.size(), packets.size() + static_cast<size_t>(c.hidden));
        // The hidden frame shifts the comparison by one: packet 0 of ffprobe is then frame 1 of
        // the demuxer.
        for (size_t i = 0; i < packets.size(); i++)
            EXPECT_EQ(f.data[i + static_cast<size_t>(c.hidden)].size(), packets[i]) << "frame " << i;
        EXPECT_EQ(f.timestamps.front(), c.first_ms);
        std::vector<OMX_U32> words = d.media_words();
        if (c.duration_ms >= 0)
            EXPECT_EQ(static_cast<int>(words[3]), c.duration_ms);
        else
            EXPECT_LE(std::abs(static_cast<int>(words[3]) - ffprobe_duration_ms(c.host)), 27);
    }
}

TEST_F(OmxDemuxer, TheLastFrameCarriesTheEndAndLaterHeadersAreEmpty)
{
    root.install("/nand2/a.flac", test_media("flac16.flac"));
    Demuxer d;
    ASSERT_EQ(d.set_path("/nand2/a.flac"), OMX_ErrorNone);
    ASSERT_TRUE(d.start());
    // Four end-of-stream headers are the last data frame and three empty ones, which is why at
    // least three trailing headers are expected below.
    Frames f = d.frames(4);
    ASSERT_FALSE(f.data.empty());
    EXPECT_NE(f.flags.back() & OMX_BUFFERFLAG_EOS, 0u);
    for (size_t i = 0; i + 1 < f.flags.size(); i++)
        EXPECT_EQ(f.flags[i] & OMX_BUFFERFLAG_EOS, 0u);
    EXPECT_GE(f.trailing_eos, 3);
    std::vector<size_t> packets = ffprobe_packet_sizes(test_media("flac16.flac"));
    ASSERT_EQ(f.data.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++)
        EXPECT_EQ(f.data[i].size(), packets[i]);
}

TEST_F(OmxDemuxer, ASeekFlagsTheNextHeaderAndLandsOnTheTarget)
{
    root.install("/nand2/a.wav", test_media("long16.wav"));
    Demuxer d;
    ASSERT_EQ(d.set_path("/nand2/a.wav"), OMX_ErrorNone);
    // Without refilling, delivery stops once the handed-out buffers have come back. The seek is
    // then made while the application holds them, and no header from before it can arrive after
    // it.
    d.app.keep_filling(false);
    ASSERT_TRUE(d.start());
    ASSERT_TRUE(d.app.wait_until([](const std::vector<AppLogEntry>& log) {
        int n = 0;
        for (const AppLogEntry& e : log)
            n += e.kind == AppLogEntry::kFilled ? 1 : 0;
        return n >= 4;
    }));
    OMX_TIME_CONFIG_TIMESTAMPTYPE position;
    std::memset(&position, 0, sizeof position);
    setHeader(&position, sizeof position);
    position.nTimestamp = 1500;
    position.nPortIndex = 1;
    EXPECT_EQ(OMX_SetConfig(d.app.handle(), OMX_IndexConfigTimePosition, &position), OMX_ErrorBadPortIndex);
    position.nPortIndex = 0;
    // Shorter than the structure, so the call must fail on the size although the port is now
    // right. The next setHeader restores the size for the call that has to succeed.
    position.nSize = 16;
    EXPECT_EQ(OMX_SetConfig(d.app.handle(), OMX_IndexConfigTimePosition, &position), OMX_ErrorBadParameter);
    setHeader(&position, sizeof position);
    ASSERT_EQ(OMX_SetConfig(d.app.handle(), OMX_IndexConfigTimePosition, &position), OMX_ErrorNone);
    // Marks the end of the log after the seek and before buffers go out again, so the first filled
    // header from here on is the first one after the seek.
    size_t before = d.app.log().size();
    d.app.keep_filling(true);
    d.app.fill_all(0);
    Frames f = d.frames();
    std::vector<AppLogEntry> log = d.app.log();
    const AppLogEntry* first = nullptr;
    for (size_t i = before; i < log.size() && first == nullptr; i++)
        if (log[i].kind == AppLogEntry::kFilled)
            first = &log[i];
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->flags & OMX_BUFFERFLAG_SYNCFRAME, 0u);
    EXPECT_NEAR(static_cast<double>(first->timestamp), 1500.0, 30.0);
}

TEST_F(OmxDemuxer, APathLongerThanItsTextIsKeptWhole)
{
    std::string dev = "/nand2";
    // Each folder name is short and only the whole path is long: 27 rounds bring it to 708
    // characters, and the file name makes it 718.
    while (dev.size() < 700)
        dev += "/a-folder-with-a-long-name";
    dev += "/track.wav";
    root.install(dev, test_media("pcm16.wav"));
    Demuxer d;
    ASSERT_EQ(d.set_path(dev), OMX_ErrorNone);
    ASSERT_TRUE(d.app.to_idle());
    // The rate can only come from the opened file, so a path that was cut short would show here or
    // at idle.
    EXPECT_EQ(d.media_words()[2], 44100u);
}

TEST_F(OmxDemuxer, AacBelow32kHzReportsTwiceItsRate)
{
    std::string host = cached_media("aac22k.adts", [](const std::string& out) {
        return run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", test_media("pcm16.wav"), "-ar",
                         "22050", "-c:a", "aac", "-b:a", "64k", "-f", "adts", out})
                   .status == 0;
    });
    root.install("/nand2/a.aac", host);
    Demuxer d;
    ASSERT_EQ(d.set_path("/nand2/a.aac"), OMX_ErrorNone);
    ASSERT_TRUE(d.app.to_idle());
    EXPECT_EQ(d.media_words()[2], 44100u);
}

TEST_F(OmxDemuxer, AnotherRiffFormIsRefusedAtIdle)
{
    // The length is explicit because of the zero bytes. The outer form is RIFF but the type is
    // CDXA instead of WAVE, and the name still ends in .wav, so the refusal has to come from the
    // content.
    root.write("/nand2/a.wav", std::string("RIFF\x20\0\0\0CDXAfmt ", 16) + std::string(64, '\0'));
    Demuxer d;
    ASSERT_EQ(d.set_path("/nand2/a.wav"), OMX_ErrorNone);
    EXPECT_FALSE(d.app.to_idle());
    bool refused = false;
    // The failed transition alone does not tell the reason, so the log is searched for the error
    // event with its code.
    for (const AppLogEntry& e : d.app.log())
        refused |= e.kind == AppLogEntry::kEvent && e.event == OMX_EventError && e.data1 == OMX_ErrorNotImplemented;
    EXPECT_TRUE(refused);
    OMX_STATETYPE state;
    OMX_GetState(d.app.handle(), &state);
    EXPECT_EQ(state, OMX_StateLoaded);
}

// A frame longer than the output buffer is dropped, never copied past it; the
// stream still ends.
TEST_F(OmxDemuxer, AFrameLongerThanTheBufferIsDropped)
{
    std::string host = huge_frame_mp4();
    ASSERT_FALSE(host.empty());
    root.install("/nand2/a.m4a", host);
    Demuxer d;
    ASSERT_EQ(d.set_path("/nand2/a.m4a"), OMX_ErrorNone);
    ASSERT_TRUE(d.start());
    Frames f = d.frames();
    for (const std::string& frame : f.data)
        EXPECT_LE(frame.size(), 262144u);
    // Three end-of-stream headers are waited for and all of them must be empty, so the end is
    // still signalled when no data frame is there to carry it.
    EXPECT_GE(f.trailing_eos, 3);
}
