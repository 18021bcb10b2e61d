// The audio container's format detection and translation, and the two probes
// it relies on (ALAC movies, SACD images).
#include "common_api/cdk/src/container/audio/alac/alac_movie.h"
#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs cdmx_audio on small files written into the device root and judges it by the return codes
// and the stream information it gives. The fixture's open() writes the bytes, opens them and asks
// for the information only after a 0, so after a refusal info stays zeroed. No handle is passed:
// the open stream lives behind the entry, which is why TearDown closes it for the next test. The
// ALAC movie probe is tested apart from that entry, on movies put together from nested big-endian
// atoms, and the SACD probe gets only seek and read callbacks with an open file.
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
// The size field counts its own 8 header bytes: a body of 8 bytes gives an atom of size 16. The
// type must be four characters long, since its length is not checked and the size assumes it.
std::string atom(const char* type, const std::string& body) { return be32(static_cast<uint32_t>(8 + body.size())) + type + body; }

class AudioContainer : public DeviceRootTest {
protected:
    void SetUp() override
    {
        cdk_test_configure();
        cb = cdk_test_callbacks();
    }
    // Runs after refused opens and after tests that closed already; closing with nothing open
    // returns 0, so no test has to keep track.
    void TearDown() override { cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr); }
    int open(const std::string& bytes, const char* name = "/nand2/f.bin")
    {
        root.write(name, bytes);
        // Cleared first, so that a test cannot read the values of the file opened before.
        info = CDmxInfo{};
        int r = cdmx_audio(CDMX_OPEN, nullptr, const_cast<char*>(name), &cb);
        if (r == 0)
            cdmx_audio(CDMX_STREAM_INFO, nullptr, nullptr, &info);
        return r;
    }
    CdkCallbacks cb{};
    CDmxInfo info{};
};

// An ID3v2 tag of 10 + size bytes. The size is stored seven bits to a byte, highest first: 300
// becomes 0, 0, 2, 44 (2 * 128 + 44) and 1000 becomes 0, 0, 7, 104.
std::string id3(size_t size)
{
    // The length is given because the literal holds zero bytes, at which a plain conversion to
    // std::string would stop.
    std::string t("ID3\x03\0\0", 6);
    t.push_back(static_cast<char>((size >> 21) & 0x7F));
    t.push_back(static_cast<char>((size >> 14) & 0x7F));
    t.push_back(static_cast<char>((size >> 7) & 0x7F));
    t.push_back(static_cast<char>(size & 0x7F));
    return t + std::string(size, '\0');
}

TEST_F(AudioContainer, SignaturesChooseTheReaders)
{
    // The result tells two failures apart: -3 means a signature matched and its reader refused the
    // file, -1 that no format was recognised. Heads followed by zeros are therefore enough to show
    // which signatures are known, without a playable file for each.
    struct Case {
        const char* what;
        std::string head;
        int result;
    } cases[] = {
        // The DSF reader is built: a header of zeros is refused by it.
        {"DSF", std::string("DSDx") + std::string(60, '\0'), -3},
        {"DSDIFF", std::string("FRM8") + std::string(60, '\0'), -3},
        // The AIFF reader is built: a form of size 0 is refused by it, not unknown.
        {"AIFF", std::string("FORM\0\0\0\0AIFF", 12) + std::string(60, '\0'), -3},
        {"AIFC", std::string("FORM\0\0\0\0AIFC", 12) + std::string(60, '\0'), -3},
        // The lossless readers are built: a header of zeros fails their checks.
        {"ALAC", std::string("\0\0\0\x20" "ftypM4A ", 12) + std::string(60, '\0'), -3},
        {"TTA", std::string("TTA1") + std::string(60, '\0'), -3},
        // The TAK reader: metadata without stream information.
        {"TAK", std::string("tBaK") + std::string(60, '\0'), -3},
        {"WavPack", std::string("wvpk") + std::string(60, '\0'), -3},
        {"DSF behind ID3v2", id3(300) + "DSD " + std::string(60, '\0'), -3},
        {"nothing known", std::string(4000, '\x11'), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.head), c.result) << c.what;
    }
}

TEST_F(AudioContainer, SacdImagesAreFoundByTheirMasterToc)
{
    // The image ends 2048 bytes after the start of the master TOC, so the signature can be read
    // but no area follows it.
    std::string image(SACD_MTOC_OFFSET + 2048, '\0');
    std::memcpy(&image[SACD_MTOC_OFFSET], "SACDMTOC", 8);
    // Found, and refused by the SACD reader: no stereo area.
    EXPECT_EQ(open(image), -4);

    // Here the signature stands at the raw offset only; the probe has to miss at the first place
    // and go on to the second.
    std::string raw(SACD_MTOC_OFFSET_RAW + 100, '\0');
    std::memcpy(&raw[SACD_MTOC_OFFSET_RAW], "SACDMTOC", 8);
    root.write("/nand2/raw.iso", raw);
    root.write("/nand2/none.iso", std::string(SACD_MTOC_OFFSET_RAW + 100, '\0'));
    AudioDmxInit init{};
    init.cb.fseek_fn = cb.fseek_fn;
    init.cb.fread_fn = cb.fread_fn;
    FILE* f = cb.fopen_fn("/nand2/raw.iso", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(is_sacd_iso(&init, f), 1);
    // The probe leaves the file just behind the 8 signature bytes and does not rewind, so whoever
    // reads on has to seek first.
    EXPECT_EQ(cb.ftell_fn(f), SACD_MTOC_OFFSET_RAW + 8);
    cb.fclose_fn(f);
    f = cb.fopen_fn("/nand2/none.iso", "rb");
    EXPECT_EQ(is_sacd_iso(&init, f), 0);
    cb.fclose_fn(f);
    f = cb.fopen_fn("/nand2/f.bin", "rb");  // too short for either place
    root.write("/nand2/short.iso", "SACDMTOC");
    cb.fclose_fn(f);
    f = cb.fopen_fn("/nand2/short.iso", "rb");
    // The signature at byte 0 does not count: both places the probe looks at lie beyond the end of
    // this 8-byte file.
    EXPECT_EQ(is_sacd_iso(&init, f), 0);
    cb.fclose_fn(f);
}

TEST_F(AudioContainer, AWavBehindAnId3TagIsStillAWav)
{
    std::string wav = read_file(test_media("pcm16.wav"));
    ASSERT_EQ(open(id3(1000) + wav), 0);
    EXPECT_EQ(info.codec_tag, 1);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.vbr, 0);
    EXPECT_EQ(info.min_data_size, 0);
    // The total is the length of the whole file, tag included: 10 header bytes and 1000 of body in
    // front of the WAV.
    EXPECT_EQ(info.total_size, static_cast<int64_t>(wav.size() + 1010));
}

TEST_F(AudioContainer, TheEndOfTheStreamIsEndOfAudioFile)
{
    std::string wav = read_file(test_media("pcm16.wav"));
    ASSERT_EQ(open(wav), 0);
    uint8_t buf[16384];
    CDmxInput in{buf, sizeof buf, 2, 0};
    CDmxOutput out{};
    int r;
    int n = 0;
    // Any nonzero result ends the loop, so r is checked afterwards to be the end of the file and
    // not another error. The call that reports the end is not counted in n.
    while ((r = cdmx_audio(CDMX_NEXT_FRAME, nullptr, &in, &out)) == 0)
        ++n;
    EXPECT_EQ(r, -3);
    EXPECT_EQ(n, 44);
    // Reaching the end does not finish the stream: a seek back into it makes the next read
    // succeed. A seek beyond the end gives the same -3 as reading past it.
    AudioDmxSeek s{500, 1};
    EXPECT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, nullptr), 0);
    EXPECT_EQ(cdmx_audio(CDMX_NEXT_FRAME, nullptr, &in, &out), 0);
    s = {100000, 1};
    EXPECT_EQ(cdmx_audio(CDMX_SEEK, nullptr, &s, &out), -3);
    EXPECT_EQ(cdmx_audio(CDMX_SELECT_STREAM, nullptr, nullptr, nullptr), 0);
}

TEST_F(AudioContainer, TheTransportStreamProbeLooksOnlyAtTheStart)
{
    std::string adts = read_file(test_media("aac.adts"));
    // The probe's window ends at 16 + 10 * 1536 = 15376. A sync at byte 100 lies inside it, one at
    // 16000 is 624 bytes too late.
    ASSERT_EQ(open(std::string(100, '\0') + adts), 0);
    EXPECT_EQ(info.codec_tag, 0xAAC0);
    EXPECT_EQ(info.sample_rate, 44100);
    // Ten reads of 1536 bytes from byte 16 on do not reach a sync at 16000.
    EXPECT_EQ(open(std::string(16000, '\0') + adts), -1);
}

// A LOAS stream whose configuration names BSAC (object type 22).
std::string bsac_loas()
{
    // Writes fields highest bit first and adds a zero byte whenever the last one is full. The bits
    // 0, 0, 1 and six zeros give 0x20 and then one bit of the next byte.
    struct Bits {
        std::string out;
        int used = 0;
        void put(uint32_t v, int n)
        {
            for (int i = n - 1; i >= 0; --i) {
                if (used % 8 == 0)
                    out.push_back('\0');
                if ((v >> i) & 1)
                    out.back() = static_cast<char>(out.back() | (1 << (7 - used % 8)));
                ++used;
            }
        }
    };
    std::string stream;
    // Each frame carries the full configuration, as useSameStreamMux is 0. The fields before the
    // payload take 53 bits, so the payload is not byte-aligned; with its 80 bits the body is 133
    // bits, 17 bytes after padding.
    for (int f = 0; f < 12; ++f) {
        Bits b;
        b.put(0, 1);      // useSameStreamMux
        b.put(0, 1);      // audioMuxVersion
        b.put(1, 1);      // allStreamsSameTimeFraming
        b.put(0, 6);
        b.put(0, 4);
        b.put(0, 3);
        b.put(22, 5);     // BSAC
        b.put(4, 4);      // 44100
        b.put(2, 4);      // stereo
        b.put(0, 3);      // frameLength, dependsOnCore, extension
        b.put(0, 3);      // frameLengthType
        b.put(0xFF, 8);
        b.put(0, 1);
        b.put(0, 1);
        // Has to agree with the ten bytes written below. A value under 255 ends the length field
        // after one byte.
        b.put(10, 8);     // payload length
        for (int i = 0; i < 10; ++i)
            b.put(0x5A, 8);
        std::string body = b.out;
        // The 11-bit sync fills the first byte and the top three bits of the second; the other 13
        // bits are the body's length. For 17 bytes the header is 56 E0 11.
        stream += std::string{'\x56', static_cast<char>(0xE0 | (body.size() >> 8)), static_cast<char>(body.size() & 0xFF)} + body;
    }
    return stream;
}

TEST_F(AudioContainer, BsacStreamsGetTheirOwnTagAndNoDecoder)
{
    ASSERT_EQ(open(bsac_loas()), 0);
    EXPECT_EQ(info.codec_tag, 0xAAC1);
    EXPECT_EQ(get_audio_codec_type(info.codec_tag), 19);
    CdkCore* core = SOC_CDK_GetCoreAddr();
    // The stream can be demuxed but not decoded: init fails for type 19 and must leave no handle
    // behind in the core.
    EXPECT_LT(cdk_adec_init(core, &info, 19, 8), 0);
    EXPECT_EQ(core->decoder_handle, nullptr);
}

TEST_F(AudioContainer, ReopeningWithoutCloseForgetsTheOldStream)
{
    std::string wav = read_file(test_media("pcm16.wav"));
    ASSERT_EQ(open(wav, "/nand2/a.wav"), 0);
    // The second open takes the place of the first without an error, and one close is then enough;
    // the second close finds nothing open and still returns 0.
    ASSERT_EQ(open(wav, "/nand2/b.wav"), 0);
    EXPECT_EQ(cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cdmx_audio(CDMX_CLOSE, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cdmx_audio(CDMX_OPEN, nullptr, const_cast<char*>("/nand2/missing"), &cb), -1);
}

// ---- ALAC movies ---------------------------------------------------------------------
std::string alac_movie(const char* entry_format = "alac", bool moov_first = true, uint32_t hdlr_size = 33,
                       const char* chunk_table = "stco")
{
    std::string cookie = atom("alac", std::string(4, '\0') + std::string(24, '\x01'));
    // The fixed part of a sound sample entry is 36 bytes, its own size and format included; with
    // the 36-byte cookie atom the entry states 72. The rate is 16.16 fixed point, hence 44100
    // followed by a zero fraction.
    std::string entry = be32(static_cast<uint32_t>(36 + cookie.size())) + entry_format + std::string(6, '\0') + be16(1) +
                        be16(0) + be16(0) + be32(0) + be16(2) + be16(16) + be16(0) + be16(0) + be16(44100) + be16(0) + cookie;
    // The tables describe two samples of 100 bytes in one chunk, which is the 200-byte body of
    // mdat. A sample size of 0 in stsz says that the sizes are listed one by one.
    std::string stbl = atom("stsd", be32(0) + be32(1) + entry) + atom("stts", be32(0) + be32(1) + be32(2) + be32(4096)) +
                       atom("stsc", be32(0) + be32(0)) + atom("stsz", be32(0) + be32(0) + be32(2) + be32(100) + be32(100)) +
                       atom(chunk_table, be32(0) + be32(1) + be32(64));
    // hdlr_size includes the 8-byte header and must not be below 8, or the unsigned subtraction
    // wraps.
    std::string hdlr = atom("hdlr", std::string(hdlr_size - 8, '\0'));
    std::string mdia = atom("mdhd", be32(0) + be32(0) + be32(0) + be32(44100) + std::string(8, '\0')) + hdlr +
                       atom("minf", atom("smhd", std::string(8, '\0')) + atom("stbl", stbl));
    std::string moov = atom("moov", atom("mvhd", std::string(100, '\0')) +
                                        atom("trak", atom("tkhd", std::string(84, '\0')) + atom("mdia", mdia)));
    std::string ftyp = atom("ftyp", "M4A " + be32(0) + "M4A mp42isom");
    std::string mdat = atom("mdat", std::string(200, '\x33'));
    return moov_first ? ftyp + moov + mdat : ftyp + mdat + moov;
}

int probe_alac(DeviceRoot& root, const std::string& bytes)
{
    root.write("/nand2/m.m4a", bytes);
    FILE* f = SOC_fopen("/nand2/m.m4a", "rb");
    int r = isMP4_ALAC(f);
    SOC_fclose(f);
    return r;
}

TEST_F(DeviceRootTest, AlacProbeReadsTheSampleDescriptions)
{
    // Taking off 208 bytes removes mdat with its header. The cut at 150 falls inside trak's
    // header: ftyp is 28 bytes, moov's header ends at 36 and mvhd at 144. An atom of size 0 would
    // not move a walk forward, so the probe has to give up there.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"alac, moov first", alac_movie(), 1},
        {"alac, mdat first", alac_movie("alac", false), 1},
        {"mp4a", alac_movie("mp4a"), 0},
        {"hdlr of 1056 bytes", alac_movie("alac", true, 1056), 1},
        {"hdlr of 1057 bytes", alac_movie("alac", true, 1057), 0},
        {"co64 chunk table", alac_movie("alac", true, 33, "co64"), 0},
        {"no mdat", alac_movie().substr(0, alac_movie().size() - 208), 0},
        {"cut in the middle", alac_movie().substr(0, 150), 0},
        {"atom of size 0", atom("ftyp", "M4A " + be32(0)) + be32(0) + "free", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe_alac(root, c.bytes), c.result) << c.what;
    EXPECT_EQ(probe_alac(root, read_file(test_media("alac.m4a"))), 1);
    EXPECT_EQ(probe_alac(root, read_file(test_media("aac.m4a"))), 0);
    EXPECT_EQ(isMP4_ALAC(nullptr), 0);
}

}  // namespace
