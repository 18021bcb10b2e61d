#include "common_api/cdk/src/container/audio/aiff/aiff_dmx.h"

#include "common_api/cdk/src/container/audio/aiff/aiff_reader.h"
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"

int g_aiff_real_bitsPerSample = 0;
uint64_t g_aiff_totalBytes = 0;

namespace {

constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kMinRate = 11025;
constexpr uint32_t kMaxRate = 384000;
// The reader converts up to 4 bytes per sample; wider samples are not played.
constexpr uint32_t kMaxBits = 32;

int fail_open(void** handle, LosslessReaderState* state, int result)
{
    KQ_AIFF_ReadClose();
    lossless_state_release(state);
    *handle = nullptr;
    return result;
}

int open_aiff(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return AUDIO_DMX_FAILURE;
    int32_t file_size = lossless_file_size(st, init->path);
    if (file_size < 0) {
        lossless_state_release(st);
        return AUDIO_DMX_FAILURE;
    }
    st->file_size = file_size;
    if (!lossless_state_buffer(st, kLosslessBaseBuffer)) {
        lossless_state_release(st);
        return AUDIO_DMX_FAILURE;
    }
    if (KQ_AIFF_ReadOpen(init->path) != 0)
        return fail_open(handle, st, AUDIO_DMX_FAILURE);

    uint32_t frames = 0, channels = 0, rate = 0, bits = 0;
    KQ_AIFF_GetAudioFormat(&frames, &channels, &rate, &bits, nullptr);
    // The limits come before anything is derived from the rate: a rate of 0
    // would divide by zero below.
    if (channels == 0 || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate || bits == 0 || bits > kMaxBits)
        return fail_open(handle, st, AUDIO_DMX_UNSUPPORTED);

    st->channels = static_cast<int32_t>(channels);
    st->sample_rate = rate;
    lossless_set_output(st, channels, rate);
    const uint16_t block_align = st->output_format.block_align;
    // rate / 50 points, in whole frames: the reader delivers nothing for a
    // request that splits a frame (stereo 22050 Hz gives 440, not 441).
    st->request_per_call = static_cast<int32_t>(rate / 50 / channels * channels);
    st->bytes_per_call = static_cast<int32_t>(rate * block_align / 50);
    st->duration = static_cast<uint32_t>(uint64_t{frames} * 1000 / rate);
    st->data_bytes = uint64_t{frames} * block_align;
    st->bytes_left = st->data_bytes;
    st->bit_rate = static_cast<int32_t>(rate * channels * bits);
    if (!lossless_state_buffer(st, static_cast<uint32_t>(st->bytes_per_call)))
        return fail_open(handle, st, AUDIO_DMX_FAILURE);

    g_aiff_real_bitsPerSample = static_cast<int>(bits);
    g_aiff_totalBytes = st->data_bytes;
    lossless_fill_info(st, static_cast<int>(bits), cdk_fourcc("AIFF"), info);
    *handle = st;
    return AUDIO_DMX_OK;
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (st->bytes_left == 0)
        return AUDIO_DMX_END_OF_FILE;
    int points = KQ_AIFF_ReadSamples32Bit(reinterpret_cast<int32_t*>(st->output_buffer), st->request_per_call);
    if (points <= 0)
        return AUDIO_DMX_END_OF_FILE;
    uint32_t block_align = st->output_format.block_align;
    uint64_t bytes = static_cast<uint64_t>(points / st->channels) * block_align;
    // SSND may hold more than COMM counts: the stream ends where COMM says.
    if (bytes > st->bytes_left)
        bytes = st->bytes_left / block_align * block_align;
    if (bytes == 0)
        return AUDIO_DMX_END_OF_FILE;
    st->bytes_left -= bytes;
    st->frames_done += static_cast<uint32_t>(bytes / block_align);
    out->data = st->output_buffer;
    out->length = static_cast<int>(bytes);
    st->time = lossless_time_ms(st->frames_done, st->sample_rate);
    out->timestamp = static_cast<int>(st->time);
    return AUDIO_DMX_OK;
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    if (request == nullptr)
        return AUDIO_DMX_FAILURE;
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_seconds(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    uint64_t seconds = target < 0 ? 0 : static_cast<uint64_t>(target / 1000);
    uint64_t frame = seconds * st->sample_rate;
    int moved = KQ_AIFF_Seek(frame);
    uint64_t skipped = frame * st->output_format.block_align;
    st->frames_done = static_cast<uint32_t>(frame);
    // A target the sound data does not reach (COMM counting more frames than
    // SSND holds) or a failed file seek leaves nothing to play from there:
    // the stream ends instead of replaying from the reader's first sample.
    st->bytes_left = moved == 1 && skipped < st->data_bytes ? st->data_bytes - skipped : 0;
    st->time = static_cast<uint32_t>(seconds * 1000);
    if (out != nullptr)
        out->timestamp = static_cast<int>(st->time);
    return AUDIO_DMX_OK;
}

int close_stream(LosslessReaderState* st)
{
    KQ_AIFF_ReadClose();
    lossless_state_release(st);
    return AUDIO_DMX_OK;
}

constexpr LosslessReaderOps aiff_reader = {
    .open = open_aiff,
    .next_frame = next_frame,
    .seek = seek,
    .close = close_stream,
};

}  // namespace

int KQ_AIFF_DMX(int op, void** handle, void* a, void* b)
{
    return lossless_reader_entry(aiff_reader, op, handle, a, b);
}
