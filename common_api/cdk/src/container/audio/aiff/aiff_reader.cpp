/*
 * Reads one AIFF or AIFC file at a time through the record m_aiff_ref, which the KQ_AIFF calls
 * share. Opening checks the FORM header and takes the format from COMM; the SSND chunk is located
 * later, when the first read or seek runs Prepare, which also picks a codec from the decoders
 * table. A read goes from KQ_AIFF_ReadSamples32Bit through the codec into a conversion buffer and
 * from there into 32-bit words. A seek prepares again from the start of the sound and skips
 * forward. Closing resets the record, and opening begins with a close.
 */
#include "common_api/cdk/src/container/audio/aiff/aiff_reader.h"

#include "system/base/device_path.h"
#include "system/base/byte_order.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

s_AIFF_Reader m_aiff_ref;

namespace {

// The first character lands in the top byte, matching what be32 gives for bytes read from a file:
// "COMM" becomes 0x434F4D4D. The casts through unsigned char keep a character of 0x80 or more from
// sign-extending over its neighbours.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

constexpr uint32_t kNone = fourcc("NONE");
constexpr uint32_t kUlaw = fourcc("ULAW");
constexpr uint32_t kAlaw = fourcc("ALAW");
constexpr uint32_t kFl32 = fourcc("FL32");
constexpr uint64_t kOffsetSkipLimit = uint64_t{1} << 31;

bool read_exact(s_AIFF_Reader* r, void* buf, size_t n) { return std::fread(buf, 1, n, r->fd.get()) == n; }

// Counts bytes as stored in the file, so for G.711 this is a number of codes and not of output
// bytes.
uint64_t remaining(const s_AIFF_Reader* r) { return r->soundLen > r->pos ? r->soundLen - r->pos : 0; }

// The scratch buffer for coded bytes: grown when too small, never shrunk.
uint8_t* scratch(s_AIFF_Reader* r, size_t n)
{
    // The length goes to 0 before the allocation and to n after it, so a failed allocation leaves
    // a length that matches the empty pointer. Old contents are not carried over.
    if (r->buflen2 < n) {
        r->buffer2.reset();
        r->buflen2 = 0;
        r->buffer2.reset(new (std::nothrow) uint8_t[n]);
        if (!r->buffer2)
            return nullptr;
        r->buflen2 = n;
    }
    return r->buffer2.get();
}

// Big-endian samples of 2 to 4 bytes to native order; single bytes need nothing.
void lpcm_swap_samples(uint8_t* samples, size_t bytes, size_t segment)
{
    if (segment < 2 || segment > 4)
        return;
    for (size_t i = 0; i + segment <= bytes; i += segment)
        for (size_t a = i, b = i + segment - 1; a < b; ++a, --b)
            std::swap(samples[a], samples[b]);
}

// ---- Codecs ----

int64_t lpcm_read_lpcm(s_AIFF_Reader* r, uint8_t* out, size_t bytes)
{
    size_t seg = static_cast<size_t>(r->segmentSize);
    // Rounding applies to the request and not to what is left, so sound data that ends inside a
    // sample gives an uneven count. With 3-byte samples, a request of 10 bytes becomes 9, while 7
    // remaining bytes are read as 7.
    uint64_t want = bytes - bytes % seg;
    if (want > remaining(r))
        want = remaining(r);
    size_t got = std::fread(out, 1, static_cast<size_t>(want), r->fd.get());
    r->pos += got;
    if ((r->flags & AIFF_FLAG_BIG_ENDIAN) != 0)
        lpcm_swap_samples(out, got, seg);
    return static_cast<int64_t>(got);
}

// Moves forward from the current file position, so the file must stand at the first byte of sound,
// as Prepare leaves it. An offset equal to soundLen already counts as beyond: with 1000 bytes of
// 4-byte frames, frame 249 goes to byte 996 and frame 250 gives 0 without moving.
int offset_seek(s_AIFF_Reader* r, uint64_t frame, uint64_t bytes_per_frame)
{
    // A product that overflows lies beyond any sound data too.
    if (bytes_per_frame != 0 && frame > UINT64_MAX / bytes_per_frame)
        return 0;
    uint64_t offset = frame * bytes_per_frame;
    if (offset >= r->soundLen)
        return 0;
    if (::fseeko(r->fd.get(), static_cast<off_t>(offset), SEEK_CUR) != 0)
        return -1;
    r->pos = offset;
    return 1;
}

int lpcm_seek(s_AIFF_Reader* r, uint64_t frame)
{
    return offset_seek(r, frame, uint64_t{r->nChannels} * static_cast<uint64_t>(r->segmentSize));
}

// The code is stored inverted: four step bits, three shift bits and a sign. The bias 0x84 goes in
// before the shift and comes off after it. Code 0xFF inverts to 0 and gives 132 - 132 = 0; code
// 0x00 inverts to 0xFF and gives 132 - (252 << 7) = -32124.
int16_t ulaw_expand(uint8_t code)
{
    unsigned u = static_cast<uint8_t>(~code);
    int t = static_cast<int>(((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// The XOR undoes the inversion of alternate bits. A set top bit then means positive, the reverse
// of ulaw_expand. Code 0xD5 becomes 0x80 and gives 8; code 0x2A becomes 0x7F and gives -((240 +
// 264) << 6) = -32256.
int16_t alaw_expand(uint8_t code)
{
    unsigned a = code ^ 0x55u;
    int t = static_cast<int>((a & 0x0F) << 4);
    unsigned seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) != 0 ? t : -t);
}

// Expands all 256 codes once, so a read needs one lookup per sample.
int g711_create(s_AIFF_Reader* r, int16_t (*expand)(uint8_t))
{
    r->pdata.reset(new (std::nothrow) int16_t[256]);
    if (!r->pdata)
        return -1;
    for (int code = 0; code < 256; ++code)
        r->pdata[code] = expand(static_cast<uint8_t>(code));
    return 1;
}
int g711_ulaw_create(s_AIFF_Reader* r) { return g711_create(r, ulaw_expand); }
int g711_alaw_create(s_AIFF_Reader* r) { return g711_create(r, alaw_expand); }
void g711_delete(s_AIFF_Reader* r) { r->pdata.reset(); }

int64_t g711_read_lpcm(s_AIFF_Reader* r, uint8_t* out, size_t bytes)
{
    // One coded byte becomes one 2-byte sample: a request for 960 bytes reads 480 codes and moves
    // pos by 480.
    uint64_t want = bytes / 2;
    if (want > remaining(r))
        want = remaining(r);
    uint8_t* coded = scratch(r, static_cast<size_t>(want));
    if (coded == nullptr || !r->pdata)
        return 0;
    size_t got = std::fread(coded, 1, static_cast<size_t>(want), r->fd.get());
    r->pos += got;
    for (size_t i = 0; i < got; ++i) {
        int16_t v = r->pdata[coded[i]];
        std::memcpy(out + 2 * i, &v, 2);
    }
    return static_cast<int64_t>(2 * got);
}

int g711_seek(s_AIFF_Reader* r, uint64_t frame) { return offset_seek(r, frame, r->nChannels); }

// The sample value x 2^31 truncated toward zero; values of magnitude 1.0 or
// more (infinities too) clip to the ends of the range, NaN gives 0.
int32_t float_word(uint32_t bits)
{
    bool negative = (bits & 0x80000000u) != 0;
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t significand = (bits & 0x7FFFFFu) | 0x800000u;
    // Zero and denormals lie far below 2^-31, so they truncate to 0.
    if (exponent == 0)
        return 0;
    if (exponent == 0xFF && (bits & 0x7FFFFFu) != 0)
        return 0;
    // Handling 1.0 and above here limits the left shift below to 7, which keeps the magnitude
    // under 2^31. For -1.0 the clip value is also the exact result.
    if (exponent >= 127)
        return negative ? INT32_MIN : INT32_MAX;
    // The bias is 127, the significand carries 23 fraction bits and the result is scaled by 2^31,
    // hence 127 + 23 - 31 = 119. For 0.5 the exponent is 126, and 0x800000 << 7 gives 0x40000000,
    // which is 2^30.
    int shift = exponent - 119;
    uint32_t magnitude = shift >= 0 ? significand << shift : (-shift >= 32 ? 0 : significand >> -shift);
    return negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

int64_t float32_read_lpcm(s_AIFF_Reader* r, uint8_t* out, size_t bytes)
{
    uint64_t want = bytes - bytes % 4;
    if (want > remaining(r))
        want = remaining(r);
    uint8_t* raw = scratch(r, static_cast<size_t>(want));
    if (raw == nullptr)
        return 0;
    size_t got = std::fread(raw, 1, static_cast<size_t>(want), r->fd.get());
    r->pos += got;
    for (size_t i = 0; i + 4 <= got; i += 4) {
        int32_t w = float_word(be32(raw + i));
        std::memcpy(out + i, &w, 4);
    }
    // A partial word at the end stays as read: the caller refuses it.
    if (got % 4 != 0)
        std::memcpy(out + got - got % 4, raw + got - got % 4, got % 4);
    return static_cast<int64_t>(got);
}

int float32_seek(s_AIFF_Reader* r, uint64_t frame) { return offset_seek(r, frame, uint64_t{r->nChannels} * 4); }

// The closing empty entry has no read_lpcm, and by that Prepare passes over it.
constexpr AiffDecoder decoders[] = {
    {.fmt = kNone, .construct = nullptr, .read_lpcm = lpcm_read_lpcm, .seek = lpcm_seek, .delete_fn = nullptr},
    {.fmt = kUlaw, .construct = g711_ulaw_create, .read_lpcm = g711_read_lpcm, .seek = g711_seek,
     .delete_fn = g711_delete},
    {.fmt = kAlaw, .construct = g711_alaw_create, .read_lpcm = g711_read_lpcm, .seek = g711_seek,
     .delete_fn = g711_delete},
    {.fmt = kFl32, .construct = nullptr, .read_lpcm = float32_read_lpcm, .seek = float32_seek, .delete_fn = nullptr},
    {},
};

// AIFC compression types. Segment size 0 means "from the sample size".
struct CompressionRow {
    uint32_t type;
    uint32_t codec;
    int byte_order_flag;
    // Size after decoding, not in the file: the G.711 rows say 2 although a code takes one byte.
    int segment_size;
    int bits;  // reported bits; 0: from COMM
};
// The first row is also the default for plain AIFF and for an AIFC whose COMM holds no type, so it
// must stay first.
constexpr CompressionRow compression_types[] = {
    {.type = fourcc("NONE"), .codec = kNone, .byte_order_flag = AIFF_FLAG_BIG_ENDIAN, .segment_size = 0, .bits = 0},
    {.type = fourcc("lpcm"), .codec = kNone, .byte_order_flag = AIFF_FLAG_BIG_ENDIAN, .segment_size = 0, .bits = 0},
    {.type = fourcc("twos"), .codec = kNone, .byte_order_flag = AIFF_FLAG_BIG_ENDIAN, .segment_size = 0, .bits = 0},
    {.type = fourcc("sowt"), .codec = kNone, .byte_order_flag = AIFF_FLAG_LITTLE_ENDIAN, .segment_size = 0, .bits = 0},
    {.type = fourcc("fl32"), .codec = kFl32, .byte_order_flag = AIFF_FLAG_BIG_ENDIAN, .segment_size = 4, .bits = 32},
    {.type = fourcc("FL32"), .codec = kFl32, .byte_order_flag = AIFF_FLAG_BIG_ENDIAN, .segment_size = 4, .bits = 32},
    {.type = fourcc("alaw"), .codec = kAlaw, .byte_order_flag = 0, .segment_size = 2, .bits = 13},
    {.type = fourcc("ALAW"), .codec = kAlaw, .byte_order_flag = 0, .segment_size = 2, .bits = 13},
    {.type = fourcc("ulaw"), .codec = kUlaw, .byte_order_flag = 0, .segment_size = 2, .bits = 14},
    {.type = fourcc("ULAW"), .codec = kUlaw, .byte_order_flag = 0, .segment_size = 2, .bits = 14},
};

// ---- Chunks ----

// Walks the chunks from byte 12. On a match the file stands at the chunk's
// data and its size is returned; -1 when no such chunk lies inside the file.
// Every step moves forward by at least a header, so a damaged size can only
// end the walk early.
int64_t find_iff_chunk(s_AIFF_Reader* r, uint32_t id)
{
    uint64_t at = 12;
    while (at + 8 <= static_cast<uint64_t>(r->fileLen)) {
        uint8_t head[8];
        if (::fseeko(r->fd.get(), static_cast<off_t>(at), SEEK_SET) != 0 || !read_exact(r, head, sizeof head))
            return -1;
        uint32_t size = be32(head + 4);
        if (be32(head) == id)
            return size;
        // Chunks are padded to an even length and the size leaves out the pad byte: a size of 5
        // advances 8 + 5 + 1 = 14. The 64-bit sum cannot wrap back to an earlier position.
        at += 8 + uint64_t{size} + (size & 1);
    }
    return -1;
}

int init_aifx(s_AIFF_Reader* r)
{
    int64_t size = find_iff_chunk(r, fourcc("COMM"));
    if (size < 18)
        return -1;
    uint8_t comm[22];
    // An AIFC COMM of 18 to 21 bytes has no room for a type and is taken as big-endian PCM. The
    // last four bytes of comm are filled, and looked at, only when this is true.
    bool has_type = r->format == fourcc("AIFC") && size >= 22;
    if (!read_exact(r, comm, has_type ? 22 : 18))
        return -1;
    r->nChannels = be16(comm);
    r->nSamples = be32(comm + 2);
    unsigned bits = be16(comm + 6);
    r->samplingRate = ieee754_read_extended(comm + 8);

    CompressionRow row = compression_types[0];
    if (has_type) {
        uint32_t type = be32(comm + 18);
        const CompressionRow* found = nullptr;
        for (const CompressionRow& c : compression_types)
            if (c.type == type)
                found = &c;
        if (found == nullptr) {
            std::printf("init_aifx audioFormat AUDIO_FORMAT_UNKNOWN\n");
            std::fflush(stdout);
            return -1;
        }
        row = *found;
    }
    r->audioFormat = row.codec;
    r->flags |= row.byte_order_flag;
    r->bitsPerSample = row.bits != 0 ? row.bits : static_cast<int>(bits);
    // Bits round up to whole bytes: 20 bits give (20 - 1) / 8 + 1 = 3. Zero bits give 0, which
    // KQ_AIFF_ReadSamples32Bit refuses before the codec would divide by it.
    r->segmentSize = row.segment_size != 0 ? row.segment_size : (bits == 0 ? 0 : static_cast<int>((bits - 1) / 8 + 1));
    return 0;
}

int do_aifx_prepare(s_AIFF_Reader* r)
{
    int64_t size = find_iff_chunk(r, fourcc("SSND"));
    if (size < 8)
        return -1;
    // The chunk size includes 8 bytes of offset and block size fields. A size of 1008 with an
    // offset of 16 leaves 1008 - 8 - 16 = 984 bytes of sound.
    r->soundLen = static_cast<uint64_t>(size) - 8;
    r->pos = 0;
    uint8_t head[8];
    if (!read_exact(r, head, sizeof head))
        return -1;
    uint64_t offset = be32(head);
    if (offset > r->soundLen || offset >= kOffsetSkipLimit) {
        // An offset past the chunk's own data leaves no sound in it.
        r->soundLen = 0;
    } else if (offset != 0) {
        r->soundLen -= offset;
        if (::fseeko(r->fd.get(), static_cast<off_t>(offset), SEEK_CUR) != 0)
            return -1;
    }
    return 1;
}

int Prepare(s_AIFF_Reader* r)
{
    // Once prepared, later calls return here and keep the file position. stat is set last, so
    // after a failure the next call starts over with the SSND search.
    if (r->stat == 1)
        return 1;
    if (r->format != fourcc("AIFF") && r->format != fourcc("AIFC"))
        return -1;
    if (do_aifx_prepare(r) < 1)
        return -1;
    const AiffDecoder* codec = nullptr;
    for (const AiffDecoder& d : decoders)
        if (d.read_lpcm != nullptr && d.fmt == r->audioFormat)
            codec = &d;
    if (codec == nullptr)
        return -1;
    if (codec->construct != nullptr) {
        int c = codec->construct(r);
        if (c < 1)
            return c;
    }
    r->decoder = codec;
    r->stat = 1;
    return 1;
}

void Unprepare(s_AIFF_Reader* r)
{
    // The codec's delete_fn must run before decoder is cleared. On a reader that was not prepared
    // this only resets fields.
    if (r->stat == 1 && r->decoder != nullptr && r->decoder->delete_fn != nullptr)
        r->decoder->delete_fn(r);
    r->decoder = nullptr;
    r->stat = 0;
}

int64_t AIFF_ReadSamples(s_AIFF_Reader* r, uint8_t* out, size_t bytes)
{
    if ((r->flags & AIFF_FLAG_READ) == 0 || Prepare(r) < 1)
        return 0;
    return r->decoder->read_lpcm(r, out, bytes);
}

// Native-order samples of 1 to 4 bytes to the caller's 32-bit words.
void convert_words(const uint8_t* in, int32_t* words, size_t points, int segment)
{
    for (size_t i = 0; i < points; ++i) {
        const uint8_t* p = in + i * static_cast<size_t>(segment);
        int32_t w = 0;
        switch (segment) {
        case 1:
            // Samples of 1 to 3 bytes end up on a 24-bit scale: 8-bit -128 gives -8388608, and
            // 16-bit 0x4000 gives 0x400000.
            w = static_cast<int8_t>(p[0]) * 65536;
            break;
        case 2: {
            int16_t v;
            std::memcpy(&v, p, 2);
            w = v * 256;
            break;
        }
        case 3: {
            // The lowest byte comes first by now. Bit 23 fills the top byte, so FF FF FF gives -1.
            uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | ((p[2] & 0x80) != 0 ? 0xFF000000u : 0);
            std::memcpy(&w, &u, 4);
            break;
        }
        default:
            // Four-byte samples, PCM or converted float, keep their full 32-bit range.
            std::memcpy(&w, p, 4);
            break;
        }
        words[i] = w;
    }
}

void free_conversion_buffer(s_AIFF_Reader* r)
{
    r->buffer.reset();
    r->buflen = 0;
}

}  // namespace

// The significand has an explicit integer bit, so its two 32-bit halves are scaled by 2^-31 and
// 2^-63 before the exponent applies. 44100 is stored as exponent 0x400E and high word 0xAC440000:
// 16398 - 16383 - 31 = -16, and 0xAC440000 / 65536 = 44100. Exponent 0x7FFF gives infinity for NaN
// too, which KQ_AIFF_GetAudioFormat reports as rate 0.
double ieee754_read_extended(const uint8_t bytes[10])
{
    bool negative = (bytes[0] & 0x80) != 0;
    int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    uint32_t high = be32(bytes + 2);
    uint32_t low = be32(bytes + 6);
    double value;
    if (exponent == 0 && high == 0 && low == 0)
        value = 0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
                std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
    return negative ? -value : value;
}

int KQ_AIFF_ReadOpen(const char* path)
{
    s_AIFF_Reader* r = &m_aiff_ref;
    // Closing comes before the path check, so the earlier file is gone even when this open fails.
    KQ_AIFF_ReadClose();
    if (path == nullptr)
        return -1;
    r->fd.reset(std::fopen(kq_device_path(path).c_str(), "rb"));
    if (!r->fd)
        return -1;
    uint8_t form[12];
    bool ok = ::fseeko(r->fd.get(), 0, SEEK_END) == 0;
    r->fileLen = ok ? static_cast<int64_t>(::ftello(r->fd.get())) : -1;
    ok = ok && r->fileLen >= 0 && ::fseeko(r->fd.get(), 0, SEEK_SET) == 0 && read_exact(r, form, sizeof form) &&
         be32(form) == fourcc("FORM") && be32(form + 4) != 0;
    if (ok) {
        r->format = be32(form + 8);
        ok = (r->format == fourcc("AIFF") || r->format == fourcc("AIFC")) && init_aifx(r) == 0;
    }
    if (!ok) {
        KQ_AIFF_ReadClose();
        return -1;
    }
    // Set last, so format queries, reads and seeks answer as not open until the headers have been
    // accepted.
    r->flags |= AIFF_FLAG_READ;
    return 0;
}

int KQ_AIFF_GetAudioFormat(uint32_t* frames, uint32_t* channels, uint32_t* sample_rate, uint32_t* bits_per_sample,
                           uint32_t* segment_size)
{
    const s_AIFF_Reader* r = &m_aiff_ref;
    if ((r->flags & AIFF_FLAG_READ) == 0)
        return -1;
    if (frames != nullptr)
        *frames = static_cast<uint32_t>(r->nSamples);
    if (channels != nullptr)
        *channels = r->nChannels;
    if (sample_rate != nullptr) {
        // Truncation is defined only inside the range; anything else gives a
        // rate of 0, which the limits refuse.
        double rate = r->samplingRate;
        *sample_rate = std::isfinite(rate) && rate >= 1.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
    }
    if (bits_per_sample != nullptr)
        *bits_per_sample = static_cast<uint32_t>(r->bitsPerSample);
    if (segment_size != nullptr)
        *segment_size = static_cast<uint32_t>(r->segmentSize);
    return 1;
}

int KQ_AIFF_ReadSamples32Bit(int32_t* words, int points)
{
    s_AIFF_Reader* r = &m_aiff_ref;
    if ((r->flags & AIFF_FLAG_READ) == 0 || r->nChannels == 0)
        return -1;
    // The cast keeps the division signed; against the unsigned channel count a negative point
    // count would be converted first. For stereo, 961 points are refused and 960 are 480 frames.
    if (points % static_cast<int64_t>(r->nChannels) != 0)
        return 0;
    if (points <= 0 || r->segmentSize <= 0 || words == nullptr) {
        free_conversion_buffer(r);
        return -1;
    }
    size_t seg = static_cast<size_t>(r->segmentSize);
    size_t bytes = static_cast<size_t>(points) * seg;
    // The buffer is kept between calls, so a steady request size allocates once. The end of the
    // data and failures release it.
    if (r->buflen < bytes) {
        free_conversion_buffer(r);
        r->buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (!r->buffer)
            return -1;
        r->buflen = bytes;
    }
    int64_t got = AIFF_ReadSamples(r, r->buffer.get(), bytes);
    if (got < static_cast<int64_t>(seg)) {
        free_conversion_buffer(r);
        return 0;
    }
    if (static_cast<uint64_t>(got) % seg != 0) {
        free_conversion_buffer(r);
        return -1;
    }
    // Near the end of the sound this can be less than points; the words behind it are left
    // unwritten.
    size_t delivered = static_cast<size_t>(got) / seg;
    if (seg <= 4)
        convert_words(r->buffer.get(), words, delivered, r->segmentSize);
    return static_cast<int>(delivered);
}

int KQ_AIFF_Seek(uint64_t frame)
{
    s_AIFF_Reader* r = &m_aiff_ref;
    if ((r->flags & AIFF_FLAG_READ) == 0 || (r->flags & AIFF_FLAG_NOT_SEEKABLE) != 0)
        return -1;
    // After reads the file may stand anywhere in the sound. Dropping the prepared state makes
    // Prepare return to the first byte of sound, which the codec's relative seek starts from. A
    // G.711 table is rebuilt on the way.
    Unprepare(r);
    int p = Prepare(r);
    if (p < 1)
        return p;
    return r->decoder->seek(r, frame);
}

void KQ_AIFF_ReadClose()
{
    s_AIFF_Reader* r = &m_aiff_ref;
    // Needs the decoder pointer to release the codec's data, so it runs before the other resets.
    Unprepare(r);
    r->buffer.reset();
    r->buflen = 0;
    r->buffer2.reset();
    r->buflen2 = 0;
    r->pdata.reset();
    r->fd.reset();
    // The next open only adds bits, so a byte order flag left here would carry over to another
    // file.
    r->flags = 0;
    r->stat = 0;
    r->segmentSize = 0;
    r->bitsPerSample = 0;
    r->nChannels = 0;
    r->samplingRate = 0;
    r->nSamples = 0;
    r->soundLen = 0;
    r->pos = 0;
    r->format = 0;
    r->audioFormat = 0;
    r->fileLen = 0;
}
