// The kit's MP4, ASF and Ogg demuxers over libavformat, reading through the
// framework's file functions.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_ffmpeg.h"
#include "platform/codec_kit/kit_tags.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

enum class Container { Mp4, Asf, Ogg };

struct ContainerRow {
    Container kind;
    const char* ffmpeg_format;
};
constexpr ContainerRow kMp4 = {.kind = Container::Mp4, .ffmpeg_format = "mov"};
constexpr ContainerRow kAsf = {.kind = Container::Asf, .ffmpeg_format = "asf"};
constexpr ContainerRow kOgg = {.kind = Container::Ogg, .ffmpeg_format = "ogg"};

// State behind one open handle. Members are destroyed in reverse order, so `fmt` is closed while
// `file`, whose I/O context it reads through, still exists; keep `file` declared first.
struct ContainerDemuxer {
    const ContainerRow* row = nullptr;
    kit::CallbackFile file;
    kit::FormatPtr fmt;
    int audio = -1;
    int video = -1;
    // Owns the codec configuration that describe() exposes as `extra_data`; that pointer holds
    // until describe() runs again or the handle is closed.
    std::vector<uint8_t> extra;
    kit::PacketPtr pending;
    bool has_pending = false;
    // Start of the last audio packet delivered or reached by a seek; relative seeks count from
    // here.
    int last_ms = 0;
    int next_ms = 0;      // where the next packet starts when it carries no time
    int duration_ms = 0;
};

int stream_ms(const AVStream* st, int64_t ts) { return kit::to_ms(ts, st->time_base); }

// Rebuilds `info` from the streams currently chosen, so it runs at open and again after a stream
// change. A stream index of -1 leaves that stream's other fields at their defaults.
void describe(ContainerDemuxer* d, KitStreamInfo* info)
{
    *info = KitStreamInfo{};
    AVFormatContext* fmt = d->fmt.get();
    info->file.size = d->file.size();
    info->file.seekable = 1;
    // An unknown duration is a negative marker value, so the test for above zero covers it too.
    // Units are microseconds: 2500000 becomes 2500 ms.
    int64_t duration = fmt->duration;
    if (duration > 0)
        info->file.duration = static_cast<int>(av_rescale(duration, 1000, AV_TIME_BASE));
    info->audio.stream_id = d->audio;
    info->video.stream_id = d->video;
    if (d->audio >= 0) {
        const AVStream* st = fmt->streams[d->audio];
        const AVCodecParameters* par = st->codecpar;
        // The container gave no overall duration, so the audio stream's own one is used if it has
        // one.
        if (info->file.duration == 0 && st->duration > 0)
            info->file.duration = stream_ms(st, st->duration);
        info->audio.sample_rate = par->sample_rate;
        info->audio.channels = par->ch_layout.nb_channels;
        // The true sample depth comes first, then the coded one; a stream that states neither is
        // reported as 16 bits.
        info->audio.bits_per_sample = par->bits_per_raw_sample > 0    ? par->bits_per_raw_sample
                                      : par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample
                                                                       : 16;
        info->audio.codec_tag = kit::codec_tag_of(par->codec_id);
        // Without extradata both pointers are null, which makes an empty range and leaves `extra`
        // empty.
        d->extra.assign(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
        info->audio.extra_data = d->extra.empty() ? nullptr : d->extra.data();
        info->audio.extra_size = static_cast<int>(d->extra.size());
        info->audio.block_align = par->block_align;
        info->audio.avg_bytes_per_sec = static_cast<int>(par->bit_rate / 8);
        info->audio.bitrate = static_cast<int>(par->bit_rate);
        info->audio.vbr = par->codec_id == AV_CODEC_ID_VORBIS || par->codec_id == AV_CODEC_ID_FLAC ? 1 : 0;
    }
    if (d->video >= 0) {
        const AVStream* st = fmt->streams[d->video];
        const AVCodecParameters* par = st->codecpar;
        info->video.fourcc = par->codec_tag != 0 ? static_cast<int>(par->codec_tag) : cdk_fourcc("vide");
        info->video.width = par->width;
        info->video.height = par->height;
        // The rate is given in tenths of a frame per second: 25/1 gives 250, and 30000/1001 rounds
        // to 300. A zero denominator means the rate is unknown and would divide by zero.
        if (st->avg_frame_rate.den > 0)
            info->video.frame_rate = static_cast<int>(av_rescale(st->avg_frame_rate.num, 10, st->avg_frame_rate.den));
    }
}

// Opens the file, picks the first audio and first video stream, and fills `info`. `*handle` is set
// only on full success; each failure after the allocation deletes the demuxer and leaves the
// handle null.
int open_container(const ContainerRow& row, void** handle, const KitDmxFuncs& funcs, const char* path,
                   KitStreamInfo* info)
{
    if (handle == nullptr || info == nullptr)
        return KIT_ERR_GENERIC;
    *handle = nullptr;
    auto* d = new (std::nothrow) ContainerDemuxer;
    if (d == nullptr)
        return KIT_ERR_NO_MEMORY;
    d->row = &row;
    // The order matters: open_format() reads through the I/O context that file.open() creates, so
    // it runs only once that has succeeded.
    if (!d->file.open(kit::file_funcs(funcs), path, 0) || !(d->fmt = kit::open_format(d->file, row.ffmpeg_format))) {
        delete d;
        return KIT_ERR_BAD_STREAM;
    }
    AVFormatContext* fmt = d->fmt.get();
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && d->audio < 0)
            d->audio = static_cast<int>(i);
        // Cover art is carried as a picture stream; it is not video.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            d->video < 0)
            d->video = static_cast<int>(i);
    }
    if (d->audio < 0 && d->video < 0) {
        delete d;
        return KIT_ERR_BAD_STREAM;
    }
    // One packet object serves the whole life of the handle; later code only drops its contents
    // with av_packet_unref.
    d->pending.reset(av_packet_alloc());
    if (!d->pending) {
        delete d;
        return KIT_ERR_NO_MEMORY;
    }
    describe(d, info);
    d->duration_ms = info->file.duration;
    *handle = d;
    return 0;
}

// A selector that names neither audio nor video accepts both chosen streams; packets of streams
// not chosen are refused whatever the selector.
bool wanted(const ContainerDemuxer* d, int index, int selector)
{
    if (index == d->audio)
        return selector != CDMX_STREAM_VIDEO;
    if (index == d->video)
        return selector != CDMX_STREAM_AUDIO;
    return false;
}

// The next packet of a chosen stream into d->pending; false at the end.
bool read_packet(ContainerDemuxer* d, int selector)
{
    // A packet held back by seek() is served before the file is read again. It is checked anew,
    // since the selector or the chosen streams may have changed meanwhile, and dropped if it no
    // longer fits.
    if (d->has_pending) {
        if (wanted(d, d->pending->stream_index, selector))
            return true;
        av_packet_unref(d->pending.get());
        d->has_pending = false;
    }
    for (;;) {
        int r = av_read_frame(d->fmt.get(), d->pending.get());
        // A read error ends the stream just as the real end does.
        if (r < 0)
            return false;
        // Empty packets are passed over, so a caller never gets a frame of length 0.
        if (wanted(d, d->pending->stream_index, selector) && d->pending->size > 0) {
            d->has_pending = true;
            return true;
        }
        av_packet_unref(d->pending.get());
    }
}

// Takes the presentation time, else the decoding time, else the time predicted from the audio
// packet before it.
int packet_ms(const ContainerDemuxer* d, const AVPacket* pkt)
{
    const AVStream* st = d->fmt->streams[pkt->stream_index];
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE)
        return d->next_ms;
    return stream_ms(st, ts);
}

// Besides filling `out`, this moves the prediction in `next_ms` to the end of an audio packet: one
// at 1000 ms lasting 23 ms sets 1023. Video packets leave it alone.
void describe_frame(ContainerDemuxer* d, const AVPacket* pkt, KitFrame* out)
{
    out->stream_type = pkt->stream_index == d->audio ? CDMX_STREAM_AUDIO : CDMX_STREAM_VIDEO;
    out->timestamp = packet_ms(d, pkt);
    out->key_frame = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    out->duration = stream_ms(d->fmt->streams[pkt->stream_index], pkt->duration);
    // Both are held at INT32_MAX, and so is their sum.
    if (out->stream_type == CDMX_STREAM_AUDIO)
        d->next_ms = kit::held_ms(int64_t{out->timestamp} + out->duration);
}

// Copies one packet into the caller's buffer. At the end of the stream `out` is cleared and -1
// returned.
int next_frame(ContainerDemuxer* d, const KitFrameRequest* req, KitFrame* out)
{
    if (req == nullptr || out == nullptr || req->buffer == nullptr)
        return KIT_ERR_GENERIC;
    if (!read_packet(d, req->stream)) {
        *out = KitFrame{};
        return -1;
    }
    AVPacket* pkt = d->pending.get();
    int r = 0;
    if (pkt->size > req->buffer_size) {
        r = KIT_ERR_FRAME_TOO_LARGE;
    } else {
        std::memcpy(req->buffer, pkt->data, static_cast<size_t>(pkt->size));
        out->data = req->buffer;
        out->length = pkt->size;
        describe_frame(d, pkt, out);
        if (out->stream_type == CDMX_STREAM_AUDIO)
            d->last_ms = out->timestamp;
    }
    // Reached for a packet that was too large as well, so the following call reads the next packet
    // instead of meeting the same one again.
    av_packet_unref(pkt);
    d->has_pending = false;
    return r;
}

// Moves to the audio packet that covers the target and keeps it pending, so the next audio frame
// request delivers it. `out`, when given, receives its description, or an empty audio frame if the
// target can't be reached.
int seek(ContainerDemuxer* d, const KitSeekRequest* req, KitFrame* out)
{
    if (req == nullptr || d->audio < 0)
        return KIT_ERR_GENERIC;
    int64_t target = req->target;
    bool backward = false;
    // The defaults are opposite: Ogg targets are relative unless the absolute bit is set, the
    // others absolute unless the relative bit is set without the skim bit. With `last_ms` at 5000,
    // a relative target of -2000 becomes 3000.
    if (d->row->kind == Container::Ogg) {
        if (!(req->mode & KIT_OGG_SEEK_ABSOLUTE))
            target += d->last_ms;
        backward = (req->mode & KIT_OGG_SEEK_BACKWARD) != 0;
    } else if ((req->mode & KIT_SEEK_RELATIVE) && !(req->mode & KIT_SEEK_SKIM)) {
        target += d->last_ms;
    }
    // A relative step back past the beginning lands on the beginning: 1000 - 3000 is held at 0.
    if (target < 0)
        target = 0;
    KitFrame reached{};
    reached.stream_type = CDMX_STREAM_AUDIO;
    // An unknown duration (0) can't rule a target out; the seek itself then decides.
    bool beyond = d->duration_ms > 0 && target > d->duration_ms;
    // A target past the known duration skips this block, so the read position and any held packet
    // stay as they were.
    if (!beyond) {
        const AVStream* st = d->fmt->streams[d->audio];
        // Milliseconds become ticks of the stream: 3000 ms at 1/48000 is 144000.
        int64_t ts = av_rescale_q(target, AVRational{1, 1000}, st->time_base);
        if (st->start_time != AV_NOPTS_VALUE && st->start_time > 0)
            ts += st->start_time;
        // A held packet belongs to the old position and would otherwise be returned as the first
        // one after the seek.
        if (d->has_pending) {
            av_packet_unref(d->pending.get());
            d->has_pending = false;
        }
        // The backward flag asks for an index point at or before the target. At 0 there may be
        // none, so a forward search is allowed there; it is also the second try when the first
        // fails.
        int flags = backward || target > 0 ? AVSEEK_FLAG_BACKWARD : 0;
        if (av_seek_frame(d->fmt.get(), d->audio, ts, flags) < 0 && av_seek_frame(d->fmt.get(), d->audio, ts, 0) < 0) {
            beyond = true;
        } else {
            d->next_ms = kit::held_ms(target);
            // The seek lands on an index point at or before the target; the
            // packets that end before it are passed over.
            beyond = true;
            // `beyond` stays true unless a packet is kept, so running out of packets counts as
            // past the end. For a target of 1010, a packet at 980 lasting 23 ends at 1003 and is
            // dropped; one at 1000 ends at 1023 and is kept. Without a duration the end is
            // unknown, so such a packet is kept too.
            while (read_packet(d, CDMX_STREAM_AUDIO)) {
                KitFrame f{};
                describe_frame(d, d->pending.get(), &f);
                beyond = false;
                if (int64_t{f.timestamp} + f.duration > target || f.duration <= 0)
                    break;
                av_packet_unref(d->pending.get());
                d->has_pending = false;
                beyond = true;
            }
        }
    }
    if (beyond) {
        if (out != nullptr)
            *out = reached;
        return d->row->kind == Container::Mp4 ? KIT_MP4_END_OF_STREAM : -1;
    }
    describe_frame(d, d->pending.get(), &reached);
    d->next_ms = reached.timestamp;  // the packet is delivered again by the next frame request
    d->last_ms = reached.timestamp;
    if (out != nullptr)
        *out = reached;
    return 0;
}

// Takes the audio index from ids[0] and the video index from ids[1]. An index that is out of range
// or of the wrong type leaves the present choice, so -1 changes nothing.
int select_stream(ContainerDemuxer* d, const int* ids, KitStreamInfo* info)
{
    if (ids == nullptr)
        return KIT_ERR_GENERIC;
    AVFormatContext* fmt = d->fmt.get();
    int audio = ids[0];
    if (audio >= 0 && audio < static_cast<int>(fmt->nb_streams) &&
        fmt->streams[audio]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        d->audio = audio;
    int video = ids[1];
    if (video >= 0 && video < static_cast<int>(fmt->nb_streams) &&
        fmt->streams[video]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        d->video = video;
    if (info != nullptr)
        describe(d, info);
    // The Ogg demuxer answers the number of streams it chose.
    return d->row->kind == Container::Ogg ? (d->audio >= 0) + (d->video >= 0) : 0;
}

// Shared dispatcher of the three entries; `Init` is the container's own open structure, which must
// offer `funcs` and `path`. Opening comes before the handle check because no demuxer exists yet.
// Closing an empty handle succeeds, and unknown operations answer 0.
template <typename Init>
int run(const ContainerRow& row, int op, void** handle, void* a, void* b)
{
    if (op == KIT_DMX_OPEN) {
        auto* init = static_cast<Init*>(a);
        if (init == nullptr)
            return KIT_ERR_GENERIC;
        return open_container(row, handle, init->funcs, init->path, static_cast<KitStreamInfo*>(b));
    }
    if (handle == nullptr || *handle == nullptr)
        return op == KIT_DMX_CLOSE ? 0 : KIT_ERR_NO_HANDLE;
    auto* d = static_cast<ContainerDemuxer*>(*handle);
    switch (op) {
    case KIT_DMX_CLOSE:
        delete d;
        *handle = nullptr;
        return 0;
    case KIT_DMX_NEXT_FRAME:
        return next_frame(d, static_cast<const KitFrameRequest*>(a), static_cast<KitFrame*>(b));
    case KIT_DMX_SEEK:
        return seek(d, static_cast<const KitSeekRequest*>(a), static_cast<KitFrame*>(b));
    case KIT_DMX_SELECT_STREAM:
        // MP4 keeps the streams picked at open and reports success without reading either
        // argument.
        return row.kind == Container::Mp4 ? 0
                                          : select_stream(d, static_cast<const int*>(a), static_cast<KitStreamInfo*>(b));
    default:
        return 0;
    }
}

}  // namespace

int SOC_MP4_DMX(int op, void** handle, void* a, void* b) { return run<KitMp4Init>(kMp4, op, handle, a, b); }
int SOC_ASF_DMX(int op, void** handle, void* a, void* b) { return run<KitAsfInit>(kAsf, op, handle, a, b); }
int SOC_OGG_DMX(int op, void** handle, void* a, void* b) { return run<KitOggInit>(kOgg, op, handle, a, b); }
