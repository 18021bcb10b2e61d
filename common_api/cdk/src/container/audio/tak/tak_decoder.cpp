/*
 * Turns one TAK frame held in memory into 32-bit output words. The header is read and its CRC
 * checked, then each channel is decoded into its own plane: subframes hold residues in
 * variable-length codes, most often run through a linear prediction filter. Paired channels are
 * then decorrelated, differencing and shifts undone, and the body's CRC checked before the planes
 * are mixed and interleaved. Nearly all steps read from the one bit reader in the context, so the
 * order of the reads is the format itself: a read moved or dropped garbles everything after it.
 * Sums that may wrap are done in uint32_t.
 */
#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Starts zeroed, so table_rate is 0 and the first frame makes the rate-derived values.
TAK_CONTEXT g_tak_context{};

namespace {

// Each entry is the remainder of one byte, worked out most significant bit first and then
// byte-swapped within 24 bits. Entry 1 comes out as 0x864CFB and is stored as 0xFB4C86, which lets
// tak_crc shift right and index with the low byte.
constexpr auto make_crc_table()
{
    struct Table {
        uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 16;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x800000u) ? ((crc << 1) ^ 0x864CFBu) & 0xFFFFFFu : (crc << 1) & 0xFFFFFFu;
        uint32_t m = crc << 8;
        t.v[i] = (m >> 24) | ((m >> 8) & 0xFF00u) | ((m << 8) & 0xFF0000u) | (m << 24);
    }
    return t;
}
constexpr auto tak_crc_table = make_crc_table();

constexpr int predictor_sizes[16] = {4, 8, 12, 16, 24, 32, 48, 64, 80, 96, 128, 160, 192, 224, 256, 0};
// Maps an entry's 2-bit kind to a mode of decorrelate. Modes 1, 4 and 6 change only the entry's
// own channel; mode 3, from kind 1, rewrites both.
constexpr int mc_dmodes[4] = {1, 3, 4, 6};

// One residue code: `init` bits are read first, values from `escape` up may be extended, extended
// ones from `aescape` up take a unary count of `scale` steps, and `bias` is the offset once that
// count is full.
struct XCode {
    int init;
    uint32_t escape, scale, aescape, bias;
};

constexpr auto make_xcodes()
{
    struct Table {
        XCode v[51];
    } t{};
    // Modes 1 to 3 are written out because the formulas below would shift by a negative count for
    // them. Entry 0 stays empty: decode_segment answers mode 0 with zeros.
    t.v[1] = {1, 1, 1, 3, 8};
    t.v[2] = {2, 3, 1, 7, 6};
    t.v[3] = {3, 5, 2, 14, 13};
    for (int mode = 4; mode <= 50; ++mode) {
        if (mode % 2 == 0) {
            int m = (mode - 2) / 2;
            uint32_t p = 1u << (m - 1);
            t.v[mode] = {m + 2, 3 * p, 3 * p, 13 * p, 24 * p};
        } else {
            int m = (mode - 1) / 2;
            uint32_t p = 1u << (m - 2);
            t.v[mode] = {m + 2, 11 * p, 1u << m, 28 * p, 25 * p};
        }
    }
    return t;
}
constexpr auto xcodes = make_xcodes();
static_assert(xcodes.v[8].init == 5 && xcodes.v[8].escape == 12 && xcodes.v[8].bias == 96, "mode 8");
static_assert(xcodes.v[7].escape == 22 && xcodes.v[7].scale == 8 && xcodes.v[7].aescape == 56, "mode 7");
static_assert(xcodes.v[50].init == 26 && xcodes.v[50].escape == 25165824 && xcodes.v[50].aescape == 109051904 &&
                  xcodes.v[50].bias == 201326592,
              "mode 50");

// Brings a wrapped sum back to signed; the same sum in int32_t would be undefined on overflow.
inline int32_t to_s32(uint32_t u)
{
    return static_cast<int32_t>(u);
}

// One bit for 0, or five bits for 1 to 16.
int get_bits_esc4(TakBitReader* br)
{
    if (get_bits(br, 1))
        return static_cast<int>(get_bits(br, 4)) + 1;
    return 0;
}

// Zero bits before a 1 bit, at most `limit` bits read.
int get_unary0(TakBitReader* br, int limit)
{
    int n = 0;
    // At the limit no 1 bit is consumed: with limit 6, six zeros return 6 and the next read starts
    // right behind them.
    while (n < limit && get_bits(br, 1) == 0)
        ++n;
    return n;
}

// The base is rate / 512 rounded up, then raised to a multiple of 4. 44100 gives 87, then 88:
// partitions of 88 samples and a subframe unit of 176. Low rates get longer partitions: 8000 gives
// base 16, shifted by 3 to 128, with a unit of 32.
void set_rate_params(TAK_CONTEXT* s, int rate)
{
    int base = (rate + 511) / 512;
    base = (base + 3) & ~3;
    int shift = 3 - rate / 11025;
    s->uval = shift > 0 ? base << shift : base;
    s->subframe_scale = base * 2;
    s->table_rate = rate;
}

// Reads n residues in one mode. No state passes from one residue to the next, so a run may be
// split or joined freely between calls.
int decode_segment(TAK_CONTEXT* s, int mode, int32_t* out, int n)
{
    TakBitReader* br = &s->br;
    if (mode == 0) {
        std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(n));
        return 0;
    }
    if (mode < 0 || mode > 50)
        return -1;
    const XCode& c = xcodes.v[mode];
    for (int i = 0; i < n; ++i) {
        uint32_t x = get_bits(br, c.init);
        // Mode 8 (5 bits, escape 12, scale 12, aescape 52, bias 96) shows the ranges. A clear
        // extra bit leaves 0 to 31 as read. A set one adds 32, giving 44 to 63: those below 52
        // become 32 to 39, the others 40 to 51 plus 12 for each unary zero, and nine zeros start
        // at 148.
        if (x >= c.escape && get_bits(br, 1)) {
            x |= 1u << c.init;
            if (x < c.aescape) {
                x -= c.escape;
            } else {
                int u = get_unary0(br, 9);
                if (u < 9) {
                    x = x + c.scale * static_cast<uint32_t>(u) - c.escape;
                } else {
                    int b = static_cast<int>(get_bits(br, 3));
                    if (b == 7) {
                        // A width of 7 is extended to 7 to 38, of which 30 and more are refused.
                        b += static_cast<int>(get_bits(br, 5));
                        if (b > 29)
                            return -1;
                    }
                    if (b > 0) {
                        // Wide fields come in two parts, the second above the first.
                        uint32_t field = b > 16 ? get_bits(br, 16) | get_bits(br, b - 16) << 16 : get_bits(br, b);
                        x += c.scale * (field + 1);
                    }
                    x += c.bias;
                }
            }
        }
        // Checked for each sample, so a truncated frame stops here and does not fill the rest from
        // the reader's zeros.
        if (br->overread)
            return -1;
        // The sign sits in the lowest bit: 0, 1, 2, 3 become 0, -1, 1, -2.
        out[i] = (to_s32(x) >> 1) ^ -to_s32(x & 1);
    }
    return 0;
}

// Fills `out` with n residues, either in a single mode or in partitions of uval samples that each
// have their own mode.
int decode_residues(TAK_CONTEXT* s, int32_t* out, int n)
{
    TakBitReader* br = &s->br;
    if (n > s->nb_samples)
        return -1;
    if (!get_bits(br, 1))
        return decode_segment(s, static_cast<int8_t>(get_bits(br, 6)), out, n);
    // A remainder under half a partition joins the last one, a longer one stands alone. With uval
    // 88, 300 samples make 88 + 88 + 124, and 320 make three of 88 and one of 56.
    int parts = n / s->uval;
    int rest = n - parts * s->uval;
    if (rest < s->uval / 2)
        rest += s->uval;
    else
        ++parts;
    // coding_mode has room for 128 partitions.
    if (parts < 2 || parts > 128)
        return -1;
    int mode = static_cast<int>(get_bits(br, 6));
    s->coding_mode[0] = static_cast<int8_t>(mode);
    for (int i = 1; i < parts; ++i) {
        // Modes are coded as changes from the one before: counts 3 to 5 take a sign bit for a step
        // of 2 to 4, and 6 brings a new mode in full. The range is left to decode_segment, which
        // refuses a stored mode outside 0 to 50.
        int c = get_unary0(br, 6);
        switch (c) {
        case 0:
            break;
        case 1:
            --mode;
            break;
        case 2:
            ++mode;
            break;
        case 6:
            mode = static_cast<int>(get_bits(br, 6));
            break;
        default:
            mode += get_bits(br, 1) ? 1 - c : c - 1;
            break;
        }
        s->coding_mode[i] = static_cast<int8_t>(mode);
    }
    for (int i = 0; i < parts;) {
        int len = 0;
        int m = s->coding_mode[i];
        // Neighbouring partitions of equal mode are decoded in one call; only the last has the
        // length `rest`.
        do {
            len += i >= parts - 1 ? rest : s->uval;
            ++i;
        } while (i < parts && s->coding_mode[i] == m);
        int r = decode_segment(s, m, out, len);
        if (r < 0)
            return r;
        out += len;
    }
    return 0;
}

// Undoes differencing of order 1, 2 or 3 in place; other modes leave the values alone. From 5, 1,
// 1, 1 the orders give 5, 6, 7, 8, then 5, 6, 8, 11, then 5, 6, 8, 12.
void decode_lpc(int32_t* v, int mode, int n)
{
    if (n < 2)
        return;
    if (mode == 1) {
        uint32_t w = static_cast<uint32_t>(v[0]);
        for (int k = 1; k < n; ++k) {
            w += static_cast<uint32_t>(v[k]);
            v[k] = to_s32(w);
        }
    } else if (mode == 2) {
        uint32_t a = 0, w = static_cast<uint32_t>(v[0]);
        for (int k = 1; k < n; ++k) {
            a += static_cast<uint32_t>(v[k]);
            w += a;
            v[k] = to_s32(w);
        }
    } else if (mode == 3) {
        uint32_t b = static_cast<uint32_t>(v[1]);
        uint32_t w = static_cast<uint32_t>(v[0]) + b;
        v[1] = to_s32(w);
        uint32_t a = 0;
        // Position 2 stores its value too, as ffmpeg decodes it.
        for (int k = 2; k < n; ++k) {
            a += static_cast<uint32_t>(v[k]);
            b += a;
            w += b;
            v[k] = to_s32(w);
        }
    }
}

// Limits a prediction to -8192 to 8191.
inline int32_t clip13(int32_t v)
{
    return v < -8192 ? -8192 : v > 8191 ? 8191 : v;
}

// Decodes one subframe at `values`, either as plain residues or as a prediction filter with its
// starting history. `previous` is the length of the subframe just before it, 0 for the first.
int decode_subframe(TAK_CONTEXT* s, int32_t* values, int length, int previous)
{
    TakBitReader* br = &s->br;
    if (!get_bits(br, 1))
        return decode_residues(s, values, length);
    int order = predictor_sizes[get_bits(br, 4)];
    if (previous > 0 && get_bits(br, 1)) {
        // The history is the end of the previous subframe, so it may not reach back beyond that
        // one. Moving `values` back lets the code below treat both cases alike.
        if (order > previous)
            return -1;
        values -= order;
        length += order;
    } else {
        if (order > length)
            return -1;
        int lpc = static_cast<int>(get_bits(br, 2));
        if (lpc > 2)
            return -1;
        // Without earlier samples to lean on, the first `order` values are coded on their own,
        // with their own differencing.
        int r = decode_residues(s, values, order);
        if (r < 0)
            return r;
        if (lpc != 0)
            decode_lpc(values, lpc, order);
    }
    int shift = get_bits_esc4(br);
    int size = static_cast<int>(get_bits(br, 1)) + 6;
    int quant = 10;
    if (get_bits(br, 1)) {
        // Gives 9 down to 2, and 2 is refused, so quant stays within 3 to 10 and `down` within 5
        // to 12.
        quant = 9 - static_cast<int>(get_bits(br, 3));
        if (quant < 3)
            return -1;
    }
    int16_t* p = s->predictors;
    p[0] = static_cast<int16_t>(get_sbits(br, 10));
    p[1] = static_cast<int16_t>(get_sbits(br, 10));
    // Shorter fields are scaled up to the 10-bit range of the first two: with size 6, a raw -5
    // becomes -80.
    p[2] = static_cast<int16_t>(get_sbits(br, size) * (1 << (10 - size)));
    p[3] = static_cast<int16_t>(get_sbits(br, size) * (1 << (10 - size)));
    if (order > 4) {
        int t = size - static_cast<int>(get_bits(br, 1));
        int width = 0;
        for (int i = 4; i < order; ++i) {
            // Each group of four coefficients has its own width, 2 to 7 bits, while the scale
            // still follows `size`.
            if ((i & 3) == 0)
                width = t - static_cast<int>(get_bits(br, 2));
            p[i] = static_cast<int16_t>(get_sbits(br, width) * (1 << (10 - size)));
        }
    }
    if (br->overread)
        return -1;

    // Builds the direct filter from the reflection coefficients one order at a time. One is 512 in
    // p, 32768 in f and 1 << quant in the final filter.
    uint32_t f[256];
    f[0] = static_cast<uint32_t>(p[0] * 64);
    for (int i = 1; i < order; ++i) {
        for (int j = 0; j < (i + 1) / 2; ++j) {
            // Both ends need each other's old value, hence the copies. For odd i the middle pair
            // is one element, written twice with the same result.
            uint32_t a = f[j], b = f[i - 1 - j];
            f[j] = a + static_cast<uint32_t>(to_s32(static_cast<uint32_t>(p[i]) * b + 256) >> 9);
            f[i - 1 - j] = b + static_cast<uint32_t>(to_s32(static_cast<uint32_t>(p[i]) * a + 256) >> 9);
        }
        f[i] = static_cast<uint32_t>(p[i] * 64);
    }
    const int down = 15 - quant;
    const uint32_t round = 1u << (down - 1);
    for (int m = 0; m < order / 2; ++m) {
        // Stored negated and reversed, since f[0] weighs the newest sample and the filter below
        // runs from the oldest. Every order is even, so half the loop fills all of it.
        s->filter[order - 1 - m] = static_cast<int16_t>(-(to_s32(f[m] + round) >> down));
        s->filter[m] = static_cast<int16_t>(-(to_s32(f[order - 1 - m] + round) >> down));
    }

    int r = decode_residues(s, values + order, length - order);
    if (r < 0)
        return r;
    // The history is the 16-bit part of every value shifted down.
    auto history = [&](int i) { return static_cast<int16_t>(values[i] >> shift); };
    // Must run upwards: each residue is replaced by its sample, which is history for the next. The
    // residue is subtracted: prediction 100, shift 2 and residue 3 give 397.
    for (int i = 0; i + order < length; ++i) {
        uint32_t sum = 1u << (quant - 1);
        for (int m = 0; m < order; ++m)
            sum += static_cast<uint32_t>(history(i + m) * s->filter[m]);
        int32_t predicted = clip13(to_s32(sum) >> quant);
        values[order + i] = to_s32((static_cast<uint32_t>(predicted) << shift) - static_cast<uint32_t>(values[order + i]));
    }
    return 0;
}

// Reads one channel: the first sample stands raw in v[0], and up to eight subframes fill the other
// nb_samples - 1. The shift and differencing mode are only stored here, for use after
// decorrelation.
int decode_channel(TAK_CONTEXT* s, int channel)
{
    TakBitReader* br = &s->br;
    int32_t* v = s->samples[channel];
    int shift = get_bits_esc4(br);
    if (shift >= s->bps)
        return -1;
    s->sample_shift[channel] = static_cast<int8_t>(shift);
    v[0] = get_sbits(br, s->bps - shift);
    s->lpc_mode[channel] = static_cast<int8_t>(get_bits(br, 2));
    s->nb_subframes = static_cast<int>(get_bits(br, 3)) + 1;
    const int total = s->nb_samples - 1;
    int lengths[8];
    int left = total;
    if (s->nb_subframes > 1) {
        if (br->size_bits - br->bit_position < static_cast<uint64_t>(s->nb_subframes - 1) * 6)
            return -1;
        int prev = 0;
        for (int i = 0; i < s->nb_subframes - 1; ++i) {
            int b = static_cast<int>(get_bits(br, 6));
            // The fields are end positions in units of subframe_scale, so they must rise. With a
            // unit of 176, ends of 10 and 25 give 1760 and 2640 samples; the last subframe takes
            // what is left and may not be empty.
            int len = (b - prev) * s->subframe_scale;
            if (len <= 0)
                return -1;
            lengths[i] = len;
            left -= len;
            prev = b;
        }
    }
    if (left <= 0)
        return -1;
    lengths[s->nb_subframes - 1] = left;
    int32_t* at = v + 1;
    int previous = 0;
    for (int i = 0; i < s->nb_subframes; ++i) {
        s->subframe_len[i] = static_cast<int16_t>(lengths[i]);
        int r = decode_subframe(s, at, lengths[i], previous);
        if (r < 0)
            return r;
        at += lengths[i];
        previous = lengths[i];
    }
    return br->overread ? -1 : 0;
}

// Restores a channel pair in place over n samples, leaving out the raw first sample of each. Modes
// 4 and 6 are 5 and 7 with the channels' roles swapped.
int decorrelate(TAK_CONTEXT* s, int first, int second, int n, int mode)
{
    TakBitReader* br = &s->br;
    if (mode == 0 || n <= 0)
        return 0;
    int32_t* a = s->samples[first] + 1;
    int32_t* b = s->samples[second] + 1;
    if (mode == 4 || mode == 6) {
        int32_t* t = a;
        a = b;
        b = t;
    }
    auto u = [](int32_t x) { return static_cast<uint32_t>(x); };
    switch (mode) {
    case 1:
        for (int i = 0; i < n; ++i)
            b[i] = to_s32(u(b[i]) + u(a[i]));
        break;
    case 2:
        for (int i = 0; i < n; ++i)
            a[i] = to_s32(u(b[i]) - u(a[i]));
        break;
    case 3:
        for (int i = 0; i < n; ++i) {
            // Needs this order, as b builds on the restored a: 12 and a difference of 5 become 10,
            // then 15.
            a[i] = to_s32(u(a[i]) - u(b[i] >> 1));
            b[i] = to_s32(u(b[i]) + u(a[i]));
        }
        break;
    case 4:
    case 5: {
        int d = get_bits_esc4(br);
        int32_t factor = get_sbits(br, 10);
        for (int i = 0; i < n; ++i) {
            // A factor of 256 stands for one.
            int32_t v = to_s32(u(b[i] >> d) * u(factor) + 128) >> 8;
            a[i] = to_s32((u(v) << d) - u(a[i]));
        }
        break;
    }
    case 6:
    case 7: {
        if (n < 256)
            return -1;
        int d = get_bits_esc4(br);
        int order = get_bits(br, 1) ? 16 : 8;
        int g1 = static_cast<int>(get_bits(br, 1));
        int g2 = static_cast<int>(get_bits(br, 1));
        int16_t coef[16];
        int width = 0;
        for (int i = 0; i < order; ++i) {
            if ((i & 3) == 0)
                width = 14 - static_cast<int>(get_bits(br, 3));
            coef[i] = static_cast<int16_t>(get_sbits(br, width));
        }
        if (br->overread)
            return -1;
        // The filter is centred: sample half + i is predicted from b[i] to b[i + order - 1]. With
        // n 1000 and order 16 it covers a[8] to a[992]; g1 and g2 say whether the 8 samples before
        // and 7 after simply get b added.
        int half = order / 2;
        int filtered = n - (order - 1);
        if (g1)
            for (int i = 0; i < half; ++i)
                a[i] = to_s32(u(a[i]) + u(b[i]));
        if (g2)
            for (int i = filtered + half; i < n; ++i)
                a[i] = to_s32(u(a[i]) + u(b[i]));
        for (int i = 0; i < filtered; ++i) {
            uint32_t sum = 512;
            for (int m = 0; m < order; ++m)
                sum += static_cast<uint32_t>(static_cast<int16_t>(b[i + m] >> d) * coef[m]);
            int32_t v = clip13(to_s32(sum) >> 10);
            a[half + i] = to_s32((u(v) << d) - u(a[half + i]));
        }
        break;
    }
    default:
        break;
    }
    return br->overread ? -1 : 0;
}

// Shifts samples up to 24 bits and mixes down. Three channels keep the first two; with six, the
// fourth is left out. The rear sum is subtracted on the left and added on the right. Each side's
// weights total just under 1, so samples within range cannot overflow the mix.
void write_output(const TAK_CONTEXT* s, int32_t* out, int n)
{
    const int shift = 24 - s->bps;
    auto word = [shift](int32_t v) { return to_s32(static_cast<uint32_t>(v) << shift); };
    int32_t* const* c = s->samples;
    auto f = [](int64_t v) { return static_cast<double>(static_cast<float>(v)); };
    for (int i = 0; i < n; ++i) {
        switch (s->channels) {
        case 1:
            *out++ = word(c[0][i]);
            break;
        case 2:
        case 3:
            *out++ = word(c[0][i]);
            *out++ = word(c[1][i]);
            break;
        case 4: {
            double r = static_cast<float>(f(int64_t{c[2][i]} + c[3][i]) * 0.29288);
            *out++ = word(static_cast<int32_t>(f(c[0][i]) * 0.4142 - r));
            *out++ = word(static_cast<int32_t>(r + f(c[1][i]) * 0.4142));
            break;
        }
        default: {
            int64_t rear = s->channels == 5 ? int64_t{c[3][i]} + c[4][i] : int64_t{c[4][i]} + c[5][i];
            double centre = static_cast<float>(f(c[2][i]) * 0.2265);
            double r = static_cast<float>(f(rear) * 0.2265);
            *out++ = word(static_cast<int32_t>(centre + f(c[0][i]) * 0.32037 - r));
            *out++ = word(static_cast<int32_t>(r + (centre + f(c[1][i]) * 0.32037)));
            break;
        }
        }
    }
}

// Returns the byte count or a negative error, in which case `*block` stays null.
int tak_decode_frame_internal(TAK_CONTEXT* s, int32_t** block, const uint8_t* frame, size_t length)
{
    *block = nullptr;
    if (length <= 7 || length > 0x0FFFFFFF)
        return -1;
    TakBitReader* br = &s->br;
    tak_bits_init(br, frame, length);
    if (tak_decode_frame_header(br, &s->ti) != 0)
        return -1;
    // The header ends on a byte boundary with its own CRC, so the division is exact.
    size_t header = static_cast<size_t>(br->bit_position / 8);
    if (tak_check_crc(frame, header) != 0)
        return -1;
    const TakStreamInfo& ti = s->ti;
    if (ti.codec != 2 && ti.codec != 4)
        return -3;
    if (ti.data_type != 0)
        return -1;
    if ((ti.codec == 2 && ti.channels > 2) || ti.channels > TAK_MAX_CHANNELS || ti.channels < 1)
        return -1;
    if (ti.frame_samples <= 0)
        return -1;
    if (ti.bps != 8 && ti.bps != 16 && ti.bps != 24)
        return -3;
    s->bps = ti.bps;
    s->channels = ti.channels;
    if (ti.sample_rate != s->table_rate)
        set_rate_params(s, ti.sample_rate);
    // A last frame carries its own sample count, which replaces the stream's.
    const int n = ti.last_frame_samples > 0 ? ti.last_frame_samples : ti.frame_samples;
    if (n < 1)
        return -1;
    s->nb_samples = n;
    // Planes are spaced in multiples of 32 samples, 1000 taking 1024, and start as zeros.
    const size_t stride = (static_cast<size_t>(n) + 31) & ~size_t{31};
    std::unique_ptr<int32_t, FreeDeleter> buffer(
        static_cast<int32_t*>(std::calloc(stride * static_cast<size_t>(s->channels), sizeof(int32_t))));
    if (!buffer)
        return -4;
    for (int c = 0; c < TAK_MAX_CHANNELS; ++c)
        s->samples[c] = c < s->channels ? buffer.get() + stride * static_cast<size_t>(c) : nullptr;
    // Clears the plane pointers on every return, just before the buffer they point into is freed.
    struct Cleared {
        TAK_CONTEXT* s;
        ~Cleared()
        {
            for (int32_t*& p : s->samples)
                p = nullptr;
        }
    } cleared{s};

    // Frames this short hold raw samples, one channel after the other.
    if (n <= 15) {
        for (int c = 0; c < s->channels; ++c)
            for (int i = 0; i < n; ++i)
                s->samples[c][i] = get_sbits(br, s->bps);
    } else {
        for (int c = 0; c < s->channels; ++c) {
            // A multichannel frame may list fewer channels than the stream has. One left out keeps
            // its zeros, and these resets keep an earlier frame's settings off it.
            s->lpc_mode[c] = 0;
            s->sample_shift[c] = 0;
        }
        if (ti.codec == 2) {
            for (int c = 0; c < s->channels; ++c) {
                int r = decode_channel(s, c);
                if (r < 0)
                    return r;
            }
            if (s->channels == 2) {
                s->nb_subframes = static_cast<int>(get_bits(br, 1)) + 1;
                // Read to reach dmode; the decorrelation covers the whole frame regardless.
                if (s->nb_subframes > 1)
                    s->subframe_len[1] = static_cast<int16_t>(get_bits(br, 6));
                s->dmode = static_cast<int8_t>(get_bits(br, 3));
                int r = decorrelate(s, 0, 1, n - 1, s->dmode);
                if (r < 0)
                    return r;
            }
        } else {
            struct Entry {
                int present, kind, first, second;
            } entries[TAK_MAX_CHANNELS];
            int count = 0;
            if (get_bits(br, 1)) {
                count = static_cast<int>(get_bits(br, 4)) + 1;
                if (count > s->channels)
                    return -1;
                // Marks the channels that earlier entries decode. Kind 1 brings a fresh partner
                // along, while the other kinds need one already decoded to predict from.
                bool used[16] = {};
                for (int i = 0; i < count; ++i) {
                    Entry& e = entries[i];
                    e.first = static_cast<int>(get_bits(br, 4));
                    if (e.first >= s->channels || used[e.first])
                        return -1;
                    e.present = static_cast<int>(get_bits(br, 1));
                    e.kind = 0;
                    e.second = 0;
                    if (e.present) {
                        e.kind = static_cast<int>(get_bits(br, 2));
                        e.second = static_cast<int>(get_bits(br, 4));
                        if (e.second >= s->channels)
                            return -1;
                        if (e.kind == 1) {
                            if (e.second == e.first || used[e.second])
                                return -1;
                            used[e.second] = true;
                        } else if (!used[e.second]) {
                            return -1;
                        }
                    }
                    used[e.first] = true;
                }
            } else {
                count = s->channels;
                for (int i = 0; i < count; ++i)
                    entries[i] = {0, 0, i, 0};
            }
            for (int i = 0; i < count; ++i) {
                const Entry& e = entries[i];
                if (e.present && e.kind == 1) {
                    int r = decode_channel(s, e.second);
                    if (r < 0)
                        return r;
                }
                int r = decode_channel(s, e.first);
                if (r < 0)
                    return r;
                if (e.present) {
                    r = decorrelate(s, e.second, e.first, n - 1, mc_dmodes[e.kind]);
                    if (r < 0)
                        return r;
                }
            }
        }
        // Comes after decorrelation, which works on the values as coded, before differencing and
        // shift are undone. Unlike it, this includes the first sample.
        for (int c = 0; c < s->channels; ++c) {
            if (s->lpc_mode[c] != 0)
                decode_lpc(s->samples[c], s->lpc_mode[c], n);
            if (s->sample_shift[c] > 0)
                for (int i = 0; i < n; ++i)
                    s->samples[c][i] = to_s32(static_cast<uint32_t>(s->samples[c][i]) << s->sample_shift[c]);
        }
    }
    // Padding and the 3 CRC bytes must end exactly at `length`, so a frame cut at the wrong place
    // fails here.
    tak_bits_align(br);
    get_bits(br, 24);
    if (br->overread || br->bit_position != uint64_t{length} * 8)
        return -1;
    if (tak_check_crc(frame + header, length - header) != 0)
        return -1;

    const int out_channels = s->channels == 1 ? 1 : 2;
    auto* out = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n) * out_channels));
    if (out == nullptr)
        return -4;
    write_output(s, out, n);
    *block = out;
    return n * out_channels * 4;
}

}  // namespace

// Keeps the pointer only: the bytes must outlive the reader.
void tak_bits_init(TakBitReader* br, const uint8_t* data, size_t bytes)
{
    br->data = data;
    br->bit_position = 0;
    br->size_bits = uint64_t{bytes} * 8;
    br->overread = false;
}

// The first bit read is the lowest of the result, so bytes 0xFF 0xA0 read as 16 bits give 0xA0FF.
// The position moves on even past the end.
uint32_t get_bits(TakBitReader* br, int n)
{
    if (n <= 0)
        return 0;
    uint64_t value = 0;
    uint64_t pos = br->bit_position;
    int got = 0;
    while (got < n) {
        uint64_t byte_index = pos >> 3;
        int bit = static_cast<int>(pos & 7);
        int take = 8 - bit < n - got ? 8 - bit : n - got;
        uint32_t byte = 0;
        if (pos + static_cast<uint64_t>(take) <= br->size_bits)
            byte = br->data[byte_index];
        else
            br->overread = true;
        value |= static_cast<uint64_t>((byte >> bit) & ((1u << take) - 1)) << got;
        got += take;
        pos += static_cast<uint64_t>(take);
    }
    br->bit_position = pos;
    return static_cast<uint32_t>(value);
}

int32_t get_sbits(TakBitReader* br, int n)
{
    if (n <= 0)
        return 0;
    uint32_t v = get_bits(br, n);
    // Extends the sign: ten set bits give -1. At 32 bits the value is already complete, and a
    // shift by 32 would be undefined.
    if (n < 32 && (v & (1u << (n - 1))))
        v |= ~0u << n;
    return static_cast<int32_t>(v);
}

void tak_bits_align(TakBitReader* br)
{
    br->bit_position = (br->bit_position + 7) & ~uint64_t{7};
}

uint32_t tak_crc(const uint8_t* data, size_t length)
{
    // The OpenPGP start value 0xB704CE, byte-swapped like the table.
    uint32_t reg = 0xCE04B7u;
    for (size_t i = 0; i < length; ++i)
        reg = tak_crc_table.v[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

int tak_check_crc(const uint8_t* data, size_t length)
{
    if (length <= 3)
        return -1;
    uint32_t reg = tak_crc(data, length - 3);
    const uint8_t* c = data + length - 3;
    uint32_t stored = be24(c);
    return (reg & 0xFFFFFFu) == stored ? 0 : -1;
}

// Types 0 to 3 are 3, 4, 6 or 8 thirty-seconds of a second, so type 1 at 44100 gives 5512. Types 4
// to 9 are fixed sizes, refused when longer than a quarter second: 16384 fails at 44100, where the
// limit is 11025.
int tak_frame_duration_samples(int type, int rate)
{
    static constexpr int quants[4] = {3, 4, 6, 8};
    static constexpr int fixed[6] = {4096, 8192, 16384, 512, 1024, 2048};
    int64_t n;
    if (type >= 0 && type <= 3) {
        n = int64_t{rate} * quants[type] / 32;
        return n >= 1 && n <= 16384 ? static_cast<int>(n) : -1;
    }
    if (type >= 4 && type <= 9) {
        n = fixed[type - 4];
        return n <= int64_t{rate} * 8 / 32 ? static_cast<int>(n) : -1;
    }
    return -1;
}

void tak_parse_streaminfo(TakBitReader* br, TakStreamInfo* info)
{
    info->codec = static_cast<int>(get_bits(br, 6));
    get_bits(br, 4);
    info->frame_type = static_cast<int>(get_bits(br, 4));
    // The 35-bit count takes two reads, as get_bits returns 32 bits at most.
    uint64_t low = get_bits(br, 32);
    info->samples = static_cast<int64_t>(low | uint64_t{get_bits(br, 3)} << 32);
    info->data_type = static_cast<int>(get_bits(br, 3));
    info->sample_rate = static_cast<int>(get_bits(br, 18)) + 6000;
    info->bps = static_cast<int>(get_bits(br, 5)) + 8;
    info->channels = static_cast<int>(get_bits(br, 4)) + 1;
    info->channel_mask = 0;
    if (get_bits(br, 1)) {
        get_bits(br, 5);
        if (get_bits(br, 1)) {
            for (int c = 0; c < info->channels; ++c) {
                uint32_t speaker = get_bits(br, 6);
                // Speaker n sets mask bit n - 1; other codes are read but set nothing.
                if (speaker >= 1 && speaker <= 18)
                    info->channel_mask |= 1u << (speaker - 1);
            }
        }
    }
    info->frame_samples = tak_frame_duration_samples(info->frame_type, info->sample_rate);
}

int tak_decode_frame_header(TakBitReader* br, TakStreamInfo* info)
{
    if (br->size_bits - br->bit_position < 7 * 8)
        return -1;
    if (get_bits(br, 16) != 0xA0FF)
        return -1;
    // Written before the rest is checked, so a caller that must keep its fields on failure passes
    // a copy.
    info->flags = static_cast<int>(get_bits(br, 3));
    info->frame_num = static_cast<int>(get_bits(br, 21));
    info->last_frame_samples = 0;
    if (info->flags & TAK_FLAG_LAST) {
        info->last_frame_samples = static_cast<int>(get_bits(br, 14)) + 1;
        get_bits(br, 2);
    }
    if (info->flags & TAK_FLAG_HAS_INFO) {
        // A frame's own stream information is read only to get past it; `info` keeps the stream's
        // format.
        TakStreamInfo scratch{};
        tak_parse_streaminfo(br, &scratch);
        if (get_bits(br, 6))
            get_bits(br, 25);
        tak_bits_align(br);
    }
    if (info->flags & TAK_FLAG_HAS_METADATA)
        return -1;
    // Steps over the CRC, so the position gives the header length that tak_check_crc expects.
    get_bits(br, 24);
    return br->overread ? -1 : 0;
}

int tak_decode_frame(TAK_CONTEXT* ctx, int32_t** block, const uint8_t* frame, size_t length)
{
    return tak_decode_frame_internal(ctx, block, frame, length);
}
