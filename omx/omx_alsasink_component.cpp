/*
 * Implements a sink that turns incoming PCM buffers into chunks for the gapless queue instead of
 * writing to a device. The engine sets the stream format and DSD mode through the parameter and
 * config calls, which fill the private record. The buffer callback reads that record for the
 * buffers it gets, trims silence at a gapless join, copies the data and hands the chunk to the
 * queue, then may wait there for room. A flush has to break that wait, so it works together with
 * the callback through one flag and the queue's signal. The init function builds on the base sink
 * and then replaces some of its entries.
 */
#include "omx/omx_alsasink_component.h"

#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_port.h"
#include "omx/omx_base_sink.h"
#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "system/base/diag.h"

#include <atomic>
#include <cstring>

namespace {

constexpr char kName[] = "OMX.soc.alsa.alsasink";

// Allocated zero-filled by the init function and reached through the handle. The atomic members
// are written by the thread that calls SetConfig or flushes and read by the buffer callback.
struct OmxAlsaSinkPrivate : OmxBaseSinkPrivate {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;  // the stream's format, set by the engine before the first PCM
    int pcm_parameter_set;
    int alsa_open_request;
    OMX_U32 alsa_open_value;
    int reconfigure;
    // Clock-path settings; the clock port is disabled, so they stay as given.
    OMX_U32 timestamp_multiplier;
    OMX_U32 skip_state;
    int clock_bookkeeping_off;
    OMX_U32 alsa_status;
    // While this is not 0, the callback throws buffers away instead of queueing them.
    std::atomic<OMX_U32> fast_stop;
    // Gets one unit for a buffer dropped during a fast stop.
    tsem* sync_stop_sem;
    OMX_U32 value_7f0000ad;
    // Once 1, leading_silence leaves the data of all later buffers alone; it goes back to 0 in the
    // init function alone.
    int silence_check_done;
    std::atomic<OMX_U32> native_dsd;
    // While a flush runs the buffer thread must not wait for room in the
    // queue again: the flush's one signal could be spent by an earlier wait.
    std::atomic<int> flushing;
    // Tells the destructor whether to lower the count, as an init that failed early has not raised
    // it.
    bool counted;  // this sink raised the instance count
};

std::atomic<int> sink_instances{0};

OmxAlsaSinkPrivate* sink_of(OMX_HANDLETYPE handle) { return static_cast<OmxAlsaSinkPrivate*>(omx_private(handle)); }

void report_length(const OMX_BUFFERHEADERTYPE* header, const char* func)
{
    kq_graph_note(func, __LINE__, "inputbuffer->nFilledLen = %d, inputbuffer->nAllocLen = %d\n",
                  static_cast<int>(header->nFilledLen), static_cast<int>(header->nAllocLen));
}

// Marks the buffer as used up by its zero length and also drops its flags. The exits for an empty
// buffer and for a fast stop zero the length but leave the flags as they are.
void consume(OMX_BUFFERHEADERTYPE* header)
{
    header->nFlags = 0;
    header->nFilledLen = 0;
}

// How many leading bytes to leave out at a gapless join; -1 when the whole
// buffer is silence and goes without a chunk.
int leading_silence(OmxAlsaSinkPrivate* priv, OMX_BUFFERHEADERTYPE* header)
{
    if (priv->silence_check_done != 0)
        return 0;
    // Native DSD words are not PCM samples, so the search for silence does not apply; the queue's
    // request is cleared and the check ends.
    if (priv->native_dsd != 0) {
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
        priv->silence_check_done = 1;
        return 0;
    }
    // No trimming has been asked for at this join, so later buffers need not ask again.
    if (KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START() != 1) {
        priv->silence_check_done = 1;
        return 0;
    }
    const OMX_AUDIO_PARAM_PCMMODETYPE& pcm = priv->pcm;
    // Trimming goes ahead when the new stream has the sample rate and sample size now playing;
    // otherwise the request is withdrawn.
    bool same_format = static_cast<OMX_U32>(KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE()) == pcm.nSamplingRate &&
                       static_cast<OMX_U32>(KQ_GAPLESS_GET_CURRENT_PLAYING_BITPERSAMPLE()) == pcm.nBitPerSample;
    if (!same_format || KQ_GAPLESS_CHECK_TO_DELETE_SILENT_PCM() == 0) {
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
        priv->silence_check_done = 1;
        return 0;
    }
    // For 2 channels at 44100 Hz and 16 bits this gives 2 * 44100 * 16 / 8 = 176400 bytes a
    // second. The 64-bit type keeps the product from wrapping at high rates.
    uint64_t bytes_per_second = static_cast<uint64_t>(pcm.nChannels) * pcm.nSamplingRate * pcm.nBitPerSample / 8;
    // Length in milliseconds: 35280 bytes at 176400 bytes a second give 200. A format with a zero
    // field would divide by zero, so it counts as 0 ms.
    int duration = bytes_per_second == 0
                       ? 0
                       : static_cast<int>(static_cast<uint64_t>(header->nFilledLen) * 1000 / bytes_per_second);
    int silent = KQ_GAPLESS_DELETE_SILENT_PCM_FROM_START(static_cast<int>(pcm.nBitPerSample), header->pBuffer,
                                                         static_cast<int>(header->nFilledLen), duration,
                                                         header->nCodecIndex);
    // The count is in bytes. If it covers the buffer, -1 tells the callback to drop it without a
    // chunk. A smaller count is cut off only above 32000 Hz; at 32000 Hz or below the result is 0
    // and the buffer is queued whole.
    if (silent >= static_cast<int>(header->nFilledLen))
        return -1;
    // The check stays on for the next buffers until the queue clears its flag.
    return silent > 0 && pcm.nSamplingRate > 32000 ? silent : 0;
}

// Takes one filled header from the sink loop. Whatever path it takes, it leaves nFilledLen at 0,
// which is how the loop learns that the buffer is done with. Checks that can reject the buffer
// come before the chunk is created, so those exits have nothing to free.
void omx_alsasink_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* header)
{
    OmxAlsaSinkPrivate* priv = sink_of(handle);
    if (header->nFilledLen == 0 || header->nAllocLen == 0) {
        report_length(header, __func__);
        header->nFilledLen = 0;
        return;
    }
    // The pause keeps the loop from spinning through buffers while the stop is in force, and the
    // unit tells a waiter that one more has been dropped.
    if (priv->fast_stop != 0) {
        omx_sleep_ms(10);
        header->nFilledLen = 0;
        tsem_up(priv->sync_stop_sem);
        return;
    }
    // The copy below reads nFilledLen bytes from the buffer, so the length must not exceed what
    // was allocated.
    if (header->nFilledLen > header->nAllocLen) {
        report_length(header, __func__);
        header->nFilledLen = header->nAllocLen;
    }
    // Samples below 24 bits count as 2 bytes and others as 4, since 24-bit samples travel in
    // 32-bit words. Stereo gives 4 bytes at 16 bits and 8 bytes at 24 bits.
    OMX_U32 frame = priv->pcm.nChannels * (priv->pcm.nBitPerSample < 24 ? 2 : 4);
    if (header->nFilledLen < frame) {
        MEDIA_NOTE("Ouch!! In %s input buffer filled len(%d) less than frame size(%d)\n", __func__,
                   static_cast<int>(header->nFilledLen), static_cast<int>(frame));
        // Consumed: the sink loop would otherwise offer it again for ever.
        consume(header);
        return;
    }
    int skip = leading_silence(priv, header);
    if (skip < 0) {
        consume(header);
        return;
    }
    int bytes = static_cast<int>(header->nFilledLen);
    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(bytes);
    // Without memory for a chunk this buffer's sound is lost, but the stream goes on.
    if (chunk == nullptr) {
        consume(header);
        return;
    }
    chunk->type = PCM_PLAYING_DATA;
    chunk->result = 0;
    // The data is kept whole and the cut is expressed by the offset: with 8192 bytes and a skip of
    // 1024, length is 8192, bytes_to_write 7168 and write_offset 1024.
    chunk->length = bytes;
    chunk->bytes_to_write = bytes - skip;
    chunk->write_offset = skip;
    // A copy is needed because the header is given up for reuse on return, while the chunk may
    // wait in the queue much longer.
    std::memcpy(chunk->data, header->pBuffer, static_cast<size_t>(bytes));
    chunk->timestamp_ms = header->nTimeStamp;
    // The format travels with the chunk, so that a later format change does not alter chunks
    // already queued.
    OMX_AUDIO_PARAM_PCMMODETYPE* info = chunk->pcm_info;
    setHeader(info, sizeof *info);
    info->nChannels = priv->pcm.nChannels;
    info->eEndian = priv->pcm.eEndian;
    info->bInterleaved = priv->pcm.bInterleaved;
    info->nBitPerSample = priv->pcm.nBitPerSample;
    info->nSamplingRate = priv->pcm.nSamplingRate;
    // Read once, so that the three DSD fields agree even if SetConfig changes the mode meanwhile.
    OMX_U32 native = priv->native_dsd;
    // Marks DSD converted to PCM: the conversion is running and the stream is not sent as native
    // DSD.
    chunk->dsd_to_pcm = dsdpcm_run_flag.load(std::memory_order_relaxed) != 0 && native == 0 ? 1 : 0;
    chunk->native_dsd_mode = static_cast<int>(native);
    chunk->native_dsd_flag = native != 0 ? 1 : 0;
    // After a successful put the chunk belongs to the queue and must not be touched here. A result
    // of 0 means it was not taken, so it is still ours to free. The wait for room follows a
    // successful put and is left out during a flush.
    if (KQ_GAPLESS_PUT_PCM_BUFFER(chunk) == 0)
        kq_gapless_free_pcm_buffer(chunk);  // the queue is shut: nobody plays it
    else if (priv->flushing == 0)
        KQ_GAPLESS_CHECK_AND_WAIT();
    consume(header);
}

// The base flush, releasing a buffer thread that waits for room in the
// gapless queue, so that a stop or seek never waits for the queue to drain.
OMX_ERRORTYPE omx_alsasink_component_port_FlushProcessingBuffers(OmxPort* port)
{
    OmxAlsaSinkPrivate* priv = sink_of(port->component);
    priv->flushing = 1;
    // The flag is already up, so a buffer thread woken by this signal does not start another wait
    // while the base flush runs.
    KQ_GAPLESS_SET_SIGNAL();
    OMX_ERRORTYPE err = base_port_FlushProcessingBuffers(port);
    priv->flushing = 0;
    return err;
}

// Undoes the init function from the top layer down: ports, instance count, own semaphore, then the
// base. The base destructor comes last because it tears down what the layers above still use. It
// also copes with a half-built component.
OMX_ERRORTYPE omx_alsasink_component_Destructor(OMX_COMPONENTTYPE* handle)
{
    OmxAlsaSinkPrivate* priv = sink_of(handle);
    omx_destroy_ports(priv);
    if (priv->counted) {
        sink_instances--;
        priv->counted = false;
    }
    omx_sem_destroy(&priv->sync_stop_sem);
    return omx_base_component_Destructor(handle);
}

// Answers from the records this component keeps and leaves other indexes to the base. The small
// functions passed along pick the kept record for the port asked about, or null when the port does
// not match.
OMX_ERRORTYPE omx_alsasink_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAlsaSinkPrivate* priv = sink_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    constexpr OmxHeaderRule kRule = OmxHeaderRule::checked;
    switch (index) {
    case OMX_IndexParamAudioPortFormat:
        return omx_answer_kept<OMX_AUDIO_PARAM_PORTFORMATTYPE>(
            record, kRule, OMX_ErrorBadPortIndex, [priv](const auto& asked) {
                return asked.nPortIndex == 0 ? &static_cast<OmxAudioPort*>(priv->ports[0])->audio_format : nullptr;
            });
    case OMX_IndexParamAudioInit:
        return omx_answer_kept(record, kRule, priv->port_types[OMX_PortDomainAudio]);
    case OMX_IndexParamOtherInit:
        return omx_answer_kept(record, kRule, priv->port_types[OMX_PortDomainOther]);
    case OMX_IndexParamAudioPcm:
        // The port is compared with the index inside the stored format, which is replaced together
        // with the format by whoever sets it.
        return omx_answer_kept<OMX_AUDIO_PARAM_PCMMODETYPE>(
            record, kRule, OMX_ErrorBadParameter, [priv](const auto& asked) {
                return asked.nPortIndex == priv->pcm.nPortIndex ? &priv->pcm : nullptr;
            });
    case OMX_IndexParamOtherPortFormat:
        return omx_answer_kept<OMX_OTHER_PARAM_PORTFORMATTYPE>(
            record, kRule, OMX_ErrorBadPortIndex, [priv](const auto& asked) {
                return asked.nPortIndex == 1 ? &static_cast<OmxClockPort*>(priv->ports[1])->other_format : nullptr;
            });
    default:
        return omx_base_component_GetParameter(hComponent, index, record);
    }
}

// A null record goes to the base, which notes and refuses it. The cases here update the kept
// records that GetParameter answers from.
OMX_ERRORTYPE omx_alsasink_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAlsaSinkPrivate* priv = sink_of(hComponent);
    if (record == nullptr)
        return omx_base_component_SetParameter(hComponent, index, record);
    OMX_ERRORTYPE err;
    switch (index) {
    case OMX_IndexParamAudioPortFormat:
        return omx_set_audio_port_format(hComponent, priv, record, 0, __func__);
    // The record is taken over whole, header and port index included, so the caller must pass a
    // complete PCM record with the port index filled in.
    case OMX_IndexParamAudioPcm:
        std::memcpy(&priv->pcm, record, sizeof priv->pcm);
        priv->pcm_parameter_set = 1;
        return OMX_ErrorNone;
    // MP3 settings are checked and answered but not stored, as the sink works on PCM.
    case OMX_IndexParamAudioMp3: {
        auto* mp3 = static_cast<OMX_AUDIO_PARAM_MP3TYPE*>(record);
        return omx_base_component_ParameterSanityCheckNoted(hComponent, record, mp3->nPortIndex, sizeof *mp3, __func__);
    }
    case OMX_IndexParamOtherPortFormat: {
        auto* format = static_cast<OMX_OTHER_PARAM_PORTFORMATTYPE*>(record);
        if ((err = omx_base_component_ParameterSanityCheckNoted(hComponent, record, format->nPortIndex, sizeof *format, __func__)) != OMX_ErrorNone)
            return err;
        // The cast below holds for slot 1 alone, where the init function puts the clock port.
        if (format->nPortIndex != 1)
            return OMX_ErrorBadPortIndex;
        static_cast<OmxClockPort*>(priv->ports[1])->other_format.eFormat = format->eFormat;
        return OMX_ErrorNone;
    }
    default:
        return omx_base_component_SetParameter(hComponent, index, record);
    }
}

// Two indexes write one word of the record; with others it comes back unchanged and still reports
// success.
OMX_ERRORTYPE omx_alsasink_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAlsaSinkPrivate* priv = sink_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    auto* config = static_cast<OmxVendorConfig*>(record);
    if (index == OMX_IndexVendorConfigAlsaStatus)
        config->nAlsaStatus = priv->alsa_status;
    else if (index == OMX_IndexVendorConfigResumeDelay)
        config->nResumeDelay = 0;
    return OMX_ErrorNone;
}

// The clock port is disabled in every graph; whatever it holds goes back.
void drain_clock_port(OmxAlsaSinkPrivate* priv)
{
    OmxPort* clock = priv->ports[1];
    // Takes units without blocking, so the call ends as soon as the port has none left. A unit
    // without a header is simply used up, and a header that fails the check is not passed back.
    while (omx_sem_try_down(clock->buffer_sem)) {
        auto* header = static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(clock->buffer_queue));
        if (header == nullptr)
            continue;
        if (checkHeader(header, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone) {
            MEDIA_NOTE("crashed output buffer!!\n");
            continue;
        }
        clock->return_buffer(clock, header);
    }
}

// Stores the setting for the buffer callback to find at its next buffer. Indexes not listed are
// accepted without effect.
OMX_ERRORTYPE omx_alsasink_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAlsaSinkPrivate* priv = sink_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    auto* config = static_cast<OmxVendorConfig*>(record);
    // Changes the format in mid-stream: chunks made after this carry the new one, those already
    // queued keep theirs.
    if (index == OMX_IndexVendorConfigPcmSetting) {
        std::memcpy(&priv->pcm, record, sizeof priv->pcm);
        priv->reconfigure = 1;
    } else if (index == OMX_IndexVendorConfigNativeDsd) {
        // The value is the first word of the record here, not a field of OmxVendorConfig.
        priv->native_dsd = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigAlsaOpen) {
        priv->alsa_open_request = 1;
        priv->alsa_open_value = config->nAlsaOpen;
        MEDIA_NOTE("Dynamic Alsa Open %d\n", static_cast<int>(config->nAlsaOpen));
    } else if (index == OMX_IndexVendorConfigFastStop) {
        priv->fast_stop = config->nFastStop;
    } else if (index == OMX_IndexVendorConfigSyncStop) {
        drain_clock_port(priv);
    } else if (index == OMX_IndexVendorConfigTimeStampScale) {
        priv->timestamp_multiplier = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigResetSkip) {
        priv->skip_state = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfig7F0000AD) {
        priv->value_7f0000ad = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigClockBookkeepingOff) {
        priv->clock_bookkeeping_off = 1;
    }
    return OMX_ErrorNone;
}

}  // namespace

OMX_ERRORTYPE omx_alsasink_component_Init(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<OmxAlsaSinkPrivate*>(handle->pComponentPrivate);
    if (priv == nullptr) {
        // Zero-filled, so pointers not yet set are null and the destructor can tell what was
        // built.
        priv = static_cast<OmxAlsaSinkPrivate*>(SOC_calloc(1, sizeof(OmxAlsaSinkPrivate)));
        if (priv == nullptr)
            return OMX_ErrorInsufficientResources;
        handle->pComponentPrivate = priv;
    }
    priv->timestamp_multiplier = 1;
    if (omx_base_sink_Constructor(handle, kName) != OMX_ErrorNone)
        return OMX_ErrorInsufficientResources;

    // These counts must match the ports array: omx_port_count adds them up to 2, and the loops
    // over ports rely on that sum.
    priv->port_types[OMX_PortDomainAudio].nPorts = 1;
    priv->port_types[OMX_PortDomainAudio].nStartPortNumber = 0;
    priv->port_types[OMX_PortDomainOther].nPorts = 1;
    priv->port_types[OMX_PortDomainOther].nStartPortNumber = 1;
    // Set before the first allocation that can fail, so that a release after a failed init runs
    // this layer's cleanup too.
    priv->destructor = omx_alsasink_component_Destructor;
    priv->ports = static_cast<OmxPort**>(SOC_calloc(2, sizeof(OmxPort*)));
    if (priv->ports == nullptr)
        return OMX_ErrorInsufficientResources;
    if (base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_TRUE) != OMX_ErrorNone ||
        base_clock_port_Constructor(handle, &priv->ports[1], 1, OMX_TRUE) != OMX_ErrorNone)
        return OMX_ErrorInsufficientResources;
    auto* audio = static_cast<OmxAudioPort*>(priv->ports[0]);
    audio->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    audio->audio_format.eEncoding = OMX_AUDIO_CodingPCM;
    audio->audio_format.nPortIndex = 0;
    audio->audio_format.nIndex = 0;
    audio->port_def.nBufferSize = OMX_AUDIO_PORT_BUFFER_SIZE;
    // Replaces the flush set by the port constructor; the new one calls the base flush itself.
    audio->flush = omx_alsasink_component_port_FlushProcessingBuffers;

    priv->buffer_callback = omx_alsasink_component_BufferMgmtCallback;

    base_audio_pcm_defaults(&priv->pcm, 0);
    priv->silence_check_done = 0;
    priv->native_dsd = 0;
    if (!omx_sem_create(&priv->sync_stop_sem))
        return OMX_ErrorInsufficientResources;

    // Raised before the test, because the increment happens even when the test fails. The first
    // sink sees the old value 0 and goes on; a second sees 1, fails, and its destructor takes its
    // own count back.
    priv->counted = true;
    if (sink_instances++ > 0)
        return OMX_ErrorInsufficientResources;

    // Must follow the base constructor, which fills in these entries with its own functions.
    handle->GetParameter = omx_alsasink_component_GetParameter;
    handle->SetParameter = omx_alsasink_component_SetParameter;
    handle->GetConfig = omx_alsasink_component_GetConfig;
    handle->SetConfig = omx_alsasink_component_SetConfig;
    priv->skip_state = 0;
    priv->clock_bookkeeping_off = 0;
    priv->alsa_status = 1;
    priv->alsa_open_request = 0;
    priv->reconfigure = 0;
    priv->pcm_parameter_set = 0;
    priv->fast_stop = 0;
    priv->flushing = 0;
    return OMX_ErrorNone;
}
