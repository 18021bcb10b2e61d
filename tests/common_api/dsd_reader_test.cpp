// What the DSF and DSDIFF readers share, for both formats through one typed
// fixture: PCM words against the reference script in every reader mode,
// native words against the writer's bits (for DSDIFF also ffmpeg's demuxed
// bits), stream information, refusals (before any large buffer), damaged
// files, calls without a stream; and the native-DSD packing.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dff_dmx.h"
#include "common_api/cdk/src/container/audio/dsd_reader.h"
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "system/settings/setting_record.h"
#include "tests/common_api/dsd_out_freq.h"
#include "tests/common_api/dsd_reader_test.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/damaged_files.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/reader_harness.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Named rather than anonymous: the tests' names carry the format's type
// (DsdReader.PcmWords...<dsd_reader_test::Dsf>).
namespace dsd_reader_test {

// Runs one set of tests over the DSF and the DSDIFF reader; each format is a struct that supplies
// the entry, the tables of cases and the files to damage. A case names a signal: its file goes to
// the device root, the reader plays it, and the words are compared with those computed from the
// same signal's raw bits. The output mode is global state: the fixture sets PCM before each test,
// and a test that wants native DSD has to change it before the reader opens. The packing test
// calls its function directly, without a reader.
TEST(DsdPacking, EightBytesBecomeFourWordsInBits8To23)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t words[4] = {};
    EXPECT_EQ(dsd_pack_native_words(bytes, words, 8), 4u);
    // The input alternates between two channels, so bytes 1, 3, 5, 7 belong to the first and 2, 4,
    // 6, 8 to the second. Two words of the first channel come before two of the second, with the
    // earlier byte in the higher position: 1 and 3 give 0x00010300.
    EXPECT_EQ(words[0], 0x00010300u);
    EXPECT_EQ(words[1], 0x00050700u);
    EXPECT_EQ(words[2], 0x00020400u);
    EXPECT_EQ(words[3], 0x00060800u);
}

struct PcmRow {
    const char* name;
    const DsdSignal* signal;
    std::vector<std::string> options;
    // mode is the converter's mode number handed to the reference script and must fit the other
    // values: DSD64 at 176400 Hz is 2, DSD128 at 44100 Hz is 4. first_bytes is the size of the
    // first call's output, not of the DSD it took.
    int freq_setting, mode, rate, first_bytes;
};

struct NativeRow {
    const char* name;
    const DsdSignal* signal;
    std::vector<std::string> options;
    // rate is what the reader reports, 44100 for DSD64 and 88200 for DSD128. first_bytes is twice
    // the DSD taken, as packing turns 8 bytes into four 4-byte words: 16384 bytes give 32768.
    int rate, first_bytes;
};

struct RefusalRow {
    const char* name;
    std::string file;
    int result;
    size_t words = 0;  // bytes of words an opened file plays (0: not compared)
};

// A complete tag of 20 bytes: the header's last byte says that ten bytes follow. The explicit
// length keeps the zero bytes of the literal. In front of a good file it makes both readers
// refuse, as they want their own signature at byte 0.
const std::string kId3v2 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0');

// Holds static members only and is used as the type parameter of the tests. A further format has
// to supply the same names, or the tests do not compile for it.
struct Dsf {
    static constexpr AudioDmxEntry entry = KQ_DSF_DMX;
    static constexpr DsdOpenAt open_at = dsf_dmx_open_at;
    static constexpr const char* extension = "dsf";
    static constexpr char codec_tag[5] = "DSD ";
    // ffmpeg copies DSF's channel blocks as they stand, not interleaved.
    static constexpr bool ffmpeg_copies_interleaved_bits = false;

    // MSB- and LSB-first, DSD64 and DSD128, an odd block size.
    static std::vector<PcmRow> pcm_rows()
    {
        // The odd block shows that a call takes whole block groups. At 44100 Hz a DSD64 word needs
        // 8 bytes, so 8008 bytes of output are 2002 words from 16016 bytes of DSD: eight groups of
        // two 1001-byte blocks. Blocks of 4096 bytes fill 16384.
        return {
            {"dsd64-msb-176k", &kDsdTones64, {"-b", "8"}, 1, 2, 176400, 32768},
            {"dsd64-lsb-176k", &kDsdTones64, {"-b", "1"}, 1, 2, 176400, 32768},
            {"dsd128-msb-176k", &kDsdTones128, {"-b", "8"}, 1, 6, 176400, 32768},
            {"dsd64-msb-44k", &kDsdTones64, {"-b", "8"}, 0, 0, 44100, 8192},
            {"dsd128-lsb-44k", &kDsdTones128, {"-b", "1"}, 0, 4, 44100, 8192},
            {"dsd64-block1001-44k", &kDsdTones64, {"-B", "1001"}, 0, 0, 44100, 8008},
        };
    }
    // LSB-first files are bit-reversed back.
    static std::vector<NativeRow> native_rows()
    {
        return {{"n64-msb", &kDsdTones64, {"-b", "8"}, 44100, 32768},
                {"n64-lsb", &kDsdTones64, {"-b", "1"}, 44100, 32768},
                {"n128-msb", &kDsdTones128, {"-b", "8"}, 88200, 65536}};
    }
    static std::vector<RefusalRow> refusal_rows()
    {
        // Each case starts from the same layout and changes it in one respect, so that a refusal
        // can only come from that change.
        auto with = [](auto change) {
            DsfLayout l;
            l.data = std::string(16384, '\x96');
            change(l);
            return make_dsf(l);
        };
        // Only the header claims the huge blocks; the data stays at 16384 bytes. Six channels of 1
        // << 24 bytes would be 96 MiB, which the allocation limit in the refusal test would
        // notice.
        DsfLayout plain;
        plain.data = std::string(16384, '\x96');
        return {
            {"mono", with([](DsfLayout& l) { l.channels = 1; }), -3},
            {"dsd256", with([](DsfLayout& l) { l.rate = 11289600; }), -3},
            {"4 bits", with([](DsfLayout& l) { l.bits = 4; }), -3},
            {"format 1", with([](DsfLayout& l) { l.format_id = 1; }), -3},
            {"DSD chunk 29", with([](DsfLayout& l) { l.dsd_chunk_size = 29; }), -3},
            {"block 0", with([](DsfLayout& l) { l.block = 0; }), -3},
            {"block too large for a call", with([](DsfLayout& l) { l.block = 20000; }), -3},
            {"6 channels, blocks of 16 MiB", make_dsf_claiming(plain, 6, 1u << 24), -3},
            {"blocks of 16 MiB", make_dsf_claiming(plain, 2, 1u << 24), -3},
            {"ID3v2 in front", kId3v2 + make_dsf(plain), -3},
            {"not DSF", std::string(200, 'x'), -3},
            // A block the call can hold still opens.
            {"block 18816", with([](DsfLayout& l) { l.block = 18816; }), 0},
        };
    }
    // The header and three block groups; the header's sizes and counts.
    static std::string damage_base() { return read_file(dsd_media(kDsdTones64, "dsf")).substr(0, 28 + 52 + 12 + 8192 * 3); }
    static std::vector<SizeField> size_fields()
    {
        // Offset from the start of the file, width in bytes, and whether the field is big-endian,
        // which DSF's are not. The format chunk starts at 28, so its size is at 32 and the channel
        // count at 52; the data chunk's size is at 84.
        return {{4, 8, false},  {12, 8, false}, {20, 8, false}, {32, 8, false}, {52, 4, false},
                {56, 4, false}, {60, 4, false}, {64, 8, false}, {72, 4, false}, {84, 8, false}};
    }
};

// DSDIFF stores the channels interleaved byte by byte, so the bits ffmpeg copies can be compared
// directly with the raw signal.
struct Dff {
    static constexpr AudioDmxEntry entry = KQ_DFF_DMX;
    static constexpr DsdOpenAt open_at = dff_dmx_open_at;
    static constexpr const char* extension = "dff";
    static constexpr char codec_tag[5] = "FRM8";
    static constexpr bool ffmpeg_copies_interleaved_bits = true;

    static std::vector<PcmRow> pcm_rows()
    {
        return {
            {"dff64-176k", &kDsdTones64, {"-t", "Tones"}, 1, 2, 176400, 9408},
            {"dff64-44k", &kDsdTones64, {"-t", "Tones"}, 0, 0, 44100, 9408},
            {"dff128-176k", &kDsdTones128, {"-t", "Tones"}, 1, 6, 176400, 18816},
            {"dff128-44k", &kDsdTones128, {"-t", "Tones"}, 0, 4, 44100, 18816},
        };
    }
    // The comment, DIIN, ID3 and odd chunks around the sound data are passed over.
    static std::vector<NativeRow> native_rows()
    {
        // The first call covers two frames of 1/75 s: 2822400 * 2 / 8 / 75 is 9408 bytes, two of
        // them are 18816, and packing doubles that to 37632. DSD128 doubles it again. The extra
        // chunks must not change the figure.
        return {{"n64", &kDsdTones64, {}, 44100, 37632},
                {"n64-chunks", &kDsdTones64, {"-t", "Tones", "-i", "-o"}, 44100, 37632},
                {"n128", &kDsdTones128, {"-i"}, 88200, 75264}};
    }
    // The chunk order, then refusals.
    static std::vector<RefusalRow> refusal_rows()
    {
        auto with = [](auto change) {
            DffLayout l;
            l.data = std::string(9408 * 4, '\x96');
            change(l);
            return make_dff(l);
        };
        // The output of a file played to its end. At 176400 Hz every two bytes of DSD64 become one
        // 4-byte word, so 37632 bytes of data give 75264.
        const size_t all = 9408u * 4 * 2;
        // The wrapping size in the last row is 16 below 2^64. Added to a position behind the
        // chunk's 12-byte header, it would lead 4 bytes in front of the chunk itself, and a walk
        // that accepts it could go round for ever.
        return {
            {"plain", with([](DffLayout&) {}), 0, all},
            {"sound before PROP", with([](DffLayout& l) { l.sound_before_prop = true; }), 0, all},
            {"odd chunk", with([](DffLayout& l) { l.extra_chunks = dff_chunk("ABCD", "xyz"); }), 0, all},
            {"DST", with([](DffLayout& l) { l.sound_id = "DST "; l.compression = "DST "; }), -3},
            {"no SND", with([](DffLayout& l) { l.with_snd = false; }), -3},
            {"no FS", with([](DffLayout& l) { l.with_fs = false; }), -3},
            {"no CHNL", with([](DffLayout& l) { l.with_chnl = false; }), -3},
            {"no sound", with([](DffLayout& l) { l.sound_id = "XXXX"; }), -3},
            {"mono", with([](DffLayout& l) { l.channels = 1; }), -3},
            {"DSD256", with([](DffLayout& l) { l.rate = 11289600; }), -3},
            {"rate 0", with([](DffLayout& l) { l.rate = 0; }), -3},
            {"ID3v2 in front", kId3v2 + with([](DffLayout&) {}), -3},
            {"chunk size wrapping the position",
             with([](DffLayout& l) { l.extra_chunks = std::string("WRAP\xff\xff\xff\xff\xff\xff\xff\xf0", 12); }), -3},
        };
    }
    // Size fields of FRM8, FVER, PROP and its first sub-chunks.
    static std::string damage_base()
    {
        // The beginning is enough, as it holds the headers, and it keeps the many damaged copies
        // small.
        return read_file(dsd_media(kDsdTones64, "dff", {"-t", "Tones", "-i", "-o"})).substr(0, 60000);
    }
    static std::vector<SizeField> size_fields()
    {
        // The same triples as for DSF, but big-endian. FRM8, FVER and PROP start at 0, 16 and 32,
        // each with its 8-byte size after the four characters of its name.
        return {{4, 8, true}, {20, 8, true}, {36, 8, true}, {52, 8, true}, {68, 8, true}, {84, 8, true}};
    }
};

// The base class depends on the format, so the tests have to reach root and dev through this->;
// the bare names would not be found.
template <typename Format>
class DsdReader : public DsdReaderTest {
protected:
    static std::string dev(const std::string& name) { return "/nand2/Music/" + name + "." + Format::extension; }
};

using Formats = ::testing::Types<Dsf, Dff>;
TYPED_TEST_SUITE(DsdReader, Formats);

// PCM at 176400 and 44100 Hz for DSD64 and DSD128 against the script fed the
// writer's bits, at the entry and, at the setting's 176400 Hz, through the
// framework.
TYPED_TEST(DsdReader, PcmWordsMatchTheReferenceScriptInEveryReaderMode)
{
    for (const PcmRow& r : TypeParam::pcm_rows()) {
        SCOPED_TRACE(r.name);
        std::string raw = read_file(dsd_media(*r.signal, "raw"));
        // An empty raw file would give an empty reference, and the comparison would then say
        // nothing about the reader.
        ASSERT_FALSE(raw.empty());
        std::string reference = dsd_reference_words(raw, r.mode);
        // The callbacks ignore the path they are given: the reference is computed once, above, and
        // captured by reference, so it has to outlive c. The last one gives the bit rate of two
        // one-bit channels, 5644800 for DSD64.
        ReaderCase c{r.name,
                     [&] { return dsd_media(*r.signal, TypeParam::extension, r.options); },
                     this->dev(r.name),
                     r.rate,
                     24,
                     2,
                     500,
                     r.first_bytes,
                     [&](const std::string&) { return reference; },
                     [v = static_cast<int>(r.signal->rate * 2)](const std::string&) { return v; }};
        // The framework opens a reader through its own entry, which knows only the 176400 Hz
        // answer. Cases at 44100 Hz can therefore run at the wrapped entry alone.
        c.through_framework = r.freq_setting != 0;
        expect_reader_case(dsd_entry_for<TypeParam::entry, TypeParam::open_at>(r.freq_setting), this->root, c);
    }
}

// Native DSD: the words unpacked are the writer's bits; bits 0-7 and 24-31 are
// 0. Where ffmpeg demuxes the bits interleaved (DSDIFF) they are its bits too.
TYPED_TEST(DsdReader, NativeWordsCarryTheWritersBits)
{
    user_setting.dsd_out_mode = 1;
    for (const NativeRow& r : TypeParam::native_rows()) {
        SCOPED_TRACE(r.name);
        std::string host = dsd_media(*r.signal, TypeParam::extension, r.options);
        std::string dev = this->dev(r.name);
        this->root.install(dev, host);
        std::string raw = read_file(dsd_media(*r.signal, "raw"));
        if (TypeParam::ffmpeg_copies_interleaved_bits) {
            ToolResult bits = run_tool({"ffmpeg", "-v", "error", "-i", host, "-map", "0:a", "-c:a", "copy", "-f", "data", "-"});
            ASSERT_EQ(bits.status, 0);
            EXPECT_TRUE(bits.out == raw) << "ffmpeg's bits are the writer's";
        }
        // The extra read after the end shows that the end is reported again, with -1 and
        // last_frame set.
        ReaderRun run = run_reader(TypeParam::entry, dev, {ReaderStep::to_end(100000), ReaderStep::next(1)});
        ASSERT_EQ(run.open_result, 0);
        EXPECT_EQ(run.info.sample_rate, r.rate);
        // A stereo signal is reported as four channels, because packing makes four words of every
        // 8 bytes. Each carries 24 bits in 4 bytes, hence the block of 16.
        EXPECT_EQ(run.info.channels, 4);
        EXPECT_EQ(run.info.bits_per_sample, 24);
        EXPECT_EQ(run.info.block_align, 16);
        EXPECT_EQ(run.info.bitrate, static_cast<int>(r.signal->rate * 2));
        EXPECT_EQ(run.info.codec_tag, cdk_fourcc(TypeParam::codec_tag));
        EXPECT_EQ(run.calls[0].bytes, r.first_bytes);
        EXPECT_EQ(run.calls.back().result, -1);
        EXPECT_EQ(run.calls.back().last_frame, 1);
        std::string words = run.words();
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the binary
        // words.
        EXPECT_TRUE(words == dsd_native_reference(raw)) << words.size() << " vs " << raw.size() * 2;
        bool outer_zero = true;
        // Words are little-endian in memory: 0x00010300 is stored as 00 03 01 00, so the first and
        // the fourth byte are the outer ones.
        for (size_t i = 0; i + 4 <= words.size(); i += 4)
            outer_zero = outer_zero && words[i] == 0 && words[i + 3] == 0;
        EXPECT_TRUE(outer_zero);
    }
}

// Refused files are refused before the reader allocates what their header
// asks for; files that open play all their data.
TYPED_TEST(DsdReader, RefusedFilesAndTheChunkOrder)
{
    const std::string dev = this->dev("t");
    for (const RefusalRow& r : TypeParam::refusal_rows()) {
        SCOPED_TRACE(r.name);
        this->root.write(dev, r.file);
        ReaderRun run;
        // The open happens inside the watched call, and what counts is the largest single
        // allocation, not their sum.
        size_t largest = largest_allocation_in([&] { run = run_reader(TypeParam::entry, dev, {ReaderStep::to_end(100)}); });
        EXPECT_EQ(run.open_result, r.result);
        if (r.result == 0 && r.words != 0) {
            EXPECT_EQ(run.words().size(), r.words);
        }
        // Where allocations cannot be watched only the result is checked. The limit of 1 MiB is
        // far below the 16 MiB blocks that some headers claim.
        if (r.result != 0 && allocation_watch_available()) {
            EXPECT_LT(largest, size_t{1} << 20) << "a refused file costs no large buffer";
        }
    }
}

TYPED_TEST(DsdReader, DamagedFilesAreRefusedOrEnd)
{
    std::string good = TypeParam::damage_base();
    std::vector<std::string> versions = damaged_versions(good);
    std::vector<std::string> sized = size_field_versions(good, TypeParam::size_fields());
    versions.insert(versions.end(), sized.begin(), sized.end());
    // Both output modes, since PCM and native words take different ways through the reader. The
    // second round writes the same file names again.
    for (int mode : {0, 1}) {
        user_setting.dsd_out_mode = mode;
        for (size_t i = 0; i < versions.size(); ++i) {
            std::string dev = this->dev("bad" + std::to_string(i));
            this->root.write(dev, versions[i]);
            exercise_reader(TypeParam::entry, dev, versions[i].size());
        }
    }
}

TYPED_TEST(DsdReader, OperationsWithoutAStream)
{
    // The handle is null, as before any open. Each operation has to notice that itself and return
    // -3; so does the unknown operation 7.
    void* none = nullptr;
    AudioDmxOutput out{};
    AudioDmxSeek seek{0, 1};
    EXPECT_EQ(TypeParam::entry(AUDIO_DMX_NEXT_FRAME, &none, nullptr, &out), -3);
    EXPECT_EQ(TypeParam::entry(AUDIO_DMX_SEEK, &none, &seek, &out), -3);
    EXPECT_EQ(TypeParam::entry(AUDIO_DMX_CLOSE, &none, nullptr, nullptr), -3);
    EXPECT_EQ(TypeParam::entry(7, &none, nullptr, nullptr), -3);
    // Open without its two arguments is refused as well, before anything is read through them.
    EXPECT_EQ(TypeParam::entry(AUDIO_DMX_OPEN, &none, nullptr, nullptr), -3);
}

}  // namespace dsd_reader_test
