/*
 * Reads RIFF/WAVE files and hands out the bytes of the data chunk unchanged, one read unit at a
 * time. Opening walks the chunks up to the data, parses the format, and derives the unit size and
 * the duration from it. Reading and seeking then work in whole units from the start of the data,
 * and timestamps come from a running sample counter. Each stream's state sits in its own context,
 * whose memory and file access go through the caller's callbacks. Opening float or 32-bit PCM with
 * up to two channels also sets a process-wide flag.
 */
#include "common_api/cdk/src/container/audio/wav_dmx.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "system/base/byte_order.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Also the limit for a format chunk, which is read whole into this buffer.
constexpr int kBaseBuffer = 4096;
// A read unit passes whole through the graph's 256 KiB buffers; a larger one
// can only come from a damaged or foreign header.
constexpr int64_t kMaxUnitBytes = 262144;
constexpr int kInfoValueBytes = 32;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;

// The extensible format's subformat GUIDs share these bytes after the 16-bit code.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Owns file, buffer and extra; cb is borrowed from the init structure, which has to outlive the
// context. After a successful open the buffer holds at least unit_bytes.
struct WavContext {
    FILE* file;
    const AudioDmxCallbacks* cb;
    uint8_t* buffer;
    int buffer_size;
    int64_t file_size;
    int duration;
    int sample_rate;
    int bitrate;
    int channels;
    int unit_bytes;
    int samples_per_unit;
    // Samples per channel, counted in whole units.
    int64_t sample_counter;
    int current_time;
    // Data bytes not yet read; 0 ends the stream.
    int64_t remaining;
    // Absolute offset of the next chunk header while the file is being opened.
    int64_t walk_pos;
    int64_t data_start;
    int64_t data_size;
    int format_tag;
    int avg_bytes_per_sec;
    int block_align;
    int bits_per_sample;
    uint8_t* extra;
    int extra_size;
};

bool read_at(WavContext* c, int64_t pos, void* buf, size_t n)
{
    if (c->cb->fseek64_fn(c->file, pos, SEEK_SET) != 0)
        return false;
    // A short read counts as failure, so callers never see a partly filled header.
    return c->cb->fread_fn(buf, 1, n, c->file) == n;
}

void release(WavContext* c)
{
    // The callbacks are copied out because the context itself is freed last. Null members are
    // skipped, so a context from a half-finished open can be released too.
    const AudioDmxCallbacks* cb = c->cb;
    if (c->extra != nullptr)
        cb->free_fn(c->extra);
    if (c->buffer != nullptr)
        cb->free_fn(c->buffer);
    if (c->file != nullptr)
        cb->fclose_fn(c->file);
    cb->free_fn(c);
}

// The subformat of an extensible header: the 16-bit code in front of the common
// GUID tail, or 0 when the extra data holds no such GUID.
int extensible_subformat(const WavContext* c)
{
    // Six bytes come before the GUID, which takes 16 more: the 2-byte code and the 14-byte tail.
    // That makes 22.
    if (c->extra == nullptr || c->extra_size < 22)
        return 0;
    const uint8_t* guid = c->extra + 6;
    if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0)
        return 0;
    return le16(guid);
}

// The read unit of the format: bytes per request and the samples they hold.
// 0 when the header gives nothing to derive it from.
bool derive_unit(WavContext* c)
{
    int64_t unit = 0;
    int64_t samples = 0;
    switch (c->format_tag) {
    case CDK_TAG_PCM:
    case CDK_TAG_IEEE_FLOAT:
    case CDK_TAG_ALAW:
    case CDK_TAG_MULAW:
    case CDK_TAG_EXTENSIBLE:
        // 1024 samples times channels times bits / 8: 16-bit stereo gives 4096 bytes, 24-bit
        // stereo 6144.
        unit = static_cast<int64_t>(c->channels) * c->bits_per_sample * 128;
        samples = 1024;
        break;
    case CDK_TAG_MS_ADPCM:
    case CDK_TAG_IMA_ADPCM:
        // One compressed block per request. Its sample count comes from the first extra word when
        // there is one, else from the block size; if neither works, samples stays 0 and is refused
        // below.
        unit = c->block_align;
        if (c->extra != nullptr && c->extra_size >= 2)
            samples = le16(c->extra);
        else if (c->bits_per_sample > 0 && c->channels > 0)
            samples = static_cast<int64_t>(c->block_align) * 8 / c->bits_per_sample / c->channels;
        break;
    case CDK_TAG_MP3: {
        // The fields read below sit in the first 10 extra bytes, and the rate is a divisor.
        if (c->extra == nullptr || c->extra_size < 12 || c->sample_rate <= 0)
            return false;
        uint32_t flags = le32(c->extra + 2);
        int64_t block = le16(c->extra + 6);
        int64_t frames = le16(c->extra + 8);
        int spf = c->sample_rate < 32000 ? 576 : 1152;
        // A block size of 1 is replaced by a frame size worked out from the byte rate: 16000
        // bytes/s at 44100 Hz gives 16000 * 1152 / 44100 = 417, or 418 when flags is 1.
        if (block == 1)
            block = static_cast<int64_t>(c->avg_bytes_per_sec) * spf / c->sample_rate + (flags == 1 ? 1 : 0);
        unit = block * frames;
        samples = frames * spf;
        break;
    }
    default:
        // Other formats are read one second at a time.
        unit = c->avg_bytes_per_sec;
        samples = c->sample_rate;
        break;
    }
    // The products were formed in 64 bits, so oversized header values are caught here before the
    // narrowing to int.
    if (unit <= 0 || unit > kMaxUnitBytes || samples <= 0 || samples > INT_MAX)
        return false;
    c->unit_bytes = static_cast<int>(unit);
    c->samples_per_unit = static_cast<int>(samples);
    return true;
}

// Parses a "fmt " chunk already read into the buffer.
int parse_fmt(WavContext* c, uint32_t size)
{
    // walk_chunks guarantees at least 14 bytes, enough up to the block alignment; later fields are
    // read only when size covers them.
    const uint8_t* p = c->buffer;
    c->format_tag = le16(p);
    c->channels = le16(p + 2);
    // A rate beyond int becomes 0, which open_wav refuses.
    c->sample_rate = static_cast<int>(le32(p + 4) > INT_MAX ? 0 : le32(p + 4));
    uint32_t avg = le32(p + 8);
    // The limit keeps the multiplication by 8 for the bit rate from overflowing; a 0 here ends in
    // a refused open.
    c->avg_bytes_per_sec = avg > INT_MAX / 8 ? 0 : static_cast<int>(avg);
    c->block_align = le16(p + 12);
    // Holds when the field is absent or zero.
    c->bits_per_sample = 16;
    int extra_size = 0;
    if (size >= 16 && le16(p + 14) != 0)
        c->bits_per_sample = le16(p + 14);
    // The claimed length is cut to what follows the 18 fixed bytes: a chunk of 20 bytes claiming
    // 22 extra keeps 2.
    if (size >= 18)
        extra_size = le16(p + 16);
    // The extra data must lie inside the chunk.
    if (extra_size > static_cast<int>(size) - 18)
        extra_size = size > 18 ? static_cast<int>(size) - 18 : 0;
    // A file may carry several format chunks; the last one before the data wins, and the earlier
    // extra data must not leak.
    if (c->extra != nullptr) {
        c->cb->free_fn(c->extra);
        c->extra = nullptr;
        c->extra_size = 0;
    }
    if (extra_size > 0) {
        c->extra = static_cast<uint8_t*>(c->cb->malloc_fn(static_cast<size_t>(extra_size)));
        if (c->extra == nullptr)
            return AUDIO_DMX_FAILURE;
        std::memcpy(c->extra, p + 18, static_cast<size_t>(extra_size));
        c->extra_size = extra_size;
    }
    c->bitrate = c->avg_bytes_per_sec * 8;
    return 0;
}

int walk_list(WavContext* c, uint32_t list_size)
{
    uint8_t type[4];
    if (c->cb->fread_fn(type, 1, 4, c->file) != 4)
        return AUDIO_DMX_FAILURE;
    // The list size counts from here and includes the 4-byte type just read.
    int64_t list_start = c->walk_pos;
    c->walk_pos += 4;
    if (std::memcmp(type, "INFO", 4) != 0 || list_size <= 4)
        return 0;  // its sub-chunks are walked like top-level chunks
    int64_t end = list_start + list_size;
    int64_t pos = c->walk_pos;
    while (pos < end) {
        uint8_t head[8];
        // Seeking to an absolute position each time means it does not matter how much of the
        // previous value was read.
        if (!read_at(c, pos, head, sizeof head))
            return AUDIO_DMX_FAILURE;
        int64_t sub = le32(head + 4);
        // Chunks are padded to even length, so a size of 5 occupies 6 bytes.
        int64_t padded = sub + (sub & 1);
        if (pos + 8 + padded > end) {
            // A sub-chunk reaching beyond its list: skip the list as a whole.
            break;
        }
        bool wanted = std::memcmp(head, "IART", 4) == 0 || std::memcmp(head, "INAM", 4) == 0 ||
                      std::memcmp(head, "IPRD", 4) == 0 || std::memcmp(head, "IGNR", 4) == 0;
        if (wanted) {
            uint8_t value[kInfoValueBytes];
            size_t n = sub < kInfoValueBytes ? static_cast<size_t>(sub) : kInfoValueBytes;
            if (n > 0 && c->cb->fread_fn(value, 1, n, c->file) != n)
                return AUDIO_DMX_END_OF_FILE;
        }
        pos += 8 + padded;
    }
    // Set from the list's own size, so the walk resumes in the same place whether the loop
    // finished or broke off.
    c->walk_pos = end + (list_size & 1);
    return 0;
}

// Expects the RIFF header at data_offset and leaves the file at the first data byte on success.
// Chunks behind the data are not looked at.
int walk_chunks(WavContext* c, int data_offset)
{
    uint8_t riff[12];
    if (!read_at(c, data_offset, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return AUDIO_DMX_FAILURE;
    c->walk_pos = static_cast<int64_t>(data_offset) + 12;
    bool have_fmt = false;
    // Each pass moves walk_pos forward by at least the 8 header bytes, so even zero-sized chunks
    // cannot hold the loop; running out of file before a data chunk is a failure.
    for (;;) {
        uint8_t head[8];
        if (!read_at(c, c->walk_pos, head, sizeof head))
            return AUDIO_DMX_FAILURE;
        c->walk_pos += 8;
        uint32_t size = le32(head + 4);
        if (std::memcmp(head, "LIST", 4) == 0) {
            int r = walk_list(c, size);
            if (r < 0)
                return r;
            continue;
        }
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // Fewer than 14 bytes would lack the block alignment, and more than the buffer could
            // not be read whole.
            if (size < 14 || size > static_cast<uint32_t>(c->buffer_size))
                return AUDIO_DMX_FAILURE;
            if (c->cb->fread_fn(c->buffer, 1, size, c->file) != size)
                return AUDIO_DMX_END_OF_FILE;
            int r = parse_fmt(c, size);
            if (r < 0)
                return r;
            have_fmt = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            c->data_start = c->walk_pos;
            c->data_size = size;
            // A header may claim more data than the file holds.
            if (c->data_start + c->data_size > c->file_size)
                c->data_size = c->file_size > c->data_start ? c->file_size - c->data_start : 0;
            if (c->cb->fseek64_fn(c->file, c->data_start, SEEK_SET) != 0)
                return AUDIO_DMX_FAILURE;
            // Data ahead of its format chunk cannot be interpreted.
            return have_fmt ? 0 : AUDIO_DMX_UNSUPPORTED;
        }
        c->walk_pos += static_cast<int64_t>(size) + (size & 1);
    }
}

int open_wav(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    if (handle == nullptr || init == nullptr || info == nullptr || init->cb.malloc_fn == nullptr)
        return AUDIO_DMX_FAILURE;
    *handle = nullptr;
    const AudioDmxCallbacks* cb = &init->cb;
    auto* c = static_cast<WavContext*>(cb->malloc_fn(sizeof(WavContext)));
    if (c == nullptr) {
        std::fprintf(stderr, "open_error: ret = %d\n", AUDIO_DMX_FAILURE);
        return AUDIO_DMX_FAILURE;
    }
    // Zeroed members let release tell what was acquired, whichever step fails.
    std::memset(c, 0, sizeof *c);
    c->cb = cb;
    int r = 0;
    c->file = cb->fopen_fn(init->path, "rb");
    c->buffer = static_cast<uint8_t*>(cb->malloc_fn(kBaseBuffer));
    c->buffer_size = kBaseBuffer;
    if (c->file == nullptr || c->buffer == nullptr) {
        r = AUDIO_DMX_FAILURE;
    } else {
        cb->fseek64_fn(c->file, 0, SEEK_END);
        c->file_size = cb->ftell64_fn(c->file);
        r = walk_chunks(c, init->data_offset);
    }
    // From here each step runs only while r is 0, so all failures meet at the one release below.
    if (r == 0 && !derive_unit(c)) {
        std::fprintf(stderr, "[%s] - unsupported format: %dbit / %dkHz / %dch / %dkbps\n", "SOC_WAV_DMX",
                     c->bits_per_sample, c->sample_rate / 1000, c->channels, c->bitrate / 1000);
        r = AUDIO_DMX_UNSUPPORTED;
    }
    // The bit rate and sample rate are divisors later on, so zero must not get past this check.
    if (r == 0 && (c->channels == 0 || c->sample_rate == 0 || c->bitrate == 0 || c->bits_per_sample < 8 ||
                   c->bits_per_sample > 32 || c->sample_rate < kMinRate || c->sample_rate > kMaxRate)) {
        std::fprintf(stderr, "[%s] - unsupported format: %dbit / %dkHz / %dch / %dkbps\n", "SOC_WAV_DMX",
                     c->bits_per_sample, c->sample_rate / 1000, c->channels, c->bitrate / 1000);
        r = AUDIO_DMX_UNSUPPORTED;
    }
    // The old contents can go: the format is parsed and its extra data has been copied.
    if (r == 0 && c->unit_bytes > c->buffer_size) {
        auto* bigger = static_cast<uint8_t*>(cb->malloc_fn(static_cast<size_t>(c->unit_bytes)));
        if (bigger == nullptr) {
            r = AUDIO_DMX_FAILURE;
        } else {
            cb->free_fn(c->buffer);
            c->buffer = bigger;
            c->buffer_size = c->unit_bytes;
        }
    }
    if (r != 0) {
        std::fprintf(stderr, "open_error: ret = %d\n", r);
        release(c);
        return r;
    }

    // The bit depth reported to the caller. Float and 32-bit PCM with up to two channels are
    // announced as 24 bits, although next_unit still delivers the source bytes; with more channels
    // they keep their own depth.
    int bits = c->bits_per_sample;
    // An extensible header naming IEEE float is float WAV, not 32-bit integers.
    bool is_float = c->format_tag == CDK_TAG_IEEE_FLOAT ||
                    (c->format_tag == CDK_TAG_EXTENSIBLE && extensible_subformat(c) == CDK_TAG_IEEE_FLOAT);
    if (is_float && c->channels <= 2) {
        bits = 24;
        g_kq_wav_isFloat.store(1, std::memory_order_relaxed);
    } else if ((c->format_tag == CDK_TAG_PCM || c->format_tag == CDK_TAG_EXTENSIBLE) && c->bits_per_sample == 32 &&
               c->channels <= 2) {
        bits = 24;
        g_kq_wav_is32bitPCM.store(1, std::memory_order_relaxed);
    }

    int64_t data_bits = c->data_size * 8;
    // Whole seconds and the rest are converted apart: 1000000 bytes at 1411200 bit/s are 5 s plus
    // 944000 bits, so 5000 + 668 ms.
    int64_t ms = (data_bits / c->bitrate) * 1000 + ((data_bits % c->bitrate) * 1000) / c->bitrate;
    c->duration = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    c->remaining = c->data_size;

    info->file_size = c->file_size > INT_MAX ? INT_MAX : static_cast<int>(c->file_size);
    info->duration = c->duration;
    info->sample_rate = c->sample_rate;
    info->channels = c->channels;
    info->codec_tag = c->format_tag;
    info->bits_per_sample = bits;
    info->block_align = c->block_align;
    info->extra_data = c->extra;
    info->extra_size = c->extra_size;
    info->bitrate = c->bitrate;
    *handle = c;
    return 0;
}

int next_unit(WavContext* c, AudioDmxInput*, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (c->remaining <= 0)
        return AUDIO_DMX_END_OF_FILE;
    // The final unit is cut to the data that is left, so chunks behind the data are never handed
    // out as audio.
    size_t want = c->remaining < c->unit_bytes ? static_cast<size_t>(c->remaining) : static_cast<size_t>(c->unit_bytes);
    size_t got = c->cb->fread_fn(c->buffer, 1, want, c->file);
    // The file ended although the data size promised more.
    if (got == 0) {
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    out->last_frame = got < want ? 1 : 0;
    c->remaining -= static_cast<int64_t>(got);
    // Points into the context's buffer, which the next read overwrites.
    out->data = c->buffer;
    out->length = static_cast<int>(got);
    // The counter moves before the timestamp is taken, so a unit carries the time of its end. A
    // short unit counts as a full one.
    c->sample_counter += c->samples_per_unit;
    if (c->sample_rate != 0)
        c->current_time = cdk_time_ms(c->sample_counter, c->sample_rate);
    out->timestamp = c->current_time;
    return 0;
}

int seek_wav(WavContext* c, const AudioDmxSeek* s, AudioDmxOutput* out)
{
    if (s == nullptr)
        return AUDIO_DMX_FAILURE;
    int64_t target = s->target;
    // A relative target starts from the time of the last unit read or sought.
    if (s->absolute == 0)
        target += c->current_time;
    // A time before the start goes to the start.
    if (target < 0)
        target = 0;
    int64_t rate = c->sample_rate;
    int64_t spu = c->samples_per_unit;
    // Rounds down to whole units so that reading resumes on a unit boundary: 1000 ms at 48000 Hz
    // with 1024 samples per unit gives unit 46.
    int64_t units = rate * (target % 1000) / (spu * 1000) + rate * (target / 1000) / spu;
    int64_t offset = c->data_start + units * c->unit_bytes;
    int64_t data_end = c->data_start + c->data_size;
    // A target exactly at the end is accepted; it leaves nothing remaining, and the next read
    // reports the end.
    if (offset > data_end)
        return AUDIO_DMX_END_OF_FILE;
    if (c->cb->fseek64_fn(c->file, offset, SEEK_SET) != 0)
        return AUDIO_DMX_END_OF_FILE;
    // Updated only once the file has moved, so a failed seek leaves counters and time as they
    // were.
    c->remaining = data_end - offset;
    c->sample_counter = units * spu;
    c->current_time = cdk_time_ms(c->sample_counter, c->sample_rate);
    if (out != nullptr) {
        out->timestamp = c->current_time;
        // The read goes on by whole units: the target lies inside this one.
        out->lead_samples = cdk_lead_samples(target, rate, c->sample_counter);
    }
    return 0;
}

constexpr DmxReaderOps<WavContext> wav_reader = {
    .open = open_wav,
    .next_frame = next_unit,
    .seek = seek_wav,
    .close = [](WavContext* c) {
        // Frees the extra data and the buffer as well, so pointers given out by open and read end
        // here.
        release(c);
        return 0;
    },
};

}  // namespace

int SOC_WAV_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(wav_reader, op, handle, a, b);
}
