// DST frame unpacking on hand-built frames: the bit reader, plain frames,
// segmentation and mapping limits, coded coefficients and tables, the
// arithmetic part, and every refusal's message.
#include "common_api/cdk/src/container/audio/dst_unpack.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/dst_bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Two channels of 4704 bytes each. A plain frame is one byte longer on input, because a header
// byte precedes the samples.
constexpr int kStereoFrameBytes = 9408;

// A stereo DSD64 state, as the SACD reader's slots hold it.
std::unique_ptr<DstDecoderState> stereo_state()
{
    auto state = std::make_unique<DstDecoderState>();
    DST_InitDecoder(state.get());
    // The sizes have to agree with each other: 37632 bits per channel / 8 = 4704 bytes, times 2
    // channels = 9408 bytes or 75264 bits. With four filters and four tables allowed, a frame may
    // open numbers 0 to 3, and number 4 is refused.
    state->channel_count = 2;
    state->bits_per_channel = 37632;
    state->bytes_per_channel = 4704;
    state->bytes_per_frame = 9408;
    state->bits_per_frame = 75264;
    state->max_filters = 4;
    state->max_tables = 4;
    return state;
}

struct Unpacked {
    int rc;
    std::string printed;
};

// Sets the per-frame inputs that UnpackDSTframe takes from the state rather than from its
// arguments: slot number, byte count and bit count. Everything else in the state is left as the
// previous call had it, so tests that reuse one state also run over its leftovers.
Unpacked unpack(DstDecoderState* state, const std::vector<uint8_t>& frame, uint8_t* out, int frame_nr = 0)
{
    state->frame_nr = frame_nr;
    state->frame_bytes = static_cast<int32_t>(frame.size());
    state->frame_bits = state->frame_bytes * 8;
    Unpacked u{};
    // The return code is stored from inside the lambda because captured_stdout hands back the
    // printed text, and both are wanted from the same call.
    u.printed = captured_stdout([&] { u.rc = UnpackDSTframe(state, frame.data(), out); });
    return u;
}

// DST bit, one segment for every channel (same segmentation, same for all
// channels, end), same mapping for all channels, no half probability.
const char* kSimpleHead = "1 1 11 11 00";
// One filter of order 1 (plain coefficient 5), one table of length 1.
const char* kOrder1Filter = "0000000 0 000000101";
// The six bits hold the length minus 1, and no entry follows for a one-entry table. The filter
// above works alike: seven bits of order minus 1, a 0 for uncoded, then nine bits per coefficient.
const char* kLength1Table = "000000";

// Filter segmentation of 4 explicit segments of 1024 bits (resolution 128)
// for all channels, before the end bit.
std::string four_segments()
{
    // The field widths follow from what is still free. A filter segment needs at least 1024 bits
    // (128 bytes), so 4704 - 128 = 4576 bytes can be given away, which takes 13 bits. At
    // resolution 128 that is 4576 / 128 = 35 units, hence 6 bits for the first length. Changing
    // the resolution or a length can change the width of the fields after it.
    return "1"                                    // same for all channels
           "0 0000010000000 000001"               // resolution 128 (13 bits), length 1 (6 bits)
           "0 000001 0 000001 0 000001";          // remaining sizes 34, 33, 32 units: 6 bits each
}

}  // namespace

TEST(DstUnpack, BitReadersKeepWhatTheyReadAndRefuseNegativeCounts)
{
    // The bits are 11110000 01011010, and the reads below share one reader, so their order
    // matters: 9 bits, then 3, then none, which leaves the last four.
    const std::vector<uint8_t> data = {0xF0, 0x5A};
    DstBitReader r{data.data(), 2, 0, 0, 0};
    int16_t s = 0;
    EXPECT_EQ(FIO_BitGetShortSigned(&r, 9, &s), 0);
    EXPECT_EQ(s, static_cast<int16_t>(0x1E0 - 512));  // 111100000: sign-extended
    int32_t i = 0;
    EXPECT_EQ(FIO_BitGetIntSigned(&r, 3, &i), 0);  // 101
    EXPECT_EQ(i, -3);
    uint8_t c = 7;
    EXPECT_EQ(FIO_BitGetChrUnsigned(&r, 0, &c), 0);
    EXPECT_EQ(c, 0);
    uint32_t u = 0;
    // Four bits remain (1010): an 8-bit read fails and keeps them.
    EXPECT_EQ(FIO_BitGetIntUnsigned(&r, 8, &u), -1);
    EXPECT_EQ(u, 0xAu);
    // The failed read above used up the four remaining bits, so even a single bit is refused now.
    EXPECT_EQ(FIO_BitGetIntUnsigned(&r, 1, &u), -1);

    DstBitReader r2{data.data(), 2, 0, 0, 0};
    std::string printed = captured_stdout([&] { EXPECT_EQ(FIO_BitGetIntUnsigned(&r2, -1, &u), -1); });
    EXPECT_EQ(printed, "ERROR: a negative number of bits allocated\n");
    // A 32-bit read of 16 bits fails but yields all 16, which also shows that the refused negative
    // count took nothing from the reader.
    EXPECT_EQ(FIO_BitGetIntUnsigned(&r2, 32, &u), -1);
    EXPECT_EQ(u, 0xF05Au);
}

TEST(DstUnpack, Log2RoundUpAndRiceCodes)
{
    // The result is the number of bits needed to write the value itself, so a power of two takes
    // one more than the number below it: 8191 gives 13, 8192 gives 14. Zero and negative values
    // give 0.
    const struct {
        int32_t value;
        int bits;
    } logs[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {4576, 13}, {4700, 13}, {8191, 13}, {8192, 14}};
    for (const auto& l : logs)
        EXPECT_EQ(Log2RoundUp(l.value), l.bits) << l.value;

    // A code is a run of q zeros ended by a 1, then m low bits, then a sign bit if the value is
    // not 0. The value is q x 2^m plus the low bits.
    const struct {
        const char* bits;
        int m;
        int value;
    } rice[] = {
        {"1", 0, 0},           // q 0, no sign bit for 0
        {"01 0", 0, 1},        // q 1, positive
        {"001 1", 0, -2},      // q 2, negative
        {"01 10 1", 2, -6},    // 1 x 4 + 2
        {"1 000", 3, 0},
        {"00000", 0, 0},       // runs out before the 1: 0
    };
    for (const auto& c : rice) {
        DstBits b;
        b.put(c.bits);
        const std::vector<uint8_t> f = b.frame();
        DstBitReader r{f.data(), static_cast<int32_t>(f.size()), 0, 0, 0};
        EXPECT_EQ(RiceDecode(&r, c.m), c.value) << c.bits;
    }
}

TEST(DstUnpack, PlainFramesAreCopiedOrRefusedByTheirStuffing)
{
    auto state = stereo_state();
    std::vector<uint8_t> dsd(kStereoFrameBytes);
    // The factor 37 is odd, so 256 neighbouring bytes are all different and a copy shifted by a
    // byte would not compare equal.
    for (size_t i = 0; i < dsd.size(); ++i)
        dsd[i] = static_cast<uint8_t>(i * 37 + 11);
    // In the first byte the top bit is the DST bit, 0 here for a plain frame. The next bit is
    // ignored, and the low six are stuffing that must be zero, so 0x40 passes while 0x01 and 0x20
    // are refused.
    const struct {
        const char* name;
        uint8_t first;
        size_t dsd_bytes;
        int rc;
        const char* printed;
    } cases[] = {
        {"plain frame", 0x00, dsd.size(), 0, ""},
        {"unused bit set", 0x40, dsd.size(), 0, ""},
        {"stuffing 000001", 0x01, dsd.size(), -1, "ERROR: Illegal stuffing pattern in frame 0!\n"},
        {"stuffing 100000", 0x20, dsd.size(), -1, "ERROR: Illegal stuffing pattern in frame 0!\n"},
        {"ends early", 0x00, 5000, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = {c.first};
        frame.insert(frame.end(), dsd.begin(), dsd.begin() + static_cast<long>(c.dsd_bytes));
        // The 0xEE fill makes written and untouched bytes distinguishable: a stuffing error must
        // leave all of them, and a short frame must leave those from 5000 on.
        std::vector<uint8_t> out(kStereoFrameBytes, 0xEE);
        const Unpacked u = unpack(state.get(), frame, out.data());
        EXPECT_EQ(u.rc, c.rc);
        EXPECT_EQ(u.printed, c.printed);
        EXPECT_EQ(state->dst_coded, 0);
        if (c.rc == 0) {
            EXPECT_EQ(out, dsd);
        } else if (c.dsd_bytes < dsd.size()) {
            // What could be read is copied; the rest stays.
            EXPECT_TRUE(std::equal(dsd.begin(), dsd.begin() + 5000, out.begin()));
            EXPECT_EQ(out[5000], 0xEE);
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>(kStereoFrameBytes, 0xEE));
        }
    }
}

TEST(DstUnpack, DamagedHeadersFailWithTheirMessage)
{
    // Each string is valid up to the field that fails, so the message shows which check stopped
    // it. The limits are hit by one step: resolution 1000111100001 is 4577 against a maximum of
    // 4576, 127 x 8 = 1016 bits is just under 1024, and a first segment of 4577 bytes leaves only
    // 127. The coefficient cases start from 255 or -256 and add a Rice difference of +1 or -1; the
    // table cases do the same from entries 128 and 1.
    const struct {
        const char* name;
        std::string bits;
        int frame_nr;
        const char* printed;
    } cases[] = {
        {"resolution 0", "1 1 1 0 0000000000000", 0, "ERROR: Invalid segment resolution!\n"},
        {"resolution above the maximum size", "1 1 1 0 1000111100001", 0, "ERROR: Invalid segment resolution!\n"},
        {"1016-bit segment", "1 1 1 0 0000001111111 000001", 0, "ERROR: Invalid segment length!\n"},
        {"segment leaving less than the minimum", "1 1 1 0 0000000000001 1000111100001", 0,
         "ERROR: Invalid segment length!\n"},
        {"five explicit filter segments", "1 1 " + four_segments() + " 0", 0,
         "ERROR: Too many segments for this channel!\n"},
        {"a fifth stereo table", "1 1 " + four_segments() + " 1  1 1 1 10 11 100", 0,
         "ERROR: Too many tables for this frame!\n"},
        {"table number past the next new one", "1 1 1 0 0000010000000 000001 0 000001 1  1 1 1 11", 0,
         "ERROR: Invalid table number for segment!\n"},
        {"map same for all channels, counts differ", "1 1 0 0 0000010000000 000001 1 1  1 1 0", 0,
         "ERROR: Mapping can't be the same for all channels!\n"},
        {"same mapping, table segments differ",
         "1 0 11  1 0 0000000000100 00000000001 1  1 1", 0,
         "ERROR: Not same number of segments for filters and Ptables!\n"},
        {"method order 3 at prediction order 3", std::string(kSimpleHead) + " 0000010 1 10", 0,
         "ERROR: Invalid coefficient coding method!\n"},
        {"method 3", std::string(kSimpleHead) + " 1111111 1 11", 0, "ERROR: Invalid coefficient coding method!\n"},
        {"coefficient 256", std::string(kSimpleHead) + " 0000001 1 00 011111111 000 01 0", 0,
         "ERROR: filter coefficient out of range!\n"},
        {"coefficient -257", std::string(kSimpleHead) + " 0000001 1 00 100000000 000 01 1", 0,
         "ERROR: filter coefficient out of range!\n"},
        {"table method order 2 at length 2", std::string(kSimpleHead) + kOrder1Filter + " 000001 1 01", 0,
         "ERROR: Invalid Ptable coding method!\n"},
        {"table entry 129", std::string(kSimpleHead) + kOrder1Filter + " 000001 1 00 1111111 000 01 0", 0,
         "ERROR: Ptable entry out of range!\n"},
        {"table entry 0", std::string(kSimpleHead) + kOrder1Filter + " 000001 1 00 0000000 000 01 1", 0,
         "ERROR: Ptable entry out of range!\n"},
        {"arithmetic code starting with 1, slot 1", std::string(kSimpleHead) + kOrder1Filter + kLength1Table + " 1", 1,
         "ERROR: Illegal arithmetic code in frame 1!\n"},
        {"arithmetic code starting with 1, slot 0", std::string(kSimpleHead) + kOrder1Filter + kLength1Table + " 1", 0,
         "ERROR: Illegal arithmetic code in frame 0!\n"},
        {"segmentation cut off", "1 1 1 0 00000", 0, ""},
    };
    // One state serves all cases, so each failure must come out the same after whatever the
    // previous one left behind.
    auto state = stereo_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DstBits b;
        // For the cut-off case, nine bits round up to two bytes. Four are spent before the
        // resolution, so 12 are left for a 13-bit field, and the read fails without a message.
        b.put(c.bits);
        // The segmentation case is the whole frame; the others pad to a full frame.
        const size_t bytes = std::string(c.name) == "segmentation cut off" ? 0 : kStereoFrameBytes;
        // A header error must be found before any output is written, so the fill has to survive in
        // full.
        std::vector<uint8_t> out(kStereoFrameBytes, 0xEE);
        const Unpacked u = unpack(state.get(), b.frame(bytes), out.data(), c.frame_nr);
        EXPECT_EQ(u.rc, -1);
        EXPECT_EQ(u.printed, c.printed);
        EXPECT_EQ(out, std::vector<uint8_t>(kStereoFrameBytes, 0xEE));
    }
}

TEST(DstUnpack, SegmentationsAndMapsFillTheState)
{
    auto state = stereo_state();
    std::vector<uint8_t> out(kStereoFrameBytes);

    // Four explicit segments and a last one pass; four tables are opened.
    {
        DstBits b;
        // After the end bit come two ones, for the same map for tables as for filters and for all
        // channels. The first segment takes table 0 without any bits. The others use as many bits
        // as the number of open tables needs: 1 in one bit, 10 and 11 in two, then 011 in three
        // because four are open. That last one reuses table 3.
        b.put("1 1").put(four_segments()).put("1").put("1 1 1 10 11 011").put("00");
        for (int f = 0; f < 4; ++f)
            b.put(kOrder1Filter);
        for (int t = 0; t < 4; ++t)
            b.put(kLength1Table);
        // The arithmetic data has to begin with a 0 bit, or the frame is refused.
        b.put("0");
        const Unpacked u = unpack(state.get(), b.frame(kStereoFrameBytes), out.data());
        ASSERT_EQ(u.rc, 0) << u.printed;
        EXPECT_EQ(u.printed, "");
        EXPECT_EQ(state->filter_seg.resolution, 128);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(state->filter_seg.segment_count[ch], 5);
            EXPECT_EQ(state->ptable_seg.segment_count[ch], 5);
            // The last segment is not written in the frame and runs to the end of the channel, so
            // its stored length stays 0.
            const int lengths[5] = {1, 1, 1, 1, 0};
            const int tables[5] = {0, 1, 2, 3, 3};
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(state->filter_seg.segment_length[ch][k], lengths[k]);
                EXPECT_EQ(state->filter_seg.table_number[ch][k], tables[k]);
                EXPECT_EQ(state->ptable_seg.table_number[ch][k], tables[k]);
            }
        }
        EXPECT_EQ(state->filter_count, 4);
        EXPECT_EQ(state->ptable_count, 4);
        EXPECT_EQ(state->filter_seg.all_zero, 0);
        EXPECT_EQ(state->ptable_seg.all_zero, 0);
        EXPECT_EQ(state->ptable_seg_same_all_ch, 1);
    }

    // A separate table segmentation of nine segments (eight before the last).
    {
        DstBits b;
        // The 0 after the DST bit announces separate segmentations, so the filter part is followed
        // by a table part of its own.
        b.put("1 0 11");                       // one filter segment for all channels
        // Tables may have much shorter segments than filters: one unit of resolution 4 is 32 bits.
        // The space that can be given away is therefore 4700 bytes, not 4576.
        b.put("1 0 0000000000100 00000000001");  // resolution 4, length 1 (11 bits: 4700 / 4 = 1175)
        for (int k = 1; k < 8; ++k)
            b.put("0 00000000001");            // remaining units 1174 .. 1168: 11 bits
        b.put("1");
        // The filter map needs no table numbers because there is only one segment. In the table
        // map segments 1 to 7 take one bit each, as only table 0 is open, and the final 1 opens
        // table 1. Two tables must therefore follow the single filter.
        b.put("0 1 1 0000000 1");           // separate maps; table map for all channels: segment 8 opens table 1
        b.put("0 0").put(kOrder1Filter).put(kLength1Table).put(kLength1Table).put("0");
        const Unpacked u = unpack(state.get(), b.frame(kStereoFrameBytes), out.data());
        ASSERT_EQ(u.rc, 0) << u.printed;
        EXPECT_EQ(state->ptable_seg.resolution, 4);
        EXPECT_EQ(state->filter_seg.resolution, 1);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(state->filter_seg.segment_count[ch], 1);
            EXPECT_EQ(state->ptable_seg.segment_count[ch], 9);
            EXPECT_EQ(state->ptable_seg.table_number[ch][7], 0);
            EXPECT_EQ(state->ptable_seg.table_number[ch][8], 1);
        }
        EXPECT_EQ(state->ptable_count, 2);
        EXPECT_EQ(state->filter_count, 1);
    }

    // One segment everywhere: no resolution read, resolution 1; a length-1
    // table takes 6 bits and holds 128; the rest is arithmetic data.
    {
        DstBits b;
        b.put(kSimpleHead).put(kOrder1Filter).put(kLength1Table);
        // The header is 8 bits, the filter 17 and the table 6. The arithmetic data length below
        // depends on this sum.
        ASSERT_EQ(b.size(), 31u);
        b.put("0101");
        const Unpacked u = unpack(state.get(), b.frame(kStereoFrameBytes), out.data());
        ASSERT_EQ(u.rc, 0) << u.printed;
        EXPECT_EQ(state->dst_coded, 1);
        EXPECT_EQ(state->filter_seg.resolution, 1);
        EXPECT_EQ(state->ptable_len[0], 1);
        EXPECT_EQ(state->p_one[0][0], 128);
        // An uncoded table is marked by method -1.
        EXPECT_EQ(state->str_ptable.best_method[0], -1);
        EXPECT_EQ(state->a_data_len, kStereoFrameBytes * 8 - 31);
        // The arithmetic data is repacked from its own first bit: it starts at bit 31 of the
        // frame, yet 0101 and the zero padding end up as 0x50 in byte 0.
        EXPECT_EQ(state->a_data[0], 0x50);
        EXPECT_EQ(state->pred_order[0], 1);
        EXPECT_EQ(state->coefs[0][0], 5);
        EXPECT_EQ(state->coefs[0][1], 0);
        EXPECT_EQ(state->nr_of_half_bits[0], 1);
        EXPECT_EQ(state->half_prob_all, 0);
    }
}

TEST(DstUnpack, CodedCoefficientsAndTablesFollowTheirMethod)
{
    // A coded set starts with its method, then method number + 1 plain values, a three-bit Rice
    // parameter and one Rice difference from the prediction for each remaining value. Method 0
    // with Rice 2: 10 is plain, 01 10 1 is -6, so the second coefficient is 4. Table values are
    // stored minus 1: in table method 0, 0001001 is entry 10, then 10 adds 0 and 0110 adds 3,
    // giving 10, 10, 13.
    const struct {
        const char* name;
        const char* filter;
        const char* table;
        std::vector<int> coefs;
        std::vector<int> entries;
    } cases[] = {
        {"method 0: repeat", "0000011 1 00 000000101 000 1 1 1", kLength1Table, {5, 5, 5, 5}, {128}},
        {"method 0 with Rice 2", "0000001 1 00 000001010 010 01 10 1", kLength1Table, {10, 4}, {128}},
        {"method 1: line", "0000011 1 01 000000011 000000101 000 1 1", kLength1Table, {3, 5, 7, 9}, {128}},
        {"method 2", "0000011 1 10 000000001 000000010 000000011 000 1", kLength1Table, {1, 2, 3, 4}, {128}},
        {"negative plain coefficients", "0000010 0 111111111 100000000 011111111", kLength1Table, {-1, -256, 255},
         {128}},
        {"table method 2", kOrder1Filter, "000100 1 10 0000000 0000001 0000011 000 1 1", {5}, {1, 2, 4, 7, 11}},
        {"table method 0", kOrder1Filter, "000010 1 00 0001001 001 10 0110", {5}, {10, 10, 13}},
        {"plain table", kOrder1Filter, "000001 0 1111111 0000000", {5}, {128, 1}},
    };
    auto state = stereo_state();
    std::vector<uint8_t> out(kStereoFrameBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DstBits b;
        b.put(kSimpleHead).put(c.filter).put(c.table).put("0");
        const Unpacked u = unpack(state.get(), b.frame(kStereoFrameBytes), out.data());
        ASSERT_EQ(u.rc, 0) << u.printed;
        // The sizes are asserted before the loops, so a wrong order or length stops the case
        // before its values are compared.
        ASSERT_EQ(state->pred_order[0], static_cast<int>(c.coefs.size()));
        for (size_t j = 0; j < c.coefs.size(); ++j)
            EXPECT_EQ(state->coefs[0][j], c.coefs[j]) << j;
        ASSERT_EQ(state->ptable_len[0], static_cast<int>(c.entries.size()));
        for (size_t j = 0; j < c.entries.size(); ++j)
            EXPECT_EQ(state->p_one[0][j], c.entries[j]) << j;
    }
}

TEST(DstUnpack, CodingTablesHoldTheMethodParameters)
{
    DstCodedTable t{};
    t.table_type = 0;
    EXPECT_EQ(CCP_CalcInit(&t), 0);
    // The order is the number of earlier values a prediction uses, so method 2 needs three plain
    // ones first.
    EXPECT_EQ(t.pred_order[0], 1);
    EXPECT_EQ(t.pred_order[2], 3);
    EXPECT_EQ(t.pred_coef[2][0], -9);
    EXPECT_EQ(t.pred_coef[2][2], 6);
    t.table_type = 1;
    EXPECT_EQ(CCP_CalcInit(&t), 0);
    // Weights are in eighths with the sign reversed: -16 means twice the previous entry. For
    // tables, method 2 weighs the last three by 3, -3 and 1, so 1, 2, 4 predicts 12 - 6 + 1 = 7,
    // as the coded table test expects.
    EXPECT_EQ(t.pred_coef[1][0], -16);
    EXPECT_EQ(t.pred_coef[2][0], -24);
    EXPECT_EQ(t.pred_coef[2][2], -8);
    t.table_type = 2;
    // Starts at 0 so that the 1 checked below has to come from the call. This refusal returns 1,
    // unlike the -1 of the unpacking errors.
    int rc = 0;
    EXPECT_EQ(captured_stdout([&] { rc = CCP_CalcInit(&t); }), "ERROR: Illegal table type\n");
    EXPECT_EQ(rc, 1);
}
