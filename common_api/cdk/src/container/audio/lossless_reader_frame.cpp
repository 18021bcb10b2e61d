/*
 * Shared groundwork for lossless audio readers: state and buffer memory through the host's
 * callbacks, stream figures, argument checks, and the accounting behind delivery and seeking.
 * lossless_set_stream derives the output format, duration and byte total, and the later accounting
 * divides by the block_align it stores. lossless_hand_out then moves bytes_left and frames_done
 * forward and lets lossless_deliver turn the frame count into a timestamp. lossless_seek_done
 * resets the same three position fields, so delivery continues from the new place.
 */
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"

#include <climits>
#include <cstring>

// The callbacks pointer is kept, not copied, so it must outlive the state. Zeroing leaves file and
// output_buffer null, which lossless_state_release relies on.
LosslessReaderState* lossless_state_create(const AudioDmxCallbacks* callbacks)
{
    if (callbacks == nullptr || callbacks->malloc_fn == nullptr || callbacks->free_fn == nullptr)
        return nullptr;
    auto* state = static_cast<LosslessReaderState*>(callbacks->malloc_fn(sizeof(LosslessReaderState)));
    if (state == nullptr)
        return nullptr;
    std::memset(state, 0, sizeof *state);
    state->callbacks = callbacks;
    return state;
}

void lossless_state_release(LosslessReaderState* state)
{
    if (state == nullptr)
        return;
    const AudioDmxCallbacks* cb = state->callbacks;
    if (state->file != nullptr)
        cb->fclose_fn(state->file);
    if (state->output_buffer != nullptr)
        cb->free_fn(state->output_buffer);
    cb->free_fn(state);
}

// Grows only, and the old contents are not carried over. The new block is obtained before the old
// one is freed, so a failed allocation leaves buffer and size usable.
bool lossless_state_buffer(LosslessReaderState* state, uint32_t bytes)
{
    if (state->output_buffer != nullptr && state->output_buffer_size >= bytes)
        return true;
    auto* buffer = static_cast<uint8_t*>(state->callbacks->malloc_fn(bytes));
    if (buffer == nullptr)
        return false;
    if (state->output_buffer != nullptr)
        state->callbacks->free_fn(state->output_buffer);
    state->output_buffer = buffer;
    state->output_buffer_size = bytes;
    return true;
}

// Borrows state->file for the measurement, so no open file may be held there at the call. It is
// null again afterwards, which keeps lossless_state_release from closing it twice. Sizes above
// INT32_MAX are reported as INT32_MAX.
int32_t lossless_file_size(LosslessReaderState* state, const char* path)
{
    const AudioDmxCallbacks* cb = state->callbacks;
    if (cb->fopen_fn == nullptr || path == nullptr)
        return -1;
    state->file = cb->fopen_fn(path, "rb");
    if (state->file == nullptr)
        return -1;
    int64_t size = -1;
    if (cb->fseek64_fn != nullptr && cb->ftell64_fn != nullptr) {
        if (cb->fseek64_fn(state->file, 0, SEEK_END) == 0)
            size = cb->ftell64_fn(state->file);
        cb->fseek64_fn(state->file, 0, SEEK_SET);
    } else if (cb->fseek_fn(state->file, 0, SEEK_END) == 0) {
        size = cb->ftell_fn(state->file);
        cb->fseek_fn(state->file, 0, SEEK_SET);
    }
    cb->fclose_fn(state->file);
    state->file = nullptr;
    if (size < 0)
        return -1;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void lossless_set_output(LosslessReaderState* state, uint32_t channels, uint32_t rate)
{
    state->output_format.channels = static_cast<uint16_t>(channels);
    state->output_format.sample_rate = rate;
    // Each sample takes 4 bytes although 24 bits are reported, so stereo gives 8.
    state->output_format.block_align = static_cast<uint16_t>(channels * 4);
    state->output_format.bits_per_sample = 24;
}

// rate must not be 0, as it divides. 441000 stereo frames at 44100 Hz give 10000 ms and 441000 * 8
// = 3528000 bytes; block_align has to be set before that product.
void lossless_set_stream(LosslessReaderState* state, uint32_t channels, uint32_t rate, uint64_t frames)
{
    state->channels = static_cast<int32_t>(channels);
    state->sample_rate = rate;
    lossless_set_output(state, channels, rate);
    state->duration = static_cast<uint32_t>(frames * 1000 / rate);
    state->data_bytes = frames * state->output_format.block_align;
    state->bytes_left = state->data_bytes;
}

bool lossless_call_buffer(LosslessReaderState* state)
{
    auto bytes = static_cast<uint32_t>(state->bytes_per_call);
    return lossless_state_buffer(state, bytes > kLosslessBaseBuffer ? bytes : kLosslessBaseBuffer);
}

void lossless_fill_info(const LosslessReaderState* state, int bits_per_sample, int codec_tag, AudioDmxInfo* info)
{
    info->file_size = state->file_size;
    info->duration = static_cast<int>(state->duration);
    info->sample_rate = static_cast<int>(state->sample_rate);
    info->bits_per_sample = bits_per_sample;
    info->channels = state->output_format.channels;
    info->codec_tag = codec_tag;
    info->extra_data = nullptr;
    info->extra_size = 0;
    info->bitrate = state->bit_rate;
    info->block_align = state->output_format.block_align;
}

int lossless_opened(LosslessReaderState* state, int bits_per_sample, int codec_tag, void** handle, AudioDmxInfo* info)
{
    lossless_fill_info(state, bits_per_sample, codec_tag, info);
    *handle = state;
    return AUDIO_DMX_OK;
}

int lossless_reader_entry(const LosslessReaderOps& reader, int op, void** handle, void* a, void* b)
{
    if (op == AUDIO_DMX_OPEN) {
        if (handle == nullptr)
            return AUDIO_DMX_FAILURE;
        *handle = nullptr;
        auto* init = static_cast<AudioDmxInit*>(a);
        auto* info = static_cast<AudioDmxInfo*>(b);
        if (init == nullptr || info == nullptr || init->path == nullptr)
            return AUDIO_DMX_FAILURE;
    }
    // Only the arguments needed are refused: a seek may come without b.
    if ((op == AUDIO_DMX_NEXT_FRAME && b == nullptr) || (op == AUDIO_DMX_SEEK && a == nullptr))
        return AUDIO_DMX_FAILURE;
    return dmx_reader_entry(reader, op, handle, a, b);
}

int lossless_refuse(int (*close)(LosslessReaderState*), LosslessReaderState* state, int result)
{
    close(state);
    return result;
}

// Whole seconds and remainder are converted apart to stay within 32 bits. 10000000 frames at 44100
// Hz are 226 s and 33400 frames, so 226000 + 757 ms, where frames * 1000 would overflow.
uint32_t lossless_time_ms(uint32_t frames, uint32_t rate)
{
    if (rate == 0)
        return 0;
    return (frames / rate) * 1000u + ((frames % rate) * 1000u) / rate;
}

int64_t lossless_seek_target(const LosslessReaderState* state, const AudioDmxSeek* seek)
{
    int64_t target = seek->target;
    if (seek->absolute == 0)
        target += state->time;
    return target;
}

// Compares whole seconds: with a duration of 10500 ms a target of 10999 still passes and 11000 is
// beyond.
bool lossless_beyond_in_seconds(int64_t target_ms, uint32_t duration_ms)
{
    // Rounded toward zero: -999..-1 ms is second 0; -1000 and less wrap high.
    auto seconds = static_cast<uint64_t>(target_ms / 1000);
    return seconds > duration_ms / 1000u;
}

bool lossless_beyond_in_ms(int64_t target_ms, uint32_t duration_ms)
{
    return target_ms > static_cast<int64_t>(duration_ms);
}

// frames_done already includes this block when lossless_hand_out calls, so the timestamp marks its
// end. The data stays in the state's own buffer.
int lossless_deliver(LosslessReaderState* state, int length, AudioDmxOutput* out)
{
    state->time = lossless_time_ms(state->frames_done, state->sample_rate);
    out->data = state->output_buffer;
    out->length = length;
    out->timestamp = static_cast<int>(state->time);
    return AUDIO_DMX_OK;
}

// Above two channels, length is taken as two-channel data and scaled to the stream's channels.
// With six channels and a block_align of 24, 8192 bytes count as 24576, which is 1024 frames.
// bytes_left stops at 0.
int lossless_hand_out(LosslessReaderState* state, int length, AudioDmxOutput* out)
{
    const auto bytes = static_cast<uint64_t>(static_cast<uint32_t>(length));
    const uint64_t counted = state->channels > 2 ? bytes / 2 * static_cast<uint32_t>(state->channels) : bytes;
    state->bytes_left = counted < state->bytes_left ? state->bytes_left - counted : 0;
    state->frames_done += static_cast<uint32_t>(counted / state->output_format.block_align);
    return lossless_deliver(state, length, out);
}

uint64_t lossless_bytes_after(const LosslessReaderState* state, uint64_t frame)
{
    const uint64_t skipped = frame * state->output_format.block_align;
    return skipped < state->data_bytes ? state->data_bytes - skipped : 0;
}

int lossless_seek_answer(const LosslessReaderState* state, AudioDmxOutput* out)
{
    if (out != nullptr)
        out->timestamp = static_cast<int>(state->time);
    return AUDIO_DMX_OK;
}

// The division comes first, so time lands on a whole second: frame 66150 at 44100 Hz gives 1000
// ms. The next delivery computes it afresh from frames_done.
int lossless_seek_done(LosslessReaderState* state, uint64_t frame, uint64_t bytes_left, AudioDmxOutput* out)
{
    state->frames_done = static_cast<uint32_t>(frame);
    state->bytes_left = bytes_left;
    if (state->sample_rate != 0)
        state->time = static_cast<uint32_t>(frame / state->sample_rate * 1000);
    return lossless_seek_answer(state, out);
}
