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

// The reader and the state released: the close, and an open that fails once
// the reader is open.
int close_stream(LosslessReaderState* st)
{
    KQ_AIFF_ReadClose();
    lossless_state_release(st);
    return AUDIO_DMX_OK;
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
        return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE);

    uint32_t frames = 0, channels = 0, rate = 0, bits = 0;
    KQ_AIFF_GetAudioFormat(&frames, &channels, &rate, &bits, nullptr);
    // The limits come before anything is derived from the rate: a rate of 0
    // would divide by zero below.
    if (channels == 0 || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate || bits == 0 || bits > kMaxBits)
        return lossless_refuse(close_stream, st, AUDIO_DMX_UNSUPPORTED);

    lossless_set_stream(st, channels, rate, frames);
    // rate / 50 points, in whole frames: the reader delivers nothing for a
    // request that splits a frame (stereo 22050 Hz gives 440, not 441).
    st->request_per_call = static_cast<int32_t>(rate / 50 / channels * channels);
    st->bytes_per_call = static_cast<int32_t>(rate * st->output_format.block_align / 50);
    st->bit_rate = static_cast<int32_t>(rate * channels * bits);
    if (!lossless_call_buffer(st))
        return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE);

    g_aiff_real_bitsPerSample = static_cast<int>(bits);
    g_aiff_totalBytes = st->data_bytes;
    return lossless_opened(st, static_cast<int>(bits), cdk_fourcc("AIFF"), handle, info);
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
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
    return lossless_hand_out(st, static_cast<int>(bytes), out);
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_seconds(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    uint64_t seconds = target < 0 ? 0 : static_cast<uint64_t>(target / 1000);
    uint64_t frame = seconds * st->sample_rate;
    // A target the sound data does not reach (COMM counting more frames than
    // SSND holds) or a failed file seek leaves nothing to play from there:
    // the stream ends instead of replaying from the reader's first sample.
    bool moved = KQ_AIFF_Seek(frame) == 1;
    return lossless_seek_done(st, frame, moved ? lossless_bytes_after(st, frame) : 0, out);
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
