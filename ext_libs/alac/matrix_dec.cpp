/*
 * Turns decoded channel values into the interleaved samples of the output buffer. The unmix
 * functions rebuild a left and right pair through unmix_one, while the copyPredictor functions
 * write a single channel. Where low bytes were kept apart from the prediction, shifted puts them
 * back under the value, after any unmixing. The 20-bit and 24-bit layouts both end in put24, which
 * writes three bytes.
 */
#include "ext_libs/alac/matrixlib.h"

namespace {

struct Pair {
    uint32_t l, r;
};

// left = u + v - ((mixres x v) >> mixbits), right = left - v; sums wrap in 32 bits.
inline Pair unmix_one(int32_t u, int32_t v, int32_t mixbits, int32_t mixres)
{
    // Without mixing, u and v already are left and right; the formula below would give u + v and u
    // instead.
    if (mixres == 0)
        return {static_cast<uint32_t>(u), static_cast<uint32_t>(v)};
    uint32_t product = static_cast<uint32_t>(mixres) * static_cast<uint32_t>(v);
    // With u = 10, v = 4, mixbits = 2 and mixres = 1, left is 10 + 4 - (4 >> 2) = 13 and right is
    // 13 - 4 = 9. The product is shifted as a signed value, so a negative one rounds down: -3 >> 2
    // is -1.
    uint32_t l = static_cast<uint32_t>(u) + static_cast<uint32_t>(v) -
                 static_cast<uint32_t>(static_cast<int32_t>(product) >> mixbits);
    return {l, l - static_cast<uint32_t>(v)};
}

inline void put24(uint8_t* p, uint32_t v)
{
    // Low byte first. The top 8 bits are dropped, so -2 becomes FE FF FF.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// 0x1234 with one byte shifted and a low part of 0x56 gives 0x123456. The low part must fit in the
// shifted bytes, or the OR would alter the predicted bits.
inline uint32_t shifted(uint32_t v, int32_t bytesShifted, uint16_t low) { return (v << (bytesShifted * 8)) | low; }

}  // namespace

void unmix16(const int32_t* u, const int32_t* v, int16_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride) {
        Pair p = unmix_one(u[j], v[j], mixbits, mixres);
        out[0] = static_cast<int16_t>(p.l);
        out[1] = static_cast<int16_t>(p.r);
    }
}

void unmix20(const int32_t* u, const int32_t* v, uint8_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride * 3) {
        Pair p = unmix_one(u[j], v[j], mixbits, mixres);
        // A 20-bit value fills the upper bits of the three bytes: 0x12345 is stored as 0x123450.
        put24(out, p.l << 4);
        put24(out + 3, p.r << 4);
    }
}

void unmix24(const int32_t* u, const int32_t* v, uint8_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres, const uint16_t* shiftUV, int32_t bytesShifted)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride * 3) {
        Pair p = unmix_one(u[j], v[j], mixbits, mixres);
        // The low parts lie as left, right pairs. They are joined after unmixing because u and v
        // were formed without them; with bytesShifted 0, shiftUV is not read.
        if (bytesShifted != 0) {
            p.l = shifted(p.l, bytesShifted, shiftUV[2 * j]);
            p.r = shifted(p.r, bytesShifted, shiftUV[2 * j + 1]);
        }
        put24(out, p.l);
        put24(out + 3, p.r);
    }
}

void unmix32(const int32_t* u, const int32_t* v, int32_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres, const uint16_t* shiftUV, int32_t bytesShifted)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride) {
        Pair p = unmix_one(u[j], v[j], mixbits, mixres);
        if (bytesShifted != 0) {
            p.l = shifted(p.l, bytesShifted, shiftUV[2 * j]);
            p.r = shifted(p.r, bytesShifted, shiftUV[2 * j + 1]);
        }
        out[0] = static_cast<int32_t>(p.l);
        out[1] = static_cast<int32_t>(p.r);
    }
}

void copyPredictorTo20(const int32_t* in, uint8_t* out, uint32_t stride, int32_t numSamples)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride * 3)
        put24(out, static_cast<uint32_t>(in[j]) << 4);
}

void copyPredictorTo24(const int32_t* in, uint8_t* out, uint32_t stride, int32_t numSamples)
{
    // The stride counts samples, so a stride of 2 moves 6 bytes and leaves room for the other
    // channel.
    for (int32_t j = 0; j < numSamples; ++j, out += stride * 3)
        put24(out, static_cast<uint32_t>(in[j]));
}

void copyPredictorTo24Shift(const int32_t* in, const uint16_t* shift, uint8_t* out, uint32_t stride,
                            int32_t numSamples, int32_t bytesShifted)
{
    // One low part per sample, not per pair, and it is read even when bytesShifted is 0.
    for (int32_t j = 0; j < numSamples; ++j, out += stride * 3)
        put24(out, shifted(static_cast<uint32_t>(in[j]), bytesShifted, shift[j]));
}

void copyPredictorTo32(const int32_t* in, int32_t* out, uint32_t stride, int32_t numSamples)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride)
        out[0] = in[j];
}

void copyPredictorTo32Shift(const int32_t* in, const uint16_t* shift, int32_t* out, uint32_t stride,
                            int32_t numSamples, int32_t bytesShifted)
{
    for (int32_t j = 0; j < numSamples; ++j, out += stride)
        out[0] = static_cast<int32_t>(shifted(static_cast<uint32_t>(in[j]), bytesShifted, shift[j]));
}
