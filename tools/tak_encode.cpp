// tak-encode: writes TAK files from 8, 16 or 24-bit PCM WAV files of 1 to 6
// channels, for the TAK reader's tests (no Debian package encodes TAK).
// It picks coding tools by its options rather than by size; residues are
// coded with the cheapest mode, in one segment or in parts. It is written
// from the stream syntax alone and shares no code with the player's decoder.
//
// Usage: the help text (kHelp) below.
#include "tools/whole_file.h"

#include <cstdint>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kHelp[] = R"(Usage: tak-encode [options] in.wav out.tak
    -t  frame size type 0-9 (default 0)
    -l  channel integration 0-3 (default 1)
    -d  stereo decorrelation 0-7 (default 3; 6 and 7 fall back to 3 in
        frames too short for them)
    -p  residues in parts of the rate's unit, every mode change code
    -v  encoder version written in the encoder block (default 0x020000)
    -S  no stream information in the first frame's header
    -f  prediction filters of this order (4-256), the channels not integrated
    -s  subframes per channel (1-8; later ones continue the prediction)
    -q  filter quantisation 3-10
    -w  sample shift: each channel's common low zero bits per frame
    -c  the stereo subframe-count field as 2 (with its 6 bits)
    -P  full predictors: 7-bit coefficients and width codes, nonzero
        values, warm-up integration, larger residue shifts
    -M  multichannel decorrelation entries over channel pairs (kinds 0-3
        in turn)
    -m  extra metadata blocks: seek table, wave data, padding, MD5, last
        frame, an unknown type
    -L  a channel layout in the stream information
    -X  nonzero 6 bits (and the 25 that follow) after the frame header's
        stream information
    -r  SEED: every frame draws its integration, decorrelation, sample
        shift, predictor form and quantisation from the seed
    -h, --help  show this help
)";

// CRC-24 (polynomial 0x864CFB, initial 0xB704CE, MSB first), as stored:
// three bytes, least significant first.
uint32_t crc24(const uint8_t* p, size_t n)
{
    // Only bit 23 is tested, so bits shifted above it do not matter while the loop runs; the mask
    // at the end drops them.
    uint32_t crc = 0xB704CE;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 16;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x800000) != 0 ? (crc << 1) ^ 0x864CFB : crc << 1;
    }
    return crc & 0xFFFFFF;
}

// Packs fields least significant bit first, both within a value and within a byte. put(5, 3)
// followed by put(1, 1) gives the bits 1, 0, 1, 1 and so the byte 0x0D. The last, partly filled
// byte is already in bytes with its unused bits at 0, which align() relies on.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    // Bits of value above the lowest n are ignored, so a value too large for its field is cut.
    void put(uint64_t value, int n)
    {
        for (int i = 0; i < n; ++i, ++bits) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(1u << (bits % 8));
        }
    }
    // Writes the low n bits of the two's complement form; -1 in 10 bits is ten ones.
    void put_signed(int64_t value, int n) { put(static_cast<uint64_t>(value), n); }
    // An escaped 4-bit value (0, or 1 to 16).
    void put_escaped(int value)
    {
        // 5 becomes a 1 bit and then 4 in four bits. Storing value - 1 is what makes 16 fit.
        if (value == 0) {
            put(0, 1);
        } else {
            put(1, 1);
            put(static_cast<uint64_t>(value - 1), 4);
        }
    }
    void append(const BitWriter& o)
    {
        for (uint64_t b = 0; b < o.bits; ++b)
            put((o.bytes[b / 8] >> (b % 8)) & 1, 1);
    }
    // Only the count moves, say from 13 to 16: the padding is there as zeros in the last byte, and
    // the next put() opens a new one.
    void align() { bits = (bits + 7) & ~uint64_t{7}; }
    // start is a byte position. Works on whole bytes and sets bits anew from their number, so it
    // also serves a writer whose bytes were assigned directly, as in put_block().
    void crc_from(size_t start)
    {
        uint32_t crc = crc24(bytes.data() + start, bytes.size() - start);
        bytes.push_back(static_cast<uint8_t>(crc));
        bytes.push_back(static_cast<uint8_t>(crc >> 8));
        bytes.push_back(static_cast<uint8_t>(crc >> 16));
        bits = bytes.size() * 8;
    }
};

// Samples per frame of a frame size type at a rate; 0 when not valid.
int frame_samples_of(int type, int rate)
{
    // Types 0 to 3 are lengths of time: 3, 4, 6 or 8 thirty-seconds of a second, so type 0 at
    // 44100 Hz gives 44100 * 3 / 32 = 4134 samples. Types 4 to 9 are fixed counts, valid only up
    // to a quarter of a second; at 44100 Hz that is 11025, which rules out 16384. The limit of
    // 16384 is what the 14-bit length in the last frame's header can hold.
    static const int quarters[4] = {3, 4, 6, 8};
    static const int fixed[6] = {4096, 8192, 16384, 512, 1024, 2048};
    if (type >= 0 && type < 4) {
        int64_t n = int64_t{rate} * quarters[type] / 32;
        return n >= 1 && n <= 16384 ? static_cast<int>(n) : 0;
    }
    if (type >= 4 && type < 10)
        return fixed[type - 4] <= int64_t{rate} * 8 / 32 ? fixed[type - 4] : 0;
    return 0;
}

// The shape of one residue mode, used by code_value(). init is the width of the first field, and
// values below escape need nothing more. From aescape on, a longer code follows whose steps are
// scale apart; bias is the offset of the longest form.
struct XCode {
    int init;
    int64_t escape, scale, aescape, bias;
};

XCode xcode(int mode)
{
    static const XCode first[4] = {{0, 0, 0, 0, 0}, {1, 1, 1, 3, 8}, {2, 3, 1, 7, 6}, {3, 5, 2, 14, 13}};
    if (mode < 4)
        return first[mode];
    // From here on even and odd modes each follow a pattern of their own, doubling every second
    // mode: mode 4 gives {3, 3, 3, 13, 24}, mode 5 {4, 11, 4, 28, 25} and mode 6 {4, 6, 6, 26,
    // 48}.
    if (mode % 2 == 0) {
        int m = (mode - 2) / 2;
        int64_t p = int64_t{1} << (m - 1);
        return {m + 2, 3 * p, 3 * p, 13 * p, 24 * p};
    }
    int m = (mode - 1) / 2;
    int64_t p = int64_t{1} << (m - 2);
    return {m + 2, 11 * p, int64_t{1} << m, 28 * p, 25 * p};
}

int bit_length(uint64_t v)
{
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Writes one value's code in `mode` (or counts its bits when w is null);
// false when the mode cannot hold it.
bool code_value(BitWriter* w, int mode, int32_t value, int* bits)
{
    // Must not be called with mode 0, whose scale of 0 is a divisor below; segment_cost() and
    // write_segment() both handle that mode themselves. bits is added to, not set.
    const XCode c = xcode(mode);
    // Folds the sign into the lowest bit: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4. The widening to 64
    // bits keeps the smallest int32_t from overflowing when negated.
    uint64_t x = value >= 0 ? uint64_t{static_cast<uint32_t>(value)} * 2 : uint64_t{static_cast<uint32_t>(-int64_t{value})} * 2 - 1;
    const int64_t top = int64_t{1} << c.init;
    // Counting and writing share this one path, so a cost found with a null w is the length that
    // is written later.
    auto emit = [&](uint64_t v, int n) {
        *bits += n;
        if (w != nullptr)
            w->put(v, n);
    };
    auto xi = static_cast<int64_t>(x);
    // The forms get longer as x grows. In mode 4 (init 3, escape 3, scale 3, aescape 13, bias 24),
    // x below 3 takes 3 bits, 3 to 7 take 4 with a 0 behind, and 8 and 9 take 4 with a 1 behind,
    // sent as 3 and 4.
    if (xi < c.escape) {
        emit(x, c.init);
        return true;
    }
    if (xi < top) {
        emit(x, c.init);
        emit(0, 1);
        return true;
    }
    if (xi < c.aescape - c.escape) {
        emit(static_cast<uint64_t>(xi + c.escape - top), c.init);
        emit(1, 1);
        return true;
    }
    const int64_t high = 2 * top;  // x' runs from aescape to below this
    // u from 0 to 8: x = x' + scale u - escape.
    for (int u = 0; u < 9; ++u) {
        // In mode 4, x from 10 to 36 ends here. x = 20 gives x' = 23 - 3u, which first falls into
        // 13 to 15 at u = 3 with x' = 14: 6 in 3 bits, a 1, then three zeros and a 1.
        int64_t xp = xi + c.escape - c.scale * u;
        if (xp >= c.aescape && xp < high) {
            emit(static_cast<uint64_t>(xp - top), c.init);
            emit(1, 1);
            emit(uint64_t{1} << u, u + 1);
            return true;
        }
    }
    // Nine zeros, then b bits: x = x' + scale (field + 1) + bias, or x' + bias.
    int64_t rest = xi - c.bias;
    int64_t xp = 0, field = -1;
    if (rest >= c.aescape && rest < high) {
        xp = rest;
    } else {
        // In mode 4, x = 40 leaves rest = 16, so k = 1, x' = 13 and the field is 0. x = 37 to 39
        // took the branch above, as rest is then 13 to 15.
        int64_t k = (rest - c.aescape) / c.scale;  // field + 1, x' as low as it goes
        xp = rest - c.scale * k;
        if (k < 1 || xp < c.aescape || xp >= high)
            return false;
        field = k - 1;
    }
    // Width 0 already stands for no field at all, so a field of 0 is given one bit.
    int b = field < 0 ? 0 : (bit_length(static_cast<uint64_t>(field)) == 0 ? 1 : bit_length(static_cast<uint64_t>(field)));
    if (b > 29)
        return false;
    emit(static_cast<uint64_t>(xp - top), c.init);
    emit(1, 1);
    emit(0, 9);
    // Widths up to 6 fit the 3-bit count; 7 there announces 5 more bits, so 9 is sent as 7 and 2.
    if (b < 7) {
        emit(static_cast<uint64_t>(b), 3);
    } else {
        emit(7, 3);
        emit(static_cast<uint64_t>(b - 7), 5);
    }
    if (b > 0)
        emit(static_cast<uint64_t>(field), b);
    return true;
}

int segment_cost(const int32_t* v, int n, int mode)
{
    // Gives the bits a segment takes in a mode, or -1 when the mode cannot hold it. Mode 0 sends
    // no bits per value and so can stand only for a segment of zeros.
    bool zeros = true;
    for (int i = 0; i < n && zeros; ++i)
        zeros = v[i] == 0;
    if (mode == 0)
        return zeros ? 0 : -1;
    int bits = 0;
    for (int i = 0; i < n; ++i)
        if (!code_value(nullptr, mode, v[i], &bits))
            return -1;
    return bits;
}

int best_mode(const int32_t* v, int n)
{
    // Costs every mode in full. On equal cost the lower mode stays, and an all-zero or empty
    // segment ends with mode 0 at cost 0.
    int best = -1, best_bits = 0;
    for (int mode = 0; mode <= 50; ++mode) {
        int bits = segment_cost(v, n, mode);
        if (bits >= 0 && (best < 0 || bits < best_bits)) {
            best = mode;
            best_bits = bits;
        }
    }
    return best;
}

void write_segment(BitWriter& w, const int32_t* v, int n, int mode)
{
    int bits = 0;
    if (mode != 0)
        for (int i = 0; i < n; ++i)
            code_value(&w, mode, v[i], &bits);
}

struct Options {
    int frame_type = 0;
    int lpc = 1;
    int dmode = 3;
    bool parts = false;
    uint32_t version = 0x020000;
    bool info_in_frame = true;
    int order = 0;      // prediction filter order; 0: plain residues
    int subframes = 1;
    int quant = 10;
    bool wasted = false;
    bool count_field = false;
    bool full = false;
    bool multi = false;
    bool blocks = false;
    bool layout = false;
    bool extra_bits = false;
    bool rotate = false;
    uint32_t seed = 0;
};

// A small linear congruential generator: the same seed, the same file.
struct Rng {
    // Every draw moves this one state, so the order and number of draws are part of what a seed
    // means: a draw added or skipped anywhere changes what follows.
    uint32_t state;
    int below(int n)
    {
        // Takes the upper half of the state, as the low bits of such a generator repeat after
        // short periods.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(n));
    }
    // A signed value of about half the range of a `bits`-bit field, now and
    // then its extremes.
    int field(int bits)
    {
        // For 10 bits: -512 and 511 about once in 16 draws each, otherwise -256 to 255.
        const int lim = 1 << (bits - 1);
        int pick = below(16);
        if (pick == 0)
            return -lim;
        if (pick == 1)
            return lim - 1;
        return below(lim) - lim / 2;
    }
};

int uval_of(int rate)
{
    // The unit is the rate over 512, rounded up to a multiple of 4, and longer at low rates. 44100
    // Hz gives 88 and no shift; 8000 Hz gives 16, shifted by 3 to 128.
    int base = (rate + 511) / 512;
    base = (base + 3) & ~3;
    int shift = 3 - rate / 11025;
    return shift > 0 ? base << shift : base;
}

void write_residues(BitWriter& w, const int32_t* v, int n, int rate, bool parts)
{
    int uval = uval_of(rate);
    // A short tail joins the last segment and a longer one stands alone. With a unit of 88, 4000
    // values make 45 segments with 40 left over, less than 44, so the last one takes 128; with
    // 4010 values the 50 left over become a 46th.
    int count = n / uval, rest = n - count * uval;
    if (rest < uval / 2)
        rest += uval;
    else
        ++count;
    if (!parts || count < 2 || count > 128) {
        w.put(0, 1);
        int mode = best_mode(v, n);
        w.put(static_cast<uint64_t>(mode), 6);
        write_segment(w, v, n, mode);
        return;
    }
    w.put(1, 1);
    std::vector<int> modes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int len = i == count - 1 ? rest : uval;
        modes[static_cast<size_t>(i)] = best_mode(v + i * uval, len);
    }
    w.put(static_cast<uint64_t>(modes[0]), 6);
    for (int i = 1; i < count; ++i) {
        // Each mode is sent as its step from the one before. No step is a single 1, a step of -1
        // is 0 1, and one of 1 is 0 0 1 in writing order; steps of 2 to 4 either way are 3 to 5
        // zeros, a 1 and a sign bit. Six zeros begin none of these, so they announce a mode in
        // full.
        int d = modes[static_cast<size_t>(i)] - modes[static_cast<size_t>(i) - 1];
        if (d == 0) {
            w.put(1, 1);
        } else if (d == -1) {
            w.put(0b10, 2);
        } else if (d == 1) {
            w.put(0b100, 3);
        } else if (d >= 2 && d <= 4) {
            w.put(uint64_t{1} << (d + 1), d + 2);  // c = d + 1 zeros, then the 1 bit
            w.put(0, 1);
        } else if (d <= -2 && d >= -4) {
            w.put(uint64_t{1} << (1 - d), 2 - d);
            w.put(1, 1);
        } else {
            w.put(0, 6);
            w.put(static_cast<uint64_t>(modes[static_cast<size_t>(i)]), 6);
        }
    }
    // Segments follow the decoder's grouping of equal modes; the values are
    // the same either way.
    for (int i = 0; i < count; ++i) {
        int len = i == count - 1 ? rest : uval;
        write_segment(w, v + i * uval, len, modes[static_cast<size_t>(i)]);
    }
}

// The channel's coded values: sample 0, then residues of its integration
// (first, second or third differences from samples 1, 2 and 3 on).
std::vector<int32_t> differences(const std::vector<int32_t>& s, int lpc)
{
    std::vector<int32_t> d(s);
    // Each pass starts one sample later: 5, 7, 10, 14 becomes 5, 2, 3, 4 and with lpc 2 then 5, 2,
    // 1, 1. It reads from a copy, since it overwrites the neighbour the next difference needs;
    // unsigned arithmetic lets overflow wrap instead of being undefined.
    for (int order = 1; order <= lpc; ++order) {
        std::vector<int32_t> prev(d);
        for (size_t k = static_cast<size_t>(order); k < s.size(); ++k)
            d[k] = static_cast<int32_t>(static_cast<uint32_t>(prev[k]) - static_cast<uint32_t>(prev[k - 1]));
    }
    return d;
}

constexpr int kPredictorSizes[15] = {4, 8, 12, 16, 24, 32, 48, 64, 80, 96, 128, 160, 192, 224, 256};

// The filter from the predictor values, by the stream's integer steps.
void make_filter(const int16_t* p, int order, int quant, int16_t* c)
{
    // Grows the filter by one tap per step i, changing the earlier taps in pairs from both ends. a
    // and b are read before either is written; for odd i the middle tap is its own partner and
    // both lines give it the same value. The rounding must stay as it is, since a decoder has to
    // reach the same integers.
    uint32_t f[256];
    f[0] = static_cast<uint32_t>(p[0] * 64);
    for (int i = 1; i < order; ++i) {
        for (int j = 0; j < (i + 1) / 2; ++j) {
            uint32_t a = f[j], b = f[i - 1 - j];
            f[j] = a + static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(p[i]) * b + 256) >> 9);
            f[i - 1 - j] = b + static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(p[i]) * a + 256) >> 9);
        }
        f[i] = static_cast<uint32_t>(p[i] * 64);
    }
    // The taps come out negated and in reverse, oldest sample first, with quant fraction bits.
    // p[0] = -496 and zeros elsewhere give f[0] = -31744, and at quant 10 c[order - 1] = 992,
    // which is 0.97 times the last sample.
    const int down = 15 - quant;
    const uint32_t round = 1u << (down - 1);
    for (int m = 0; m < order / 2; ++m) {
        c[order - 1 - m] = static_cast<int16_t>(-(static_cast<int32_t>(f[m] + round) >> down));
        c[m] = static_cast<int16_t>(-(static_cast<int32_t>(f[order - 1 - m] + round) >> down));
    }
}

// What one frame's channels are coded with.
struct FrameTools {
    int lpc = 1;
    int dmode = 3;
    bool wasted = false;
    bool count_field = false;
    bool full = false;
    int quant = 10;
};

// Borrows the frame's options, tools and generator by reference, so it must not outlive the
// write_frame_body() call that makes it.
struct Coder {
    const Options& o;
    int rate;
    int bps;
    Rng& rng;
    const FrameTools& t;

    // One predicted subframe of values [start, start + length).
    void predicted_subframe(BitWriter& w, const std::vector<int32_t>& s, int start, int length, int previous)
    {
        // Takes the largest listed order not above the one asked for: 20 gives 16.
        int index = 0;
        while (index + 1 < 15 && kPredictorSizes[index + 1] <= o.order)
            ++index;
        // The history may come from the previous subframe only when that one alone is long enough;
        // otherwise this subframe starts afresh with warm-up values, and the order shrinks until
        // it fits the length.
        const bool cont = previous > 0 && kPredictorSizes[index] <= previous;
        if (!cont)
            while (index > 0 && kPredictorSizes[index] > length)
                --index;
        const int order = kPredictorSizes[index];
        // Fewer than 4 values cannot fill even the smallest filter and go out as plain residues.
        if (!cont && order > length) {
            w.put(0, 1);
            write_residues(w, s.data() + start, length, rate, o.parts);
            return;
        }
        w.put(1, 1);
        w.put(static_cast<uint64_t>(index), 4);
        int first = start;
        int total = length;
        // The first subframe has no predecessor, so the choice bit is left out there.
        if (previous > 0)
            w.put(cont ? 1 : 0, 1);
        // Stepping back by order makes all length values predicted; after a fresh start only
        // length - order are.
        if (cont) {
            first = start - order;
            total = length + order;
        } else {
            // The warm-up values, integrated or as they are.
            const int warm = t.full ? rng.below(3) : 0;
            w.put(static_cast<uint64_t>(warm), 2);
            std::vector<int32_t> head(s.begin() + start, s.begin() + start + order);
            std::vector<int32_t> coded = differences(head, warm);
            write_residues(w, coded.data(), order, rate, o.parts);
        }
        // Scales samples down towards 13 bits for the 16-bit products: by 3 for 16-bit audio, by
        // 11 for 24-bit.
        int shift = bps > 13 ? bps - 13 : 0;
        if (t.full)
            shift = std::min(16, shift + rng.below(4));
        w.put_escaped(shift);
        const int size = t.full ? 6 + rng.below(2) : 6;
        w.put(static_cast<uint64_t>(size - 6), 1);
        if (t.quant == 10) {
            w.put(0, 1);
        } else {
            w.put(1, 1);
            w.put(static_cast<uint64_t>(9 - t.quant), 3);
        }
        // Without -P a first-order predictor close to the last sample.
        int16_t p[256] = {};
        p[0] = static_cast<int16_t>(t.full ? -300 - rng.below(200) : -496);
        p[1] = static_cast<int16_t>(t.full ? rng.field(10) / 4 : 0);
        w.put_signed(p[0], 10);
        w.put_signed(p[1], 10);
        // These coefficients are written in 6 or 7 bits but count on the 10-bit scale of the first
        // two, so p holds them shifted up.
        const int up = 10 - size;
        for (int i = 2; i < 4; ++i) {
            int v = t.full ? rng.field(size) : 0;
            w.put_signed(v, size);
            p[i] = static_cast<int16_t>(v * (1 << up));
        }
        if (order > 4) {
            const int top = size - (t.full ? rng.below(2) : 0);
            w.put(static_cast<uint64_t>(size - top), 1);
            int width = top;
            for (int i = 4; i < order; ++i) {
                // A 2-bit code before every fourth coefficient narrows the next four by 0 to 3
                // bits.
                if ((i & 3) == 0) {
                    int code = t.full ? rng.below(4) : 0;
                    width = top - code;
                    w.put(static_cast<uint64_t>(code), 2);
                }
                int v = t.full ? rng.field(width) / (i < 16 ? 1 : 4) : 0;
                w.put_signed(v, width);
                p[i] = static_cast<int16_t>(v * (1 << up));
            }
        }
        int16_t c[256];
        make_filter(p, order, t.quant, c);
        std::vector<int32_t> residues(static_cast<size_t>(total - order));
        for (int i = 0; i + order < total; ++i) {
            // Starts at half of the last place kept, so that the shift rounds. The value predicted
            // is the one right after the order values summed here.
            uint32_t sum = 1u << (t.quant - 1);
            for (int m = 0; m < order; ++m)
                sum += static_cast<uint32_t>(static_cast<int16_t>(s[static_cast<size_t>(first + i + m)] >> shift) *
                                             c[m]);
            int32_t pred = static_cast<int32_t>(sum) >> t.quant;
            pred = pred < -8192 ? -8192 : pred > 8191 ? 8191 : pred;
            // Prediction minus sample, not the other way round: a decoder gets the sample back as
            // the shifted prediction minus the residue.
            residues[static_cast<size_t>(i)] = static_cast<int32_t>(
                (static_cast<uint32_t>(pred) << shift) - static_cast<uint32_t>(s[static_cast<size_t>(first + order + i)]));
        }
        write_residues(w, residues.data(), total - order, rate, o.parts);
    }

    // A channel's data: sample shift, sample 0, integration, subframes.
    void channel(BitWriter& w, const std::vector<int32_t>& coded, int shift)
    {
        w.put_escaped(shift);
        // Sample 0 is stored apart, since the residues begin with sample 1, and is narrower by the
        // shift.
        w.put_signed(coded[0], bps - shift);
        w.put(static_cast<uint64_t>(t.lpc), 2);
        const int n = static_cast<int>(coded.size()) - 1;
        if (o.order == 0) {
            w.put(0, 3);  // one subframe
            w.put(0, 1);  // plain residues
            write_residues(w, coded.data() + 1, n, rate, o.parts);
            return;
        }
        // Subframe ends are given in units of this size, 176 samples at 44100 Hz. For 4 subframes
        // over 4133 values step is 5: ends at 5, 10 and 15 units, three subframes of 880 and a
        // last one of 1493.
        const int scale = (((rate + 511) / 512 + 3) & ~3) * 2;
        int count = o.subframes;
        int step = count > 1 ? n / scale / count : 0;
        // An end above 63 would not fit its 6 bits and a step of 0 would make empty subframes;
        // both fall back to a single one.
        if (step < 1 || step * (count - 1) > 63)
            count = 1;
        w.put(static_cast<uint64_t>(count - 1), 3);
        for (int i = 1; i < count; ++i)
            w.put(static_cast<uint64_t>(i * step), 6);
        int start = 1, previous = 0;
        for (int i = 0; i < count; ++i) {
            int len = i < count - 1 ? step * scale : n - (count - 1) * step * scale;
            predicted_subframe(w, coded, start, len, previous);
            start += len;
            previous = len;
        }
    }
};

// A decorrelation of channels A and B over samples 1 to N - 1, and its
// parameters.
struct Decorrelation {
    int mode = 0;
    int shift = 0;
    int factor = 0;
    int order = 8;
    bool g1 = false, g2 = false;
    int codes[4] = {};
    int coef[16] = {};

    // Has to run before apply() and write(), which both use the parameters fixed here; it may also
    // change mode.
    void choose(Rng& rng, int bps, int lpc, int n)
    {
        if ((mode == 6 || mode == 7) && n < 256)
            mode = 3;
        if (mode == 4 || mode == 5) {
            shift = std::min(16, (bps > 13 ? bps - 13 : 0) + lpc + rng.below(2));
            factor = rng.field(10);
        } else if (mode == 6 || mode == 7) {
            shift = std::min(16, (bps > 13 ? bps - 13 : 0) + lpc + rng.below(2));
            order = rng.below(2) != 0 ? 16 : 8;
            g1 = rng.below(2) != 0;
            g2 = rng.below(2) != 0;
            for (int g = 0; g < order / 4; ++g)
                codes[g] = rng.below(8);
            // The middle tap of 500 to 899 needs 11 bits with its sign at most; a code of 0 or 1
            // leaves it 14 or 13.
            codes[order / 8] = rng.below(2);  // the group of the middle tap
            for (int i = 0; i < order; ++i) {
                int width = 14 - codes[i / 4];
                coef[i] = rng.field(width) / 8;
            }
            coef[order / 2] = 500 + rng.below(400);
        }
    }

    void write(BitWriter& w) const
    {
        if (mode == 4 || mode == 5) {
            w.put_escaped(shift);
            w.put_signed(factor, 10);
        } else if (mode == 6 || mode == 7) {
            w.put_escaped(shift);
            w.put(order == 16 ? 1 : 0, 1);
            w.put(g1 ? 1 : 0, 1);
            w.put(g2 ? 1 : 0, 1);
            for (int i = 0; i < order; ++i) {
                if ((i & 3) == 0)
                    w.put(static_cast<uint64_t>(codes[i / 4]), 3);
                w.put_signed(coef[i], 14 - codes[i / 4]);
            }
        }
    }

    // Turns decoded channels into what the decoder's step restores them
    // from. a and b hold samples 0 to N - 1; sample 0 stays.
    void apply(std::vector<int32_t>& a, std::vector<int32_t>& b) const
    {
        const size_t n = a.size() - 1;
        auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
        // factor counts in 256ths: 256 is a gain of 1, and its 10 bits reach from -2 to just below
        // 2.
        auto scaled = [&](int32_t from) {
            uint32_t v = u(from >> shift) * u(factor) + 128;
            return u(static_cast<int32_t>(v) >> 8) << shift;
        };
        switch (mode) {
        case 1:
            for (size_t k = 1; k <= n; ++k)
                b[k] = static_cast<int32_t>(u(b[k]) - u(a[k]));
            break;
        case 2:
            for (size_t k = 1; k <= n; ++k)
                a[k] = static_cast<int32_t>(u(b[k]) - u(a[k]));
            break;
        case 3:
            // b must be changed first, as a takes half of the new difference. a = 10 and b = 15
            // become b = 5 and a = 12, from which 12 - 2 = 10 and 10 + 5 = 15 come back.
            for (size_t k = 1; k <= n; ++k) {
                b[k] = static_cast<int32_t>(u(b[k]) - u(a[k]));
                a[k] = static_cast<int32_t>(u(a[k]) + u(b[k] >> 1));
            }
            break;
        case 4:
            for (size_t k = 1; k <= n; ++k)
                b[k] = static_cast<int32_t>(scaled(a[k]) - u(b[k]));
            break;
        case 5:
            for (size_t k = 1; k <= n; ++k)
                a[k] = static_cast<int32_t>(scaled(b[k]) - u(a[k]));
            break;
        case 6:
            filtered(b, a);
            break;
        case 7:
            filtered(a, b);
            break;
        default:
            break;
        }
    }

    // Target x predicted from source y (positions 1 to N - 1 as 0 to n - 1).
    void filtered(std::vector<int32_t>& x, const std::vector<int32_t>& y) const
    {
        const int n = static_cast<int>(x.size()) - 1;
        const int half = order / 2;
        // Each value at i + half is predicted from the order source values at i to i + order - 1,
        // on both sides of it, so the source channel must be known in full. Order 8 leaves 4
        // values at the start and 3 at the end without a full window; g1 and g2 choose whether
        // those become plain differences.
        const int filtered_count = n - (order - 1);
        auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
        std::vector<int32_t> out(x);
        for (int i = 0; i < n; ++i) {
            bool edge_low = i < half, edge_high = i >= filtered_count + half;
            if ((edge_low && g1) || (edge_high && g2))
                out[static_cast<size_t>(i) + 1] = static_cast<int32_t>(u(x[static_cast<size_t>(i) + 1]) -
                                                                       u(y[static_cast<size_t>(i) + 1]));
        }
        for (int i = 0; i < filtered_count; ++i) {
            uint32_t sum = 512;
            for (int m = 0; m < order; ++m)
                sum += u(static_cast<int16_t>(y[static_cast<size_t>(i + m) + 1] >> shift) * coef[m]);
            int32_t pred = static_cast<int32_t>(sum) >> 10;
            pred = pred < -8192 ? -8192 : pred > 8191 ? 8191 : pred;
            size_t at = static_cast<size_t>(half + i) + 1;
            out[at] = static_cast<int32_t>((u(pred) << shift) - u(x[at]));
        }
        x = out;
    }
};

int low_zero_bits(const std::vector<int32_t>& s, int bps)
{
    // ORs all samples, so one odd sample is enough to give 0; 4 and 8 share 2 zero bits.
    uint32_t any = 0;
    for (int32_t v : s)
        any |= static_cast<uint32_t>(v);
    int zeros = 0;
    while (zeros < bps - 1 && (any & (1u << zeros)) == 0)
        ++zeros;
    return zeros;
}

void write_streaminfo(BitWriter& w, int codec, int type, int64_t samples, int rate, int bps, int channels,
                      bool layout)
{
    // Serves the information block and the first frame's header alike. Without a layout it is 80
    // bits, or 10 whole bytes. The rate is stored less 6000 in 18 bits, which is where main()'s
    // rate limits come from.
    w.put(static_cast<uint64_t>(codec), 6);
    w.put(0, 4);
    w.put(static_cast<uint64_t>(type), 4);
    w.put(static_cast<uint64_t>(samples), 35);
    w.put(0, 3);
    w.put(static_cast<uint64_t>(rate - 6000), 18);
    w.put(static_cast<uint64_t>(bps - 8), 5);
    w.put(static_cast<uint64_t>(channels - 1), 4);
    w.put(layout ? 1 : 0, 1);
    if (layout) {
        w.put(0, 5);
        w.put(1, 1);
        // Front left, front right, centre, low frequency, back left, back
        // right as speaker indexes 1 to 6.
        for (int c = 0; c < channels; ++c)
            w.put(static_cast<uint64_t>(c + 1), 6);
    }
}

// The samples of a WAV file's bytes, per channel.
bool parse_wav(const std::string& d, std::vector<std::vector<int32_t>>& ch, int& rate, int& bps)
{
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return false;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Walks the chunks in order and ends at "data"; a "fmt " chunk must come before it, or
    // channels is still 0 and the file is refused.
    size_t at = 12;
    int channels = 0;
    while (at + 8 <= d.size()) {
        uint32_t size = u32(at + 4);
        std::string id = d.substr(at, 4);
        if (id == "fmt " && at + 24 <= d.size()) {
            channels = static_cast<int>(u16(at + 10));
            rate = static_cast<int>(u32(at + 12));
            bps = static_cast<int>(u16(at + 22));
        } else if (id == "data") {
            if (channels < 1 || channels > 6 || (bps != 8 && bps != 16 && bps != 24))
                return false;
            size_t bytes = static_cast<size_t>(bps / 8);
            // A size beyond the end of the file is cut to what is there, and an incomplete last
            // group of samples is dropped.
            size_t end = std::min(d.size(), at + 8 + size);
            ch.assign(static_cast<size_t>(channels), {});
            for (size_t p = at + 8; p + bytes * static_cast<size_t>(channels) <= end;)
                for (int c = 0; c < channels; ++c, p += bytes) {
                    // 8-bit WAV samples are unsigned around 128. A 24-bit value is moved to the
                    // top of the word and back, which extends its sign: 0xFFFFFF gives -1.
                    int32_t v;
                    if (bps == 8)
                        v = static_cast<int32_t>(static_cast<uint8_t>(d[p])) - 128;
                    else if (bps == 16)
                        v = static_cast<int16_t>(u16(p));
                    else
                        v = static_cast<int32_t>((u16(p) | static_cast<uint32_t>(static_cast<uint8_t>(d[p + 2])) << 16) << 8) >> 8;
                    ch[static_cast<size_t>(c)].push_back(v);
                }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

void put_block(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& payload, bool crc)
{
    BitWriter b;
    b.bytes = payload;
    if (crc)
        b.crc_from(0);
    size_t size = b.bytes.size();
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size >> 16));
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
}

}  // namespace

namespace {

FrameTools tools_for_frame(const Options& o, Rng& rng, int channels)
{
    FrameTools t;
    t.lpc = o.order > 0 ? 0 : o.lpc;  // predicted channels integrate only when drawn
    t.dmode = channels == 2 ? o.dmode : 0;
    t.wasted = o.wasted;
    t.count_field = o.count_field;
    t.full = o.full;
    t.quant = o.quant;
    // The draws replace the options, except that decorrelation stays 0 unless there are two
    // channels and quant is drawn only when a filter is in use.
    if (o.rotate) {
        t.lpc = rng.below(4);
        t.dmode = channels == 2 ? rng.below(8) : 0;
        t.wasted = rng.below(2) != 0;
        t.count_field = rng.below(2) != 0;
        t.full = rng.below(4) != 0;
        if (o.order > 0)
            t.quant = 3 + rng.below(8);
    }
    return t;
}

// One frame's body after its header: the channels, their decorrelation.
void write_frame_body(BitWriter& w, const Options& o, Rng& rng, const FrameTools& t,
                      const std::vector<std::vector<int32_t>>& s, int rate, int bps, int codec, int frame_number)
{
    const int channels = static_cast<int>(s.size());
    const int n = static_cast<int>(s[0].size());
    std::vector<int> shift(static_cast<size_t>(channels), 0);
    std::vector<std::vector<int32_t>> coded(static_cast<size_t>(channels));
    // The order of steps is fixed: low zero bits off, then integration, then decorrelation of the
    // integrated values, then coding. A decoder undoes them backwards.
    for (int c = 0; c < channels; ++c) {
        const auto& in = s[static_cast<size_t>(c)];
        int z = t.wasted ? low_zero_bits(in, bps) : 0;
        shift[static_cast<size_t>(c)] = z;
        std::vector<int32_t> down(in.size());
        for (size_t k = 0; k < in.size(); ++k)
            down[k] = in[k] >> z;
        coded[static_cast<size_t>(c)] = differences(down, t.lpc);
    }
    Coder coder{o, rate, bps, rng, t};
    auto channel = [&](BitWriter& out, int c) {
        coder.channel(out, coded[static_cast<size_t>(c)], shift[static_cast<size_t>(c)]);
    };
    if (codec == 2) {
        Decorrelation d;
        d.mode = t.dmode;
        if (channels == 2) {
            d.choose(rng, bps, t.lpc, n - 1);
            d.apply(coded[0], coded[1]);
        }
        for (int c = 0; c < channels; ++c)
            channel(w, c);
        if (channels == 2) {
            if (t.count_field) {
                w.put(1, 1);
                w.put(static_cast<uint64_t>(rng.below(64)), 6);
            } else {
                w.put(0, 1);
            }
            w.put(static_cast<uint64_t>(d.mode), 3);
            d.write(w);
        }
        return;
    }
    if (!o.multi) {
        w.put(0, 1);  // every channel on its own
        for (int c = 0; c < channels; ++c)
            channel(w, c);
        return;
    }
    // Entries over channel pairs (0, 1), (2, 3), (4, 5); a channel left over
    // has an entry of its own. Kind 1 decodes its second channel first (mode
    // 3); kinds 0, 2, 3 (modes 1, 4, 6) name a channel decoded already.
    static const int kModes[4] = {1, 3, 4, 6};
    struct Entry {
        int channel;
        bool present;
        int kind, second;
        Decorrelation d;
    };
    std::vector<Entry> entries;
    for (int c = 0; c < channels; c += 2) {
        if (c + 1 >= channels) {
            entries.push_back({c, false, 0, 0, {}});
            break;
        }
        // The kind moves on with the frame and the pair: six channels use kinds 0, 1 and 2 in
        // frame 0, and 1, 2 and 3 in frame 1.
        int kind = (frame_number + c / 2) % 4;
        // choose() would turn mode 6 into 3 in so short a frame, which would no longer match the
        // kind written, so kind 0 is taken instead.
        if (kind == 3 && n - 1 < 256)
            kind = 0;
        if (kind != 1)
            entries.push_back({c, false, 0, 0, {}});
        Entry e{c + 1, true, kind, c, {}};
        e.d.mode = kModes[kind];
        e.d.choose(rng, bps, t.lpc, n - 1);
        // Changes the coded values in place, so it has to be done before either channel is
        // written.
        e.d.apply(coded[static_cast<size_t>(c)], coded[static_cast<size_t>(c) + 1]);
        entries.push_back(e);
    }
    w.put(1, 1);
    w.put(static_cast<uint64_t>(entries.size() - 1), 4);
    for (const Entry& e : entries) {
        w.put(static_cast<uint64_t>(e.channel), 4);
        w.put(e.present ? 1 : 0, 1);
        if (e.present) {
            w.put(static_cast<uint64_t>(e.kind), 2);
            w.put(static_cast<uint64_t>(e.second), 4);
        }
    }
    // All entry heads come first, then the data in the same order. Mode 3 alters both channels, so
    // its partner has no entry of its own and is written here just before.
    for (const Entry& e : entries) {
        if (e.present && e.kind == 1)
            channel(w, e.second);
        channel(w, e.channel);
        if (e.present)
            e.d.write(w);
    }
}

std::vector<uint8_t> le_bytes(uint64_t v, int n)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string a = argv[i];
        // Moves i on to the option's value. A missing value gives 0, and base 0 allows 0x numbers.
        auto value = [&]() { return i + 1 < argc ? std::strtol(argv[++i], nullptr, 0) : 0; };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-t")
            o.frame_type = static_cast<int>(value());
        else if (a == "-l")
            o.lpc = static_cast<int>(value());
        else if (a == "-d")
            o.dmode = static_cast<int>(value());
        else if (a == "-p")
            o.parts = true;
        else if (a == "-v")
            o.version = static_cast<uint32_t>(value());
        else if (a == "-f")
            o.order = static_cast<int>(value());
        else if (a == "-s")
            o.subframes = static_cast<int>(value());
        else if (a == "-q")
            o.quant = static_cast<int>(value());
        else if (a == "-S")
            o.info_in_frame = false;
        else if (a == "-w")
            o.wasted = true;
        else if (a == "-c")
            o.count_field = true;
        else if (a == "-P")
            o.full = true;
        else if (a == "-M")
            o.multi = true;
        else if (a == "-m")
            o.blocks = true;
        else if (a == "-L")
            o.layout = true;
        else if (a == "-X")
            o.extra_bits = true;
        else if (a == "-r") {
            o.rotate = true;
            o.seed = static_cast<uint32_t>(value());
        } else {
            std::fprintf(stderr, "tak-encode: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: tak-encode [options] in.wav out.tak\n");
        return 2;
    }
    if (o.lpc < 0 || o.lpc > 3 || o.dmode < 0 || o.dmode > 7 || o.quant < 3 || o.quant > 10) {
        std::fprintf(stderr, "tak-encode: -l 0-3, -d 0-7, -q 3-10\n");
        return 2;
    }
    std::string wav;
    if (!read_whole_file("tak-encode", argv[i], &wav))
        return 1;
    std::vector<std::vector<int32_t>> pcm;
    int rate = 0, bps = 0;
    if (!parse_wav(wav, pcm, rate, bps) || pcm.empty() || pcm[0].empty()) {
        std::fprintf(stderr, "tak-encode: %s is not a WAV of 8, 16 or 24 bits and 1 to 6 channels\n", argv[i]);
        return 1;
    }
    const int channels = static_cast<int>(pcm.size());
    const int64_t total = static_cast<int64_t>(pcm[0].size());
    const int frame = frame_samples_of(o.frame_type, rate);
    if (frame <= 0 || rate < 6000 || rate > 6000 + 262143) {
        std::fprintf(stderr, "tak-encode: frame size type %d is not valid at %d Hz\n", o.frame_type, rate);
        return 1;
    }
    const int codec = channels > 2 ? 4 : 2;
    Rng rng{o.seed * 2654435761u + 1};

    std::vector<uint8_t> frames;
    // The place counts from the first frame, not from the start of the file.
    size_t last_frame_at = 0, last_frame_size = 0;
    int number = 0;
    for (int64_t start = 0; start < total; start += frame, ++number) {
        const int n = static_cast<int>(std::min<int64_t>(frame, total - start));
        const bool last = start + frame >= total;
        BitWriter w;
        // Least significant bit first, this puts the bytes FF A0 at the start. Sync, flags and
        // number make 40 bits and the last frame's length 16 more, so align() is needed only after
        // the stream information.
        w.put(0xA0FF, 16);
        int flags = (last ? 1 : 0) | (number == 0 && o.info_in_frame ? 2 : 0);
        w.put(static_cast<uint64_t>(flags), 3);
        w.put(static_cast<uint64_t>(number), 21);
        if (last) {
            w.put(static_cast<uint64_t>(n - 1), 14);
            w.put(0, 2);
        }
        if (flags & 2) {
            write_streaminfo(w, codec, o.frame_type, total, rate, bps, channels, o.layout);
            if (o.extra_bits) {
                w.put(0x2A, 6);
                w.put(0x1234567, 25);
            } else {
                w.put(0, 6);
            }
            w.align();
        }
        // Header and body have a CRC each; body is taken after the header's CRC so that the second
        // one starts behind it.
        w.crc_from(0);
        const size_t body = w.bytes.size();
        std::vector<std::vector<int32_t>> s(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(c)].assign(pcm[static_cast<size_t>(c)].begin() + start,
                                             pcm[static_cast<size_t>(c)].begin() + start + n);
        // Up to 15 samples go out raw at full width, without a tool or a draw from the generator.
        if (n <= 15) {
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    w.put_signed(s[static_cast<size_t>(c)][static_cast<size_t>(k)], bps);
        } else {
            FrameTools t = tools_for_frame(o, rng, channels);
            write_frame_body(w, o, rng, t, s, rate, bps, codec, number);
        }
        w.align();
        w.crc_from(body);
        last_frame_at = frames.size();
        last_frame_size = w.bytes.size();
        frames.insert(frames.end(), w.bytes.begin(), w.bytes.end());
    }

    std::vector<uint8_t> out = {'t', 'B', 'a', 'K'};
    BitWriter info;
    write_streaminfo(info, codec, o.frame_type, total, rate, bps, channels, o.layout);
    put_block(out, 1, info.bytes, true);
    put_block(out, 4, le_bytes(o.version, 3), true);
    if (o.blocks) {
        // Skipped by a player: a seek table, the source's wave header,
        // padding and a block of a type not yet defined; then a checked MD5
        // block (not compared) and the last frame's place.
        put_block(out, 2, {1, 0, 0, 0, 0, 0, 0, 0, 0}, true);
        put_block(out, 3, std::vector<uint8_t>(44, 0x57), false);
        put_block(out, 5, std::vector<uint8_t>(16, 0), false);
        put_block(out, 9, {9, 9, 9, 9, 9}, false);
        put_block(out, 6, std::vector<uint8_t>(16, 0xA5), true);
        std::vector<uint8_t> last = le_bytes(last_frame_at, 5);
        std::vector<uint8_t> size = le_bytes(last_frame_size, 3);
        last.insert(last.end(), size.begin(), size.end());
        put_block(out, 7, last, true);
    }
    // An empty block of type 0 closes the metadata; the frames follow directly.
    put_block(out, 0, {}, false);
    out.insert(out.end(), frames.begin(), frames.end());

    // Opened only after everything is encoded, so an earlier error leaves an existing output file
    // alone.
    std::FILE* f = std::fopen(argv[i + 1], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "tak-encode: cannot write %s\n", argv[i + 1]);
        if (f != nullptr)
            std::fclose(f);
        return 1;
    }
    std::fclose(f);
    return 0;
}
