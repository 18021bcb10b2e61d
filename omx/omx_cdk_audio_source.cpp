/*
 * Opens a media file through a CDK demuxer and carries the source component built around it.
 * cdk_source_component_init sets up the private record, port 0 and the handlers; a file name set
 * as a parameter is stored in the source, and cdk_source_open later uses it to pick the demuxer,
 * read the stream information and publish the coding on the port. The parameter functions answer
 * the indexes they know and leave the others to the base component. CdkSourceKind separates the
 * demuxer from the reader-decoder, which differ in their allocators and in the codecs they accept.
 */
#include "omx/omx_cdk_audio_source.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_port.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"

#include <cstring>

namespace {

// Starting size of the path buffer, terminator included; cdk_source_set_path replaces the buffer
// when a longer path comes.
constexpr size_t kPathText = 512;

// Maps a range of codec indexes, both ends included, to one OpenMAX coding.
struct CodingRow {
    int first;
    int last;
    OMX_AUDIO_CODINGTYPE coding;
    bool reader_too;  // the reader-decoder plays it as well
};
// The last row spans every index from CDK_CODEC_DSD to CDK_CODEC_WAVPACK, so a codec numbered
// between those two gets the reader PCM coding without a row of its own. Rows must not overlap,
// since the first match decides.
constexpr CodingRow kCodings[] = {
    {.first = CDK_CODEC_AAC, .last = CDK_CODEC_AAC, .coding = OMX_AUDIO_CodingAAC, .reader_too = true},
    {.first = CDK_CODEC_MP3, .last = CDK_CODEC_MP3, .coding = OMX_AUDIO_CodingMP3, .reader_too = true},
    {.first = CDK_CODEC_AMRNB, .last = CDK_CODEC_AMRNB, .coding = OMX_AUDIO_CodingAMR, .reader_too = true},
    {.first = CDK_CODEC_MP2, .last = CDK_CODEC_MP2, .coding = OMX_AUDIO_CodingMP2, .reader_too = true},
    {.first = CDK_CODEC_QCELP, .last = CDK_CODEC_QCELP, .coding = OMX_AUDIO_CodingQCELP13, .reader_too = true},
    {.first = CDK_CODEC_WMA, .last = CDK_CODEC_WMA, .coding = OMX_AUDIO_CodingWMA, .reader_too = true},
    {.first = CDK_CODEC_EVRC, .last = CDK_CODEC_EVRC, .coding = OMX_AUDIO_CodingEVRC, .reader_too = true},
    {.first = CDK_CODEC_FLAC, .last = CDK_CODEC_FLAC, .coding = OMX_AUDIO_CodingFLAC, .reader_too = true},
    {.first = CDK_CODEC_APE, .last = CDK_CODEC_APE, .coding = OMX_AUDIO_CodingAPE, .reader_too = true},
    {.first = CDK_CODEC_WAV, .last = CDK_CODEC_WAV, .coding = OMX_AUDIO_CodingPCM, .reader_too = true},
    {.first = CDK_CODEC_VORBIS, .last = CDK_CODEC_VORBIS, .coding = OMX_AUDIO_CodingVORBIS, .reader_too = true},
    {.first = CDK_CODEC_DSD, .last = CDK_CODEC_WAVPACK, .coding = OMX_AUDIO_CodingReaderPCM, .reader_too = false},
};

// Returns null both for an index outside the table and for a codec the reader-decoder does not
// play, so callers need one test for either. The demuxer accepts every row.
const CodingRow* coding_of(int codec_index, CdkSourceKind kind)
{
    for (const CodingRow& row : kCodings)
        if (codec_index >= row.first && codec_index <= row.last)
            return kind == CdkSourceKind::demuxer || row.reader_too ? &row : nullptr;
    return nullptr;
}

void fill_callbacks(CdkCallbacks* cb, CdkSourceKind kind)
{
    // Cleared first, so an entry that is not set below reads as null.
    std::memset(cb, 0, sizeof *cb);
    bool demux = kind == CdkSourceKind::demuxer;
    // Allocate, reallocate and free must come from the same family, because the demuxer releases
    // through free_fn what it got from malloc_fn. The nc variants share the plain functions.
    cb->malloc_fn = demux ? SOC_DeMUX_malloc : SOC_AUDIO_Dec_malloc;
    cb->malloc_nc_fn = cb->malloc_fn;
    cb->free_fn = demux ? SOC_DeMUX_free : SOC_AUDIO_Dec_free;
    cb->free_nc_fn = cb->free_fn;
    cb->realloc_fn = demux ? SOC_DeMUX_realloc : SOC_AUDIO_Dec_realloc;
    cb->calloc_fn = demux ? SOC_DeMUX_calloc : SOC_AUDIO_Dec_calloc;
    cb->memcpy_fn = std::memcpy;
    cb->memset_fn = std::memset;
    cb->memmove_fn = std::memmove;
    cb->memcmp_fn = std::memcmp;
    cb->fopen_fn = SOC_fopen;
    cb->fread_fn = SOC_fread;
    cb->fseek_fn = SOC_fseek;
    cb->ftell_fn = SOC_ftell;
    cb->fwrite_fn = SOC_fwrite;
    cb->fclose_fn = SOC_fclose;
    cb->feof_fn = SOC_feof;
    cb->fflush_fn = SOC_fflush;
    cb->fseek64_fn = SOC_fseeko;
    cb->ftell64_fn = SOC_ftello;
}

// Does nothing unless an open succeeded, and clears the flag afterwards, so calling it again does
// not close the demuxer twice.
void close_demuxer(CdkAudioSource* source)
{
    if (source->demuxer_open && source->demuxer != nullptr)
        source->demuxer(CDMX_CLOSE, nullptr, nullptr, nullptr);
    source->demuxer_open = false;
}

// Writes one 32-bit word at a word offset, not a byte offset: index 4 lands at byte 16. Copying
// the bytes puts no alignment demand on the record.
void put_word(OMX_PTR record, int word_index, OMX_U32 value)
{
    std::memcpy(static_cast<OMX_U8*>(record) + word_index * sizeof(OMX_U32), &value, sizeof value);
}

}  // namespace

// Returns false if either buffer could not be allocated. What was allocated stays in the source,
// where cdk_source_release frees it.
bool cdk_source_init(CdkAudioSource* source)
{
    source->path = static_cast<char*>(SOC_calloc(1, kPathText));
    // A capacity of 0 after a failed allocation makes cdk_source_set_path allocate rather than
    // write through a null path.
    source->path_capacity = source->path != nullptr ? kPathText : 0;
    source->frame_buffer = static_cast<OMX_U8*>(SOC_malloc(kCdkFrameBufferBytes));
    source->coding = OMX_AUDIO_CodingMP3;
    source->codec_index = -1;
    source->container_type = 0;
    return source->path != nullptr && source->frame_buffer != nullptr;
}

// The demuxer is closed before the buffers are freed. Pointers and capacity are reset so that a
// second call finds nothing left to release.
void cdk_source_release(CdkAudioSource* source)
{
    close_demuxer(source);
    SOC_free(source->path);
    SOC_free(source->frame_buffer);
    source->path = nullptr;
    source->path_capacity = 0;
    source->frame_buffer = nullptr;
}

// Creates the single audio port, an output with index 0. On failure the port array stays in
// priv->ports for the component's teardown.
OMX_ERRORTYPE cdk_source_create_port(OMX_COMPONENTTYPE* handle, OmxComponentPrivate* priv)
{
    priv->port_types[OMX_PortDomainAudio].nPorts = 1;
    priv->port_types[OMX_PortDomainAudio].nStartPortNumber = 0;
    priv->ports = static_cast<OmxPort**>(SOC_calloc(1, sizeof(OmxPort*)));
    if (priv->ports == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_FALSE);
    if (err != OMX_ErrorNone)
        return err;
    // Set after the constructor, so this size replaces the one the port was built with.
    priv->ports[0]->port_def.nBufferSize = OMX_AUDIO_PORT_BUFFER_SIZE;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE cdk_source_set_path(CdkAudioSource* source, const char* path)
{
    size_t need = std::strlen(path) + 1;
    // The terminator counts: with the starting 512 bytes a path of 511 characters still fits,
    // while one of 512 needs 513 bytes and a new buffer.
    if (need > source->path_capacity) {
        auto* larger = static_cast<char*>(SOC_malloc(need));
        if (larger == nullptr)
            return OMX_ErrorInsufficientResources;
        // The old buffer is given up only once the new one exists, so a failed allocation leaves
        // the previous path usable.
        SOC_free(source->path);
        source->path = larger;
        source->path_capacity = need;
    }
    std::memcpy(source->path, path, need);
    return OMX_ErrorNone;
}

// Needs the path stored and port 0 created beforehand. Negative demuxer results are handed to the
// caller as the error code, so it may see values besides the OMX ones named here.
OMX_ERRORTYPE cdk_source_open(OmxComponentPrivate* priv, CdkAudioSource* source, CdkSourceKind kind)
{
    const char* path = source->path != nullptr ? source->path : "";
    source->container_type = get_input_container_type(path);
    source->demuxer = SOC_CDK_GetDMXFunc(source->container_type);
    // The RIFF_OTHER type is refused even if a demuxer function was found for it.
    if (source->container_type == CDK_CONTAINER_RIFF_OTHER || source->demuxer == nullptr) {
        MEDIA_NOTE("%s %d Not Support this Container Type\n", path, source->container_type);
        return OMX_ErrorNotImplemented;
    }
    fill_callbacks(&source->callbacks, kind);
    int r = source->demuxer(CDMX_OPEN, nullptr, const_cast<char*>(path), &source->callbacks);
    if (r >= 0) {
        source->demuxer_open = true;
        // Cleared before the query, so fields the demuxer does not fill are 0 and not left from an
        // earlier file.
        std::memset(&source->info, 0, sizeof source->info);
        void* kit_info = nullptr;
        r = source->demuxer(CDMX_STREAM_INFO, nullptr, kind == CdkSourceKind::demuxer ? &kit_info : nullptr,
                            &source->info);
    }
    if (r < 0) {
        MEDIA_NOTE("[OMXIL Client] [Err:%4d] demuxer init\n", r);
        // Called directly because close_demuxer skips a demuxer whose open failed: demuxer_open is
        // still false then.
        source->demuxer(CDMX_CLOSE, nullptr, nullptr, nullptr);
        source->demuxer_open = false;
        return static_cast<OMX_ERRORTYPE>(r);
    }
    // For ASF the demuxer must be told which streams to deliver; the choice it reported in info is
    // passed back to it.
    if (source->container_type == CDK_CONTAINER_ASF) {
        source->stream_select[0] = source->info.stream_select[0];
        source->stream_select[1] = source->info.stream_select[1];
        r = source->demuxer(CDMX_SELECT_STREAM, nullptr, source->stream_select, &source->info);
        if (r < 0) {
            MEDIA_NOTE("[OMX_CDKDMX] [Err:%4d] demuxer select stream\n", r);
            close_demuxer(source);
            return static_cast<OMX_ERRORTYPE>(r);
        }
    }
    source->codec_index = get_audio_codec_type(source->info.codec_tag);
    // The decoder doubles a rate this low (HE-AAC): the stream plays at twice it.
    if (kind == CdkSourceKind::demuxer && source->codec_index == CDK_CODEC_AAC && source->info.sample_rate < 32000)
        source->info.sample_rate *= 2;
    // When no row fits, the demuxer stays open with demuxer_open set, and cdk_source_release
    // closes it.
    const CodingRow* row = coding_of(source->codec_index, kind);
    if (row == nullptr) {
        omx_send_event(priv, OMX_EventError, 8, 0, nullptr);
        MEDIA_NOTE("Trouble in %s No Audio Coding Type Selected (only MP3 and AAC codecs supported)\n", __func__);
        return OMX_ErrorBadParameter;
    }
    source->coding = row->coding;
    auto* port = static_cast<OmxAudioPort*>(priv->ports[0]);
    // Both copies of the coding change under one lock, so a thread that copies the format under
    // def_mutex does not see half an update.
    kq_pthread_lock(&port->def_mutex);
    port->port_def.format.audio.eEncoding = row->coding;
    port->audio_format.eEncoding = row->coding;
    kq_pthread_unlock(&port->def_mutex);
    // Sent after the lock is released and the port updated, so a client that reacts by reading the
    // port format gets the detected coding.
    omx_send_event(priv, OMX_EventPortFormatDetected, OMX_IndexParamAudioPortFormat, 0, nullptr);
    return OMX_ErrorNone;
}

// OMX_ErrorUnsupportedIndex means only that the index is not handled here; the component's
// GetParameter then asks the base component. The caller has already ruled out a null record.
OMX_ERRORTYPE cdk_source_get_parameter(OmxComponentPrivate* priv, CdkAudioSource* source, OMX_INDEXTYPE index,
                                       OMX_PTR record)
{
    OMX_ERRORTYPE err;
    if (index == OMX_IndexVendorParamAudioMediaInfo) {
        // Copied whole and without a header check, so the record must have room for the full info
        // structure.
        std::memcpy(record, &source->info, sizeof source->info);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorParamMediaInfo) {
        // Behind the record's header and two words that stay as they are.
        put_word(record, 4, static_cast<OMX_U32>(source->info.channels));
        put_word(record, 5, static_cast<OMX_U32>(source->info.bits_per_sample));
        put_word(record, 6, static_cast<OMX_U32>(source->info.sample_rate));
        put_word(record, 7, static_cast<OMX_U32>(source->info.duration));
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigAudioExtraData) {
        static_cast<OmxVendorConfig*>(record)->nContainerType = static_cast<OMX_U32>(source->container_type);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorParamParserInputFileName) {
        static const char kNoName[] = "still no filename";
        std::memcpy(record, kNoName, sizeof kNoName);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioPortFormat) {
        if ((err = checkHeader(record, sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone)
            return err;
        auto* format = static_cast<OMX_AUDIO_PARAM_PORTFORMATTYPE*>(record);
        if (format->nPortIndex > 1)
            return OMX_ErrorBadPortIndex;
        auto* port = static_cast<OmxAudioPort*>(priv->ports[0]);
        kq_pthread_lock(&port->def_mutex);
        // The copy replaces the whole record, including the header and port index the caller
        // filled in.
        std::memcpy(format, &port->audio_format, sizeof *format);
        kq_pthread_unlock(&port->def_mutex);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioInit) {
        if ((err = checkHeader(record, sizeof(OMX_PORT_PARAM_TYPE))) != OMX_ErrorNone)
            return err;
        auto* ports = static_cast<OMX_PORT_PARAM_TYPE*>(record);
        ports->nPorts = 1;
        ports->nStartPortNumber = 0;
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

// Both file name indexes store the same path. It takes effect at the next cdk_source_open, which
// also clears and refills the info set below.
OMX_ERRORTYPE cdk_source_set_parameter(CdkAudioSource* source, OMX_INDEXTYPE index, OMX_PTR record)
{
    if (index == OMX_IndexVendorParamInputFileName || index == OMX_IndexVendorParamParserInputFileName)
        return cdk_source_set_path(source, static_cast<const char*>(record));
    if (index == OMX_IndexVendorParamAudioMediaInfo) {
        std::memcpy(&source->info, record, sizeof source->info);
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE cdk_source_check_position(OmxComponentPrivate* priv, OMX_PTR record)
{
    auto* position = static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE*>(record);
    OMX_U32 count = omx_port_count(priv);
    if (position->nPortIndex >= count) {
        MEDIA_NOTE("Bad Port index %i when the component has %i ports\n", static_cast<int>(position->nPortIndex),
                   static_cast<int>(count));
        return OMX_ErrorBadPortIndex;
    }
    OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE));
    if (err != OMX_ErrorNone)
        return err;
    // Only port 0 carries a position; another index within the port count is refused as well.
    return position->nPortIndex == 0 ? OMX_ErrorNone : OMX_ErrorBadPortIndex;
}

// Translates a vendor extension name into its index. The name must match exactly, including case.
OMX_ERRORTYPE cdk_source_extension_index(const char* name, OMX_INDEXTYPE* index, bool with_decoder_configs)
{
    struct Row {
        const char* name;
        OMX_INDEXTYPE index;
        bool decoder_config;
    };
    static constexpr Row kRows[] = {
        {.name = "OMX.soc.index.param.dec.inputfilename", .index = OMX_IndexVendorParamInputFileName,
         .decoder_config = false},
        {.name = "OMX.soc.index.param.parser.mediainfo", .index = OMX_IndexVendorParamMediaInfo,
         .decoder_config = false},
        {.name = "OMX.soc.index.param.parser.inputfilename", .index = OMX_IndexVendorParamParserInputFileName,
         .decoder_config = false},
        {.name = "OMX.soc.index.config.audioextradata", .index = OMX_IndexVendorConfigParserExtraData,
         .decoder_config = false},
        {.name = "OMX.soc.index.config.dec.powerspectrum", .index = OMX_IndexVendorConfigPowerSpectrum,
         .decoder_config = true},
        {.name = "OMX.soc.index.config.dec.energyvolume", .index = OMX_IndexVendorConfigEnergyVolume,
         .decoder_config = true},
    };
    if (name == nullptr || index == nullptr)
        return OMX_ErrorBadParameter;
    for (const Row& row : kRows) {
        // Without with_decoder_configs the decoder rows are passed over, so their names fail just
        // like unknown ones.
        if ((!row.decoder_config || with_decoder_configs) && std::strcmp(row.name, name) == 0) {
            *index = row.index;
            return OMX_ErrorNone;
        }
    }
    return OMX_ErrorBadParameter;
}

// Fills three consecutive words, so the record must hold at least 12 bytes.
void cdk_source_extra_data(OMX_PTR record)
{
    put_word(record, 0, 0);
    put_word(record, 1, 1024);
    put_word(record, 2, 0);
}

OMX_ERRORTYPE cdk_source_component_init(OMX_COMPONENTTYPE* handle, const CdkSourceComponentSetup& setup)
{
    // private_size must cover at least CdkSourceComponentPrivate; a component with a larger record
    // passes its own size. The zeroed memory also means demuxer_open starts false, so a release
    // after an early failure does not call a demuxer.
    auto* priv = static_cast<CdkSourceComponentPrivate*>(SOC_calloc(1, setup.private_size));
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    handle->pComponentPrivate = priv;
    OMX_ERRORTYPE err = omx_base_source_Constructor(handle, setup.name);
    if (err != OMX_ErrorNone)
        return err;
    // Must follow the source constructor, which installs the base destructor.
    priv->destructor = setup.destructor;
    // Set before the counter moves, so that a refused instance also takes back its count on
    // release.
    priv->counted = true;
    // Admits one instance at a time. The first sees 0 and goes on; a second sees 1 and fails,
    // leaving the counter at 2 until its release brings it back to 1.
    if ((*setup.instances)++ > 0)
        return OMX_ErrorInsufficientResources;
    if ((err = cdk_source_create_port(handle, priv)) != OMX_ErrorNone)
        return err;
    priv->buffer_callback = setup.buffer_callback;
    priv->message_handler = setup.message_handler;
    handle->GetParameter = setup.get_parameter;
    handle->SetParameter = setup.set_parameter;
    handle->GetConfig = setup.get_config;
    handle->SetConfig = setup.set_config;
    handle->GetExtensionIndex = setup.get_extension_index;
    if (!cdk_source_init(&priv->source))
        return OMX_ErrorInsufficientResources;
    setHeader(&priv->position, sizeof priv->position);
    priv->play_speed = 1.0f;
    priv->seek.absolute = 1;
    return OMX_ErrorNone;
}

void cdk_source_component_release(CdkSourceComponentPrivate* priv, std::atomic<int>& instances)
{
    cdk_source_release(&priv->source);
    // The flag lets each component give back its count once, even if the release runs again, and
    // skips one that failed before it was counted.
    if (priv->counted) {
        instances--;
        priv->counted = false;
    }
}

// Returns whether the index was handled; *result has a meaning only when it was. A refused
// position still returns true, with the error in *result.
bool cdk_source_component_set_config(CdkSourceComponentPrivate* priv, OMX_INDEXTYPE index, OMX_PTR record,
                                     OMX_ERRORTYPE* result)
{
    *result = OMX_ErrorNone;
    if (index == OMX_IndexConfigTimePosition) {
        *result = cdk_source_check_position(priv, record);
        if (*result == OMX_ErrorNone) {
            // The position is stored before the seek is announced, and a refused record changes
            // neither.
            std::memcpy(&priv->position, record, sizeof priv->position);
            priv->seek_pending = 1;
        }
        return true;
    }
    if (index == OMX_IndexVendorConfigFastStop) {
        priv->fast_stop = static_cast<OmxVendorConfig*>(record)->nFastStop;
        return true;
    }
    if (index == OMX_IndexVendorConfigPlaySpeed) {
        float speed;
        // The record is a bare float without a header, copied as bytes so that its alignment does
        // not matter.
        std::memcpy(&speed, record, sizeof speed);
        priv->play_speed = speed;
        return true;
    }
    // This index is accepted without any effect; every other one returns false and is left to the
    // caller.
    return index == OMX_IndexVendorConfig7F00007B;
}

OMX_ERRORTYPE cdk_source_component_get_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR record)
{
    auto* priv = static_cast<CdkSourceComponentPrivate*>(omx_private(handle));
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    OMX_ERRORTYPE err = cdk_source_get_parameter(priv, &priv->source, index, record);
    // Any result other than OMX_ErrorUnsupportedIndex is final, so an error on an index the source
    // knows is not hidden by a second try in the base component.
    if (err != OMX_ErrorUnsupportedIndex)
        return err;
    return omx_base_component_GetParameter(handle, index, record);
}

OMX_ERRORTYPE cdk_source_component_set_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR record)
{
    auto* priv = static_cast<CdkSourceComponentPrivate*>(omx_private(handle));
    // Checked here because cdk_source_set_parameter reads the record without testing it.
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    OMX_ERRORTYPE err = cdk_source_set_parameter(&priv->source, index, record);
    if (err != OMX_ErrorUnsupportedIndex)
        return err;
    return omx_base_component_SetParameter(handle, index, record);
}
