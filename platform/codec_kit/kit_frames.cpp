/*
 * Turns the leading bytes of compressed audio frames into lengths and stream settings.
 * Fixed-position headers (MPEG audio, ADTS) are picked apart with shifts and masks, while the
 * variable-length AudioSpecificConfig goes through BitReader. The length functions return three
 * kinds of result that callers must tell apart: negative for no header, 0 for too few bytes to
 * decide, positive for the whole frame in bytes. The two finders scan byte by byte on top of them,
 * and the AAC parsers and the ADTS writer share AacConfig and the rate table.
 */
#include "platform/codec_kit/kit_frames.h"

namespace kit {

uint32_t BitReader::read(int bits)
{
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
        uint32_t bit = 0;
        if (pos_ < size_bits_)
            bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        // Advances past the end too, which is how overrun() learns that zeros were made up;
        // callers can read several fields and check once.
        ++pos_;
        v = v << 1 | bit;
    }
    return v;
}

namespace {

// Rows follow the header's two raw version bits: 0 is MPEG-2.5, 1 is reserved, 2 is MPEG-2 and 3
// is MPEG-1.
constexpr int kMpegRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr int kBitrateV1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // layer III
};
constexpr int kBitrateV2[2][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layers II and III
};
constexpr int kAacRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                               16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr int kConfigChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

}  // namespace

// Example: FF FB 90 00 gives version 3, layer 3, 128 kbit/s and 44100 Hz without padding, so 144 *
// 128000 / 44100 = 417 bytes.
int mpeg_frame_length(const uint8_t* p, int size)
{
    if (size < 4)
        return 0;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return -1;
    int version = (p[1] >> 3) & 3;
    int layer = 4 - ((p[1] >> 1) & 3);  // 1..3, 4 reserved
    int br_index = p[2] >> 4;
    int rate_index = (p[2] >> 2) & 3;
    // Reserved values leave here, before the zero rates in the table could become divisors.
    // Bitrate index 0 (free format) goes too, since it gives no length.
    if (version == 1 || layer == 4 || br_index == 0 || br_index == 15 || rate_index == 3)
        return -1;
    int rate = kMpegRates[version][rate_index];
    int bitrate = (version == 3 ? kBitrateV1[layer - 1][br_index] : kBitrateV2[layer == 1 ? 0 : 1][br_index]) * 1000;
    int padding = (p[2] >> 1) & 1;
    if (layer == 1)
        return (12 * bitrate / rate + padding) * 4;
    if (layer == 2 || version == 3)
        return 144 * bitrate / rate + padding;
    return 72 * bitrate / rate + padding;
}

int find_mpeg_frame(const uint8_t* data, int size)
{
    for (int i = 0; i + 1 < size; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0)
            continue;
        int len = mpeg_frame_length(data + i, size - i);
        // A 0 also counts as found: a header cut off by the end of the data is reported, so the
        // caller can fetch more bytes.
        if (len != -1)
            return i;
    }
    return -1;
}

int aac_sample_rate(int index) { return index >= 0 && index < 16 ? kAacRates[index] : 0; }

int aac_rate_index(int sample_rate)
{
    for (int i = 0; i < 13; ++i)
        if (kAacRates[i] == sample_rate)
            return i;
    return 15;
}

// Leaves the reader just after the config. Example: 12 10 holds object type 2, rate index 4 (44100
// Hz) and channel configuration 2, then three zero flags. On failure `out` may already be partly
// filled.
bool read_audio_specific_config(BitReader& br, AacConfig* out)
{
    int object = static_cast<int>(br.read(5));
    if (object == 31)
        object = 32 + static_cast<int>(br.read(6));
    int index = static_cast<int>(br.read(4));
    int rate = index == 15 ? static_cast<int>(br.read(24)) : aac_sample_rate(index);
    int channel_config = static_cast<int>(br.read(4));
    if (br.overrun() || rate == 0)
        return false;
    out->object_type = object;
    out->rate_index = index == 15 ? aac_rate_index(rate) : index;
    out->sample_rate = rate;
    out->channel_config = channel_config;
    out->channels = channel_config < 8 ? kConfigChannels[channel_config] : 0;
    // SBR and PS (object types 5 and 29) name the core object type next.
    if (object == 5 || object == 29) {
        // The extension rate is read only to move past it; sample_rate keeps the core rate read
        // earlier.
        int ext_index = static_cast<int>(br.read(4));
        if (ext_index == 15)
            br.read(24);
        int core = static_cast<int>(br.read(5));
        if (core == 31)
            core = 32 + static_cast<int>(br.read(6));
        out->object_type = core;
    }
    // GASpecificConfig: its length matters where more fields follow (LATM).
    int ot = out->object_type;
    bool ga = ot == 1 || ot == 2 || ot == 3 || ot == 4 || ot == 6 || ot == 7 || (ot >= 17 && ot <= 23);
    if (ga) {
        if (channel_config == 0)
            return false;  // a program configuration element: not described here
        br.read(1);        // frameLengthFlag
        if (br.read(1))    // dependsOnCoreCoder
            br.read(14);
        int extension = static_cast<int>(br.read(1));
        if (ot == 6 || ot == 20)
            br.read(3);
        if (extension) {
            if (ot == 22) {
                br.read(5);
                br.read(11);
            }
            if (ot == 17 || ot == 19 || ot == 20 || ot == 23)
                br.read(3);
            br.read(1);  // extensionFlag3
        }
    }
    return !br.overrun();
}

bool parse_audio_specific_config(const uint8_t* data, int size, AacConfig* out)
{
    if (data == nullptr || size < 2)
        return false;
    BitReader br(data, static_cast<size_t>(size));
    return read_audio_specific_config(br, out);
}

int adts_frame_length(const uint8_t* p, int size)
{
    if (size < 2)
        return 0;
    // The mask checks the 12 sync bits and the two zero layer bits, leaving the MPEG version and
    // CRC bits free.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return -1;
    if (size < ADTS_HEADER_BYTES)
        return 0;
    // The 13-bit length spans three bytes and includes the header: 2, 8 and 3 bits.
    int len = (p[3] & 0x03) << 11 | p[4] << 3 | p[5] >> 5;
    int rate_index = (p[2] >> 2) & 0x0F;
    if (len < ADTS_HEADER_BYTES || aac_sample_rate(rate_index) == 0)
        return -1;
    return len;
}

int find_adts_frame(const uint8_t* data, int size)
{
    for (int i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xF6) == 0xF0 && adts_frame_length(data + i, size - i) != -1)
            return i;
    return -1;
}

bool parse_adts_header(const uint8_t* p, int size, AacConfig* out, int* frame_length)
{
    int len = adts_frame_length(p, size);
    if (len <= 0)
        return false;
    out->object_type = (p[2] >> 6) + 1;
    out->rate_index = (p[2] >> 2) & 0x0F;
    out->sample_rate = aac_sample_rate(out->rate_index);
    out->channel_config = (p[2] & 1) << 2 | p[3] >> 6;
    out->channels = kConfigChannels[out->channel_config];
    *frame_length = len;
    return true;
}

bool make_adts_header(const AacConfig& cfg, int payload_bytes, uint8_t* out)
{
    int len = payload_bytes + ADTS_HEADER_BYTES;
    // Each limit matches a field's width or the rate table: two profile bits, 13 known rates,
    // three channel bits, and 13 length bits, so at most 8184 payload bytes.
    if (cfg.object_type < 1 || cfg.object_type > 4 || cfg.rate_index > 12 || cfg.channel_config > 7 || len > 8191)
        return false;
    int profile = cfg.object_type - 1;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>(profile << 6 | cfg.rate_index << 2 | (cfg.channel_config >> 2));
    // For a 364-byte payload len is 371: its top bits here are 0, the next byte is 0x2E, and the
    // low three bits make 0x7F.
    out[3] = static_cast<uint8_t>((cfg.channel_config & 3) << 6 | (len >> 11));
    out[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>((len & 7) << 5 | 0x1F);
    out[6] = 0xFC;  // buffer fullness 0x7FF, one raw data block
    return true;
}

}  // namespace kit
