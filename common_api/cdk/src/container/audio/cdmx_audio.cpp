// The audio container: finds the format of a plain audio file by the bytes at
// its data offset and drives that format's demuxer behind the container
// interface.
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include "common_api/cdk/src/container/audio/aiff/aiff_dmx.h"
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"
#include "common_api/cdk/src/container/audio/ape_dmx.h"
#include "common_api/cdk/src/container/audio/dff_dmx.h"
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "common_api/cdk/src/container/audio/mp23_dmx.h"
#include "common_api/cdk/src/container/audio/sacd_dmx.h"
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
#include "common_api/cdk/src/container/audio/tta_dmx.h"
#include "common_api/cdk/src/container/audio/wav_dmx.h"
#include "common_api/cdk/src/container/audio/wavpack_dmx.h"
#include "platform/codec_kit/codec_kit.h"

#include <cstring>

namespace {

// The one file the container has open: the chosen demuxer, its handle and the
// records it is driven with.
struct OpenFile {
    // Has to outlive the open call, because a reader keeps a pointer to the callback table inside
    // it.
    AudioDmxInit init;
    // The codec tag and vbr are preset from the format row, then the demuxer's open gets the
    // record to fill; stream_info copies it out.
    AudioDmxInfo info;
    AudioDmxInput input;
    AudioDmxOutput output;
    void* handle = nullptr;
    // Null means that no file is open; next_frame and seek then refuse.
    AudioDmxFunc entry = nullptr;
};
OpenFile container_file;

// With ten reads of this size the LATM probe looks at no more than 15360 bytes.
constexpr int kLatmProbeChunk = 1536;
constexpr int kLatmProbeReads = 10;

// What the detection looks at: the 16 bytes at the data offset, the open file,
// and the MPEG probe's answer, asked for once.
struct Detection {
    // Zeroed before the read, so in a short file the missing bytes compare as zeros and match no
    // magic.
    unsigned char head[16];
    FILE* file;
    int64_t after_head;
    bool mpeg_asked = false;
    int mpeg = 0;
    // Set when a probe could not get its memory or parser; it ends the search with no format
    // chosen.
    bool failed = false;

    // Runs the MPEG probe on first use and remembers the answer, since the last three rows may ask
    // for it four times between them. The separate flag is needed because 0 is also a possible
    // answer.
    int mpeg_result()
    {
        if (!mpeg_asked) {
            mpeg_asked = true;
            mpeg = is_mpeg_audio(&container_file.init, file);
        }
        return mpeg;
    }
    // The offset plus the length of magic must stay within the 16 bytes; the furthest use is
    // offset 8 with four letters, ending at 12.
    bool at(int offset, const char* magic) const { return std::memcmp(head + offset, magic, std::strlen(magic)) == 0; }
};

// Lets the LATM parser try the data and says yes when it reports header type 2, whether or not a
// complete frame came out.
bool latm_probe(Detection& d)
{
    const AudioDmxCallbacks& cb = container_file.init.cb;
    auto* buf = static_cast<uint8_t*>(cb.malloc_fn(kLatmProbeChunk));
    if (buf == nullptr) {
        d.failed = true;
        return false;
    }
    // Earlier match functions share this file handle and may have moved it.
    cb.fseek64_fn(d.file, d.after_head, SEEK_SET);
    // This table lives on the stack, so the parser that is given it has to be closed before the
    // function returns.
    CdkCallbacks parser_cb{};
    parser_cb.malloc_fn = cb.malloc_fn;
    parser_cb.free_fn = cb.free_fn;
    parser_cb.memcpy_fn = cb.memcpy_fn;
    parser_cb.memset_fn = cb.memset_fn;
    void* parser = latm_parser_init(nullptr, 0, nullptr, nullptr, &parser_cb);
    if (parser == nullptr) {
        cb.free_fn(buf);
        d.failed = true;
        return false;
    }
    for (int i = 0; i < kLatmProbeReads; ++i) {
        size_t got = cb.fread_fn(buf, 1, kLatmProbeChunk, d.file);
        if (got == 0)
            break;
        uint8_t* frame = nullptr;
        int frame_len = 0;
        // A parse error or the first complete frame ends the reading; the header type is asked for
        // in either case.
        if (latm_parser_get_frame(parser, buf, static_cast<int>(got), &frame, &frame_len, 0) < 0 || frame_len > 0)
            break;
    }
    cb.fseek64_fn(d.file, d.after_head, SEEK_SET);
    bool aac = latm_parser_get_header_type(parser) == 2;
    latm_parser_close(parser);
    cb.free_fn(buf);
    return aac;
}

// Marks a row value that is not to be written; 0 cannot serve, because it is a real vbr value.
constexpr int kNotSet = -1;

struct AudioFormatRow {
    // Handed to the demuxer in init. It is not the row's position, and both AAC rows use 0.
    int format_index;
    const char* name;
    bool (*match)(Detection&);
    AudioDmxFunc entry;
    int tag;
    int vbr;
};

// The first row that matches chooses the format; the order is the detection's.
const AudioFormatRow kAudioFormats[] = {
    {.format_index = 6, .name = "WAV", .match = [](Detection& d) { return d.at(0, "RIFF") && d.at(8, "WAVE"); },
     .entry = SOC_WAV_DMX, .tag = kNotSet, .vbr = 0},
    {.format_index = 4, .name = "FLAC", .match = [](Detection& d) { return d.at(0, "fLaC"); },
     .entry = SOC_FLAC_DMX, .tag = CDK_TAG_FLAC, .vbr = 1},
    {.format_index = 0, .name = "AAC (ADIF)", .match = [](Detection& d) { return d.at(0, "ADIF"); },
     .entry = SOC_AAC_DMX, .tag = CDK_TAG_AAC, .vbr = kNotSet},
    {.format_index = 5, .name = "APE", .match = [](Detection& d) { return d.at(0, "MAC "); },
     .entry = SOC_APE_DMX, .tag = CDK_TAG_APE, .vbr = 1},
    {.format_index = 9, .name = "DSF", .match = [](Detection& d) { return d.at(0, "DSD"); },
     .entry = KQ_DSF_DMX, .tag = cdk_fourcc("DSD "), .vbr = 0},
    {.format_index = 10, .name = "DSDIFF", .match = [](Detection& d) { return d.at(0, "FRM8"); },
     .entry = KQ_DFF_DMX, .tag = cdk_fourcc("FRM8"), .vbr = 0},
    {.format_index = 11, .name = "SACD", .match = [](Detection& d) { return is_sacd_iso(&container_file.init, d.file) == 1; },
     .entry = KQ_SACD_DMX, .tag = cdk_fourcc("ISO3"), .vbr = 0},
    {.format_index = 12, .name = "AIFF", .match = [](Detection& d) { return d.at(8, "AIFF") || d.at(8, "AIFC"); },
     .entry = KQ_AIFF_DMX, .tag = cdk_fourcc("AIFF"), .vbr = 0},
    {.format_index = 13, .name = "ALAC", .match = [](Detection& d) { return d.at(4, "ftyp"); },
     .entry = KQ_ALAC_DMX, .tag = cdk_fourcc("alac"), .vbr = 1},
    {.format_index = 14, .name = "TTA", .match = [](Detection& d) { return d.at(0, "TTA1"); },
     .entry = KQ_TTA_DMX, .tag = CDK_TAG_TTA, .vbr = 1},
    {.format_index = 15, .name = "TAK", .match = [](Detection& d) { return d.at(0, "tBaK"); },
     .entry = KQ_TAK_DMX, .tag = cdk_fourcc("tBaK"), .vbr = 1},
    {.format_index = 16, .name = "WavPack", .match = [](Detection& d) { return d.at(0, "wvpk"); },
     .entry = KQ_WAVPACK_DMX, .tag = cdk_fourcc("wvpk"), .vbr = 1},
    {.format_index = 1, .name = "MPEG layer III", .match = [](Detection& d) { return d.mpeg_result() == 3; },
     .entry = SOC_MP23_DMX, .tag = CDK_TAG_MP3, .vbr = kNotSet},
    {.format_index = 2, .name = "MPEG layer I/II",
     .match = [](Detection& d) { return d.mpeg_result() == 1 || d.mpeg_result() == 2; },
     .entry = SOC_MP23_DMX, .tag = CDK_TAG_MP2, .vbr = kNotSet},
    {.format_index = 0, .name = "AAC (transport stream)",
     .match = [](Detection& d) { return d.mpeg_result() <= 0 && latm_probe(d); },
     .entry = SOC_AAC_DMX, .tag = CDK_TAG_AAC, .vbr = kNotSet},
};

void fill_init(const char* path, const CdkCallbacks* cb)
{
    container_file.init.path = path;
    // Assigns the base part of the table, which has no strncmp_fn; that one is set separately
    // below.
    static_cast<CdkIoFuncs&>(container_file.init.cb) = cdk_io_funcs(*cb);
    container_file.init.cb.strncmp_fn = cdk_strncmp;
}

// Checks the functions once, so that open_audio and the probes can call them without further
// tests.
bool usable(const CdkCallbacks* cb)
{
    return cb != nullptr && cb->malloc_fn && cb->free_fn && cb->memcpy_fn && cb->memset_fn && cb->fopen_fn &&
           cb->fread_fn && cb->fseek_fn && cb->ftell_fn && cb->fclose_fn && cb->fseek64_fn && cb->ftell64_fn;
}

// Frees a probe result that no demuxer took over.
void drop_probe()
{
    // The buffer goes first because its pointer lives in the probe record. Clearing the pointer
    // turns a second call into a no-op, which open_audio relies on.
    if (container_file.init.mpeg_probe != nullptr) {
        container_file.init.cb.free_fn(container_file.init.mpeg_probe->buffer);
        container_file.init.cb.free_fn(container_file.init.mpeg_probe);
        container_file.init.mpeg_probe = nullptr;
    }
}

// Releases what an earlier file left, reads the 16 bytes behind a leading ID3v2 tag to choose a
// row, then has that row's demuxer open the path.
int open_audio(const char* path, const CdkCallbacks* cb)
{
    if (path == nullptr || !usable(cb))
        return -1;
    // Dropping the old probe and closing the old reader both need the old callback table, so they
    // come before the clearing below.
    if (container_file.init.mpeg_probe != nullptr && container_file.init.cb.free_fn != nullptr)
        drop_probe();
    // A reader still open from an earlier file would be lost with its memory.
    if (container_file.entry != nullptr && container_file.handle != nullptr)
        container_file.entry(AUDIO_DMX_CLOSE, &container_file.handle, nullptr, nullptr);
    cb->memset_fn(&container_file.init, 0, sizeof container_file.init);
    cb->memset_fn(&container_file.info, 0, sizeof container_file.info);
    cb->memset_fn(&container_file.input, 0, sizeof container_file.input);
    cb->memset_fn(&container_file.output, 0, sizeof container_file.output);
    fill_init(path, cb);
    container_file.handle = nullptr;
    container_file.entry = nullptr;

    FILE* f = cb->fopen_fn(path, "rb");
    if (f == nullptr)
        return -1;
    unsigned char id3[10] = {0};
    cb->fread_fn(id3, 1, sizeof id3, f);
    int data_offset = 0;
    // An ID3v2 size holds seven bits in each of four bytes and leaves out the 10-byte header. Size
    // bytes 0, 0, 2, 1 give (2 << 7) + 1 = 257, so the data starts at 267.
    if (std::memcmp(id3, "ID3", 3) == 0)
        data_offset = 10 + (id3[6] << 21) + (id3[7] << 14) + (id3[8] << 7) + id3[9];
    container_file.init.data_offset = data_offset;

    Detection d{};
    d.file = f;
    // Needed even without a tag, as up to ten bytes have already been read.
    cb->fseek64_fn(f, data_offset, SEEK_SET);
    cb->fread_fn(d.head, 1, sizeof d.head, f);
    d.after_head = cb->ftell64_fn(f);
    if (d.after_head < 0)
        d.after_head = data_offset + static_cast<int64_t>(sizeof d.head);

    const AudioFormatRow* chosen = nullptr;
    // The MPEG and LATM rows stand last, so a file that an earlier row accepts never reaches their
    // longer reads.
    for (const AudioFormatRow& row : kAudioFormats) {
        if (row.match(d)) {
            chosen = &row;
            break;
        }
        if (d.failed)
            break;
    }
    cb->fclose_fn(f);
    if (chosen == nullptr) {
        drop_probe();
        return -1;
    }
    // Only the MPEG audio demuxer takes a probe result over.
    if (chosen->entry != SOC_MP23_DMX)
        drop_probe();
    container_file.init.format_index = chosen->format_index;
    // Written before the open call, so the demuxer can still put in its own value; kNotSet leaves
    // the zero from the clearing.
    if (chosen->tag != kNotSet)
        container_file.info.codec_tag = chosen->tag;
    if (chosen->vbr != kNotSet)
        container_file.info.vbr = chosen->vbr;
    container_file.entry = chosen->entry;
    int r = container_file.entry(AUDIO_DMX_OPEN, &container_file.handle, &container_file.init, &container_file.info);
    // Frees a probe that was not taken over. A demuxer that keeps it must have cleared
    // init.mpeg_probe by now, or it would lose the memory here.
    drop_probe();
    if (r < 0) {
        // Without an entry, later frame and seek calls are refused and a close has nothing to
        // call.
        container_file.entry = nullptr;
        container_file.handle = nullptr;
        return r;
    }
    // The row can only say AAC; the demuxer's open reports whether the stream is BSAC.
    if (chosen->format_index == 0 && container_file.info.aac_kind == 1)
        container_file.info.codec_tag = CDK_TAG_BSAC;
    return 0;
}

// Fields not written here, such as seekable, keep the caller's values, so the record should come
// in cleared. After a close the last file's values can still be read.
int stream_info(CDmxInfo* info)
{
    if (info == nullptr)
        return -1;
    info->duration = container_file.info.duration;
    info->total_size = static_cast<int64_t>(container_file.info.file_size);
    info->sample_rate = container_file.info.sample_rate;
    info->bits_per_sample = container_file.info.bits_per_sample;
    info->channels = container_file.info.channels;
    info->codec_tag = container_file.info.codec_tag;
    info->extra_data = container_file.info.extra_data;
    info->extra_size = container_file.info.extra_size;
    info->block_align = container_file.info.block_align;
    info->bitrate = container_file.info.bitrate;
    info->min_data_size = container_file.info.min_data_size;
    info->vbr = container_file.info.vbr;
    info->video_fourcc = 0;
    return 0;
}

// out is read before it is written: if the decoder left 300 bytes in out->length, the demuxer is
// told that 300 remain. At the end of the file or on an error, out stays as it was.
int next_frame(const CDmxInput* in, CDmxOutput* out)
{
    if (container_file.entry == nullptr || in == nullptr || out == nullptr)
        return CDMX_END_OF_AUDIO_FILE;
    container_file.input.buffer = in->buffer;
    container_file.input.buffer_size = in->buffer_size;
    container_file.input.stream_type = in->stream_type;
    container_file.input.remaining = out->length;
    container_file.output.length = out->length;
    container_file.output.samples = out->samples;
    int r = container_file.entry(AUDIO_DMX_NEXT_FRAME, &container_file.handle, &container_file.input, &container_file.output);
    // The per-format end code -1 becomes the container interface's -3.
    if (r == AUDIO_DMX_END_OF_FILE)
        return CDMX_END_OF_AUDIO_FILE;
    if (r < 0)
        return r;
    out->data = container_file.output.data;
    out->length = container_file.output.length;
    out->stream_type = CDMX_STREAM_AUDIO;
    out->timestamp = container_file.output.timestamp;
    out->last_frame = container_file.output.last_frame == 1 ? 1 : 0;
    out->extra = container_file.output.extra;
    return r;
}

int seek(AudioDmxSeek* target, CDmxOutput* out)
{
    if (container_file.entry == nullptr || target == nullptr)
        return CDMX_END_OF_AUDIO_FILE;
    // Cleared so that a demuxer that does not set these cannot pass on values from an earlier
    // call.
    container_file.output.last_frame = 0;
    container_file.output.lead_samples = 0;
    int r = container_file.entry(AUDIO_DMX_SEEK, &container_file.handle, target, &container_file.output);
    if (r == AUDIO_DMX_END_OF_FILE)
        return CDMX_END_OF_AUDIO_FILE;
    if (r < 0)
        return r;
    // out may be null when the caller does not need the time reached; a positive demuxer result is
    // reported as 0.
    if (out != nullptr) {
        out->timestamp = container_file.output.timestamp;
        out->lead_samples = container_file.output.lead_samples;
    }
    return 0;
}

}  // namespace

// The handle argument is unused because the open file lives in container_file, so opening a second
// file closes the first.
int cdmx_audio(int op, void*, void* a, void* b)
{
    switch (op) {
    case CDMX_OPEN:
        return open_audio(static_cast<const char*>(a), static_cast<const CdkCallbacks*>(b));
    case CDMX_STREAM_INFO:
        return stream_info(static_cast<CDmxInfo*>(b));
    case CDMX_NEXT_FRAME:
        return next_frame(static_cast<const CDmxInput*>(a), static_cast<CDmxOutput*>(b));
    case CDMX_CLOSE:
        // Closing twice, or with nothing open, calls no demuxer and still returns 0.
        if (container_file.entry != nullptr && container_file.handle != nullptr)
            container_file.entry(AUDIO_DMX_CLOSE, &container_file.handle, nullptr, nullptr);
        container_file.entry = nullptr;
        container_file.handle = nullptr;
        return 0;
    case CDMX_SEEK:
        return seek(static_cast<AudioDmxSeek*>(a), static_cast<CDmxOutput*>(b));
    default:
        // Other operations, CDMX_SELECT_STREAM among them, report success without effect.
        return 0;
    }
}
