// The WAV demuxer on hand-made RIFF files: chunk walk, read units, limits,
// damaged headers and seeking.
#include "common_api/cdk/src/container/audio/wav_dmx.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Emits the low byte first: 0x1234 becomes 34 12. The casts drop everything above bit 15, and the
// braces make a two-character string even when a byte is zero.
std::string le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The default of declared means the true size of body; another value writes a false size in front
// of the same bytes, which is how the tests build damaged files. UINT32_MAX itself therefore
// cannot be declared.
std::string chunk(const std::string& id, const std::string& body, uint32_t declared = UINT32_MAX)
{
    std::string c = id + le32(declared == UINT32_MAX ? static_cast<uint32_t>(body.size()) : declared) + body;
    // RIFF chunks start on even offsets, so an odd body gets a pad byte that its size field does
    // not count: "odd" gives size 3 but takes 8 + 3 + 1 = 12 bytes. The pad follows the real body
    // length, not the declared one.
    if (body.size() & 1)
        c += '\0';
    return c;
}
// Gives 16 bytes of format fields, then a two-byte extra-data length and the extra data. With no
// extra data the body is 18 bytes long and ends in a zero length.
std::string fmt_body(int tag, int ch, uint32_t rate, int bits, const std::string& extra = std::string(), bool with_cb = true)
{
    // Bits are rounded up to whole bytes per channel, so 24-bit stereo gives 6 and 4-bit stereo
    // gives 2. Zero bits or zero channels give an align of 0, and with it a byte rate of 0.
    uint32_t align = static_cast<uint32_t>(ch * ((bits + 7) / 8));
    std::string b = le16(tag) + le16(ch) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    if (with_cb)
        b += le16(static_cast<uint32_t>(extra.size())) + extra;
    return b;
}
// The size field counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and the size
// itself.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

// Holds one demuxer handle per test. open() closes the previous handle first, so a test can go
// through many files, and TearDown closes whatever is left even when an assertion ended the test
// early.
class WavDemuxer : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cb = cdk_test_callbacks();
        // These two flags are globals that outlive a handle, so without the reset a value from an
        // earlier test would show up in this one.
        g_kq_wav_isFloat = 0;
        g_kq_wav_is32bitPCM = 0;
    }
    void TearDown() override { close(); }
    int open(const std::string& bytes)
    {
        close();
        root.write("/nand2/t.wav", bytes);
        init = audio_dmx_test_init("/nand2/t.wav", cb);
        // Cleared on each open so that figures from the previous file cannot satisfy a check on
        // this one.
        info = AudioDmxInfo{};
        return SOC_WAV_DMX(AUDIO_DMX_OPEN, &handle, &init, &info);
    }
    // Can be called at any time, since a null handle skips the call. It also checks that the
    // demuxer set the handle back to null, both after a close and after a refused open.
    void close()
    {
        if (handle != nullptr) {
            EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr), 0);
        }
        EXPECT_EQ(handle, nullptr);
    }
    CdkCallbacks cb{};
    AudioDmxInit init{};
    AudioDmxInfo info{};
    void* handle = nullptr;
};

// 32-bit stereo, integer or float, is reported as 24 bits with the matching global flag set, while
// three channels stay at 32 bits with both flags 0. The rate rows stand on both sides of the
// limits: 8000 and 384000 pass, 7999 and 384001 give -4.
TEST_F(WavDemuxer, FormatsAndTheirReportedBits)
{
    struct Case {
        const char* what;
        std::string fmt;
        int result, bits, is_float, is_32;
    } cases[] = {
        {"16-bit", fmt_body(1, 2, 44100, 16), 0, 16, 0, 0},
        {"14-byte fmt", fmt_body(1, 2, 44100, 16).substr(0, 14), 0, 16, 0, 0},
        {"float stereo", fmt_body(3, 2, 44100, 32), 0, 24, 1, 0},
        {"float 3 channels", fmt_body(3, 3, 44100, 32), 0, 32, 0, 0},
        {"32-bit stereo", fmt_body(1, 2, 44100, 32), 0, 24, 0, 1},
        {"32-bit 3 channels", fmt_body(1, 3, 44100, 32), 0, 32, 0, 0},
        {"extensible float",
         fmt_body(0xFFFE, 2, 48000, 32,
                  le16(32) + le32(3) + std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16)),
         0, 24, 1, 0},
        {"extensible 32-bit",
         fmt_body(0xFFFE, 2, 48000, 32,
                  le16(32) + le32(3) + std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16)),
         0, 24, 0, 1},
        {"rate 8000", fmt_body(1, 1, 8000, 16), 0, 16, 0, 0},
        {"rate 384000", fmt_body(1, 2, 384000, 24), 0, 24, 0, 0},
        {"rate 7999", fmt_body(1, 1, 7999, 16), -4, 0, 0, 0},
        {"rate 384001", fmt_body(1, 2, 384001, 16), -4, 0, 0, 0},
        {"no channels", fmt_body(1, 0, 44100, 16), -4, 0, 0, 0},
        {"no rate", fmt_body(1, 2, 0, 16), -4, 0, 0, 0},
        {"4-bit ADPCM", fmt_body(17, 2, 44100, 4, le16(1017)), -4, 0, 0, 0},
        {"huge unit", fmt_body(1, 65535, 44100, 65535), -4, 0, 0, 0},
        {"ADPCM without channels", fmt_body(2, 0, 44100, 0), -4, 0, 0, 0},
        {"MPEG without its extra data", fmt_body(85, 2, 44100, 0, "ab"), -4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test and not once per row, so the flags have to be cleared here as
        // well.
        g_kq_wav_isFloat = g_kq_wav_is32bitPCM = 0;
        int r = open(riff(chunk("fmt ", c.fmt) + chunk("data", std::string(8192, '\x01'))));
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 0) {
            EXPECT_EQ(info.bits_per_sample, c.bits) << c.what;
            // Up to 18 bytes there is no room for extra data, and the size test comes first so
            // that fmt[16] is not read past the 14-byte body. The extensible rows carry 2 + 4 + 16
            // = 22 extra bytes and must report a nonzero size.
            EXPECT_EQ(info.extra_size == 0, c.fmt.size() <= 18 || c.fmt[16] == 0) << c.what;
        }
        // Checked for refused rows too: a file that is not opened must leave both flags at 0.
        EXPECT_EQ(g_kq_wav_isFloat.load(), c.is_float) << c.what;
        EXPECT_EQ(g_kq_wav_is32bitPCM.load(), c.is_32) << c.what;
        close();
    }
}

TEST_F(WavDemuxer, UnitsCarryTheClockAtTheirEnd)
{
    // Two full units of 1024 stereo 16-bit samples, 4096 bytes each, and a rest of 100 bytes, or
    // 25 samples.
    std::string data(1024 * 4 * 2 + 100, '\x05');
    ASSERT_EQ(open(riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)) + chunk("data", data))), 0);
    EXPECT_EQ(info.codec_tag, 1);
    EXPECT_EQ(info.bitrate, 44100 * 4 * 8);
    // 8292 bytes are 2073 samples, and 2073 * 1000 / 44100 is 47 after truncation.
    EXPECT_EQ(info.duration, 47);
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.length, 4096);
    // The stamp is the end of the unit just read: 1024 * 1000 / 44100 = 23. The next is worked out
    // from 2048 samples and gives 46, so rounding does not add up from unit to unit.
    EXPECT_EQ(out.timestamp, 23);
    EXPECT_EQ(out.last_frame, 0);
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.timestamp, 46);
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.length, 100);
    EXPECT_EQ(out.timestamp, 69);  // a short last unit still counts 1024 samples
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), -1);
}

// Several bodies have odd lengths ("abc", "odd", "Title", "x"). A walk that forgot a pad byte
// would read the next chunk id one byte off and miss the format or the data.
TEST_F(WavDemuxer, ChunkWalkSkipsListsAndPadBytes)
{
    std::string info_list = "INFO" + chunk("INAM", "Title") + chunk("IART", std::string(40, 'a')) + chunk("ICMT", "x");
    std::string other_list = "adtl" + chunk("labl", "abc");
    std::string bytes = riff(chunk("LIST", other_list) + chunk("junk", "odd") + chunk("LIST", info_list) +
                             chunk("fmt ", fmt_body(1, 1, 22050, 16)) + chunk("data", std::string(2048, '\x07')));
    ASSERT_EQ(open(bytes), 0);
    EXPECT_EQ(info.sample_rate, 22050);
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    // 2048 bytes of 16-bit mono are 1024 samples, exactly one unit.
    EXPECT_EQ(out.length, 2048);
    EXPECT_EQ(static_cast<uint8_t>(out.data[0]), 7);
}

// Most rows give -3. The two that give -1 have a fmt or LIST chunk whose declared size runs past
// the end of the file: the fmt body holds 18 bytes but claims 40.
TEST_F(WavDemuxer, DamagedHeadersAreRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"not RIFF", "RIFX" + le32(4) + "WAVE", -3},
        {"too short", "RIFF", -3},
        {"no data chunk", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16))), -3},
        {"fmt too small", riff(chunk("fmt ", "abcdefgh") + chunk("data", "xx")), -3},
        {"fmt larger than the buffer", riff(chunk("fmt ", std::string(5000, '\0')) + chunk("data", "xx")), -3},
        {"fmt cut short", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16), 40)), -1},
        {"chunk beyond the file", riff(chunk("junk", "abcd", 0x7FFFFFF0)), -3},
        {"LIST cut short", riff("LIST" + le32(64) + "INFO" + "INAM" + le32(40) + "abc"), -1},
    };
    for (const Case& c : cases) {
        // Captured anew for each row, so the comparison below is against the output of this open
        // alone and fails on any additional text.
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(c.bytes), c.result) << c.what;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle, nullptr) << c.what;
        // One whole line, so that the next diagnostic starts on its own.
        std::string line = "open_error: ret = " + std::to_string(c.result) + "\n";
        EXPECT_EQ(said, line) << c.what;
    }
}

TEST_F(WavDemuxer, LengthsFromTheFileAreCheckedAgainstIt)
{
    // A data chunk that claims far more than the file holds, and extra data
    // that claims more than its chunk.
    std::string fmt = fmt_body(1, 2, 44100, 16) + "ab";
    // Overwrites the extra-data length at offset 16 with 0x7FFF, or 32767, although only the two
    // bytes "ab" follow it. The expected extra size is therefore 2.
    fmt[16] = '\xFF';
    fmt[17] = '\x7F';
    ASSERT_EQ(open(riff(chunk("fmt ", fmt) + chunk("data", std::string(4096, '\x02'), 0xFFFFFF00))), 0);
    EXPECT_EQ(info.extra_size, 2);
    // Worked out from the 4096 bytes present, which are 1024 samples or 23 ms, and not from the
    // declared 0xFFFFFF00.
    EXPECT_EQ(info.duration, 23);
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.length, 4096);
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), -1);
}

TEST_F(WavDemuxer, MpegInWaveUsesItsBlockSize)
{
    std::string extra = le16(1) + le32(2) + le16(1) + le16(1) + le16(1393);  // nBlockSize 1: computed
    // Written out by hand because fmt_body derives the byte rate from the bits, and zero bits
    // would make it 0. The unit length below needs the 16000 bytes per second given here.
    std::string fmt = le16(85) + le16(2) + le32(44100) + le32(16000) + le16(1) + le16(0) + le16(12) + extra;
    ASSERT_EQ(open(riff(chunk("fmt ", fmt) + chunk("data", std::string(4000, '\x03')))), 0);
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    // One MPEG frame of 1152 samples: 16000 * 1152 / 44100 = 417 bytes, and 1152 samples end at 26
    // ms.
    EXPECT_EQ(out.length, 16000 * 1152 / 44100);
    EXPECT_EQ(out.timestamp, 26);
}

// The file lasts 2000 ms. A seek goes down to the start of the unit that holds the target, and
// lead_samples tells how many samples lie between that start and the target.
TEST_F(WavDemuxer, SeeksByWholeUnits)
{
    ASSERT_EQ(open(riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)) + chunk("data", std::string(44100 * 4 * 2, '\0')))), 0);
    AudioDmxSeek s{1000, 1};
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &s, &out), 0);
    // 1000 ms is sample 44100, which lies in unit 43; that unit starts at sample 44032, or 998 ms.
    EXPECT_EQ(out.timestamp, 43 * 1024 * 1000 / 44100);
    // The unit reached starts 68 samples before the target's sample, 44100.
    EXPECT_EQ(out.lead_samples, 44100 - 43 * 1024);
    s = {500, 0};  // relative: from 998 ms to 1498, sample 66061
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &s, &out), 0);
    EXPECT_EQ(out.timestamp, 64 * 1024 * 1000 / 44100);
    EXPECT_EQ(out.lead_samples, 66061 - 64 * 1024);
    // A target past the end fails, whereas the negative one below is taken as the start of the
    // data.
    s = {5000, 1};
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &s, &out), -1);
    s = {-300, 1};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &s, &out), 0);
    EXPECT_EQ(out.timestamp, 0);
    EXPECT_EQ(out.lead_samples, 0);
}

TEST_F(WavDemuxer, DataBeyondTwoGigabytesIsReachedWithSixtyFourBitOffsets)
{
    // A sparse file: a 3 GiB chunk in front of the samples.
    const uint32_t gap = 3u << 30;
    // The junk header declares 3 GiB, but no body is written here. The gap is an even number, so
    // no pad byte is due after it.
    std::string head = "RIFF" + le32(0xFFFFFFF0) + "WAVE" + chunk("fmt ", fmt_body(1, 2, 44100, 16)) + "junk" + le32(gap);
    std::string tail = chunk("data", std::string(4096, '\x09'));
    std::string host = root.host("/nand2/big.wav");
    root.write("/nand2/big.wav", head);
    // "r+b" keeps the header already written. Seeking past the end and writing there leaves a hole
    // that reads as zeros, so the file need not take 3 GiB on disk.
    FILE* f = std::fopen(host.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::fseeko(f, static_cast<off_t>(head.size()) + gap, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
    init = audio_dmx_test_init("/nand2/big.wav", cb);
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_OPEN, &handle, &init, &info), 0);
    EXPECT_EQ(info.file_size, INT32_MAX);  // the 32-bit field cannot hold it
    AudioDmxOutput out{};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.length, 4096);
    EXPECT_EQ(out.data[100], 9);
    // Going back to the start makes the demuxer work out the far data offset a second time, after
    // the first read has moved on.
    AudioDmxSeek s{0, 1};
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &s, &out), 0);
    ASSERT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out), 0);
    EXPECT_EQ(out.data[0], 9);
}

// A null handle gives -3 for reading, closing and an unknown operation alike, and so does opening
// a file that does not exist.
TEST_F(WavDemuxer, OperationsWithoutAFileFail)
{
    void* none = nullptr;
    AudioDmxOutput out{};
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, &none, nullptr, &out), -3);
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_CLOSE, &none, nullptr, nullptr), -3);
    EXPECT_EQ(SOC_WAV_DMX(9, &none, nullptr, nullptr), -3);
    AudioDmxInit missing = audio_dmx_test_init("/nand2/none.wav", cb);
    EXPECT_EQ(SOC_WAV_DMX(AUDIO_DMX_OPEN, &none, &missing, &info), -3);
}

}  // namespace
