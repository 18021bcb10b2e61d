// Inside the codec kit stand-in: FFmpeg objects with owners, file access
// through the framework's callback functions only, and the PCM forms the kit
// delivers (16-bit samples, or sign-extended 24-bit values in 32-bit words).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

struct CdkIoFuncs;

namespace kit {

// Quiets FFmpeg's own log lines: the kit reports through its results.
void init_library();

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
struct BufferCloser {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferCloser>;

// The file functions the kit may use, taken from the caller's table.
struct FileFuncs {
    FILE* (*fopen_fn)(const char*, const char*) = nullptr;
    size_t (*fread_fn)(void*, size_t, size_t, FILE*) = nullptr;
    int (*fseek64_fn)(FILE*, int64_t, int) = nullptr;
    int64_t (*ftell64_fn)(FILE*) = nullptr;
    int (*fclose_fn)(FILE*) = nullptr;
    bool usable() const { return fopen_fn && fread_fn && fseek64_fn && ftell64_fn && fclose_fn; }
};
FileFuncs file_funcs(const CdkIoFuncs& io);

// A file read by FFmpeg through the callback functions: positions count from
// `base` (the bytes before it, such as an ID3v2 tag, are not part of the stream).
class CallbackFile {
public:
    CallbackFile() = default;
    ~CallbackFile();
    CallbackFile(const CallbackFile&) = delete;
    CallbackFile& operator=(const CallbackFile&) = delete;

    bool open(const FileFuncs& funcs, const char* path, int64_t base);
    AVIOContext* io() const { return io_; }
    int64_t size() const { return size_; }  // bytes from base to the end

private:
    static int read(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    FileFuncs funcs_;
    FILE* file_ = nullptr;
    int64_t base_ = 0;
    int64_t size_ = 0;
    AVIOContext* io_ = nullptr;
};

// Opens a demuxer of the named FFmpeg format over a callback file.
FormatPtr open_format(CallbackFile& file, const char* format_name);

// Milliseconds of a stream time stamp (never negative), held at INT32_MAX.
int to_ms(int64_t ts, AVRational tb);
// A non-negative count of milliseconds held at INT32_MAX, as to_ms holds it.
int held_ms(int64_t ms);

// Converts decoded frames into the kit's PCM layout and writes them into a
// caller's buffer of bounded size; frames that do not fit wait for the next call.
class PcmWriter {
public:
    // 16 or 24 (32-bit words) for the frame's sample format.
    static int output_bits(AVSampleFormat fmt);
    // Appends a decoded frame (it is moved from).
    bool push(AVFrame* frame);
    bool empty() const { return pending_.empty() && rest_.size() == rest_used_; }
    void clear();
    // Writes decoded samples of one format while they fit in `capacity` bytes
    // (a frame larger than that is handed out over several calls); returns the
    // bytes written and the samples per channel, channels, rate and bits.
    int drain(uint8_t* out, int capacity, int* samples, int* channels, int* rate, int* bits);

private:
    static constexpr size_t kSpareFrames = 4;
    int convert(const AVFrame* f, uint8_t* out);
    // Drops the first pending frame, keeping it for a later push.
    void recycle();
    SwrPtr swr_;
    int swr_fmt_ = -1, swr_rate_ = 0, swr_channels_ = 0, swr_out_fmt_ = -1;
    std::deque<FramePtr> pending_;
    // Emptied frames kept for the next pushes: no allocation per frame.
    std::vector<FramePtr> spare_;
    // The part of a converted frame not handed out yet, and its format.
    std::vector<uint8_t> rest_;
    size_t rest_used_ = 0;
    int rest_channels_ = 0, rest_rate_ = 0, rest_bits_ = 0;
};

// An FFmpeg audio decoder with the kit's PCM output.
class Decoder {
public:
    bool open(AVCodecID id, const uint8_t* extra, int extra_size, int sample_rate, int channels, int block_align = 0,
              int64_t bitrate = 0, int bits_per_coded_sample = 0, const char* name = nullptr);
    bool is_open() const { return ctx_ != nullptr; }
    // Sends one packet and collects every frame it yields; false on a decode error.
    bool decode(const uint8_t* data, int size);
    void flush();
    PcmWriter& pcm() { return pcm_; }
    AVCodecContext* ctx() const { return ctx_.get(); }

private:
    CodecPtr ctx_;
    PacketPtr pkt_;
    // The packet's data, reused while the decoder keeps no reference to it.
    BufferPtr packet_data_;
    FramePtr frame_;
    PcmWriter pcm_;
};

}  // namespace kit
