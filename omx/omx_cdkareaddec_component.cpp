/*
 * Reads coded frames from the container demuxer and decodes them in the same callback, so its
 * headers carry PCM. The source is opened on the change from Loaded to Idle, but the decoder
 * driver only when a buffer first needs it; the driver is closed on the way back to Loaded or in
 * the destructor. A callback makes at most one read and one decode, then announces a new sample
 * rate and copies the samples out. Control calls reach it through the private record, where
 * decoder_failed and eos_sent decide whether it reads at all.
 */
#include "omx/omx_cdkareaddec_component.h"

#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_port.h"
#include "omx/omx_base_source.h"
#include "omx/omx_cdk_audio_source.h"
#include "system/base/diag.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

constexpr char kName[] = "OMX.soc.demuxer.cdk_audio";
// Size of the decoder's output buffer, and the limit copy_pcm checks a decoded length against
// before it reads from there.
constexpr OMX_U32 kPcmBufferBytes = 204800;
constexpr int kSpectrumValues = 16;
// Applies to failures in a row and only while error_detect is set: five failed frames are skipped,
// the sixth ends the stream.
constexpr int kFailuresToStop = 6;
constexpr int kDecodeEndOfFile = -7;
constexpr int kDecodeFatal = -99;

struct OmxCdkAudioReaderDecoderPrivate : CdkSourceComponentPrivate {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm_format;     // port 0
    OMX_AUDIO_PARAM_PCMMODETYPE pcm_announced;  // port 1: its rate is the one last announced
    // Follows the time stamp of the frame last read; SetConfig can overwrite it and GetConfig
    // reports it.
    std::atomic<OMX_TICKS> current_time;
    // True exactly while a driver opened by cdk_adec_init awaits its cdk_adec_close; both places
    // that close it test this flag, so it is closed once.
    bool decoder_initialised;
    int64_t* spectrum;  // never computed: zeros
    OMX_U32* level;
    OMX_U8* pcm_buffer;
    CdkCore* core;
    bool format_announced;
    std::atomic<OMX_U32> extra_mode;
    std::atomic<OMX_U32> error_detect;
    // Once set, the callback reads nothing more and answers with a vendor error; a seek does not
    // clear it.
    bool decoder_failed;
    int failures;
    // With 1, a pending seek moves the stream; with another value the request is discarded. Init
    // sets 1.
    std::atomic<OMX_U32> seek_mode;
    // Set by a seek and handed to the next decode, then cleared. It outlives a failed read, so the
    // flush still reaches the first frame decoded after the seek.
    int flush_next;
};

std::atomic<int> reader_instances{0};

OmxCdkAudioReaderDecoderPrivate* reader_of(OMX_HANDLETYPE handle)
{
    return static_cast<OmxCdkAudioReaderDecoderPrivate*>(omx_private(handle));
}

// Ends the stream with an empty header: length and flags are overwritten, so data already placed
// in it is not delivered. The error is OMX_ErrorNone for a normal end.
void end_of_stream(OmxCdkAudioReaderDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* header, OMX_ERRORTYPE error)
{
    header->nFilledLen = 0;
    header->nFlags = OMX_BUFFERFLAG_EOS;
    header->nVendorError = error;
    priv->eos_sent = 1;
}

// Sends the event for the first decoded frame and afterwards only when the rate differs from the
// one last announced. For example 44100, 44100, 48000 gives two events. Both records are updated
// before the event goes out, so a client that queries the format on receiving it gets the new
// values.
void announce_format(OmxCdkAudioReaderDecoderPrivate* priv)
{
    OMX_U32 rate = static_cast<OMX_U32>(SOC_CDK_GetADecSampleRate());
    if (priv->format_announced && rate == priv->pcm_announced.nSamplingRate)
        return;
    int bits = SOC_CDK_GetADecBitsPerSample();
    for (OMX_AUDIO_PARAM_PCMMODETYPE* f : {&priv->pcm_format, &priv->pcm_announced}) {
        f->nChannels = 2;
        // Depths below 16 are reported as 16, matching copy_pcm, which moves no sample narrower
        // than two bytes.
        f->nBitPerSample = bits >= 16 ? static_cast<OMX_U32>(bits) : 16;
        f->nSamplingRate = rate;
    }
    priv->format_announced = true;
    omx_send_event(priv, OMX_EventPortSettingsChanged, 0, 1, nullptr);
}

// Copies one window's PCM into the header, writing a mono sample to both
// channels; false when it would not fit the header.
bool copy_pcm(OmxCdkAudioReaderDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* header, OMX_U32 bytes)
{
    if (bytes > kPcmBufferBytes)
        return false;
    // Bytes one sample takes in the buffer: 16-bit samples take 2, while 24-bit ones take 4, as
    // 32-bit ones do.
    OMX_U32 sample = SOC_CDK_GetADecBitsPerSample() < 24 ? 2 : 4;
    if (SOC_CDK_GetADecChannel() >= 2) {
        if (bytes > header->nAllocLen)
            return false;
        std::memcpy(header->pBuffer, priv->pcm_buffer, bytes);
        header->nFilledLen = bytes;
        return true;
    }
    // Mono doubles in size, so it may fill only half the header: with nAllocLen 8192, up to 4096
    // bytes are accepted. Dividing the limit, and not doubling bytes, also rules out an overflow.
    if (bytes > header->nAllocLen / 2)
        return false;
    // Each sample goes to twice its offset and again one sample further on. With 2-byte samples,
    // the one at offset 2 lands at 4 and 6.
    for (OMX_U32 at = 0; at + sample <= bytes; at += sample) {
        std::memcpy(header->pBuffer + 2 * at, priv->pcm_buffer + at, sample);
        std::memcpy(header->pBuffer + 2 * at + sample, priv->pcm_buffer + at, sample);
    }
    // Counts whole samples only, as the loop does: 7 bytes of 2-byte samples are 3 samples, giving
    // 12 bytes of output.
    header->nFilledLen = bytes / sample * sample * 2;
    return true;
}

void omx_cdkareaddec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* header)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(handle);
    CdkAudioSource& src = priv->source;
    header->nFilledLen = 0;
    header->nOffset = 0;
    header->fPlaySpeed = priv->play_speed;
    if (priv->fast_stop != 0) {
        omx_sleep_ms(1);
        return;
    }
    // Every later header repeats the error, and the 10 ms wait keeps the callback from spinning
    // while buffers go on arriving.
    if (priv->decoder_failed) {
        omx_sleep_ms(10);
        end_of_stream(priv, header, OMX_ErrorVendorDecodeFailed);
        return;
    }
    if (priv->initialised == 0)
        return;
    // As in the demuxer: a seek after the end of the stream goes on from its target.
    if (priv->seek_pending != 0 && priv->seek_mode == 1)
        priv->eos_sent = 0;
    // Reached with the flag still set only if no effective seek is waiting, since one in seek mode
    // 1 has just cleared it.
    if (priv->eos_sent != 0) {
        omx_sleep_ms(10);
        end_of_stream(priv, header, OMX_ErrorNone);
        return;
    }
    // The driver needs the codec tag found when the source was opened, so it is set up here and
    // not in Init. Later callbacks skip this until the driver has been closed.
    if (!priv->decoder_initialised) {
        priv->core = SOC_CDK_GetCoreAddr();
        src.codec_index = get_audio_codec_type(src.info.codec_tag);
        int r = cdk_adec_init(priv->core, &src.info, src.codec_index, src.container_type);
        if (r != 0) {
            kq_media_note("omx_cdkareaddec_component_LibInit", __LINE__, "cdk audio init fail!!!! %d\n", r);
            MEDIA_NOTE("omx_cdkareaddec_component_LibInit fail!!!!\n");
            // What the driver built before it failed goes with the close.
            cdk_adec_close(priv->core);
            // decoder_initialised stays false, so neither the return to Loaded nor the destructor
            // closes the driver a second time. This header carries the library error, later ones
            // the decode error.
            priv->decoder_failed = true;
            end_of_stream(priv, header, OMX_ErrorVendorLibInit);
            return;
        }
        priv->decoder_initialised = true;
    }
    // Done after the driver is ready and before the read, so the frame read below is already the
    // one at the target.
    if (priv->seek_pending != 0) {
        if (priv->seek_mode == 1) {
            priv->seek.target = static_cast<int>(priv->position.nTimestamp);
            priv->seek.absolute = 1;
            src.demuxer(CDMX_SEEK, nullptr, &priv->seek, &src.output);
            priv->flush_next = 1;
        }
        // The request is cleared in either mode; in a mode other than 1 it is dropped without
        // moving the stream.
        priv->position.nTimestamp = 0;
        priv->seek_pending = 0;
    }
    src.input.buffer = src.frame_buffer;
    src.input.buffer_size = static_cast<int>(kCdkFrameBufferBytes);
    src.input.stream_type = CDMX_STREAM_AUDIO;
    src.input.skimming = 0;
    int r = src.demuxer(CDMX_NEXT_FRAME, nullptr, &src.input, &src.output);
    if (r == CDMX_END_OF_FILE || r == CDMX_END_OF_AUDIO_FILE) {
        end_of_stream(priv, header, OMX_ErrorNone);
        return;
    }
    // An unreadable frame gives back an empty header and is not counted as a decode failure; the
    // next callback tries again.
    if (r < 0)
        return;
    priv->current_time = static_cast<OMX_TICKS>(src.output.timestamp);
    header->nTimeStamp = priv->current_time;

    uint32_t bytes = 0;
    int flush = priv->flush_next;
    priv->flush_next = 0;
    r = cdk_adec_decode(priv->core, &src.info, &src.output, src.codec_index, flush, priv->pcm_buffer, &bytes);
    // These two codes are negative as well, so they must be tested before the general failure
    // branch. They end the stream without an error and without touching the failure count.
    if (r == kDecodeEndOfFile || r == kDecodeFatal) {
        MEDIA_NOTE("END OF FILE!!!!!(%d)\n", r);
        end_of_stream(priv, header, OMX_ErrorNone);
        return;
    }
    bool detect = priv->error_detect != 0;
    if (r < 0) {
        // The count rises only while detection is on, because the test stops at detect otherwise.
        // Short of the limit the header goes back empty and the stream continues with the next
        // frame.
        if (detect && ++priv->failures >= kFailuresToStop) {
            MEDIA_NOTE("Decoding Fail!!!!!!!!\n");
            priv->decoder_failed = true;
            end_of_stream(priv, header, OMX_ErrorVendorDecodeFailed);
        }
        return;
    }
    if (detect)
        priv->failures = 0;
    // Asked only after a successful decode, and before the copy, so the event is sent ahead of the
    // first PCM in the new format.
    announce_format(priv);
    // PCM that does not fit is not cut short: the stream ends with an error, and decoder_failed
    // keeps later callbacks from decoding on.
    if (!copy_pcm(priv, header, bytes)) {
        MEDIA_NOTE("decoded PCM of %u bytes exceeds the output buffer of %u\n", bytes, header->nAllocLen);
        priv->decoder_failed = true;
        end_of_stream(priv, header, OMX_ErrorVendorDecodeFailed);
    }
}

// On the way up, the source is opened before the base handler gets the command, and a failure
// keeps the command from it. On the way down, the driver is closed first and its flag cleared, so
// that a later start sets it up anew.
OMX_ERRORTYPE omx_cdkareaddec_component_MessageHandler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(handle);
    if (message->command == OMX_CommandStateSet) {
        OMX_STATETYPE current = priv->state;
        if (message->param == OMX_StateIdle && current == OMX_StateLoaded) {
            OMX_ERRORTYPE err = cdk_source_open(priv, &priv->source, CdkSourceKind::reader_decoder);
            if (err != OMX_ErrorNone) {
                MEDIA_NOTE("In %s  ts parser Init Failed Error=%x\n", __func__, static_cast<unsigned>(err));
                omx_send_event(priv, OMX_EventError, err, 0, nullptr);
                return err;
            }
            priv->initialised = 1;
        } else if (message->param == OMX_StateLoaded && current == OMX_StateIdle && priv->decoder_initialised) {
            cdk_adec_close(priv->core);
            priv->decoder_initialised = false;
        }
    }
    return omx_base_component_MessageHandler(handle, message);
}

OMX_ERRORTYPE omx_cdkareaddec_component_Destructor(OMX_COMPONENTTYPE* handle)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(handle);
    SOC_free(priv->spectrum);
    SOC_free(priv->level);
    SOC_free(priv->pcm_buffer);
    priv->spectrum = nullptr;
    priv->level = nullptr;
    priv->pcm_buffer = nullptr;
    omx_destroy_ports(priv);
    // Destroyed without its return to Loaded: the driver is closed here.
    if (priv->decoder_initialised) {
        cdk_adec_close(priv->core);
        priv->decoder_initialised = false;
    }
    // The shared release and the base destructor come last, because the steps above still use the
    // private record.
    cdk_source_component_release(priv, reader_instances);
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE omx_cdkareaddec_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index,
                                                     OMX_PTR record)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    if (index == OMX_IndexParamAudioPcm) {
        // The header is checked before nPortIndex is read from the record, so a record that fails
        // the check is not interpreted.
        OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_AUDIO_PARAM_PCMMODETYPE));
        if (err != OMX_ErrorNone)
            return err;
        if (static_cast<OMX_AUDIO_PARAM_PCMMODETYPE*>(record)->nPortIndex > 1)
            return OMX_ErrorBadPortIndex;
        std::memcpy(record, &priv->pcm_format, sizeof priv->pcm_format);
        return OMX_ErrorNone;
    }
    return cdk_source_component_get_parameter(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkareaddec_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index,
                                                     OMX_PTR record)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    if (index == OMX_IndexVendorParamErrorDetect) {
        // Any value but 0 turns on the counting of decode failures in the buffer callback.
        priv->error_detect = static_cast<OmxVendorConfig*>(record)->nErrorDetect;
        return OMX_ErrorNone;
    }
    return cdk_source_component_set_parameter(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkareaddec_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    OMX_ERRORTYPE result;
    if (cdk_source_component_set_config(priv, index, record, &result))
        return result;
    // Changes only the time that GetConfig reports, not the position in the stream; the next frame
    // read replaces it.
    if (index == OMX_IndexConfigTimeCurrentMediaTime) {
        priv->current_time = static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE*>(record)->nTimestamp;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigSeekMode) {
        priv->seek_mode = omx_first_word(record);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigExtraMode) {
        priv->extra_mode = static_cast<OmxVendorConfig*>(record)->nExtraMode;
        return OMX_ErrorNone;
    }
    return omx_base_component_SetConfig(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkareaddec_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(hComponent);
    if (record == nullptr)
        return omx_base_component_GetConfig(hComponent, index, record);
    // Byte offset of the results in the caller's record, after three 32-bit words. The spectrum
    // takes 16 values of 8 bytes, so that record must hold at least 12 + 128 = 140 bytes; the two
    // levels need 12 + 8 = 20.
    constexpr size_t kFourthWord = 12;
    auto* bytes = static_cast<OMX_U8*>(record);
    if (index == OMX_IndexConfigTimeCurrentMediaTime) {
        static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE*>(record)->nTimestamp = priv->current_time;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigPowerSpectrum) {
        std::memcpy(bytes + kFourthWord, priv->spectrum, kSpectrumValues * sizeof(int64_t));
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigEnergyVolume) {
        std::memcpy(bytes + kFourthWord, priv->level, 2 * sizeof(OMX_U32));
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigParserExtraData) {
        cdk_source_extra_data(record);
        return OMX_ErrorNone;
    }
    return omx_base_component_GetConfig(hComponent, index, record);
}

OMX_ERRORTYPE omx_cdkareaddec_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING name, OMX_INDEXTYPE* index)
{
    return cdk_source_extension_index(name, index, true);
}

}  // namespace

// The shared set-up must succeed first, since it provides the private record and the port changed
// below. The component's own buffers and defaults are then added on top.
OMX_ERRORTYPE omx_cdkareaddec_component_Init(OMX_COMPONENTTYPE* handle)
{
    OMX_ERRORTYPE err = cdk_source_component_init(handle, {
        .name = kName,
        .private_size = sizeof(OmxCdkAudioReaderDecoderPrivate),
        .instances = &reader_instances,
        .destructor = omx_cdkareaddec_component_Destructor,
        .buffer_callback = omx_cdkareaddec_component_BufferMgmtCallback,
        .message_handler = omx_cdkareaddec_component_MessageHandler,
        .get_parameter = omx_cdkareaddec_component_GetParameter,
        .set_parameter = omx_cdkareaddec_component_SetParameter,
        .get_config = omx_cdkareaddec_component_GetConfig,
        .set_config = omx_cdkareaddec_component_SetConfig,
        .get_extension_index = omx_cdkareaddec_component_GetExtensionIndex,
    });
    if (err != OMX_ErrorNone)
        return err;
    OmxCdkAudioReaderDecoderPrivate* priv = reader_of(handle);
    auto* port = static_cast<OmxAudioPort*>(priv->ports[0]);
    // The port has to offer PCM, not the coded format of the file, because decoding has already
    // happened when a header leaves.
    port->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    port->audio_format.eEncoding = OMX_AUDIO_CodingPCM;
    priv->spectrum = static_cast<int64_t*>(SOC_calloc(kSpectrumValues, sizeof(int64_t)));
    // Zeroed when allocated, so a volume query made before playback reads defined values.
    priv->level = static_cast<OMX_U32*>(SOC_calloc(2, sizeof(OMX_U32)));
    priv->pcm_buffer = static_cast<OMX_U8*>(SOC_calloc(1, kPcmBufferBytes));
    if (priv->spectrum == nullptr || priv->level == nullptr || priv->pcm_buffer == nullptr)
        return OMX_ErrorInsufficientResources;
    base_audio_pcm_defaults(&priv->pcm_format, 0);
    base_audio_pcm_defaults(&priv->pcm_announced, 1);
    // Makes seeks take effect for a client that never sets the seek mode.
    priv->seek_mode = 1;
    return OMX_ErrorNone;
}
