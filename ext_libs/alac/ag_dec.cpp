/*
 * Decodes one channel's adaptive Golomb-Rice residuals into signed 32-bit values. set_ag_params
 * fills the parameter record, then dyn_decomp reads value after value through rice_value, choosing
 * the code width k from the running mean `mb`; when the mean gets small, a run of zeros is coded
 * as a single count. Bits are peeked at local positions, and the caller's reader moves once, at
 * the end.
 */
#include "ext_libs/alac/aglib.h"

#include "ext_libs/alac/ALACAudioTypes.h"

namespace {

constexpr uint32_t QBSHIFT = 9;
constexpr uint32_t QB = 1u << QBSHIFT;
constexpr uint32_t MMULSHIFT = 2;
constexpr uint32_t MDENSHIFT = QBSHIFT - MMULSHIFT - 1;
constexpr uint32_t MOFF = 1u << (MDENSHIFT - 2);
constexpr uint32_t BITOFF = 24;
constexpr uint32_t MAX_PREFIX = 9;
constexpr uint32_t MAX_RUN_BITS = 16;
constexpr uint32_t N_MAX_MEAN_CLAMP = 0xFFFF;
constexpr uint32_t N_MEAN_CLAMP_VAL = 0xFFFF;

uint32_t lead(uint32_t x) { return x == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(x)); }

// floor(log2(x + 3))
uint32_t lg3a(uint32_t x) { return 31 - lead(x + 3); }

struct Bits {
    const uint8_t* in;
    const uint8_t* end;
};

// A value of `maxbits` bits (widths over 32 keep their low 32 bits).
uint32_t read_wide(const Bits& b, int64_t pos, uint32_t width)
{
    if (width > 32) {
        pos += width - 32;
        width = 32;
    }
    return bit_peek(b.in, b.end, static_cast<uint64_t>(pos), width);
}

// Prefix of ones, then k bits; after 9 ones the value follows as `escape_bits` bits.
uint32_t rice_value(const Bits& b, int64_t* pos, uint32_t m, uint32_t k, uint32_t escape_bits, bool k1_plain)
{
    uint32_t look = bit_peek(b.in, b.end, static_cast<uint64_t>(*pos), 32);
    // The leading zeros of the inverted word are the leading ones of the stream.
    uint32_t pre = lead(~look);
    if (pre >= MAX_PREFIX) {
        uint32_t v = read_wide(b, *pos + MAX_PREFIX, escape_bits);
        *pos += MAX_PREFIX + escape_bits;
        return v;
    }
    *pos += pre + 1;
    if (k1_plain && k == 1)
        return pre;
    uint32_t v = k <= 32 ? bit_peek(b.in, b.end, static_cast<uint64_t>(*pos), k) : read_wide(b, *pos, k);
    // Values 0 and 1 of the k bits share one shorter code of k-1 bits. With k = 3, m = 7 and a
    // prefix of two ones, 101 gives 2*7+5-1 = 18, while 00 gives 14 and leaves the third bit
    // unread.
    if (v < 2) {
        *pos += static_cast<int64_t>(k) - 1;
        return pre * m;
    }
    *pos += k;
    return pre * m + v - 1;
}

}  // namespace

void set_ag_params(AGParamRec* params, uint32_t m, uint32_t p, uint32_t k, uint32_t f, uint32_t s, uint32_t maxrun)
{
    params->mb = params->mb0 = m;
    params->pb = p;
    params->kb = k;
    // The cookie's kb is 8 bits: 2^kb would not fit; from 10 on nothing is masked anyway.
    params->wb = (k >= 31 ? 0x80000000u : 1u << k) - 1;
    params->qb = QB - params->pb;
    params->fw = f;
    params->sw = s;
    params->maxrun = maxrun;
}

int32_t dyn_decomp(AGParamRec* params, BitBuffer* bitstream, int32_t* pc, int32_t numSamples, int32_t maxSize,
                   uint32_t* outNumBits)
{
    if (params == nullptr || bitstream == nullptr || pc == nullptr || outNumBits == nullptr || numSamples < 0 ||
        maxSize < 0)
        return kALAC_ParamError;
    *outNumBits = 0;
    Bits b{bitstream->cur, bitstream->end};
    const int64_t start = bitstream->bitIndex;
    // The limit is the end of the packet, whatever the reader has consumed before.
    const int64_t limit = static_cast<int64_t>(bitstream->end - bitstream->cur) * 8;
    int64_t pos = start;
    uint32_t mb = params->mb0;
    const uint32_t pb = params->pb;
    const uint32_t kb = params->kb;
    const uint32_t wb = params->wb;
    uint32_t zmode = 0;
    const uint32_t n = static_cast<uint32_t>(numSamples);
    uint32_t c = 0;
    int32_t status = ALAC_noErr;
    int32_t* out = pc;

    while (c < n) {
        if (pos >= limit) {
            status = kALAC_ParamError;
            break;
        }
        uint32_t k = lg3a(mb >> QBSHIFT);
        if (k > kb)
            k = kb;
        uint32_t m = (k >= 32 ? 0u : (1u << k)) - 1;
        uint32_t value = rice_value(b, &pos, m, k, static_cast<uint32_t>(maxSize), true);
        uint32_t t = value + zmode;
        // Undoes the sign folding: t = 4 gives 2 and t = 5 gives -3. zmode adds 1 because the
        // value after a run shorter than 65535 cannot itself be zero.
        uint32_t mag = (t + 1) >> 1;
        *out++ = static_cast<int32_t>((t & 1) ? 0u - mag : mag);
        ++c;
        if (value > N_MAX_MEAN_CLAMP)
            mb = N_MEAN_CLAMP_VAL;
        else
            mb = pb * (value + zmode) + mb - ((pb * mb) >> QBSHIFT);
        zmode = 0;

        // A mean under 128 announces a run of zeros. With mb = 50, kz is 26 - 24 + 1 = 3, and the
        // run length is coded with that width.
        if (static_cast<uint64_t>(mb) * (1u << MMULSHIFT) < QB && c < n) {
            zmode = 1;
            uint32_t kz = lead(mb) - BITOFF + ((mb + MOFF) >> MDENSHIFT);
            uint32_t mz = ((kz >= 32 ? 0u : (1u << kz)) - 1) & wb;
            uint32_t run = rice_value(b, &pos, mz, kz, MAX_RUN_BITS, false);
            // The run is checked against the room left before any of its zeros is written.
            if (static_cast<uint64_t>(c) + run > n) {
                status = kALAC_ParamError;
                break;
            }
            for (uint32_t j = 0; j < run; ++j)
                *out++ = 0;
            c += run;
            // A run this long may have stopped at the 16-bit ceiling, so the next value can be
            // zero after all.
            if (run >= 65535)
                zmode = 0;
            mb = 0;
        }
    }

    int64_t used = pos > start ? pos - start : 0;
    *outNumBits = used > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(used);
    // The reader advances on a bad run or an early end as well, so it stands where decoding
    // stopped.
    bit_buffer_set_position(bitstream, bit_buffer_position(bitstream) + static_cast<uint64_t>(used));
    if (bit_buffer_past_end(bitstream))
        status = kALAC_ParamError;
    return status;
}
