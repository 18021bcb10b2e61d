// DST frame decoding: the slot interface, plain frames through a slot, kept
// output after failures, the arithmetic decoder's start and end, and the
// three bit loops agreeing on frames that qualify for each.
#include "common_api/cdk/src/container/audio/dst_decoder.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/dsd_files.h"
#include "tests/support/dst_frames.h"
#include "tests/support/files.h"
#include "tests/support/dst_bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2822400 bits a second over 75 frames is 37632 bits, or 4704 bytes, per channel; two channels
// make 9408.
constexpr int kStereoFrameBytes = 9408;

struct HandleDeleter {
    void operator()(DstDecoderHandle* h) const { dst_decoder_destroy_mt(h); }
};
using Handle = std::unique_ptr<DstDecoderHandle, HandleDeleter>;

// Gives a two-slot decoder set up for stereo at 75 frames a second; the returned handle destroys
// it. EXPECT is used because gtest's ASSERT macros need a function that returns void.
Handle stereo_handle()
{
    DstDecoderHandle* h = nullptr;
    EXPECT_EQ(dst_decoder_create_mt(&h, 2), 0);
    EXPECT_EQ(dst_decoder_init_mt(h, 2, 2822400, 75), 0);
    return Handle(h);
}

struct Decoded {
    // Stays 0 even for frames that fail to decode, so tests tell a failure by the printed text and
    // the output bytes.
    int rc;
    int out_len;
    std::string printed;
};

// Runs one frame through a slot and collects the results along with the text printed on the way.
// The decoder writes straight into the vector's storage, so out must already have the size of a
// whole frame.
Decoded decode(DstDecoderHandle* h, const std::vector<uint8_t>& frame, std::vector<uint8_t>& out, int slot)
{
    Decoded d{};
    // A value no successful call reports, so a call that leaves the length unwritten shows up.
    d.out_len = -1;
    uint8_t* p = out.data();
    d.printed = captured_stdout([&] {
        d.rc = dst_decoder_decode_mt_2(h, frame.data(), static_cast<int>(frame.size()), &p, &d.out_len, slot);
    });
    return d;
}

// Builds a frame whose first byte is the header and whose other 9408 bytes are the output itself.
// The seed sets the step between bytes: seed 7 starts 10, 17, 24, each taken modulo 256, so frames
// with different seeds can be told apart.
std::vector<uint8_t> plain_frame(uint8_t seed, uint8_t first = 0x00)
{
    std::vector<uint8_t> f(1 + kStereoFrameBytes);
    f[0] = first;
    for (int i = 1; i <= kStereoFrameBytes; ++i)
        f[i] = static_cast<uint8_t>(i * seed + 3);
    return f;
}

// A one-filter, one-table stereo frame with a random order-`order` filter, a
// random 64-entry table and random arithmetic data (first bit 0).
std::vector<uint8_t> single_filter_frame(int order, const char* half, uint32_t seed)
{
    std::mt19937 rng(seed);
    DstBits b;
    b.put("1 1 11 11").put(half);
    // Seven bits hold the order less one, which covers 1 to 128; the table length below is stored
    // the same way, 63 standing for 64 entries.
    b.put(static_cast<uint32_t>(order - 1), 7).put("0");
    for (int j = 0; j < order; ++j)
        b.put(rng() % 160 - 80, 9);  // small coefficients: two's complement in 9 bits
    // The subtraction is unsigned and wraps, and the low 9 bits are then the two's complement
    // value: a draw of 10 gives -70, stored as 442. Coefficients run from -80 to 79.
    b.put(63, 6).put("0");
    for (int j = 0; j < 64; ++j)
        b.put(rng() % 128, 7);
    b.put("0");
    std::vector<uint8_t> f = b.frame(kStereoFrameBytes);
    // Random filling starts at the first byte that holds no header bit, so the header and its
    // final 0 stay intact. With order 1 the header is 481 bits, and (481 + 7) / 8 gives byte 61.
    for (size_t i = (b.size() + 7) / 8; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(rng());
    return f;
}

}  // namespace

// An entry is the index with its seven bits reversed, plus one: 1 becomes 64 + 1 = 65, 3 becomes
// 96 + 1 = 97 and 127 becomes 128. The results thus stay within 1 to 128 and can serve as a start
// probability.
TEST(DstDecoder, ReverseTableAndTheArithmeticDecodersStart)
{
    EXPECT_EQ(g_Reverse7LSB_Table[0], 1);
    EXPECT_EQ(g_Reverse7LSB_Table[1], 65);
    EXPECT_EQ(g_Reverse7LSB_Table[2], 33);
    EXPECT_EQ(g_Reverse7LSB_Table[3], 97);
    EXPECT_EQ(g_Reverse7LSB_Table[127], 128);

    // Code value from bits 1 to 12: 0 1000 0000 0001 -> 0x801.
    const uint8_t data[2] = {0x40, 0x08};
    // The range starts at 4095 and splits into an upper part a and h = 4095 - a. A code value
    // below h gives residual 1, with A set to h and C unchanged. Even the largest p leaves h at
    // 2175, above 2048, so none of these rows needs a renormalising shift.
    const struct {
        uint32_t p;
        int residual;
        uint32_t A;
        uint32_t C;
    } cases[] = {
        // a = (15 | 1) x p: p 65 gives 975, h 3120; p 1 gives 15, h 4080.
        {65, 1, 3120, 0x801},
        {1, 1, 4080, 0x801},
        // p 128: a 1920, h 2175 <= C 2049? no: 2049 < 2175 -> residual 1, A 2175.
        {128, 1, 2175, 0x801},
    };
    for (const auto& c : cases) {
        DstArithDecoder ac{};
        EXPECT_EQ(LT_ACDecodeBit_Init_And_Decode(&ac, data, 16, c.p), c.residual) << c.p;
        EXPECT_EQ(ac.A, c.A) << c.p;
        EXPECT_EQ(ac.C, c.C) << c.p;
        // The leading 0 and the twelve code bits have been read, and no further bit was needed.
        EXPECT_EQ(ac.bit_pos, 13);
    }
    // A code value above the lower part: residual 0, C - h, A = a renormalised.
    const uint8_t high[2] = {0x7F, 0xFE};  // C = 0xFFF, then bits 13 and 14 are 1
    // Here C is not below h = 3120, so the residual is 0 and A shrinks to 975. It must be doubled
    // back to at least 2048, and each doubling reads one more bit into C, which is why the
    // position ends at 15 and not 13.
    DstArithDecoder ac{};
    EXPECT_EQ(LT_ACDecodeBit_Init_And_Decode(&ac, high, 16, 65), 0);
    // a 975 -> 1950 -> 3900 after two doublings; C (4095 - 3120) = 975 -> 1951 -> 3903 (bits 13, 14: 1, 1).
    EXPECT_EQ(ac.A, 3900u);
    EXPECT_EQ(ac.C, 3903u);
    EXPECT_EQ(ac.bit_pos, 15);
}

// Both figures are in bits. Up to 7 unread bits can be padding to a whole byte and pass silently;
// 108 - 100 = 8 prints the message. Reading beyond the length is no error either, so the
// difference has to be taken as signed: 90 - 100 must not wrap to a large number.
TEST(DstDecoder, FlushReportsAnEndEightOrMoreBitsEarly)
{
    const struct {
        int bit_pos;
        int length;
        const char* printed;
    } cases[] = {
        {100, 108, "ERROR: Arithmetic decoding error!\n"},
        {100, 107, ""},
        {100, 100, ""},
        {100, 90, ""},
        {13, 0, ""},
    };
    for (const auto& c : cases) {
        DstArithDecoder ac{};
        ac.bit_pos = c.bit_pos;
        EXPECT_EQ(captured_stdout([&] { LT_ACDecodeBit_Flush(&ac, c.length); }), c.printed) << c.length;
    }
}

TEST(DstDecoder, SlotInterfaceResultsAndOutputLength)
{
    DstDecoderHandle* h = nullptr;
    ASSERT_EQ(dst_decoder_create_mt(&h, 2), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->slot_count, 2);
    // Creating the handle leaves its slots uninitialised; they become usable with a successful
    // init.
    EXPECT_EQ(h->slots[0].initialized, 0);
    // Geometries the slots cannot hold are refused.
    EXPECT_EQ(dst_decoder_init_mt(h, 7, 2822400, 75), -1);
    EXPECT_EQ(dst_decoder_init_mt(h, 2, 2822400 * 8, 75), -1);
    EXPECT_EQ(dst_decoder_init_mt(h, 2, 2822400, 0), -1);
    // The refused calls above must leave the handle fit for another init, as the same one is used
    // here.
    ASSERT_EQ(dst_decoder_init_mt(h, 2, 2822400, 75), 0);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(h->slots[s].initialized, 1);
        EXPECT_EQ(h->slots[s].slot_nr, s);
        EXPECT_EQ(h->slots[s].dsd_out_bytes, 9408);
        // 37632 bits per channel are 2822400 / 75, and the 9408 bytes are both channels together.
        EXPECT_EQ(h->slots[s].dec.bits_per_channel, 37632);
        EXPECT_EQ(h->slots[s].dec.bytes_per_frame, 9408);
        EXPECT_EQ(h->slots[s].dec.max_filters, 4);
    }
    EXPECT_EQ(h->frames_decoded.load(), 0u);

    // A plain frame through a slot is copied; the output length is 9408.
    std::vector<uint8_t> out(kStereoFrameBytes, 0);
    const std::vector<uint8_t> plain = plain_frame(7);
    const Decoded d = decode(h, plain, out, 0);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.out_len, 9408);
    EXPECT_EQ(d.printed, "");
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + 1));
    // The input is one byte longer than the output because of the header byte.
    EXPECT_EQ(h->slots[0].dst_in_bytes, 9409);
    EXPECT_EQ(h->frames_decoded.load(), 1u);

    // Results stay 0 and the length is written when the frame fails.
    const Decoded bad = decode(h, std::vector<uint8_t>{0x80}, out, 1);
    EXPECT_EQ(bad.rc, 0);
    EXPECT_EQ(bad.out_len, 9408);
    // A frame longer than any frame of the slot's geometry decodes nothing.
    std::vector<uint8_t> huge(kDstMaxFrameBytes + 1, 0);
    // The buffer is filled with a marker first, so any byte written for the oversized frame would
    // show.
    std::vector<uint8_t> marked(kStereoFrameBytes, 0x5A);
    EXPECT_EQ(decode(h, huge, marked, 1).out_len, 9408);
    EXPECT_EQ(marked, std::vector<uint8_t>(kStereoFrameBytes, 0x5A));
    // The counter goes up for failed frames as well: one plain frame, one broken and one oversized
    // make three.
    EXPECT_EQ(h->frames_decoded.load(), 3u);

    EXPECT_EQ(dst_decoder_destroy_mt(h), 0);
}

// Gives both slots a good frame, then sends one bad frame after another to slot 1. Since the cases
// share the slot and its buffer, the good output has to survive repeated failures and not just the
// first.
TEST(DstDecoder, FailedUnpackInASlotKeepsThatSlotsLastOutput)
{
    Handle h = stereo_handle();
    std::vector<uint8_t> out0(kStereoFrameBytes), out1(kStereoFrameBytes);
    const std::vector<uint8_t> first0 = plain_frame(3), first1 = plain_frame(5);
    decode(h.get(), first0, out0, 0);
    decode(h.get(), first1, out1, 1);

    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        // The number in these messages is the slot, not a count of frames, so it is 1 throughout.
        const char* printed;
    } cases[] = {
        {"stuffing", plain_frame(9, 0x01), "ERROR: Illegal stuffing pattern in frame 1!\n"},
        {"arithmetic code", DstBits().put("1 1 11 11 00 0000000 0 000000101 000000 1").frame(kStereoFrameBytes),
         "ERROR: Illegal arithmetic code in frame 1!\n"},
        {"resolution", DstBits().put("1 1 1 0 0000000000000").frame(kStereoFrameBytes),
         "ERROR: Invalid segment resolution!\n"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        // The empty frame passes length 0, and the vector's data pointer may be null then; it is
        // expected to fail without printing.
        SCOPED_TRACE(c.name);
        const Decoded d = decode(h.get(), c.frame, out1, 1);
        EXPECT_EQ(d.rc, 0);
        EXPECT_EQ(d.out_len, 9408);
        EXPECT_EQ(d.printed, c.printed);
        EXPECT_TRUE(std::equal(out1.begin(), out1.end(), first1.begin() + 1));
    }
    // Failures in slot 1 must leave the output of slot 0 alone.
    EXPECT_TRUE(std::equal(out0.begin(), out0.end(), first0.begin() + 1));
}

TEST(DstDecoder, ArithmeticEndingEarlyIsReportedAndItsBitsKept)
{
    Handle h = stereo_handle();
    // Zero arithmetic data decodes the same however long it is (bits past the
    // end read as 0); sixteen more bytes leave more than 7 bits unread.
    const std::vector<uint8_t> frame = DstBits().put("1 1 11 11 00 0000000 0 000000101 000000 0").frame(kStereoFrameBytes);
    std::vector<uint8_t> longer = frame;
    longer.resize(frame.size() + 16, 0);
    std::vector<uint8_t> out(kStereoFrameBytes, 0x5A), out_long(kStereoFrameBytes, 0x5A);
    decode(h.get(), frame, out, 0);
    const Decoded d = decode(h.get(), longer, out_long, 0);
    EXPECT_EQ(d.printed, "ERROR: Arithmetic decoding error!\n");
    EXPECT_EQ(d.out_len, 9408);
    EXPECT_EQ(out_long, out);
    // Both buffers start with the same marker, so their being equal would prove nothing if neither
    // had been written.
    EXPECT_NE(out_long, std::vector<uint8_t>(kStereoFrameBytes, 0x5A));
}

// Decodes each frame through the slot, which leaves the unpacked filters and tables in the slot's
// state, then runs the bit loops directly on that state. Each loop must therefore start the
// arithmetic data afresh and leave the state fit for the next one.
TEST(DstDecoder, TheThreeBitLoopsAgreeOnFramesThatQualify)
{
    const struct {
        const char* name;
        int order;
        const char* half;
        int loop_chosen;
    } cases[] = {
        {"order 128, half probability on both channels", 128, "11", 3},
        {"order 128, half probability on one channel", 128, "10", 2},
        {"order 40, half probability on both channels", 40, "11", 2},
        {"order 1, no half probability", 1, "00", 2},
    };
    Handle h = stereo_handle();
    DstDecoderState* state = &h->slots[0].dec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed depends on the order alone, so both order 128 rows use seed 145 and get the
        // same filter, table and data. They differ in one half probability bit, which is what
        // moves the choice from loop 3 to loop 2.
        const std::vector<uint8_t> frame = single_filter_frame(c.order, c.half, 17u + static_cast<uint32_t>(c.order));
        std::vector<uint8_t> chosen(kStereoFrameBytes);
        decode(h.get(), frame, chosen, 0);
        ASSERT_EQ(state->dst_coded, 1);
        EXPECT_EQ(state->filter_seg.all_zero, 1);
        EXPECT_EQ(state->ptable_count, 1);
        // Restates the condition for loop 3: half probability on every channel and order 128
        // filters. One of the two is not enough, as the second and third rows show.
        EXPECT_EQ(state->half_prob_all && state->all_first_order_128 ? 3 : 2, c.loop_chosen);

        // Different fill values keep a loop that writes nothing from matching another buffer by
        // chance.
        std::vector<uint8_t> loop1(kStereoFrameBytes, 1), loop2(kStereoFrameBytes, 2), loop3(kStereoFrameBytes, 3);
        // Random data need not end where decoding stops, so the loops may print a message; the
        // captured text is dropped here. Loop 3 is run just for frames that meet its condition.
        captured_stdout([&] {
            DST_FramDSTDecode_1(state, loop1.data());
            DST_FramDSTDecode_2(state, loop2.data());
            if (c.loop_chosen == 3)
                DST_FramDSTDecode_3(state, loop3.data());
        });
        EXPECT_EQ(loop1, chosen);
        EXPECT_EQ(loop2, chosen);
        if (c.loop_chosen == 3) {
            EXPECT_EQ(loop3, chosen);
        }
    }
}

TEST(DstDecoder, FourBitMapsCoverEverySegmentsPositions)
{
    DstSegment seg{};
    // Lengths count units of 4 bytes, or 32 bits. The last segment of a channel has no length of
    // its own and runs to the channel's end, so channel 0 changes table at positions 32 and 96,
    // and channel 1 keeps table 3 throughout.
    seg.resolution = 4;
    seg.segment_count[0] = 3;
    seg.segment_length[0][0] = 1;  // 32 bits
    seg.segment_length[0][1] = 2;  // 64 bits
    seg.table_number[0][0] = 0;
    seg.table_number[0][1] = 11;
    seg.table_number[0][2] = 5;
    seg.segment_count[1] = 1;
    seg.table_number[1][0] = 3;
    auto map = std::make_unique<uint8_t[][kDstMapBytesPerChannel]>(kDstMaxChannels);
    FillTable4Bit(2, 37632, &seg, map.get());
    // Two positions share a byte: even ones sit in the low half and odd ones in the high half.
    // Byte 16 therefore holds positions 32 and 33, both table 11, which gives 0xBB.
    auto at = [&](int ch, int n) { return (n & 1) ? map[ch][n / 2] >> 4 : map[ch][n / 2] & 0x0F; };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(0, 31), 0);
    EXPECT_EQ(at(0, 32), 11);
    EXPECT_EQ(at(0, 95), 11);
    EXPECT_EQ(at(0, 96), 5);
    EXPECT_EQ(at(0, 37631), 5);
    EXPECT_EQ(at(1, 0), 3);
    EXPECT_EQ(at(1, 37631), 3);
    EXPECT_EQ(map[0][16], 0xBB);
}

namespace {

// Six frames of a two-tone stereo signal: different bits in each channel.
const DsdSignal kRoundTripSignal{"dst-two-tone", 2822400, 0.08, "sine 1000 sine 2500", 0.5};

struct RoundTrip {
    std::string decoded;   // every frame's output, in order
    std::string printed;
    int frames = 0;
};

// Decodes the frames in alternating slots (slot 0, slot 1, ...), as the reader does.
RoundTrip decode_all(const std::vector<std::vector<uint8_t>>& frames)
{
    Handle h = stereo_handle();
    RoundTrip rt;
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(kStereoFrameBytes, 0x69),
                                   std::vector<uint8_t>(kStereoFrameBytes, 0x69)};
    for (size_t i = 0; i < frames.size(); ++i) {
        const int slot = static_cast<int>(i % 2);
        const Decoded d = decode(h.get(), frames[i], out[slot], slot);
        EXPECT_EQ(d.out_len, 9408);
        rt.printed += d.printed;
        rt.decoded.append(reinterpret_cast<const char*>(out[slot].data()), out[slot].size());
        ++rt.frames;
    }
    return rt;
}

}  // namespace

// Encodes the same signal with different options and expects the exact input back with nothing
// printed. In the map and segment options a slash separates channels and a comma separates
// segments. A map needs one entry more than there are lengths, as the last segment takes the rest:
// 900,900,900,900 goes with 0,1,2,3,0.
TEST(DstDecoder, ReturnsTheEncodersInputForEveryCodingPath)
{
    const std::string raw_path = dsd_media(kRoundTripSignal, "raw");
    ASSERT_FALSE(raw_path.empty());
    const std::string raw = read_file(raw_path);
    ASSERT_EQ(raw.size(), 6u * kStereoFrameBytes);
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"defaults", {}},
        {"order 1", {"--order", "1"}},
        {"order 2, coded by method 0", {"--order", "2", "--coef-code", "0"}},
        {"order 9", {"--order", "9"}},
        {"order 127", {"--order", "127"}},
        {"order 128", {"--order", "128"}},
        {"coefficients plain", {"--coef-code", "plain"}},
        {"coefficients method 0", {"--coef-code", "0"}},
        {"coefficients method 1", {"--coef-code", "1"}},
        {"coefficients method 2", {"--coef-code", "2"}},
        {"coefficients method 2, Rice 7", {"--coef-code", "2:7"}},
        {"coefficients method 1, Rice 0", {"--coef-code", "1:0"}},
        {"table length 1", {"--table-len", "1"}},
        {"table length 2", {"--table-len", "2"}},
        {"table length 4, method 2", {"--table-len", "4", "--table-code", "2"}},
        {"table length 64", {"--table-len", "64"}},
        {"tables plain", {"--table-code", "plain"}},
        {"tables method 0", {"--table-code", "0"}},
        {"tables method 1", {"--table-code", "1"}},
        {"tables method 2", {"--table-code", "2"}},
        {"tables method 2, Rice 7", {"--table-code", "2:7"}},
        {"half probability on both, order 128, one filter (third loop)",
         {"--order", "128", "--half", "1", "--fmap", "0"}},
        {"half probability on one channel (second loop)", {"--half", "1,0", "--fmap", "0"}},
        {"half probability on both, order 20", {"--order", "20", "--half", "1", "--fmap", "0"}},
        {"one filter for both channels", {"--fmap", "0"}},
        {"filters 0 and 1, one table", {"--fmap", "0/1", "--tmap", "0/0"}},
        {"one filter, two tables", {"--fmap", "0/0", "--tmap", "0/1"}},
        {"two filters, tables crossed", {"--fmap", "0/1", "--tmap", "0/0,1", "--fseg", "/1176"}},
        {"two filters of different orders", {"--order", "8,100", "--fmap", "0/1"}},
        {"segments same for all channels", {"--fseg", "1176,1176", "--fmap", "0,1,0"}},
        {"four segments and a last", {"--fseg", "900,900,900,900", "--fmap", "0,1,2,3,0"}},
        {"segments per channel", {"--fseg", "1176/2000,1000", "--fmap", "0,1/2,3,1"}},
        {"segments with resolution 8", {"--res", "8", "--fseg", "147,147", "--fmap", "0,1,0"}},
        {"separate table segmentation", {"--tseg", "600,1200", "--tmap", "0,1,2"}},
        {"nine table segments", {"--tseg", "400,400,400,400,400,400,400,400", "--tmap", "0,1,2,3,0,1,2,3,1"}},
        {"table segments per channel", {"--tseg", "100/200,300", "--tmap", "0,1/2,3,0"}},
        {"separate single-segment table segmentation", {"--tseg", "/"}},
        {"every frame plain", {"--plain"}},
        {"frames 1 and 4 plain", {"--plain-frames", "1,4"}},
        {"throw-away bit 1", {"--throwaway", "1"}},
        {"code ending with the most trailing zeros", {"--final", "zeros"}},
        {"first coefficient 1 (start probability 65)", {"--first-coef", "1"}},
        {"first coefficient 0 (start probability 1)", {"--first-coef", "0"}},
        {"first coefficient -1", {"--first-coef", "-1"}},
        {"7 bits after the last read", {"--arith-tail", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first coefficient cases set the start probability through its low seven bits: 1
        // gives 65, 0 gives 1, and -1, which is 127 in seven bits, gives 128.
        const auto frames = dst_encoded_frames(raw_path, c.options);
        ASSERT_EQ(frames.size(), 6u);
        const RoundTrip rt = decode_all(frames);
        EXPECT_EQ(rt.printed, "");
        EXPECT_TRUE(rt.decoded == raw);
    }
}

// Eight is the smallest tail that is reported, one more than the silent 7 in the test above. The
// message does not discard the frame: its bits still have to match the input.
TEST(DstDecoder, EndingEightBitsEarlyPrintsTheMessageAndKeepsTheBits)
{
    const std::string raw_path = dsd_media(kRoundTripSignal, "raw");
    const std::string raw = read_file(raw_path);
    const auto frames = dst_encoded_frames(raw_path, {"--arith-tail", "8"});
    ASSERT_EQ(frames.size(), 6u);
    const RoundTrip rt = decode_all(frames);
    std::string expected;
    for (int i = 0; i < 6; ++i)
        expected += "ERROR: Arithmetic decoding error!\n";
    EXPECT_EQ(rt.printed, expected);
    EXPECT_TRUE(rt.decoded == raw);
}

// Each fault makes unpacking stop with its own message. The frames around the damaged pair must
// decode as usual, so a failure may leave nothing behind in the slot that disturbs the next frame.
TEST(DstDecoder, DamagedEncoderFramesKeepTheSlotsLastOutput)
{
    const std::string raw_path = dsd_media(kRoundTripSignal, "raw");
    const std::string raw = read_file(raw_path);
    const struct {
        const char* fault;
        const char* message;  // %d: the slot
    } cases[] = {
        {"stuffing", "ERROR: Illegal stuffing pattern in frame %d!\n"},
        {"resolution0", "ERROR: Invalid segment resolution!\n"},
        {"short-segment", "ERROR: Invalid segment length!\n"},
        {"five-segments", "ERROR: Too many segments for this channel!\n"},
        {"fifth-table", "ERROR: Too many tables for this frame!\n"},
        {"table-number", "ERROR: Invalid table number for segment!\n"},
        {"map-same", "ERROR: Mapping can't be the same for all channels!\n"},
        {"map-count", "ERROR: Not same number of segments for filters and Ptables!\n"},
        {"coef-method", "ERROR: Invalid coefficient coding method!\n"},
        {"coef-range", "ERROR: filter coefficient out of range!\n"},
        {"table-method", "ERROR: Invalid Ptable coding method!\n"},
        {"table-range", "ERROR: Ptable entry out of range!\n"},
        {"arith-code", "ERROR: Illegal arithmetic code in frame %d!\n"},
    };
    const size_t f = kStereoFrameBytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        char m1[128], m0[128];
        // Messages without %d are formatted by the same call; the surplus argument is ignored.
        std::snprintf(m1, sizeof m1, c.message, 1);
        std::snprintf(m0, sizeof m0, c.message, 0);
        // Frames 3 (slot 1) and 4 (slot 0) are damaged: each slot keeps frames 1 and 2.
        const auto frames = dst_encoded_frames(raw_path, {"--fault", c.fault, "--fault-frames", "3,4"});
        ASSERT_EQ(frames.size(), 6u);
        const RoundTrip rt = decode_all(frames);
        // Frame 3 comes first and runs in slot 1, so the message for slot 1 precedes the one for
        // slot 0.
        EXPECT_EQ(rt.printed, std::string(m1) + m0);
        EXPECT_TRUE(rt.decoded.substr(0, 3 * f) == raw.substr(0, 3 * f));
        EXPECT_TRUE(rt.decoded.substr(3 * f, f) == raw.substr(1 * f, f));
        EXPECT_TRUE(rt.decoded.substr(4 * f, f) == raw.substr(2 * f, f));
        // Frame 5 goes to slot 1, where frame 3 failed, and has to come out right again.
        EXPECT_TRUE(rt.decoded.substr(5 * f, f) == raw.substr(5 * f, f));
    }
}

TEST(DstDecoder, TwoSlotsDecodeOnTwoThreadsAtOnce)
{
    const std::string raw_path = dsd_media(kRoundTripSignal, "raw");
    const std::string raw = read_file(raw_path);
    const auto frames = dst_encoded_frames(raw_path, {});
    ASSERT_EQ(frames.size(), 6u);
    Handle h = stereo_handle();
    // One buffer per frame, allocated before the threads start. The vector must not grow while
    // they run, since both hold pointers into its elements.
    std::vector<std::vector<uint8_t>> out(frames.size(), std::vector<uint8_t>(kStereoFrameBytes));
    // Even frames in slot 0 on one thread, odd ones in slot 1 on another, as the
    // reader's decode thread and caller do.
    auto run = [&](int slot) {
        // Stepping by 2 from the slot number gives the threads separate frames, buffers and slots,
        // so what they share for writing is within the handle, such as the frame counter.
        for (size_t i = static_cast<size_t>(slot); i < frames.size(); i += 2) {
            uint8_t* p = out[i].data();
            int len = 0;
            dst_decoder_decode_mt_2(h.get(), frames[i].data(), static_cast<int>(frames[i].size()), &p, &len, slot);
        }
    };
    std::thread other(run, 0);
    run(1);
    // The join has to come before the outputs are read, and before the locals that the lambda
    // refers to go out of scope.
    other.join();
    std::string decoded;
    for (const auto& o : out)
        decoded.append(reinterpret_cast<const char*>(o.data()), o.size());
    EXPECT_TRUE(decoded == raw);
    // Both threads raise this counter, so a total of 6 shows that no increment was lost.
    EXPECT_EQ(h->frames_decoded.load(), 6u);
}
