/*
 * Decodes Apple Lossless packets into interleaved PCM. Init parses the cookie and allocates the
 * work buffers. Decode then walks the tagged elements of a packet; a compressed audio element goes
 * through entropy decoding into mPredictor, prediction into mMixBufferU and mMixBufferV, and a
 * writer chosen by bit depth. channelIndex tells where the next element's channels go in each
 * output frame. Init must succeed before Decode, and because the buffers are members, one decoder
 * serves one packet at a time.
 */
#include "ext_libs/alac/ALACDecoder.h"

#include "ext_libs/alac/EndianPortable.h"
#include "ext_libs/alac/aglib.h"
#include "ext_libs/alac/dplib.h"
#include "ext_libs/alac/matrixlib.h"

#include <cstdlib>
#include <cstring>

namespace {

// An atom starts with a 4-byte size followed by its type, hence the offset of 4 and the minimum of
// 8 bytes.
bool fourcc_at(const uint8_t* p, uint32_t size, const char* type)
{
    return size >= 8 && std::memcmp(p + 4, type, 4) == 0;
}

uint32_t be32_at(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Swap32BtoN(v);
}

uint16_t be16_at(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return Swap16BtoN(v);
}

// Coefficients, mode and shift of one channel's compressed header.
struct ChannelHeader {
    uint32_t mode;
    uint32_t denShift;
    uint32_t pbFactor;
    uint32_t num;
    int16_t coefs[32];
};

void read_channel_header(BitBuffer* bits, ChannelHeader* h)
{
    // The first byte splits into two 4-bit fields, the second into 3 and 5 bits: 0x88 there gives
    // pbFactor 4 and num 8. Five bits keep num at 31 or less, so it fits coefs[32].
    uint32_t b = BitBufferRead(bits, 8);
    h->mode = b >> 4;
    h->denShift = b & 15;
    b = BitBufferRead(bits, 8);
    h->pbFactor = b >> 5;
    h->num = b & 31;
    for (uint32_t i = 0; i < h->num; ++i)
        h->coefs[i] = static_cast<int16_t>(BitBufferRead(bits, 16));
}

// Reads a sample of `width` bits and sign-extends it; over 16 bits the high
// 16 come first. Widths over 32 keep their low 32 bits.
int32_t read_escaped(BitBuffer* bits, uint32_t width)
{
    uint32_t v = 0;
    uint32_t left = width;
    while (left > 16) {
        v = (v << 16) | BitBufferRead(bits, 16);
        left -= 16;
    }
    v = (left >= 32 ? 0 : v << left) | BitBufferRead(bits, static_cast<uint8_t>(left));
    if (width == 0 || width >= 32)
        return static_cast<int32_t>(v);
    // Moves the sample's top bit to bit 31 and shifts back arithmetically: at 24 bits the shift is
    // 8 and 0xFFFFFF becomes -1. Width 0 has to return earlier, since a shift by 32 is undefined.
    uint32_t shift = 32 - width;
    return static_cast<int32_t>(v << shift) >> shift;
}

// Reads past the end yield zeros without an error, so Decode uses this to refuse a bulk read or
// skip before it starts.
bool fits_in_packet(const BitBuffer* bits, uint64_t numBits)
{
    return bit_buffer_position(bits) + numBits <= uint64_t{bits->byteSize} * 8;
}

}  // namespace

ALACDecoder::~ALACDecoder() { release_buffers(); }

void ALACDecoder::release_buffers()
{
    std::free(mMixBufferU);
    std::free(mMixBufferV);
    std::free(mPredictor);
    // Cleared pointers keep a later release, from Init or the destructor, from freeing twice.
    // mShiftBuffer is only an alias of mPredictor, so it is cleared and not freed.
    mMixBufferU = mMixBufferV = mPredictor = nullptr;
    mShiftBuffer = nullptr;
}

int32_t ALACDecoder::Init(const void* inMagicCookie, uint32_t inMagicCookieSize)
{
    if (inMagicCookie == nullptr)
        return kALAC_ParamError;
    const auto* p = static_cast<const uint8_t*>(inMagicCookie);
    uint32_t size = inMagicCookieSize;
    // Each header that is present takes 12 bytes: a 48-byte cookie with both goes from 48 to 36 to
    // 24, just enough for the configuration. A size of 8 to 11 becomes 0 instead of wrapping, and
    // then fails the size check.
    if (fourcc_at(p, size, "frma")) {
        p += 12;
        size = size >= 12 ? size - 12 : 0;
    }
    if (fourcc_at(p, size, "alac")) {
        p += 12;
        size = size >= 12 ? size - 12 : 0;
    }
    if (size < kALACSpecificConfigSize)
        return kALAC_ParamError;

    ALACSpecificConfig c{};
    c.frameLength = be32_at(p);
    c.compatibleVersion = p[4];
    c.bitDepth = p[5];
    c.pb = p[6];
    c.mb = p[7];
    c.kb = p[8];
    c.numChannels = p[9];
    c.maxRun = be16_at(p + 10);
    c.maxFrameBytes = be32_at(p + 12);
    c.avgBitRate = be32_at(p + 16);
    c.sampleRate = be32_at(p + 20);
    mConfig = c;
    if (c.compatibleVersion != 0)
        return kALAC_ParamError;
    // The cookie comes from the file: bound what it makes us allocate.
    if (c.frameLength > kALACMaxFrameLength)
        return kALAC_ParamError;

    release_buffers();
    // A frameLength of 4096 gives three buffers of 16384 bytes. Zero still allocates one sample,
    // so that a null pointer from calloc can only mean a lack of memory.
    uint64_t bytes = uint64_t{c.frameLength == 0 ? 1u : c.frameLength} * sizeof(int32_t);
    mMixBufferU = static_cast<int32_t*>(std::calloc(1, bytes));
    mMixBufferV = static_cast<int32_t*>(std::calloc(1, bytes));
    mPredictor = static_cast<int32_t*>(std::calloc(1, bytes));
    if (mMixBufferU == nullptr || mMixBufferV == nullptr || mPredictor == nullptr)
        return kALAC_MemFullError;
    // The 16-bit view holds two values per sample, exactly what a channel pair needs.
    mShiftBuffer = reinterpret_cast<uint16_t*>(mPredictor);
    return ALAC_noErr;
}

int32_t ALACDecoder::GetConfig(ALACSpecificConfig* config) const
{
    if (config == nullptr || mConfig.frameLength == 0)
        return kALAC_ParamError;
    *config = mConfig;
    return ALAC_noErr;
}

int32_t ALACDecoder::FillElement(BitBuffer* bits)
{
    uint32_t count = BitBufferReadSmall(bits, 4);
    // 15 announces another byte that extends the length: 15 followed by 10 gives 24 bytes, and
    // followed by 0 gives 14.
    if (count == 15)
        count += static_cast<uint32_t>(BitBufferReadSmall(bits, 8)) - 1;
    BitBufferAdvance(bits, count * 8);
    return bit_buffer_past_end(bits) ? kALAC_ParamError : ALAC_noErr;
}

int32_t ALACDecoder::DataStreamElement(BitBuffer* bits)
{
    BitBufferReadSmall(bits, 4);  // element instance tag
    uint32_t align = BitBufferReadOne(bits);
    uint32_t count = BitBufferReadSmall(bits, 8);
    // 255 adds a second byte, for up to 510 bytes. The alignment, if asked for, has to come before
    // the payload is skipped.
    if (count == 255)
        count += BitBufferReadSmall(bits, 8);
    if (align != 0)
        BitBufferByteAlign(bits, 0);
    BitBufferAdvance(bits, count * 8);
    return bit_buffer_past_end(bits) ? kALAC_ParamError : ALAC_noErr;
}

void ALACDecoder::zero_channels(uint8_t* sampleBuffer, uint32_t from, uint32_t numChannels, uint32_t numSamples) const
{
    uint32_t unit = 0;
    switch (mConfig.bitDepth) {
    case 16: unit = 2; break;
    case 24: unit = 3; break;
    case 32: unit = 4; break;
    default: return;  // 20-bit and other layouts are left as they are
    }
    // Samples are interleaved: for 24-bit stereo, channel 1 of frame 2 starts at byte (2*2+1)*3 =
    // 15.
    for (uint32_t ch = from; ch < numChannels; ++ch)
        for (uint32_t i = 0; i < numSamples; ++i)
            std::memset(sampleBuffer + (uint64_t{i} * numChannels + ch) * unit, 0, unit);
}

int32_t ALACDecoder::Decode(BitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples, uint32_t numChannels,
                            uint32_t* outNumSamples)
{
    if (bits == nullptr || sampleBuffer == nullptr || outNumSamples == nullptr || numChannels == 0)
        return kALAC_ParamError;
    // The buffers hold frameLength samples: no more can be decoded into them.
    if (mPredictor == nullptr || numSamples > mConfig.frameLength)
        return kALAC_ParamError;
    mActiveElements = 0;
    *outNumSamples = numSamples;
    // The caller's buffer holds this many frames.
    const uint32_t room = numSamples;
    uint32_t channelIndex = 0;
    int32_t status = ALAC_noErr;
    const uint32_t bitDepth = mConfig.bitDepth;

    while (status == ALAC_noErr) {
        // Success comes only from an end tag, a full set of channels or a pair that finds no room;
        // a packet that runs out before that is an error.
        if (bit_buffer_at_end(bits))
            return kALAC_ParamError;
        uint32_t tag = BitBufferReadSmall(bits, 3);
        bool element_failed = false;
        switch (tag) {
        case ID_SCE:
        case ID_LFE:
        case ID_CPE: {
            const bool pair = tag == ID_CPE;
            // A pair that finds only one free channel is not decoded: that channel is silenced
            // where the depth allows it, and the packet counts as done.
            if (pair && channelIndex + 2 > numChannels) {
                zero_channels(sampleBuffer, channelIndex, numChannels, numSamples);
                return ALAC_noErr;
            }
            uint32_t elementTag = BitBufferReadSmall(bits, 4);
            mActiveElements = static_cast<uint16_t>(mActiveElements | (1u << elementTag));
            if (BitBufferRead(bits, 12) != 0)
                return kALAC_ParamError;
            // The top bit marks a partial frame, the next two count the shifted bytes and the
            // lowest marks raw samples: binary 1010 is a partial frame with one shifted byte.
            uint32_t header = BitBufferReadSmall(bits, 4);
            uint32_t partialFrame = header >> 3;
            uint32_t bytesShifted = (header >> 1) & 3;
            if (bytesShifted == 3)
                return kALAC_ParamError;
            uint32_t escapeFlag = header & 1;
            if (partialFrame != 0) {
                // The 32-bit count is read in two halves, as a single read is meant for up to 16
                // bits. It replaces numSamples for later elements too, while `room` keeps the
                // caller's limit for any later count.
                uint32_t count = BitBufferRead(bits, 16) << 16;
                count |= BitBufferRead(bits, 16);
                if (count > mConfig.frameLength || count > room)
                    return kALAC_ParamError;
                numSamples = count;
                *outNumSamples = count;
            }
            const uint32_t shift = bytesShifted * 8;
            // A channel narrower than its shifted bytes leaves nothing to decode.
            if (bitDepth <= shift)
                return kALAC_ParamError;
            // A pair gets one more bit because the difference of two channels can need it: 24-bit
            // pairs with one shifted byte are decoded at 24 - 8 + 1 = 17 bits.
            uint32_t chanBits = bitDepth - shift + (pair ? 1 : 0);
            const auto n = static_cast<int32_t>(numSamples);
            int32_t mixBits = 0, mixRes = 0;

            if (escapeFlag == 0) {
                mixBits = BitBufferRead(bits, 8);
                mixRes = static_cast<int8_t>(BitBufferRead(bits, 8));
                ChannelHeader hu{}, hv{};
                read_channel_header(bits, &hu);
                if (pair)
                    read_channel_header(bits, &hv);
                if (pair && mixRes != 0 && mixBits > 31)
                    return kALAC_ParamError;
                // The low bytes split off the samples lie ahead of the coded residuals. This copy
                // remembers where they start while the main reader jumps over them; 4096 stereo
                // samples with one byte per channel are 65536 bits.
                BitBuffer shiftBits = *bits;
                if (bytesShifted != 0) {
                    uint64_t skip = uint64_t{shift} * numSamples * (pair ? 2 : 1);
                    if (!fits_in_packet(bits, skip))
                        return kALAC_ParamError;
                    BitBufferAdvance(bits, static_cast<uint32_t>(skip));
                }
                ChannelHeader* hs[2] = {&hu, &hv};
                int32_t* dest[2] = {mMixBufferU, mMixBufferV};
                for (int c = 0; c < (pair ? 2 : 1); ++c) {
                    ChannelHeader* h = hs[c];
                    AGParamRec ag{};
                    // pbFactor scales the cookie's pb in quarters, so 4 leaves it as it is.
                    set_ag_params(&ag, mConfig.mb, (mConfig.pb * h->pbFactor) / 4, mConfig.kb, numSamples,
                                  numSamples, mConfig.maxRun);
                    uint32_t used = 0;
                    status = dyn_decomp(&ag, bits, mPredictor, n, static_cast<int32_t>(chanBits), &used);
                    if (status != ALAC_noErr)
                        return status;
                    // A nonzero mode adds an in-place pass over the residuals before the pass that
                    // uses the coefficients.
                    if (h->mode != 0)
                        unpc_block(mPredictor, mPredictor, n, nullptr, 31, chanBits, 0);
                    unpc_block(mPredictor, dest[c], n, h->coefs, static_cast<int32_t>(h->num), chanBits, h->denShift);
                }
                // Must follow the loop: mShiftBuffer shares memory with mPredictor, so values read
                // earlier would be overwritten by the residuals. For a pair they alternate between
                // the two channels.
                if (bytesShifted != 0) {
                    uint32_t values = numSamples * (pair ? 2 : 1);
                    for (uint32_t i = 0; i < values; ++i)
                        mShiftBuffer[i] = static_cast<uint16_t>(BitBufferRead(&shiftBits, static_cast<uint8_t>(shift)));
                }
            } else {
                // Raw samples of a pair are stored at the plain bit depth, without the extra bit,
                // and mixRes stays 0 for the unmixing.
                uint32_t width = pair ? bitDepth : chanBits;
                uint64_t need = uint64_t{width} * numSamples * (pair ? 2 : 1);
                if (!fits_in_packet(bits, need))
                    return kALAC_ParamError;
                for (uint32_t i = 0; i < numSamples; ++i) {
                    mMixBufferU[i] = read_escaped(bits, width);
                    if (pair)
                        mMixBufferV[i] = read_escaped(bits, width);
                }
                // The shift buffer is not filled on this path, so the writers must take their
                // plain branch.
                bytesShifted = 0;
            }

            const auto bs = static_cast<int32_t>(bytesShifted);
            if (!pair) {
                switch (bitDepth) {
                case 16: {
                    auto* out16 = reinterpret_cast<int16_t*>(sampleBuffer) + channelIndex;
                    for (uint32_t i = 0; i < numSamples; ++i)
                        out16[uint64_t{i} * numChannels] = static_cast<int16_t>(mMixBufferU[i]);
                    break;
                }
                case 20:
                    copyPredictorTo20(mMixBufferU, sampleBuffer + channelIndex * 3, numChannels, n);
                    break;
                case 24:
                    if (bs != 0)
                        copyPredictorTo24Shift(mMixBufferU, mShiftBuffer, sampleBuffer + channelIndex * 3, numChannels,
                                               n, bs);
                    else
                        copyPredictorTo24(mMixBufferU, sampleBuffer + channelIndex * 3, numChannels, n);
                    break;
                case 32: {
                    auto* out32 = reinterpret_cast<int32_t*>(sampleBuffer) + channelIndex;
                    if (bs != 0)
                        copyPredictorTo32Shift(mMixBufferU, mShiftBuffer, out32, numChannels, n, bs);
                    else
                        copyPredictorTo32(mMixBufferU, out32, numChannels, n);
                    break;
                }
                default: break;
                }
                channelIndex += 1;
            } else {
                switch (bitDepth) {
                case 16:
                    unmix16(mMixBufferU, mMixBufferV, reinterpret_cast<int16_t*>(sampleBuffer) + channelIndex,
                            numChannels, n, mixBits, mixRes);
                    break;
                case 20:
                    unmix20(mMixBufferU, mMixBufferV, sampleBuffer + channelIndex * 3, numChannels, n, mixBits, mixRes);
                    break;
                case 24:
                    unmix24(mMixBufferU, mMixBufferV, sampleBuffer + channelIndex * 3, numChannels, n, mixBits, mixRes,
                            mShiftBuffer, bs);
                    break;
                case 32:
                    unmix32(mMixBufferU, mMixBufferV, reinterpret_cast<int32_t*>(sampleBuffer) + channelIndex,
                            numChannels, n, mixBits, mixRes, mShiftBuffer, bs);
                    break;
                default: break;
                }
                channelIndex += 2;
            }
            break;
        }
        case ID_CCE:
        case ID_PCE:
            status = kALAC_ParamError;
            element_failed = true;
            break;
        case ID_DSE:
            status = DataStreamElement(bits);
            element_failed = status != ALAC_noErr;
            break;
        case ID_FIL:
            status = FillElement(bits);
            element_failed = status != ALAC_noErr;
            break;
        case ID_END:
        default:
            BitBufferByteAlign(bits, 0);
            return ALAC_noErr;
        }
        // Channels that no element has reached are zeroed, while those already written stay.
        if (element_failed) {
            zero_channels(sampleBuffer, channelIndex, numChannels, numSamples);
            return status;
        }
        // An end tag is not required once every channel has been written.
        if (channelIndex >= numChannels)
            break;
    }
    return status;
}
