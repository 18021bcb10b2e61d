// The DST test-media encoder against ffmpeg's DST decoder: every coding path of
// one segment per channel decodes to the same PCM as the plain DSDIFF file of
// the encoder's input. The frame file carries the same frames as the DSDIFF
// file, and plain frames carry the input's bytes.
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two tones, one per channel, over six whole frames.
const DsdSignal kTones{.name = "dst-tones", .rate = 2822400, .seconds = 0.08, .synth = "sine 1000 sine 1500", .volume = 0.5};
// A frame lasts 1/75 second: 2822400 / 75 = 37632 bits or 4704 bytes a channel, 9408 bytes for
// two. The mono test has half of this.
constexpr size_t kFrameBytes = 9408;

std::string temp_path(const std::string& stem)
{
    return "/tmp/kq-dstenc-" + std::to_string(getpid()) + "-" + stem;
}

// Returns ffmpeg's raw output and drops its exit status, so a failed decode shows only as short or
// empty data. The tests check a size before they compare.
std::string decode_f32(const std::string& path)
{
    return run_tool({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"}).out;
}

ToolResult encode(const std::vector<std::string>& options, const std::string& in, const std::string& out)
{
    std::vector<std::string> argv = {built_program("tools/dst-encode")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in);
    argv.push_back(out);
    return run_tool(argv);
}

// Reads n bytes, at most 8, with the most significant first: 00 00 24 C0 gives 9408. There is no
// bounds check, so at + n must lie within b.
uint64_t be(const std::string& b, size_t at, int n)
{
    uint64_t v = 0;
    // The cast matters where char is signed: 0xC0 would widen to a negative number and set all the
    // higher bits of v.
    for (int i = 0; i < n; ++i)
        v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The DSTF chunks of a DST DSDIFF file, in order, and the FRTE frame count.
std::vector<std::string> dsdiff_frames(const std::string& f, uint64_t* frte_count)
{
    std::vector<std::string> frames;
    // The lambda is handed itself as an argument, since it cannot name itself in its own body. The
    // recursion is needed because the frames are chunks nested in the data of the "DST " chunk.
    auto walk = [&](size_t at, size_t end, auto& self) -> void {
        while (at + 12 <= end) {
            std::string id = f.substr(at, 4);
            uint64_t size = be(f, at + 4, 8);
            if (id == "DST ")
                self(at + 12, at + 12 + size, self);
            else if (id == "FRTE")
                *frte_count = be(f, at + 12, 4);
            else if (id == "DSTF")
                frames.push_back(f.substr(at + 12, size));
            // The size counts neither the 12-byte header nor the pad byte after odd data: a chunk
            // of 4001 bytes moves at by 12 + 4001 + 1 = 4014. Ids not handled above are stepped
            // over the same way.
            at += 12 + size + (size & 1);
        }
    };
    // Chunks start at 16, after the form's id, its eight-byte size and its four-byte type. Without
    // an FRTE chunk the count is left as it was, so callers set it to 0 first.
    walk(16, f.size(), walk);
    return frames;
}

// Each record is a four-byte big-endian length and then that many bytes, without padding. The
// result has the shape of dsdiff_frames, so the two lists compare directly.
std::vector<std::string> frame_file_frames(const std::string& f)
{
    std::vector<std::string> frames;
    for (size_t at = 0; at + 4 <= f.size();) {
        uint64_t n = be(f, at, 4);
        frames.push_back(f.substr(at + 4, n));
        at += 4 + n;
    }
    return frames;
}

// The coding is lossless, so a single decode of the plain file is the reference for all the rows.
TEST(DstEncode, EveryOneSegmentPathMatchesFfmpegsDecodeOfThePlainFile)
{
    // In a map a slash separates the channels, and a value without one holds for both: 0 and 0/0
    // both send the two channels to filter 0, but are written differently in the frame.
    struct Row {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {
        {"defaults: two filters of order 32, same mapping", {}},
        {"order 1", {"--order", "1"}},
        {"order 2", {"--order", "2"}},
        {"order 3", {"--order", "3"}},
        {"order 9", {"--order", "9"}},
        {"order 64", {"--order", "64"}},
        {"order 127", {"--order", "127"}},
        {"order 128", {"--order", "128"}},
        {"orders 16 and 128", {"--order", "16,128"}},
        {"coefficients plain", {"--coef-code", "plain"}},
        {"coefficients method 0", {"--coef-code", "0"}},
        {"coefficients method 1", {"--coef-code", "1"}},
        {"coefficients method 2", {"--coef-code", "2"}},
        {"coefficients method 0, Rice 0", {"--coef-code", "0:0"}},
        {"coefficients method 2, Rice 7", {"--coef-code", "2:7"}},
        {"coefficients method 2 at order 4", {"--order", "4", "--coef-code", "2"}},
        {"table length 2 plain", {"--table-len", "2", "--table-code", "plain"}},
        {"table length 2 method 0", {"--table-len", "2", "--table-code", "0"}},
        {"table length 3 method 1", {"--table-len", "3", "--table-code", "1"}},
        {"table length 4 method 2", {"--table-len", "4", "--table-code", "2"}},
        {"table length 17 plain", {"--table-len", "17", "--table-code", "plain"}},
        {"table length 64 plain", {"--table-len", "64", "--table-code", "plain"}},
        {"table length 64 method 0", {"--table-len", "64", "--table-code", "0"}},
        {"table length 64 method 1", {"--table-len", "64", "--table-code", "1"}},
        {"table length 64 method 2, Rice 1", {"--table-len", "64", "--table-code", "2:1"}},
        {"tables of lengths 8 and 40", {"--table-len", "8,40", "--table-code", "plain,1"}},
        {"half probability on channel 0", {"--half", "1,0"}},
        {"half probability on channel 1", {"--half", "0,1"}},
        {"half probability on both", {"--half", "1"}},
        {"one filter of order 128, half probability on both", {"--order", "128", "--fmap", "0", "--half", "1"}},
        {"one filter of order 128, half probability on one", {"--order", "128", "--fmap", "0", "--half", "0,1"}},
        {"one filter, map same for all channels", {"--fmap", "0"}},
        {"one filter, per-channel maps", {"--fmap", "0/0"}},
        {"separate mapping: one filter, two tables", {"--fmap", "0", "--tmap", "0/1"}},
        {"separate mapping: two filters, one table", {"--fmap", "0/1", "--tmap", "0"}},
        {"separate mapping: two filters, two tables", {"--fmap", "0/1", "--tmap", "0/1"}},
        {"throw-away bit 1", {"--throwaway", "1"}},
        {"code ending in the value with most trailing zeros", {"--final", "zeros"}},
        {"both ends, throw-away bit 1", {"--final", "zeros", "--throwaway", "1"}},
        {"first coefficient 1 (start probability 65)", {"--first-coef", "1"}},
        {"first coefficient 0 (start probability 1)", {"--first-coef", "0"}},
        {"a code written whole with 7 bits after it", {"--arith-tail", "7"}},
    };
    std::string plain = dsd_media(kTones, "dff");
    ASSERT_FALSE(plain.empty());
    std::string expected = decode_f32(plain);
    // Eight DSD bits give one float, so a frame has 4704 floats a channel and six stereo frames
    // make 225792 bytes. This also keeps two failed decodes from passing as equal.
    ASSERT_EQ(expected.size(), 2u * 4u * 6u * 37632u / 8u);  // 6 frames at 352800 Hz, stereo floats
    std::string out = temp_path("dst.dff");
    for (const Row& r : rows) {
        ToolResult e = encode(r.options, plain, out);
        // The test has to stop here: out could still hold the file of the row before, which
        // decodes correctly.
        ASSERT_EQ(e.status, 0) << r.name << ": " << e.err;
        std::string file = read_file(out);
        uint64_t count = 0;
        std::vector<std::string> frames = dsdiff_frames(file, &count);
        ASSERT_EQ(frames.size(), 6u) << r.name;
        EXPECT_EQ(count, 6u) << r.name;
        // A plain frame would decode to the right PCM too, but takes 9409 bytes. The size shows
        // that the frame was really coded.
        for (const std::string& f : frames)
            EXPECT_LT(f.size(), kFrameBytes) << r.name << ": a coded frame, smaller than the plain one";
        EXPECT_TRUE(decode_f32(out) == expected) << r.name;
    }
    std::remove(out.c_str());
}

// A refusal has three signs: exit status 2, a message under the tool's name, and no output file.
TEST(DstEncode, RefusesStructuresTheFrameSyntaxCannotHold)
{
    // Segment lists give the lengths before the last segment, in bytes: 127 is 1016 bits, just
    // under 1024. With 1176,1176/1176 the channels have three and two segments, which takes the
    // five filters 0 to 4. In 1176/ only channel 0 is cut, so two segments stand against one.
    struct Row {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {
        {"order 0", {"--order", "0"}},
        {"order 129", {"--order", "129"}},
        {"table length 65", {"--table-len", "65"}},
        {"method 1 on a length-2 table", {"--table-len", "2", "--table-code", "1"}},
        {"method 2 at order 3", {"--order", "3", "--coef-code", "2"}},
        {"five filter segments before the last", {"--fseg", "512,512,512,512,512"}},
        {"a filter segment under 1024 bits", {"--fseg", "127"}},
        {"nine table segments before the last", {"--tseg", "128,128,128,128,128,128,128,128,128", "--tmap", "0"}},
        {"a filter map not opened in order", {"--fmap", "0/2"}},
        {"five filters in stereo", {"--fseg", "1176,1176/1176", "--fmap", "0,1,2/3,4"}},
        {"same map for channels of different segment counts", {"--fseg", "1176/", "--fmap", "0,1"}},
        {"same mapping over different segment counts", {"--tseg", "1176"}},
        {"unknown fault", {"--fault", "nothing"}},
    };
    std::string plain = dsd_media(kTones, "dff");
    ASSERT_FALSE(plain.empty());
    std::string out = temp_path("refused.dff");
    for (const Row& r : rows) {
        // Clears what an earlier row or run left, or the check for a missing file would speak of
        // the wrong run.
        std::remove(out.c_str());
        ToolResult e = encode(r.options, plain, out);
        EXPECT_EQ(e.status, 2) << r.name;
        EXPECT_NE(e.err.find("dst-encode: "), std::string::npos) << r.name << ": " << e.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << r.name << ": nothing written";
    }
}

// The two runs share their coding options but differ in input and output form, so equal frames
// show that neither form changes them.
TEST(DstEncode, FrameFileHoldsTheDsdiffFramesAndPlainFramesHoldTheInput)
{
    std::string plain = dsd_media(kTones, "dff");
    std::string raw = dsd_media(kTones, "raw");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(raw.empty());
    std::string bits = read_file(raw);
    ASSERT_EQ(bits.size(), 6 * kFrameBytes);
    std::string dff = temp_path("frames.dff"), ff = temp_path("frames.bin");
    // Channel 0 is cut once and channel 1 twice, so the coded frames have unequal segment counts.
    // Frames 1 and 4 count from 0.
    const std::vector<std::string> options = {"--plain-frames", "1,4", "--fseg", "600/1176,600"};
    ASSERT_EQ(encode(options, plain, dff).status, 0);
    std::vector<std::string> with_form = options;
    with_form.insert(with_form.begin(), {"-F", "frames", "-c", "2"});
    ToolResult e = encode(with_form, raw, ff);
    ASSERT_EQ(e.status, 0) << e.err;
    uint64_t count = 0;
    std::vector<std::string> a = dsdiff_frames(read_file(dff), &count);
    std::vector<std::string> b = frame_file_frames(read_file(ff));
    ASSERT_EQ(a.size(), 6u);
    EXPECT_TRUE(a == b) << "raw input and DSDIFF input, DSDIFF and frame file give the same frames";
    for (size_t i = 0; i < b.size(); ++i) {
        bool is_plain = i == 1 || i == 4;
        ASSERT_FALSE(b[i].empty());
        // The first bit tells the kind of frame: 1 for coded, 0 for plain. Without the cast a
        // negative char would shift to -1 instead of 1.
        EXPECT_EQ(static_cast<uint8_t>(b[i][0]) >> 7, is_plain ? 0 : 1) << i;
        if (is_plain) {
            EXPECT_EQ(b[i].size(), kFrameBytes + 1);
            EXPECT_EQ(b[i][0], 0) << "DST bit 0, a free bit, stuffing 000000";
            // The raw file has no header, so frame i starts at i * 9408, which is byte 37632 for
            // frame 4.
            EXPECT_TRUE(b[i].substr(1) == bits.substr(i * kFrameBytes, kFrameBytes)) << i;
        }
    }
    std::remove(dff.c_str());
    std::remove(ff.c_str());
}

// Each fault is written into its listed frames (2 and 4) only: the other frames
// are the clean ones; where a fault is one field, each damaged frame differs from
// the clean frame of the same structure in that field's bits alone.
TEST(DstEncode, FaultsDamageOnlyTheirFrameAndField)
{
    // Rows with an empty clean list are held against the default frames. The resolution0 frames
    // have a filter cut that the default ones lack, so only a clean encode with the same cut can
    // differ by a single bit.
    struct Row {
        const char* fault;
        std::vector<std::string> clean;  // options of a clean frame 2 of the same structure
        int differing_bits;              // -1: any difference
    } rows[] = {
        {"resolution0", {"--fseg", "1176"}, 1},  // resolution 1 written as 0
        {"arith-code", {}, 1},                   // the arithmetic data's first bit
        {"short-segment", {}, -1},
        {"five-segments", {}, -1},
        {"table-segments", {}, -1},
        {"fifth-table", {}, -1},
        {"table-number", {}, -1},
        {"map-same", {}, -1},
        {"map-count", {}, -1},
        {"coef-method", {}, -1},
        {"coef-range", {}, -1},
        {"table-method", {}, -1},
        {"table-range", {}, -1},
    };
    std::string plain = dsd_media(kTones, "dff");
    std::string raw = dsd_media(kTones, "raw");
    ASSERT_FALSE(plain.empty());
    std::string bits = read_file(raw);
    std::string out = temp_path("fault.bin"), ref = temp_path("clean.bin");
    ASSERT_EQ(encode({"-F", "frames"}, plain, ref).status, 0);
    std::vector<std::string> clean = frame_file_frames(read_file(ref));
    ASSERT_EQ(clean.size(), 6u);

    // Kept out of the table because this fault makes a plain frame: a first byte of 1 before the
    // input's 9408 bytes, where a clean plain frame has 0.
    ASSERT_EQ(encode({"-F", "frames", "--fault", "stuffing", "--fault-frames", "2"}, plain, out).status, 0);
    std::vector<std::string> got = frame_file_frames(read_file(out));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_TRUE(got[2] == std::string(1, '\x01') + bits.substr(2 * kFrameBytes, kFrameBytes)) << "plain, stuffing 000001";

    for (const Row& r : rows) {
        ToolResult e = encode({"-F", "frames", "--fault", r.fault, "--fault-frames", "2,4"}, plain, out);
        ASSERT_EQ(e.status, 0) << r.fault << ": " << e.err;
        got = frame_file_frames(read_file(out));
        ASSERT_EQ(got.size(), 6u) << r.fault;
        // Frames 3 and 5 come after damaged ones, so this also shows that a fault leaves nothing
        // behind in the encoder for the next frame.
        for (size_t i = 0; i < 6; ++i) {
            if (i == 2 || i == 4)
                continue;
            EXPECT_TRUE(got[i] == clean[i]) << r.fault << ", frame " << i;
        }
        std::vector<std::string> same_structure = clean;
        if (!r.clean.empty()) {
            std::vector<std::string> options = {"-F", "frames"};
            options.insert(options.end(), r.clean.begin(), r.clean.end());
            ASSERT_EQ(encode(options, plain, ref).status, 0);
            same_structure = frame_file_frames(read_file(ref));
        }
        for (size_t d : {2u, 4u}) {
            EXPECT_FALSE(got[d] == same_structure[d]) << r.fault << ", frame " << d;
            if (r.differing_bits >= 0) {
                // The loop below indexes both frames by the length of one, so the sizes must be
                // equal first.
                ASSERT_EQ(got[d].size(), same_structure[d].size()) << r.fault << ", frame " << d;
                int differing = 0;
                // The cast drops the sign bits of the promoted XOR: with signed char, 0x80 against
                // 0x00 would count 25 differing bits instead of 1.
                for (size_t i = 0; i < got[d].size(); ++i)
                    differing += __builtin_popcount(static_cast<uint8_t>(got[d][i] ^ same_structure[d][i]));
                EXPECT_EQ(differing, r.differing_bits) << r.fault << ", frame " << d;
            }
        }
    }
    std::remove(out.c_str());
    std::remove(ref.c_str());
}

// One channel: ffmpeg decodes its plain mono DSDIFF differently from the same
// bits as DSF, so the DST file is held against the DSF file.
TEST(DstEncode, MonoMatchesFfmpegsDecodeOfThePlainDsf)
{
    std::string f32 = temp_path("mono.f32"), dsf = temp_path("mono.dsf"), dff = temp_path("mono.dff"),
                dst = temp_path("mono-dst.dff");
    // 0.04 seconds at this rate are 112896 samples, exactly three frames. Both plain files below
    // are made from this one float file, which is what lets the DSF decode stand in for the DSDIFF
    // input.
    ASSERT_EQ(run_tool({"sox", "-r", "2822400", "-n", "-c", "1", "-t", "f32", f32, "synth", "0.04", "sine", "700", "vol", "0.4"}).status, 0);
    ASSERT_EQ(run_tool({built_program("tools/dsd-write"), "-f", "dsf", "-c", "1", f32, dsf}).status, 0);
    ASSERT_EQ(run_tool({built_program("tools/dsd-write"), "-f", "dff", "-c", "1", f32, dff}).status, 0);
    ToolResult e = encode({}, dff, dst);
    ASSERT_EQ(e.status, 0) << e.err;
    std::string expected = decode_f32(dsf);
    std::string got = decode_f32(dst);
    ASSERT_EQ(got.size(), 3u * 37632u / 8u * 4u);  // three frames at 352800 Hz
    // DSF stores 4096-byte blocks: 3 * 4704 = 14112 bytes of signal take four blocks, 16384 bytes.
    // The reference may therefore be longer than the DST decode but not shorter, and only its
    // beginning is compared.
    ASSERT_GE(expected.size(), got.size());
    EXPECT_TRUE(got == expected.substr(0, got.size())) << "the DSF decode may run on into its zero-padded block";
    for (const std::string& p : {f32, dsf, dff, dst})
        std::remove(p.c_str());
}

}  // namespace
