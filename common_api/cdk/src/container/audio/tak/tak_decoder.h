// TAK stream parsing and frame decoding: the LSB-first bit reader, the
// CRC-24 of blocks and frames, the stream information, frame headers, and
// the decoder that turns one frame into 24-bit words in 32-bit words (three
// to six channels mixed down to stereo). One module-wide context: one TAK
// stream at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads past the end give zeros and mark the reader overread: whatever is
// being parsed then fails.
struct TakBitReader {
    const uint8_t* data;
    uint64_t bit_position;
    uint64_t size_bits;
    bool overread;
};
void tak_bits_init(TakBitReader* br, const uint8_t* data, size_t bytes);
uint32_t get_bits(TakBitReader* br, int n);   // 0 to 32 bits
int32_t get_sbits(TakBitReader* br, int n);   // 1 to 32 bits
void tak_bits_align(TakBitReader* br);

// CRC-24 (OpenPGP polynomial), the register held byte-swapped.
uint32_t tak_crc(const uint8_t* data, size_t length);
// 0 when the CRC of the first length - 3 bytes equals the 3 bytes after them.
int tak_check_crc(const uint8_t* data, size_t length);

struct TakStreamInfo {
    int codec;
    int frame_type;
    int64_t samples;
    int data_type;
    int sample_rate;
    int bps;
    int channels;
    uint32_t channel_mask;
    int frame_samples;  // -1 for an invalid frame size type
    // The current frame header's fields.
    int flags;
    int frame_num;
    int last_frame_samples;
};

constexpr int TAK_FLAG_LAST = 1;
constexpr int TAK_FLAG_HAS_INFO = 2;
constexpr int TAK_FLAG_HAS_METADATA = 4;
constexpr int TAK_MAX_CHANNELS = 6;

int tak_frame_duration_samples(int type, int sample_rate);
void tak_parse_streaminfo(TakBitReader* br, TakStreamInfo* info);
// 0, or -1 for a malformed header (sync, metadata flag, too short). The CRC
// is checked by the caller over the bytes read.
int tak_decode_frame_header(TakBitReader* br, TakStreamInfo* info);

struct TAK_CONTEXT {
    int bps;
    int table_rate;  // the sample rate the rate-derived values were made for
    int channels;
    uint32_t channel_mask;
    int has_last_frame_block;
    int64_t data_start;
    int64_t data_end;
    TakStreamInfo ti;
    int duration_ms;
    int bytes_per_frame;
    int bit_rate;
    TakBitReader br;
    // Decoder fields.
    int uval;
    int subframe_scale;
    int nb_samples;
    int32_t* samples[TAK_MAX_CHANNELS];
    int8_t lpc_mode[TAK_MAX_CHANNELS];
    int8_t sample_shift[TAK_MAX_CHANNELS];
    int16_t predictors[256];
    int nb_subframes;
    int16_t subframe_len[8];
    int8_t dmode;
    int8_t coding_mode[128];
    int16_t filter[256];
};
extern TAK_CONTEXT g_tak_context;

// Decodes the frame's bytes (from its header to the next one) into a newly
// allocated block of words (std::free it); the byte count, or -1 malformed
// (CRC included), -3 unsupported codec or depth, -4 no memory.
int tak_decode_frame(TAK_CONTEXT* ctx, int32_t** block, const uint8_t* frame, size_t length);
