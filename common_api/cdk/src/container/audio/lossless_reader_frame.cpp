#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"

#include <climits>
#include <cstring>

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
    state->output_format.block_align = static_cast<uint16_t>(channels * 4);
    state->output_format.bits_per_sample = 24;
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
    return dmx_reader_entry(reader, op, handle, a, b);
}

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
