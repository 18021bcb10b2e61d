/*
 * Decodes a TTA1 stream, pulled through caller-supplied callbacks, into interleaved little-endian
 * PCM. All decoding state sits in file-level variables, so two streams cannot be decoded side by
 * side. tta_decoder_new binds the callbacks, tta_decoder_init_get_info reads the header and seek
 * table and readies frame 0, and tta_decoder_process_stream then delivers samples, with
 * tta_decoder_set_position allowed in between. Stream bytes pass through read_byte, which also
 * feeds the CRC and the byte count. decode_value turns them into one sample by adaptive Rice
 * decoding, an adaptive filter and a fixed predictor, and write_sample_frame undoes the channel
 * differencing.
 */
#include "common_api/cdk/src/container/audio/tta_decoder.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFifoSize = 5120;
constexpr uint32_t kMaxChannels = 6;
// A Rice parameter above this reads wider than the bit cache and indexes past
// the tables: only a damaged frame gets there.
constexpr uint32_t kMaxRiceParameter = 32;

// Filter shift by bytes per sample, indexed with dec_depth - 1: 10 for one byte, 9 for two, 10 for
// three.
constexpr uint32_t flt_set[3] = {10, 9, 10};

constexpr auto make_bit_shift()
{
    struct Table {
        uint32_t v[40];
    } t{};
    for (int n = 0; n < 32; ++n)
        t.v[n] = 1u << n;
    // Entries past 31 stay at the top bit, so rice_adapt may look up shift_16[33], which is entry
    // 37, when the parameter is at its limit of 32.
    for (int n = 32; n < 40; ++n)
        t.v[n] = 0x80000000u;
    return t;
}
constexpr auto bit_shift_table = make_bit_shift();
constexpr const uint32_t* bit_shift = bit_shift_table.v;
// shift_16[k] is 16 times 2^k, the scale of the running sums in rice_adapt, which settle near 16
// times the average value.
constexpr const uint32_t* shift_16 = bit_shift_table.v + 4;

constexpr auto make_bit_mask()
{
    struct Table {
        uint32_t v[33];
    } t{};
    for (int n = 0; n < 32; ++n)
        t.v[n] = (1u << n) - 1;
    // Set by hand, because shifting a 32-bit one by 32 places is undefined.
    t.v[32] = 0xFFFFFFFFu;
    return t;
}
constexpr auto bit_mask_table = make_bit_mask();
constexpr const uint32_t* bit_mask = bit_mask_table.v;

constexpr auto make_crc32_table()
{
    struct Table {
        uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.v[i] = c;
    }
    return t;
}
constexpr auto crc32_table = make_crc32_table();

struct tta_filter_state {
    // The residual of the previous sample; its sign decides which way the weights move on the next
    // one.
    int32_t error;
    int32_t round;
    uint32_t shift;
    int32_t qm[8];
    // dx holds the adaptation steps and dl the sample history. Both are read through an 8-entry
    // window at index and written up to index + 8, so 24 slots suffice for index 0 to 15.
    int32_t dx[24];
    int32_t dl[24];
    uint32_t index;
};

struct tta_rice_state {
    // k0 codes small values; k1 codes what is left of values of at least 2^k0.
    uint32_t k0, k1;
    uint32_t sum0, sum1;
};

struct tta_channel_state {
    tta_filter_state fst;
    tta_rice_state rice;
    int32_t prev;
};

// The decoder instance: one stream at a time for the whole program.
tta_io_callbacks* dec_fifo_io = nullptr;
uint8_t dec_fifo_buffer[kFifoSize];
const uint8_t* const dec_fifo_end = dec_fifo_buffer + kFifoSize;
// Standing at the end means the buffer is empty, and the next read_byte refills it.
const uint8_t* dec_fifo_pos = dec_fifo_end;
// End of the bytes the last read delivered; a short read leaves older bytes
// behind it.
const uint8_t* dec_fifo_filled = dec_fifo_end;
// Kept without the final inversion; readers XOR it with all ones before comparing.
uint32_t dec_fifo_crc = 0xFFFFFFFFu;
uint32_t dec_fifo_count = 0;
uint64_t dec_fifo_bcache = 0;  // wide enough for a 32-bit read over 7 left-over bits
uint32_t dec_fifo_bcount = 0;
// The jump back: a failed byte read sets it, every loop that takes bytes
// returns at the next check, and the entry answers -1.
bool dec_exc = false;
int dec_error = TTA_NOT_INITIALISED;
uint32_t dec_format = 0;
uint32_t dec_depth = 0;
uint32_t dec_channels = 0;
uint32_t dec_rate_hz = 0;
// Bytes in front of the seek table: any ID3v2 tag plus the 22-byte header.
uint64_t dec_offset = 0;
uint32_t dec_frames = 0;
uint32_t dec_fnum = 0;
uint32_t dec_flen_std = 0;
uint32_t dec_flen_last = 0;
uint32_t dec_flen = 0;
uint32_t dec_fpos = 0;  // sample frames decoded in the current frame
uint32_t dec_rate = 0;
bool dec_seek_allowed = false;
std::vector<uint64_t> dec_seek_table;
tta_channel_state dec_channel_states[kMaxChannels];
int32_t dec_values[kMaxChannels];
uint32_t dec_channel = 0;  // next channel of the current sample frame
tta_channel_state* decoder_last = nullptr;

void fail(int error)
{
    // The first failure wins; later ones, met while callers unwind, must not hide its cause.
    if (!dec_exc)
        dec_error = error;
    dec_exc = true;
}

uint32_t read_byte()
{
    if (dec_exc)
        return 0;
    if (dec_fifo_pos == dec_fifo_end) {
        uint32_t got = dec_fifo_io->read(dec_fifo_io, dec_fifo_buffer, kFifoSize);
        if (got == 0) {
            fail(TTA_READ_ERROR);
            return 0;
        }
        dec_fifo_pos = dec_fifo_buffer;
        dec_fifo_filled = dec_fifo_buffer + got;
    }
    uint32_t b = *dec_fifo_pos++;
    dec_fifo_crc = crc32_table.v[(dec_fifo_crc ^ b) & 0xFF] ^ (dec_fifo_crc >> 8);
    ++dec_fifo_count;
    return b;
}

uint32_t read_u16()
{
    // Read in a statement of its own, because C++ does not fix the order in which the two operands
    // of | are evaluated.
    uint32_t v = read_byte();
    return v | read_byte() << 8;
}

uint32_t read_u32()
{
    uint32_t v = read_u16();
    return v | read_u16() << 16;
}

void reset_crc()
{
    dec_fifo_crc = 0xFFFFFFFFu;
    dec_fifo_count = 0;
}

void reader_skip_bytes(uint32_t size)
{
    while (size-- > 0 && !dec_exc)
        read_byte();
}

// Returns the length of a leading ID3v2 tag, 0 if there is none. The rewind relies on the three
// bytes lying in one buffer load, which holds because the caller starts with an empty buffer.
uint32_t skip_id3v2()
{
    reset_crc();
    dec_fifo_bcache = 0;
    dec_fifo_bcount = 0;
    const uint8_t* start = dec_fifo_pos;
    if (read_byte() != 'I' || read_byte() != 'D' || read_byte() != '3') {
        // Nothing to skip: the bytes taken are read again as the header.
        if (!dec_exc)
            dec_fifo_pos = start == dec_fifo_end ? dec_fifo_buffer : start;
        return 0;
    }
    read_byte();
    read_byte();
    uint32_t flags = read_byte();
    uint32_t size = 0;
    // The size is four groups of seven bits: bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257. With the
    // 10-byte tag header the length is 267, or 277 if flag 0x10 announces a footer.
    for (int i = 0; i < 4; ++i)
        size = size << 7 | (read_byte() & 0x7F);
    uint32_t length = 10 + size + ((flags & 0x10) ? 10 : 0);
    reader_skip_bytes(length - 10);
    return length;
}

bool check_crc32()
{
    // Taken before the stored value is read, since those four bytes run through the CRC as well.
    uint32_t expected = dec_fifo_crc ^ 0xFFFFFFFFu;
    uint32_t stored = read_u32();
    return stored == expected;
}

uint64_t read_tta_header(tta_stream_info* info)
{
    uint64_t skipped = skip_id3v2();
    // The tag search has fed the CRC, which must cover the header from its magic onwards.
    reset_crc();
    const char* magic = "TTA1";
    for (int i = 0; i < 4; ++i)
        if (read_byte() != static_cast<uint8_t>(magic[i]) && !dec_exc) {
            fail(TTA_FORMAT_ERROR);
            return 0;
        }
    info->format = read_u16();
    info->channels = read_u16();
    info->bits_per_sample = read_u16();
    info->sample_rate = read_u32();
    info->samples = read_u32();
    if (!check_crc32() && !dec_exc)
        fail(TTA_FILE_ERROR);
    // 4 bytes of magic, 14 of fields and 4 of CRC.
    return skipped + 22;
}

void filter_init(tta_filter_state* fs, uint32_t shift)
{
    std::memset(fs, 0, sizeof *fs);
    fs->shift = shift;
    // Half of the divisor, so the later right shift rounds to nearest: shift 9 gives 256.
    fs->round = static_cast<int32_t>(1u << (shift - 1));
}

void rice_init(tta_rice_state* rice)
{
    rice->k0 = rice->k1 = 10;
    rice->sum0 = rice->sum1 = shift_16[10];
}

// Makes a frame current and resets everything that adapts, so each frame decodes without its
// predecessors. Without a seek the reader must already stand at the frame's first byte. A frame
// number past the end returns 0 and changes nothing.
int tta_decoder_frame_init(uint32_t frame, bool seek)
{
    if (frame >= dec_frames)
        return 0;
    if (seek && dec_seek_allowed) {
        uint64_t position = dec_seek_table[frame];
        if (position != 0) {
            if (dec_fifo_io->seek(dec_fifo_io, static_cast<int64_t>(position)) < 0) {
                dec_error = TTA_SEEK_ERROR;
                return -1;
            }
        }
        // Buffered bytes belong to the old position and must not be decoded after the jump.
        dec_fifo_pos = dec_fifo_end;
    }
    dec_fnum = frame;
    dec_flen = frame == dec_frames - 1 ? dec_flen_last : dec_flen_std;
    for (uint32_t c = 0; c < dec_channels; ++c) {
        // Coefficients come from the password key: all zero without one.
        filter_init(&dec_channel_states[c].fst, flt_set[dec_depth - 1]);
        rice_init(&dec_channel_states[c].rice);
        dec_channel_states[c].prev = 0;
    }
    dec_fpos = 0;
    dec_channel = 0;
    reset_crc();
    dec_fifo_bcache = 0;
    dec_fifo_bcount = 0;
    return 0;
}

// 32-bit wrapping arithmetic on signed values.
inline int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Adds a prediction from eight history entries to the residual in *in. The weights are first
// corrected by the sign of the previous residual, using steps stored by earlier calls.
void hybrid_filter_dec(tta_filter_state* fs, int32_t* in)
{
    int32_t* pa = fs->dl + fs->index;
    int32_t* pm = fs->dx + fs->index;
    int32_t* qm = fs->qm;
    if (fs->error < 0) {
        for (int i = 0; i < 8; ++i)
            qm[i] = wrap_sub(qm[i], pm[i]);
    } else if (fs->error > 0) {
        for (int i = 0; i < 8; ++i)
            qm[i] = wrap_add(qm[i], pm[i]);
    }
    int32_t sum = fs->round;
    for (int i = 0; i < 8; ++i)
        sum = wrap_add(sum, wrap_mul(pa[i], qm[i]));

    // The shift and the OR reduce an entry to its sign, 1 or -1: pa[7] = -5 gives -1, so pm[8]
    // becomes -4. This must run before the history below is rewritten.
    pm[8] = ((pa[7] >> 30) | 1) * 4;
    pm[7] = ((pa[6] >> 30) | 1) * 2;
    pm[6] = ((pa[5] >> 30) | 1) * 2;
    pm[5] = (pa[4] >> 30) | 1;

    // Keeps the bare residual before the next line replaces it with the rebuilt value.
    fs->error = *in;
    *in = wrap_add(*in, sum >> fs->shift);

    // The newest entry is the value itself, and the three behind it become its first, second and
    // third differences. The order matters, as each line uses the result above it. After a first
    // value of 10, a value of 14 gives 14, 4, -6 and -16.
    pa[8] = *in;
    pa[7] = wrap_sub(pa[8], pa[7]);
    pa[6] = wrap_sub(pa[7], pa[6]);
    pa[5] = wrap_sub(pa[6], pa[5]);

    // Index 16 would write past the arrays, so the live eight entries move back to the front.
    if (++fs->index == 16) {
        std::memcpy(fs->dl, fs->dl + 16, 8 * sizeof(int32_t));
        std::memcpy(fs->dx, fs->dx + 16, 8 * sizeof(int32_t));
        fs->index = 0;
    }
}

// Keeps a decaying sum and moves k by at most one step, holding the sum between 2^(k+4) and
// 2^(k+5). From k = 10 and sum 16384, a value of 0 gives 15360, below 16384, so k drops to 9.
void rice_adapt(uint32_t* k, uint32_t* sum, uint32_t value)
{
    *sum = *sum + value - (*sum >> 4);
    if (*k > 0 && *sum < shift_16[*k])
        --*k;
    else if (*sum > shift_16[*k + 1])
        ++*k;
}

// One coded value of the next channel; false for a damaged frame (a Rice
// parameter out of range). A failed read shows in dec_exc.
bool decode_value(tta_channel_state* ch, int32_t* out)
{
    tta_rice_state* rice = &ch->rice;
    if (rice->k0 > kMaxRiceParameter || rice->k1 > kMaxRiceParameter)
        return false;
    uint32_t unary = 0;
    // True when all cached bits are ones, and also when the cache is empty, as both sides are then
    // 0. The whole cache counts towards the unary run and the next byte is fetched.
    while (dec_fifo_bcache == bit_mask[dec_fifo_bcount]) {
        unary += dec_fifo_bcount;
        dec_fifo_bcache = read_byte();
        dec_fifo_bcount = 8;
        if (dec_exc)
            return true;
    }
    while (dec_fifo_bcache & 1) {
        ++unary;
        dec_fifo_bcache >>= 1;
        --dec_fifo_bcount;
    }
    // Drops the zero bit that ends the unary run.
    dec_fifo_bcache >>= 1;
    --dec_fifo_bcount;

    uint32_t depth;
    uint32_t k;
    if (unary == 0) {
        depth = 0;
        k = rice->k0;
    } else {
        depth = 1;
        k = rice->k1;
        // The first one bit only selects k1 and does not count towards the value.
        --unary;
    }
    uint32_t value;
    if (k == 0) {
        value = unary;
    } else {
        while (dec_fifo_bcount < k) {
            dec_fifo_bcache |= static_cast<uint64_t>(read_byte()) << dec_fifo_bcount;
            dec_fifo_bcount += 8;
            if (dec_exc)
                return true;
        }
        uint64_t bits = dec_fifo_bcache & bit_mask[k];
        dec_fifo_bcache >>= k;
        dec_fifo_bcount -= k;
        // With k = 3, a unary count of 2 and low bits 5, the value is 2 * 8 + 5 = 21.
        value = static_cast<uint32_t>((static_cast<uint64_t>(unary) << k) + bits);
    }
    // k1 adapts to the value before the offset is added, and the offset needs k0 before its own
    // update: with k0 = 10, 21 becomes 1045. Swapping these steps would lose step with the
    // encoder.
    if (depth == 1) {
        rice_adapt(&rice->k1, &rice->sum1, value);
        value += bit_shift[rice->k0];
    }
    rice_adapt(&rice->k0, &rice->sum0, value);

    // Unfolds the sign: odd values are positive and even ones zero or negative, so 5 becomes 3 and
    // 4 becomes -2.
    int32_t v = (value & 1) ? static_cast<int32_t>((value >> 1) + 1) : static_cast<int32_t>(0u - (value >> 1));
    hybrid_filter_dec(&ch->fst, &v);
    // Predicts 15/16 of the previous sample at one byte per sample, else 31/32: a previous 1000
    // gives 31000 >> 5 = 968.
    int32_t predicted = dec_depth == 1 ? wrap_mul(ch->prev, 15) >> 4 : wrap_mul(ch->prev, 31) >> 5;
    v = wrap_add(v, predicted);
    ch->prev = v;
    *out = v;
    return true;
}

uint8_t* write_sample_frame(uint8_t* out)
{
    if (dec_channels > 1) {
        int32_t* v = dec_values;
        uint32_t last = dec_channels - 1;
        // The last channel was stored less half of the difference beside it, and the others as
        // differences to their right neighbour. Stereo values 6 and 10 give 10 + 3 = 13, then 13 -
        // 6 = 7. The division rounds towards zero, which a shift would not do for negative values.
        v[last] = wrap_add(v[last], v[last - 1] / 2);
        for (uint32_t c = last; c-- > 0;)
            v[c] = wrap_sub(v[c + 1], v[c]);
    }
    for (uint32_t c = 0; c < dec_channels; ++c) {
        auto u = static_cast<uint32_t>(dec_values[c]);
        for (uint32_t b = 0; b < dec_depth; ++b)
            *out++ = static_cast<uint8_t>(u >> (8 * b));
    }
    return out;
}

}  // namespace

// Binds the callbacks and forgets the previous stream; nothing is read until
// tta_decoder_init_get_info.
void tta_decoder_new(tta_io_callbacks* io)
{
    dec_fifo_io = io;
    dec_error = TTA_NOT_INITIALISED;
    dec_exc = false;
    dec_seek_allowed = false;
    dec_seek_table.clear();
    dec_seek_table.shrink_to_fit();
    dec_frames = 0;
    dec_fnum = 0;
    dec_channels = 0;
    dec_fifo_pos = dec_fifo_end;
    decoder_last = nullptr;
}

// Returns 0 with frame 0 ready, or -1 with the reason in dec_error. Seek positions are counted
// from the first byte read here, so the callbacks must stand at the start of the stream.
int tta_decoder_init_get_info(tta_stream_info* info)
{
    dec_fifo_pos = dec_fifo_end;
    dec_exc = false;
    dec_error = TTA_NO_ERROR;
    dec_frames = 0;
    dec_channels = 0;
    dec_seek_allowed = false;
    dec_offset = read_tta_header(info);
    if (dec_exc)
        return -1;
    if (info->format > 2 || info->bits_per_sample < 8 || info->bits_per_sample > 24 || info->channels > kMaxChannels) {
        dec_error = TTA_FORMAT_ERROR;
        return -1;
    }
    if (info->format == 2) {
        dec_error = TTA_PASSWORD_ERROR;
        return -1;
    }
    dec_format = info->format;
    // Rounds up to whole bytes: 12 bits take 2.
    dec_depth = (info->bits_per_sample + 7) / 8;
    dec_channels = info->channels;
    dec_rate_hz = info->sample_rate;
    // A frame lasts 256/245 of a second: 46080 sample frames at 44100 Hz. A rate of 0 gives 0,
    // which must be refused before the division below.
    dec_flen_std = info->sample_rate * 256u / 245u;
    if (dec_flen_std == 0) {
        dec_channels = 0;
        dec_error = TTA_FORMAT_ERROR;
        return -1;
    }
    // 100000 samples at 46080 per frame make two full frames and a last one of 7840.
    dec_flen_last = info->samples % dec_flen_std;
    dec_frames = info->samples / dec_flen_std + (dec_flen_last != 0 ? 1 : 0);
    if (dec_flen_last == 0)
        dec_flen_last = dec_flen_std;
    dec_rate = 0;
    if (uint64_t{dec_frames} * 8 > UINT32_MAX) {
        dec_frames = 0;
        dec_error = TTA_MEMORY_ERROR;
        return -1;
    }

    // The table grows as its entries are read, so a damaged frame count
    // cannot ask for more memory than the file holds: a table that runs past
    // the file's end is a format error.
    reset_crc();
    dec_seek_table.clear();
    // Frame 0 starts behind the table and its CRC: offset 22 and 3 frames give 22 + 12 + 4 = 38.
    // Entries are frame sizes, so a first entry of 5000 puts frame 1 at 5038.
    uint64_t position = dec_offset + uint64_t{dec_frames} * 4 + 4;
    for (uint32_t f = 0; f < dec_frames && !dec_exc; ++f) {
        dec_seek_table.push_back(position);
        position += read_u32();
        // read_byte refills only at the buffer's fixed end, so passing the filled mark is how a
        // short read shows up.
        if (dec_fifo_pos > dec_fifo_filled)
            fail(TTA_FORMAT_ERROR);
    }
    bool table_ok = check_crc32();
    if (dec_fifo_pos > dec_fifo_filled)
        fail(TTA_FORMAT_ERROR);
    if (dec_exc) {
        if (dec_error == TTA_READ_ERROR)
            dec_error = TTA_FORMAT_ERROR;
        dec_seek_table.clear();
        dec_frames = 0;
        return -1;
    }
    // A wrong table CRC is not fatal: frames still decode in sequence, only seeking is off.
    dec_seek_allowed = table_ok;
    decoder_last = dec_channels > 0 ? &dec_channel_states[dec_channels - 1] : nullptr;
    tta_decoder_frame_init(0, false);
    return 0;
}

// Returns the sample frames decoded, 0 at the end of the stream, or -1. Output may stop in the
// middle of a frame, and the next call resumes there. A sample frame is written whole once any
// room is left, so size must be a multiple of channels times bytes per sample.
int tta_decoder_process_stream(uint8_t* output, uint32_t size, tta_progress_callback progress)
{
    dec_exc = false;
    dec_error = TTA_NO_ERROR;
    if (dec_channels == 0 || output == nullptr)
        return 0;
    uint8_t* const end = output + size;
    uint8_t* out = output;
    int count = 0;
    while (dec_fnum < dec_frames && dec_fpos < dec_flen && out < end) {
        int32_t value = 0;
        bool intact = decode_value(&dec_channel_states[dec_channel], &value);
        if (dec_exc) {
            // The value being read is lost with its cached bits.
            dec_fifo_bcache = 0;
            dec_fifo_bcount = 0;
            return -1;
        }
        bool frame_done = false;
        bool frame_ok = true;
        if (!intact) {
            frame_done = true;
            frame_ok = false;
        } else {
            dec_values[dec_channel] = value;
            if (++dec_channel == dec_channels) {
                dec_channel = 0;
                out = write_sample_frame(out);
                ++count;
                if (++dec_fpos == dec_flen) {
                    frame_done = true;
                    // The frame's CRC starts on a byte boundary, so leftover cached bits are
                    // ignored. The expected value is fixed before the trailer bytes alter it.
                    uint32_t expected = dec_fifo_crc ^ 0xFFFFFFFFu;
                    uint32_t stored = 0;
                    for (int i = 0; i < 4; ++i)
                        stored |= read_byte() << (8 * i);
                    if (dec_exc)
                        return -1;
                    frame_ok = stored == expected;
                }
            }
        }
        if (!frame_done)
            continue;
        if (!frame_ok) {
            // Silences the whole buffer, including intact frames decoded earlier in this call,
            // while count and the write position stay as they are.
            std::memset(output, 0, size);
            if (!dec_seek_allowed) {
                // No way to find the next frame: the stream ends here.
                dec_fpos = dec_flen;
                return count;
            }
        }
        // Taken before the next frame's setup clears the counter; it includes the CRC trailer.
        uint32_t frame_bytes = dec_fifo_count;
        ++dec_fnum;
        // Kilobits per second: 100000 bytes for 46080 sample frames at 44100 Hz give 765.
        if (dec_rate_hz != 0 && dec_flen != 0)
            dec_rate = static_cast<uint32_t>(uint64_t{frame_bytes} * 8 * dec_rate_hz / dec_flen / 1000);
        if (progress != nullptr)
            progress(dec_rate, dec_fnum, dec_frames);
        if (dec_fnum >= dec_frames)
            return count;
        // After a damaged frame the reader may stand anywhere, so the next one is found through
        // the seek table; after an intact frame it is already in place.
        if (tta_decoder_frame_init(dec_fnum, !frame_ok) != 0)
            return -1;
    }
    return count;
}

int tta_decoder_set_position(uint32_t seconds, uint32_t* new_position)
{
    // Rounds down to a frame start: 60 seconds give 14700 >> 8 = frame 57, reported back as second
    // 59. The reported position is written even if the seek is then refused.
    uint32_t frame = (seconds * 245u) >> 8;
    if (new_position != nullptr)
        *new_position = static_cast<uint32_t>(uint64_t{frame} * 256 / 245);
    if (!dec_seek_allowed || frame >= dec_frames) {
        dec_error = TTA_SEEK_ERROR;
        return -1;
    }
    if (tta_decoder_frame_init(frame, true) != 0)
        return -1;
    return 0;
}

int tta_decoder_get_error()
{
    // Initialising and decoding clear the code on entry; a successful tta_decoder_set_position
    // leaves an older one standing.
    return dec_error;
}

// With the channel count at 0, tta_decoder_process_stream returns 0. The callbacks stay bound, and
// closing the source is left to the caller.
void tta_decoder_done()
{
    dec_seek_table.clear();
    dec_seek_table.shrink_to_fit();
    dec_seek_allowed = false;
    dec_frames = 0;
    dec_channels = 0;
}
