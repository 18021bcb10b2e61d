/*
 * Turns a container file into coded audio frames, one to a header. The change from Loaded to Idle
 * opens the source, and the buffer callback then carries out a waiting seek, reads a frame and
 * copies it out with its time stamp. Control calls and the callback meet in the private record,
 * whose seek_pending, fast_stop and eos_sent fields decide what the callback does next.
 * Parameters, port set-up and instance counting go through the cdk_source functions, which the
 * reader-decoder component uses as well.
 */
#include "omx/omx_cdkadmx_component.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_source.h"
#include "omx/omx_cdk_audio_source.h"
#include "system/base/diag.h"

#include <atomic>
#include <cstring>

namespace {

constexpr char kName[] = "OMX.soc.demuxer.cdk_audio";

struct OmxCdkAudioDemuxerPrivate : CdkSourceComponentPrivate {
    OMX_TICKS last_timestamp;
    OMX_U32 lead_samples;  // of the seek just made, for the frame that follows it
};

// Init and the destructor hand this same counter to the shared source code, so both must go on
// naming the same object.
std::atomic<int> demuxer_instances{0};

// The downcast holds because Init passes the size of this derived record as private_size.
OmxCdkAudioDemuxerPrivate* demuxer_of(OMX_HANDLETYPE handle)
{
    return static_cast<OmxCdkAudioDemuxerPrivate*>(omx_private(handle));
}

// The flag is added with OR, so a last frame keeps its data and a sync flag set by a seek. From
// then on eos_sent makes the callback return end-of-stream headers without reading, until a seek
// clears it.
void end_of_stream(OmxCdkAudioDemuxerPrivate* priv, OMX_BUFFERHEADERTYPE* header)
{
    header->nFlags |= OMX_BUFFERFLAG_EOS;
    header->nVendorError = 0;
    priv->eos_sent = 1;
}

void omx_cdkadmx_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* header)
{
    OmxCdkAudioDemuxerPrivate* priv = demuxer_of(handle);
    CdkAudioSource& src = priv->source;
    header->nFilledLen = 0;
    header->nOffset = 0;
    header->nLeadSamples = 0;
    header->fPlaySpeed = priv->play_speed;
    if (priv->initialised == 0)
        return;
    // A seek is carried out also after the end of the stream (a seek back
    // during a track's last buffered second): the stream goes on from there.
    if (priv->seek_pending != 0 && priv->fast_stop == 0) {
        priv->seek.target = static_cast<int>(priv->position.nTimestamp);
        priv->seek.absolute = 1;
        // Cleared first, so that a seek reporting no lead yields 0 and not the figure of an
        // earlier one.
        src.output.lead_samples = 0;
        src.demuxer(CDMX_SEEK, nullptr, &priv->seek, &src.output);
        priv->lead_samples = src.output.lead_samples > 0 ? static_cast<OMX_U32>(src.output.lead_samples) : 0;
        priv->position.nTimestamp = 0;
        priv->seek_pending = 0;
        priv->eos_sent = 0;
        // A plain assignment, which also drops an end-of-stream flag still in the header from its
        // previous use.
        header->nFlags = OMX_BUFFERFLAG_SYNCFRAME;
    }
    if (priv->eos_sent != 0) {
        omx_sleep_ms(10);
        header->nFlags = OMX_BUFFERFLAG_EOS;
        header->nVendorError = 0;
        return;
    }
    // The seek test above also looks at fast_stop, so a seek requested during a fast stop stays
    // pending until the stop is lifted.
    if (priv->fast_stop != 0) {
        omx_sleep_ms(1);
        return;
    }
    src.input.buffer = src.frame_buffer;
    src.input.buffer_size = static_cast<int>(kCdkFrameBufferBytes);
    src.input.stream_type = src.codec_index == CDK_CODEC_WMA ? CDMX_STREAM_ANY : CDMX_STREAM_AUDIO;
    src.input.skimming = 0;
    int r = src.demuxer(CDMX_NEXT_FRAME, nullptr, &src.input, &src.output);
    if (r == CDMX_END_OF_FILE || r == CDMX_END_OF_AUDIO_FILE) {
        MEDIA_NOTE("%s !!!\n", r == CDMX_END_OF_FILE ? "AUDIO_DMX_END_OF_FILE(-1)" : "END_OF_AUDIO_FILE(-3)");
        end_of_stream(priv, header);
        return;
    }
    // A read error gives back an empty header but does not end the stream. It returns before
    // lead_samples is taken, so the lead waits for the next frame that can be read.
    if (r < 0) {
        MEDIA_NOTE("audio parser error %d\n", r);
        return;
    }
    // Only the frame the seek reached holds what comes before its target.
    OMX_U32 lead = priv->lead_samples;
    // Used up here even if the frame is dropped below, since the frame after it no longer starts
    // at the seek's landing point.
    priv->lead_samples = 0;
    int length = src.output.length;
    // Zeroed once taken, so that a read which leaves the field alone cannot repeat this frame's
    // size.
    src.output.length = 0;
    if (length < 0 || static_cast<OMX_U32>(length) > header->nAllocLen) {
        // Never copied past the header: the frame is lost, the next one is read.
        MEDIA_NOTE("frame of %d bytes exceeds the buffer of %u: dropped\n", length, header->nAllocLen);
        // A dropped last frame must still end the stream, or the flag would be lost with its data.
        if (src.output.last_frame == 1)
            end_of_stream(priv, header);
        return;
    }
    if (length > 0)
        std::memcpy(header->pBuffer, src.output.data, static_cast<size_t>(length));
    header->nFilledLen = static_cast<OMX_U32>(length);
    header->nTimeStamp = static_cast<OMX_TICKS>(src.output.timestamp);
    header->nLeadSamples = lead;
    priv->last_timestamp = header->nTimeStamp;
    if (src.output.last_frame == 1) {
        end_of_stream(priv, header);
        MEDIA_NOTE("Bufferflag eos!!!\n");
    }
}

OMX_ERRORTYPE omx_cdkadmx_component_MessageHandler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    OmxCdkAudioDemuxerPrivate* priv = demuxer_of(handle);
    // The source is opened before the base handler sees the command. On failure the event is sent
    // and the command goes no further, so the base handler does not process the change to Idle.
    if (message->command == OMX_CommandStateSet && message->param == OMX_StateIdle &&
        priv->state == OMX_StateLoaded) {
        OMX_ERRORTYPE err = cdk_source_open(priv, &priv->source, CdkSourceKind::demuxer);
        if (err != OMX_ErrorNone) {
            MEDIA_NOTE("In %s  ts parser Init Failed Error=%x\n", __func__, static_cast<unsigned>(err));
            omx_send_event(priv, OMX_EventError, err, 0, nullptr);
            return err;
        }
        priv->initialised = 1;
    }
    return omx_base_component_MessageHandler(handle, message);
}

OMX_ERRORTYPE omx_cdkadmx_component_Destructor(OMX_COMPONENTTYPE* handle)
{
    OmxCdkAudioDemuxerPrivate* priv = demuxer_of(handle);
    omx_destroy_ports(priv);
    cdk_source_component_release(priv, demuxer_instances);
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE omx_cdkadmx_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxCdkAudioDemuxerPrivate* priv = demuxer_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    OMX_ERRORTYPE result;
    // The shared function returns true when it has dealt with the index, and only then is result
    // read; other indexes fall through to the base component.
    if (cdk_source_component_set_config(priv, index, record, &result))
        return result;
    return omx_base_component_SetConfig(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkadmx_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    if (index == OMX_IndexVendorConfigParserExtraData && record != nullptr) {
        cdk_source_extra_data(record);
        return OMX_ErrorNone;
    }
    return omx_base_component_GetConfig(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkadmx_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING name, OMX_INDEXTYPE* index)
{
    return cdk_source_extension_index(name, index, false);
}

}  // namespace

OMX_ERRORTYPE omx_cdkadmx_component_Init(OMX_COMPONENTTYPE* handle)
{
    return cdk_source_component_init(handle, {
        .name = kName,
        .private_size = sizeof(OmxCdkAudioDemuxerPrivate),
        .instances = &demuxer_instances,
        .destructor = omx_cdkadmx_component_Destructor,
        .buffer_callback = omx_cdkadmx_component_BufferMgmtCallback,
        .message_handler = omx_cdkadmx_component_MessageHandler,
        .get_parameter = cdk_source_component_get_parameter,
        .set_parameter = cdk_source_component_set_parameter,
        .get_config = omx_cdkadmx_component_GetConfig,
        .set_config = omx_cdkadmx_component_SetConfig,
        .get_extension_index = omx_cdkadmx_component_GetExtensionIndex,
    });
}
