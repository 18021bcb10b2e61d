// Test-media tool: writes a Monkey's Audio file (format 3990, "fast" level, no
// neural filters) from a 16-bit stereo PCM WAV file, so the APE path can be
// checked end to end against a decoder of the format.
//
// Usage: ape-encode [-b BLOCKS_PER_FRAME] IN.wav OUT.ape
//
// Each frame: a CRC word, then range-coded residuals (behind the coder's lead byte) of the
// adaptive predictor, packed into 32-bit little-endian words.
#include "tools/whole_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kVersion = 3990;
constexpr int kCompressionFast = 1000;
constexpr int kFormatFlagCreateWavHeader = 32;

// ---- Range coder (the encoder side of the carry-less coder the format uses) --------
constexpr uint32_t kTop = 1u << 31;
// Each symbol starts with range_ above this value, so a 16-bit total still leaves a step r of at
// least 128.
constexpr uint32_t kBottom = kTop >> 8;
constexpr int kShiftBits = 23;

// Narrows the interval from low_ to low_ + range_ with each symbol and sends out the top byte of
// low_ once it is settled. A carry can still change bytes already produced, so the newest waits in
// buffer_ and the 0xFF bytes behind it are only counted in help_. finish() writes what is held
// back and must be the last call. The vector has to outlive the encoder.
class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<uint8_t>* out) : out_(out) {}
    // A symbol of frequency `sy` at cumulative `lt` out of a total of `1 << shift`.
    void encode_shift(uint32_t sy, uint32_t lt, int shift)
    {
        normalize();
        // sy must be at least 1, as normalize() cannot leave its loop with a range_ of 0. For a
        // first symbol with lt 0, sy 19578 and shift 16, r is 32768 and range_ falls from 2^31 to
        // 641531904.
        uint32_t r = range_ >> shift;
        low_ += r * lt;
        range_ = r * sy;
    }
    // A value below `total`, all equally likely.
    void encode_uniform(uint32_t value, uint32_t total)
    {
        normalize();
        uint32_t r = range_ / total;
        low_ += r * value;
        range_ = r;
    }
    void finish()
    {
        normalize();
        // The top byte plus 1 stands for a value above low_ but still inside the interval, because
        // normalize() left range_ greater than 2^23. The zero bytes behind it complete that value.
        uint32_t tmp = (low_ >> kShiftBits) + 1;
        if (tmp > 0xFF) {
            put(buffer_ + 1);
            for (; help_; --help_)
                put(0);
        } else {
            put(buffer_);
            for (; help_; --help_)
                put(0xFF);
        }
        put(tmp & 0xFF);
        for (int i = 0; i < 4; ++i)
            put(0);
    }

private:
    void put(uint32_t b) { out_->push_back(static_cast<uint8_t>(b)); }
    // While low_ is below 0xFF << 23 no later carry can leave its top byte, so the held bytes are
    // final. With bit 31 set the carry has happened: buffer_ goes up by one and the counted 0xFF
    // bytes become 0. In between, the top byte is 0xFF and still open, so it is only counted.
    void normalize()
    {
        while (range_ <= kBottom) {
            if (low_ < (0xFFu << kShiftBits)) {
                put(buffer_);
                for (; help_; --help_)
                    put(0xFF);
                buffer_ = (low_ >> kShiftBits) & 0xFF;
            } else if (low_ & kTop) {
                put(buffer_ + 1);
                for (; help_; --help_)
                    put(0);
                buffer_ = (low_ >> kShiftBits) & 0xFF;
            } else {
                ++help_;
            }
            range_ <<= 8;
            low_ = (low_ << 8) & (kTop - 1);
        }
    }
    std::vector<uint8_t>* out_;
    uint32_t low_ = 0;
    uint32_t range_ = kTop;
    uint32_t buffer_ = 0;  // the first byte out is 0
    uint32_t help_ = 0;
};

// ---- Residual coding ------------------------------------------------------------------
constexpr uint16_t kCounts[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                                  65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};
constexpr int kModelElements = 64;

// ksum settles near 16 times the average x, so the pivot ksum >> 5 is about half that average. The
// start value 16384 gives a first pivot of 512.
struct Rice {
    uint32_t k = 10;
    uint32_t ksum = (1u << 10) * 16;
};

// Moves k by one step at most, towards keeping ksum from 2^(k+4) up to 2^(k+5). From the start
// state, x = 0 takes ksum from 16384 to 15872 and k from 10 to 9. With k at 0 the lower limit is
// 0, so k cannot drop below zero.
void update_rice(Rice& r, uint32_t x)
{
    uint32_t lim = r.k ? (1u << (r.k + 4)) : 0;
    r.ksum += ((x + 1) / 2) - ((r.ksum + 16) >> 5);
    if (r.ksum < lim)
        r.k--;
    else if (r.ksum >= (1u << (r.k + 5)) && r.k < 24)
        r.k++;
}

// Splits the folded value into quotient and remainder by a pivot that comes from earlier residuals
// alone. The update has to stay last, since a decoder knows x only after using the pivot. With
// pivot 512, v = -300 becomes x = 600, quotient 1 and remainder 88.
void encode_value(RangeEncoder& rc, Rice& rice, int32_t v)
{
    // Folds the signs together: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
    uint32_t x = v > 0 ? 2u * static_cast<uint32_t>(v) - 1 : static_cast<uint32_t>(-2 * static_cast<int64_t>(v));
    uint32_t pivot = rice.ksum >> 5;
    if (pivot == 0)
        pivot = 1;
    uint32_t overflow = x / pivot;
    uint32_t base = x % pivot;
    if (overflow < 21) {
        rc.encode_shift(kCounts[overflow + 1] - kCounts[overflow], kCounts[overflow], 16);
    } else if (overflow < kModelElements - 1) {
        // Carries on where kCounts stops: 21 lands on 65493 and 62 on 65534, which leaves 65535
        // for the escape.
        rc.encode_shift(1, overflow + 65535 - 63, 16);
    } else {
        rc.encode_shift(1, 65535, 16);  // escape: the count follows in two halves
        rc.encode_shift(1, overflow >> 16, 16);
        rc.encode_shift(1, overflow & 0xFFFF, 16);
    }
    if (pivot < 0x10000) {
        rc.encode_uniform(base, pivot);
    } else {
        // The upper part needs hi + 1 values because base >> bbits can equal hi. Pivot 0x30000
        // gives hi = 0xC000 and bbits = 2, so base 0x2FFFF goes out as 0xBFFF and 3.
        int bbits = 0;
        uint32_t hi = pivot;
        while (hi & ~0xFFFFu) {
            hi >>= 1;
            ++bbits;
        }
        rc.encode_uniform(base >> bbits, hi + 1);
        rc.encode_uniform(base & ((1u << bbits) - 1), 1u << bbits);
    }
    update_rice(rice, x);
}

// ---- The adaptive predictor, run forwards to find the residuals ------------------------
constexpr int kHistorySize = 512;
constexpr int kPredictorSize = 50;
// Each constant is the top slot of a group running downwards, four entries for A and five for B.
// The groups must not overlap, or one filter would overwrite the past of another.
constexpr int kYDelayA = 50, kYDelayB = 42, kXDelayA = 34, kXDelayB = 26;
constexpr int kYAdaptA = 18, kXAdaptA = 14, kYAdaptB = 10, kXAdaptB = 5;
constexpr int32_t kInitialCoeffs[4] = {360, 317, -109, 98};

// The sign is reversed: -1 for a positive x, 1 for a negative one. Both factors of a coefficient
// update come from here, so the reversal cancels out.
int32_t ape_sign(int32_t x) { return (x < 0) - (x > 0); }

// Keeps the state a decoder would have, with index 0 for Y and 1 for X. Stage a predicts from the
// channel's own past, stage b from the other channel. buf is a window that moves up through
// history by one entry per block, so a value written at slot n is found at slot n - 1 in the next
// block.
struct Predictor {
    std::vector<int32_t> history = std::vector<int32_t>(kHistorySize + kPredictorSize, 0);
    int32_t* buf = history.data();
    int32_t coeffs_a[2][4];
    int32_t coeffs_b[2][5] = {};
    int32_t filter_a[2] = {0, 0};
    int32_t filter_b[2] = {0, 0};
    int32_t last_a[2] = {0, 0};

    Predictor()
    {
        std::memcpy(coeffs_a[0], kInitialCoeffs, sizeof kInitialCoeffs);
        std::memcpy(coeffs_a[1], kInitialCoeffs, sizeof kInitialCoeffs);
    }

    // The residual that makes the decoder's filter put out `target`.
    int32_t residual(int32_t target, int f, int delay_a, int delay_b, int adapt_a, int adapt_b)
    {
        int32_t* b = buf;
        b[delay_a] = last_a[f];
        b[adapt_a] = ape_sign(b[delay_a]);
        // The slot below held the previous block's value and now takes the difference of the two;
        // the slots under it already hold older differences.
        b[delay_a - 1] = static_cast<int32_t>(static_cast<uint32_t>(b[delay_a]) - static_cast<uint32_t>(b[delay_a - 1]));
        b[adapt_a - 1] = ape_sign(b[delay_a - 1]);
        int32_t pred_a = static_cast<int32_t>(
            static_cast<uint32_t>(b[delay_a]) * coeffs_a[f][0] + static_cast<uint32_t>(b[delay_a - 1]) * coeffs_a[f][1] +
            static_cast<uint32_t>(b[delay_a - 2]) * coeffs_a[f][2] + static_cast<uint32_t>(b[delay_a - 3]) * coeffs_a[f][3]);
        // X sees the Y of the same block here, while Y sees the X of the block before, so
        // residual() must run for Y first.
        b[delay_b] = filter_a[f ^ 1] - (static_cast<int32_t>(static_cast<uint32_t>(filter_b[f]) * 31u) >> 5);
        b[adapt_b] = ape_sign(b[delay_b]);
        b[delay_b - 1] = static_cast<int32_t>(static_cast<uint32_t>(b[delay_b]) - static_cast<uint32_t>(b[delay_b - 1]));
        b[adapt_b - 1] = ape_sign(b[delay_b - 1]);
        filter_b[f] = filter_a[f ^ 1];
        int32_t pred_b = static_cast<int32_t>(
            static_cast<uint32_t>(b[delay_b]) * coeffs_b[f][0] + static_cast<uint32_t>(b[delay_b - 1]) * coeffs_b[f][1] +
            static_cast<uint32_t>(b[delay_b - 2]) * coeffs_b[f][2] + static_cast<uint32_t>(b[delay_b - 3]) * coeffs_b[f][3] +
            static_cast<uint32_t>(b[delay_b - 4]) * coeffs_b[f][4]);
        // If the first two blocks of a frame both have y = 60, the second gets new_last = 60 - 58
        // = 2 and pred_a = 40620, so the residual is 2 - 39 = -37.
        int32_t new_last = target - (static_cast<int32_t>(static_cast<uint32_t>(filter_a[f]) * 31u) >> 5);
        int32_t decoded = new_last - (static_cast<int32_t>(static_cast<uint32_t>(pred_a) + static_cast<uint32_t>(pred_b >> 1)) >> 10);
        last_a[f] = new_last;
        filter_a[f] = target;
        int32_t sign = ape_sign(decoded);
        // In that example sign is 1 and slots 18 and 17 hold -1, so 360 and 317 become 359 and
        // 316. A residual of 0 changes nothing.
        for (int i = 0; i < 4; ++i)
            coeffs_a[f][i] += b[adapt_a - i] * sign;
        for (int i = 0; i < 5; ++i)
            coeffs_b[f][i] += b[adapt_b - i] * sign;
        return decoded;
    }

    // Must follow both residual() calls of a block. At the end of history slots 0..49 go back to
    // the front; slot 50, the highest in use, is written afresh by the next Y call.
    void advance()
    {
        ++buf;
        if (buf == history.data() + kHistorySize) {
            std::memmove(history.data(), buf, kPredictorSize * sizeof(int32_t));
            buf = history.data();
        }
    }
};

// zlib's CRC-32 of the frame's samples; the format stores it shifted right by one.
uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Coder, predictor and both Rice states start anew, so a frame can be decoded without the ones
// before it. The CRC goes in highest byte first because the final swap reverses each word. That
// swap works on groups of four, so the padding must come before it.
std::vector<uint8_t> encode_frame(const int16_t* pcm, uint32_t blocks)
{
    std::vector<uint8_t> stream;
    uint32_t crc = crc32(reinterpret_cast<const uint8_t*>(pcm), blocks * 4u) >> 1;
    for (int i = 3; i >= 0; --i)
        stream.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    // The coder's first byte is the one the decoder skips.
    RangeEncoder rc(&stream);
    Predictor p;
    Rice rice_x, rice_y;
    for (uint32_t i = 0; i < blocks; ++i) {
        int32_t left = pcm[2 * i];
        int32_t right = pcm[2 * i + 1];
        // The halving rounds towards zero, and left comes back as x - y / 2: left 5 and right 2
        // give y = -3 and x = 4, and 4 - (-1) is 5.
        int32_t y = right - left;
        int32_t x = left + y / 2;
        int32_t ry = p.residual(y, 0, kYDelayA, kYDelayB, kYAdaptA, kYAdaptB);
        int32_t rx = p.residual(x, 1, kXDelayA, kXDelayB, kXAdaptA, kXAdaptB);
        p.advance();
        encode_value(rc, rice_y, ry);
        encode_value(rc, rice_x, rx);
    }
    rc.finish();
    while (stream.size() % 4)
        stream.push_back(0);
    // Stored as 32-bit little-endian words of the big-endian stream.
    for (size_t i = 0; i < stream.size(); i += 4) {
        std::swap(stream[i], stream[i + 3]);
        std::swap(stream[i + 1], stream[i + 2]);
    }
    return stream;
}

void put16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The samples of a 16-bit stereo PCM WAV file's bytes.
bool parse_wav(const std::string& all, std::vector<int16_t>* pcm, uint32_t* rate)
{
    if (all.size() < 12 || all.compare(0, 4, "RIFF") != 0 || all.compare(8, 4, "WAVE") != 0)
        return false;
    auto rd16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(all[at]) | static_cast<uint8_t>(all[at + 1]) << 8); };
    auto rd32 = [&](size_t at) { return rd16(at) | rd16(at + 2) << 16; };
    // The first data chunk ends the walk, so a fmt chunk has to come before it.
    size_t pos = 12;
    bool fmt_ok = false;
    while (pos + 8 <= all.size()) {
        uint32_t size = rd32(pos + 4);
        if (all.compare(pos, 4, "fmt ") == 0 && size >= 16) {
            uint32_t tag = rd16(pos + 8), ch = rd16(pos + 10), bits = rd16(pos + 22);
            *rate = rd32(pos + 12);
            fmt_ok = (tag == 1 || tag == 0xFFFE) && ch == 2 && bits == 16;
        } else if (all.compare(pos, 4, "data") == 0) {
            // A size beyond the end of the file is cut to what is there, then to whole 4-byte
            // blocks: 4410 bytes give 4408, or 2204 samples.
            size_t len = std::min<size_t>(size, all.size() - pos - 8) / 4 * 4;
            pcm->resize(len / 2);
            std::memcpy(pcm->data(), all.data() + pos + 8, len);
            return fmt_ok;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t blocks_per_frame = 73728;
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: ape-encode [-b BLOCKS_PER_FRAME] IN.wav OUT.ape\n"
                    "Encodes a 16-bit stereo PCM WAV file as Monkey's Audio.\n"
                    "  -b N        blocks per frame (default 73728)\n"
                    "  -h, --help  this text\n");
        return 0;
    }
    int arg = 1;
    if (argc > 3 && std::strcmp(argv[1], "-b") == 0) {
        blocks_per_frame = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        arg = 3;
    }
    if (argc - arg != 2 || blocks_per_frame == 0) {
        std::fprintf(stderr, "usage: ape-encode [-b BLOCKS_PER_FRAME] IN.wav OUT.ape (--help for more)\n");
        return 2;
    }
    std::string wav;
    if (!read_whole_file("ape-encode", argv[arg], &wav))
        return 1;
    std::vector<int16_t> pcm;
    uint32_t rate = 0;
    if (!parse_wav(wav, &pcm, &rate)) {
        std::fprintf(stderr, "ape-encode: %s: needs a 16-bit stereo PCM WAV file\n", argv[arg]);
        return 1;
    }
    uint32_t total_blocks = static_cast<uint32_t>(pcm.size() / 2);
    // Rounds up, and the last frame takes the rest: 200000 blocks at 73728 make 3 frames, the last
    // of 52544. An exact multiple ends in a full frame.
    uint32_t frames = total_blocks == 0 ? 0 : (total_blocks + blocks_per_frame - 1) / blocks_per_frame;
    uint32_t final_blocks = frames == 0 ? 0 : total_blocks - (frames - 1) * blocks_per_frame;
    std::vector<std::vector<uint8_t>> coded;
    for (uint32_t f = 0; f < frames; ++f) {
        uint32_t n = f + 1 == frames ? final_blocks : blocks_per_frame;
        coded.push_back(encode_frame(pcm.data() + static_cast<size_t>(f) * blocks_per_frame * 2, n));
    }
    const uint32_t descriptor = 52, header = 24;
    uint32_t table = 4 * frames;
    uint64_t data = 0;
    for (const auto& c : coded)
        data += c.size();
    std::string out = "MAC ";
    put16(out, kVersion);
    put16(out, 0);
    put32(out, descriptor);
    put32(out, header);
    put32(out, table);
    put32(out, 0);  // no WAV header: the decoder makes one
    put32(out, static_cast<uint32_t>(data));
    put32(out, static_cast<uint32_t>(data >> 32));
    put32(out, 0);
    out.append(16, '\0');  // MD5, not checked by decoders
    put16(out, kCompressionFast);
    put16(out, kFormatFlagCreateWavHeader);
    put32(out, blocks_per_frame);
    put32(out, final_blocks);
    put32(out, frames);
    put16(out, 16);
    put16(out, 2);
    put32(out, rate);
    // Offsets count from the start of the file, behind both fixed parts and the table: with three
    // frames the first is 52 + 24 + 12 = 88.
    uint32_t pos = descriptor + header + table;
    for (const auto& c : coded) {
        put32(out, pos);
        pos += static_cast<uint32_t>(c.size());
    }
    for (const auto& c : coded)
        out.append(reinterpret_cast<const char*>(c.data()), c.size());
    FILE* f = std::fopen(argv[arg + 1], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[arg + 1]);
        return 1;
    }
    // fclose() writes out what is still buffered, so a full disk may show only here.
    return std::fclose(f) == 0 ? 0 : 1;
}
