// The kit's stream demuxers behind the per-format demuxer interface: FLAC over
// libavformat, and AAC streams (ADTS, LOAS, ADIF) framed here. Both read
// through the framework's file functions from the data offset on.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_aac_adif.h"
#include "platform/codec_kit/kit_ffmpeg.h"
#include "platform/codec_kit/kit_frames.h"
#include "platform/codec_kit/kit_latm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Negative values become 0 and large ones INT_MAX, since the interface reports sizes and times as
// plain int.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < 0 ? 0 : static_cast<int>(v); }

// Hands out a frame of `length` bytes that starts at `ms`, the last one when
// `last`; the demuxer then stands at its start.
int hand_out(AudioDmxOutput* out, uint8_t* data, int length, int ms, bool last, int* current_ms)
{
    // The bytes are not copied, so they have to lie in a buffer that the demuxer keeps until the
    // next frame is asked for.
    out->data = data;
    out->length = length;
    out->timestamp = ms;
    out->last_frame = last ? 1 : 0;
    *current_ms = ms;
    return 0;
}

// A seek's target in ms: counted from the current time when relative, never
// before the start.
int64_t seek_target(const AudioDmxSeek* s, int current_ms)
{
    // A relative target of -8000 at 5000 ms comes to -3000 and is raised to 0.
    int64_t target = s->target;
    if (s->absolute == 0)
        target += current_ms;
    return std::max<int64_t>(target, 0);
}

// ---- FLAC ---------------------------------------------------------------------------
struct FlacDemuxer {
    // Declared before fmt so that it is destroyed after it: the format context reads through this
    // file.
    kit::CallbackFile file;
    kit::FormatPtr fmt;
    // Owns the bytes the caller was given last; reading ahead and seeking leave it alone.
    kit::PacketPtr current;
    // Always one packet ahead of the caller, so that a frame can be flagged as the last one while
    // it is handed out.
    kit::PacketPtr next;
    bool has_next = false;
    std::vector<uint8_t> extra;
    int current_ms = 0;
    int duration = 0;
    int rate = 0;
};

// Fills next with the following non-empty packet of stream 0. A false result covers both the end
// of the file and a read error, and leaves has_next false.
bool read_ahead(FlacDemuxer* d)
{
    av_packet_unref(d->next.get());
    d->has_next = false;
    while (av_read_frame(d->fmt.get(), d->next.get()) >= 0) {
        if (d->next->stream_index == 0 && d->next->size > 0) {
            d->has_next = true;
            return true;
        }
        av_packet_unref(d->next.get());
    }
    return false;
}

// Takes the format from STREAMINFO and reads the first packet ahead. Until the release at the end,
// owner frees the demuxer on every early return and *handle stays null.
int flac_open(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    if (handle == nullptr || init == nullptr || info == nullptr)
        return AUDIO_DMX_FAILURE;
    *handle = nullptr;
    auto* d = new (std::nothrow) FlacDemuxer;
    if (d == nullptr)
        return AUDIO_DMX_FAILURE;
    std::unique_ptr<FlacDemuxer> owner(d);
    if (!d->file.open(kit::file_funcs(init->cb), init->path, init->data_offset))
        return AUDIO_DMX_CANNOT_OPEN;
    d->fmt = kit::open_format(d->file, "flac");
    if (!d->fmt || d->fmt->nb_streams < 1)
        return AUDIO_DMX_FAILURE;
    const AVStream* st = d->fmt->streams[0];
    const AVCodecParameters* par = st->codecpar;
    // The format is in STREAMINFO; libavformat leaves it to a parser.
    if (par->extradata == nullptr || par->extradata_size < 34)
        return AUDIO_DMX_FAILURE;
    // STREAMINFO packs 20 bits of rate, 3 of channels minus one, 5 of sample width minus one and
    // 36 of sample count, starting at byte 10. Bytes 0x0A 0xC4 0x42 0xF0 give 40960 + 3136 + 4 =
    // 44100 Hz, 2 channels and 16 bits.
    const uint8_t* si = par->extradata;
    int rate = si[10] << 12 | si[11] << 4 | si[12] >> 4;
    int channels = ((si[12] >> 1) & 7) + 1;
    int bits = ((si[12] & 1) << 4 | si[13] >> 4) + 1;
    int64_t total = static_cast<int64_t>(si[13] & 0x0F) << 32 | static_cast<int64_t>(si[14]) << 24 |
                    si[15] << 16 | si[16] << 8 | si[17];
    if (rate <= 0)
        return AUDIO_DMX_UNSUPPORTED;
    d->current.reset(av_packet_alloc());
    d->next.reset(av_packet_alloc());
    if (!d->current || !d->next)
        return AUDIO_DMX_FAILURE;
    if (par->extradata != nullptr)
        d->extra.assign(par->extradata, par->extradata + par->extradata_size);
    d->rate = rate;
    // FLAC writes a sample count of 0 when it is unknown; libavformat's own duration, in
    // AV_TIME_BASE units, is used then.
    if (total > 0)
        d->duration = clamp_int(total * 1000 / rate);
    else if (d->fmt->duration > 0)
        d->duration = clamp_int(av_rescale(d->fmt->duration, 1000, AV_TIME_BASE));
    // A failure here does not fail the open: the first request for a frame then reports the end of
    // the file.
    read_ahead(d);
    int64_t size = d->file.size() + init->data_offset;
    info->file_size = clamp_int(size);
    info->duration = d->duration;
    info->sample_rate = rate;
    info->bits_per_sample = bits;
    info->channels = channels;
    info->codec_tag = CDK_TAG_FLAC;
    // Points into the demuxer, so it is valid only until the handle is closed.
    info->extra_data = d->extra.empty() ? nullptr : d->extra.data();
    info->extra_size = static_cast<int>(d->extra.size());
    info->min_data_size = 0;
    info->block_align = 0;
    info->bitrate = d->duration > 0 ? clamp_int(d->file.size() * 8 * 1000 / d->duration) : 0;
    *handle = owner.release();
    return 0;
}

int flac_next(FlacDemuxer* d, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (!d->has_next)
        return AUDIO_DMX_END_OF_FILE;
    // The order matters: release the old packet, move the waiting one into its place, then read
    // ahead again. The bytes handed out by the previous call are gone after this.
    av_packet_unref(d->current.get());
    av_packet_move_ref(d->current.get(), d->next.get());
    d->has_next = false;
    read_ahead(d);
    const AVStream* st = d->fmt->streams[0];
    return hand_out(out, d->current->data, d->current->size, kit::to_ms(d->current->pts, st->time_base), !d->has_next,
                    &d->current_ms);
}

// Moves to the block at or before the target and leaves it in next, so the following flac_next
// hands it out. The current time becomes that block's start, not the target. A target beyond a
// known duration is refused before anything moves.
int flac_seek(FlacDemuxer* d, const AudioDmxSeek* s, AudioDmxOutput* out)
{
    if (s == nullptr)
        return AUDIO_DMX_FAILURE;
    const int64_t target = seek_target(s, d->current_ms);
    if (d->duration > 0 && target > d->duration)
        return AUDIO_DMX_END_OF_FILE;
    const AVStream* st = d->fmt->streams[0];
    int64_t ts = av_rescale_q(target, AVRational{1, 1000}, st->time_base);
    if (av_seek_frame(d->fmt.get(), 0, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return AUDIO_DMX_END_OF_FILE;
    // Replaces the packet read ahead before the seek; without this, flac_next would still hand out
    // a frame from the old position.
    if (!read_ahead(d))
        return AUDIO_DMX_END_OF_FILE;
    d->current_ms = kit::to_ms(d->next->pts, st->time_base);
    if (out != nullptr) {
        out->timestamp = d->current_ms;
        // A seek lands on the start of the block that holds the target.
        out->lead_samples = d->next->pts == AV_NOPTS_VALUE
                                ? 0
                                : cdk_lead_samples(target, d->rate,
                                                   av_rescale_q(d->next->pts, st->time_base, AVRational{1, d->rate}));
    }
    return 0;
}

// ---- AAC streams -----------------------------------------------------------------------
enum class AacFraming { Adts, Loas, Adif };

// Every frame is counted as 1024 samples at the configured rate, for timestamps, duration and seek
// targets alike.
constexpr int kSamplesPerFrame = 1024;
constexpr size_t kScanChunk = 65536;

// For ADTS and LOAS, the index built at open and next_frame hold the position, so a seek needs no
// file access. For ADIF both stay unused and the reader in adif keeps the position.
struct AacDemuxer {
    // Points into the caller's AudioDmxInit, which has to live until the handle is closed: the
    // destructor still calls fclose_fn through it.
    const AudioDmxCallbacks* cb = nullptr;
    FILE* file = nullptr;
    AacFraming framing = AacFraming::Adts;
    int64_t start = 0;           // data offset
    int64_t end = 0;             // file size
    std::vector<int64_t> frames; // byte position of every frame (ADTS, LOAS)
    size_t next_frame = 0;
    std::vector<uint8_t> data;   // the frame handed out
    std::unique_ptr<kit::LatmParser> latm;
    std::unique_ptr<kit::AdifReader> adif;
    kit::AacConfig config;
    int current_ms = 0;

    ~AacDemuxer()
    {
        if (file != nullptr)
            cb->fclose_fn(file);
    }
};

// A short read counts as a failure, which is why find_sync asks for no more than is left before
// the end.
bool read_at(AacDemuxer* d, int64_t pos, uint8_t* buf, size_t n)
{
    return d->cb->fseek64_fn(d->file, pos, SEEK_SET) == 0 && d->cb->fread_fn(buf, 1, n, d->file) == n;
}

// Length of the frame whose header is at `p`; -1 when none starts there.
int frame_length_at(const AacDemuxer* d, const uint8_t* p, int n)
{
    if (d->framing == AacFraming::Adts)
        return kit::adts_frame_length(p, n);
    // The length field leaves out the three header bytes, so they are added: a field of 288 makes
    // a frame of 291.
    if (n >= 3 && p[0] == 0x56 && (p[1] & 0xE0) == 0xE0)
        return 3 + ((p[1] & 0x1F) << 8 | p[2]);
    return -1;
}

// Position of the next frame header at or after `pos`, or -1.
int64_t find_sync(AacDemuxer* d, int64_t pos)
{
    std::vector<uint8_t> buf(kScanChunk);
    // Seven bytes are the size of an ADTS header without CRC; a position with fewer bytes after it
    // is not tested.
    while (pos + 7 <= d->end) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kScanChunk), d->end - pos));
        if (!read_at(d, pos, buf.data(), want))
            return -1;
        for (size_t i = 0; i + 7 <= want; ++i)
            if (frame_length_at(d, buf.data() + i, static_cast<int>(want - i)) > 0)
                return pos + static_cast<int64_t>(i);
        // Chunks overlap by six bytes so that a header across their border is seen whole. A full
        // chunk at 0 tests starts 0 to 65529, and the next chunk begins at 65530. At the end of
        // the file this step also ends the loop.
        pos += static_cast<int64_t>(want) - 6;
    }
    return -1;
}

// Walks the file once to find every frame: positions from the headers' lengths,
// searching for the next sync where a header is damaged.
void index_frames(AacDemuxer* d)
{
    int64_t pos = find_sync(d, d->start);
    while (pos >= 0 && pos + 7 <= d->end) {
        uint8_t head[7];
        if (!read_at(d, pos, head, sizeof head))
            return;
        int len = frame_length_at(d, head, sizeof head);
        if (len > 0 && pos + len <= d->end) {
            d->frames.push_back(pos);
            // Jumping by the length keeps a sync pattern inside a payload from being taken for a
            // frame.
            pos += len;
            continue;
        }
        if (len > 0)
            return;  // the last frame is cut short by the end of the file
        // Starting one byte later makes sure that the search doesn't return the same damaged place
        // again.
        pos = find_sync(d, pos + 1);
    }
}

int frame_ms(const AacDemuxer* d, size_t index)
{
    if (d->config.sample_rate <= 0)
        return 0;
    // Worked out from the index instead of added up frame by frame, so rounding errors don't build
    // up. At 44100 Hz frame 43 starts at 44032000 / 44100, cut to 998 ms.
    return clamp_int(static_cast<int64_t>(index) * kSamplesPerFrame * 1000 / d->config.sample_rate);
}

// Finds the framing from the first bytes, fills the config and, for ADTS and LOAS, indexes the
// whole file, so the time to open grows with its length. On an early return the demuxer's
// destructor closes the file.
int aac_open(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    if (handle == nullptr || init == nullptr || info == nullptr || init->cb.fopen_fn == nullptr)
        return AUDIO_DMX_FAILURE;
    *handle = nullptr;
    auto d = std::unique_ptr<AacDemuxer>(new (std::nothrow) AacDemuxer);
    if (!d)
        return AUDIO_DMX_FAILURE;
    // Set before the file is opened, because the destructor needs it as soon as file is not null.
    d->cb = &init->cb;
    d->file = init->cb.fopen_fn(init->path, "rb");
    if (d->file == nullptr)
        return AUDIO_DMX_CANNOT_OPEN;
    d->cb->fseek64_fn(d->file, 0, SEEK_END);
    d->end = d->cb->ftell64_fn(d->file);
    d->start = init->data_offset;
    // Starts as zeros, so when nothing can be read the comparison with ADIF fails.
    uint8_t head[4] = {0};
    read_at(d.get(), d->start, head, sizeof head);
    int aac_kind = 0;
    if (std::memcmp(head, "ADIF", 4) == 0) {
        d->framing = AacFraming::Adif;
        d->adif.reset(new (std::nothrow) kit::AdifReader);
        if (!d->adif || !d->adif->open(init->cb, d->file, d->start, d->end))
            return AUDIO_DMX_UNSUPPORTED;
        d->config = d->adif->config();
    } else {
        // ADTS or LOAS: the first frame tells which.
        std::vector<uint8_t> first(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kScanChunk), d->end - d->start > 0 ? d->end - d->start : 0)));
        if (first.empty() || !read_at(d.get(), d->start, first.data(), first.size()))
            return AUDIO_DMX_FAILURE;
        int adts = kit::find_adts_frame(first.data(), static_cast<int>(first.size()));
        int loas = -1;
        for (size_t i = 0; i + 2 < first.size(); ++i)
            if (first[i] == 0x56 && (first[i + 1] & 0xE0) == 0xE0) {
                loas = static_cast<int>(i);
                break;
            }
        // The sync that comes first decides, since payload bytes of one format can look like the
        // other's sync.
        if (adts >= 0 && (loas < 0 || adts <= loas)) {
            d->framing = AacFraming::Adts;
            int len = 0;
            kit::parse_adts_header(first.data() + adts, static_cast<int>(first.size()) - adts, &d->config, &len);
        } else if (loas >= 0) {
            d->framing = AacFraming::Loas;
            d->latm.reset(new (std::nothrow) kit::LatmParser(nullptr, 0, nullptr, nullptr));
            if (!d->latm)
                return AUDIO_DMX_FAILURE;
            const uint8_t* f = nullptr;
            int flen = 0;
            // This run over the first chunk only serves to learn the configuration. A fresh parser
            // replaces it below, because this one may still hold part of a frame cut off at the
            // chunk's end, while aac_next feeds the stream again from its first frame.
            d->latm->feed(first.data() + loas, static_cast<int>(first.size()) - loas, &f, &flen);
            if (!d->latm->has_config())
                return AUDIO_DMX_FAILURE;
            d->config = d->latm->config();
            aac_kind = d->latm->bsac() ? 1 : 0;
            d->latm.reset(new (std::nothrow) kit::LatmParser(nullptr, 0, nullptr, nullptr));
            if (!d->latm)
                return AUDIO_DMX_FAILURE;
        } else {
            return AUDIO_DMX_FAILURE;
        }
        index_frames(d.get());
        if (d->frames.empty())
            return AUDIO_DMX_FAILURE;
    }
    if (d->config.sample_rate <= 0 || d->config.channels <= 0)
        return AUDIO_DMX_UNSUPPORTED;
    int64_t frames = d->framing == AacFraming::Adif ? 0 : static_cast<int64_t>(d->frames.size());
    // The time at which one more frame would start is the duration: 1500 frames at 48000 Hz make
    // 32000 ms.
    int duration = d->framing == AacFraming::Adif ? d->adif->duration_ms() : frame_ms(d.get(), static_cast<size_t>(frames));
    info->file_size = clamp_int(d->end);
    info->duration = duration;
    info->sample_rate = d->config.sample_rate;
    info->bits_per_sample = 16;
    info->channels = d->config.channels;
    info->codec_tag = CDK_TAG_AAC;
    info->extra_data = nullptr;
    info->extra_size = 0;
    info->min_data_size = 0;
    info->aac_kind = aac_kind;
    // Bytes times 8000 over milliseconds give bits per second. Without a duration, ADIF falls back
    // on its reader's bitrate and the other framings report 0.
    info->bitrate = duration > 0 ? clamp_int((d->end - d->start) * 8 * 1000 / duration)
                                 : (d->adif ? d->adif->bitrate() : 0);
    info->block_align = 0;
    d->cb->fseek64_fn(d->file, d->start, SEEK_SET);
    *handle = d.release();
    return 0;
}

// Frames that turn out unusable are passed over, but they keep their index, so the times of later
// frames do not shift.
int aac_next(AacDemuxer* d, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (d->framing == AacFraming::Adif) {
        int r = d->adif->next_frame(&d->data);
        if (r < 0)
            return AUDIO_DMX_END_OF_FILE;
        return hand_out(out, d->data.data(), static_cast<int>(d->data.size()), d->adif->frame_start_ms(),
                        d->adif->at_end(), &d->current_ms);
    }
    for (;;) {
        if (d->next_frame >= d->frames.size())
            return AUDIO_DMX_END_OF_FILE;
        size_t index = d->next_frame++;
        int64_t pos = d->frames[index];
        // A frame may reach as far as the next indexed one, and the last as far as the end of the
        // file.
        int64_t end = index + 1 < d->frames.size() ? d->frames[index + 1] : d->end;
        uint8_t head[7];
        int n = static_cast<int>(std::min<int64_t>(7, d->end - pos));
        if (n < 3 || !read_at(d, pos, head, static_cast<size_t>(n)))
            return AUDIO_DMX_END_OF_FILE;
        int64_t len = frame_length_at(d, head, n);
        if (len <= 0 || pos + len > end)
            continue;
        std::vector<uint8_t> raw(static_cast<size_t>(len));
        if (!read_at(d, pos, raw.data(), raw.size()))
            return AUDIO_DMX_END_OF_FILE;
        if (d->framing == AacFraming::Loas) {
            const uint8_t* f = nullptr;
            int flen = 0;
            // An empty result is normal while no configuration has come yet; the loop then tries
            // the next frame.
            if (d->latm->feed(raw.data(), static_cast<int>(raw.size()), &f, &flen) < 0 || flen <= 0)
                continue;
            // Copied because the parser's buffer lasts only until the next feed.
            d->data.assign(f, f + flen);
        } else {
            d->data.swap(raw);
        }
        return hand_out(out, d->data.data(), static_cast<int>(d->data.size()), frame_ms(d, index),
                        d->next_frame >= d->frames.size(), &d->current_ms);
    }
}

int aac_seek(AacDemuxer* d, const AudioDmxSeek* s, AudioDmxOutput* out)
{
    if (s == nullptr)
        return AUDIO_DMX_FAILURE;
    const int64_t target = seek_target(s, d->current_ms);
    if (d->framing == AacFraming::Adif) {
        if (d->adif->seek(static_cast<int>(target)) < 0)
            return AUDIO_DMX_END_OF_FILE;
        d->current_ms = d->adif->frame_start_ms();
    } else {
        // Rounds down to the frame that holds the target: 1000 ms at 44100 Hz is sample 44100,
        // which lies in frame 43, so the new time is 998 ms.
        int64_t index = target * d->config.sample_rate / 1000 / kSamplesPerFrame;
        // An index equal to the number of frames is accepted: it stands at the end, and the next
        // request for a frame reports the end of the file.
        if (index > static_cast<int64_t>(d->frames.size()))
            return AUDIO_DMX_END_OF_FILE;
        // The LATM parser is not reset, so the configuration it has learned still serves when the
        // new frame carries none.
        d->next_frame = static_cast<size_t>(index);
        d->current_ms = frame_ms(d, d->next_frame);
    }
    if (out != nullptr)
        out->timestamp = d->current_ms;
    return 0;
}

// Binds one demuxer's functions at compile time, so the untyped handle is cast back to the type
// its own open created. Open takes its input in a and fills b; a seek reads a and may fill b; the
// next frame goes to b.
template <typename Demuxer, int (*Open)(void**, AudioDmxInit*, AudioDmxInfo*), int (*Next)(Demuxer*, AudioDmxOutput*),
          int (*Seek)(Demuxer*, const AudioDmxSeek*, AudioDmxOutput*)>
int run(int op, void** handle, void* a, void* b)
{
    if (op == AUDIO_DMX_OPEN)
        return Open(handle, static_cast<AudioDmxInit*>(a), static_cast<AudioDmxInfo*>(b));
    // An unknown operation is refused before the handle is looked at.
    if (op != AUDIO_DMX_NEXT_FRAME && op != AUDIO_DMX_CLOSE && op != AUDIO_DMX_SEEK)
        return AUDIO_DMX_FAILURE;
    if (handle == nullptr || *handle == nullptr)
        return AUDIO_DMX_FAILURE;
    auto* d = static_cast<Demuxer*>(*handle);
    switch (op) {
    case AUDIO_DMX_NEXT_FRAME:
        return Next(d, static_cast<AudioDmxOutput*>(b));
    case AUDIO_DMX_SEEK:
        return Seek(d, static_cast<const AudioDmxSeek*>(a), static_cast<AudioDmxOutput*>(b));
    default:
        // With the handle cleared, a second close fails at the null check above instead of freeing
        // the demuxer twice.
        delete d;
        *handle = nullptr;
        return 0;
    }
}

}  // namespace

int SOC_FLAC_DMX(int op, void** handle, void* a, void* b)
{
    return run<FlacDemuxer, flac_open, flac_next, flac_seek>(op, handle, a, b);
}

int SOC_AAC_DMX(int op, void** handle, void* a, void* b)
{
    return run<AacDemuxer, aac_open, aac_next, aac_seek>(op, handle, a, b);
}
