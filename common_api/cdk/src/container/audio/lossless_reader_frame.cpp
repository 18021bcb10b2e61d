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
