/*
 * Opens a file through the framework's dispatch functions and decodes it into a DecodedTrack by
 * one of two loops. open_track configures the framework, picks the demuxer by container type,
 * reads the stream info and initialises the decoder. Both loops then pull frames until the demuxer
 * returns a negative value or a limit is reached, and close the decoder before the demuxer. The
 * callbacks and the handle are shared by the whole file and set again on each open, so decodes
 * must run one after another.
 */
#include "tests/support/cdk_harness.h"

#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"

#include <cstring>
#include <memory>

namespace {

CdkCallbacks g_callbacks;
void* g_handle = nullptr;

constexpr int kFrameBuffer = 2097152;
constexpr int kPcmBuffer = 204800;
constexpr int kAccumulation = 524288;

}  // namespace

CdkCallbacks cdk_test_callbacks()
{
    return SOC_AUDIO_Dec_callbacks();
}

void cdk_test_configure()
{
    g_callbacks = cdk_test_callbacks();
    SOC_CDK_PROC(CDK_PROC_CREATE, &g_handle, nullptr);
    CdkConfig cfg{3, &g_callbacks, 1, 1, 3, 0, {0, 0, 0}};
    SOC_CDK_PROC(CDK_PROC_CONFIGURE, &g_handle, &cfg);
}

namespace {

// Fills t step by step, so after a failure the fields not reached keep their defaults and show how
// far the open got. Only a true result obliges the caller to close the decoder and demuxer;
// failures after the demuxer's open are closed here.
bool open_track(const std::string& path, DecodedTrack& t, CdmxFunc* dmx)
{
    cdk_test_configure();
    t.container = get_input_container_type(path.c_str());
    *dmx = SOC_CDK_GetDMXFunc(t.container);
    if (*dmx == nullptr || t.container == CDK_CONTAINER_RIFF_OTHER)
        return false;
    t.open_result = (*dmx)(CDMX_OPEN, nullptr, const_cast<char*>(path.c_str()), &g_callbacks);
    if (t.open_result < 0)
        return false;
    // Overwrites the result of the open, so a negative open_result can come from either call.
    t.open_result = (*dmx)(CDMX_STREAM_INFO, nullptr, nullptr, &t.info);
    if (t.open_result < 0) {
        (*dmx)(CDMX_CLOSE, nullptr, nullptr, nullptr);
        return false;
    }
    if (t.container == CDK_CONTAINER_ASF) {
        // A copy, so that the selection words do not alias the info block passed in the same call.
        int words[2] = {t.info.stream_select[0], t.info.stream_select[1]};
        (*dmx)(CDMX_SELECT_STREAM, nullptr, words, &t.info);
    }
    t.codec_index = get_audio_codec_type(t.info.codec_tag);
    t.init_result = cdk_adec_init(SOC_CDK_GetCoreAddr(), &t.info, t.codec_index, t.container);
    if (t.init_result != 0) {
        cdk_adec_close(SOC_CDK_GetCoreAddr());
        (*dmx)(CDMX_CLOSE, nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

void note_format(DecodedTrack& t)
{
    t.sample_rate = SOC_CDK_GetADecSampleRate();
    t.channels = SOC_CDK_GetADecChannel();
    t.bits = SOC_CDK_GetADecBitsPerSample();
}

}  // namespace

DecodedTrack decode_track(const std::string& path, int max_frames)
{
    DecodedTrack t;
    CdmxFunc dmx = nullptr;
    if (!open_track(path, t, &dmx))
        return t;
    CdkCore* core = SOC_CDK_GetCoreAddr();
    std::unique_ptr<uint8_t[]> frame_buf(new uint8_t[kFrameBuffer]);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[kPcmBuffer]);
    std::unique_ptr<uint8_t[]> acc(new uint8_t[kAccumulation]);
    int acc_len = 0;
    CDmxInput in{frame_buf.get(), kFrameBuffer, t.codec_index == CDK_CODEC_WMA ? 0 : 2, 0};
    CDmxOutput out{};
    bool aac_in_mp4 = t.codec_index == CDK_CODEC_AAC && t.container == CDK_CONTAINER_MP4;
    for (int n = 0; n < max_frames; ++n) {
        out.length = 0;
        int r = dmx(CDMX_NEXT_FRAME, nullptr, &in, &out);
        if (r < 0) {
            t.end_result = r;
            break;
        }
        ++t.frames;
        t.timestamps.push_back(out.timestamp);
        // An empty frame still counts and leaves its timestamp, but there is nothing to decode.
        if (out.length <= 0)
            continue;
        if (acc_len + out.length > kAccumulation)
            acc_len = 0;  // the component would overflow too: drop what is kept
        std::memcpy(acc.get() + acc_len, out.data, static_cast<size_t>(out.length));
        acc_len += out.length;
        bool last = out.last_frame == 1;
        // Decode from the accumulation while the decoder component would.
        for (int guard = 0; guard < 10000; ++guard) {
            CDmxOutput rec{};
            rec.data = acc.get();
            rec.length = acc_len;
            rec.last_frame = last ? 1 : 0;
            uint32_t bytes = 0;
            int rr = cdk_adec_decode2(core, &rec, t.codec_index, 0, pcm.get(), &bytes);
            // After the call rec.length is taken as the count of unread bytes, clamped to 0 up to
            // acc_len. The unread tail moves to the front: with 1000 bytes held and 300 unread,
            // bytes 700 to 999 move to offset 0.
            int unread = rec.length < 0 ? 0 : (rec.length > acc_len ? acc_len : rec.length);
            std::memmove(acc.get(), acc.get() + (acc_len - unread), static_cast<size_t>(unread));
            acc_len = unread;
            // These results end the round without counting as errors; the unread bytes wait for
            // the next frame.
            if (rr == 1 || rr == 2)
                break;
            if (rr < 0) {
                ++t.decode_errors;
                break;
            }
            if (rr == 0 && bytes > 0) {
                t.pcm.append(reinterpret_cast<const char*>(pcm.get()), bytes);
                note_format(t);
            }
            // AAC from MP4 is drained to the last byte; for the rest, a remainder no larger than
            // the minimum data size waits for more input.
            bool more = aac_in_mp4 ? acc_len > 0 : acc_len > SOC_CDK_GetAudioMinDataSize();
            if (!more)
                break;
        }
        if (last)
            break;
    }
    cdk_adec_close(core);
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    return t;
}

// Passes each demuxer result straight to cdk_adec_decode, with no accumulation between them. The
// first decode error ends the run and is stored in end_result, whereas decode_track counts it and
// goes on with the next frame.
DecodedTrack decode_track_reader(const std::string& path, int max_calls)
{
    DecodedTrack t;
    CdmxFunc dmx = nullptr;
    if (!open_track(path, t, &dmx))
        return t;
    CdkCore* core = SOC_CDK_GetCoreAddr();
    std::unique_ptr<uint8_t[]> frame_buf(new uint8_t[kFrameBuffer]);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[kPcmBuffer]);
    CDmxInput in{frame_buf.get(), kFrameBuffer, 2, 0};
    CDmxOutput out{};
    for (int n = 0; n < max_calls; ++n) {
        int r = dmx(CDMX_NEXT_FRAME, nullptr, &in, &out);
        if (r < 0) {
            t.end_result = r;
            break;
        }
        ++t.frames;
        t.timestamps.push_back(out.timestamp);
        uint32_t bytes = 0;
        int rr = cdk_adec_decode(core, &t.info, &out, t.codec_index, 0, pcm.get(), &bytes);
        if (rr < 0) {
            ++t.decode_errors;
            t.end_result = rr;
            break;
        }
        t.pcm.append(reinterpret_cast<const char*>(pcm.get()), bytes);
        if (bytes > 0)
            note_format(t);
    }
    cdk_adec_close(core);
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    return t;
}
