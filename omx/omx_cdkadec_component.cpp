/*
 * Decodes compressed audio from port 0 into PCM on port 1 through the CDK codec. Input bytes
 * gather in an accumulation area that exists from the change to Idle until the return to Loaded;
 * the buffer callback decodes from its unread part and copies, doubles or mixes the PCM into the
 * output header. need_input and the input header's length together say whether the next call
 * brings new bytes or goes on with those already held. Settings such as fast stop or channel
 * selection are stored in atomic fields that the callback reads on a later buffer. The codec opens
 * at the first data, so the media information and container type have to be set before that.
 */
#include "omx/omx_cdkadec_component.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "common_api/cdk/src/container/audio/stereo_downmix.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_filter.h"
#include "omx/omx_base_port.h"
#include "system/base/diag.h"
#include "system/settings/setting.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr char kName[] = "OMX.soc.audio_decoder.cdk";
constexpr char kRole[] = "audio_decoder.pcm_dec";
constexpr int kRolePcmDecoder = 2;
// Upper bound for acc_unread: an input that would push the unread bytes past it ends the stream
// with a decode error instead of being cut.
constexpr OMX_U32 kAccumulationBytes = 524288;
constexpr OMX_U32 kPcmWorkBytes = 204800;
constexpr int kSpectrumValues = 16;
// Failures are counted only while error_detect is set, and they must follow one another: a decode
// that gives PCM, or one that merely wants more input, puts the count back to 0.
constexpr int kFailuresToStop = 6;
// This codec result never adds to the failure count; it sends an event and pauses 10 ms instead.
constexpr int kCodecErrorNoCount = -5157;
constexpr OMX_U32 kEventEnergyVolume = 0x7F000004;
constexpr OMX_U32 kEventExtraMode = 0x7F00000D;

// Init allocates this record zeroed, so zero is the start value of each field that Init does not
// set itself. The atomic fields are the ones that SetConfig or SetParameter may change while the
// buffer callback runs.
struct OmxAudioDecoderPrivate : OmxBaseFilterPrivate {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm_format;      // port 0: the one answered for either port
    // Its width and channel count decide the sample size and the mix-down in copy_pcm, and its
    // rate is the one new formats are compared with. The byte order is read from pcm_format, not
    // from here.
    OMX_AUDIO_PARAM_PCMMODETYPE pcm_out_format;  // port 1
    int role;
    // Accumulation: unread bytes start at acc_data + acc_offset.
    OMX_U8* acc_data;
    // acc_offset + acc_unread stays within kAccumulationBytes: append_input moves the unread bytes
    // to the front and sets the offset to 0, and a decode only shifts its consumed count from the
    // unread part to the offset.
    OMX_U32 acc_offset;
    OMX_U32 acc_unread;
    OMX_U8* pcm_work;
    // With 1 the next callback appends its input; with 0 that header's bytes are already in the
    // accumulation and must not be appended twice.
    std::atomic<int> need_input;  // set by a seek's SetConfig too
    int64_t* spectrum;
    OMX_U32* level;
    // Set once an open has been tried, even if it failed. LibDeinit closes only when it is set and
    // does not clear it, so its callers clear it or open again.
    bool codec_open;
    // The buffer thread stamps it while the application reads it or a seek sets it.
    std::atomic<OMX_TICKS> current_time;
    OMX_TICKS first_time;
    bool first_time_seen;
    CDmxInfo media_info;
    CdkCore* context;
    std::atomic<OMX_U32> container_type;
    int codec_index;
    // A negative value means there is no video stream, which decides how the sync waits end.
    int video_codec_index;
    CDmxOutput codec_input;
    bool format_reported;
    std::atomic<OMX_U32> dynamic_range;
    std::atomic<OMX_U32> value_7f00000b;
    std::atomic<OMX_U32> output_mode;
    std::atomic<OMX_U32> extra_mode;
    std::atomic<OMX_U32> channel_select;
    std::atomic<OMX_U32> input_hold;
    // Non-zero turns on the failure count and the events for decode errors; with 0 a failed decode
    // is passed over silently.
    std::atomic<OMX_U32> error_detect;
    std::atomic<OMX_U32> fast_stop;
    std::atomic<OMX_U32> sync_frame_wait;
    std::atomic<OMX_U32> reset_request;
    std::atomic<OMX_U32> timestamp_mode;
    std::atomic<int64_t> sync_start_time;  // -1 none
    bool start_time_wait;
    bool reinitialised;
    bool error_stop;
    int failures;
    // Raised by the callback for each input dropped under fast_stop, and waited on by the
    // sync-stop SetConfig.
    tsem* sync_stop_sem;
    OMX_U32 lead_frames;  // still to leave out of the PCM after a seek
};

OmxAudioDecoderPrivate* decoder_of(OMX_HANDLETYPE handle)
{
    return static_cast<OmxAudioDecoderPrivate*>(omx_private(handle));
}

// Only the indexes go back to 0. The memory is not touched, so this also works after acc_data has
// been freed.
void empty_accumulation(OmxAudioDecoderPrivate* priv)
{
    priv->acc_offset = 0;
    priv->acc_unread = 0;
}

// The codec index is worked out again from the media information, so a change set since the last
// open takes effect here. The codec's own result is returned as the error code, and setting
// codec_open is left to the caller.
OMX_ERRORTYPE omx_cdkadec_component_LibInit(OmxAudioDecoderPrivate* priv)
{
    priv->context = SOC_CDK_GetCoreAddr();
    priv->codec_index = get_audio_codec_type(priv->media_info.codec_tag);
    int r = cdk_adec_init(priv->context, &priv->media_info, priv->codec_index,
                          static_cast<int>(priv->container_type.load()));
    if (r != 0) {
        MEDIA_NOTE("cdk audio init fail!!!! %d\n", r);
        return static_cast<OMX_ERRORTYPE>(r);
    }
    return OMX_ErrorNone;
}

void omx_cdkadec_component_LibDeinit(OmxAudioDecoderPrivate* priv)
{
    if (priv->codec_open)
        cdk_adec_close(priv->context != nullptr ? priv->context : SOC_CDK_GetCoreAddr());
}

// The stream ends here: no data, the end-of-stream flag and the vendor error
// in both headers (the filter loop carries the input's to the sink). Every
// later input is dropped.
void end_stream_with_error(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* input, OMX_BUFFERHEADERTYPE* output,
                           OMX_ERRORTYPE error)
{
    priv->error_stop = true;
    input->nFilledLen = 0;
    input->nVendorError = error;
    output->nVendorError = error;
    output->nFilledLen = 0;
    output->nFlags |= OMX_BUFFERFLAG_EOS;
}

// Only the header is emptied. Bytes already accumulated stay, and the next input is appended
// behind them, so discarding those as well takes empty_accumulation.
void drop_input(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* input)
{
    input->nFilledLen = 0;
    priv->need_input = 1;
}

// The waits a vendor setting can ask for; true when the input was dropped.
bool held_by_sync_wait(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* input)
{
    // The -3 that Init stores counts as no video too, until media information arrives.
    bool no_video = priv->video_codec_index < 0;
    if (priv->start_time_wait && no_video) {
        int64_t start = priv->sync_start_time;
        int tenths = priv->media_info.video_frame_rate;
        // The rate is held in tenths of a frame per second: 250 gives 10000000 / 250 = 40000 for
        // one frame, so 30 frames add 1200000 to the start time. A rate of 0 or less adds nothing
        // and avoids the division by zero.
        int64_t frame_us = tenths > 0 ? 10000000 / tenths : 0;
        // While the start time is -1 nobody has set one yet, so inputs go on being dropped until
        // SetConfig supplies it.
        if (start == -1 || input->nTimeStamp < start + 30 * frame_us) {
            input->nFilledLen = 0;
            omx_sleep_ms(1);
            return true;
        }
        // The callback goes on with this same input, and the added flag makes it empty the
        // accumulation and flush the codec as for a real sync frame. Clearing both fields lets one
        // start time serve one wait only.
        input->nFlags |= OMX_BUFFERFLAG_SYNCFRAME;
        priv->start_time_wait = false;
        priv->sync_start_time = -1;
        return false;
    }
    // Inputs are dropped until one carries the sync flag. With video, that input is decoded at
    // once; without video it is dropped as well, and the wait for the start time takes over from
    // the next call.
    if (priv->sync_frame_wait != 0) {
        if ((input->nFlags & OMX_BUFFERFLAG_SYNCFRAME) == 0) {
            input->nFilledLen = 0;
            omx_sleep_ms(1);
            return true;
        }
        priv->sync_frame_wait = 0;
        if (no_video) {
            input->nFilledLen = 0;
            priv->start_time_wait = true;
            omx_sleep_ms(1);
            return true;
        }
    }
    return false;
}

// Appends the input to the unread bytes; false when they would not fit.
bool append_input(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* input)
{
    // The free room is found by subtraction, which cannot wrap because acc_unread never exceeds
    // the capacity; adding the two lengths could overflow for a very large input.
    if (input->nFilledLen > kAccumulationBytes - priv->acc_unread)
        return false;
    // The unread bytes may overlap their new place at the front, hence memmove. With nothing
    // unread, resetting the offset is enough.
    if (priv->acc_offset != 0 && priv->acc_unread != 0)
        std::memmove(priv->acc_data, priv->acc_data + priv->acc_offset, priv->acc_unread);
    priv->acc_offset = 0;
    std::memcpy(priv->acc_data + priv->acc_unread, input->pBuffer + input->nOffset, input->nFilledLen);
    priv->acc_unread += input->nFilledLen;
    priv->current_time = input->nTimeStamp;
    if (!priv->first_time_seen) {
        priv->first_time = input->nTimeStamp;
        priv->first_time_seen = true;
    }
    return true;
}

// The output format test after a decode that produced PCM; announces a new
// format before its first PCM leaves.
void report_format(OmxAudioDecoderPrivate* priv)
{
    bool changed;
    // For WAV the format comes from the container's media information; for the other codecs it is
    // asked of the decoder, which knows it only after a decode.
    if (priv->codec_index != CDK_CODEC_WAV) {
        OMX_U32 rate = static_cast<OMX_U32>(SOC_CDK_GetADecSampleRate());
        // After the first report, a different sample rate is what counts as a change.
        changed = !priv->format_reported || rate != priv->pcm_out_format.nSamplingRate;
        if (changed) {
            OMX_U32 channels = 2;
            int decoded_channels = SOC_CDK_GetADecChannel();
            // DSD in output mode 1 keeps the decoder's own channel count, which also stops
            // copy_pcm from mixing down. Otherwise two channels are announced, and copy_pcm
            // doubles mono or mixes more channels to match.
            if (priv->codec_index == CDK_CODEC_DSD && setting_GetDSDOutputMode() == 1 && decoded_channels != 1) {
                channels = static_cast<OMX_U32>(decoded_channels);
                priv->output_mode = 1;
            }
            OMX_U32 bits = static_cast<OMX_U32>(SOC_CDK_GetADecBitsPerSample());
            for (OMX_AUDIO_PARAM_PCMMODETYPE* f : {&priv->pcm_format, &priv->pcm_out_format}) {
                f->nChannels = channels;
                f->nBitPerSample = bits;
                f->nSamplingRate = rate;
            }
        }
    } else {
        OMX_U32 rate = static_cast<OMX_U32>(priv->media_info.sample_rate);
        changed = !priv->format_reported || rate != priv->pcm_out_format.nSamplingRate;
        if (changed) {
            // WAV samples of 16 bits or fewer are announced as 16, so 8 becomes 16 while 24 stays
            // 24.
            OMX_U32 bits = priv->media_info.bits_per_sample > 16 ? static_cast<OMX_U32>(priv->media_info.bits_per_sample)
                                                                  : 16;
            for (OMX_AUDIO_PARAM_PCMMODETYPE* f : {&priv->pcm_format, &priv->pcm_out_format}) {
                f->nChannels = 2;
                f->nBitPerSample = bits;
                f->nSamplingRate = rate;
            }
            priv->pcm_format.eEndian = SOC_CDK_GetADecDataOrder() != 0 ? OMX_EndianBig : OMX_EndianLittle;
        }
    }
    // The event goes out after both records are filled, so an application that asks for the format
    // on receiving it gets the new values.
    if (changed) {
        priv->format_reported = true;
        omx_send_event(priv, OMX_EventPortSettingsChanged, 0, 1, nullptr);
    }
}

// Decoders whose channels do not come in the WAVE order the mix-down takes:
// the WAVE channel i of a frame of `channels` is the decoder's channel from[i].
// Vorbis puts the centre second and the low-frequency channel last; its four
// channels are in WAVE order already.
constexpr int kMixChannels = 8;
struct ChannelOrderRow {
    int codec_index;
    int channels;
    int from[kMixChannels];
};
// Take the row for six channels: WAVE channel 1, the right, is read from decoder channel 2, and
// WAVE channel 3, the low-frequency one, from decoder channel 5. Entries of `from` beyond a row's
// channel count are zero and are not read.
constexpr ChannelOrderRow kChannelOrders[] = {
    {.codec_index = CDK_CODEC_VORBIS, .channels = 3, .from = {0, 2, 1}},
    {.codec_index = CDK_CODEC_VORBIS, .channels = 5, .from = {0, 2, 1, 3, 4}},
    {.codec_index = CDK_CODEC_VORBIS, .channels = 6, .from = {0, 2, 1, 5, 3, 4}},
    {.codec_index = CDK_CODEC_VORBIS, .channels = 7, .from = {0, 2, 1, 6, 5, 3, 4}},
    {.codec_index = CDK_CODEC_VORBIS, .channels = 8, .from = {0, 2, 1, 7, 5, 6, 3, 4}},
};

// Both the codec and the channel count must match a row. Null means the channels are already in
// WAVE order and are read straight through.
const int* channel_order_of(int codec_index, int channels)
{
    for (const ChannelOrderRow& row : kChannelOrders)
        if (row.codec_index == codec_index && row.channels == channels)
            return row.from;
    return nullptr;
}

// One sample of the work buffer: 16 bits, or 24 bits in a 32-bit word, in
// the byte order of the output format.
int32_t read_sample(const OMX_U8* p, OMX_U32 size, bool big)
{
    // The cast to 16 bits carries the sign over: the bytes FF FE in big-endian order become -2,
    // not 65534.
    if (size == 2)
        return static_cast<int16_t>(big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    // The word is taken whole, so a negative 24-bit sample has to carry its sign in the top byte
    // already. Shifting unsigned values keeps a set top bit from overflowing a signed integer.
    uint32_t v = big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    return static_cast<int32_t>(v);
}

void write_sample(OMX_U8* p, OMX_U32 size, bool big, int32_t value)
{
    // Bytes are peeled off from the lowest up, and only their place depends on the order: 0x1234
    // in two bytes is stored as 34 12, or as 12 34 when big.
    auto v = static_cast<uint32_t>(value);
    for (OMX_U32 i = 0; i < size; ++i)
        p[big ? size - 1 - i : i] = static_cast<OMX_U8>(v >> (8 * i));
}

// A mixed sample back on the sample's scale, rounded down and held in range.
int32_t mixed_word(float x, int32_t full_scale)
{
    // A NaN has no integer value and would pass both range tests below, so it becomes silence
    // here.
    if (std::isnan(x))
        return 0;
    // Floor differs from a plain cast below zero: -0.3 of a step becomes -1 rather than 0.
    double v = std::floor(static_cast<double>(x) * full_scale);
    // Full scale itself is one step too high: 1.0 at 16 bits gives 32768, which is held at 32767,
    // while -1.0 fits exactly as -32768.
    if (v >= full_scale)
        return full_scale - 1;
    if (v < -full_scale)
        return -full_scale;
    return static_cast<int32_t>(v);
}

// A decode of more than two channels mixed down to the two of the output.
void mix_down_pcm(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* output, OMX_U32 bytes, int channels,
                  OMX_U32 sample)
{
    bool big = priv->pcm_format.eEndian == OMX_EndianBig;
    // 16-bit samples span 2 to the power 15. Wider ones are 24-bit values in four bytes and span 2
    // to the power 23, not 31.
    int32_t full_scale = sample == 2 ? 32768 : 8388608;
    float scale = 1.0f / static_cast<float>(full_scale);
    // The order table has rows for at most eight channels, and the local frame has room for eight,
    // so the lookup and the copy are both limited to that.
    const int* from = channels <= kMixChannels ? channel_order_of(priv->codec_index, channels) : nullptr;
    int used = channels < kMixChannels ? channels : kMixChannels;
    OMX_U32 frame_bytes = sample * static_cast<OMX_U32>(channels);
    // An incomplete frame at the end is left out by the division. Six 16-bit channels make 12
    // bytes a frame, so 12288 bytes are 1024 frames and give 4096 bytes of stereo.
    OMX_U32 frames = bytes / frame_bytes;
    const OMX_U8* in = priv->pcm_work;
    OMX_U8* out = output->pBuffer;
    for (OMX_U32 f = 0; f < frames; ++f, in += frame_bytes, out += 2 * sample) {
        float frame[kMixChannels];
        for (int c = 0; c < used; ++c) {
            int at = from != nullptr ? from[c] : c;
            frame[c] = static_cast<float>(read_sample(in + sample * static_cast<OMX_U32>(at), sample, big)) * scale;
        }
        float left, right;
        kq_stereo_downmix(frame, channels, &left, &right);
        write_sample(out, sample, big, mixed_word(left, full_scale));
        write_sample(out + sample, sample, big, mixed_word(right, full_scale));
    }
    output->nFilledLen = frames * 2 * sample;
}

// Copies one decode's PCM into the output, making two channels of one,
// mixing more than two down to two (unless the output keeps them, as native
// DSD does) and applying the channel selection; false when it would not fit
// the header.
bool copy_pcm(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* output, OMX_U32 bytes)
{
    OMX_U32 sample = priv->pcm_out_format.nBitPerSample < 24 ? 2 : 4;
    int channels = SOC_CDK_GetADecChannel();
    // Read once, so that a SetConfig arriving during the copy cannot switch channels in the middle
    // of a buffer.
    OMX_U32 select = priv->channel_select;
    const OMX_U8* from = priv->pcm_work;
    OMX_U8* to = output->pBuffer;
    if (channels == 1) {
        // Mono doubles in size, so only half of the output may be filled from the decoder. Halving
        // the limit avoids overflowing a doubled byte count.
        if (bytes > output->nAllocLen / 2)
            return false;
        for (OMX_U32 at = 0; at + sample <= bytes; at += sample) {
            std::memcpy(to + 2 * at, from + at, sample);
            std::memcpy(to + 2 * at + sample, from + at, sample);
        }
        output->nFilledLen = bytes / sample * sample * 2;
        return true;
    }
    if (channels > 2 && priv->pcm_out_format.nChannels == 2) {
        // Only two of the channels' worth of bytes will be written: 12288 bytes of six channels
        // need 12288 / 6 * 2 = 4096. Dividing first keeps the product small.
        if (bytes / static_cast<OMX_U32>(channels) * 2 > output->nAllocLen)
            return false;
        mix_down_pcm(priv, output, bytes, channels, sample);
        return true;
    }
    if (bytes > output->nAllocLen)
        return false;
    // Mono and mixed-down sound have returned by now, so the selection applies to true two-channel
    // decodes only. The chosen channel is written to both sides, which keeps the output stereo.
    if (channels == 2 && select != 0) {
        OMX_U32 take = select == 2 ? sample : 0;  // right, else left
        for (OMX_U32 at = 0; at + 2 * sample <= bytes; at += 2 * sample) {
            std::memcpy(to + at, from + at + take, sample);
            std::memcpy(to + at + sample, from + at + take, sample);
        }
        output->nFilledLen = bytes / (2 * sample) * 2 * sample;
        return true;
    }
    std::memcpy(to, from, bytes);
    output->nFilledLen = bytes;
    return true;
}

// A seek lands on the start of the frame that holds its target: the PCM of
// that frame before the target is left out, so that the sound starts on the
// target's sample, and the output's time moves on by what was left out.
void leave_out_lead(OmxAudioDecoderPrivate* priv, OMX_BUFFERHEADERTYPE* output)
{
    const OMX_AUDIO_PARAM_PCMMODETYPE& format = priv->pcm_out_format;
    OMX_U32 frame_bytes = format.nChannels * (format.nBitPerSample < 24 ? 2 : 4);
    // A format without channels would make the division below fail.
    if (frame_bytes == 0)
        return;
    OMX_U32 frames = output->nFilledLen / frame_bytes;
    // The lead can span several decodes. With 1500 frames to leave out and 1024 in each output,
    // the first output is emptied and 476 remain; the second loses those 476 and keeps 548.
    OMX_U32 left_out = frames < priv->lead_frames ? frames : priv->lead_frames;
    priv->lead_frames -= left_out;
    OMX_U32 bytes = left_out * frame_bytes;
    std::memmove(output->pBuffer, output->pBuffer + bytes, output->nFilledLen - bytes);
    output->nFilledLen -= bytes;
    // The time is in milliseconds and rounds down: 476 frames at 48000 Hz move it on by 9.
    if (format.nSamplingRate != 0)
        output->nTimeStamp += static_cast<OMX_TICKS>(left_out) * 1000 / format.nSamplingRate;
}

// The early tests can each end the call before anything is appended, and the output then stays
// empty because its length was set to 0 first. Past them the order is append, open the codec if
// needed, decode, account for the consumed bytes, copy the PCM, and last decide whether new input
// is needed.
void omx_cdkadec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* input,
                                              OMX_BUFFERHEADERTYPE* output)
{
    OmxAudioDecoderPrivate* priv = decoder_of(handle);
    output->fPlaySpeed = input->fPlaySpeed;
    output->nFilledLen = 0;
    output->nOffset = 0;

    if ((input->nFlags & OMX_BUFFERFLAG_DECODEONLY) != 0) {
        input->nFlags &= ~OMX_BUFFERFLAG_DECODEONLY;
        drop_input(priv, input);
        return;
    }
    // Each input dropped here raises the semaphore, which releases a sync-stop SetConfig waiting
    // for the callback to notice the stop.
    if (priv->fast_stop != 0) {
        drop_input(priv, input);
        omx_sleep_ms(1);
        tsem_up(priv->sync_stop_sem);
        return;
    }
    // The request is cleared as it is served, so it acts once: the accumulated bytes and the input
    // that came with it are both discarded.
    if (priv->reset_request != 0) {
        priv->reset_request = 0;
        empty_accumulation(priv);
        drop_input(priv, input);
        return;
    }
    if (held_by_sync_wait(priv, input))
        return;
    if (priv->input_hold != 0 || priv->error_stop) {
        input->nFilledLen = 0;
        omx_sleep_ms(1);
        return;
    }

    int flush = 0;
    if (priv->need_input != 0) {
        // A configuration buffer marks a stream change: the codec is closed and opened again with
        // the current media information, before this input's bytes are appended for it.
        if ((input->nFlags & OMX_BUFFERFLAG_CODECCONFIG) != 0) {
            MEDIA_NOTE("\n Audio Stream Change adec re-Initialize\n");
            omx_cdkadec_component_LibDeinit(priv);
            omx_cdkadec_component_LibInit(priv);
            priv->codec_open = true;
            input->nFlags &= ~OMX_BUFFERFLAG_CODECCONFIG;
        }
        // Both flags mark a fresh start, so older unread bytes have to go before the append or
        // they would be decoded ahead of the new position. Only the sync flag also makes the codec
        // flush its own state.
        if ((input->nFlags & (OMX_BUFFERFLAG_STARTTIME | OMX_BUFFERFLAG_SYNCFRAME)) != 0) {
            omx_send_event(priv, static_cast<OMX_EVENTTYPE>(kEventEnergyVolume), 0, 0, nullptr);
            priv->sync_frame_wait = 0;
            empty_accumulation(priv);
            priv->lead_frames = input->nLeadSamples;
            if ((input->nFlags & OMX_BUFFERFLAG_SYNCFRAME) != 0)
                flush = 1;
        }
        if (!append_input(priv, input)) {
            MEDIA_NOTE("%u unread bytes and an input of %u exceed the accumulation of %u\n", priv->acc_unread,
                       input->nFilledLen, kAccumulationBytes);
            end_stream_with_error(priv, input, output, OMX_ErrorVendorDecodeFailed);
            return;
        }
    }
    // Taken after the append, so that the output carries the time of the input just added.
    output->nTimeStamp = priv->current_time;

    if (!priv->codec_open) {
        OMX_ERRORTYPE err = omx_cdkadec_component_LibInit(priv);
        // Set before the result is looked at, so a failed open is not tried again on the next
        // buffer and is still closed by LibDeinit.
        priv->codec_open = true;
        priv->reinitialised = true;
        if (priv->codec_index == CDK_CODEC_DSD && setting_GetDSDOutputMode() == 1)
            priv->output_mode = 1;
        if (err != OMX_ErrorNone) {
            MEDIA_NOTE("omx_cdkadec_component_LibInit fail!!!!\n");
            end_stream_with_error(priv, input, output, OMX_ErrorVendorLibInit);
            return;
        }
    }

    priv->codec_input = CDmxOutput{};
    priv->codec_input.data = priv->acc_data + priv->acc_offset;
    // The length works both ways: it goes in as the unread count and comes back as what the codec
    // left unread.
    priv->codec_input.length = static_cast<int>(priv->acc_unread);
    priv->codec_input.stream_type = CDMX_STREAM_AUDIO;
    priv->codec_input.timestamp = static_cast<int>(priv->current_time);
    // The last frame lets the codec drain what it holds.
    priv->codec_input.last_frame = (input->nFlags & OMX_BUFFERFLAG_EOS) != 0 ? 1 : 0;
    uint32_t bytes = 0;
    int r = cdk_adec_decode2(priv->context, &priv->codec_input, priv->codec_index, flush, priv->pcm_work, &bytes);

    // The returned length is held between 0 and the unread count, so that `consumed` cannot wrap.
    // With 5000 unread and 3000 left, 2000 were consumed and the offset moves on by 2000.
    OMX_U32 left = priv->codec_input.length < 0 ? 0 : static_cast<OMX_U32>(priv->codec_input.length);
    if (left > priv->acc_unread)
        left = priv->acc_unread;
    OMX_U32 consumed = priv->acc_unread - left;
    priv->acc_offset += consumed;
    priv->acc_unread = left;
    bool detect = priv->error_detect != 0;

    // These results mean no PCM yet but no failure either. What the codec left unread stays
    // accumulated, and the next input is added behind it.
    if (r == 1 || r == 2 || (r > 2 && bytes == 0)) {
        if (detect)
            priv->failures = 0;
        drop_input(priv, input);
        return;
    }
    if (r < 0) {
        drop_input(priv, input);
        if (!detect)
            return;
        if (r == kCodecErrorNoCount) {
            omx_send_event(priv, static_cast<OMX_EVENTTYPE>(kEventExtraMode), 1, 0, nullptr);
            omx_sleep_ms(10);
            return;
        }
        // With the limit at 6, five failures in a row are each skipped with their input, and the
        // sixth ends the stream.
        if (++priv->failures >= kFailuresToStop) {
            MEDIA_NOTE("Decoding Fail!!!!!!!!\n");
            end_stream_with_error(priv, input, output, OMX_ErrorVendorDecodeFailed);
        }
        return;
    }

    if (detect)
        priv->failures = 0;
    // This has to come before copy_pcm, which takes the sample width and the channel count from
    // the format filled in here.
    report_format(priv);
    // The size is compared with the work buffer first, so that copy_pcm never reads beyond it.
    if (bytes > kPcmWorkBytes || !copy_pcm(priv, output, bytes)) {
        MEDIA_NOTE("decoded PCM of %u bytes exceeds the output buffer of %u\n", bytes, output->nAllocLen);
        end_stream_with_error(priv, input, output, OMX_ErrorVendorDecodeFailed);
        return;
    }
    // While unread bytes remain, the next PCM comes without a new input time, so the clock is
    // moved on by the length of the sound: 4096 bytes of 16-bit stereo at 48000 Hz are 1024
    // frames, or 21 ms.
    if (priv->timestamp_mode != 0 && priv->acc_unread > 0 && priv->pcm_out_format.nSamplingRate != 0) {
        priv->current_time += static_cast<OMX_TICKS>(output->nFilledLen / 4) * 1000 / priv->pcm_out_format.nSamplingRate;
        output->nTimeStamp = priv->current_time;
    }
    // Done after the output time is settled, because leaving out frames adds to that time.
    if (priv->lead_frames != 0)
        leave_out_lead(priv, output);

    // Input demand: decode on from the accumulation while it holds more than
    // the codec's minimum (any byte for AAC in MP4); else ask for input. A
    // call that neither consumed nor produced anything asks for input too.
    bool aac_in_mp4 = priv->codec_index == CDK_CODEC_AAC && priv->container_type == CDK_CONTAINER_MP4;
    // A negative minimum from the codec counts as 0; cast directly to unsigned it would become
    // huge and stop the decoding from the accumulation.
    bool more = aac_in_mp4 ? priv->acc_unread > 0
                           : priv->acc_unread > static_cast<OMX_U32>(SOC_CDK_GetAudioMinDataSize() < 0
                                                                         ? 0
                                                                         : SOC_CDK_GetAudioMinDataSize());
    // Asking for some progress prevents an endless repeat on bytes the codec will not take. The
    // length of 1 keeps the header from looking empty, and need_input 0 keeps it from being
    // appended again.
    if (more && (consumed > 0 || bytes > 0)) {
        priv->need_input = 0;
        input->nFilledLen = 1;
    } else {
        priv->need_input = 1;
        input->nFilledLen = 0;
        input->nOffset = 0;
    }
    output->nCodecIndex = priv->codec_index;
}

// The buffers are prepared or freed before the base handler runs, while priv->state still holds
// the old state that these tests compare. When memory fails, the base handler is not called for
// that message.
OMX_ERRORTYPE omx_cdkadec_decoder_MessageHandler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    OmxAudioDecoderPrivate* priv = decoder_of(handle);
    if (message->command == OMX_CommandStateSet) {
        OMX_STATETYPE current = priv->state;
        if (current == OMX_StateLoaded && message->param == OMX_StateIdle) {
            if (priv->acc_data == nullptr)
                priv->acc_data = static_cast<OMX_U8*>(SOC_calloc(1, kAccumulationBytes));
            if (priv->acc_data == nullptr) {
                omx_send_event(priv, OMX_EventError, OMX_ErrorInsufficientResources, 0, nullptr);
                return OMX_ErrorInsufficientResources;
            }
            empty_accumulation(priv);
            priv->need_input = 1;
        } else if (current == OMX_StateIdle && message->param == OMX_StateLoaded) {
            SOC_free(priv->acc_data);
            priv->acc_data = nullptr;
            empty_accumulation(priv);
            omx_cdkadec_component_LibDeinit(priv);
            // Cleared so that the next run opens the codec again at its first data.
            priv->codec_open = false;
        }
    }
    return omx_base_component_MessageHandler(handle, message);
}

// The component's own resources go first and the base destructor last, since the steps before it
// still use priv. The codec is closed only if it is still open, so coming here after a normal
// return to Loaded does not close it twice.
OMX_ERRORTYPE omx_cdkadec_component_Destructor(OMX_COMPONENTTYPE* handle)
{
    OmxAudioDecoderPrivate* priv = decoder_of(handle);
    omx_sem_destroy(&priv->sync_stop_sem);
    omx_destroy_ports(priv);
    SOC_free(priv->spectrum);
    SOC_free(priv->level);
    SOC_free(priv->pcm_work);
    priv->spectrum = nullptr;
    priv->level = nullptr;
    priv->pcm_work = nullptr;
    // Destroyed without its return to Loaded: what that return frees.
    SOC_free(priv->acc_data);
    priv->acc_data = nullptr;
    omx_cdkadec_component_LibDeinit(priv);
    priv->codec_open = false;
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE omx_cdkadec_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAudioDecoderPrivate* priv = decoder_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    constexpr OmxHeaderRule kRule = OmxHeaderRule::size_only;
    switch (index) {
    case OMX_IndexParamStandardComponentRole: {
        if (!omx_record_size_is(record, sizeof(OMX_PARAM_COMPONENTROLETYPE)))
            return OMX_ErrorNone;
        auto* role = static_cast<OMX_PARAM_COMPONENTROLETYPE*>(record);
        std::memset(role->cRole, 0, sizeof role->cRole);
        // The copy includes the closing NUL, and the clearing before it removes what was left of a
        // longer name.
        std::memcpy(role->cRole, kRole, sizeof kRole);
        return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioPortFormat:
        return omx_answer_kept<OMX_AUDIO_PARAM_PORTFORMATTYPE>(
            record, kRule, OMX_ErrorBadPortIndex, [priv](const auto& asked) {
                // The port is checked before it is used as an index; a null answer goes with the
                // bad-port-index error passed above.
                const OMX_U32 port = asked.nPortIndex;
                return port > 1 ? nullptr : &static_cast<OmxAudioPort*>(priv->ports[port])->audio_format;
            });
    case OMX_IndexParamAudioPcm:
        // Port 0's format answers for either port.
        return omx_answer_kept<OMX_AUDIO_PARAM_PCMMODETYPE>(
            record, kRule, OMX_ErrorBadPortIndex, [priv](const auto& asked) {
                return asked.nPortIndex > 1 ? nullptr : &priv->pcm_format;
            });
    case OMX_IndexParamAudioInit:
        return omx_answer_kept(record, kRule, priv->port_types[OMX_PortDomainAudio]);
    default:
        return omx_base_component_GetParameter(hComponent, index, record);
    }
}

OMX_ERRORTYPE omx_cdkadec_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAudioDecoderPrivate* priv = decoder_of(hComponent);
    if (record == nullptr)
        return omx_base_component_SetParameter(hComponent, index, record);
    auto* config = static_cast<OmxVendorConfig*>(record);
    if (index == OMX_IndexVendorParamOutputSet) {
        priv->output_mode = config->nOutputMode;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorParamErrorDetect) {
        priv->error_detect = config->nErrorDetect;
        return OMX_ErrorNone;
    }
    // The record is copied whole, and both codec indexes follow from it. The codec itself is given
    // the new information only when it is next opened, at the first data or at a configuration
    // buffer.
    if (index == OMX_IndexVendorParamAudioMediaInfo) {
        std::memcpy(&priv->media_info, record, sizeof priv->media_info);
        priv->codec_index = get_audio_codec_type(priv->media_info.codec_tag);
        priv->video_codec_index = get_video_codec_type(priv->media_info.video_fourcc);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorConfigAudioExtraData) {
        priv->container_type = config->nContainerType;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexVendorParamInputHold) {
        priv->input_hold = config->nInputHold;
        return OMX_ErrorNone;
    }
    // Accepted without storing anything, so a caller that sends it gets no error.
    if (index == OMX_IndexVendorParamMediaInfo)
        return OMX_ErrorNone;
    OMX_ERRORTYPE err;
    switch (index) {
    case OMX_IndexParamAudioPortFormat:
        return omx_set_audio_port_format(hComponent, priv, record, 1, __func__);
    case OMX_IndexParamAudioPcm: {
        auto* pcm = static_cast<OMX_AUDIO_PARAM_PCMMODETYPE*>(record);
        if ((err = omx_base_component_ParameterSanityCheckNoted(hComponent, record, pcm->nPortIndex, sizeof *pcm, __func__)) != OMX_ErrorNone)
            return err;
        // Only the answered format changes. The one for port 1 keeps describing what the decoder
        // last reported.
        std::memcpy(&priv->pcm_format, pcm, sizeof *pcm);
        return OMX_ErrorNone;
    }
    case OMX_IndexParamStandardComponentRole: {
        auto* role = static_cast<OMX_PARAM_COMPONENTROLETYPE*>(record);
        // The comparison stops at the size of the field, so a role text that fills it without a
        // NUL is not read past its end.
        if (std::strncmp(reinterpret_cast<const char*>(role->cRole), kRole, sizeof role->cRole) != 0)
            return OMX_ErrorBadParameter;
        priv->role = kRolePcmDecoder;
        return OMX_ErrorNone;
    }
    default:
        return omx_base_component_SetParameter(hComponent, index, record);
    }
}

OMX_ERRORTYPE omx_cdkadec_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAudioDecoderPrivate* priv = decoder_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    // Vendor answers follow the record's header and port index.
    constexpr size_t kAfterPortIndex = 12;
    auto* bytes = static_cast<OMX_U8*>(record);
    if (index == OMX_IndexVendorConfigPowerSpectrum) {
        // Sixteen values of 8 bytes follow the 12 bytes of header and port index, so the caller's
        // record must have at least 140 bytes.
        std::memcpy(bytes + kAfterPortIndex, priv->spectrum, kSpectrumValues * sizeof(int64_t));
    } else if (index == OMX_IndexVendorConfigEnergyVolume) {
        // Two 4-byte values follow the same 12 bytes, so 20 bytes are enough here.
        std::memcpy(bytes + kAfterPortIndex, priv->level, 2 * sizeof(OMX_U32));
    } else if (index == OMX_IndexConfigTimeCurrentMediaTime) {
        static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE*>(record)->nTimestamp = priv->current_time;
    }
    // An index not handled here is also answered with success, and its record is left as it was.
    return OMX_ErrorNone;
}

// The values are only stored here, and the callback acts on them at a later buffer. The sync stop
// is the exception, as it waits.
OMX_ERRORTYPE omx_cdkadec_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE index, OMX_PTR record)
{
    OmxAudioDecoderPrivate* priv = decoder_of(hComponent);
    if (record == nullptr)
        return OMX_ErrorBadParameter;
    auto* config = static_cast<OmxVendorConfig*>(record);
    // A seek sets the reported time at once and asks for new input. The old accumulated bytes are
    // not discarded here but when an input flagged as a start or sync frame reaches the callback.
    if (index == OMX_IndexConfigTimeCurrentMediaTime) {
        priv->current_time = static_cast<OMX_TIME_CONFIG_TIMESTAMPTYPE*>(record)->nTimestamp;
        priv->need_input = 1;
    } else if (index == OMX_IndexVendorConfigDynamicRange) {
        priv->dynamic_range = config->nDynamicRange;
    } else if (index == OMX_IndexVendorConfig7F00000B) {
        priv->value_7f00000b = config->nValue7F00000B;
    } else if (index == OMX_IndexVendorConfigExtraMode) {
        priv->extra_mode = config->nExtraMode;
    } else if (index == OMX_IndexVendorConfigChannelSelect) {
        priv->channel_select = config->nChannelSelect;
    } else if (index == OMX_IndexVendorConfigFastStop) {
        priv->fast_stop = config->nFastStop;
    } else if (index == OMX_IndexVendorConfigSyncStop) {
        // The wait happens only while port 0 has buffers queued, since without one the callback
        // would not run to raise the semaphore. It is raised only under fast stop, so that has to
        // be set first.
        if (omx_sem_count(priv->ports[0]->buffer_sem) > 0 && tsem_down_timewait(priv->sync_stop_sem, 1) == 0)
            MEDIA_NOTE("%s adec sync stop timeout!!\n", priv->name);
    } else if (index == OMX_IndexVendorConfigSyncFrameWait) {
        priv->sync_frame_wait = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigResetSkip) {
        priv->reset_request = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigSampleTimeStamps) {
        priv->timestamp_mode = omx_first_word(record);
    } else if (index == OMX_IndexVendorConfigSyncStartTime) {
        int64_t start;
        // Copied bytewise because the record is not known to be aligned for a 64-bit value.
        std::memcpy(&start, record, sizeof start);
        priv->sync_start_time = start;
    }
    return OMX_ErrorNone;
}

struct ExtensionRow {
    const char* name;
    OMX_INDEXTYPE index;
};
constexpr ExtensionRow kExtensions[] = {
    {.name = "OMX.soc.index.param.dec.inputfilename", .index = OMX_IndexVendorParamInputFileName},
    {.name = "OMX.soc.index.config.dec.powerspectrum", .index = OMX_IndexVendorConfigPowerSpectrum},
    {.name = "OMX.soc.index.config.dec.mediainfo", .index = OMX_IndexVendorParamMediaInfo},
    {.name = "OMX.soc.index.config.dec.energyvolume", .index = OMX_IndexVendorConfigEnergyVolume},
    {.name = "OMX.soc.index.config.dec.dynaminrange_set", .index = OMX_IndexVendorConfigDynamicRange},
    {.name = "OMX.soc.index.param.dec.output_set", .index = OMX_IndexVendorParamOutputSet},
};

// Names must match exactly, case included. For an unknown name the caller's index is left
// unchanged.
OMX_ERRORTYPE omx_cdkadec_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING name, OMX_INDEXTYPE* index)
{
    if (name == nullptr || index == nullptr)
        return OMX_ErrorBadParameter;
    for (const ExtensionRow& row : kExtensions) {
        if (std::strcmp(row.name, name) == 0) {
            *index = row.index;
            return OMX_ErrorNone;
        }
    }
    return OMX_ErrorBadParameter;
}

}  // namespace

OMX_ERRORTYPE omx_cdkadec_component_Init(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<OmxAudioDecoderPrivate*>(SOC_calloc(1, sizeof(OmxAudioDecoderPrivate)));
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    // Stored before the base constructor, which is given only the handle. On a later failure the
    // record stays attached to the handle and nothing is freed here.
    handle->pComponentPrivate = priv;
    OMX_ERRORTYPE err = omx_base_filter_Constructor(handle, kName);
    if (err != OMX_ErrorNone)
        return err;
    // In place before the ports and buffers are allocated, so the record already knows its
    // destructor if one of those steps fails.
    priv->destructor = omx_cdkadec_component_Destructor;
    priv->port_types[OMX_PortDomainAudio].nPorts = 2;
    priv->port_types[OMX_PortDomainAudio].nStartPortNumber = 0;
    priv->ports = static_cast<OmxPort**>(SOC_calloc(2, sizeof(OmxPort*)));
    if (priv->ports == nullptr)
        return OMX_ErrorInsufficientResources;
    for (OMX_U32 i = 0; i < 2; i++) {
        err = base_audio_port_Constructor(handle, &priv->ports[i], i, i == 0 ? OMX_TRUE : OMX_FALSE);
        if (err != OMX_ErrorNone)
            return err;
        auto* port = static_cast<OmxAudioPort*>(priv->ports[i]);
        port->port_def.nBufferSize = OMX_AUDIO_PORT_BUFFER_SIZE;
        port->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
        port->audio_format.eEncoding = OMX_AUDIO_CodingPCM;
    }
    std::strcpy(priv->ports[0]->port_def.format.audio.cMIMEType, "audio/pcm");

    base_audio_pcm_defaults(&priv->pcm_format, 0);
    base_audio_pcm_defaults(&priv->pcm_out_format, 1);
    priv->role = kRolePcmDecoder;
    priv->codec_index = -1;
    // Negative like any index that stands for no video, so the sync waits treat an unset stream as
    // audio only.
    priv->video_codec_index = -3;
    priv->sync_start_time = -1;
    // The accumulation starts empty, so the very first buffer has to be appended.
    priv->need_input = 1;
    priv->spectrum = static_cast<int64_t*>(SOC_calloc(kSpectrumValues, sizeof(int64_t)));
    priv->level = static_cast<OMX_U32*>(SOC_calloc(2, sizeof(OMX_U32)));
    priv->pcm_work = static_cast<OMX_U8*>(SOC_calloc(1, kPcmWorkBytes));
    if (!omx_sem_create(&priv->sync_stop_sem) || priv->spectrum == nullptr || priv->level == nullptr ||
        priv->pcm_work == nullptr)
        return OMX_ErrorInsufficientResources;

    // Installed after the base constructor and last of all, so these replace the base handlers
    // only once the record is complete.
    priv->message_handler = omx_cdkadec_decoder_MessageHandler;
    priv->buffer_callback = omx_cdkadec_component_BufferMgmtCallback;
    handle->GetParameter = omx_cdkadec_component_GetParameter;
    handle->SetParameter = omx_cdkadec_component_SetParameter;
    handle->GetConfig = omx_cdkadec_component_GetConfig;
    handle->SetConfig = omx_cdkadec_component_SetConfig;
    handle->GetExtensionIndex = omx_cdkadec_component_GetExtensionIndex;
    return OMX_ErrorNone;
}
