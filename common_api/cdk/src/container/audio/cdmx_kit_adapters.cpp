// The adapters that put the codec kit's MP4, ASF and Ogg demuxers behind the
// container interface, with the skimming rule they share.
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include "platform/codec_kit/codec_kit.h"

#include <cstring>

namespace {

enum class Kind { Mp4, Asf, Ogg };

// Holds the whole state of one demuxer. There is one static instance per kind, so each format has
// one open stream at a time, and a new open overwrites the state of the last.
struct Adapter {
    Kind kind;
    AudioDmxFunc kit;
    void* handle = nullptr;
    KitStreamInfo info{};
    int skim_start = -1;     // ms; -1 while not skimming
    // Kept between calls: seek() changes it only for some requests, so a later seek can run with
    // the mode of an earlier one.
    int seek_mode = 0;
};

Adapter g_mp4{Kind::Mp4, SOC_MP4_DMX};
Adapter g_asf{Kind::Asf, SOC_ASF_DMX};
Adapter g_ogg{Kind::Ogg, SOC_OGG_DMX};

constexpr int kSkimFactorMask = 0xFFF;
// Direction sits in bits 28 to 30, and any of them set means backward. For example, 0x10000008 is
// backward at factor 8.
constexpr int kSkimBackwardMask = 0x70000000;
constexpr int kSkimStepMs = 100;

int open(Adapter& ad, const char* path, const CdkCallbacks* cb)
{
    if (path == nullptr || cb == nullptr)
        return -1;
    // Anchor and stream facts are reset before the kit runs, so a failed open does not leave those
    // of the previous file behind.
    ad.skim_start = -1;
    ad.info = KitStreamInfo{};
    int r;
    switch (ad.kind) {
    case Kind::Mp4: {
        KitMp4Init init{};
        init.funcs = cdk_io_funcs(*cb);
        init.path = path;
        init.sample_table_entries = 1024;
        for (int& v : init.cache_sizes)
            v = 256;
        for (int& v : init.buffer_sizes)
            v = 0x4000;
        for (int& v : init.options_on)
            v = 1;
        init.option_off = 0;
        r = ad.kit(KIT_DMX_OPEN, &ad.handle, &init, &ad.info);
        break;
    }
    case Kind::Asf: {
        KitAsfInit init{};
        init.funcs = cdk_io_funcs(*cb);
        init.path = path;
        init.buffer_sizes[0] = init.buffer_sizes[1] = 0x10000;
        init.mode = 2;
        init.option_on = 1;
        init.option_off = 0;
        r = ad.kit(KIT_DMX_OPEN, &ad.handle, &init, &ad.info);
        break;
    }
    default: {
        KitOggInit init{};
        init.funcs = cdk_io_funcs(*cb);
        init.path = path;
        init.mode = 2;
        init.page_buffer = 4096;
        r = ad.kit(KIT_DMX_OPEN, &ad.handle, &init, &ad.info);
        break;
    }
    }
    // A positive kit result also counts as success and becomes 0; negative codes go to the caller
    // unchanged.
    return r < 0 ? r : 0;
}

int stream_info(Adapter& ad, void* word, CDmxInfo* out)
{
    if (out == nullptr)
        return -1;
    // An MP4 caller's record is not cleared, so fields that are not assigned below, such as
    // block_align, keep what the caller put there.
    if (ad.kind != Kind::Mp4)
        std::memset(out, 0, sizeof *out);
    const KitStreamInfo& k = ad.info;
    out->duration = k.file.duration;
    if (ad.kind != Kind::Ogg)
        out->total_size = k.file.size;
    out->seekable = ad.kind == Kind::Ogg ? 1 : k.file.seekable;
    // A negative stream id means there is no video stream, and the fourcc is then reported as 0.
    out->video_fourcc = k.video.stream_id >= 0 ? k.video.fourcc : 0;
    out->video_frame_rate = k.video.frame_rate;
    out->sample_rate = k.audio.sample_rate;
    out->bits_per_sample = k.audio.bits_per_sample;
    out->channels = k.audio.channels;
    out->codec_tag = k.audio.codec_tag;
    out->extra_data = k.audio.extra_data;
    out->extra_size = k.audio.extra_size;
    if (ad.kind == Kind::Asf) {
        out->block_align = k.audio.block_align;
        out->avg_bytes_per_sec = k.audio.avg_bytes_per_sec;
        // Bytes to bits: 16000 bytes per second gives 128000.
        out->bitrate = 8 * k.audio.avg_bytes_per_sec;
        out->stream_select[0] = k.audio.stream_id;
        out->stream_select[1] = k.video.stream_id;
        // The caller receives a pointer into the static adapter, not a copy, so its contents
        // change with the next open.
        if (word != nullptr)
            *static_cast<void**>(word) = &ad.info;
    } else {
        out->bitrate = k.audio.bitrate;
    }
    out->vbr = ad.kind == Kind::Mp4 ? 1 : k.audio.vbr;
    return 0;
}

int kit_seek(Adapter& ad, int target, int mode, KitFrame* reached)
{
    KitSeekRequest req{target, mode};
    return ad.kit(KIT_DMX_SEEK, &ad.handle, &req, reached);
}

// Reads one frame and, while skimming, then seeks the kit to where the next call should read. The
// output is filled before that seek, so a negative result from the skim part still comes with a
// frame in out.
int next_frame(Adapter& ad, const CDmxInput* in, CDmxOutput* out)
{
    if (in == nullptr || out == nullptr || ad.handle == nullptr)
        return CDMX_END_OF_AUDIO_FILE;
    KitFrameRequest req{in->buffer, in->buffer_size, ad.kind == Kind::Ogg ? in->stream_type : 0};
    KitFrame frame{};
    int r = ad.kit(KIT_DMX_NEXT_FRAME, &ad.handle, &req, &frame);
    if (r < 0)
        return r;
    out->data = frame.data;
    out->length = frame.length;
    out->stream_type = frame.stream_type;
    out->timestamp = frame.timestamp;
    out->kit_words[0] = frame.key_frame;
    out->kit_words[1] = frame.duration;

    int factor = in->skimming & kSkimFactorMask;
    bool backward = (in->skimming & kSkimBackwardMask) != 0;
    // Normal play (factor 0) ends skimming: the frame shows its own time
    // rather than a time divided by the factor.
    if (ad.skim_start == -1 || factor == 0) {
        out->presentation_time = frame.timestamp;
    } else {
        // Skimmed time runs forward at normal speed from the anchor, in either direction. With the
        // anchor at 10000 and factor 8, a frame at 11600 or at 8400 shows 10200.
        int distance = frame.timestamp - ad.skim_start;
        if (distance < 0)
            distance = -distance;
        out->presentation_time = ad.skim_start + distance / factor;
    }
    if (factor == 0) {
        ad.skim_start = -1;
        return 0;
    }
    // The first skimmed frame becomes the anchor. This has to follow the calculation above, so
    // that this frame still shows its own time.
    if (ad.skim_start == -1)
        ad.skim_start = frame.timestamp;
    // Factor 8 moves 800 ms per frame, measured from the frame just read.
    int step = kSkimStepMs * factor;
    int target = backward ? frame.timestamp - step : frame.timestamp + step;
    int mode;
    switch (ad.kind) {
    case Kind::Mp4: mode = KIT_SEEK_SKIM | KIT_SEEK_RELATIVE; break;
    case Kind::Asf: mode = 0; break;
    default: mode = backward ? (KIT_OGG_SEEK_ABSOLUTE | KIT_OGG_SEEK_BACKWARD) : KIT_OGG_SEEK_ABSOLUTE; break;
    }
    KitFrame reached{};
    // A backward step past the start is cut to 0: a frame at 500 with a step of 800 seeks to 0,
    // not -300.
    int sr = kit_seek(ad, target < 0 ? 0 : target, mode, &reached);
    if (sr < 0)
        return sr;
    // Backward skimming ends when the seek makes no progress or lands on time 0; otherwise the
    // same frame would be read again and again.
    if (backward && (reached.timestamp == frame.timestamp || reached.timestamp == 0))
        return -1;
    return 0;
}

// May be called repeatedly. The kit's own result is dropped, and the null handle makes
// next_frame() and seek() refuse work until the next open.
int close(Adapter& ad)
{
    if (ad.handle != nullptr)
        ad.kit(KIT_DMX_CLOSE, &ad.handle, nullptr, nullptr);
    ad.handle = nullptr;
    return 0;
}

int select_stream(Adapter& ad, void* words)
{
    if (ad.kind == Kind::Mp4)
        return 0;
    if (words == nullptr || ad.handle == nullptr)
        return -1;
    // Hands over ad.info as open() does, the same record that stream_info() reads.
    int r = ad.kit(KIT_DMX_SELECT_STREAM, &ad.handle, words, &ad.info);
    if (r < 0)
        return r;
    return 0;
}

int seek(Adapter& ad, const AudioDmxSeek* target, CDmxOutput* out)
{
    if (target == nullptr || ad.handle == nullptr)
        return CDMX_END_OF_AUDIO_FILE;
    if (ad.kind == Kind::Ogg) {
        if (target->absolute != 0)
            ad.seek_mode |= KIT_OGG_SEEK_ABSOLUTE;
        else
            ad.seek_mode = 0;
    } else if (target->absolute == 0) {
        // Values of absolute other than 0 and 1 match neither branch and leave the mode of the
        // previous seek in force.
        ad.seek_mode = KIT_SEEK_RELATIVE;
    } else if (target->absolute == 1) {
        ad.seek_mode = 0;
    }
    KitFrame reached{};
    int r = kit_seek(ad, target->target, ad.seek_mode, &reached);
    // MP4 tells the caller which stream ended by turning the kit's single code into -1 to -4; a
    // type without a case returns the kit code itself.
    if (ad.kind == Kind::Mp4 && r == KIT_MP4_END_OF_STREAM) {
        switch (reached.stream_type) {
        case 0: return -1;
        case 1: return -2;
        case 2: return -3;
        case 4: return -4;
        default: return r;
        }
    }
    if (r < 0)
        return r;
    // The answer is optional. ASF and Ogg give just the time reached, while MP4 also passes on the
    // frame that the kit returned.
    if (out != nullptr) {
        out->timestamp = reached.timestamp;
        if (ad.kind == Kind::Mp4) {
            out->data = reached.data;
            out->length = reached.length;
            out->stream_type = reached.stream_type;
            out->kit_words[0] = reached.key_frame;
            out->kit_words[1] = reached.duration;
        }
    }
    return 0;
}

// The meaning of a and b depends on op, and the casts here are the only place that fixes it. An
// unknown op is answered with 0, as if it had succeeded.
int dispatch(Adapter& ad, int op, void* a, void* b)
{
    switch (op) {
    case CDMX_OPEN: return open(ad, static_cast<const char*>(a), static_cast<const CdkCallbacks*>(b));
    case CDMX_STREAM_INFO: return stream_info(ad, a, static_cast<CDmxInfo*>(b));
    case CDMX_NEXT_FRAME: return next_frame(ad, static_cast<const CDmxInput*>(a), static_cast<CDmxOutput*>(b));
    case CDMX_CLOSE: return close(ad);
    case CDMX_SELECT_STREAM: return select_stream(ad, a);
    case CDMX_SEEK: return seek(ad, static_cast<const AudioDmxSeek*>(a), static_cast<CDmxOutput*>(b));
    default: return 0;
    }
}

}  // namespace

// The unnamed handle argument is ignored, because the state lives in the static adapter.
int cdmx_mp4(int op, void*, void* a, void* b) { return dispatch(g_mp4, op, a, b); }
int cdmx_asf(int op, void*, void* a, void* b) { return dispatch(g_asf, op, a, b); }
int cdmx_ogg(int op, void*, void* a, void* b) { return dispatch(g_ogg, op, a, b); }
