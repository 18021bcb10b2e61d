/*
 * Recognises an MPEG layer II or III stream from 64 KiB chunks, then delivers it one whole frame
 * at a time. is_mpeg_audio runs first: it feeds chunks to check_mpeg_audio_buff until a first
 * frame is confirmed and the frames behind it are measured, and leaves the result in
 * init->mpeg_probe. The open behind SOC_MP23_DMX consumes that record and fails without it, so
 * each open needs a probe before it. Both halves share the header parser and the sync search, and
 * both keep a window of unread bytes (pos, left) that moves to the front of the buffer before more
 * is read.
 */
#include "common_api/cdk/src/container/audio/mp23_dmx.h"

#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "system/base/byte_order.h"

#include <climits>
#include <cstring>

namespace {

// At 64 KiB a read the probe gives up after about 64 MiB; a stream still undecided then counts as
// not MPEG audio.
constexpr int kMaxProbeReads = 1025;
constexpr int kFramesToCheck = 20;
// Keeps read_vbr_header inside the data for short frames: below MPEG-1 its last field ends at byte
// 21 + 18 = 39. MPEG-1 needs up to 36 + 18 = 54, but its frames are at least 96 bytes and are held
// whole by then.
constexpr int kMinFirstFrameBytes = 53;
// Bitrate, padding and channel mode are in neither mask, as they may change between frames of one
// stream.
constexpr uint32_t kProbeMask = 0x1E0D03;   // version, layer, rate index, private bit, emphasis
constexpr uint32_t kFrameMask = 0x1E0C00;   // version, layer, rate index

constexpr int kBitratesV1L2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kBitratesV1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kRates[4][3] = {
    {11025, 12000, 8000},   // MPEG 2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

struct FrameHeader {
    bool valid = false;
    int version = 0;     // 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
    int layer = 0;       // 2 or 3
    int bitrate = 0;     // bit/s
    int sample_rate = 0;
    int channels = 0;
    int length = 0;      // bytes
    uint32_t bits = 0;   // bytes 1..3
};

// Decodes a four-byte header; the caller makes sure that four bytes are there. FF FB 90 00 gives
// MPEG-1, layer III, 128000 bit/s and 44100 Hz, so the length is 144 * 128000 / 44100 = 417 bytes
// without padding.
FrameHeader parse_header(const uint8_t* p)
{
    FrameHeader h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return h;
    int version = (p[1] >> 3) & 3;
    int layer_bits = (p[1] >> 1) & 3;
    int br_index = p[2] >> 4;
    int rate_index = (p[2] >> 2) & 3;
    // Reserved versions and rates have a 0 or no entry in kRates, so they must go before the
    // divisions below. Bitrate index 0 (free format) names no bitrate, so no length could be
    // computed from it.
    if (version == 1 || (layer_bits != 1 && layer_bits != 2) || br_index == 0 || br_index == 15 || rate_index == 3)
        return h;
    h.version = version;
    h.layer = layer_bits == 1 ? 3 : 2;
    const int* table = version == 3 ? (h.layer == 2 ? kBitratesV1L2 : kBitratesV1L3) : kBitratesV2;
    h.bitrate = table[br_index] * 1000;
    h.sample_rate = kRates[version][rate_index];
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    int padding = (p[2] >> 1) & 1;
    if (h.layer == 3) {
        int factor = version == 3 ? 144 : 72;
        h.length = factor * h.bitrate / h.sample_rate + padding;
    } else {
        // MPEG 2.5 layer II frames are sized by the MPEG-2 rate of the same index.
        int rate = version == 0 ? kRates[2][rate_index] : h.sample_rate;
        h.length = 144 * h.bitrate / rate + padding;
    }
    h.bits = static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    h.valid = true;
    return h;
}

// Index of the first sync (0xFF then three set bits) in [from, from + n - 1), or -1.
int find_sync(const uint8_t* buf, int from, int n)
{
    // A sync takes two bytes, so a 0xFF in the last place is not reported; the callers keep it for
    // the next chunk.
    for (int i = from; i + 1 < from + n; ++i)
        if (buf[i] == 0xFF && (buf[i + 1] & 0xE0) == 0xE0)
            return i;
    return -1;
}

// The three counters move together, which keeps stream_pos the file position of buffer[pos];
// first_frame_pos is taken from it.
void skip_bytes(MpegAudioProbe* p, int n)
{
    p->pos += n;
    p->left -= n;
    p->stream_pos += n;
}

// No sync in what is left: keep a trailing 0xFF for the next chunk.
void carry_tail(MpegAudioProbe* p)
{
    if (p->left > 0 && p->buffer[p->pos + p->left - 1] == 0xFF)
        skip_bytes(p, p->left - 1);
    else
        skip_bytes(p, p->left);
}

void read_vbr_header(MpegAudioProbe* p, const FrameHeader& h)
{
    p->vbr_frames = 0;
    p->vbr_duration = 0;
    // The VBR header lies behind the 4 header bytes and the layer III side information: 4 + 32 for
    // MPEG-1 stereo, 4 + 17 for MPEG-1 mono or lower-rate stereo, 4 + 9 for lower-rate mono.
    int side = h.version == 3 ? (h.channels == 1 ? 21 : 36) : (h.channels == 1 ? 13 : 21);
    const uint8_t* v = p->buffer + p->pos + side;
    uint32_t frames = 0;
    // Bit 0 of the Xing flags says that a frame count is present; without it the header is
    // ignored.
    if (std::memcmp(v, "Xing", 4) == 0 && (be32(v + 4) & 1))
        frames = be32(v + 8);
    else if (std::memcmp(v, "VBRI", 4) == 0)
        frames = be32(v + 14);
    if (frames == 0)
        return;
    p->vbr_frames = frames;
    p->vbr_samples_per_frame = h.version == 3 ? 1152 : 576;
    p->vbr_sample_rate = h.sample_rate;
    // Frames times samples per frame can exceed 32 bits.
    uint64_t seconds = static_cast<uint64_t>(p->vbr_samples_per_frame) * frames / static_cast<uint64_t>(h.sample_rate);
    // The duration is cut to whole seconds: 10000 frames of 1152 samples at 44100 Hz last 261.2 s
    // and give 261000 ms.
    uint64_t ms = seconds * 1000;
    p->vbr_duration = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Turns the counts into the final bitrate and duration. A VBR header's frame count comes first,
// then the average of the checked frames if their bitrate varied, else the first frame's bitrate.
void finish(MpegAudioProbe* p)
{
    p->audio_bytes = p->stream_end - p->first_frame_pos;
    if (p->audio_bytes < 0)
        p->audio_bytes = 0;
    int64_t avg = p->frame_count > 0 ? p->bitrate_sum / p->frame_count : p->first_bitrate;
    bool vbr_header = p->vbr_frames != 0;
    if (p->bitrate_varies || vbr_header) {
        p->bitrate_varies = 1;
        int64_t br = avg;
        if (vbr_header) {
            int64_t per_frame = p->audio_bytes / p->vbr_frames;
            int64_t bytes_per_sample = p->vbr_samples_per_frame / 8;
            // Bytes per frame times frames per second, times 8: 417 bytes a frame at 44100 Hz with
            // 1152 samples give 417 * 44100 / 144 = 127706 bit/s.
            br = bytes_per_sample > 0 ? per_frame * p->vbr_sample_rate / bytes_per_sample : 0;
            if (br == 0)
                br = avg;
        }
        p->bitrate = br > INT_MAX ? INT_MAX : static_cast<int>(br);
    } else {
        p->bitrate = p->first_bitrate;
    }
    if (p->vbr_duration != 0) {
        p->duration = p->vbr_duration;
    } else if (p->bitrate > 0) {
        int64_t bits = p->audio_bytes * 8;
        // Whole seconds and the rest are converted apart to keep the products small: 1000000 bytes
        // at 128000 bit/s give 62 s and 64000 bits over, so 62500 ms.
        int64_t ms = (bits / p->bitrate) * 1000 + ((bits % p->bitrate) * 1000) / p->bitrate;
        p->duration = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    } else {
        p->duration = 0;
    }
}

// Looks for a frame whose successor starts exactly at its end with a matching header, because a
// lone sync pattern also turns up in other data. Returns 2 when found, 0 to wait for more data and
// -1 when the final data holds none.
int check_first_frame(MpegAudioProbe* p, int final)
{
    for (;;) {
        int at = find_sync(p->buffer, p->pos, p->left);
        if (at < 0) {
            carry_tail(p);
            return final ? -1 : 0;
        }
        skip_bytes(p, at - p->pos);
        if (p->left < 4)
            return final ? -1 : 0;
        const uint8_t* b = p->buffer + p->pos;
        FrameHeader h = parse_header(b);
        if (!h.valid) {
            skip_bytes(p, 1);
            continue;
        }
        // Waiting consumes nothing, so the next pass starts again at this same sync. The 4 extra
        // bytes are the next frame's header.
        if (p->left < kMinFirstFrameBytes || p->left < h.length + 4) {
            if (!final)
                return 0;
            skip_bytes(p, 1);  // cannot be confirmed: not a frame
            continue;
        }
        read_vbr_header(p, h);
        FrameHeader next = parse_header(b + h.length);
        if (!next.valid || (next.bits & kProbeMask) != (h.bits & kProbeMask)) {
            // The VBR fields were read before the frame was confirmed, so a false sync must not
            // leave them behind.
            p->vbr_frames = 0;
            p->vbr_duration = 0;
            skip_bytes(p, 1);
            continue;
        }
        p->layer = h.layer;
        p->channels = h.channels;
        p->sample_rate = h.sample_rate;
        p->header = 0xFF000000u | h.bits;
        p->first_frame_pos = p->stream_pos;
        p->first_bitrate = h.bitrate;
        p->last_bitrate = h.bitrate;
        p->found_first = 1;
        p->countdown = kFramesToCheck;
        skip_bytes(p, h.length);
        return 2;  // go on with the following frames
    }
}

// Measures the frames behind the confirmed first one. Running out of final data is a success here,
// since the stream is already known to be MPEG audio; finish then works with what was counted.
int check_following_frames(MpegAudioProbe* p, int final)
{
    int rejected = 0;
    for (;;) {
        int at = find_sync(p->buffer, p->pos, p->left);
        if (at < 0) {
            carry_tail(p);
            if (final) {
                finish(p);
                return 1;
            }
            return 0;
        }
        skip_bytes(p, at - p->pos);
        if (p->left < 4) {
            if (final) {
                finish(p);
                return 1;
            }
            return 0;
        }
        FrameHeader h = parse_header(p->buffer + p->pos);
        if (!h.valid || h.channels != p->channels || h.sample_rate != p->sample_rate || h.layer != p->layer) {
            ++rejected;
            skip_bytes(p, 1);
            continue;
        }
        if (p->left < h.length + 4) {
            if (final) {
                finish(p);
                return 1;
            }
            return 0;
        }
        // After more than two rejected syncs in a pass its frames no longer count down, so damaged
        // stretches make the probe look further. The count of rejects starts anew with each pass,
        // and the bitrates are summed either way.
        if (rejected <= 2)
            --p->countdown;
        p->bitrate_sum += h.bitrate;
        // The comparison starts with the second following frame; the first frame's own bitrate is
        // not held against them.
        if (p->frame_count > 0 && h.bitrate != p->last_bitrate)
            p->bitrate_varies = 1;
        p->last_bitrate = h.bitrate;
        ++p->frame_count;
        skip_bytes(p, h.length);
        if (p->countdown <= 0) {
            finish(p);
            return 1;
        }
    }
}

// ---- Demuxer --------------------------------------------------------------------
struct Mp23Context {
    FILE* file;
    const AudioDmxCallbacks* cb;
    uint8_t* buffer;
    // The unread window is buffer[pos] to buffer[pos + left - 1].
    int pos;
    int frame_start;
    int left;
    uint32_t first_header;
    uint32_t last_header;
    int last_length;
    uint32_t duration;
    int layer;
    int sample_rate;
    int channels;
    int bitrate;
    int64_t first_frame_pos;
    int samples_per_frame;
    int current_time;
    // Samples up to the end of the last delivered frame, or the target after a seek; a relative
    // seek starts from here.
    int64_t sample_counter;
    int64_t stream_end;
    int64_t audio_bytes;
    // File position behind the last byte in the buffer, not that of the next frame.
    int64_t read_pos;
};

// Also serves a failed open, where the buffer may still be null.
void release(Mp23Context* c)
{
    const AudioDmxCallbacks* cb = c->cb;
    if (c->buffer != nullptr)
        cb->free_fn(c->buffer);
    if (c->file != nullptr)
        cb->fclose_fn(c->file);
    cb->free_fn(c);
}

// Moves what is left to the front and reads up to 64 KiB behind it, never
// beyond the stream end. Returns the bytes read.
int refill(Mp23Context* c)
{
    if (c->left > 0 && c->pos > 0)
        c->cb->memmove_fn(c->buffer, c->buffer + c->pos, static_cast<size_t>(c->left));
    c->pos = 0;
    int64_t room = MPEG_PROBE_BUFFER - c->left;
    int64_t want = MPEG_PROBE_READ;
    if (want > room)
        want = room;
    // Stopping at stream_end keeps a trailing APE tag from being searched for frames.
    if (want > c->stream_end - c->read_pos)
        want = c->stream_end - c->read_pos;
    if (want <= 0)
        return 0;
    size_t got = c->cb->fread_fn(c->buffer + c->left, 1, static_cast<size_t>(want), c->file);
    c->left += static_cast<int>(got);
    c->read_pos += static_cast<int64_t>(got);
    return static_cast<int>(got);
}

int open_mp23(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    if (handle == nullptr || init == nullptr || info == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    *handle = nullptr;
    MpegAudioProbe* probe = init->mpeg_probe;
    // The record is taken out of init and freed before anything else can fail, so a failed open
    // leaves no dangling pointer and a retry needs a new probe.
    init->mpeg_probe = nullptr;
    if (probe == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    const AudioDmxCallbacks* cb = &init->cb;
    MpegAudioProbe p = *probe;
    cb->free_fn(probe->buffer);
    cb->free_fn(probe);
    if (p.sample_rate == 0 || p.channels == 0 || p.bitrate == 0)
        return AUDIO_DMX_END_OF_FILE;
    int refused = 0;
    auto* c = dmx_context_open<Mp23Context>(cb, init->path, &refused);
    if (c == nullptr)
        return refused;
    c->buffer = static_cast<uint8_t*>(cb->malloc_fn(MPEG_PROBE_BUFFER));
    if (c->buffer == nullptr || cb->fseek64_fn(c->file, p.first_frame_pos, SEEK_SET) != 0) {
        release(c);
        return AUDIO_DMX_END_OF_FILE;
    }
    c->first_header = p.header;
    c->last_header = p.header;
    c->duration = p.duration;
    c->layer = p.layer;
    c->sample_rate = p.sample_rate;
    c->channels = p.channels;
    c->bitrate = p.bitrate;
    c->first_frame_pos = p.first_frame_pos;
    c->stream_end = p.stream_end;
    c->audio_bytes = p.audio_bytes;
    // Layer III below 32000 Hz is MPEG-2 or 2.5, whose frames hold half the samples.
    c->samples_per_frame = (p.layer == 3 && p.sample_rate < 32000) ? 576 : 1152;
    c->read_pos = p.first_frame_pos;
    c->sample_counter = 0;

    info->file_size = p.stream_end > INT_MAX ? INT_MAX : static_cast<int>(p.stream_end);
    info->duration = p.duration > INT_MAX ? INT_MAX : static_cast<int>(p.duration);
    info->sample_rate = p.sample_rate;
    info->bits_per_sample = 16;
    info->channels = p.channels;
    info->codec_tag = p.layer == 2 ? CDK_TAG_MP2 : CDK_TAG_MP3;
    info->bitrate = p.bitrate;
    info->vbr = p.bitrate_varies;
    *handle = c;
    return 0;
}

int next_frame(Mp23Context* c, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    for (;;) {
        if (c->left < 4) {
            refill(c);
            if (c->left < 4)
                return AUDIO_DMX_END_OF_FILE;
        }
        int at = find_sync(c->buffer, c->pos, c->left);
        if (at < 0) {
            // A last 0xFF may be the first half of a sync split between two reads.
            bool keep_ff = c->buffer[c->pos + c->left - 1] == 0xFF;
            c->pos += c->left - (keep_ff ? 1 : 0);
            c->left = keep_ff ? 1 : 0;
            if (refill(c) == 0)
                return AUDIO_DMX_END_OF_FILE;
            continue;
        }
        c->left -= at - c->pos;
        c->pos = at;
        if (c->left < 4) {
            if (refill(c) == 0)
                return AUDIO_DMX_END_OF_FILE;
            continue;
        }
        FrameHeader h = parse_header(c->buffer + c->pos);
        if (!h.valid || (h.bits & kFrameMask) != (c->first_header & kFrameMask) || h.length <= 0) {
            ++c->pos;
            --c->left;
            continue;
        }
        if (c->left < h.length) {
            int lacking = h.length - c->left;
            // One refill is enough: a frame has at most 144 * 384000 / 32000 + 1 = 1729 bytes, so
            // there is room for a full read behind the part held. A last frame cut short by the
            // stream end is not delivered.
            if (refill(c) < lacking)
                return AUDIO_DMX_END_OF_FILE;
        }
        // The data stays in the context's buffer and is valid only until a later call refills it.
        // The position is read again here because the refill may have moved the frame to the
        // front.
        out->data = c->buffer + c->pos;
        out->length = h.length;
        c->last_header = 0xFF000000u | h.bits;
        c->last_length = h.length;
        c->frame_start = c->pos;
        c->pos += h.length;
        c->left -= h.length;
        // Counted before the time is computed, so the time stamp is the frame's end: about 26 ms
        // after the first 1152 samples at 44100 Hz.
        c->sample_counter += c->samples_per_frame;
        c->current_time = cdk_time_ms(c->sample_counter, c->sample_rate);
        out->timestamp = c->current_time;
        return 0;
    }
}

// Turns the time into whole frames, then into a byte offset by the average bitrate. The offset is
// an estimate, exact neither for VBR nor to a frame start; next_frame finds the next matching
// header from there.
int seek_mp23(Mp23Context* c, const AudioDmxSeek* s, AudioDmxOutput* out)
{
    if (s == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    int64_t t = s->target;
    int64_t mag = t < 0 ? -t : t;
    int64_t rate = c->sample_rate;
    int64_t spf = c->samples_per_frame;
    // For 1500 ms at 44100 Hz and 1152 samples a frame this is 19 + 38 = 57 frames, so the target
    // is sample 65664.
    int64_t frames = rate * (mag % 1000) / (spf * 1000) + rate * (mag / 1000) / spf;
    if (t < 0)
        frames = -frames;
    int64_t target = frames * spf;
    if (s->absolute == 0)
        target += c->sample_counter;
    if (target < 0)
        return AUDIO_DMX_END_OF_FILE;
    int64_t byterate = c->bitrate / 8;
    // At 128000 bit/s sample 65664 lies 16000 + 7823 = 23823 bytes behind the first frame.
    int64_t offset = (target / rate) * byterate + ((target % rate) * byterate) / rate + c->first_frame_pos;
    if (offset > c->stream_end)
        return AUDIO_DMX_END_OF_FILE;
    if (c->cb->fseek64_fn(c->file, offset, SEEK_SET) != 0)
        return AUDIO_DMX_END_OF_FILE;
    c->read_pos = offset;
    // The buffered bytes belong to the old position, so they are dropped and the next call reads
    // afresh.
    c->pos = 0;
    c->left = 0;
    c->sample_counter = target;
    c->current_time = cdk_time_ms(target, c->sample_rate);
    if (out != nullptr)
        out->timestamp = c->current_time;
    return 0;
}

}  // namespace

// found_first persists between calls, so later chunks go straight to the following frames; the
// pass that finds the first frame goes on with them in the same chunk.
int check_mpeg_audio_buff(MpegAudioProbe* probe, int final)
{
    if (probe == nullptr || probe->buffer == nullptr)
        return -1;
    if (!probe->found_first) {
        int r = check_first_frame(probe, final);
        if (r != 2)
            return r;
    }
    return check_following_frames(probe, final);
}

int is_mpeg_audio(AudioDmxInit* init, FILE* file)
{
    if (init == nullptr || file == nullptr)
        return 0;
    const AudioDmxCallbacks& cb = init->cb;
    auto* p = static_cast<MpegAudioProbe*>(cb.malloc_fn(sizeof(MpegAudioProbe)));
    if (p == nullptr)
        return -1;
    std::memset(p, 0, sizeof *p);
    p->buffer = static_cast<uint8_t*>(cb.malloc_fn(MPEG_PROBE_BUFFER));
    if (p->buffer == nullptr) {
        cb.free_fn(p);
        return 0;
    }
    cb.fseek64_fn(file, 0, SEEK_END);
    int64_t file_size = cb.ftell64_fn(file);
    if (file_size < 0)
        file_size = 0;
    int64_t ape_tag = 0;
    if (file_size >= 32) {
        uint8_t tail[16];
        // An APE footer is the last 32 bytes; its mark and its little-endian size lie in the first
        // 16, so only those are read.
        cb.fseek64_fn(file, file_size - 32, SEEK_SET);
        if (cb.fread_fn(tail, 1, sizeof tail, file) == sizeof tail && std::memcmp(tail, "APETAGEX", 8) == 0) {
            int64_t size = static_cast<int64_t>(tail[12]) | static_cast<int64_t>(tail[13]) << 8 |
                           static_cast<int64_t>(tail[14]) << 16 | static_cast<int64_t>(tail[15]) << 24;
            // A tag size larger than the stream is not a tag of this file.
            if (size <= file_size - init->data_offset)
                ape_tag = size;
        }
    }
    p->stream_end = file_size - ape_tag;
    p->stream_pos = init->data_offset;
    int64_t read_pos = init->data_offset;
    cb.fseek64_fn(file, init->data_offset, SEEK_SET);

    int result = -1;
    bool final = false;
    for (int reads = 0; reads < kMaxProbeReads; ++reads) {
        if (p->left > 0 && p->pos > 0)
            std::memmove(p->buffer, p->buffer + p->pos, static_cast<size_t>(p->left));
        p->pos = 0;
        int64_t want = MPEG_PROBE_READ;
        if (want > MPEG_PROBE_BUFFER - p->left)
            want = MPEG_PROBE_BUFFER - p->left;
        if (want > p->stream_end - read_pos)
            want = p->stream_end - read_pos;
        size_t got = want > 0 ? cb.fread_fn(p->buffer + p->left, 1, static_cast<size_t>(want), file) : 0;
        // A pass leaves at most 1732 bytes, less than MPEG_PROBE_CARRY, so there is always room
        // for a full read and a short one means the end of the data or a read error.
        if (got < static_cast<size_t>(MPEG_PROBE_READ))
            final = true;
        if (got == 0 && p->left == 0)
            break;
        p->left += static_cast<int>(got);
        read_pos += static_cast<int64_t>(got);
        int r = check_mpeg_audio_buff(p, final ? 1 : 0);
        if (r != 0) {
            result = r;
            break;
        }
        if (got == 0)
            break;
    }
    // The buffer is needed only while probing; the record itself goes on to the open.
    cb.free_fn(p->buffer);
    p->buffer = nullptr;
    if (result != 1) {
        cb.free_fn(p);
        return 0;
    }
    init->mpeg_probe = p;
    return p->layer;
}

namespace {

// A call without a stream is -4.
constexpr DmxReaderOps<Mp23Context> mp23_reader = {
    .open = open_mp23,
    .next_frame = [](Mp23Context* c, AudioDmxInput*, AudioDmxOutput* out) { return next_frame(c, out); },
    .seek = seek_mp23,
    .close = [](Mp23Context* c) {
        release(c);
        return 0;
    },
    .no_stream = AUDIO_DMX_UNSUPPORTED,
};

}  // namespace

int SOC_MP23_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(mp23_reader, op, handle, a, b);
}
