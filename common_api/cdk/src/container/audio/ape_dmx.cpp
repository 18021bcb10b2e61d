/*
 * Reads APE files, which start with "MAC ", and feeds them to a decoder in raw windows that ignore
 * frame borders. open_ape parses either header layout, loads the seek table and leaves the file at
 * the first frame. next_window then slides unread bytes to the front and refills the window, while
 * seek_ape repositions the file and makes the next window start with a small header for the
 * decoder. The context owns the file, window and seek table until release, and
 * SOC_APE_DMX_GetLayout exposes the frame layout of the stream opened last.
 */
#include "common_api/cdk/src/container/audio/ape_dmx.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "system/base/byte_order.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Limits the table to 25600 bytes whatever the header claims; frames beyond it cannot be reached
// by seeking.
constexpr int kMaxSeekEntries = 6400;
constexpr int kMaxCompression = 4000;
// From this version on, a descriptor gives the lengths of the parts that follow; older files have
// a fixed 32-byte header with optional fields.
constexpr int kDescriptorVersion = 3980;
// The same value that seek_ape computes for a frame starting on a four-byte border.
constexpr int kInitialSkip = 3;

// Bits of the header's flag word. The code here tests them only for files older than
// kDescriptorVersion.
enum ApeFlags {
    APE_FLAG_8BIT = 1,
    APE_FLAG_PEAK_LEVEL = 4,
    APE_FLAG_24BIT = 8,
    APE_FLAG_SEEK_ELEMENTS = 16,
    APE_FLAG_NO_WAV_HEADER = 32,
};

// One open stream. Offsets are of two kinds: first_frame and the seek table count from
// data_offset, while first_frame_abs counts from the start of the file.
struct ApeContext {
    FILE* file;
    const AudioDmxCallbacks* cb;
    uint8_t* window;
    int window_valid;           // bytes of the window that hold data
    int64_t file_size;
    int bitrate;
    uint32_t duration;
    int sample_rate;
    int channels;
    uint8_t extra[APE_EXTRA_DATA_SIZE];
    // Tells the decoder where in the first 32-bit word after a seek the frame starts, counted from
    // the word's end: 3 for its first byte, 0 for its last.
    uint32_t skip;
    uint32_t frame_index;
    uint32_t* seek_table;
    int seek_entries;
    // Set by seek_ape and cleared by next_window, which then sends the seek header once.
    int seek_pending;
    int64_t first_frame_abs;
    int data_offset;
    // Position in blocks, one block being one sample of every channel. It grows by the caller's
    // out->samples and is set to a frame's start by a seek.
    int64_t sample_counter;
    int current_time;

    // Parsed header.
    int version;
    int compression;
    int flags;
    int bits;
    uint32_t blocks_per_frame;
    uint32_t final_frame_blocks;
    uint32_t total_frames;
    uint32_t first_frame;       // from the data offset
    uint32_t terminating;
    uint64_t frame_data_bytes;
    ApeStreamLayout layout;
};

// The stream opened last, kept only for SOC_APE_DMX_GetLayout.
ApeContext* g_open = nullptr;


// Also serves a context that failed halfway through opening, hence the null checks. `cb` is
// fetched first because the context itself goes last.
void release(ApeContext* c)
{
    const AudioDmxCallbacks* cb = c->cb;
    if (g_open == c)
        g_open = nullptr;
    if (c->file != nullptr)
        cb->fclose_fn(c->file);
    if (c->window != nullptr)
        cb->free_fn(c->window);
    if (c->seek_table != nullptr)
        cb->free_fn(c->seek_table);
    cb->free_fn(c);
}

uint64_t total_blocks(const ApeContext* c)
{
    if (c->total_frames <= 1)
        return c->final_frame_blocks;
    // Each frame but the last is full: 3 frames of 73728 blocks with 1000 in the last make 148456.
    // The product needs 64 bits.
    return static_cast<uint64_t>(c->blocks_per_frame) * (c->total_frames - 1) + c->final_frame_blocks;
}

// Parses the header at the start of the window; false refuses the file.
bool parse_header(ApeContext* c, int valid, uint32_t* seek_pos, uint32_t* seek_bytes)
{
    const uint8_t* w = c->window;
    if (valid < 6 || std::memcmp(w, "MAC ", 4) != 0)
        return false;
    c->version = le16(w + 4);
    uint32_t wav_header = 0;
    uint16_t padding = 0;
    if (c->version >= kDescriptorVersion) {
        if (valid < 52)
            return false;
        padding = le16(w + 6);
        uint32_t descriptor = le32(w + 8);
        uint32_t header_bytes = le32(w + 12);
        *seek_bytes = le32(w + 16);
        wav_header = le32(w + 20);
        c->frame_data_bytes = static_cast<uint64_t>(le32(w + 28)) << 32 | le32(w + 24);
        c->terminating = le32(w + 32);
        // The order matters: the subtraction is unsigned and would wrap if the descriptor were
        // larger than the valid data. 24 is the size of the header read below.
        if (descriptor > static_cast<uint32_t>(valid) || valid - descriptor < 24)
            return false;
        const uint8_t* h = w + descriptor;
        c->compression = le16(h);
        c->flags = le16(h + 2);
        c->blocks_per_frame = le32(h + 4);
        c->final_frame_blocks = le32(h + 8);
        c->total_frames = le32(h + 12);
        c->bits = le16(h + 16);
        c->channels = le16(h + 18);
        uint32_t rate = le32(h + 20);
        // A rate that does not fit becomes 0 and is refused by the common check further down.
        c->sample_rate = rate > INT_MAX ? 0 : static_cast<int>(rate);
        *seek_pos = descriptor + 24;
        // The parts lie one behind another, so a descriptor of 52, a header of 24, a seek table of
        // 400 and a WAV header of 44 put the first frame at 520. The 64-bit sum exposes sizes that
        // would wrap.
        uint64_t first = static_cast<uint64_t>(descriptor) + header_bytes + wav_header + *seek_bytes;
        if (first > UINT32_MAX)
            return false;
        c->first_frame = static_cast<uint32_t>(first);
    } else {
        if (valid < 32)
            return false;
        c->compression = le16(w + 6);
        c->flags = le16(w + 8);
        c->channels = le16(w + 10);
        uint32_t rate = le32(w + 12);
        c->sample_rate = rate > INT_MAX ? 0 : static_cast<int>(rate);
        wav_header = le32(w + 16);
        c->terminating = le32(w + 20);
        c->total_frames = le32(w + 24);
        c->final_frame_blocks = le32(w + 28);
        uint32_t header_bytes = 32;
        // Without an explicit count, the table has one entry per frame.
        uint32_t seek_elements = c->total_frames;
        int pos = 32;
        // The peak level takes four bytes ahead of the element count, so the count moves from 32
        // to 36.
        if (c->flags & APE_FLAG_PEAK_LEVEL) {
            header_bytes += 4;
            pos += 4;
        }
        if (c->flags & APE_FLAG_SEEK_ELEMENTS) {
            if (valid < pos + 4)
                return false;
            seek_elements = le32(w + pos);
            header_bytes += 4;
        }
        // Keeps the multiplication by 4 below from wrapping.
        if (seek_elements > UINT32_MAX / 4)
            return false;
        *seek_bytes = 4 * seek_elements;
        // These headers have no field for the sample width; with neither flag set it is 16 bits,
        // and the 8-bit flag wins over the 24-bit one.
        c->bits = (c->flags & APE_FLAG_8BIT) ? 8 : (c->flags & APE_FLAG_24BIT) ? 24 : 16;
        // Nor do they store the frame length, which follows from version and compression: version
        // 3850 has 73728 blocks at compression 4000 but 9216 at 3000.
        if (c->version >= 3950)
            c->blocks_per_frame = 294912;
        else if (c->version >= 3900 || (c->version >= 3800 && c->compression >= 4000))
            c->blocks_per_frame = 73728;
        else
            c->blocks_per_frame = 9216;
        if (c->flags & APE_FLAG_NO_WAV_HEADER)
            wav_header = 0;
        *seek_pos = header_bytes + wav_header;
        // With both optional fields the header is 40 bytes; a WAV header of 44 puts the seek table
        // at 84, and 100 entries put the first frame at 484. If seek_pos wrapped, this larger sum
        // exceeds 32 bits too and the file is refused.
        uint64_t first = static_cast<uint64_t>(header_bytes) + wav_header + *seek_bytes;
        if (first > UINT32_MAX)
            return false;
        c->first_frame = static_cast<uint32_t>(first);
    }
    if (c->compression > kMaxCompression)
        return false;
    // Nothing below divides by a zero taken from a damaged header.
    if (c->total_frames == 0 || c->blocks_per_frame == 0 || c->sample_rate <= 0 || c->channels <= 0 ||
        c->bits <= 0 || total_blocks(c) == 0)
        return false;
    // Ensures that the audio size computed in open_ape is not negative.
    if (c->data_offset + static_cast<int64_t>(c->first_frame) > c->file_size)
        return false;
    // Packs the decoder's configuration as 24 little-endian bytes, the same for both header
    // layouts.
    put_le16(c->extra + 0, static_cast<uint32_t>(c->version));
    put_le16(c->extra + 2, padding);
    put_le16(c->extra + 4, static_cast<uint32_t>(c->compression));
    put_le16(c->extra + 6, static_cast<uint32_t>(c->flags));
    put_le16(c->extra + 8, static_cast<uint32_t>(c->bits));
    put_le16(c->extra + 10, 0);
    put_le32(c->extra + 12, c->final_frame_blocks);
    put_le32(c->extra + 16, c->blocks_per_frame);
    put_le32(c->extra + 20, c->total_frames);
    return true;
}

// The seek table may reach beyond the window: it is read from the file.
bool read_seek_table(ApeContext* c, uint32_t seek_pos, uint32_t seek_bytes)
{
    // The smallest limit wins: 400 bytes of table in a file of 90 frames give 90 entries.
    int64_t entries = seek_bytes / 4;
    if (entries > c->total_frames)
        entries = c->total_frames;
    if (entries > kMaxSeekEntries)
        entries = kMaxSeekEntries;
    int64_t start = static_cast<int64_t>(c->data_offset) + seek_pos;
    if (start + entries * 4 > c->file_size)
        entries = start < c->file_size ? (c->file_size - start) / 4 : 0;
    // A missing table is no error: the file still plays, and seek_ape refuses because seek_entries
    // is 0.
    if (entries <= 0)
        return true;
    c->seek_table = static_cast<uint32_t*>(c->cb->malloc_fn(static_cast<size_t>(entries) * 4));
    if (c->seek_table == nullptr)
        return false;
    // The table is converted in place; each entry's four bytes are read before the value is
    // written over them. On a failed read the block stays in the context for release to free.
    auto* bytes = reinterpret_cast<uint8_t*>(c->seek_table);
    if (c->cb->fseek64_fn(c->file, start, SEEK_SET) != 0 ||
        c->cb->fread_fn(bytes, 4, static_cast<size_t>(entries), c->file) != static_cast<size_t>(entries))
        return false;
    for (int64_t i = 0; i < entries; ++i)
        c->seek_table[i] = le32(bytes + 4 * i);
    c->seek_entries = static_cast<int>(entries);
    return true;
}

// Returns 0 with `*handle` set, or an error code with `*handle` null when the arguments were
// usable. Each failure after the context exists goes through release.
int open_ape(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    if (handle == nullptr || init == nullptr || info == nullptr || init->cb.malloc_fn == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    *handle = nullptr;
    const AudioDmxCallbacks* cb = &init->cb;
    int refused = 0;
    auto* c = dmx_context_open<ApeContext>(cb, init->path, &refused);
    if (c == nullptr)
        return refused;
    cb->fseek64_fn(c->file, 0, SEEK_END);
    c->file_size = cb->ftell64_fn(c->file);
    c->data_offset = init->data_offset;
    cb->fseek64_fn(c->file, c->data_offset, SEEK_SET);
    c->window = static_cast<uint8_t*>(cb->malloc_fn(APE_WINDOW_SIZE));
    if (c->window == nullptr) {
        release(c);
        return AUDIO_DMX_END_OF_FILE;
    }
    std::memset(c->window, 0, APE_WINDOW_SIZE);
    int valid = static_cast<int>(cb->fread_fn(c->window, 1, APE_WINDOW_SIZE, c->file));
    uint32_t seek_pos = 0, seek_bytes = 0;
    if (!parse_header(c, valid, &seek_pos, &seek_bytes) || !read_seek_table(c, seek_pos, seek_bytes)) {
        release(c);
        return AUDIO_DMX_END_OF_FILE;
    }
    c->first_frame_abs = static_cast<int64_t>(c->data_offset) + c->first_frame;
    // Reading the header and the seek table has moved the file, so it is placed at the first frame
    // for next_window.
    cb->fseek64_fn(c->file, c->first_frame_abs, SEEK_SET);
    c->window_valid = 0;
    c->sample_counter = 0;
    c->current_time = 0;
    c->frame_index = 0;
    c->seek_pending = 0;
    c->skip = kInitialSkip;

    uint64_t blocks = total_blocks(c);
    uint64_t audio_bytes = static_cast<uint64_t>(c->file_size - c->first_frame_abs);
    uint64_t data_bytes = c->version >= kDescriptorVersion ? c->frame_data_bytes : audio_bytes;
    if (data_bytes > audio_bytes)
        data_bytes = audio_bytes;  // a header cannot hold more than the file
    // Average bits per second: 1000000 bytes holding 441000 blocks at 44100 Hz last 10 seconds and
    // give 800000. parse_header has ensured that `blocks` is not 0.
    uint64_t bitrate = data_bytes * 8 * static_cast<uint64_t>(c->sample_rate) / blocks;
    c->bitrate = bitrate > INT_MAX ? INT_MAX : static_cast<int>(bitrate);
    double by_blocks = static_cast<double>(blocks) * 1000.0 / c->sample_rate;
    double duration = by_blocks;
    // Below 8 bits per second the division would be by zero; the duration in milliseconds then
    // comes from the blocks alone.
    if (c->bitrate / 8 > 0) {
        double by_bytes = static_cast<double>(audio_bytes) * 1000.0 / (c->bitrate / 8);
        if (by_bytes < duration)
            duration = by_bytes;
    }
    c->duration = duration >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(duration);

    // The layout borrows the table, so it is valid only until release. Its positions count from
    // data_offset, which is why stream_end subtracts it.
    c->layout.seek_table = c->seek_table;
    c->layout.seek_entries = c->seek_entries;
    c->layout.first_frame = c->first_frame;
    c->layout.stream_end = c->file_size - c->data_offset;
    c->layout.terminating_bytes = c->terminating;
    c->layout.total_frames = c->total_frames;
    c->layout.blocks_per_frame = c->blocks_per_frame;
    c->layout.final_frame_blocks = c->final_frame_blocks;

    // The info fields are plain ints, so larger values are capped instead of turning negative.
    info->file_size = c->file_size > INT_MAX ? INT_MAX : static_cast<int>(c->file_size);
    info->duration = c->duration > INT_MAX ? INT_MAX : static_cast<int>(c->duration);
    info->sample_rate = c->sample_rate;
    info->bits_per_sample = c->bits;
    info->channels = c->channels;
    // Points into the context; the caller must not use it after close.
    info->extra_data = c->extra;
    info->extra_size = APE_EXTRA_DATA_SIZE;
    info->min_data_size = APE_WINDOW_SIZE - 1;
    info->bitrate = c->bitrate;
    // Published last, so a failed open never replaces the current stream here.
    g_open = c;
    *handle = c;
    return 0;
}

// Hands out the context's own window, which the next call overwrites. in->remaining says how many
// bytes at the end of the previous window the decoder did not use.
int next_window(ApeContext* c, AudioDmxInput* in, AudioDmxOutput* out)
{
    if (in == nullptr || out == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    uint8_t* w = c->window;
    // After a seek the old window contents belong to another place, so in->remaining is ignored
    // and the window begins with the magic, the frame index and the skip.
    if (c->seek_pending) {
        put_le32(w, APE_SEEK_HEADER_MAGIC);
        put_le32(w + 4, c->frame_index);
        put_le32(w + 8, c->skip);
        size_t got = c->cb->fread_fn(w + APE_SEEK_HEADER_SIZE, 1, APE_WINDOW_SIZE - APE_SEEK_HEADER_SIZE, c->file);
        int count = static_cast<int>(got) + APE_SEEK_HEADER_SIZE;
        out->length = count;
        out->last_frame = count < APE_WINDOW_SIZE ? 1 : 0;
        c->window_valid = count;
        c->seek_pending = 0;
    } else {
        out->extra = 0;
        // Clamped to 0..window_valid so that the move below stays inside the data. With 1000 valid
        // bytes and 200 left, bytes 800 to 999 go to the front and reading continues at 200.
        int remaining = in->remaining;
        if (remaining < 0)
            remaining = 0;
        if (remaining > c->window_valid)
            remaining = c->window_valid;
        // What the decoder left is the tail of the data in the window.
        if (remaining > 0)
            c->cb->memmove_fn(w, w + c->window_valid - remaining, static_cast<size_t>(remaining));
        int got = 0;
        if (remaining < APE_WINDOW_SIZE) {
            size_t want = static_cast<size_t>(APE_WINDOW_SIZE - remaining);
            got = static_cast<int>(c->cb->fread_fn(w + remaining, 1, want, c->file));
            // Nothing more to read ends the stream, whereas a short read still delivers its bytes
            // and marks them as the last.
            if (got <= 0)
                return AUDIO_DMX_END_OF_FILE;
            out->last_frame = static_cast<size_t>(got) < want ? 1 : 0;
        } else {
            // The decoder used nothing and the window is full, so the same data goes out again
            // without a read.
            out->last_frame = 0;
        }
        out->length = remaining + got;
        c->window_valid = out->length;
    }
    // The count is used up; the caller has to set it anew before the next call.
    in->remaining = 0;
    out->data = w;
    if (c->sample_rate != 0)
        c->current_time = cdk_time_ms(c->sample_counter, c->sample_rate);
    out->timestamp = c->current_time;
    // out->samples is an input here. It is added after the timestamp is taken, so it shows only in
    // the next one: at 44100 Hz, a counter of 44100 gives 1000 ms, and adding 4410 gives 1100 ms
    // next time.
    c->sample_counter += out->samples;
    return 0;
}

// Goes to the start of a frame, since the table holds nothing finer. The target is in
// milliseconds, relative to current_time when `absolute` is 0.
int seek_ape(ApeContext* c, const AudioDmxSeek* s, AudioDmxOutput* out)
{
    if (s == nullptr)
        return AUDIO_DMX_END_OF_FILE;
    int64_t target = s->target;
    if (s->absolute == 0)
        target += c->current_time;
    if (target < 0)
        target = 0;
    int64_t frame = 0;
    if (target != 0) {
        // Milliseconds to blocks: 5000 ms at 44100 Hz is 441 * 500 = 220500. The result is capped
        // to 32 bits before the conversion, which would be undefined for larger values.
        double samples_d = (c->sample_rate / 100.0) * (static_cast<double>(target) / 10.0);
        int64_t target_samples = samples_d >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(samples_d);
        frame = target_samples / c->blocks_per_frame;
        int64_t frame_first = frame * c->blocks_per_frame;
        // When playback is already inside the target frame, going to that frame's start would jump
        // back. With 73728 blocks per frame, a counter of 150000 and a target of 220500, frame 2
        // starts at 147456, so frame 3 at 221184 is taken.
        if (c->sample_counter <= target_samples) {
            if (c->sample_counter >= frame_first)
                ++frame;
        } else if (c->sample_counter <= frame_first && frame > 0) {
            --frame;
        }
    }
    if (c->seek_entries == 0 || frame >= c->total_frames || frame >= c->seek_entries)
        return AUDIO_DMX_END_OF_FILE;
    uint32_t entry = c->seek_table[frame];
    if (entry < c->first_frame || static_cast<int64_t>(c->data_offset) + entry > c->file_size)
        return AUDIO_DMX_END_OF_FILE;  // a damaged table entry
    // The file is placed on a four-byte border counted from the first frame, and `skip` carries
    // the rest. An entry 10 bytes past the first frame seeks to 8 with a skip of 1; one at 8 gives
    // a skip of 3.
    uint32_t d = entry - c->first_frame;
    int64_t pos = c->first_frame_abs + (d & ~3u);
    if (c->cb->fseek64_fn(c->file, pos, SEEK_SET) != 0)
        return AUDIO_DMX_END_OF_FILE;
    c->skip = 3 - (d % 4);
    // Position fields change only once the seek has succeeded, so a refused request leaves
    // playback where it was.
    c->frame_index = static_cast<uint32_t>(frame);
    c->seek_pending = 1;
    // The counter takes the frame's start rather than the requested time, so the timestamp reports
    // where playback really resumes.
    c->sample_counter = frame * c->blocks_per_frame;
    if (c->sample_rate != 0)
        c->current_time = cdk_time_ms(c->sample_counter, c->sample_rate);
    if (out != nullptr)
        out->timestamp = c->current_time;
    return 0;
}

// An operation the interface lacks is -2, and a call without a stream -4.
constexpr DmxReaderOps<ApeContext> ape_reader = {
    .open = open_ape,
    .next_frame = next_window,
    .seek = seek_ape,
    .close = [](ApeContext* c) {
        release(c);
        return 0;
    },
    .unknown_op = AUDIO_DMX_CANNOT_OPEN,
    .no_stream = AUDIO_DMX_UNSUPPORTED,
};

}  // namespace

// The shared reader entry picks the handler from ape_reader according to `op`.
int SOC_APE_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(ape_reader, op, handle, a, b);
}

// Null while no stream is open; otherwise the pointer leads into the context and ends with its
// close.
const ApeStreamLayout* SOC_APE_DMX_GetLayout() { return g_open != nullptr ? &g_open->layout : nullptr; }
