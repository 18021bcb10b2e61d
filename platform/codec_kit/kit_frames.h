// Inside the codec kit stand-in: the framing of MPEG audio and AAC streams
// (frame headers, AudioSpecificConfig, ADTS headers) and a bit reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// MSB-first bit reader that never reads past its end (it reads zeros and marks
// the overrun instead).
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}
    uint32_t read(int bits);
    void skip(size_t bits) { pos_ += bits; }
    size_t position() const { return pos_; }
    size_t left() const { return pos_ < size_bits_ ? size_bits_ - pos_ : 0; }
    bool overrun() const { return pos_ > size_bits_; }
    void byte_align() { pos_ = (pos_ + 7) & ~static_cast<size_t>(7); }

private:
    const uint8_t* data_;
    size_t size_bits_;
    size_t pos_ = 0;
};

// ---- MPEG audio ------------------------------------------------------------------
// Length of the MPEG audio frame whose header starts `data`: -1 when it is not a
// frame header (layers I to III), 0 when fewer than 4 bytes are given.
int mpeg_frame_length(const uint8_t* data, int size);
// Offset of the first frame header, or -1.
int find_mpeg_frame(const uint8_t* data, int size);

// ---- AAC -------------------------------------------------------------------------
struct AacConfig {
    int object_type = 0;
    int rate_index = 15;
    int sample_rate = 0;
    int channel_config = 0;
    int channels = 0;
};

int aac_sample_rate(int index);            // 0 for an unknown index
int aac_rate_index(int sample_rate);       // 15 when the rate has no index
bool parse_audio_specific_config(const uint8_t* data, int size, AacConfig* out);
bool read_audio_specific_config(BitReader& br, AacConfig* out);

constexpr int ADTS_HEADER_BYTES = 7;
// ADTS frame length from its header: -1 not an ADTS header, 0 need 7 bytes.
int adts_frame_length(const uint8_t* data, int size);
int find_adts_frame(const uint8_t* data, int size);
bool parse_adts_header(const uint8_t* data, int size, AacConfig* out, int* frame_length);
// Writes a 7-byte ADTS header for a raw payload; false when the configuration
// cannot be described by ADTS (object types above 4, or a frame over 8191 bytes).
bool make_adts_header(const AacConfig& cfg, int payload_bytes, uint8_t* out);

}  // namespace kit
