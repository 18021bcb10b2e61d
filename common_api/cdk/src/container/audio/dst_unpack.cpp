// DST frame unpacking. Every read goes through the bounded bit reader: a
// damaged frame runs out of bits, it never reads past its bytes.
#include "common_api/cdk/src/container/audio/dst_unpack.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Messages go to standard output, one line each; the frame number is the slot.
void dst_error(const char* text)
{
    std::printf("%s\n", text);
}

// Integer division truncates towards zero, so the negative case adds 7 to the magnitude first: -8
// gives -1 and -9 gives -(16 / 8) = -2.
int floor_div8(int32_t x)
{
    // Rounds towards minus infinity for negative sums as well.
    return x >= 0 ? x / 8 : -((-x + 7) / 8);
}

// Whole bytes loaded less what is left of the current one: with two bytes loaded and 5 bits left,
// 16 - 5 = 11.
int bits_read(const DstBitReader* r)
{
    return r->byte_pos * 8 - r->bits_left;
}

// Reads up to `bits` bits MSB first; stores the bits that could be read.
int get_bits(DstBitReader* r, int bits, uint32_t* out)
{
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        // A byte is loaded only when a further bit is wanted, so reading the very last bit still
        // succeeds and just the next request fails.
        if (r->bits_left == 0) {
            if (r->byte_pos >= r->data_size) {
                *out = value;
                return -1;
            }
            r->current = r->data[r->byte_pos++];
            r->bits_left = 8;
        }
        --r->bits_left;
        value = (value << 1) | ((r->current >> r->bits_left) & 1u);
    }
    *out = value;
    return 0;
}

int check_count(int bits)
{
    if (bits < 0) {
        dst_error("ERROR: a negative number of bits allocated");
        return -1;
    }
    return 0;
}

// Flips the sign bit, then subtracts its weight. For 9 bits, 0x1FF becomes 0x0FF and less 0x100 is
// -1, while 0x0FF becomes 0x1FF and ends as 255 again.
uint32_t sign_extend(uint32_t value, int bits)
{
    if (bits <= 0 || bits >= 32)
        return value;
    const uint32_t sign = 1u << (bits - 1);
    return (value ^ sign) - sign;
}

// A field of `bits` bits into out, sign-extended when asked; the bits that
// could be read when the frame runs out. A negative count reads nothing and
// leaves out as it was.
template <typename Field>
int get_field(DstBitReader* r, int bits, bool sign, Field* out)
{
    if (check_count(bits) != 0)
        return -1;
    uint32_t value = 0;
    const int rc = get_bits(r, bits, &value);
    if (rc == 0 && sign)
        value = sign_extend(value, bits);
    *out = static_cast<Field>(static_cast<std::make_unsigned_t<Field>>(value));
    return rc;
}

// Coding-method parameters by table type (filters, probability tables).
struct MethodRow {
    int order;
    int coef_filter[3];
    int coef_table[3];
};
// Weights are in eighths, because read_coded_table divides their sum by 8, and negated, because it
// subtracts the result. {-8} thus predicts the previous value, and {-16, 8} predicts 2a - b, with
// a the last value and b the one before it. Unused places hold 0.
constexpr MethodRow kMethods[3] = {
    {1, {-8, 0, 0}, {-8, 0, 0}},
    {2, {-16, 8, 0}, {-16, 8, 0}},
    {3, {-9, -5, 6}, {-24, 24, -8}},
};

}  // namespace

// table_type must be set by the caller. It is tested before anything is written, so a refused
// table stays as it was.
int CCP_CalcInit(DstCodedTable* table)
{
    if (table->table_type != 0 && table->table_type != 1) {
        dst_error("ERROR: Illegal table type");
        return 1;
    }
    for (int m = 0; m < 3; ++m) {
        table->pred_order[m] = kMethods[m].order;
        for (int k = 0; k < 3; ++k)
            table->pred_coef[m][k] =
                table->table_type == 0 ? kMethods[m].coef_filter[k] : kMethods[m].coef_table[k];
    }
    return 0;
}

int DST_InitDecoder(DstDecoderState* state)
{
    state->str_filter.table_type = 0;
    state->str_ptable.table_type = 1;
    if (CCP_CalcInit(&state->str_filter) != 0 || CCP_CalcInit(&state->str_ptable) != 0)
        return 1;
    return 0;
}

int FIO_BitGetIntUnsigned(DstBitReader* reader, int bits, uint32_t* out)
{
    return get_field(reader, bits, false, out);
}

int FIO_BitGetChrUnsigned(DstBitReader* reader, int bits, uint8_t* out)
{
    return get_field(reader, bits, false, out);
}

int FIO_BitGetShortSigned(DstBitReader* reader, int bits, int16_t* out)
{
    return get_field(reader, bits, true, out);
}

int FIO_BitGetIntSigned(DstBitReader* reader, int bits, int32_t* out)
{
    return get_field(reader, bits, true, out);
}

// Width of the smallest field that can hold value itself, so an exact power of two needs one more
// bit: 3 gives 2, 4 gives 3, 8 gives 4. The limit of 31 keeps the shift within int32_t.
int Log2RoundUp(int32_t value)
{
    int bits = 0;
    while (bits < 31 && value >= (int32_t(1) << bits))
        ++bits;
    return value <= 0 ? 0 : bits;
}

// Counts 0 bits up to the first 1 as q, takes m bits as r and forms q * 2^m + r. A sign bit
// follows unless the value is 0. With m = 2 the bits 0 1 11 1 give q = 1, r = 3 and so -7. Running
// out of bits yields 0, which a caller cannot tell from a coded 0.
int RiceDecode(DstBitReader* reader, int m)
{
    uint32_t bit = 0;
    int32_t q = 0;
    for (;;) {
        if (get_bits(reader, 1, &bit) != 0)
            return 0;
        if (bit == 1)
            break;
        ++q;
    }
    uint32_t r = 0;
    if (get_bits(reader, m, &r) != 0)
        return 0;
    const int32_t value = q * (int32_t(1) << m) + static_cast<int32_t>(r);
    if (value == 0)
        return 0;
    if (get_bits(reader, 1, &bit) != 0)
        return 0;
    return bit ? -value : value;
}

// In each channel read, a 1 bit ends the list and a 0 bit announces one more explicit length. The
// closing segment is stored as length 0 and counted in segment_count, so max_segments explicit
// lengths give max_segments + 1 entries. The limit is tested after the end bit, which lets a full
// list still finish.
int ReadTableSegmentData(DstBitReader* reader, int channels, int frame_len_bytes, int max_segments,
                         int min_seg_bits, DstSegment* seg, int32_t* same_all_ch)
{
    uint32_t v = 0;
    if (FIO_BitGetIntUnsigned(reader, 1, &v) != 0)
        return -1;
    *same_all_ch = static_cast<int32_t>(v);
    // Explicit segments must leave min_seg_bits for the closing one: of 18816 bytes with a minimum
    // of 1024 bits, 18816 - 128 = 18688 can be shared out.
    const int max_bytes = frame_len_bytes - min_seg_bits / 8;
    bool resolution_read = false;
    seg->resolution = 0;
    const int read_channels = *same_all_ch ? 1 : channels;
    for (int ch = 0; ch < read_channels; ++ch) {
        int remaining = max_bytes;
        int used_bits = 0;
        int k = 0;
        for (;;) {
            if (FIO_BitGetIntUnsigned(reader, 1, &v) != 0)
                return -1;
            if (v == 1) {
                seg->segment_length[ch][k] = 0;
                seg->segment_count[ch] = k + 1;
                break;
            }
            if (k == max_segments) {
                dst_error("ERROR: Too many segments for this channel!");
                return -1;
            }
            // The resolution is coded once, just ahead of the first explicit length, and then
            // serves all channels. Refusing 0 also keeps the division that sizes the length field
            // valid.
            if (!resolution_read) {
                if (FIO_BitGetIntUnsigned(reader, Log2RoundUp(max_bytes), &v) != 0)
                    return -1;
                if (v == 0 || v > static_cast<uint32_t>(max_bytes)) {
                    dst_error("ERROR: Invalid segment resolution!");
                    return -1;
                }
                seg->resolution = static_cast<int32_t>(v);
                resolution_read = true;
            }
            // The field is only as wide as the space left requires: 18688 bytes at resolution 128
            // are 146 units, hence 8 bits. With less than one unit left the width is 0, the length
            // reads as 0 and the minimum check refuses it.
            if (FIO_BitGetIntUnsigned(reader, Log2RoundUp(remaining / seg->resolution), &v) != 0)
                return -1;
            // 64-bit: at the largest frames a damaged length times the resolution passes 2^31.
            const int scaled = static_cast<int>(v);
            const int64_t length_bits = int64_t{seg->resolution} * scaled * 8;
            if (length_bits < min_seg_bits ||
                length_bits > int64_t{frame_len_bytes} * 8 - used_bits - min_seg_bits) {
                dst_error("ERROR: Invalid segment length!");
                return -1;
            }
            seg->segment_length[ch][k] = scaled;
            // The upper limit just checked keeps the sum within the channel, so the cast loses
            // nothing and remaining cannot fall below 0.
            used_bits += static_cast<int>(length_bits);
            remaining -= seg->resolution * scaled;
            ++k;
        }
    }
    if (*same_all_ch) {
        for (int ch = 1; ch < channels; ++ch) {
            seg->segment_count[ch] = seg->segment_count[0];
            for (int k = 0; k < seg->segment_count[0]; ++k)
                seg->segment_length[ch][k] = seg->segment_length[0][k];
        }
    }
    // No explicit length was coded, so each channel is a single segment running to the end.
    if (!resolution_read)
        seg->resolution = 1;
    return 0;
}

// Reuses the filter segmentation for the probability tables. ptable_seg_same_all_ch is worked out
// by comparing each channel with channel 0, not copied, so channels that were coded one by one
// with equal segments also set it.
int CopySegmentData(DstDecoderState* state)
{
    const DstSegment& from = state->filter_seg;
    DstSegment& to = state->ptable_seg;
    to.resolution = from.resolution;
    state->ptable_seg_same_all_ch = 1;
    for (int ch = 0; ch < state->channel_count; ++ch) {
        if (from.segment_count[ch] > 8) {
            dst_error("ERROR: Too many segments!");
            return -1;
        }
        to.segment_count[ch] = from.segment_count[ch];
        for (int k = 0; k < from.segment_count[ch]; ++k) {
            const int len = from.segment_length[ch][k];
            if (len != 0 && len * from.resolution * 8 < 32) {
                dst_error("ERROR: Invalid segment length!");
                return -1;
            }
            to.segment_length[ch][k] = len;
            if (to.segment_length[ch][k] != to.segment_length[0][k])
                state->ptable_seg_same_all_ch = 0;
        }
        if (to.segment_count[ch] != to.segment_count[0])
            state->ptable_seg_same_all_ch = 0;
    }
    return 0;
}

// The filter segmentation has to be complete before it can be copied. Filters allow four explicit
// segments of at least 1024 bits, probability tables eight of at least 32.
int ReadSegmentData(DstDecoderState* state)
{
    DstBitReader* r = &state->reader;
    uint32_t v = 0;
    if (FIO_BitGetIntUnsigned(r, 1, &v) != 0)
        return -1;
    state->same_seg = static_cast<int32_t>(v);
    if (ReadTableSegmentData(r, state->channel_count, state->bytes_per_channel, 4, 1024,
                             &state->filter_seg, &state->filter_seg_same_all_ch) != 0)
        return -1;
    if (state->same_seg)
        return CopySegmentData(state);
    return ReadTableSegmentData(r, state->channel_count, state->bytes_per_channel, 8, 32,
                                &state->ptable_seg, &state->ptable_seg_same_all_ch);
}

// The segment counts must already be known, as each segment gets one number. Tables are numbered
// in order of first use: the first segment of channel 0 takes table 0 without using a bit, and a
// number equal to the current count opens a new table. Stored numbers therefore stay below the
// count.
int ReadTableMappingData(DstBitReader* reader, int channels, int max_tables, DstSegment* seg,
                         int32_t* count, int32_t* same_all_ch)
{
    seg->table_number[0][0] = 0;
    int tables = 1;
    seg->all_zero = 1;
    uint32_t v = 0;
    // Running out of bits here leaves zeros; the arithmetic part then comes out empty.
    FIO_BitGetIntUnsigned(reader, 1, &v);
    *same_all_ch = static_cast<int32_t>(v);
    // The field must be able to express tables itself, the next new number. With 2 tables known it
    // is 2 bits wide: 0 and 1 reuse a table, 2 adds a third and 3 is refused.
    auto read_number = [&](int ch, int k) {
        uint32_t n = 0;
        FIO_BitGetIntUnsigned(reader, Log2RoundUp(tables), &n);
        if (n == static_cast<uint32_t>(tables)) {
            ++tables;
        } else if (n > static_cast<uint32_t>(tables)) {
            dst_error("ERROR: Invalid table number for segment!");
            return false;
        }
        if (n != 0)
            seg->all_zero = 0;
        seg->table_number[ch][k] = static_cast<int32_t>(n);
        return true;
    };
    if (*same_all_ch) {
        for (int k = 1; k < seg->segment_count[0]; ++k)
            if (!read_number(0, k))
                return -1;
        for (int ch = 1; ch < channels; ++ch) {
            if (seg->segment_count[ch] != seg->segment_count[0]) {
                dst_error("ERROR: Mapping can't be the same for all channels!");
                return -1;
            }
            for (int k = 0; k < seg->segment_count[0]; ++k)
                seg->table_number[ch][k] = seg->table_number[0][k];
        }
    } else {
        for (int ch = 0; ch < channels; ++ch)
            for (int k = ch == 0 ? 1 : 0; k < seg->segment_count[ch]; ++k)
                if (!read_number(ch, k))
                    return -1;
    }
    // The limit can wait until here because table_number is indexed by channel and segment, not by
    // table.
    if (tables > max_tables) {
        dst_error("ERROR: Too many tables for this frame!");
        return -1;
    }
    *count = tables;
    return 0;
}

// Segments are paired by index, so both segmentations need equal counts in each channel. The
// filter count was held against max_filters only, hence the second test against max_tables.
int CopyMappingData(DstDecoderState* state)
{
    for (int ch = 0; ch < state->channel_count; ++ch) {
        if (state->ptable_seg.segment_count[ch] != state->filter_seg.segment_count[ch]) {
            dst_error("ERROR: Not same number of segments for filters and Ptables!");
            return -1;
        }
        for (int k = 0; k < state->filter_seg.segment_count[ch]; ++k)
            state->ptable_seg.table_number[ch][k] = state->filter_seg.table_number[ch][k];
    }
    state->ptable_count = state->filter_count;
    if (state->ptable_count > state->max_tables) {
        dst_error("ERROR: Too many tables for this frame!");
        return -1;
    }
    state->ptable_seg.all_zero = state->filter_seg.all_zero;
    state->ptable_map_same_all_ch = state->filter_map_same_all_ch;
    return 0;
}

// Runs after ReadSegmentData, whose segment counts decide how many numbers are read. One bit per
// channel follows the mappings, and half_prob_all stays 1 only if each of them is 1.
int ReadMappingData(DstDecoderState* state)
{
    DstBitReader* r = &state->reader;
    uint32_t v = 0;
    FIO_BitGetIntUnsigned(r, 1, &v);
    state->same_map = static_cast<int32_t>(v);
    if (ReadTableMappingData(r, state->channel_count, state->max_filters, &state->filter_seg,
                             &state->filter_count, &state->filter_map_same_all_ch) != 0)
        return -1;
    if (state->same_map) {
        if (CopyMappingData(state) != 0)
            return -1;
    } else if (ReadTableMappingData(r, state->channel_count, state->max_tables, &state->ptable_seg,
                                    &state->ptable_count, &state->ptable_map_same_all_ch) != 0) {
        return -1;
    }
    state->half_prob_all = 1;
    for (int ch = 0; ch < state->channel_count; ++ch) {
        v = 0;
        FIO_BitGetIntUnsigned(r, 1, &v);
        state->half_prob[ch] = static_cast<int32_t>(v);
        if (v != 1)
            state->half_prob_all = 0;
    }
    return 0;
}

namespace {

// The two widths of a coded table: filter coefficients are 9-bit signed
// fields, probability table entries 7 bits + 1; each kind has its range and
// its messages.
struct coded_table_kind {
    int direct_bits;
    bool direct_signed;  // else the field plus 1
    int32_t min, max;    // a predicted value outside fails
    const char* method_error;
    const char* range_error;
};

// The range is exactly what a direct field can hold, -256 to 255 for 9 signed bits, so only
// predicted values need the range check.
constexpr coded_table_kind kFilterCoefs = {.direct_bits = 9,
                                           .direct_signed = true,
                                           .min = -256,
                                           .max = 255,
                                           .method_error = "ERROR: Invalid coefficient coding method!",
                                           .range_error = "ERROR: filter coefficient out of range!"};
constexpr coded_table_kind kPtableEntries = {.direct_bits = 7,
                                             .direct_signed = false,
                                             .min = 1,
                                             .max = 128,
                                             .method_error = "ERROR: Invalid Ptable coding method!",
                                             .range_error = "ERROR: Ptable entry out of range!"};

// A prediction order or a table length: the field plus 1.
int read_size(DstBitReader* r, int bits)
{
    // 7 bits give 1 to 128 and 6 bits give 1 to 64, matching kDstMaxOrder and kDstMaxTableLength,
    // so the result can bound writes to coefs and p_one.
    uint32_t v = 0;
    FIO_BitGetIntUnsigned(r, bits, &v);
    return static_cast<int>(v) + 1;
}

int32_t read_direct(DstBitReader* r, const coded_table_kind& kind)
{
    if (kind.direct_signed) {
        int16_t c = 0;
        FIO_BitGetShortSigned(r, kind.direct_bits, &c);
        return c;
    }
    uint32_t v = 0;
    FIO_BitGetIntUnsigned(r, kind.direct_bits, &v);
    return static_cast<int32_t>(v) + 1;
}

// Table t of n values from its coded bit on: coded, a method whose order lies
// below n, that many values direct, a Rice parameter and each later value
// predicted from those before it plus its Rice code; not coded, n values
// direct. 0, or -1 after the kind's message.
template <typename Value>
int read_coded_table(DstBitReader* r, DstCodedTable& cp, int t, int n, const coded_table_kind& kind, Value* out)
{
    uint32_t v = 0;
    FIO_BitGetIntUnsigned(r, 1, &v);
    cp.coded[t] = static_cast<int32_t>(v);
    if (!cp.coded[t]) {
        cp.best_method[t] = -1;
        for (int j = 0; j < n; ++j)
            out[j] = static_cast<Value>(read_direct(r, kind));
        return 0;
    }
    v = 0;
    FIO_BitGetIntUnsigned(r, 2, &v);
    // The condition below tests the method first because pred_order has only three entries. The
    // orders start at 1, so a coded table of one value is refused.
    const int method = static_cast<int>(v);
    cp.best_method[t] = method;
    // Method 3 has no parameters: refused like an order that does not fit.
    if (method > 2 || cp.pred_order[method] >= n) {
        dst_error(kind.method_error);
        return -1;
    }
    const int morder = cp.pred_order[method];
    for (int j = 0; j < morder; ++j)
        out[j] = static_cast<Value>(read_direct(r, kind));
    v = 0;
    FIO_BitGetIntUnsigned(r, 3, &v);
    cp.m[t][method] = static_cast<int32_t>(v);
    for (int j = morder; j < n; ++j) {
        int32_t x = 0;
        for (int k = 0; k < morder; ++k)
            x += cp.pred_coef[method][k] * out[j - 1 - k];
        // Adding 4 rounds the division to nearest. For filters with method 1 and previous values
        // 10, then 12, x = -16 * 12 + 8 * 10 = -112, floor_div8(-108) = -14, and the value is the
        // Rice code plus 14.
        const int32_t value = RiceDecode(r, cp.m[t][method]) - floor_div8(x + 4);
        if (value < kind.min || value > kind.max) {
            dst_error(kind.range_error);
            return -1;
        }
        out[j] = static_cast<Value>(value);
    }
    return 0;
}

}  // namespace

int ReadFilterCoefSets(DstDecoderState* state)
{
    DstBitReader* r = &state->reader;
    for (int f = 0; f < state->filter_count; ++f) {
        const int order = read_size(r, 7);
        state->pred_order[f] = order;
        int16_t* coef = state->coefs[f];
        if (read_coded_table(r, state->str_filter, f, order, kFilterCoefs, coef) != 0)
            return -1;
        // Clears what a longer filter of an earlier frame may have left past this order.
        for (int j = order; j < kDstMaxOrder; ++j)
            coef[j] = 0;
    }
    state->all_first_order_128 = 1;
    for (int ch = 0; ch < state->channel_count; ++ch) {
        const int f = state->filter_seg.table_number[ch][0];
        state->nr_of_half_bits[ch] = state->pred_order[f];
        if (state->pred_order[f] != 128)
            state->all_first_order_128 = 0;
    }
    return 0;
}

int ReadProbabilityTables(DstDecoderState* state)
{
    DstBitReader* r = &state->reader;
    DstCodedTable& cp = state->str_ptable;
    for (int t = 0; t < state->ptable_count; ++t) {
        const int len = read_size(r, 6);
        state->ptable_len[t] = len;
        int32_t* entry = state->p_one[t];
        // A table of one entry is fixed at 128 and has no coded bit in the stream; reading one
        // would misplace everything after it.
        if (len == 1) {
            entry[0] = 128;
            cp.coded[t] = 0;
            cp.best_method[t] = -1;
            continue;
        }
        if (read_coded_table(r, cp, t, len, kPtableEntries, entry) != 0)
            return -1;
    }
    return 0;
}

// The coded part starts at whatever bit the header ends on, so its bytes are rebuilt through the
// reader. If frame_bits asks for more than the data holds, the reader runs out first, and since
// UnpackDSTframe caps the data at the size of a_data, the writes stay inside it.
int ReadArithmeticCodedData(DstDecoderState* state)
{
    DstBitReader* r = &state->reader;
    const int len = state->frame_bits - bits_read(r);
    state->a_data_len = len;
    if (len <= 0)
        return 0;
    const int whole = len / 8;
    uint32_t v = 0;
    for (int i = 0; i < whole; ++i) {
        if (FIO_BitGetIntUnsigned(r, 8, &v) != 0)
            return -1;
        state->a_data[i] = static_cast<uint8_t>(v);
    }
    const int rest = len % 8;
    if (rest != 0) {
        if (FIO_BitGetIntUnsigned(r, rest, &v) != 0)
            return -1;
        // Left-aligns the tail: of 21 bits, two whole bytes leave 5, which move up by 3 over zero
        // bits.
        state->a_data[whole] = static_cast<uint8_t>(v << (8 - rest));
    }
    return 0;
}

int ReadDSDframe(DstBitReader* reader, int bytes_per_frame, uint8_t* dsd_out)
{
    for (int i = 0; i < bytes_per_frame; ++i) {
        uint8_t b = 0;
        if (FIO_BitGetChrUnsigned(reader, 8, &b) != 0)
            return -1;
        dsd_out[i] = b;
    }
    return 0;
}

// Sizes, limits, channel count and frame_nr are read from the state and must be set beforehand, as
// must the coding tables. The reader keeps a pointer to frame, not a copy.
int UnpackDSTframe(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out)
{
    // The arithmetic part is copied into the state: a frame longer than the
    // state holds cannot be a frame of these channels and rates.
    if (state->frame_bytes < 0 || state->frame_bytes > kDstMaxFrameBytes)
        return -1;
    DstBitReader* r = &state->reader;
    r->data = frame;
    r->data_size = state->frame_bytes;
    r->byte_pos = 0;
    r->bits_left = 0;
    r->current = 0;

    uint32_t v = 0;
    if (FIO_BitGetIntUnsigned(r, 1, &v) != 0)
        return -1;
    state->dst_coded = static_cast<int32_t>(v);
    if (!state->dst_coded) {
        // One ignored bit and six stuffing bits fill up the byte begun by the coded flag, so the
        // DSD data starts at byte 1.
        if (FIO_BitGetIntUnsigned(r, 1, &v) != 0 || FIO_BitGetIntUnsigned(r, 6, &v) != 0)
            return -1;
        if (v != 0) {
            std::printf("ERROR: Illegal stuffing pattern in frame %d!\n", state->frame_nr);
            return -1;
        }
        return ReadDSDframe(r, state->bytes_per_frame, dsd_out);
    }
    // Each step relies on counts stored by those before it. The chain stops at the first failure
    // and leaves the state partly filled.
    if (ReadSegmentData(state) != 0 || ReadMappingData(state) != 0 || ReadFilterCoefSets(state) != 0 ||
        ReadProbabilityTables(state) != 0 || ReadArithmeticCodedData(state) != 0)
        return -1;
    // The length is tested first because an empty part leaves a_data[0] as it was before this
    // frame.
    if (state->a_data_len > 0 && (state->a_data[0] & 0x80) != 0) {
        std::printf("ERROR: Illegal arithmetic code in frame %d!\n", state->frame_nr);
        return -1;
    }
    return 0;
}
