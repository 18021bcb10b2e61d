/*
 * Reads the tags of an MPEG audio stream and works out its sampling rate, bit rate, channels,
 * duration and whether its rate varies. mdp_mp3_read_metadata takes tags from the first source
 * that yields them, then lets read_properties start where an ID3v2 tag ended, or at 0. That step
 * tries a Xing or VBRI header, looks for two matching frame headers in a row and, lacking a usable
 * VBR header, compares the rates of the frames that follow. The steps share one mdp_mp3_state,
 * reached through context->format_state, so that pointer must be set before any of them runs;
 * audio_start in it is the moving search position.
 */
#include "library/metadata/mdp_mp3.h"

#include "library/metadata/mdp_apev2.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/byte_order.h"

#include <cstdio>
#include <cstring>

namespace {

// 999 stands where the standard forbids the index.
constexpr uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 999},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 999},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 999},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 999},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 999},          // MPEG-2/2.5 Layers II, III
};

constexpr uint16_t kSampleRates[3][4] = {
    {44100, 48000, 32000, 999},  // MPEG-1
    {22050, 24000, 16000, 999},  // MPEG-2
    {11025, 12000, 8000, 999},   // MPEG-2.5
};

enum { kVersion25 = 0, kVersionReserved = 1, kVersion2 = 2, kVersion1 = 3 };
enum { kLayerReserved = 0, kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };

// Behind the tags, this much non-audio data is searched for a frame.
constexpr int kSyncSearchLimit = 4464;
// Upper bound on the frame headers read when the rate has to be checked frame by frame.
constexpr int kVbrScanFrames = 98;

// These getters need the four header bytes and do not test the sync bits. For FF FB 90 64 they
// give version 3 (MPEG-1), layer 1 (Layer III), bit rate index 9 (128 kbit/s), sample rate index 0
// (44100), padding 0 and channel mode 1, which counts as two channels.
int version_of(const unsigned char* h) { return (h[1] >> 3) & 3; }
int layer_of(const unsigned char* h) { return (h[1] >> 1) & 3; }
int bit_rate_index(const unsigned char* h) { return h[2] >> 4; }
int sample_rate_index(const unsigned char* h) { return (h[2] >> 2) & 3; }
int padding_of(const unsigned char* h) { return (h[2] >> 1) & 1; }
int channel_mode(const unsigned char* h) { return h[3] >> 6; }

// kbit/s; 0 for a reserved version or layer, which have no table.
uint32_t bit_rate_of(const unsigned char* h)
{
    int version = version_of(h), layer = layer_of(h);
    // Must come before the table choice, whose else branches would otherwise take a reserved value
    // for a real version or layer.
    if (version == kVersionReserved || layer == kLayerReserved)
        return 0;
    int table;
    if (version == kVersion1)
        table = layer == kLayer1 ? 0 : layer == kLayer2 ? 1 : 2;
    else
        table = layer == kLayer1 ? 3 : 4;
    return kBitRates[table][bit_rate_index(h)];
}

uint32_t sample_rate_of(const unsigned char* h)
{
    switch (version_of(h)) {
    case kVersion1: return kSampleRates[0][sample_rate_index(h)];
    case kVersion2: return kSampleRates[1][sample_rate_index(h)];
    case kVersion25: return kSampleRates[2][sample_rate_index(h)];
    default: return 0;
    }
}

// Where Xing and VBRI headers stand: behind the frame header and side information.
uint32_t vbr_header_offset(const unsigned char* h)
{
    // Mode 3 is a single channel, which has less side information. The tag is thus expected at
    // byte 36 or, in mono, 21 for MPEG-1, and at 21 or 13 for the other versions.
    bool mono = channel_mode(h) == 3;
    if (version_of(h) == kVersion1)
        return mono ? 4 + 17 : 4 + 32;
    return mono ? 4 + 9 : 4 + 17;
}

mdp_mp3_state* state_of(mdp_parse_context* context) { return static_cast<mdp_mp3_state*>(context->format_state); }

// Where a Xing or VBRI header (`tag`, at least `need` bytes) stands in the
// `length` bytes read of a frame; 0 when it is not there.
uint64_t vbr_tag_at(const unsigned char* bytes, uint32_t length, const char* tag, uint64_t need)
{
    const uint64_t p = vbr_header_offset(bytes);
    // The offset is at least 13, so 0 is free to mean "not found". The length test stands first to
    // keep memcmp inside the bytes read.
    return p + need <= length && std::memcmp(bytes + p, tag, 4) == 0 ? p : 0;
}

void keep_vbr(mdp_mp3_state* state, uint32_t frames, uint32_t byte_count, uint16_t marker)
{
    state->vbr_frames = static_cast<int32_t>(frames);
    state->vbr_bytes = byte_count;
    state->vbr_marker = marker;
}

// All or nothing: a short read counts as a failure. *failure is written only when false is
// returned.
bool read_at(mdp_parse_context* context, int64_t position, unsigned char* buffer, size_t count, int* failure)
{
    if (mdp_stream_fseek(context->stream, position, SEEK_SET) != 0) {
        *failure = MDP_RESULT_FAILURE;  // beyond the end
        return false;
    }
    if (mdp_stream_fread(buffer, 1, count, context->stream) != count) {
        *failure = MDP_RESULT_FAILURE;
        return false;
    }
    return true;
}

// Walks from audio_start to the next byte pair that looks like a frame sync,
// passing over further ID3v2 tags. true with audio_start there.
bool find_sync(mdp_parse_context* context)
{
    mdp_mp3_state* state = state_of(context);
    int64_t position = state->audio_start;
    // Counts bytes passed since the start of this call or the last ID3v2 tag, so each new call
    // begins with a full allowance.
    int counted = 0;
    unsigned char block[150];
    for (;;) {
        if (mdp_stream_fseek(context->stream, position, SEEK_SET) != 0)
            return false;
        size_t n = mdp_stream_fread(block, 1, sizeof block, context->stream);
        if (n < 2)
            return false;
        bool restarted = false;
        for (size_t i = 0; i + 1 < n; ++i) {
            // The bounds on i keep the whole ten-byte tag header inside the block before its size
            // is read.
            if (i <= 140 && i + 10 <= n && std::memcmp(block + i, "ID3", 3) == 0 && block[i + 3] < 5 &&
                block[i + 4] == 0) {
                // The size is four groups of seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257. The
                // tag's own ten header bytes are not in it, so the position moves by 267 plus i.
                uint32_t size = static_cast<uint32_t>(block[i + 6] & 0x7F) << 21 |
                                static_cast<uint32_t>(block[i + 7] & 0x7F) << 14 |
                                static_cast<uint32_t>(block[i + 8] & 0x7F) << 7 | (block[i + 9] & 0x7F);
                position += static_cast<int64_t>(i) + size + 10;
                counted = 0;
                restarted = true;
                break;
            }
            if (block[i] == 0xFF) {
                if ((block[i + 1] & 0xE0) == 0xE0) {
                    state->audio_start = position + static_cast<int64_t>(i);
                    return true;
                }
                // The limit is tested only at an 0xFF that starts no sync; a sync met first is
                // accepted whatever the count.
                if (counted > kSyncSearchLimit)
                    return false;
            }
            ++counted;
        }
        // Steps back one byte so that a sync pair split between two blocks is seen whole in the
        // next one. After a tag the position is already set.
        if (!restarted)
            position += static_cast<int64_t>(n) - 1;
    }
}

// Follows the frame lengths from `position` and stops at the first rate that differs from
// first_header's. Running out of file or meeting a reserved header leaves the stream marked as
// constant rate.
void scan_for_variable_rate(mdp_parse_context* context, int64_t position)
{
    mdp_mp3_state* state = state_of(context);
    mdp_audio_metadata* audio = context->metadata;
    const uint32_t first_rate = bit_rate_of(state->first_header);
    audio->vbr = 0;
    for (int i = 0; i < kVbrScanFrames; ++i) {
        unsigned char h[4];
        int failure;
        if (!read_at(context, position, h, sizeof h, &failure))
            return;
        // A reserved version or layer has no table: nothing more to learn.
        if (version_of(h) == kVersionReserved || layer_of(h) == kLayerReserved)
            return;
        if (bit_rate_of(h) != first_rate) {
            audio->vbr = 1;
            // A marker set earlier, such as the one for a Xing table with gaps, is kept.
            if (state->vbr_marker == MDP_MP3_VBR_NONE)
                state->vbr_marker = MDP_MP3_VBR_SCANNED;
            return;
        }
        position += mdp_mp3_frame_length(h);
    }
}

}  // namespace

// Frame length in bytes, header included, or 0 for a reserved version or layer. Layer III at 128
// kbit/s and 44100 Hz gives 144000 * 128 / 44100 = 417, or 418 with padding.
uint32_t mdp_mp3_frame_length(const unsigned char h[4])
{
    uint32_t rate = bit_rate_of(h);
    uint32_t sample_rate = sample_rate_of(h);
    // Bit rate index 0 also gives rate 0 but passes this test, and its length is then just the
    // padding. The callers here turn that index away before they use a length.
    if (rate == 0 && (version_of(h) == kVersionReserved || layer_of(h) == kLayerReserved))
        return 0;
    if (sample_rate == 0)
        return 0;
    uint32_t padding = static_cast<uint32_t>(padding_of(h));
    uint32_t length;
    switch (layer_of(h)) {
    case kLayer1: length = (12000 * rate / sample_rate + padding) * 4; break;
    case kLayer3:
        // A Layer III frame of the lower versions holds 576 samples instead of 1152, hence half
        // the factor.
        length = version_of(h) == kVersion1 ? 144000 * rate / sample_rate + padding : 72000 * rate / sample_rate + padding;
        break;
    default: length = 144000 * rate / sample_rate + padding; break;
    }
    return static_cast<uint16_t>(length);
}

// Returns the offset just behind the fields, counted from the frame's start, or 0 if there is no
// tag or a field is cut off. The state is written only after every field has passed its bounds
// check.
uint64_t mdp_mp3_read_xing_header(mdp_parse_context* context, const unsigned char* bytes, uint32_t length)
{
    // Every field is taken only from the bytes that were read.
    uint64_t p = vbr_tag_at(bytes, length, "Xing", 8);
    if (p == 0)
        return 0;
    uint32_t flags = be32(bytes + p + 4);
    p += 8;
    uint32_t frames = 0;
    uint32_t byte_count = 0;
    uint16_t marker = MDP_MP3_VBR_XING;
    // The fields are optional but in fixed order, so p moves only past those present. In MPEG-1
    // stereo with all three, the flags are at 40, frames at 44, bytes at 48, the table at 52, and
    // 152 is returned.
    if (flags & 0x1) {
        if (p + 4 > length)
            return 0;
        frames = be32(bytes + p);
        p += 4;
    }
    if (flags & 0x2) {
        if (p + 4 > length)
            return 0;
        byte_count = be32(bytes + p);
        p += 4;
    }
    if (flags & 0x4) {
        if (p + 100 > length)
            return 0;
        // A table of contents with a gap says little about the rate: scan instead.
        for (int i = 2; i <= 90; ++i)
            if (bytes[p + i] == 0)
                marker = MDP_MP3_VBR_SCANNED;
        p += 100;
    }
    keep_vbr(state_of(context), frames, byte_count, marker);
    return p;
}

// Same contract as the Xing reader, except that the result may lie beyond `length`, because the
// table's size is computed and its bytes are not read. The caller checks the result against the
// file size.
uint64_t mdp_mp3_read_vbri_header(mdp_parse_context* context, const unsigned char* bytes, uint32_t length)
{
    const uint64_t p = vbr_tag_at(bytes, length, "VBRI", 26);
    if (p == 0)
        return 0;
    // Held in 64 bits because the product of two 16-bit values can exceed an int.
    const uint64_t entries = be16(bytes + p + 18);
    const uint64_t entry_size = be16(bytes + p + 22);
    keep_vbr(state_of(context), be32(bytes + p + 14), be32(bytes + p + 10), MDP_MP3_VBR_VBRI);
    return p + 26 + entries * entry_size;
}

// Expects the stream to stand at audio_start. On success both move behind the header; otherwise
// the stream goes back to where it was and the VBR fields keep their old values.
int mdp_mp3_read_vbr_header(mdp_parse_context* context)
{
    mdp_mp3_state* state = state_of(context);
    mdp_audio_metadata* audio = context->metadata;
    const int64_t start = mdp_stream_ftell(context->stream);
    unsigned char bytes[400];
    size_t n = mdp_stream_fread(bytes, 1, sizeof bytes, context->stream);
    if (n < 4 || version_of(bytes) == kVersionReserved) {
        mdp_stream_fseek(context->stream, start, SEEK_SET);
        return MDP_RESULT_NOTHING;
    }
    // Saved because the readers store their values before the file size test below can reject the
    // header.
    const uint16_t saved_marker = state->vbr_marker;
    const int32_t saved_frames = state->vbr_frames;
    const uint32_t saved_bytes = state->vbr_bytes;
    uint64_t occupied = mdp_mp3_read_xing_header(context, bytes, static_cast<uint32_t>(n));
    if (occupied == 0)
        occupied = mdp_mp3_read_vbri_header(context, bytes, static_cast<uint32_t>(n));
    // A header that reaches past the file is damage.
    if (occupied == 0 || static_cast<uint64_t>(state->audio_start) + occupied > audio->file_size) {
        state->vbr_marker = saved_marker;
        state->vbr_frames = saved_frames;
        state->vbr_bytes = saved_bytes;
        mdp_stream_fseek(context->stream, start, SEEK_SET);
        return MDP_RESULT_NOTHING;
    }
    uint32_t sample_rate = sample_rate_of(bytes);
    state->vbr_sampling_rate = static_cast<uint16_t>(sample_rate);
    // 64 bits are needed, as 1152 samples a frame pass 32 bits after about 3.7 million frames.
    // 10000 frames at 44100 Hz are 11520000 samples, 261 whole seconds.
    uint64_t samples = static_cast<uint64_t>(static_cast<uint32_t>(state->vbr_frames)) * (sample_rate < 32000 ? 576 : 1152);
    state->vbr_time = sample_rate != 0 ? static_cast<uint32_t>(samples / sample_rate) : 0;
    audio->sampling_rate = sample_rate;
    audio->total_time = state->vbr_time;
    audio->frames = static_cast<uint32_t>(state->vbr_frames);
    state->audio_start += static_cast<int64_t>(occupied);
    mdp_stream_fseek(context->stream, start + static_cast<int64_t>(occupied), SEEK_SET);
    return MDP_RESULT_SUCCESS;
}

// Confirms the frame at audio_start by the header that must follow it. MDP_RESULT_NOTHING means a
// false sync, and the caller may search on; a negative result means the file ended or could not be
// read. The record is filled only on success.
int mdp_mp3_get_frame_info(mdp_parse_context* context)
{
    mdp_mp3_state* state = state_of(context);
    mdp_audio_metadata* audio = context->metadata;
    unsigned char h[4];
    int failure = MDP_RESULT_FAILURE;
    for (;;) {
        if (!read_at(context, state->audio_start, h, sizeof h, &failure))
            return failure;
        if (layer_of(h) != kLayerReserved && sample_rate_index(h) != 3)
            break;
        // Moves to the next 0xFF in the four bytes, or past them all. FF E0 FF FB has a reserved
        // layer, so the skip is 2 and the next read starts at FF FB.
        int skip = h[1] == 0xFF ? 1 : h[2] == 0xFF ? 2 : h[3] == 0xFF ? 3 : 4;
        state->audio_start += skip;
    }
    if (version_of(h) == kVersionReserved || bit_rate_index(h) == 0)
        return MDP_RESULT_NOTHING;
    const uint32_t first_length = mdp_mp3_frame_length(h);
    unsigned char next[4];
    if (!read_at(context, state->audio_start + first_length, next, sizeof next, &failure))
        return failure;
    // Version, layer and sampling rate must agree between the two frames. The bit rate may differ,
    // since a variable-rate stream changes it, but has to be one of the table's real entries.
    if (layer_of(next) == kLayerReserved || sample_rate_index(next) == 3 || version_of(next) != version_of(h) ||
        layer_of(next) != layer_of(h) || sample_rate_index(next) != sample_rate_index(h) || bit_rate_index(next) < 1 ||
        bit_rate_index(next) > 14)
        return MDP_RESULT_NOTHING;
    std::memcpy(state->first_header, h, sizeof h);
    audio->sampling_rate = sample_rate_of(h);
    audio->bit_rate = bit_rate_of(h) * 1000;
    audio->channels = channel_mode(next) == 3 ? 1 : 2;
    // Leaves the stream at the third frame, which is where read_properties starts the rate scan.
    mdp_stream_fseek(context->stream, state->audio_start + first_length + mdp_mp3_frame_length(next), SEEK_SET);
    return MDP_RESULT_SUCCESS;
}

namespace {

// The first frame behind the tags and the properties it gives; the frame
// search's result.
int read_properties(mdp_parse_context* context, int64_t tag_end)
{
    mdp_mp3_state* state = state_of(context);
    mdp_audio_metadata* audio = context->metadata;
    if (mdp_stream_fseek(context->stream, tag_end, SEEK_SET) != 0)
        return MDP_RESULT_IO_ERROR;
    state->audio_start = tag_end;
    // The result is not needed: without a header the VBR fields stay zero and the steps below do
    // without them.
    mdp_mp3_read_vbr_header(context);
    int found;
    for (;;) {
        if (!find_sync(context))
            return MDP_RESULT_NOTHING;
        found = mdp_mp3_get_frame_info(context);
        if (found != MDP_RESULT_NOTHING)
            break;
        // Steps off the rejected sync; otherwise find_sync would return the same position forever.
        state->audio_start += 1;
    }
    if (found != MDP_RESULT_SUCCESS)
        return found;
    if (state->vbr_marker == MDP_MP3_VBR_XING || state->vbr_marker == MDP_MP3_VBR_VBRI) {
        audio->vbr = 1;
    } else {
        scan_for_variable_rate(context, mdp_stream_ftell(context->stream));
    }
    // The first frame's rate says little of a variable-rate stream: a header
    // that counts the stream's bytes and frames gives its average.
    const uint32_t spf = state->vbr_sampling_rate < 32000 ? 576 : 1152;
    // For example 4000000 bytes in 10000 frames at 44100 Hz give 32000000 * 44100 / 11520000 =
    // 122500 bit/s. The test for a positive count also keeps out counts that turned negative in
    // the signed field.
    if (state->vbr_bytes != 0 && state->vbr_frames > 0 && state->vbr_sampling_rate != 0)
        audio->bit_rate = static_cast<uint32_t>(static_cast<uint64_t>(state->vbr_bytes) * 8 * state->vbr_sampling_rate /
                                                (static_cast<uint64_t>(static_cast<uint32_t>(state->vbr_frames)) * spf));
    // Must follow the average above, as it divides by the final bit rate. 4800000 bytes at 128000
    // bit/s give 300 seconds; tags count as audio here. 0xFFFFFFFF stands for an unknown time.
    if (audio->frames == 0 || audio->total_time == 0)
        audio->total_time = audio->bit_rate != 0
                                ? static_cast<uint32_t>(static_cast<uint64_t>(audio->file_size) * 8 / audio->bit_rate)
                                : 0xFFFFFFFFu;
    return MDP_RESULT_SUCCESS;
}

}  // namespace

// The result speaks mainly for the tags: MDP_RESULT_SUCCESS needs a tag, and properties read
// without one are in the record but do not raise it.
int mdp_mp3_read_metadata(mdp_parse_context* context, int type)
{
    mdp_mp3_state state = {};
    mdp_id3v2_state id3 = {};
    context->format_state = &state;
    context->id3v2_state = &id3;

    // One tag source: ID3v2 at the start, else APE at the end, else ID3v1.
    int result = MDP_RESULT_NOTHING;
    int64_t tag_end = 0;
    int r = mdp_stream_fseek(context->stream, 0, SEEK_SET) == 0 ? mdp_id3_read_v2tag(context) : MDP_RESULT_IO_ERROR;
    // Only 2 counts as a tag read; any other value, errors included, goes on to the next source.
    if (r == 2) {
        result = MDP_RESULT_SUCCESS;
        tag_end = id3.tag_size;
    } else {
        r = mdp_apev2_read_tag(context);
        if (r == MDP_RESULT_SUCCESS) {
            result = MDP_RESULT_SUCCESS;
        } else {
            r = mdp_id3_read_v1tag(context);
            if (r == MDP_RESULT_SUCCESS)
                result = MDP_RESULT_SUCCESS;
            else if (r < 0)
                result = MDP_RESULT_FAILURE;
        }
    }
    if (context->flags & MDP_READ_PROPERTIES) {
        int found = read_properties(context, tag_end);
        // A failed frame search is reported only if no tag was read, so a tagged file with
        // unreadable audio still succeeds.
        if (result != MDP_RESULT_SUCCESS && found < 0)
            result = found;
    }
    // Both states live on this function's stack, so the context must not keep pointers to them
    // after the return.
    context->format_state = nullptr;
    context->id3v2_state = nullptr;
    return result;
}
