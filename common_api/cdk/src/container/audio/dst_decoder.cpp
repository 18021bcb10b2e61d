// DST frame decoding: per-bit FIR prediction by table lookup, a 12-bit binary
// arithmetic decoder, and the two-slot interface of the SACD reader.
#include "common_api/cdk/src/container/audio/dst_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Turns one frame of packed DST data into interleaved DSD bytes. The dst_decoder_*_mt calls own
// the slots, and each slot's state passes through dst::Decode to DST_FramDSTDecode, which unpacks
// the frame and picks one of three bit loops. For each bit and channel, a loop sums table lookups
// over that channel's last 128 bits, turns the size of the sum into a probability, decodes a
// residual and combines it with the sum's sign. The result goes to the output and back into the
// history, so bits must be decoded strictly in order. Call create, then init, then decode, then
// destroy.
constexpr uint8_t reverse7_plus1(int i)
{
    int r = 0;
    for (int b = 0; b < 7; ++b)
        if (i & (1 << b))
            r |= 1 << (6 - b);
    return static_cast<uint8_t>(r + 1);
}

// The constexpr constructor makes the entries compile-time constants, so the public table below
// can be listed from them without any start-up code.
struct ReverseTable {
    uint8_t v[128];
    constexpr ReverseTable() : v()
    {
        for (int i = 0; i < 128; ++i)
            v[i] = reverse7_plus1(i);
    }
};
constexpr ReverseTable kReverse{};

// Bits at or beyond the arithmetic data's length read as 0.
inline uint32_t a_bit(const uint8_t* data, int len_bits, int pos)
{
    if (pos >= len_bits)
        return 0;
    // Bits are taken from the top of each byte down: position 10 is byte 1, shifted right by 5.
    return (data[pos >> 3] >> (7 - (pos & 7))) & 1u;
}

// One step of the decoder: p (1 to 128, in 1/128) sizes the upper part a of the
// interval, residual 0; the lower part h is residual 1.
inline int ac_decode(DstArithDecoder* ac, const uint8_t* data, int len_bits, uint32_t p)
{
    // The rounding bit is ORed in, not added, so for A from 2048 to 4095 the factor stays within 8
    // to 15 and cannot carry to 16. With p at most 128, a is at most 1920, below A, so h stays
    // above 0. Example: A = 4095 and p = 128 give a = 15 x 128 = 1920 and h = 2175; C = 2000 is
    // then residual 1 and A becomes 2175.
    const uint32_t a = ((ac->A >> 8) | ((ac->A >> 7) & 1u)) * p;
    const uint32_t h = ac->A - a;
    int residual;
    if (ac->C < h) {
        residual = 1;
        ac->A = h;
    } else {
        residual = 0;
        // C is kept relative to the bottom of the chosen part, so taking the upper part means
        // subtracting the lower part's size.
        ac->C -= h;
        ac->A = a;
    }
    // A is at least 8 here (A >= 2048 before the step, p >= 1): at most 8 rounds.
    while (ac->A < 2048) {
        ac->A <<= 1;
        // A and C must shift together, one new data bit per doubling, or the code value loses its
        // place in the interval.
        ac->C = (ac->C << 1) | a_bit(data, len_bits, ac->bit_pos);
        ++ac->bit_pos;
    }
    return residual;
}

// 128 bits of a channel's history: byte 0 of `lo` is the 8 most recent bits.
struct Status {
    uint64_t lo;
    uint64_t hi;
};

inline void status_push(Status& s, uint32_t bit)
{
    // The top bit of lo has to move into hi before lo is shifted, otherwise it is lost; the oldest
    // bit drops off the top of hi.
    s.hi = (s.hi << 1) | (s.lo >> 63);
    s.lo = (s.lo << 1) | bit;
}

// Tables past a filter's order are all zero: only the first `used` (the
// longest order's bytes) are summed.
inline int32_t predict(const int32_t (*lt)[256], const Status& s, int used)
{
    // Each history byte picks one precomputed partial sum, so a prediction costs at most 16
    // additions instead of up to 128 signed terms. Table j must be paired with history byte j,
    // because its coefficients were laid out for those ages.
    int32_t x = 0;
    const int low = used < 8 ? used : 8;
    for (int j = 0; j < low; ++j)
        x += lt[j][(s.lo >> (8 * j)) & 0xFF];
    for (int j = 8; j < used; ++j)
        x += lt[j][(s.hi >> (8 * (j - 8))) & 0xFF];
    return x;
}

int tables_used(const DstDecoderState* state, int filters)
{
    // Starting from 1 keeps at least one table in use even if each order is 0. Orders round up to
    // whole bytes: order 9 gives (9 + 7) / 8 = 2 tables.
    int order = 1;
    for (int f = 0; f < filters; ++f)
        if (state->pred_order[f] > order)
            order = state->pred_order[f];
    return order >= kDstMaxOrder ? 16 : (order + 7) / 8;
}

inline int map_entry(const uint8_t* map, int n)
{
    // Two entries share a byte, the even bit number in the low half; FillTable4Bit writes the same
    // layout.
    const uint8_t b = map[n >> 1];
    return (n & 1) ? (b >> 4) : (b & 0x0F);
}

void start_frame(DstDecoderState* state, DstArithDecoder* ac, Status* status, uint8_t* dsd_out)
{
    for (int ch = 0; ch < state->channel_count; ++ch) {
        // Each history starts as alternating bits with the most recent one 0, since the first
        // predictions need 128 earlier bits that do not exist yet.
        status[ch].lo = 0xAAAAAAAAAAAAAAAAull;
        status[ch].hi = 0xAAAAAAAAAAAAAAAAull;
    }
    // The first decoded bit belongs to no channel. Its probability comes from the low 7 bits of
    // filter 0's first coefficient and its value is dropped, but the step must still be taken,
    // because it moves the decoder to where the audio bits begin.
    const uint32_t p = g_Reverse7LSB_Table[static_cast<uint16_t>(state->coefs[0][0]) & 0x7F];
    LT_ACDecodeBit_Init_And_Decode(ac, state->a_data, state->a_data_len, p);
    // put_bit only ORs ones in, so the output has to be cleared first.
    std::memset(dsd_out, 0, static_cast<size_t>(state->channel_count) * state->bits_per_channel / 8);
}

inline void put_bit(uint8_t* dsd_out, int channels, int n, int ch, uint32_t bit)
{
    // Bytes alternate between channels and the earliest bit is the highest. With 2 channels, bit
    // 10 of channel 1 goes to byte 1 x 2 + 1 = 3, shifted left by 5.
    dsd_out[(n >> 3) * channels + ch] |= static_cast<uint8_t>(bit << (7 - (n & 7)));
}

// One filter and one table for every bit; `half_bits` (per channel) is where
// the half-probability run ends, 0 when the channel has none.
void single_filter_loop(DstDecoderState* state, uint8_t* dsd_out, const int* half_bits)
{
    int32_t lt[1][16][256];
    LT_InitCoefTablesI(state, lt, 1);
    DstArithDecoder ac{};
    Status status[kDstMaxChannels];
    start_frame(state, &ac, status, dsd_out);
    const int channels = state->channel_count;
    const int32_t* table = state->p_one[0];
    const int last = state->ptable_len[0] - 1;
    const int used = tables_used(state, 1);
    for (int n = 0; n < state->bits_per_channel; ++n) {
        for (int ch = 0; ch < channels; ++ch) {
            const int32_t x = predict(lt[0], status[ch], used);
            uint32_t p;
            if (n < half_bits[ch]) {
                // A p of 128 splits the interval roughly in half, so the prediction's size has no
                // say here, though its sign still does below.
                p = 128;
            } else {
                const int idx = DST_ACGetPtableIndex(x, last + 1);
                p = static_cast<uint32_t>(table[idx]);
            }
            // Residual 1 confirms the sign of the prediction: x = 40 gives bit 1 and x = -40 gives
            // bit 0. Residual 0 gives the opposite bit.
            const uint32_t bit =
                static_cast<uint32_t>(ac_decode(&ac, state->a_data, state->a_data_len, p)) ^ (x < 0 ? 1u : 0u);
            put_bit(dsd_out, channels, n, ch, bit);
            status_push(status[ch], bit);
        }
    }
    LT_ACDecodeBit_Flush(&ac, state->a_data_len);
}

}  // namespace

// The macros only spell out the 128 entries. Entry 0 is 1, entry 1 is 64 + 1 = 65 and entry 127 is
// 128, so a probability taken from here is never 0.
const uint8_t g_Reverse7LSB_Table[128] = {
#define R(i) kReverse.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
    R8(0), R8(8), R8(16), R8(24), R8(32), R8(40), R8(48), R8(56),
    R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120),
#undef R8
#undef R
};

// Maps the prediction's magnitude to a table row, 8 values per row, with large ones sharing the
// last row. For a table of 16, -100 gives row 12 and -200 gives 25, held to 15. The table length
// must be at least 1.
int DST_ACGetPtableIndex(int32_t prediction, int table_length)
{
    // Negating as unsigned keeps the most negative 32-bit value defined, where a signed negation
    // would overflow.
    const uint32_t mag = prediction < 0 ? 0u - static_cast<uint32_t>(prediction) : static_cast<uint32_t>(prediction);
    const uint32_t idx = mag >> 3;
    const uint32_t last = static_cast<uint32_t>(table_length - 1);
    return static_cast<int>(idx < last ? idx : last);
}

// Loads the 12-bit code value, opens the interval to its full width and decodes one bit, whose
// residual it returns. Later steps continue from bit 13 through ac_decode.
int LT_ACDecodeBit_Init_And_Decode(DstArithDecoder* ac, const uint8_t* data, int data_len_bits, uint32_t p)
{
    ac->finished = 0;
    ac->A = 4095;
    ac->C = 0;
    // Bit 0 is the zero bit unpacking checked; the code value starts at bit 1.
    for (int pos = 1; pos <= 12; ++pos)
        ac->C = (ac->C << 1) | a_bit(data, data_len_bits, pos);
    ac->bit_pos = 13;
    return ac_decode(ac, data, data_len_bits, p);
}

void LT_ACDecodeBit_Flush(DstArithDecoder* ac, int data_len_bits)
{
    ac->finished = 1;
    // Complains when 8 or more data bits are left unread, a sign that decoding lost its place.
    // This is a message only: the frame still counts as decoded. The position may also lie past
    // the end, where zeros were read.
    if (ac->bit_pos < data_len_bits - 7)
        std::printf("ERROR: Arithmetic decoding error!\n");
}

// Expands a channel's segment list into one 4-bit table number per bit, so the general loop can
// look it up directly. A channel with no segments keeps the map it had.
void FillTable4Bit(int channels, int bits_per_channel, const DstSegment* seg,
                   uint8_t map[][kDstMapBytesPerChannel])
{
    for (int ch = 0; ch < channels; ++ch) {
        uint8_t* m = map[ch];
        int pos = 0;
        for (int k = 0; k < seg->segment_count[ch] && pos < bits_per_channel; ++k) {
            int end = bits_per_channel;
            // The last segment runs to the end of the frame and its stored length is not read. The
            // others last resolution x length x 8 bits, so resolution 4 and length 10 cover 320
            // bits; the 64-bit product and the cap keep a long one inside the map.
            if (k != seg->segment_count[ch] - 1) {
                const int64_t e = pos + int64_t{seg->resolution} * seg->segment_length[ch][k] * 8;
                end = e < bits_per_channel ? static_cast<int>(e) : bits_per_channel;
            }
            const uint8_t t = static_cast<uint8_t>(seg->table_number[ch][k] & 0x0F);
            for (; pos < end; ++pos) {
                uint8_t& b = m[pos >> 1];
                b = (pos & 1) ? static_cast<uint8_t>((b & 0x0F) | (t << 4)) : static_cast<uint8_t>((b & 0xF0) | t);
            }
        }
    }
}

// Precomputes, for each filter and history byte, the sum for all 256 byte values: a 1 bit adds its
// coefficient and a 0 bit subtracts it. With three coefficients in use, byte value 5 gives c0 - c1
// + c2.
void LT_InitCoefTablesI(const DstDecoderState* state, int32_t (*table)[16][256], int filters)
{
    for (int f = 0; f < filters; ++f) {
        for (int j = 0; j < 16; ++j) {
            // Coefficients that fall in this byte, held to 0 to 8. Order 10 gives 8 for table 0, 2
            // for table 1 and 0 for the rest, whose entries become zero.
            int n = state->pred_order[f] - 8 * j;
            if (n < 0)
                n = 0;
            if (n > 8)
                n = 8;
            for (int v = 0; v < 256; ++v) {
                int32_t sum = 0;
                for (int b = 0; b < n; ++b) {
                    const int32_t c = state->coefs[f][8 * j + b];
                    sum += ((v >> b) & 1) ? c : -c;
                }
                table[f][j][v] = sum;
            }
        }
    }
}

// The general loop: filter and probability table may change from bit to bit, following the two
// maps, which must be filled before decoding starts.
void DST_FramDSTDecode_1(DstDecoderState* state, uint8_t* dsd_out)
{
    const int channels = state->channel_count;
    FillTable4Bit(channels, state->bits_per_channel, &state->filter_seg, state->filter_map);
    FillTable4Bit(channels, state->bits_per_channel, &state->ptable_seg, state->ptable_map);
    // Each filter takes 16 KiB of stack here, which the decoding thread must have room for. Rows
    // past filter_count stay unfilled, so the filter map must not name them.
    int32_t lt[kDstMaxFilters][16][256];
    LT_InitCoefTablesI(state, lt, state->filter_count);
    DstArithDecoder ac{};
    Status status[kDstMaxChannels];
    start_frame(state, &ac, status, dsd_out);
    int half_bits[kDstMaxChannels];
    for (int ch = 0; ch < channels; ++ch)
        half_bits[ch] = state->half_prob[ch] ? state->nr_of_half_bits[ch] : 0;
    const int used = tables_used(state, state->filter_count);
    for (int n = 0; n < state->bits_per_channel; ++n) {
        // All channels share one arithmetic stream, so the channel loop has to stay inside the bit
        // loop.
        for (int ch = 0; ch < channels; ++ch) {
            const int f = map_entry(state->filter_map[ch], n);
            const int32_t x = predict(lt[f], status[ch], used);
            uint32_t p;
            if (n < half_bits[ch]) {
                p = 128;
            } else {
                const int t = map_entry(state->ptable_map[ch], n);
                p = static_cast<uint32_t>(state->p_one[t][DST_ACGetPtableIndex(x, state->ptable_len[t])]);
            }
            const uint32_t bit =
                static_cast<uint32_t>(ac_decode(&ac, state->a_data, state->a_data_len, p)) ^ (x < 0 ? 1u : 0u);
            put_bit(dsd_out, channels, n, ch, bit);
            status_push(status[ch], bit);
        }
    }
    LT_ACDecodeBit_Flush(&ac, state->a_data_len);
}

// For frames where every bit uses filter 0 and table 0: the maps are neither built nor read, while
// each channel keeps its own half-probability run.
void DST_FramDSTDecode_2(DstDecoderState* state, uint8_t* dsd_out)
{
    int half_bits[kDstMaxChannels];
    for (int ch = 0; ch < state->channel_count; ++ch)
        half_bits[ch] = state->half_prob[ch] ? state->nr_of_half_bits[ch] : 0;
    single_filter_loop(state, dsd_out, half_bits);
}

// As the second loop, but with the run fixed at 128 bits for each channel, which holds only under
// the flags DST_FramDSTDecode tests.
void DST_FramDSTDecode_3(DstDecoderState* state, uint8_t* dsd_out)
{
    int half_bits[kDstMaxChannels];
    for (int ch = 0; ch < state->channel_count; ++ch)
        half_bits[ch] = 128;
    single_filter_loop(state, dsd_out, half_bits);
}

int DST_FramDSTDecode(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out)
{
    if (UnpackDSTframe(state, frame, dsd_out) != 0)
        return -1;
    // Unpacking was also given dsd_out; a frame that is not DST coded needs no bit loop.
    if (!state->dst_coded)
        return 0;
    // The faster loops ignore the segment maps, so they may run only when both maps would be zero
    // throughout.
    if (state->filter_seg.all_zero && state->ptable_seg.all_zero && state->ptable_count == 1) {
        if (state->half_prob_all && state->all_first_order_128)
            DST_FramDSTDecode_3(state, dsd_out);
        else
            DST_FramDSTDecode_2(state, dsd_out);
    } else {
        DST_FramDSTDecode_1(state, dsd_out);
    }
    return 0;
}

int dst::Init(DstDecoderState* state, int channels, int multiple)
{
    // The state's tables are sized for 6 channels and a multiple of 256.
    if (channels < 1 || channels > kDstMaxChannels || multiple < 1 || 588 * multiple > kDstMaxBitsPerChannel)
        return -1;
    state->channel_count = channels;
    // A multiple of 64 gives 588 x 64 = 37632 bits, or 4704 bytes, per channel and frame.
    state->bits_per_channel = 588 * multiple;
    state->bytes_per_channel = state->bits_per_channel / 8;
    state->bytes_per_frame = channels * state->bytes_per_channel;
    state->bits_per_frame = channels * state->bits_per_channel;
    state->max_filters = 2 * channels;
    state->max_tables = 2 * channels;
    state->frame_nr = 0;
    return DST_InitDecoder(state) == 0 ? 0 : -1;
}

int dst::Decode(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out, int frame_nr, int32_t* frame_len)
{
    state->frame_nr = frame_nr;
    // Checked before the length is multiplied into bits and before unpacking reads the frame.
    if (*frame_len < 0 || *frame_len > kDstMaxFrameBytes)
        return -1;
    state->frame_bytes = *frame_len;
    state->frame_bits = *frame_len * 8;
    return DST_FramDSTDecode(state, frame, dsd_out);
}

// Releases nothing: the state lies inside its slot, which dst_decoder_destroy_mt frees.
int dst::Close(DstDecoderState*)
{
    return 0;
}

int dst_decoder_create_mt(DstDecoderHandle** handle, int slot_count)
{
    *handle = nullptr;
    auto* h = new (std::nothrow) DstDecoderHandle();
    if (h == nullptr)
        return -1;
    // The zeroed memory matters: decode and destroy rely on initialized being 0 in a slot that was
    // not set up. A slot count of 0 or less also ends in -2.
    void* slots = slot_count > 0 ? std::calloc(static_cast<size_t>(slot_count), sizeof(DstDecoderSlot)) : nullptr;
    if (slots == nullptr) {
        delete h;
        return -2;
    }
    h->slots = static_cast<DstDecoderSlot*>(slots);
    h->slot_count = slot_count;
    h->reserved0 = 0;
    h->reserved1 = 0;
    h->frames_decoded.store(0, std::memory_order_relaxed);
    *handle = h;
    return 0;
}

int dst_decoder_init_mt(DstDecoderHandle* handle, int channels, int sample_rate, int frame_rate)
{
    // These minimums also keep both quotients below at 1 or more, so the division cannot be by
    // zero.
    if (handle == nullptr || frame_rate < 75 || sample_rate < 44100)
        return -1;
    // 2822400 Hz at 75 frames gives 64 / 1 = 64; at 150 frames it gives 64 / 2 = 32. If a slot
    // fails, those before it stay set up but the handle keeps its former rates.
    const int multiple = (sample_rate / 44100) / (frame_rate / 75);
    for (int s = 0; s < handle->slot_count; ++s) {
        DstDecoderSlot& slot = handle->slots[s];
        if (dst::Init(&slot.dec, channels, multiple) != 0)
            return -1;
        slot.slot_nr = s;
        slot.channel_count = channels;
        slot.sample_rate = sample_rate;
        slot.frame_rate = frame_rate;
        slot.dsd_out_bytes = channels * (sample_rate / 8 / frame_rate);
        slot.initialized = 1;
    }
    handle->channel_count = channels;
    handle->sample_rate = sample_rate;
    handle->frame_rate = frame_rate;
    handle->frames_decoded.store(0, std::memory_order_relaxed);
    return 0;
}

// Threads may decode at the same time if each uses its own slot and output buffer; the only thing
// they both write in the handle is the atomic counter.
int dst_decoder_decode_mt_2(DstDecoderHandle* handle, const uint8_t* dst_frame, int frame_len,
                            uint8_t** dsd_out, int* dsd_out_len, int slot)
{
    if (handle == nullptr || slot < 0 || slot >= handle->slot_count || dsd_out == nullptr)
        return -1;
    DstDecoderSlot& s = handle->slots[slot];
    s.dst_in = dst_frame;
    s.dst_in_bytes = frame_len;
    s.dsd_out = *dsd_out;
    // A slot that was never set up has no frame geometry: it decodes nothing.
    if (s.initialized && dst_frame != nullptr && *dsd_out != nullptr) {
        int32_t len = frame_len;
        // The result is dropped, so a failed frame still returns 0, reports the full length and is
        // counted.
        dst::Decode(&s.dec, dst_frame, *dsd_out, slot, &len);
    }
    // The length follows from the handle's rates, not from the decoding: 2822400 / 8 / 75 x 2
    // channels = 9408 bytes. Before init the frame rate is 0, hence the divisor of 1.
    if (dsd_out_len != nullptr)
        *dsd_out_len = handle->sample_rate / 8 / (handle->frame_rate > 0 ? handle->frame_rate : 1) * handle->channel_count;
    handle->frames_decoded.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// No decode may still be running in a slot, since the slots are freed here. A null handle is
// accepted and returns 0.
int dst_decoder_destroy_mt(DstDecoderHandle* handle)
{
    if (handle == nullptr)
        return 0;
    for (int s = 0; s < handle->slot_count; ++s) {
        DstDecoderSlot& slot = handle->slots[s];
        if (slot.initialized) {
            slot.state = 5;
            dst::Close(&slot.dec);
            slot.initialized = 0;
        }
    }
    std::free(handle->slots);
    delete handle;
    return 0;
}
