/*
 * Feeds libavformat from caller-supplied file functions and turns compressed packets into
 * interleaved PCM through libavcodec and libswresample. CallbackFile wraps the file functions in
 * an I/O context, and open_format builds a demuxer on top of it, so the file must outlive that
 * demuxer. Decoder copies each input into a padded buffer, sends it, and pushes the resulting
 * frames to its PcmWriter. The writer queues them until drain converts them into the caller's
 * buffer, and keeps what does not fit for the next drain. Flushing drops everything queued.
 */
#include "platform/codec_kit/kit_ffmpeg.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kit {

namespace {
constexpr int kIoBufferBytes = 32768;
}

void init_library()
{
    // The log level is global to the process, so it is set once even when several threads open
    // files or decoders together.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// libavformat may replace the buffer it was given, so the one to free is whatever the context
// holds now. Freeing the context does not free the buffer.
CallbackFile::~CallbackFile()
{
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (file_ != nullptr)
        funcs_.fclose_fn(file_);
}

FileFuncs file_funcs(const CdkIoFuncs& io)
{
    FileFuncs f;
    f.fopen_fn = io.fopen_fn;
    f.fread_fn = io.fread_fn;
    f.fseek64_fn = io.fseek64_fn;
    f.ftell64_fn = io.ftell64_fn;
    f.fclose_fn = io.fclose_fn;
    return f;
}

// Presents the part of the file from `base` onward as a stream starting at 0. On failure the
// members already set stay for the destructor to release. Meant for one call per object, since it
// overwrites `file_` and `io_`.
bool CallbackFile::open(const FileFuncs& funcs, const char* path, int64_t base)
{
    init_library();
    if (!funcs.usable() || path == nullptr)
        return false;
    funcs_ = funcs;
    file_ = funcs.fopen_fn(path, "rb");
    if (file_ == nullptr)
        return false;
    if (funcs.fseek64_fn(file_, 0, SEEK_END) != 0)
        return false;
    int64_t end = funcs.ftell64_fn(file_);
    // A 1000-byte file with base 128 has size 872; a base past the end gives size 0, and a
    // negative one counts as 0.
    base_ = base < 0 ? 0 : base;
    size_ = end > base_ ? end - base_ : 0;
    if (funcs.fseek64_fn(file_, base_, SEEK_SET) != 0)
        return false;
    auto* buf = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (buf == nullptr)
        return false;
    // The context stores `this` for its callbacks, so the object must stay at the same address
    // from here on. No write callback is given: the stream is read-only.
    io_ = avio_alloc_context(buf, kIoBufferBytes, 0, this, &CallbackFile::read, nullptr, &CallbackFile::seek);
    if (io_ == nullptr) {
        av_free(buf);
        return false;
    }
    return true;
}

int CallbackFile::read(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<CallbackFile*>(opaque);
    size_t got = self->funcs_.fread_fn(buf, 1, static_cast<size_t>(size), self->file_);
    // A custom read callback must report the end as AVERROR_EOF, not as 0 bytes. A short read is
    // passed on as it is.
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// Offsets here count from `base_`, both those taken and those returned.
int64_t CallbackFile::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<CallbackFile*>(opaque);
    // The force flag can be combined with the origin and would defeat the comparisons below.
    whence &= ~AVSEEK_FORCE;
    // A size query must answer without moving the file position.
    if (whence == AVSEEK_SIZE)
        return self->size_;
    int64_t target;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = self->funcs_.ftell64_fn(self->file_) - self->base_ + offset;
    else if (whence == SEEK_END)
        target = self->size_ + offset;
    else
        return -1;
    // With base 128, a target of 72 moves the file to 200 and answers 72.
    if (target < 0 || self->funcs_.fseek64_fn(self->file_, self->base_ + target, SEEK_SET) != 0)
        return -1;
    return target;
}

FormatPtr open_format(CallbackFile& file, const char* format_name)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr)
        return nullptr;
    raw->pb = file.io();
    // Marks the I/O context as the caller's, so closing the format leaves it for CallbackFile to
    // free.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* fmt = av_find_input_format(format_name);
    if (avformat_open_input(&raw, nullptr, fmt, nullptr) < 0)
        return nullptr;  // frees the context
    return FormatPtr(raw);
}

// Missing, negative and zero times all give 0, so a caller that must tell them apart checks
// beforehand. 144000 ticks of 1/48000 give 3000.
int to_ms(int64_t ts, AVRational tb)
{
    if (ts == AV_NOPTS_VALUE || ts <= 0)
        return 0;
    return held_ms(av_rescale_q(ts, tb, AVRational{1, 1000}));
}

// Limits only the upper side; negative values pass through the cast.
int held_ms(int64_t ms)
{
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// 32-bit integer samples are delivered as 24 bits; other formats, floating point included, as 16.
int PcmWriter::output_bits(AVSampleFormat fmt)
{
    return (fmt == AV_SAMPLE_FMT_S32 || fmt == AV_SAMPLE_FMT_S32P) ? 24 : 16;
}

// Takes over the frame's sample data without copying it, leaving `frame` empty for the decoder to
// fill again. Emptied frame objects from `spare_` are reused before a new one is allocated.
bool PcmWriter::push(AVFrame* frame)
{
    FramePtr copy;
    if (!spare_.empty()) {
        copy = std::move(spare_.back());
        spare_.pop_back();
    } else {
        copy.reset(av_frame_alloc());
    }
    if (!copy)
        return false;
    av_frame_move_ref(copy.get(), frame);
    pending_.push_back(std::move(copy));
    return true;
}

// Drops samples only; the converter is kept, as convert() rebuilds it when the format differs.
void PcmWriter::clear()
{
    pending_.clear();
    spare_.clear();
    rest_.clear();
    rest_used_ = 0;
}

// Writes one frame interleaved to `out`, which must have room for all its samples at 2 bytes each,
// or 4 for 24-bit output. Returns samples per channel, or -1 on failure.
int PcmWriter::convert(const AVFrame* f, uint8_t* out)
{
    auto fmt = static_cast<AVSampleFormat>(f->format);
    int channels = f->ch_layout.nb_channels;
    int bits = output_bits(fmt);
    AVSampleFormat out_fmt = bits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    // Setting up a converter is costly, so it is kept across frames until the sample format, rate
    // or channel count changes.
    if (!swr_ || swr_fmt_ != f->format || swr_rate_ != f->sample_rate || swr_channels_ != channels ||
        swr_out_fmt_ != out_fmt) {
        SwrContext* s = nullptr;
        // The same conversion as FFmpeg's own tools apply, so the samples agree.
        if (swr_alloc_set_opts2(&s, const_cast<AVChannelLayout*>(&f->ch_layout), out_fmt, f->sample_rate,
                                const_cast<AVChannelLayout*>(&f->ch_layout), fmt, f->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(s) < 0) {
            swr_free(&s);
            swr_.reset();
            return -1;
        }
        swr_.reset(s);
        swr_fmt_ = f->format;
        swr_rate_ = f->sample_rate;
        swr_channels_ = channels;
        swr_out_fmt_ = out_fmt;
    }
    uint8_t* planes[1] = {out};
    int done = swr_convert(swr_.get(), planes, f->nb_samples, const_cast<const uint8_t**>(f->extended_data),
                           f->nb_samples);
    if (done < 0)
        return -1;
    // The converter puts samples in the upper bits of each 32-bit word; the shift brings them down
    // to a sign-extended 24-bit value, so 0x7FFFFF00 becomes 0x007FFFFF.
    if (bits == 24) {
        auto* w = reinterpret_cast<int32_t*>(out);
        for (int i = 0; i < done * channels; ++i)
            w[i] >>= 8;
    }
    return done;
}

// Needs a non-empty queue. The sample memory is released at once, and only a limited number of
// empty frame objects is kept.
void PcmWriter::recycle()
{
    FramePtr f = std::move(pending_.front());
    pending_.pop_front();
    av_frame_unref(f.get());
    if (spare_.size() < kSpareFrames)
        spare_.push_back(std::move(f));
}

// Fills `out` with samples of a single format: first the rest of a split frame, then queued
// frames, until space, data or the format runs out. Returns bytes written; `*samples` counts per
// channel. The format outputs are touched only when samples are written.
int PcmWriter::drain(uint8_t* out, int capacity, int* samples, int* channels, int* rate, int* bits)
{
    int written = 0;
    *samples = 0;
    for (;;) {
        if (rest_used_ < rest_.size()) {
            if (*samples > 0 && (rest_channels_ != *channels || rest_rate_ != *rate || rest_bits_ != *bits))
                break;  // a format change starts a call of its own
            int sample_bytes = rest_channels_ * (rest_bits_ == 24 ? 4 : 2);
            // Rounds the space down to whole samples across all channels: 10 bytes left for 16-bit
            // stereo, at 4 bytes each, allow 8.
            size_t room = static_cast<size_t>(capacity - written) / static_cast<size_t>(sample_bytes) *
                          static_cast<size_t>(sample_bytes);
            size_t n = std::min(room, rest_.size() - rest_used_);
            if (n == 0)
                break;
            std::memcpy(out + written, rest_.data() + rest_used_, n);
            rest_used_ += n;
            written += static_cast<int>(n);
            *samples += static_cast<int>(n) / sample_bytes;
            *channels = rest_channels_;
            *rate = rest_rate_;
            *bits = rest_bits_;
            continue;
        }
        if (pending_.empty())
            break;
        const AVFrame* f = pending_.front().get();
        int ch = f->ch_layout.nb_channels;
        int b = output_bits(static_cast<AVSampleFormat>(f->format));
        // A frame without channels or samples is discarded here, before its sizes are used.
        if (ch <= 0 || f->nb_samples <= 0) {
            recycle();
            continue;
        }
        size_t frame_bytes = static_cast<size_t>(f->nb_samples) * static_cast<size_t>(ch) * (b == 24 ? 4 : 2);
        bool same_format = *samples == 0 || (ch == *channels && f->sample_rate == *rate && b == *bits);
        if (same_format && frame_bytes <= static_cast<size_t>(capacity - written)) {
            // The whole frame fits: converted straight into the output.
            int done = convert(f, out + written);
            int sample_bytes = ch * (b == 24 ? 4 : 2);
            if (done > 0) {
                written += done * sample_bytes;
                *samples += done;
                *channels = ch;
                *rate = f->sample_rate;
                *bits = b;
            }
            recycle();
            continue;
        }
        // The frame is too big for the space left or differs in format, so it is converted aside
        // and the loop copies what it can. With 1000 bytes free, a 4608-byte stereo frame gives
        // 1000 now and 3608 later.
        rest_.resize(frame_bytes);
        rest_used_ = 0;
        int done = convert(f, rest_.data());
        // A failed conversion leaves the rest empty, which drops this frame and lets the loop go
        // on to the next.
        rest_.resize(done > 0 ? static_cast<size_t>(done) * static_cast<size_t>(ch) * (b == 24 ? 4 : 2) : 0);
        // The format must be saved before recycle(), which empties the frame `f` points to.
        rest_channels_ = ch;
        rest_rate_ = f->sample_rate;
        rest_bits_ = b;
        recycle();
    }
    return written;
}

// Opens the decoder called `name`, or the default one for `id` when `name` is null. The context is
// built locally and stored only at the end, so a failed open leaves `ctx_` as it was.
bool Decoder::open(AVCodecID id, const uint8_t* extra, int extra_size, int sample_rate, int channels,
                   int block_align, int64_t bitrate, int bits_per_coded_sample, const char* name)
{
    init_library();
    const AVCodec* codec = name != nullptr ? avcodec_find_decoder_by_name(name) : avcodec_find_decoder(id);
    if (codec == nullptr)
        return false;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return false;
    if (extra != nullptr && extra_size > 0) {
        // The context frees this memory itself, so it must come from FFmpeg's allocator; the
        // zeroed padding is there for decoders that read past the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(extra_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr)
            return false;
        std::memcpy(ctx->extradata, extra, static_cast<size_t>(extra_size));
        ctx->extradata_size = extra_size;
    }
    // Zero means unknown for the rate and the channel count; the decoder is then left to find them
    // itself.
    if (sample_rate > 0)
        ctx->sample_rate = sample_rate;
    if (channels > 0)
        av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->block_align = block_align;
    ctx->bit_rate = bitrate;
    ctx->bits_per_coded_sample = bits_per_coded_sample;
    ctx->thread_count = 1;
    // Decoders hand out what they decode; dropping priming samples is not theirs to do.
    ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!pkt_ || !frame_)
        return false;
    ctx_ = std::move(ctx);
    return true;
}

// Decodes one packet and queues its frames for drain(). False means the packet was refused or part
// of it was damaged; frames decoded from it are queued even then.
bool Decoder::decode(const uint8_t* data, int size)
{
    if (!ctx_ || size <= 0)
        return false;
    // A decoder that still holds the last packet's data gets a new buffer;
    // otherwise the last one is filled again (its padding zeroed as FFmpeg asks).
    size_t need = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!packet_data_ || packet_data_->size < need || av_buffer_is_writable(packet_data_.get()) == 0) {
        packet_data_.reset(av_buffer_alloc(need));
        if (!packet_data_)
            return false;
    }
    std::memcpy(packet_data_->data, data, static_cast<size_t>(size));
    std::memset(packet_data_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet gets a reference of its own, so unreferencing it after the send leaves
    // `packet_data_` alive for the next call.
    pkt_->buf = av_buffer_ref(packet_data_.get());
    if (pkt_->buf == nullptr)
        return false;
    pkt_->data = pkt_->buf->data;
    pkt_->size = size;
    int r = avcodec_send_packet(ctx_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    if (r < 0 && r != AVERROR(EAGAIN))
        return false;
    bool ok = true;
    // A packet yields a bounded number of frames; the bound keeps a broken
    // decoder from holding the thread.
    for (int guard = 0; guard < 4096; ++guard) {
        int got = avcodec_receive_frame(ctx_.get(), frame_.get());
        // Both answers are a normal end: the decoder wants more input, or it has nothing further
        // to give.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0) {
            ok = false;
            // A damaged sub-frame: what follows it in the packet is still tried.
            continue;
        }
        pcm_.push(frame_.get());
    }
    return ok;
}

// Clears the codec's internal state along with the queued samples, so nothing from before the
// flush is heard after it. The decoder stays open.
void Decoder::flush()
{
    if (ctx_)
        avcodec_flush_buffers(ctx_.get());
    pcm_.clear();
}

}  // namespace kit
