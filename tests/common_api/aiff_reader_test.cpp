// The AIFF and AIFC reader on hand-made files: the word conversion of every
// codec, the header rules, the chunk walk, the SSND offset and the seek.
#include "common_api/cdk/src/container/audio/aiff/aiff_reader.h"
#include "tests/support/aiff_files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the four bytes of an fl32 sample: 0.5f has the bits 0x3F000000 and becomes 3F 00 00 00.
std::string f32be(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return be32(u);
}

// The reader's functions take no handle, so its state is shared by the whole program: one file is
// open at a time, and TearDown closes it to keep a test from seeing the file of the one before.
class AiffReader : public DeviceRootTest {
protected:
    void TearDown() override { KQ_AIFF_ReadClose(); }
    int open(const std::string& bytes)
    {
        root.write("/nand2/t.aif", bytes);
        return KQ_AIFF_ReadOpen("/nand2/t.aif");
    }
    std::vector<int32_t> read(int points)
    {
        // The buffer has at least one element, so data() is usable even for a request of 0 points.
        // The 0x5555 filling makes a word the reader counted but did not write show up in a
        // comparison.
        std::vector<int32_t> w(static_cast<size_t>(points > 0 ? points : 1), 0x5555);
        int n = KQ_AIFF_ReadSamples32Bit(w.data(), points);
        // An error and the end of the data both come back as an empty vector; tests that must tell
        // -1 from 0 call the reader directly.
        w.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return w;
    }
};

TEST_F(AiffReader, EveryCodecDeliversItsSamplesAsWords)
{
    // 2^-40 is far below 2^-31, the smallest step of a 32-bit word, so it must truncate to 0.
    const float tiny = std::ldexp(1.0f, -40);
    // Samples under 32 bits are aligned to the top of 24 bits and sign-extended: 0x1234 gives
    // 0x00123400, 0xFEDC gives 0xFFFEDC00. Floats are scaled by 2^31, so -1.0 is exactly
    // INT32_MIN, while 1.0 has no int32_t of its own and clips to INT32_MAX. Sounds containing a
    // zero byte are given with their length, since a plain literal would end there. The last field
    // is the reported sample size, 14 for mu-law and 13 for A-law although both store 8 bits.
    struct Case {
        const char* name;
        AiffLayout layout;
        std::vector<int32_t> words;
        uint32_t bits;
    } cases[] = {
        {"16-bit big-endian", AiffLayout().with_sound("\x12\x34\xFE\xDC"), {0x00123400, static_cast<int32_t>(0xFFFEDC00)}, 16},
        {"24-bit", AiffLayout().with_channels(1).with_bits(24).with_sound(std::string("\x80\x00\x01\x7F\xFF\xFF", 6)),
         {static_cast<int32_t>(0xFF800001), 0x007FFFFF}, 24},
        {"8-bit signed", AiffLayout().with_channels(1).with_bits(8).with_sound("\x80\x7F"), {static_cast<int32_t>(0xFF800000), 0x7F0000}, 8},
        {"20-bit in 3 bytes", AiffLayout().with_channels(1).with_bits(20).with_sound("\x12\x34\x50"), {0x123450}, 20},
        {"32-bit copied", AiffLayout().with_channels(1).with_bits(32).with_sound(std::string("\x80\x00\x00\x01", 4)), {static_cast<int32_t>(0x80000001)}, 32},
        {"sowt little-endian", AiffLayout().with_compression("sowt").with_sound("\x34\x12\xDC\xFE"),
         {0x00123400, static_cast<int32_t>(0xFFFEDC00)}, 16},
        {"twos", AiffLayout().with_compression("twos").with_sound("\x12\x34\xFE\xDC"), {0x00123400, static_cast<int32_t>(0xFFFEDC00)}, 16},
        {"lpcm", AiffLayout().with_compression("lpcm").with_sound("\x12\x34\xFE\xDC"), {0x00123400, static_cast<int32_t>(0xFFFEDC00)}, 16},
        {"AIFC with a short COMM", AiffLayout().with_form_type("AIFC").with_sound("\x12\x34\xFE\xDC"),
         {0x00123400, static_cast<int32_t>(0xFFFEDC00)}, 16},
        {"fl32 on the grid", AiffLayout().with_bits(32).with_compression("fl32").with_sound(f32be(0.5f) + f32be(-1.0f)),
         {0x40000000, INT32_MIN}, 32},
        {"FL32 one and off the grid", AiffLayout().with_bits(32).with_compression("FL32").with_sound(f32be(1.0f) + f32be(-0.3f)),
         {INT32_MAX, -static_cast<int32_t>(0.3f * 2147483648.0)}, 32},
        {"fl32 beyond the range clips",
         AiffLayout().with_channels(1).with_bits(32).with_compression("fl32").with_sound(f32be(1.5f) + f32be(-1.5f) + f32be(INFINITY) + f32be(-INFINITY)),
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, 32},
        {"fl32 NaN, zeros, denormal and tiny give 0",
         AiffLayout().with_channels(1).with_bits(32).with_compression("fl32").with_sound(f32be(NAN) + f32be(-0.0f) + f32be(0.0f) + f32be(1e-40f) + f32be(tiny)),
         {0, 0, 0, 0, 0}, 32},
        {"mu-law", AiffLayout().with_channels(1).with_bits(8).with_compression("ulaw").with_sound(std::string("\xFF\x00\x80\x7F", 4)),
         {0, -32124 * 256, 32124 * 256, 0}, 14},
        {"A-law", AiffLayout().with_channels(1).with_bits(8).with_compression("ALAW").with_sound("\xD5\x55\x2A\xAA"),
         {8 * 256, -8 * 256, -32256 * 256, 32256 * 256}, 13},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open(make_aiff(c.layout)), 0) << c.name;
        uint32_t bits = 0;
        // A null pointer leaves out a value the caller does not want; success is 1 here, not 0 as
        // for the open.
        EXPECT_EQ(KQ_AIFF_GetAudioFormat(nullptr, nullptr, nullptr, &bits, nullptr), 1);
        EXPECT_EQ(bits, c.bits) << c.name;
        int points = static_cast<int>(c.words.size());
        EXPECT_EQ(read(points), c.words) << c.name;
        // A second read of the same size finds nothing, which shows that the first one consumed
        // exactly the sound data.
        EXPECT_TRUE(read(points).empty()) << c.name << ": then the end";
    }
}

TEST_F(AiffReader, G711TablesHoldTheItuExpansion)
{
    // Every code in one file per law; the words are the 16-bit expansion x 256.
    std::string codes;
    for (int i = 0; i < 256; ++i)
        codes.push_back(static_cast<char>(i));
    // The bytes 0 to 255 in order make the word at index i the expansion of code i.
    for (const char* law : {"ulaw", "alaw"}) {
        ASSERT_EQ(open(make_aiff(AiffLayout().with_channels(1).with_bits(8).with_compression(law).with_sound(codes))), 0);
        std::vector<int32_t> w = read(256);
        ASSERT_EQ(w.size(), 256u);
        int32_t max = 0;
        for (int i = 0; i < 256; ++i) {
            // A remainder would mean that low bits were set that a 16-bit value times 256 cannot
            // have.
            EXPECT_EQ(w[i] % 256, 0);
            max = std::max(max, std::abs(w[i] / 256));
        }
        // The two laws peak at different values, so a mix-up of their tables would show here.
        EXPECT_EQ(max, std::string(law) == "ulaw" ? 32124 : 32256) << law;
    }
}

TEST_F(AiffReader, SampleRateFromTheExtendedFloat)
{
    // The exponent 0x400E less the bias 16383 is 15, so the top mantissa bit counts 2^15 and the
    // leading 16 bits, 0xAC44, read directly as 44100.
    EXPECT_EQ(extended80(44100), std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10)) << "as sox writes it";
    // A rate that is negative, below 1, infinite or too large for 32 bits is reported as 0, and a
    // fraction is cut off. 4294967295 is the largest that passes; 2^32 already gives 0.
    struct Case {
        std::string bytes;
        uint32_t rate;
    } cases[] = {
        {extended80(44100), 44100},
        {extended80(384000), 384000},
        {extended80(4294967295u), 4294967295u},
        {std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10), 0},  // infinity
        {std::string("\xFF\xFF\x80\0\0\0\0\0\0\0", 10), 0},  // minus infinity
        {extended80(uint64_t{1} << 32), 0},
        {std::string("\x40\x3E\x80\0\0\0\0\0\0\0", 10), 0},  // 2^63
        {std::string("\x3F\xFE\x80\0\0\0\0\0\0\0", 10), 0},  // 0.5
        {std::string("\xC0\x0E\xAC\x44\0\0\0\0\0\0", 10), 0},  // -44100
        {std::string(10, '\0'), 0},
        {std::string("\x40\x0D\xFF\xFF\xF8\0\0\0\0\0", 10), 32767},  // 32767.97 truncated
    };
    for (const Case& c : cases) {
        // The open succeeds even where the rate comes out as 0; turning such a file down is left
        // to the caller.
        ASSERT_EQ(open(make_aiff(AiffLayout().with_rate(c.bytes).with_sound(std::string(4, '\0')))), 0);
        // Starts at 1 so that an expected 0 must have been written by the call.
        uint32_t rate = 1;
        EXPECT_EQ(KQ_AIFF_GetAudioFormat(nullptr, nullptr, &rate, nullptr, nullptr), 1);
        EXPECT_EQ(rate, c.rate);
    }
}

TEST_F(AiffReader, HeadersThatAreRefused)
{
    // The variants are copies of this file with one field changed: the name at byte 0, the size at
    // 4, the form type at 8.
    std::string good = make_aiff(AiffLayout().with_sound(std::string(4, '\0')));
    std::string no_form = good;
    no_form[0] = 'X';
    std::string zero_size = good;
    zero_size.replace(4, 4, be32(0));
    std::string wave = good;
    wave.replace(8, 4, "WAVE");
    // COMM needs 18 bytes: 2 for channels, 4 for frames, 2 for bits and 10 for the rate. This one
    // stops one byte short of the rate's end.
    std::string short_comm = "FORM" + be32(30) + "AIFF" + iff_chunk("COMM", std::string(17, '\x01'));
    std::string no_comm = "FORM" + be32(30) + "AIFF" + iff_chunk("SSND", std::string(12, '\0'));
    struct Case {
        const char* name;
        std::string bytes;
        // Set where the compression type is what gets the file refused; such a file prints a line,
        // while a broken structure is refused silently. "none" in lower case counts as unknown.
        bool message;
    } cases[] = {
        {"no FORM", no_form, false},
        {"form size 0", zero_size, false},
        {"form type WAVE", wave, false},
        {"COMM under 18 bytes", short_comm, false},
        {"no COMM", no_comm, false},
        {"header only", good.substr(0, 11), false},
        {"ima4", make_aiff(AiffLayout().with_compression("ima4").with_sound(std::string(4, '\0'))), true},
        {"fl64", make_aiff(AiffLayout().with_compression("fl64").with_sound(std::string(4, '\0'))), true},
        {"lower-case none", make_aiff(AiffLayout().with_compression("none").with_sound(std::string(4, '\0'))), true},
    };
    for (const Case& c : cases) {
        std::string out = captured_stdout([&] { EXPECT_EQ(open(c.bytes), -1) << c.name; });
        EXPECT_EQ(out, c.message ? "init_aifx audioFormat AUDIO_FORMAT_UNKNOWN\n" : "") << c.name;
        // After a failed open the reader must behave as closed. Each call answers -1, and the read
        // does so without touching its null buffer.
        EXPECT_EQ(KQ_AIFF_GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr), -1) << c.name;
        EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(nullptr, 2), -1);
        EXPECT_EQ(KQ_AIFF_Seek(0), -1);
    }
    EXPECT_EQ(KQ_AIFF_ReadOpen("/nand2/missing.aif"), -1);
}

TEST_F(AiffReader, ChunksAreFoundInAnyOrderAndTheWalkStaysInsideTheFile)
{
    std::string pcm = "\x12\x34\xFE\xDC";
    std::vector<int32_t> words = {0x00123400, static_cast<int32_t>(0xFFFEDC00)};
    std::string odd = iff_chunk("ANNO", "odd");  // 3 bytes and a pad byte
    // A file opens as soon as COMM is found, so a huge chunk in front of COMM makes the open fail,
    // while one between COMM and SSND lets it succeed with nothing to read. The sizes are chosen
    // to overflow: in 32 bits, 0xFFFFFFFE plus the 8 header bytes is 6, a step that would land
    // inside the same chunk. The 12 + 26 bytes kept there are the FORM header and the whole COMM
    // chunk.
    struct Case {
        const char* name;
        std::string bytes;
        int open;
        bool reads;
    } cases[] = {
        {"SSND before COMM", make_aiff(AiffLayout().with_sound(pcm).with_ssnd_first(true)), 0, true},
        {"odd chunks before both", make_aiff(AiffLayout().with_sound(pcm).with_before(std::vector<std::string>{odd, iff_chunk("NAME", "T")})), 0, true},
        {"odd chunks before SSND first", make_aiff(AiffLayout().with_sound(pcm).with_ssnd_first(true).with_before(std::vector<std::string>{odd})), 0, true},
        {"chunks after SSND", make_aiff(AiffLayout().with_sound(pcm).with_after(std::vector<std::string>{iff_chunk("ID3 ", std::string(33, 'x'))})), 0, true},
        // A size reaching past the end hides what follows, never loops.
        {"huge chunk before COMM", make_aiff(AiffLayout().with_sound(pcm).with_before(std::vector<std::string>{"JUNK" + be32(0xFFFFFFFF)})), -1, false},
        {"huge chunk before SSND",
         make_aiff(AiffLayout().with_sound(pcm).with_ssnd_first(false)).substr(0, 12 + 26) + "JUNK" + be32(0xFFFFFFFE) +
             iff_chunk("SSND", std::string(8, '\0') + pcm),
         0, false},
        {"zero-size chunks", make_aiff(AiffLayout().with_sound(pcm).with_before(std::vector<std::string>{iff_chunk("AAAA", ""), iff_chunk("BBBB", "")})), 0,
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.bytes), c.open) << c.name;
        if (c.open != 0)
            continue;
        // The walk has to arrive at the right byte, not merely at some SSND, for these words to
        // come out.
        EXPECT_EQ(read(2), c.reads ? words : std::vector<int32_t>{}) << c.name;
    }
}

TEST_F(AiffReader, SsndOffsetIsSkippedOrLeavesNoSound)
{
    std::string pcm = "\x12\x34\xFE\xDC";
    std::vector<int32_t> words = {0x00123400, static_cast<int32_t>(0xFFFEDC00)};
    // Puts filler bytes in front of the samples and then overwrites the offset field, 8 bytes into
    // the chunk behind its name and size. Offset and filler are separate, so an offset can point
    // past data that is not there: 5 against 4 bytes of sound.
    auto with_offset = [&](uint32_t offset, uint32_t filler) {
        std::string f = make_aiff(AiffLayout().with_sound(std::string(filler, '\x5A') + pcm));
        size_t at = f.find("SSND") + 8;
        f.replace(at, 4, be32(offset));
        return f;
    };
    // An SSND chunk under 8 bytes cannot hold its offset and block size and counts as absent, so
    // seeking gives -1. A chunk that is there but has nothing left behind the offset gives 0. The
    // file opens in both cases.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int32_t> words;
        int seek;  // to frame 0: 1 moved, 0 no sound data, -1 no SSND to prepare from
    } cases[] = {
        {"offset 0", with_offset(0, 0), words, 1},
        {"offset 6 skipped", with_offset(6, 6), words, 1},
        {"offset of the whole data", with_offset(4, 0), {}, 0},
        // Past the chunk's data: no sound, rather than the chunks behind it.
        {"offset past the chunk", with_offset(5, 0), {}, 0},
        {"offset 0x7FFFFFFF", with_offset(0x7FFFFFFF, 0), {}, 0},
        {"offset 2^31", with_offset(0x80000000u, 0), {}, 0},
        {"offset 0xFFFFFFFF", with_offset(0xFFFFFFFFu, 0), {}, 0},
        {"no SSND", "FORM" + be32(30) + "AIFF" + iff_chunk("COMM", be16(2) + be32(1) + be16(16) + extended80(44100)), {}, -1},
        {"SSND of 7 bytes", "FORM" + be32(45) + "AIFF" +
                                iff_chunk("COMM", be16(2) + be32(1) + be16(16) + extended80(44100)) +
                                iff_chunk("SSND", std::string(7, '\0')),
         {},
         -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open(c.bytes), 0) << c.name;
        EXPECT_EQ(read(2), c.words) << c.name;
        EXPECT_TRUE(read(2).empty()) << c.name;
        // The reads before have already reached the end, so a result of 1 means a real move back.
        EXPECT_EQ(KQ_AIFF_Seek(0), c.seek) << c.name;
    }
}

TEST_F(AiffReader, ReadsAreWholeFramesAndTruncationEndsThem)
{
    ASSERT_EQ(open(counting_aiff(1000, 44100)), 0);
    // An odd number of points would split a stereo frame, so the request is refused as a whole.
    // The check on the first four words below shows that it consumed nothing.
    EXPECT_TRUE(read(441).empty()) << "441 points on a stereo file";
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(nullptr, 0), -1);
    int32_t w[8];
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(w, -2), -1);
    std::vector<int32_t> first = read(4);
    // In the counting file the left sample is the frame number and the right one its negative, so
    // frame 1 is 256 and -256.
    EXPECT_EQ(first, (std::vector<int32_t>{0, 0, 256, -256})) << "nothing was read before";

    // Cut inside a sample: the whole request fails. On a sample boundary:
    // what is there, then the end.
    std::string file = counting_aiff(4, 44100);
    // 4 stereo frames are 16 bytes of sound, and cutting one leaves 7 whole samples and a single
    // byte. The first 4 points are intact; the next 4 reach into the cut sample.
    ASSERT_EQ(open(file.substr(0, file.size() - 1)), 0);
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(w, 4), 4);
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(w, 4), -1);
    // 12 bytes are left, so a request for 8 points returns the 6 that exist, and the next one
    // returns 0, the plain end, not -1.
    ASSERT_EQ(open(file.substr(0, file.size() - 4)), 0);
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(w, 8), 6);
    EXPECT_EQ(KQ_AIFF_ReadSamples32Bit(w, 8), 0);
}

TEST_F(AiffReader, SeekMovesByFramesOrStaysAtTheStart)
{
    std::string frames3;
    // Byte i has the value i * 16, so the frames differ: frame 5 is 80, or 80 * 65536 as an 8-bit
    // sample in a 24-bit word.
    for (int i = 0; i < 8; ++i)
        frames3 += std::string(1, static_cast<char>(i * 16));
    struct Case {
        const char* name;
        AiffLayout layout;
        int32_t frame5_word;  // first word of frame 5 (mono)
    } cases[] = {
        {"PCM", AiffLayout().with_channels(1).with_bits(8).with_sound(frames3), 80 * 65536},
        {"mu-law", AiffLayout().with_channels(1).with_bits(8).with_compression("ulaw").with_sound(frames3), 0},
        {"float",
         AiffLayout().with_channels(1).with_bits(32).with_compression("fl32").with_sound(f32be(0) + f32be(0) + f32be(0) + f32be(0) + f32be(0) + f32be(0.25f) + f32be(0) + f32be(0)),
         0x20000000},
    };
    for (Case& c : cases) {
        ASSERT_EQ(open(make_aiff(c.layout)), 0) << c.name;
        // Besides recording the first word, this read moves the reader off the start, so the seek
        // below must count from the start of the data and not from where the reader stands.
        std::vector<int32_t> start = read(1);
        int32_t expected = c.frame5_word;
        // The expected mu-law word is not written out: a second file begins with the sixth byte,
        // and its first word is what a seek to frame 5 must find. Opening it replaces the file
        // under test, which is why that one is opened and read again.
        if (std::string(c.name) == "mu-law") {
            ASSERT_EQ(open(make_aiff(AiffLayout().with_channels(1).with_bits(8).with_compression("ulaw").with_sound(frames3.substr(5)))), 0);
            expected = read(1).at(0);
            ASSERT_EQ(open(make_aiff(c.layout)), 0);
            start = read(1);
        }
        // Frames are turned into bytes by the stored size: frame 5 is byte 5 for the 8-bit cases
        // but byte 20 for the float one.
        EXPECT_EQ(KQ_AIFF_Seek(5), 1) << c.name;
        EXPECT_EQ(read(1), std::vector<int32_t>{expected}) << c.name;
        // There are 8 frames, so 8 is the first number with no frame behind it. The 0 tells the
        // caller that the position was not reached, since the next read would deliver the start.
        EXPECT_EQ(KQ_AIFF_Seek(8), 0) << c.name << ": at the end of the data";
        EXPECT_EQ(read(1), start) << c.name << ": the reader stands at the first sample";
        // Times the 4 bytes of a float frame this number exceeds 64 bits, so a wrapped product
        // must not be taken for a position inside the data.
        EXPECT_EQ(KQ_AIFF_Seek(UINT64_MAX / 2), 0) << c.name;
        EXPECT_EQ(KQ_AIFF_Seek(0), 1) << c.name;
        EXPECT_EQ(read(1), start) << c.name;
    }
}

}  // namespace
