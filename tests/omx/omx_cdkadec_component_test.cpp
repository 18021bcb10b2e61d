// The decoder component on its own: frames demuxed by the codec framework go
// in, the application takes the PCM and the events.
#include "audio_component_app.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "omx/omx_cdkadec_component.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Drives the audio decoder component on its own and checks what it hands back. demux() turns a
// media file into frames plus stream information, Decoder::configure() passes that information on
// as parameters, start() brings the component to Executing with output buffers offered, and feed()
// sends the frames in. Filled buffers, returned inputs and events gather in the app's log, which
// the remaining Decoder methods search. A decoding test therefore configures before it starts, and
// waits with wait_eos() or wait_inputs_back() before it judges PCM or events.
struct Demuxed {
    CDmxInfo info{};
    int container = 0;
    std::string extra;
    std::vector<std::string> frames;
};

// Every frame of a file through the container demuxer, as the demuxer
// component reads them; the stream information keeps its own copy of the
// decoder configuration.
Demuxed demux(DeviceRoot& root, const std::string& host)
{
    Demuxed d;
    // The path on the device keeps the host file's extension: a host file ending in .mp3 becomes
    // /nand2/demux.mp3.
    std::string dev = "/nand2/demux." + host.substr(host.rfind('.') + 1);
    root.install(dev, host);
    cdk_test_configure();
    CdkCallbacks cb = cdk_test_callbacks();
    d.container = get_input_container_type(dev.c_str());
    CdmxFunc dmx = SOC_CDK_GetDMXFunc(d.container);
    // A file that cannot be opened gives a result without frames instead of a test failure, so
    // callers that index into the frames check their number first.
    if (dmx == nullptr || dmx(CDMX_OPEN, nullptr, const_cast<char*>(dev.c_str()), &cb) < 0)
        return d;
    dmx(CDMX_STREAM_INFO, nullptr, nullptr, &d.info);
    // Copied before CDMX_CLOSE, so that nothing later depends on the demuxer's pointer.
    // configure() aims extra_data at this copy.
    if (d.info.extra_data != nullptr && d.info.extra_size > 0)
        d.extra.assign(reinterpret_cast<const char*>(d.info.extra_data), static_cast<size_t>(d.info.extra_size));
    std::vector<uint8_t> buffer(2097152);
    CDmxInput in{buffer.data(), static_cast<int>(buffer.size()), 2, 0};
    for (;;) {
        // Zeroed on each pass, so that a last_frame flag cannot carry over from the call before.
        CDmxOutput out{};
        if (dmx(CDMX_NEXT_FRAME, nullptr, &in, &out) < 0)
            break;
        // The bytes are copied, as the same input buffer is offered again for the next frame.
        d.frames.emplace_back(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length));
        // Tested after the frame is stored, so the frame that carries the flag is kept; a negative
        // return above ends the loop with nothing to store.
        if (out.last_frame == 1)
            break;
    }
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    return d;
}

class Decoder {
public:
    // The app member is initialised before this body runs, so the codec framework is configured
    // after the app object exists but before a test can start decoding.
    Decoder() { cdk_test_configure(); }

    void configure(Demuxed& d, bool error_detect)
    {
        // The pointer demux() left in the record is replaced by the address of this object's own
        // copy, or null when the stream has no configuration. This is why the argument is not
        // const.
        d.info.extra_data = d.extra.empty() ? nullptr : reinterpret_cast<uint8_t*>(d.extra.data());
        OMX_SetParameter(app.handle(), OMX_IndexVendorParamAudioMediaInfo, &d.info);
        OmxVendorConfig config = vendor_config();
        config.nContainerType = static_cast<OMX_U32>(d.container);
        OMX_SetParameter(app.handle(), OMX_IndexVendorConfigAudioExtraData, &config);
        // The same record is sent again, so the container type set above goes along with the error
        // detection flag.
        config.nErrorDetect = error_detect ? 1 : 0;
        OMX_SetParameter(app.handle(), OMX_IndexVendorParamErrorDetect, &config);
    }
    bool start()
    {
        // The order is fixed: Idle first, then Executing, and the output buffers of port 1 are
        // offered after that. If a state change fails, no output is offered.
        if (!app.to_idle() || !app.to_state(OMX_StateExecuting))
            return false;
        app.fill_all(1);
        return true;
    }
    void feed(const std::vector<std::string>& frames, bool eos_on_last = true)
    {
        // The timestamp is the frame's index within this call, so a second feed() starts again at
        // 0. The end-of-stream flag goes on the last frame alone, and an empty list sends none. A
        // failed assertion leaves feed() but not the calling test.
        for (size_t i = 0; i < frames.size(); i++)
            ASSERT_TRUE(app.empty(0, frames[i], eos_on_last && i + 1 == frames.size() ? OMX_BUFFERFLAG_EOS : 0,
                                  static_cast<OMX_TICKS>(i)));
    }
    bool wait_eos()
    {
        // The whole log is searched each time, so an end of stream that arrived before the call
        // satisfies the wait at once.
        return app.wait_until([](const std::vector<AppLogEntry>& log) {
            for (const AppLogEntry& e : log)
                if (e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0)
                    return true;
            return false;
        });
    }
    // Waits until every input came back.
    bool wait_inputs_back(size_t count)
    {
        return app.wait_until([count](const std::vector<AppLogEntry>& log) {
            size_t n = 0;
            // Counts from the start of the log, not from the latest feed(): after two feeds the
            // caller passes the sum of both.
            for (const AppLogEntry& e : log)
                n += e.kind == AppLogEntry::kEmptied ? 1 : 0;
            return n >= count;
        });
    }
    std::string pcm()
    {
        // Joined in log order; data in the end-of-stream buffer counts too.
        std::string all;
        for (const AppLogEntry& e : app.log())
            if (e.kind == AppLogEntry::kFilled)
                all += e.data;
        return all;
    }
    const AppLogEntry* eos()
    {
        // The entry is copied here so that the returned pointer outlives the loop. The storage is
        // shared by all Decoder objects, and the next successful call overwrites it. Null means no
        // end of stream has been logged, so callers wait for one before they dereference.
        static AppLogEntry found;
        for (const AppLogEntry& e : app.log())
            if (e.kind == AppLogEntry::kFilled && (e.flags & OMX_BUFFERFLAG_EOS) != 0) {
                found = e;
                return &found;
            }
        return nullptr;
    }
    int events(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2)
    {
        int n = 0;
        // An event counts only when its type and both data words match.
        for (const AppLogEntry& e : app.log())
            n += e.kind == AppLogEntry::kEvent && e.event == event && e.data1 == data1 && e.data2 == data2 ? 1 : 0;
        return n;
    }
    static OmxVendorConfig vendor_config()
    {
        OmxVendorConfig config;
        std::memset(&config, 0, sizeof config);
        setHeader(&config, sizeof config);
        return config;
    }

    AudioComponentApp app{omx_cdkadec_component_Init};
};

// Builds the expected output of a channel selection from interleaved 16-bit stereo. Channel 1
// starts at byte 2 and moves on by 4, so the samples L0 R0 L1 R1 become R0 R0 R1 R1. The length
// stays the same for whole stereo frames.
std::string channel_of(const std::string& stereo16, int channel)
{
    std::string out;
    for (size_t at = static_cast<size_t>(channel) * 2; at + 2 <= stereo16.size(); at += 4) {
        out.append(stereo16, at, 2);
        out.append(stereo16, at, 2);
    }
    return out;
}

// Compares the two 16-bit samples of each 4-byte stereo frame. Empty input counts as equal, so a
// caller has to check the size as well.
bool channels_equal(const std::string& stereo16)
{
    for (size_t at = 0; at + 4 <= stereo16.size(); at += 4)
        if (stereo16.compare(at, 2, stereo16, at + 2, 2) != 0)
            return false;
    return true;
}

// Damages the payload of up to `count` frames from `first` on, stopping early at the end of the
// list. The first seven bytes stay intact, so each result still carries its sync word and frame
// length and differs from a good frame only in what follows.
std::vector<std::string> noise_frames(const std::vector<std::string>& frames, size_t first, size_t count)
{
    // The fixed seed makes the noise the same on each run, so the number of failing decodes does
    // not vary.
    std::mt19937 rng(77);
    std::vector<std::string> out;
    for (size_t f = first; f < first + count && f < frames.size(); f++) {
        std::string noisy = frames[f];
        for (size_t i = 7; i < noisy.size(); i++)  // behind the ADTS header
            noisy[i] = static_cast<char>(rng());
        out.push_back(noisy);
    }
    return out;
}

class OmxAudioDecoder : public DeviceRootTest {};

}  // namespace

TEST_F(OmxAudioDecoder, RoleExtensionsAndRecords)
{
    Decoder d;
    OMX_HANDLETYPE h = d.app.handle();
    OMX_PARAM_COMPONENTROLETYPE role;
    std::memset(&role, 0, sizeof role);
    setHeader(&role, sizeof role);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone);
    EXPECT_STREQ(reinterpret_cast<const char*>(role.cRole), "audio_decoder.pcm_dec");
    // A header of the wrong size is answered without a word written.
    OMX_PARAM_COMPONENTROLETYPE wrong = role;
    // Any size other than the record's own will do. The marker set next would turn into the 'a' of
    // "audio_decoder.pcm_dec" if the role were written.
    wrong.nSize = 100;
    wrong.cRole[0] = 'x';
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamStandardComponentRole, &wrong), OMX_ErrorNone);
    EXPECT_EQ(wrong.cRole[0], 'x');
    std::strcpy(reinterpret_cast<char*>(role.cRole), "audio_decoder.mp3");
    // Setting a role other than the component's own is refused, even though the name is a
    // well-formed decoder role.
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorBadParameter);

    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    pcm.nPortIndex = 1;
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
    EXPECT_EQ(pcm.nChannels, 2u);
    EXPECT_EQ(pcm.nBitPerSample, 16u);
    EXPECT_EQ(pcm.nSamplingRate, 44100u);
    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    std::memset(&format, 0, sizeof format);
    setHeader(&format, sizeof format);
    // The component has ports 0 and 1, so 2 is the first index out of range.
    format.nPortIndex = 2;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPortFormat, &format), OMX_ErrorBadPortIndex);
    format.nPortIndex = 0;
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPortFormat, &format), OMX_ErrorNone);
    EXPECT_EQ(format.eEncoding, OMX_AUDIO_CodingPCM);

    struct {
        const char* name;
        OMX_U32 index;
    } names[] = {
        {"OMX.soc.index.param.dec.inputfilename", 0x7F000001},
        {"OMX.soc.index.config.dec.powerspectrum", 0x7F000003},
        {"OMX.soc.index.config.dec.mediainfo", 0x7F000002},
        {"OMX.soc.index.config.dec.energyvolume", 0x7F000004},
        {"OMX.soc.index.config.dec.dynaminrange_set", 0x7F000009},
        {"OMX.soc.index.param.dec.output_set", 0x7F000005},
    };
    // The numbers do not follow the order of the names, so each pair is checked by itself.
    for (const auto& n : names) {
        OMX_INDEXTYPE index;
        ASSERT_EQ(OMX_GetExtensionIndex(h, n.name, &index), OMX_ErrorNone) << n.name;
        EXPECT_EQ(static_cast<OMX_U32>(index), n.index) << n.name;
    }
    OMX_INDEXTYPE index;
    EXPECT_EQ(OMX_GetExtensionIndex(h, "OMX.soc.index.other", &index), OMX_ErrorBadParameter);
}

// The decoder tests a kept record's size alone: a wrong one is answered
// without a word written, whatever the record.
TEST_F(OmxAudioDecoder, KeptRecordsOfAWrongSizeAreAnsweredUnwritten)
{
    Decoder d;
    OMX_HANDLETYPE h = d.app.handle();
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    pcm.nSize = 100;
    // A marker that differs from the 2 channels a correct query returns, so a write would show.
    pcm.nChannels = 7;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
    EXPECT_EQ(pcm.nChannels, 7u);
    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    std::memset(&format, 0, sizeof format);
    setHeader(&format, sizeof format);
    format.nSize = 100;
    // With the right size this port index is answered with OMX_ErrorBadPortIndex; getting
    // OMX_ErrorNone here shows that the size is tested before the port.
    format.nPortIndex = 2;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPortFormat, &format), OMX_ErrorNone);
    EXPECT_EQ(format.nPortIndex, 2u);

    OMX_PORT_PARAM_TYPE ports;
    std::memset(&ports, 0, sizeof ports);
    setHeader(&ports, sizeof ports);
    ports.nVersion.s.nVersionMajor = OMX_VERSION_MAJOR + 1;  // the version is not read
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioInit, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 2u);
    EXPECT_EQ(ports.nStartPortNumber, 0u);
}

TEST_F(OmxAudioDecoder, MakesMonoStereoAfterAnnouncingTheFormat)
{
    Demuxed mono = demux(root, test_media("mono22k.mp3"));
    // Stops here if demux() came back without frames; the size check below would otherwise compare
    // 0 with 0.
    ASSERT_GT(mono.frames.size(), 10u);
    Decoder d;
    d.configure(mono, true);
    ASSERT_TRUE(d.start());
    d.feed(mono.frames);
    ASSERT_TRUE(d.wait_eos());
    // The format event comes before the first PCM.
    bool announced = false;
    // The log keeps the order of arrival, so one pass with a flag is enough to show that no PCM
    // came ahead of the event.
    for (const AppLogEntry& e : d.app.log()) {
        if (e.kind == AppLogEntry::kEvent && e.event == OMX_EventPortSettingsChanged)
            announced = true;
        if (e.kind == AppLogEntry::kFilled && !e.data.empty()) {
            EXPECT_TRUE(announced);
            EXPECT_EQ(e.codec_index, CDK_CODEC_MP3);
        }
    }
    EXPECT_EQ(d.events(OMX_EventPortSettingsChanged, 0, 1), 1);
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    pcm.nPortIndex = 1;
    ASSERT_EQ(OMX_GetParameter(d.app.handle(), OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
    // Two channels although the file is mono: the record describes the doubled output, while the
    // rate is the file's own.
    EXPECT_EQ(pcm.nChannels, 2u);
    EXPECT_EQ(pcm.nSamplingRate, 22050u);
    std::string out = d.pcm();
    // An MP3 frame at 22050 Hz holds 576 samples, and each becomes 4 bytes: two channels of 16
    // bits. The product also shows that no frame was dropped.
    EXPECT_EQ(out.size(), (mono.frames.size()) * 576 * 4);
    EXPECT_TRUE(channels_equal(out));
    EXPECT_EQ(d.eos()->vendor_error, 0u);
}

TEST_F(OmxAudioDecoder, AnnouncesARateChangeButNotAChannelChange)
{
    std::string mono44 = cached_media("mono44k.mp3", [](const std::string& out) {
        return run_tool({"lame", "--quiet", "-m", "m", "-b", "64", test_media("pcm16.wav"), out}).status == 0;
    });
    Demuxed stereo = demux(root, test_media("cbr.mp3"));
    Demuxed mono = demux(root, mono44);
    Demuxed low = demux(root, test_media("mono22k.mp3"));
    // Taking begin() + 1 below needs at least one frame.
    ASSERT_FALSE(mono.frames.empty());
    Decoder d;
    d.configure(stereo, true);
    ASSERT_TRUE(d.start());
    // Each file's first frame is lame's Info frame: the streams join behind it.
    d.feed(std::vector<std::string>(stereo.frames.begin(), stereo.frames.end()), false);
    d.feed(std::vector<std::string>(mono.frames.begin() + 1, mono.frames.end()), false);
    // Without this wait the count below could be read before the mono frames were decoded, and
    // would prove nothing. The 1 taken off is the mono file's skipped first frame.
    ASSERT_TRUE(d.wait_inputs_back(stereo.frames.size() + mono.frames.size() - 1));
    EXPECT_EQ(d.events(OMX_EventPortSettingsChanged, 0, 1), 1);
    d.feed(std::vector<std::string>(low.frames.begin() + 1, low.frames.end()), true);
    ASSERT_TRUE(d.wait_eos());
    // The drop to 22050 Hz brings the second event; the mono frames before it brought none.
    EXPECT_EQ(d.events(OMX_EventPortSettingsChanged, 0, 1), 2);
}

TEST_F(OmxAudioDecoder, ChannelSelectionCopiesOneChannelToBoth)
{
    std::string host = test_media("pcm16.wav");
    std::string reference = sox_decode_raw(host, 16);
    for (OMX_U32 select : {2u, 1u}) {
        Demuxed wav = demux(root, host);
        Decoder d;
        d.configure(wav, true);
        OmxVendorConfig config = Decoder::vendor_config();
        config.nChannelSelect = select;
        // Set before start(), so the selection holds from the first sample on and the whole output
        // can be compared.
        ASSERT_EQ(OMX_SetConfig(d.app.handle(), OMX_IndexVendorConfigChannelSelect, &config), OMX_ErrorNone);
        ASSERT_TRUE(d.start());
        d.feed(wav.frames);
        ASSERT_TRUE(d.wait_eos());
        // Selection 2 takes channel 1, the right one, and selection 1 takes channel 0. Comparing
        // inside EXPECT_TRUE keeps a mismatch from printing the entire PCM.
        EXPECT_TRUE(d.pcm() == channel_of(reference, select == 2 ? 1 : 0)) << "selection " << select;
    }
}

TEST_F(OmxAudioDecoder, EndsWithLibInitWhenTheCodecCannotOpen)
{
    Demuxed wav = demux(root, test_media("pcm16.wav"));
    wav.info.codec_tag = 0;  // no decoder
    Decoder d;
    d.configure(wav, true);
    ASSERT_TRUE(d.start());
    d.feed(std::vector<std::string>(wav.frames.begin(), wav.frames.begin() + 8), false);
    ASSERT_TRUE(d.wait_eos());
    // Inputs that are dropped must still be handed back, all eight of them.
    ASSERT_TRUE(d.wait_inputs_back(8));
    const AppLogEntry* eos = d.eos();
    EXPECT_EQ(eos->vendor_error, static_cast<OMX_U32>(OMX_ErrorVendorLibInit));
    EXPECT_TRUE(eos->data.empty());
    EXPECT_TRUE(d.pcm().empty());  // every later input dropped
    // The end is reported once on the output port, however many inputs follow the failed open.
    EXPECT_EQ(d.events(OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS), 1);
}

TEST_F(OmxAudioDecoder, StopsAtTheSixthFailureInARow)
{
    Demuxed adts = demux(root, test_media("aac.adts"));
    // The cases below index up to frame 25.
    ASSERT_GT(adts.frames.size(), 30u);
    struct {
        size_t failing;
        bool detect;
        bool ends;
    } cases[] = {{5, true, false}, {6, true, true}, {12, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failing << " failing frames, detection " << c.detect);
        Decoder d;
        d.configure(adts, c.detect);
        ASSERT_TRUE(d.start());
        std::vector<std::string> frames(adts.frames.begin(), adts.frames.begin() + 10);
        for (const std::string& bad : noise_frames(adts.frames, 10, c.failing))
            frames.push_back(bad);
        // The noisy frames take the place of the good ones, so the total stays 25: with five
        // failing it is 10 good, 5 noisy and 10 good, with twelve it is 10, 12 and 3.
        frames.insert(frames.end(), adts.frames.begin() + 10 + static_cast<long>(c.failing), adts.frames.begin() + 25);
        // Sent without an end-of-stream flag, so an end found in the log can only come from the
        // failures.
        d.feed(frames, false);
        // The cases that survive have no end of stream to wait for, so the returned inputs mark
        // the moment to look.
        ASSERT_TRUE(d.wait_inputs_back(frames.size()));
        const AppLogEntry* eos = d.eos();
        if (c.ends) {
            ASSERT_NE(eos, nullptr);
            EXPECT_EQ(eos->vendor_error, static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
        } else {
            EXPECT_EQ(eos, nullptr);
            // The good frames behind the failing ones are decoded.
            EXPECT_GE(d.pcm().size(), (25 - c.failing - 2) * 1024 * 4);
        }
    }
}

TEST_F(OmxAudioDecoder, ReturnsADecodeOnlyInputUndecoded)
{
    Demuxed wav = demux(root, test_media("pcm16.wav"));
    Decoder d;
    d.configure(wav, true);
    ASSERT_TRUE(d.start());
    ASSERT_TRUE(d.app.empty(0, wav.frames[0], OMX_BUFFERFLAG_DECODEONLY));
    ASSERT_TRUE(d.wait_inputs_back(1));
    EXPECT_TRUE(d.pcm().empty());
    d.feed({wav.frames[0]});
    ASSERT_TRUE(d.wait_eos());
    // PCM passes through at its own size, so exactly one frame's worth shows that the decode-only
    // input added nothing, even later.
    EXPECT_EQ(d.pcm().size(), wav.frames[0].size());
}

// Bounds of the decoder's buffers: input the accumulation cannot hold, and
// mono PCM that would not fit the output header once doubled, end the stream
// with a vendor error instead of being written past them.
TEST_F(OmxAudioDecoder, EndsTheStreamRatherThanOverrunItsBuffers)
{
    Demuxed wav = demux(root, test_media("pcm16.wav"));
    {
        Decoder d;
        d.configure(wav, true);
        // Has to come before start(), so that one input header can hold the 600000 bytes.
        d.app.buffer_size(0, 600000);
        ASSERT_TRUE(d.start());
        d.feed({std::string(600000, '\x11')}, false);
        ASSERT_TRUE(d.wait_eos());
        EXPECT_EQ(d.eos()->vendor_error, static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
        EXPECT_TRUE(d.pcm().empty());
    }
    Demuxed mono = demux(root, test_media("mono16.wav"));
    {
        Decoder d;
        d.configure(mono, true);
        ASSERT_TRUE(d.start());
        // One decode of this makes 204800 bytes: 409600 once doubled.
        d.feed({std::string(262144, '\x11')}, false);
        ASSERT_TRUE(d.wait_eos());
        EXPECT_EQ(d.eos()->vendor_error, static_cast<OMX_U32>(OMX_ErrorVendorDecodeFailed));
    }
    {
        // Smaller inputs of the same stream play.
        Decoder d;
        d.configure(mono, true);
        ASSERT_TRUE(d.start());
        d.feed({std::string(65536, '\x11'), std::string(65536, '\x11')});
        ASSERT_TRUE(d.wait_eos());
        EXPECT_EQ(d.eos()->vendor_error, 0u);
        // 131072 mono bytes go in and twice as many come out, which is 4 * 65536. As all bytes are
        // equal, it is the length that shows the doubling.
        EXPECT_EQ(d.pcm(), std::string(4 * 65536, '\x11'));
    }
}
