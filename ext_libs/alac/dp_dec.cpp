/*
 * Rebuilds samples from residuals by adding each residual to a prediction made from the samples
 * already written. Both entries first run warm_up, which finishes the block alone for 0 or 31
 * coefficients and otherwise writes the samples that serve as the first history. predict_run then
 * goes on from there, one predict_one call per sample. Samples must be made in order, because each
 * one reads earlier output and the coefficients left by the sample before.
 */
#include "ext_libs/alac/dplib.h"

#include <cstring>

namespace {

// Sums wrap in 32 bits; values are sign-extended from the channel's width.
inline int32_t extend(uint32_t v, uint32_t chanbits)
{
    // Both widths are kept from the shift below: 0 would shift by 32, which is undefined, and 32
    // needs no extension.
    if (chanbits >= 32 || chanbits == 0)
        return static_cast<int32_t>(v);
    uint32_t shift = 32 - chanbits;
    // For 16 bits, 0x18000 moves up to 0x80000000 and comes back as -32768.
    return static_cast<int32_t>(v << shift) >> shift;
}

inline int32_t sign_of(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline int32_t shr(uint32_t v, uint32_t s) { return static_cast<int32_t>(v) >> s; }

// One output sample and the coefficients' adaptation; `N` is the count, or 0
// for a count known only at run time.
template <int N>
inline void predict_one(const int32_t* pc1, int32_t* out, int32_t j, int16_t* coefs, int32_t numactive,
                        uint32_t chanbits, uint32_t denshift, uint32_t denhalf)
{
    const int32_t count = N > 0 ? N : numactive;
    // The sample just before the window is the base: the sum weighs each history sample's distance
    // from it. Coefficient 0 belongs to the newest sample, out[j - 1].
    const int32_t top = out[j - count - 1];
    const int32_t* pout = out + j - 1;
    uint32_t sum = 0;
    for (int32_t k = 0; k < count; ++k)
        sum += static_cast<uint32_t>(static_cast<int32_t>(coefs[k])) *
               (static_cast<uint32_t>(pout[-k]) - static_cast<uint32_t>(top));
    int32_t del = pc1[j];
    uint32_t del0 = static_cast<uint32_t>(del);
    int32_t sg = sign_of(del);
    // Adding denhalf rounds to nearest: with denshift 9, a sum of 800 gives (800 + 256) >> 9 = 2.
    uint32_t value = static_cast<uint32_t>(del) + static_cast<uint32_t>(top) + static_cast<uint32_t>(shr(sum + denhalf, denshift));
    out[j] = extend(value, chanbits);
    if (sg > 0) {
        // Adaptation starts at the oldest sample with weight 1 and ends at the newest with weight
        // count. Each step takes its share off the residual, and the loop stops once nothing
        // positive is left, so small residuals change few coefficients.
        for (int32_t k = count - 1; k >= 0; --k) {
            int32_t dd = static_cast<int32_t>(static_cast<uint32_t>(top) - static_cast<uint32_t>(pout[-k]));
            int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] - sgn);
            del0 -= static_cast<uint32_t>(count - k) * static_cast<uint32_t>(shr(static_cast<uint32_t>(sgn) * static_cast<uint32_t>(dd), denshift));
            if (static_cast<int32_t>(del0) <= 0)
                break;
        }
    } else if (sg < 0) {
        for (int32_t k = count - 1; k >= 0; --k) {
            int32_t dd = static_cast<int32_t>(static_cast<uint32_t>(top) - static_cast<uint32_t>(pout[-k]));
            int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] + sgn);
            // The product is negated before the shift, which rounds down: a distance of 1000 with
            // denshift 9 gives -2 here but 1 in the positive branch. Sharing one branch would
            // change the decoded samples.
            del0 -= static_cast<uint32_t>(count - k) * static_cast<uint32_t>(shr(static_cast<uint32_t>(-sgn) * static_cast<uint32_t>(dd), denshift));
            if (static_cast<int32_t>(del0) >= 0)
                break;
        }
    }
}

template <int N>
void predict_run(const int32_t* pc1, int32_t* out, int32_t num, int16_t* coefs, int32_t numactive, uint32_t chanbits,
                 uint32_t denshift)
{
    // A denshift of 0 has no half to add, and shifting by denshift - 1 would be undefined.
    uint32_t denhalf = denshift == 0 ? 0u : 1u << (denshift - 1);
    // The first index is numactive + 1, so that the base sample is out[0]. A non-zero N must equal
    // numactive.
    for (int32_t j = numactive + 1; j < num; ++j)
        predict_one<N>(pc1, out, j, coefs, numactive, chanbits, denshift, denhalf);
}

// Steps shared by both entries; false when nothing more is to be done.
bool warm_up(const int32_t* pc1, int32_t* out, int32_t num, int32_t numactive, uint32_t chanbits)
{
    if (num <= 0)
        return false;
    out[0] = pc1[0];
    if (numactive == 0) {
        if (num > 1 && pc1 != out)
            std::memmove(&out[1], &pc1[1], static_cast<size_t>(num - 1) * sizeof(int32_t));
        return false;
    }
    // 31 is no coefficient count here but selects a plain running sum; coefs is left alone.
    if (numactive == 31) {
        int32_t prev = out[0];
        for (int32_t j = 1; j < num; ++j) {
            prev = extend(static_cast<uint32_t>(pc1[j]) + static_cast<uint32_t>(prev), chanbits);
            out[j] = prev;
        }
        return false;
    }
    // A short packet holds fewer samples than coefficients: stop at its end.
    int32_t last = numactive < num - 1 ? numactive : num - 1;
    for (int32_t j = 1; j <= last; ++j)
        out[j] = extend(static_cast<uint32_t>(pc1[j]) + static_cast<uint32_t>(out[j - 1]), chanbits);
    return true;
}

}  // namespace

void unpc_block_general(const int32_t* pc1, int32_t* out, int32_t num, int16_t* coefs, int32_t numactive,
                        uint32_t chanbits, uint32_t denshift)
{
    if (warm_up(pc1, out, num, numactive, chanbits))
        predict_run<0>(pc1, out, num, coefs, numactive, chanbits, denshift);
}

void unpc_block(const int32_t* pc1, int32_t* out, int32_t num, int16_t* coefs, int32_t numactive, uint32_t chanbits,
                uint32_t denshift)
{
    if (!warm_up(pc1, out, num, numactive, chanbits))
        return;
    // The usual counts get loops the compiler unrolls.
    if (numactive == 4)
        predict_run<4>(pc1, out, num, coefs, numactive, chanbits, denshift);
    else if (numactive == 8)
        predict_run<8>(pc1, out, num, coefs, numactive, chanbits, denshift);
    else
        predict_run<0>(pc1, out, num, coefs, numactive, chanbits, denshift);
}
