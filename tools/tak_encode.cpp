// tak-encode: writes TAK files from 8, 16 or 24-bit PCM WAV files of 1 to 6
// channels, for the TAK reader's tests (no Debian package encodes TAK).
// It picks coding tools by its options rather than by size: every channel is
// one plain subframe whose residues are coded with the cheapest mode, in one
// segment or in parts.
//
//   tak-encode [-t TYPE] [-l LPC] [-d DMODE] [-p] [-v VERSION] [-S] in.wav out.tak
//     -t  frame size type 0-9 (default 0)
//     -l  channel integration 0-2 (default 1)
//     -d  stereo decorrelation 0-3 (default 3)
//     -p  residues in parts of the rate's unit, every mode change code
//     -v  encoder version written in the encoder block (default 0x020000)
//     -S  no stream information in the first frame's header
//     -f  prediction filters of this order (4-256), the channels not integrated
//     -s  subframes per channel (1-8; later ones continue the prediction)
//     -q  filter quantisation 3-10
#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint64_t value, int n)
    {
        for (int i = 0; i < n; ++i, ++bits) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(1u << (bits % 8));
        }
    }
    void put_signed(int64_t value, int n) { put(static_cast<uint64_t>(value), n); }
    void align() { bits = (bits + 7) & ~uint64_t{7}; }
    void crc_from(size_t start)
    {
        uint32_t reg = tak_crc(bytes.data() + start, bytes.size() - start);
        bytes.push_back(static_cast<uint8_t>(reg >> 16));
        bytes.push_back(static_cast<uint8_t>(reg >> 8));
        bytes.push_back(static_cast<uint8_t>(reg));
        bits = bytes.size() * 8;
    }
};

struct XCode {
    int init;
    int64_t escape, scale, aescape, bias;
};

XCode xcode(int mode)
{
    static const XCode first[4] = {{0, 0, 0, 0, 0}, {1, 1, 1, 3, 8}, {2, 3, 1, 7, 6}, {3, 5, 2, 14, 13}};
    if (mode < 4)
        return first[mode];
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
    const XCode c = xcode(mode);
    uint64_t x = value >= 0 ? uint64_t{static_cast<uint32_t>(value)} * 2 : uint64_t{static_cast<uint32_t>(-int64_t{value})} * 2 - 1;
    const int64_t top = int64_t{1} << c.init;
    auto emit = [&](uint64_t v, int n) {
        *bits += n;
        if (w != nullptr)
            w->put(v, n);
    };
    auto xi = static_cast<int64_t>(x);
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
        int64_t k = (rest - c.aescape) / c.scale;  // field + 1, x' as low as it goes
        xp = rest - c.scale * k;
        if (k < 1 || xp < c.aescape || xp >= high)
            return false;
        field = k - 1;
    }
    int b = field < 0 ? 0 : (bit_length(static_cast<uint64_t>(field)) == 0 ? 1 : bit_length(static_cast<uint64_t>(field)));
    if (b > 29)
        return false;
    emit(static_cast<uint64_t>(xp - top), c.init);
    emit(1, 1);
    emit(0, 9);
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
};

int uval_of(int rate)
{
    int base = (rate + 511) / 512;
    base = (base + 3) & ~3;
    int shift = 3 - rate / 11025;
    return shift > 0 ? base << shift : base;
}

void write_residues(BitWriter& w, const int32_t* v, int n, int rate, bool parts)
{
    int uval = uval_of(rate);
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

// The channel's coded values: sample 0, then residues of its integration.
std::vector<int32_t> differences(const std::vector<int32_t>& s, int lpc)
{
    std::vector<int32_t> d(s);
    if (lpc >= 1)
        for (size_t k = s.size(); k-- > 1;)
            d[k] = static_cast<int32_t>(static_cast<uint32_t>(s[k]) - static_cast<uint32_t>(s[k - 1]));
    if (lpc >= 2) {
        std::vector<int32_t> first(d);
        for (size_t k = s.size(); k-- > 2;)
            d[k] = static_cast<int32_t>(static_cast<uint32_t>(first[k]) - static_cast<uint32_t>(first[k - 1]));
    }
    return d;
}

void write_channel(BitWriter& w, const std::vector<int32_t>& coded, int bps, int lpc, int rate, bool parts)
{
    w.put(0, 1);  // no sample shift
    w.put_signed(coded[0], bps);
    w.put(static_cast<uint64_t>(lpc), 2);
    w.put(0, 3);  // one subframe
    w.put(0, 1);  // plain residues
    write_residues(w, coded.data() + 1, static_cast<int>(coded.size()) - 1, rate, parts);
}

constexpr int kPredictorSizes[15] = {4, 8, 12, 16, 24, 32, 48, 64, 80, 96, 128, 160, 192, 224, 256};

// The decoder's filter from the predictor values: the same integer steps.
void make_filter(const int16_t* p, int order, int quant, int16_t* c)
{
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
    const int down = 15 - quant;
    const uint32_t round = 1u << (down - 1);
    for (int m = 0; m < order / 2; ++m) {
        c[order - 1 - m] = static_cast<int16_t>(-(static_cast<int32_t>(f[m] + round) >> down));
        c[m] = static_cast<int16_t>(-(static_cast<int32_t>(f[order - 1 - m] + round) >> down));
    }
}

// One predicted subframe of samples [start, start + length) of the channel.
void write_predicted_subframe(BitWriter& w, const std::vector<int32_t>& s, int start, int length, int previous,
                              int wanted_order, int bps, int quant, int rate, bool parts)
{
    int index = 0;
    while (index + 1 < 15 && kPredictorSizes[index + 1] <= wanted_order)
        ++index;
    const bool cont = previous > 0 && kPredictorSizes[index] <= previous;
    if (!cont)
        while (index > 0 && kPredictorSizes[index] > length)
            --index;
    const int order = kPredictorSizes[index];
    if (!cont && order > length) {
        w.put(0, 1);
        write_residues(w, s.data() + start, length, rate, parts);
        return;
    }
    w.put(1, 1);
    w.put(static_cast<uint64_t>(index), 4);
    int first = start;
    int total = length;
    if (previous > 0)
        w.put(cont ? 1 : 0, 1);
    if (cont) {
        first = start - order;
        total = length + order;
    } else {
        w.put(0, 2);  // warm-up values as they are
        write_residues(w, s.data() + start, order, rate, parts);
    }
    const int shift = bps > 13 ? bps - 13 : 0;
    if (shift == 0) {
        w.put(0, 1);
    } else {
        w.put(1, 1);
        w.put(static_cast<uint64_t>(shift - 1), 4);
    }
    w.put(0, 1);  // 6-bit coefficients
    if (quant == 10) {
        w.put(0, 1);
    } else {
        w.put(1, 1);
        w.put(static_cast<uint64_t>(9 - quant), 3);
    }
    // A first-order predictor close to the last sample; the other values 0.
    int16_t p[256] = {};
    p[0] = -496;
    w.put_signed(p[0], 10);
    w.put_signed(p[1], 10);
    w.put_signed(0, 6);
    w.put_signed(0, 6);
    if (order > 4) {
        w.put(0, 1);
        for (int i = 4; i < order; ++i) {
            if ((i & 3) == 0)
                w.put(0, 2);
            w.put_signed(0, 6);
        }
    }
    int16_t c[256];
    make_filter(p, order, quant, c);
    std::vector<int32_t> residues(static_cast<size_t>(total - order));
    for (int i = 0; i + order < total; ++i) {
        uint32_t sum = 1u << (quant - 1);
        for (int m = 0; m < order; ++m)
            sum += static_cast<uint32_t>(static_cast<int16_t>(s[static_cast<size_t>(first + i + m)] >> shift) * c[m]);
        int32_t pred = static_cast<int32_t>(sum) >> quant;
        pred = pred < -8192 ? -8192 : pred > 8191 ? 8191 : pred;
        residues[static_cast<size_t>(i)] = static_cast<int32_t>((static_cast<uint32_t>(pred) << shift) -
                                                               static_cast<uint32_t>(s[static_cast<size_t>(first + order + i)]));
    }
    write_residues(w, residues.data(), total - order, rate, parts);
}

int subframe_scale_of(int rate)
{
    int base = (rate + 511) / 512;
    return ((base + 3) & ~3) * 2;
}

void write_predicted_channel(BitWriter& w, const std::vector<int32_t>& s, int bps, const Options& o, int rate)
{
    w.put(0, 1);
    w.put_signed(s[0], bps);
    w.put(0, 2);
    const int n = static_cast<int>(s.size()) - 1;
    const int scale = subframe_scale_of(rate);
    int count = o.subframes;
    int step = count > 1 ? n / scale / count : 0;
    if (step < 1 || step * (count - 1) > 63)
        count = 1;
    w.put(static_cast<uint64_t>(count - 1), 3);
    for (int i = 1; i < count; ++i)
        w.put(static_cast<uint64_t>(i * step), 6);
    int start = 1, previous = 0;
    for (int i = 0; i < count; ++i) {
        int len = i < count - 1 ? step * scale : n - (count - 1) * step * scale;
        write_predicted_subframe(w, s, start, len, previous, o.order, bps, o.quant, rate, o.parts);
        start += len;
        previous = len;
    }
}

void write_streaminfo(BitWriter& w, int codec, int type, int64_t samples, int rate, int bps, int channels)
{
    w.put(static_cast<uint64_t>(codec), 6);
    w.put(0, 4);
    w.put(static_cast<uint64_t>(type), 4);
    w.put(static_cast<uint64_t>(samples), 35);
    w.put(0, 3);
    w.put(static_cast<uint64_t>(rate - 6000), 18);
    w.put(static_cast<uint64_t>(bps - 8), 5);
    w.put(static_cast<uint64_t>(channels - 1), 4);
    w.put(0, 1);
}

bool read_wav(const std::string& path, std::vector<std::vector<int32_t>>& ch, int& rate, int& bps)
{
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return false;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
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
            size_t end = std::min(d.size(), at + 8 + size);
            ch.assign(static_cast<size_t>(channels), {});
            for (size_t p = at + 8; p + bytes * static_cast<size_t>(channels) <= end;)
                for (int c = 0; c < channels; ++c, p += bytes) {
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

int main(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string a = argv[i];
        auto value = [&]() { return i + 1 < argc ? std::strtol(argv[++i], nullptr, 0) : 0; };
        if (a == "-t")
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
        else {
            std::fprintf(stderr, "tak-encode: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: tak-encode [-t TYPE] [-l LPC] [-d DMODE] [-p] [-v VERSION] [-S] in.wav out.tak\n");
        return 2;
    }
    std::vector<std::vector<int32_t>> pcm;
    int rate = 0, bps = 0;
    if (!read_wav(argv[i], pcm, rate, bps) || pcm.empty() || pcm[0].empty()) {
        std::fprintf(stderr, "tak-encode: %s is not a WAV of 8, 16 or 24 bits and 1 to 6 channels\n", argv[i]);
        return 1;
    }
    const int channels = static_cast<int>(pcm.size());
    const int64_t total = static_cast<int64_t>(pcm[0].size());
    const int frame = tak_frame_duration_samples(o.frame_type, rate);
    if (frame <= 0 || rate < 6000 || rate > 6000 + 262143) {
        std::fprintf(stderr, "tak-encode: frame size type %d is not valid at %d Hz\n", o.frame_type, rate);
        return 1;
    }
    const int codec = channels > 2 ? 4 : 2;

    std::vector<uint8_t> out = {'t', 'B', 'a', 'K'};
    BitWriter info;
    write_streaminfo(info, codec, o.frame_type, total, rate, bps, channels);
    put_block(out, 1, info.bytes, true);
    put_block(out, 4, {static_cast<uint8_t>(o.version), static_cast<uint8_t>(o.version >> 8),
                       static_cast<uint8_t>(o.version >> 16)},
              true);
    put_block(out, 0, {}, false);

    int number = 0;
    for (int64_t start = 0; start < total; start += frame, ++number) {
        const int n = static_cast<int>(std::min<int64_t>(frame, total - start));
        const bool last = start + frame >= total;
        BitWriter w;
        w.put(0xA0FF, 16);
        int flags = (last ? 1 : 0) | (number == 0 && o.info_in_frame ? 2 : 0);
        w.put(static_cast<uint64_t>(flags), 3);
        w.put(static_cast<uint64_t>(number), 21);
        if (last) {
            w.put(static_cast<uint64_t>(n - 1), 14);
            w.put(0, 2);
        }
        if (flags & 2) {
            write_streaminfo(w, codec, o.frame_type, total, rate, bps, channels);
            w.put(0, 6);
            w.align();
        }
        w.crc_from(0);
        const size_t body = w.bytes.size();
        std::vector<std::vector<int32_t>> s(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(c)].assign(pcm[static_cast<size_t>(c)].begin() + start,
                                             pcm[static_cast<size_t>(c)].begin() + start + n);
        if (n <= 15) {
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    w.put_signed(s[static_cast<size_t>(c)][static_cast<size_t>(k)], bps);
        } else {
            std::vector<std::vector<int32_t>> coded(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                coded[static_cast<size_t>(c)] = differences(s[static_cast<size_t>(c)], o.order > 0 ? 0 : o.lpc);
            if (codec == 4)
                w.put(0, 1);  // every channel on its own
            int dmode = channels == 2 ? o.dmode : 0;
            if (dmode != 0) {
                std::vector<int32_t>& a = coded[0];
                std::vector<int32_t>& b = coded[1];
                for (size_t k = 1; k < a.size(); ++k) {
                    auto ua = static_cast<uint32_t>(a[k]), ub = static_cast<uint32_t>(b[k]);
                    if (dmode == 1) {
                        b[k] = static_cast<int32_t>(ub - ua);
                    } else if (dmode == 2) {
                        a[k] = static_cast<int32_t>(ub - ua);
                    } else {
                        b[k] = static_cast<int32_t>(ub - ua);
                        a[k] = static_cast<int32_t>(ua + static_cast<uint32_t>(b[k] >> 1));
                    }
                }
            }
            for (int c = 0; c < channels; ++c)
                if (o.order > 0)
                    write_predicted_channel(w, coded[static_cast<size_t>(c)], bps, o, rate);
                else
                    write_channel(w, coded[static_cast<size_t>(c)], bps, o.lpc, rate, o.parts);
            if (channels == 2) {
                w.put(0, 1);
                w.put(static_cast<uint64_t>(dmode), 3);
            }
        }
        w.align();
        w.crc_from(body);
        out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    }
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
