// FFmpeg's libraries are opened when the kit first calls into them, not when
// a program starts: with their own dependencies they are more than a hundred
// shared libraries, and most runs of the player's programs (a tool, a test, a
// start that plays a FLAC through our own readers) never need them. Every
// FFmpeg function the programs call is defined here with the header's own
// declaration and forwards to the library's function, found once.
//
// Without the libraries each call fails as FFmpeg reports a missing feature:
// no object (nullptr), AVERROR(ENOSYS), or nothing, after one error line.
#include "system/base/diag.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <dlfcn.h>
#include <mutex>

namespace {

struct Library {
    const char* soname;
    void* handle;
};

// The sonames of the versions the headers describe. libavformat needs the
// others, so they are opened in that order.
Library libraries[] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr},
    {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr},
};
std::once_flag libraries_opened;

// FFmpeg's demuxers size some tables by the count a file's header gives
// before they read the entries: a damaged MP4 whose 72-byte chunk-offset box
// claimed 68 million entries asked for 545 MB at once. No single allocation
// may exceed this, which is above the sample index of a 60-hour track
// (24 bytes for each of 10 million AAC frames).
constexpr size_t kLargestAllocation = size_t{256} << 20;

void open_libraries()
{
    for (Library& library : libraries) {
        library.handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr) {
            const char* why = ::dlerror();
            SCN_ERROR("cannot load %s: %s\n", library.soname, why != nullptr ? why : "unknown error");
        }
    }
    // libavutil, which makes every allocation of the others.
    if (libraries[0].handle != nullptr) {
        if (auto cap = reinterpret_cast<decltype(&::av_max_alloc)>(::dlsym(libraries[0].handle, "av_max_alloc")))
            cap(kLargestAllocation);
    }
}

void* find_function(const char* name)
{
    std::call_once(libraries_opened, open_libraries);
    for (const Library& library : libraries) {
        if (library.handle == nullptr)
            continue;
        if (void* function = ::dlsym(library.handle, name))
            return function;
    }
    SCN_ERROR("no FFmpeg function %s\n", name);
    return nullptr;
}

}  // namespace

// The library's function of the same name, looked up at the first call.
#define KIT_FFMPEG_FUNCTION(name) \
    static const auto real = reinterpret_cast<decltype(&::name)>(find_function(#name))

extern "C" {

// libavutil
AVBufferRef* av_buffer_alloc(size_t size)
{
    KIT_FFMPEG_FUNCTION(av_buffer_alloc);
    return real != nullptr ? real(size) : nullptr;
}

int av_buffer_is_writable(const AVBufferRef* buf)
{
    KIT_FFMPEG_FUNCTION(av_buffer_is_writable);
    return real != nullptr ? real(buf) : 0;
}

AVBufferRef* av_buffer_ref(const AVBufferRef* buf)
{
    KIT_FFMPEG_FUNCTION(av_buffer_ref);
    return real != nullptr ? real(buf) : nullptr;
}

void av_buffer_unref(AVBufferRef** buf)
{
    KIT_FFMPEG_FUNCTION(av_buffer_unref);
    if (real != nullptr)
        real(buf);
}

void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels)
{
    KIT_FFMPEG_FUNCTION(av_channel_layout_default);
    if (real != nullptr)
        real(ch_layout, nb_channels);
}

AVFrame* av_frame_alloc(void)
{
    KIT_FFMPEG_FUNCTION(av_frame_alloc);
    return real != nullptr ? real() : nullptr;
}

void av_frame_free(AVFrame** frame)
{
    KIT_FFMPEG_FUNCTION(av_frame_free);
    if (real != nullptr)
        real(frame);
}

void av_frame_move_ref(AVFrame* dst, AVFrame* src)
{
    KIT_FFMPEG_FUNCTION(av_frame_move_ref);
    if (real != nullptr)
        real(dst, src);
}

void av_frame_unref(AVFrame* frame)
{
    KIT_FFMPEG_FUNCTION(av_frame_unref);
    if (real != nullptr)
        real(frame);
}

void av_free(void* ptr)
{
    KIT_FFMPEG_FUNCTION(av_free);
    if (real != nullptr)
        real(ptr);
}

void av_freep(void* ptr)
{
    KIT_FFMPEG_FUNCTION(av_freep);
    if (real != nullptr)
        real(ptr);
}

void av_log_set_level(int level)
{
    KIT_FFMPEG_FUNCTION(av_log_set_level);
    if (real != nullptr)
        real(level);
}

void* av_malloc(size_t size)
{
    KIT_FFMPEG_FUNCTION(av_malloc);
    return real != nullptr ? real(size) : nullptr;
}

void* av_mallocz(size_t size)
{
    KIT_FFMPEG_FUNCTION(av_mallocz);
    return real != nullptr ? real(size) : nullptr;
}

int64_t av_rescale(int64_t a, int64_t b, int64_t c)
{
    KIT_FFMPEG_FUNCTION(av_rescale);
    return real != nullptr ? real(a, b, c) : 0;
}

int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq)
{
    KIT_FFMPEG_FUNCTION(av_rescale_q);
    return real != nullptr ? real(a, bq, cq) : 0;
}

// libswresample
int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
                        int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                        int in_sample_rate, int log_offset, void* log_ctx)
{
    KIT_FFMPEG_FUNCTION(swr_alloc_set_opts2);
    return real != nullptr ? real(ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt,
                                  in_sample_rate, log_offset, log_ctx)
                           : AVERROR(ENOSYS);
}

int swr_convert(struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count)
{
    KIT_FFMPEG_FUNCTION(swr_convert);
    return real != nullptr ? real(s, out, out_count, in, in_count) : AVERROR(ENOSYS);
}

void swr_free(struct SwrContext** s)
{
    KIT_FFMPEG_FUNCTION(swr_free);
    if (real != nullptr)
        real(s);
}

int swr_init(struct SwrContext* s)
{
    KIT_FFMPEG_FUNCTION(swr_init);
    return real != nullptr ? real(s) : AVERROR(ENOSYS);
}

// libavcodec
int av_new_packet(AVPacket* pkt, int size)
{
    KIT_FFMPEG_FUNCTION(av_new_packet);
    return real != nullptr ? real(pkt, size) : AVERROR(ENOSYS);
}

AVPacket* av_packet_alloc(void)
{
    KIT_FFMPEG_FUNCTION(av_packet_alloc);
    return real != nullptr ? real() : nullptr;
}

void av_packet_free(AVPacket** pkt)
{
    KIT_FFMPEG_FUNCTION(av_packet_free);
    if (real != nullptr)
        real(pkt);
}

void av_packet_move_ref(AVPacket* dst, AVPacket* src)
{
    KIT_FFMPEG_FUNCTION(av_packet_move_ref);
    if (real != nullptr)
        real(dst, src);
}

void av_packet_unref(AVPacket* pkt)
{
    KIT_FFMPEG_FUNCTION(av_packet_unref);
    if (real != nullptr)
        real(pkt);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    KIT_FFMPEG_FUNCTION(avcodec_alloc_context3);
    return real != nullptr ? real(codec) : nullptr;
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id)
{
    KIT_FFMPEG_FUNCTION(avcodec_find_decoder);
    return real != nullptr ? real(id) : nullptr;
}

const AVCodec* avcodec_find_decoder_by_name(const char* name)
{
    KIT_FFMPEG_FUNCTION(avcodec_find_decoder_by_name);
    return real != nullptr ? real(name) : nullptr;
}

void avcodec_flush_buffers(AVCodecContext* avctx)
{
    KIT_FFMPEG_FUNCTION(avcodec_flush_buffers);
    if (real != nullptr)
        real(avctx);
}

void avcodec_free_context(AVCodecContext** avctx)
{
    KIT_FFMPEG_FUNCTION(avcodec_free_context);
    if (real != nullptr)
        real(avctx);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options)
{
    KIT_FFMPEG_FUNCTION(avcodec_open2);
    return real != nullptr ? real(avctx, codec, options) : AVERROR(ENOSYS);
}

AVCodecParameters* avcodec_parameters_alloc(void)
{
    KIT_FFMPEG_FUNCTION(avcodec_parameters_alloc);
    return real != nullptr ? real() : nullptr;
}

int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src)
{
    KIT_FFMPEG_FUNCTION(avcodec_parameters_copy);
    return real != nullptr ? real(dst, src) : AVERROR(ENOSYS);
}

int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par)
{
    KIT_FFMPEG_FUNCTION(avcodec_parameters_to_context);
    return real != nullptr ? real(codec, par) : AVERROR(ENOSYS);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame)
{
    KIT_FFMPEG_FUNCTION(avcodec_receive_frame);
    return real != nullptr ? real(avctx, frame) : AVERROR(ENOSYS);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt)
{
    KIT_FFMPEG_FUNCTION(avcodec_send_packet);
    return real != nullptr ? real(avctx, avpkt) : AVERROR(ENOSYS);
}

// libavformat
int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags)
{
    KIT_FFMPEG_FUNCTION(av_find_best_stream);
    return real != nullptr ? real(ic, type, wanted_stream_nb, related_stream, decoder_ret, flags) : AVERROR(ENOSYS);
}

const AVInputFormat* av_find_input_format(const char* short_name)
{
    KIT_FFMPEG_FUNCTION(av_find_input_format);
    return real != nullptr ? real(short_name) : nullptr;
}

int av_read_frame(AVFormatContext* s, AVPacket* pkt)
{
    KIT_FFMPEG_FUNCTION(av_read_frame);
    return real != nullptr ? real(s, pkt) : AVERROR(ENOSYS);
}

int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags)
{
    KIT_FFMPEG_FUNCTION(av_seek_frame);
    return real != nullptr ? real(s, stream_index, timestamp, flags) : AVERROR(ENOSYS);
}

AVFormatContext* avformat_alloc_context(void)
{
    KIT_FFMPEG_FUNCTION(avformat_alloc_context);
    return real != nullptr ? real() : nullptr;
}

void avformat_close_input(AVFormatContext** s)
{
    KIT_FFMPEG_FUNCTION(avformat_close_input);
    if (real != nullptr)
        real(s);
}

int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options)
{
    KIT_FFMPEG_FUNCTION(avformat_find_stream_info);
    return real != nullptr ? real(ic, options) : AVERROR(ENOSYS);
}

int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options)
{
    KIT_FFMPEG_FUNCTION(avformat_open_input);
    return real != nullptr ? real(ps, url, fmt, options) : AVERROR(ENOSYS);
}

AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence))
{
    KIT_FFMPEG_FUNCTION(avio_alloc_context);
    return real != nullptr ? real(buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek) : nullptr;
}

void avio_context_free(AVIOContext** s)
{
    KIT_FFMPEG_FUNCTION(avio_context_free);
    if (real != nullptr)
        real(s);
}

}  // extern "C"
