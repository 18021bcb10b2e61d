/*
 * Connects a file and its codec tag to the functions that demux and decode it, on top of one
 * static framework instance. SOC_CDK_PROC has to run its configure operation first: it copies the
 * caller's platform functions into g_funcs, which container detection then uses for file access
 * and memory. A path becomes a container type that indexes gspfCDmxList, and a codec tag becomes a
 * codec index that selects a slot of gspfADecList. Both lists are expanded at compile time from
 * short row tables, and slots without a row stay null. The small string helpers at the end serve
 * the extension match and the codec text copy.
 */
#include "common_api/cdk/src/container/audio/cdk.h"

#include "common_api/cdk/src/container/audio/alac/alac_movie.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "platform/codec_kit/codec_kit.h"

#include <array>
#include <cstring>

// Static storage starts out zeroed, so the core's pointers, modes and parameters read as null or 0
// until SOC_CDK_PROC fills them.
CdkInstance gsCdk;

namespace {

// The framework's process-wide copies of the platform functions.
CdkCallbacks g_funcs;

// ---- Dispatch tables -------------------------------------------------------------
struct CdmxSlot {
    int container;
    CdmxFunc entry;
};
// Containers without a row here can still be detected. FLV (11), for example, is a possible
// detection result whose dispatch slot is null.
constexpr CdmxSlot kContainerDemuxers[] = {
    {.container = CDK_CONTAINER_MP4, .entry = cdmx_mp4},
    {.container = CDK_CONTAINER_ASF, .entry = cdmx_asf},
    {.container = CDK_CONTAINER_AUDIO, .entry = cdmx_audio},
    {.container = CDK_CONTAINER_OGG, .entry = cdmx_ogg},
};

// One row covers an inclusive range of codec indexes, so neighbouring codecs can share an entry
// function.
struct ADecSlot {
    int first;
    int last;
    ADecFunc entry;
};
// The last row spans 24 to 29, which gives DSD, AIFF, ALAC, TTA, TAK and WavPack the same entry.
// MP1 (20) has a codec tag but no row, so its slot is null and has to be tested before a call.
constexpr ADecSlot kDecoders[] = {
    {.first = CDK_CODEC_AAC, .last = CDK_CODEC_AAC, .entry = SOC_AAC_DEC},
    {.first = CDK_CODEC_MP3, .last = CDK_CODEC_MP3, .entry = SOC_MP3_DEC},
    {.first = CDK_CODEC_AMRNB, .last = CDK_CODEC_AMRNB, .entry = SOC_AMRNB_DEC},
    {.first = CDK_CODEC_MP2, .last = CDK_CODEC_MP2, .entry = SOC_MP2_DEC},
    {.first = CDK_CODEC_QCELP, .last = CDK_CODEC_QCELP, .entry = SOC_QCELP_DEC},
    {.first = CDK_CODEC_WMA, .last = CDK_CODEC_WMA, .entry = SOC_WMA_DEC},
    {.first = CDK_CODEC_EVRC, .last = CDK_CODEC_EVRC, .entry = SOC_EVRC_DEC},
    {.first = CDK_CODEC_FLAC, .last = CDK_CODEC_FLAC, .entry = SOC_FLAC_DEC},
    {.first = CDK_CODEC_APE, .last = CDK_CODEC_APE, .entry = SOC_APE_DEC},
    {.first = CDK_CODEC_WAV, .last = CDK_CODEC_WAV, .entry = KQ_WAV_DEC_FLOAT},
    {.first = CDK_CODEC_VORBIS, .last = CDK_CODEC_VORBIS, .entry = SOC_VORBIS_DEC},
    {.first = CDK_CODEC_BSAC, .last = CDK_CODEC_BSAC, .entry = SOC_BSAC_DEC},
    {.first = CDK_CODEC_DSD, .last = CDK_CODEC_WAVPACK, .entry = KQ_PCM24_DEC},
};

// Builds a slot array from a row table, leaving it to place to decide which slots a row fills. If
// two rows name the same slot, the later row wins.
template <typename Func, size_t N, typename Row, size_t R, typename Place>
constexpr std::array<Func, N> spread(const Row (&rows)[R], Place place)
{
    // The empty braces set every slot to null, which is how a missing row becomes a testable empty
    // slot.
    std::array<Func, N> slots{};
    for (const Row& row : rows)
        place(slots, row);
    return slots;
}

// Because this is evaluated at compile time, a row whose index lies outside the array stops the
// build instead of overwriting memory.
constexpr auto kCdmxSlots = spread<CdmxFunc, CDK_CONTAINER_SLOTS>(
    kContainerDemuxers, [](std::array<CdmxFunc, CDK_CONTAINER_SLOTS>& s, const CdmxSlot& r) { s[r.container] = r.entry; });
constexpr auto kADecSlots = spread<ADecFunc, CDK_DECODER_SLOTS>(
    kDecoders, [](std::array<ADecFunc, CDK_DECODER_SLOTS>& s, const ADecSlot& r) {
        // The upper bound is inclusive: a row with first equal to last fills exactly one slot, and
        // 24 to 29 fills six.
        for (int i = r.first; i <= r.last; ++i)
            s[i] = r.entry;
    });

// ---- Codec tags -------------------------------------------------------------------
struct CodecTagRow {
    int tag;
    int index;
    const char* text;
};
// Several tags may lead to one codec index, so the index alone does not tell the variants apart:
// tags 1, 6 and 17 all give the WAV index 16. Each tag should appear once, since the search stops
// at the first match.
constexpr CodecTagRow kCodecTags[] = {
    {.tag = 1, .index = CDK_CODEC_WAV, .text = "MS_PCM (LE LPCM)"},
    {.tag = 2, .index = CDK_CODEC_WAV, .text = "MS_ADPCM"},
    {.tag = 3, .index = CDK_CODEC_WAV, .text = "IEEE_FLOAT (FLAT)"},
    {.tag = 6, .index = CDK_CODEC_WAV, .text = "MS_ALAW (A-LAW)"},
    {.tag = 7, .index = CDK_CODEC_WAV, .text = "MS_ULAW (U-LAW)"},
    {.tag = 8, .index = CDK_CODEC_WAV, .text = "MS_PCM_SWAP (BE LPCM)"},
    {.tag = 10, .index = CDK_CODEC_WMA, .text = "WMA Voice"},
    {.tag = 17, .index = CDK_CODEC_WAV, .text = "IMA_ADPCM (INTEL DVI ADPCM)"},
    {.tag = 22, .index = CDK_CODEC_BSAC, .text = "BSAC_MP4"},
    {.tag = 80, .index = CDK_CODEC_MP2, .text = "MP2"},
    {.tag = 85, .index = CDK_CODEC_MP3, .text = "MP3"},
    {.tag = 87, .index = CDK_CODEC_AMRNB, .text = "AMR_NB"},
    {.tag = 255, .index = CDK_CODEC_AAC, .text = "MS_AAC"},
    {.tag = 352, .index = CDK_CODEC_WMA, .text = "WMA Standard V1"},
    {.tag = 353, .index = CDK_CODEC_WMA, .text = "WMA Standard V2"},
    {.tag = 354, .index = CDK_CODEC_WMA, .text = "WMA Professional"},
    {.tag = 355, .index = CDK_CODEC_WMA, .text = "WMA Lossless"},
    {.tag = 2718, .index = CDK_CODEC_APE, .text = "APE"},
    {.tag = 22127, .index = CDK_CODEC_VORBIS, .text = "VORBIS"},
    {.tag = 26447, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE1"},
    {.tag = 26448, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE2"},
    {.tag = 26449, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE3"},
    {.tag = 26479, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE1P"},
    {.tag = 26480, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE2P"},
    {.tag = 26481, .index = CDK_CODEC_VORBIS, .text = "VORBIS_MODE3P"},
    {.tag = 28781, .index = CDK_CODEC_AAC, .text = "AAC_706D"},
    {.tag = 30625, .index = CDK_CODEC_TTA, .text = "TTA"},
    {.tag = 43712, .index = CDK_CODEC_AAC, .text = "AAC"},
    {.tag = 43713, .index = CDK_CODEC_BSAC, .text = "BSAC_CDK"},
    {.tag = 52224, .index = CDK_CODEC_QCELP, .text = "QCELP"},
    {.tag = 52225, .index = CDK_CODEC_MP1, .text = "MP1"},
    {.tag = 52480, .index = CDK_CODEC_EVRC, .text = "EVRC"},
    {.tag = 52481, .index = CDK_CODEC_EVRC, .text = "EVRC_B"},
    {.tag = 61868, .index = CDK_CODEC_FLAC, .text = "FLAC"},
    {.tag = 65534, .index = CDK_CODEC_WAV, .text = "MS_EXTENSIBLE (MS Extensible PCM)"},
    {.tag = 65553, .index = CDK_CODEC_WAV, .text = "QT_IMA_ADPCM (QuickTime IMA_ADPCM)"},
    {.tag = 91983, .index = CDK_CODEC_VORBIS, .text = "VORBIS_INTERNAL_VIDEO"},
    {.tag = 157519, .index = CDK_CODEC_VORBIS, .text = "VORBIS_PACKET"},
    {.tag = 223055, .index = CDK_CODEC_VORBIS, .text = "VORBIS_INTERNAL_AUDIO"},
    {.tag = cdk_fourcc("DSD "), .index = CDK_CODEC_DSD, .text = "DSD (DSF)"},
    {.tag = cdk_fourcc("ISO1"), .index = CDK_CODEC_DSD, .text = "SACD (DSD -> PCM)"},
    {.tag = cdk_fourcc("ISO2"), .index = CDK_CODEC_DSD, .text = "SACD (DST -> PCM)"},
    {.tag = cdk_fourcc("ISO3"), .index = CDK_CODEC_DSD, .text = "SACD (DSD -> DSD)"},
    {.tag = cdk_fourcc("ISO4"), .index = CDK_CODEC_DSD, .text = "SACD (DST -> DSD)"},
    {.tag = cdk_fourcc("FRM8"), .index = CDK_CODEC_DSD, .text = "DSD (DFF)"},
    {.tag = cdk_fourcc("AIFF"), .index = CDK_CODEC_AIFF, .text = "AIFF"},
    {.tag = cdk_fourcc("alac"), .index = CDK_CODEC_ALAC, .text = "ALAC"},
    {.tag = cdk_fourcc("tBaK"), .index = CDK_CODEC_TAK, .text = "TAK"},
    {.tag = cdk_fourcc("wvpk"), .index = CDK_CODEC_WAVPACK, .text = "WAVPACK"},
    {.tag = cdk_fourcc("raac"), .index = CDK_CODEC_AAC, .text = "RAAAC"},
    {.tag = cdk_fourcc("racp"), .index = CDK_CODEC_AAC, .text = "RACP"},
};
constexpr CodecTagRow kNoCodec = {.tag = 0, .index = CDK_CODEC_NONE, .text = "NONE: Unavailable Codec"};

// Searches linearly and falls back to kNoCodec, so callers can use the returned row without a null
// test. The reference points to static data and stays valid. FourCC tags are compared as whole
// integers, which makes them case-sensitive.
const CodecTagRow& codec_row(int tag)
{
    for (const CodecTagRow& row : kCodecTags)
        if (row.tag == tag)
            return row;
    return kNoCodec;
}

// ---- Container detection ---------------------------------------------------------
constexpr int kHeadBytes = 64;
// The scan needs this many bytes in full; a shorter file is not recognised as a transport stream
// by content and can only get that type from its extension.
constexpr int kTsScanBytes = 102400;
// A transport stream shows more than this many aligned sync bytes in the scan.
constexpr int kTsMinScore = 52;
// The usual packet is 188 bytes, and the longer spacings allow for extra bytes stored with each
// packet. The counts array in transport_stream_score has 208 elements, so a longer spacing added
// here needs a larger array there.
constexpr int kTsPacketLengths[] = {188, 192, 204, 208};
constexpr unsigned char kAsfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

struct ExtensionRow {
    const char* pattern;
    int container;
};
// Patterns are upper case and match as prefixes, so "MP4" also accepts "MP4V". If one pattern were
// the beginning of another, the longer one would have to come first.
constexpr ExtensionRow kExtensions[] = {
    {.pattern = "MP4", .container = CDK_CONTAINER_MP4},   {.pattern = "MOV", .container = CDK_CONTAINER_MP4},
    {.pattern = "3GP", .container = CDK_CONTAINER_MP4},   {.pattern = "MPG", .container = CDK_CONTAINER_MPEG_PS},
    {.pattern = "VOB", .container = CDK_CONTAINER_MPEG_PS}, {.pattern = "DAT", .container = CDK_CONTAINER_MPEG_PS},
    {.pattern = "MKV", .container = CDK_CONTAINER_MKV},   {.pattern = "AVI", .container = CDK_CONTAINER_AVI},
    {.pattern = "TS", .container = CDK_CONTAINER_MPEG_TS}, {.pattern = "TP", .container = CDK_CONTAINER_MPEG_TS},
    {.pattern = "TRP", .container = CDK_CONTAINER_MPEG_TS}, {.pattern = "M2TS", .container = CDK_CONTAINER_MPEG_TS},
    {.pattern = "FLV", .container = CDK_CONTAINER_FLV},
};

// The caller must keep offset plus the length of magic within the 64 bytes of head. The
// terminating NUL of magic is not compared.
bool at(const unsigned char* head, int offset, const char* magic)
{
    return std::memcmp(head + offset, magic, std::strlen(magic)) == 0;
}

// For each packet length, counts the plausible packet headers by their position modulo that length
// and returns the highest count found. Real packets share one remainder: headers at 0, 188 and 376
// score 3 at length 188, but at length 192 they fall on remainders 0, 188 and 184 and score 1.
int transport_stream_score(const unsigned char* buf)
{
    int best = 0;
    int counts[208];
    for (int length : kTsPacketLengths) {
        // Counts from one packet length mean nothing for the next, so they are cleared for each
        // pass.
        std::memset(counts, 0, sizeof counts);
        int score = 0;
        // The test reads up to p + 3, so the last start position is 102396 and the last byte read
        // is 102399.
        for (int p = 0; p <= kTsScanBytes - 4; ++p) {
            // The sync byte alone is too common in other data. The header must also have its error
            // bit clear and a non-zero adaptation field control, because zero is a reserved value
            // there.
            if (buf[p] == 0x47 && !(buf[p + 1] & 0x80) && (buf[p + 3] & 0x30)) {
                int c = ++counts[p % length];
                if (c > score)
                    score = c;
            }
        }
        if (score > best)
            best = score;
    }
    return best;
}

// Moves the file position, so callers cannot rely on where it stood. Running out of memory counts
// as "not a transport stream", and detection goes on with its remaining tests.
bool looks_like_transport_stream(FILE* f)
{
    auto* buf = static_cast<unsigned char*>(g_funcs.malloc_fn(kTsScanBytes));
    if (buf == nullptr)
        return false;
    bool ts = false;
    g_funcs.fseek_fn(f, 0, SEEK_SET);
    // With an element size of 1 the result is a byte count, so a short read is noticed and the
    // unfilled part of the buffer is never scored.
    if (g_funcs.fread_fn(buf, 1, kTsScanBytes, f) == static_cast<size_t>(kTsScanBytes)) {
        g_funcs.fseek_fn(f, 0, SEEK_SET);
        ts = transport_stream_score(buf) > kTsMinScore;
    }
    g_funcs.free_fn(buf);
    return ts;
}

// Used when the content gave no answer. A path without a dot or with an unlisted extension counts
// as audio; "clip.m2ts" becomes "M2TS" and gives the transport stream type 5.
int container_by_extension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr)
        return CDK_CONTAINER_AUDIO;
    // Holds up to eight characters, and the zero fill keeps the text terminated even when all
    // eight are used.
    char ext[9] = {0};
    for (int i = 0; i < 8 && dot[1 + i] != '\0'; ++i)
        ext[i] = static_cast<char>(cdk_toupper(static_cast<unsigned char>(dot[1 + i])));
    for (const ExtensionRow& row : kExtensions)
        if (cdk_strncmp(ext, row.pattern, cdk_strlen(row.pattern)) == 0)
            return row.container;
    return CDK_CONTAINER_AUDIO;
}

// Tests run from exact signatures through the statistical scan to the file name, and the first
// match decides. The order matters: the scan can mistake other data for packets, so formats with a
// clear signature must be settled before it. It expects the file at its start.
int detect(FILE* f, const char* path)
{
    // The zero fill lets a file shorter than 64 bytes go through the same comparisons, with the
    // absent bytes read as 0.
    unsigned char head[kHeadBytes] = {0};
    g_funcs.fread_fn(head, 1, kHeadBytes, f);

    // In MP4 files the box type follows a four-byte size, hence offset 4. The file is rewound
    // before isMP4_ALAC gets it, and a result of 1 sends the file to the audio demuxer instead of
    // the MP4 one.
    if (at(head, 4, "ftyp")) {
        g_funcs.fseek_fn(f, 0, SEEK_SET);
        return isMP4_ALAC(f) == 1 ? CDK_CONTAINER_AUDIO : CDK_CONTAINER_MP4;
    }
    // The form type at offset 8 tells the RIFF kinds apart. An unlisted form ends detection here
    // as RIFF_OTHER, without trying the scan or the extension.
    if (at(head, 0, "RIFF")) {
        if (at(head, 8, "AVI ") || at(head, 8, "AVIX"))
            return CDK_CONTAINER_AVI;
        if (at(head, 8, "CDXA"))
            return CDK_CONTAINER_MPEG_PS;
        if (at(head, 8, "WAVE"))
            return CDK_CONTAINER_AUDIO;
        return CDK_CONTAINER_RIFF_OTHER;
    }
    if (at(head, 0, "wvpk") || at(head, 0, "tBaK"))
        return CDK_CONTAINER_AUDIO;
    // The samples of a periodic signal can line up like sync bytes (two sines
    // at 96 kHz in 24 bits do, at 192-byte spacing): an AIFF form is claimed
    // before the transport stream scan can mistake it.
    if (at(head, 0, "FORM") && (at(head, 8, "AIFF") || at(head, 8, "AIFC")))
        return CDK_CONTAINER_AUDIO;
    // These four bytes are the MPEG pack start code that opens a program stream.
    if (head[0] == 0x00 && head[1] == 0x00 && head[2] == 0x01 && head[3] == 0xBA)
        return CDK_CONTAINER_MPEG_PS;
    if (at(head, 0, ".RMF"))
        return CDK_CONTAINER_RM;
    if (at(head, 0, "OggS"))
        return CDK_CONTAINER_OGG;
    // A first byte of 0x30 settles the result either way: all 16 GUID bytes must match for ASF,
    // and anything else becomes RIFF_OTHER.
    if (head[0] == 0x30)
        return std::memcmp(head, kAsfGuid, sizeof kAsfGuid) == 0 ? CDK_CONTAINER_ASF : CDK_CONTAINER_RIFF_OTHER;
    if (looks_like_transport_stream(f))
        return CDK_CONTAINER_MPEG_TS;
    // The document type has no fixed offset in the header, so each position is tried. The last
    // start is 56, which keeps the eight compared bytes inside head.
    for (int i = 0; i <= kHeadBytes - 8; ++i)
        if (std::memcmp(head + i, "matroska", 8) == 0)
            return CDK_CONTAINER_MKV;
    return container_by_extension(path);
}

}  // namespace

// The entries are constant expressions, so the list is ready before any constructor runs. If
// CDK_CONTAINER_SLOTS grows, entries must be added here too, or the new slots stay null whatever
// the row table says.
const CdmxFunc gspfCDmxList[CDK_CONTAINER_SLOTS] = {
    kCdmxSlots[0], kCdmxSlots[1], kCdmxSlots[2], kCdmxSlots[3],  kCdmxSlots[4],  kCdmxSlots[5], kCdmxSlots[6],
    kCdmxSlots[7], kCdmxSlots[8], kCdmxSlots[9], kCdmxSlots[10], kCdmxSlots[11], kCdmxSlots[12],
};
const ADecFunc gspfADecList[CDK_DECODER_SLOTS] = {
    kADecSlots[0],  kADecSlots[1],  kADecSlots[2],  kADecSlots[3],  kADecSlots[4],  kADecSlots[5],  kADecSlots[6],
    kADecSlots[7],  kADecSlots[8],  kADecSlots[9],  kADecSlots[10], kADecSlots[11], kADecSlots[12], kADecSlots[13],
    kADecSlots[14], kADecSlots[15], kADecSlots[16], kADecSlots[17], kADecSlots[18], kADecSlots[19], kADecSlots[20],
    kADecSlots[21], kADecSlots[22], kADecSlots[23], kADecSlots[24], kADecSlots[25], kADecSlots[26], kADecSlots[27],
    kADecSlots[28], kADecSlots[29], kADecSlots[30], kADecSlots[31],
};

// The handle only has to be non-null; the work is always done on gsCdk, not on what the handle
// points to. Operations 1, 2 and 3 are accepted and change nothing.
int SOC_CDK_PROC(int op, void** handle, void* arg)
{
    if (op == CDK_PROC_CREATE) {
        // Only the general area is cleared. The core and the copied platform functions keep their
        // values, so creating again does not undo an earlier configuration.
        std::memset(gsCdk.general, 0, sizeof gsCdk.general);
        if (handle != nullptr)
            *handle = &gsCdk;
        return 0;
    }
    // The operation is checked before the handle, so an unknown one gives -1 even when the handle
    // is null as well.
    bool known = (op >= 1 && op <= 4) || (op >= 100 && op <= 107);
    if (!known)
        return -1;
    if (handle == nullptr || *handle == nullptr)
        return -5;
    CdkCore& core = gsCdk.core;
    if (op == CDK_PROC_CLOSE) {
        // The buffer is released with the free_fn of the latest configuration, so it must come
        // from the matching allocator. Clearing the pointer makes a second close do nothing.
        if (core.work_buffer != nullptr) {
            if (g_funcs.free_fn != nullptr)
                g_funcs.free_fn(core.work_buffer);
            core.work_buffer = nullptr;
        }
        return 0;
    }
    if (op == CDK_PROC_CONFIGURE) {
        const auto* cfg = static_cast<const CdkConfig*>(arg);
        if (cfg == nullptr)
            return -1;
        // The core keeps the caller's pointer while g_funcs below receives a copy. The caller's
        // table therefore has to outlive every use of core.callbacks.
        core.callbacks = cfg->callbacks;
        core.audio_mode = cfg->audio_mode;
        core.video_mode = cfg->video_mode;
        core.flags = cfg->flags;
        // The two forms share storage, so a reader must test flag 0x4000 before choosing a member.
        // A given rate of 300 is kept as the integer 300 with the flag set and stored as 30.0
        // without it.
        if (cfg->flags & 0x4000)
            core.frame_rate.tenths = cfg->frame_rate;
        else
            core.frame_rate.fps = static_cast<float>(cfg->frame_rate) / 10.0f;
        for (int i = 0; i < 3; ++i)
            core.extra[i] = cfg->extra[i];
        // Resetting first makes a null callback table leave all functions empty instead of keeping
        // the old ones. It also keeps calloc_fn, memcmp_fn, feof_fn and fflush_fn null, since they
        // are not copied below even if the caller supplies them.
        g_funcs = CdkCallbacks{};
        if (const CdkCallbacks* cb = cfg->callbacks) {
            g_funcs.malloc_fn = cb->malloc_fn;
            g_funcs.malloc_nc_fn = cb->malloc_nc_fn;
            g_funcs.free_fn = cb->free_fn;
            g_funcs.free_nc_fn = cb->free_nc_fn;
            g_funcs.memcpy_fn = cb->memcpy_fn;
            g_funcs.memset_fn = cb->memset_fn;
            g_funcs.realloc_fn = cb->realloc_fn;
            g_funcs.memmove_fn = cb->memmove_fn;
            for (int i = 0; i < 4; ++i)
                g_funcs.phys_slots[i] = cb->phys_slots[i];
            g_funcs.fopen_fn = cb->fopen_fn;
            g_funcs.fread_fn = cb->fread_fn;
            g_funcs.fseek_fn = cb->fseek_fn;
            g_funcs.ftell_fn = cb->ftell_fn;
            g_funcs.fwrite_fn = cb->fwrite_fn;
            g_funcs.fclose_fn = cb->fclose_fn;
            g_funcs.unlink_fn = cb->unlink_fn;
            g_funcs.fseek64_fn = cb->fseek64_fn;
            g_funcs.ftell64_fn = cb->ftell64_fn;
        }
        return 0;
    }
    // The argument is stored as a plain word and not dereferenced; operation 105, for example,
    // sets params[5]. Operation 103 has already returned above, so params[3] is not written here.
    if (op >= 100 && op <= 107)
        core.params[op - 100] = reinterpret_cast<intptr_t>(arg);
    return 0;
}

CdkCore* SOC_CDK_GetCoreAddr() { return &gsCdk.core; }

// The address stays the same across configurations, so a kept pointer sees the new functions after
// the next one.
const CdkCallbacks* cdk_funcs() { return &g_funcs; }

// The range test lets a caller pass a detection result straight in, including -1 for a file that
// could not be opened. The returned function still has to be tested for null.
CdmxFunc SOC_CDK_GetDMXFunc(int container_type)
{
    if (container_type < 0 || container_type >= CDK_CONTAINER_SLOTS)
        return nullptr;
    return gspfCDmxList[container_type];
}

int get_input_container_type(const char* path)
{
    // Detection runs on the configured platform functions only.
    if (path == nullptr || g_funcs.fopen_fn == nullptr || g_funcs.fread_fn == nullptr || g_funcs.fseek_fn == nullptr ||
        g_funcs.fclose_fn == nullptr || g_funcs.malloc_fn == nullptr || g_funcs.free_fn == nullptr)
        return CDK_CONTAINER_UNOPENABLE;
    FILE* f = g_funcs.fopen_fn(path, "rb");
    if (f == nullptr)
        return CDK_CONTAINER_UNOPENABLE;
    // detect returns from many places and leaves the file open in each case, so the single close
    // after it covers them all.
    int type = detect(f, path);
    g_funcs.fclose_fn(f);
    return type;
}

int get_audio_codec_type(int tag) { return codec_row(tag).index; }

// An unknown tag still writes text, that of kNoCodec. A null buffer skips the copy and is returned
// as null.
char* get_audio_codec_string(int tag, char* buffer)
{
    if (buffer != nullptr)
        cdk_strcpy(buffer, codec_row(tag).text);
    return buffer;
}

int get_video_codec_type(int fourcc)
{
    return fourcc == cdk_fourcc("FLV1") || fourcc == cdk_fourcc("flv1") ? 4 : -3;
}

size_t cdk_strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// The copy has no length limit: dst must have room for the whole text and its NUL, and must not
// overlap src.
char* cdk_strcpy(char* dst, const char* src)
{
    char* d = dst;
    while ((*d++ = *src++) != '\0') {
    }
    return dst;
}

// Compares bytes as unsigned values, so those from 0x80 up sort after ASCII whatever the sign of
// char. The result is exactly -1, 0 or 1, and a length of 0 counts as equal.
int cdk_strncmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both strings end here, and stopping keeps the loop from reading past their terminators
        // when n is larger.
        if (ca == '\0')
            return 0;
    }
    return 0;
}

// Independent of the locale: only a to z change, so 'a' (97) becomes 'A' (65), while digits and
// bytes above 0x7F pass through unchanged.
int cdk_toupper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
