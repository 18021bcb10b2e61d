#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "system/base/device_path.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

int tak_fd = -1;

namespace {

constexpr size_t kBlock = 1024;
// Bytes of a frame header after which the next frame's header is looked for.
constexpr size_t kHeaderSkip = 9;
constexpr int kMaxEstimates = 32;
constexpr int kWalkFrames = 10;
// Scans drop the bytes they have passed once this many have gathered.
constexpr size_t kScanKeep = 64 * kBlock;
// The footers of the tags a file may end with.
constexpr int64_t kId3v1Size = 128;
constexpr int64_t kApeFooterSize = 32;

int64_t position(int fd)
{
    return static_cast<int64_t>(::lseek64(fd, 0, SEEK_CUR));
}

bool move_to(int fd, int64_t at)
{
    return ::lseek64(fd, static_cast<off64_t>(at), SEEK_SET) == static_cast<off64_t>(at);
}

// Reads exactly n bytes; the count read.
size_t read_full(int fd, uint8_t* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buffer + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool is_header_at(TAK_CONTEXT* ctx, const std::vector<uint8_t>& buf, size_t at, size_t length, int scratch)
{
    return at + 1 < length && buf[at] == 0xFF && buf[at + 1] == 0xA0 &&
           tak_find_frame_header(ctx, buf.data() + at, length - at, scratch) >= 0;
}

// A scan moves past one byte; once kScanKeep bytes lie behind it they are
// dropped, `base` (the file position of the buffer's first byte) moving on.
void pass_byte(std::vector<uint8_t>& buf, size_t* length, size_t* scan, int64_t* base)
{
    if (++*scan < kScanKeep)
        return;
    buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*scan));
    *length -= *scan;
    *base += static_cast<int64_t>(*scan);
    *scan = 0;
}

struct Found {
    int64_t at;  // file position of the header
    TakStreamInfo header;
};

// The first valid frame header at or after `from` within the data.
bool next_header(int fd, TAK_CONTEXT* ctx, int64_t from, Found* found)
{
    if (!move_to(fd, from))
        return false;
    std::vector<uint8_t> buf;
    size_t length = 0, scan = 0;
    int64_t base = from;
    bool end = false;
    for (;;) {
        while (!end && scan + kBlock > length) {
            int r = tak_read_more(fd, buf, &length, ctx->data_end);
            if (r == -2)
                end = true;
            else if (r < 0)
                return false;
        }
        if (scan + 7 >= length)
            return false;
        if (is_header_at(ctx, buf, scan, length, 1)) {
            TAK_CONTEXT probe = *ctx;
            tak_find_frame_header(&probe, buf.data() + scan, length - scan, 0);
            found->at = base + static_cast<int64_t>(scan);
            found->header = probe.ti;
            return true;
        }
        pass_byte(buf, &length, &scan, &base);
    }
}

// The most bytes one frame of the stream can take, so that a search for the
// next header never holds more than this (and a block): its header with the
// stream information (under 32 bytes), and per channel every sample in the
// decoder's longest code (73 bits: 26, an escape, 9 unary, 3 + 5 and 29 bits)
// with room for eight subframes' predictor and partition fields.
size_t max_frame_bytes(const TakStreamInfo& ti)
{
    const uint64_t samples = ti.frame_samples > 0 ? static_cast<uint64_t>(ti.frame_samples) : 16384;
    const uint64_t channels = ti.channels > 0 ? static_cast<uint64_t>(ti.channels) : TAK_MAX_CHANNELS;
    return static_cast<size_t>(32 + channels * ((samples * 73 + 7) / 8 + 8192));
}

void set_header_fields(TAK_CONTEXT* ctx, const TakStreamInfo& h)
{
    ctx->ti.flags = h.flags;
    ctx->ti.frame_num = h.frame_num;
    ctx->ti.last_frame_samples = h.last_frame_samples;
}

// The state and the file released: the close, and an open that fails once
// the file is open (the state may not be made yet).
int close_stream(LosslessReaderState* st)
{
    if (tak_fd < 0)
        return AUDIO_DMX_FAILURE;
    lossless_state_release(st);
    kq_tak_close();
    return AUDIO_DMX_OK;
}

int open_tak(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    int64_t file_size = kq_tak_open(init->path);
    if (file_size <= 0)
        return AUDIO_DMX_FAILURE;
    TAK_CONTEXT* ctx = &g_tak_context;
    const TakStreamInfo& ti = ctx->ti;
    // An invalid frame size type is refused here, not by a failed allocation.
    if (ti.samples < 1 || ti.channels < 1 || ti.channels > TAK_MAX_CHANNELS ||
        (ti.bps != 8 && ti.bps != 16 && ti.bps != 24) || ti.sample_rate < 1 || ti.sample_rate > 192000 ||
        ti.frame_samples <= 0)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_FAILURE);
    ctx->bps = ti.bps;
    ctx->channels = ti.channels;
    ctx->bytes_per_frame = ti.channels * ti.bps / 8;
    double ratio = static_cast<double>(ctx->data_end - ctx->data_start) /
                   (static_cast<double>(ti.samples) * ctx->bytes_per_frame);
    double rate = ratio * ti.sample_rate * ti.channels * ti.bps;
    ctx->bit_rate = rate > 0 && rate < 2147483647.0 ? static_cast<int>(rate) : 0;
    ctx->duration_ms = static_cast<int>(static_cast<uint32_t>(ti.samples * 1000 / ti.sample_rate));

    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_FAILURE);
    lossless_set_stream(st, static_cast<uint32_t>(ti.channels), static_cast<uint32_t>(ti.sample_rate),
                        static_cast<uint64_t>(ti.samples));
    st->file_size = file_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(file_size);
    st->bit_rate = ctx->bit_rate;
    st->data_offset = init->data_offset;
    st->request_per_call = ti.frame_samples;
    st->bytes_per_call = ti.frame_samples * st->output_format.block_align;
    st->data_start = static_cast<int32_t>(ctx->data_start);
    if (!lossless_call_buffer(st))
        return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE);
    return lossless_opened(st, ti.bps, cdk_fourcc("tBaK"), handle, info);
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
    if (tak_fd < 0)
        return AUDIO_DMX_FAILURE;
    if (st->bytes_left == 0)
        return AUDIO_DMX_END_OF_FILE;
    int last = 0;
    int bytes = kq_tak_readsamples_32bit(tak_fd, &g_tak_context, st->output_buffer, st->bytes_per_call, &last);
    if (bytes <= 0)
        return AUDIO_DMX_END_OF_FILE;
    out->last_frame = last;
    return lossless_hand_out(st, bytes, out);
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    if (tak_fd < 0)
        return AUDIO_DMX_FAILURE;
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_ms(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    TAK_CONTEXT* ctx = &g_tak_context;
    if (target <= 0) {
        if (!move_to(tak_fd, ctx->data_start))
            return AUDIO_DMX_FAILURE;
        return lossless_seek_done(st, 0, st->data_bytes, out);
    }
    int64_t sample = target * st->sample_rate / 1000;
    int reached = kq_tak_seek(tak_fd, ctx, st->frames_done, sample);
    if (reached < 0)
        return AUDIO_DMX_FAILURE;
    // What is left counts from the frame the audio resumes at, up to a frame
    // before the target: counted from the target, the track's end would be cut.
    uint64_t resume = uint64_t{static_cast<uint32_t>(reached)} * static_cast<uint32_t>(ctx->ti.frame_samples);
    return lossless_seek_done(st, static_cast<uint64_t>(sample), lossless_bytes_after(st, resume), out);
}

constexpr LosslessReaderOps tak_reader = {
    .open = open_tak,
    .next_frame = next_frame,
    .seek = seek,
    .close = close_stream,
};

}  // namespace

int tak_check_format(int fd, int64_t* file_size, uint32_t* tag_size)
{
    *file_size = 0;
    *tag_size = 0;
    if (fd < 0)
        return -5;
    off64_t size = ::lseek64(fd, 0, SEEK_END);
    if (size <= 0)
        return -5;
    *file_size = size;
    // An ID3v1 tag closes the file, behind an APEv2 tag where there are both.
    int64_t end = size;
    uint8_t id3[3];
    if (size >= kId3v1Size && move_to(fd, size - kId3v1Size) && read_full(fd, id3, 3) == 3 &&
        std::memcmp(id3, "TAG", 3) == 0)
        end -= kId3v1Size;
    uint8_t footer[kApeFooterSize];
    uint64_t ape = 0;
    if (end >= kApeFooterSize && move_to(fd, end - kApeFooterSize) &&
        read_full(fd, footer, sizeof footer) == sizeof footer && std::memcmp(footer, "APETAGEX", 8) == 0) {
        ape = static_cast<uint32_t>(footer[12]) | le24(footer + 13) << 8;
        // The size leaves out a header in front of the items; it is no audio either.
        if (footer[23] & 0x80)
            ape += kApeFooterSize;
    }
    // A tag that claims more than the file holds is damaged: it counts as none.
    uint64_t tags = static_cast<uint64_t>(size - end) + (ape <= static_cast<uint64_t>(end) ? ape : 0);
    *tag_size = tags <= UINT32_MAX ? static_cast<uint32_t>(tags) : 0;
    uint8_t magic[4];
    if (!move_to(fd, 0) || read_full(fd, magic, 4) != 4 || std::memcmp(magic, "tBaK", 4) != 0)
        return -1;
    return 0;
}

int tak_parse_metadata(int fd, TAK_CONTEXT* ctx)
{
    bool have_info = false;
    int64_t last_pos = 0, last_size = 0;
    for (;;) {
        uint8_t head[4];
        size_t got = read_full(fd, head, 4);
        if (got != 4)
            return got == 0 ? -2 : -1;
        int type = head[0] & 0x7F;
        uint32_t size = le24(head + 1);
        if (type == 0) {
            ctx->data_start = position(fd);
            if (ctx->has_last_frame_block)
                ctx->data_end = ctx->data_start + last_pos + last_size;
            return have_info ? 0 : -1;
        }
        if (type == 1 || type == 4 || type == 6 || type == 7) {
            if (size <= 3 || (type == 6 && size != 19) || (type == 7 && size != 11))
                return -1;
            // Zeros behind the payload: the bit reader may look ahead.
            std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t*>(std::calloc(size + 29, 1)));
            if (!buf)
                return -4;
            size_t n = read_full(fd, buf.get(), size);
            if (n != size)
                return n == 0 ? -2 : -5;
            if (tak_check_crc(buf.get(), size) != 0)
                return -1;
            const uint8_t* p = buf.get();
            if (type == 1) {
                TakBitReader br;
                tak_bits_init(&br, p, size - 3);
                TakStreamInfo info{};
                tak_parse_streaminfo(&br, &info);
                if (br.overread)
                    return -1;
                ctx->ti = info;
                ctx->channel_mask = info.channel_mask;
                have_info = true;
            } else if (type == 4) {
                if (le24(p) <= 0x1FFFF)
                    return -3;
            } else if (type == 7) {
                last_pos = static_cast<int64_t>(le24(p) | uint64_t{le24(p + 3) & 0xFFFF} << 24);
                last_size = le24(p + 5);
                ctx->has_last_frame_block = 1;
            }
            continue;
        }
        if (::lseek64(fd, size, SEEK_CUR) < 0)
            return -5;
    }
}

int tak_find_frame_header(TAK_CONTEXT* ctx, const uint8_t* bytes, size_t length, int scratch)
{
    TakBitReader br;
    tak_bits_init(&br, bytes, length);
    TakStreamInfo h = ctx->ti;
    if (tak_decode_frame_header(&br, &h) != 0)
        return -1;
    if (tak_check_crc(bytes, static_cast<size_t>(br.bit_position / 8)) != 0)
        return -1;
    if (scratch == 0)
        set_header_fields(ctx, h);
    return h.frame_num;
}

int tak_read_more(int fd, std::vector<uint8_t>& buffer, size_t* length, int64_t data_end)
{
    int64_t at = position(fd);
    // Never beyond the data end: a damaged tag size puts no end before us.
    int64_t room = data_end > 0 ? (data_end > at ? data_end - at : 0) : INT64_MAX;
    if (room == 0)
        return -2;
    buffer.resize(*length + kBlock + 4, 0);
    std::memset(buffer.data() + *length, 0, kBlock + 4);
    ssize_t r = ::read(fd, buffer.data() + *length, kBlock);
    if (r < 0) {
        *length = 0;
        return -5;
    }
    size_t got = static_cast<size_t>(r);
    size_t keep = static_cast<int64_t>(got) > room ? static_cast<size_t>(room) : got;
    if (keep < got)
        std::memset(buffer.data() + *length + keep, 0, got - keep);
    *length += keep;
    if (got == kBlock && keep == got && static_cast<int64_t>(got) < room)
        return static_cast<int>(kBlock);
    return -2;
}

int kq_tak_readsamples_32bit(int fd, TAK_CONTEXT* ctx, uint8_t* output, int capacity, int* last)
{
    *last = 0;
    int written = 0;
    const size_t longest = max_frame_bytes(ctx->ti);
    while (written < capacity) {
        int64_t base = position(fd);
        std::vector<uint8_t> buf;
        size_t length = 0, scan = 0;
        bool end = false;
        int status = 0;
        auto fill = [&](size_t need) {
            while (!end && need + kBlock > length) {
                int r = tak_read_more(fd, buf, &length, ctx->data_end);
                if (r == -2) {
                    end = true;
                } else if (r < 0) {
                    status = r;
                    return false;
                }
            }
            return true;
        };
        // The frame's start; junk before it is dropped as the scan passes it.
        for (;;) {
            if (!fill(scan))
                return written > 0 ? written : status;
            if (scan + 7 >= length) {
                *last = 1;
                return written > 0 ? written : -2;
            }
            if (is_header_at(ctx, buf, scan, length, 0))
                break;
            pass_byte(buf, &length, &scan, &base);
        }
        const size_t start = scan;
        // The next frame's header, or the end of the data, within the longest
        // frame: a frame with no end there is damaged (or followed by junk).
        size_t next = start + kHeaderSkip;
        bool final = false;
        for (;;) {
            if (next - start > longest) {
                move_to(fd, base + static_cast<int64_t>(start));
                return written > 0 ? written : -1;
            }
            if (!fill(next))
                return written > 0 ? written : status;
            if (next + 7 >= length && end) {
                final = true;
                next = length;
                break;
            }
            if (next + 7 < length && is_header_at(ctx, buf, next, length, 1))
                break;
            ++next;
        }
        // Header fields of this frame again: the scan above used a copy.
        tak_find_frame_header(ctx, buf.data() + start, length - start, 0);
        int32_t* words = nullptr;
        int bytes = tak_decode_frame(ctx, &words, buf.data() + start, next - start);
        std::unique_ptr<int32_t, FreeDeleter> owned(words);
        if (bytes < 0) {
            // What was delivered stays; the damaged frame ends the stream at
            // the next call.
            move_to(fd, base + static_cast<int64_t>(start));
            return written > 0 ? written : bytes;
        }
        if (bytes > capacity - written) {
            move_to(fd, base + static_cast<int64_t>(start));
            return written;
        }
        std::memcpy(output + written, words, static_cast<size_t>(bytes));
        written += bytes;
        if (final) {
            *last = 1;
            return written;
        }
        if (!move_to(fd, base + static_cast<int64_t>(next)))
            return written;
    }
    return written;
}

int kq_tak_seek_sequential(int fd, TAK_CONTEXT* ctx, int target_frame, int* end)
{
    *end = 0;
    int64_t from = position(fd);
    for (;;) {
        Found f;
        if (!next_header(fd, ctx, from, &f))
            return -3;
        set_header_fields(ctx, f.header);
        // At the target, above it (a file lacking it) or at the last frame,
        // playback resumes at this header.
        if (f.header.frame_num >= target_frame || (f.header.flags & TAK_FLAG_LAST)) {
            *end = f.header.frame_num != target_frame;
            return move_to(fd, f.at) ? f.header.frame_num : -5;
        }
        from = f.at + static_cast<int64_t>(kHeaderSkip);
    }
}

int kq_tak_seek(int fd, TAK_CONTEXT* ctx, uint32_t frames_done, int64_t target_sample)
{
    const int frame_samples = ctx->ti.frame_samples;
    if (frame_samples <= 0 || ctx->ti.samples <= 0)
        return -3;
    const int64_t target = target_sample / frame_samples;
    int64_t current = frames_done / static_cast<uint32_t>(frame_samples);
    const int64_t from = position(fd);
    // Estimates stay inside the audio data: a move before the file's start
    // would fail a seek within a valid file.
    auto inside = [ctx](int64_t at) { return std::min(std::max(at, ctx->data_start), ctx->data_end); };
    int64_t estimate = current != 0 ? from * target / current : ctx->data_end * target_sample / ctx->ti.samples;
    estimate = inside(estimate);
    bool second_chance = true;
    int64_t previous_scan = from;
    int64_t last_scan = estimate;
    // Where a walk starts when the estimates run out of data or of rounds:
    // the highest header found below the target, else the data start.
    int64_t below_at = ctx->data_start;
    int64_t below_num = -1;
    bool walk = false;
    int64_t walk_from = 0;
    for (int round = 0; round < kMaxEstimates && !walk; ++round) {
        Found f;
        if (!next_header(fd, ctx, estimate, &f))
            break;
        set_header_fields(ctx, f.header);
        int64_t n = f.header.frame_num;
        if (n == target)
            return move_to(fd, f.at) ? static_cast<int>(n) : -5;
        if (n < target && n > below_num) {
            below_num = n;
            below_at = f.at;
        }
        if (target - n >= 1 && target - n <= kWalkFrames) {
            walk = true;
            walk_from = f.at;
            break;
        }
        if (target - n == -1 || target - n == -2)
            n = 2 * n - target;
        if (n < target && target < current) {
            if (!second_chance || target - n < 50) {
                walk = true;
                walk_from = f.at;
                break;
            }
            second_chance = false;
        } else if (n == current) {
            if (n <= target) {
                walk = true;
                walk_from = f.at;
                break;
            }
            n = n + 1;
        }
        const int64_t step = (target - n) * (last_scan - previous_scan) / (n - current);
        current = n;
        previous_scan = last_scan;
        estimate = inside(f.at + step);
        last_scan = estimate;
    }
    if (!walk)
        walk_from = below_at;
    int end = 0;
    if (!move_to(fd, walk_from))
        return -5;
    return kq_tak_seek_sequential(fd, ctx, static_cast<int>(target), &end);
}

int64_t kq_tak_open(const char* path)
{
    kq_tak_close();
    int fd = ::open64(kq_device_path(path).c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    int64_t size = 0;
    uint32_t tag = 0;
    if (tak_check_format(fd, &size, &tag) != 0) {
        ::close(fd);
        return 0;
    }
    g_tak_context = TAK_CONTEXT{};
    tak_fd = fd;
    if (tak_parse_metadata(fd, &g_tak_context) != 0) {
        kq_tak_close();
        return 0;
    }
    TAK_CONTEXT* ctx = &g_tak_context;
    if (!ctx->has_last_frame_block) {
        // A tag that claims more than the bytes from the audio's start is
        // damaged: it counts as none.
        ctx->data_end = tag <= size - ctx->data_start ? size - tag : size;
    } else if (ctx->data_end > size || ctx->data_end <= ctx->data_start) {
        ctx->data_end = size;
    }
    return size;
}

void kq_tak_close()
{
    g_tak_context = TAK_CONTEXT{};
    if (tak_fd >= 0)
        ::close(tak_fd);
    tak_fd = -1;
}

int KQ_TAK_DMX(int op, void** handle, void* a, void* b)
{
    return lossless_reader_entry(tak_reader, op, handle, a, b);
}
