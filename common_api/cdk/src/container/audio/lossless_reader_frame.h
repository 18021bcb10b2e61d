// What every lossless and DSD file reader shares behind the per-format demuxer
// interface: the per-open state record (its address is the handle), its
// allocation and release through the framework's callbacks, the file size,
// the delivered format and the open's answer, the time stamp of a frame end
// and the seek bounds; and the operation table every file reader's demuxer
// entry dispatches through, with its answers to the calls it cannot serve.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstdint>

// The delivered PCM; bits per output sample is always 24.
struct LosslessOutputFormat {
    uint16_t channels;
    uint32_t sample_rate;
    uint16_t block_align;
    uint16_t bits_per_sample;
};

struct LosslessReaderState {
    FILE* file;                        // only during open, to measure the file
    const AudioDmxCallbacks* callbacks;
    uint8_t* output_buffer;
    int32_t file_size;
    uint32_t duration;                 // ms
    int32_t data_offset;               // ID3v2 tag in front (readers that use it)
    uint32_t sample_rate;
    int32_t bit_rate;
    int32_t channels;
    int32_t bytes_per_call;
    int32_t request_per_call;
    uint32_t frames_done;
    uint32_t time;                     // ms at the end of the last delivered frame
    // 64-bit: a long high-resolution stream holds more than 4 GiB of words.
    uint64_t bytes_left;
    int32_t data_start;
    uint64_t data_bytes;
    LosslessOutputFormat output_format;
    uint32_t output_buffer_size;
};

// The smallest output buffer of every reader.
constexpr uint32_t kLosslessBaseBuffer = 4096;

// Allocates and clears a state with the callbacks; null when there is no memory.
LosslessReaderState* lossless_state_create(const AudioDmxCallbacks* callbacks);
// Frees the output buffer and the state; null is ignored.
void lossless_state_release(LosslessReaderState* state);
// An output buffer of at least `bytes`, kept when it is large enough. False
// (old buffer kept) when there is no memory.
bool lossless_state_buffer(LosslessReaderState* state, uint32_t bytes);
// Opens the path through the framework's fopen, measures it and closes it;
// -1 when it cannot be opened. Sizes of 2 GiB and more read as INT32_MAX.
int32_t lossless_file_size(LosslessReaderState* state, const char* path);

// The delivered format: `channels` words (24 bits in 32) a frame at `rate`.
void lossless_set_output(LosslessReaderState* state, uint32_t channels, uint32_t rate);
// A stream of `frames` frames of `channels` at `rate` (not 0): its channels,
// rate and delivered format, its duration, and its words as the data bytes,
// all of them left.
void lossless_set_stream(LosslessReaderState* state, uint32_t channels, uint32_t rate, uint64_t frames);
// The output buffer of one call: bytes per call, at least kLosslessBaseBuffer.
// False (old buffer kept) when there is no memory.
bool lossless_call_buffer(LosslessReaderState* state);
// The open's answer, from the state and the delivered format.
void lossless_fill_info(const LosslessReaderState* state, int bits_per_sample, int codec_tag, AudioDmxInfo* info);
// The end of a successful open: the answer filled, the state the handle; 0.
int lossless_opened(LosslessReaderState* state, int bits_per_sample, int codec_tag, void** handle, AudioDmxInfo* info);

// One file reader's operations behind its per-format demuxer entry
// (AudioDmxOpCode), a row a reader; `State` is the record its handle points
// at. The answers to a call the reader cannot serve are the reader's own.
template <typename State>
struct DmxReaderOps {
    // Sets *handle to the new state on success.
    int (*open)(void** handle, AudioDmxInit* init, AudioDmxInfo* info);
    int (*next_frame)(State* state, AudioDmxInput* in, AudioDmxOutput* out);
    int (*seek)(State* state, const AudioDmxSeek* request, AudioDmxOutput* out);
    // Releases the stream and the state; the handle is cleared whatever it returns.
    int (*close)(State* state);
    // Run by a close before the check for a stream: what a reader releases even without one.
    void (*close_always)() = nullptr;
    int unknown_op = AUDIO_DMX_FAILURE;  // an operation the interface lacks
    int no_stream = AUDIO_DMX_FAILURE;   // next frame, seek or close without a stream
};

// The per-format demuxer entry over a reader's row: open as asked; next
// frame, seek and close with the handle's state.
template <typename State>
int dmx_reader_entry(const DmxReaderOps<State>& reader, int op, void** handle, void* a, void* b)
{
    if (op == AUDIO_DMX_OPEN)
        return reader.open(handle, static_cast<AudioDmxInit*>(a), static_cast<AudioDmxInfo*>(b));
    if (op != AUDIO_DMX_NEXT_FRAME && op != AUDIO_DMX_SEEK && op != AUDIO_DMX_CLOSE)
        return reader.unknown_op;
    if (op == AUDIO_DMX_CLOSE && reader.close_always != nullptr)
        reader.close_always();
    if (handle == nullptr || *handle == nullptr)
        return reader.no_stream;
    auto* state = static_cast<State*>(*handle);
    if (op == AUDIO_DMX_NEXT_FRAME)
        return reader.next_frame(state, static_cast<AudioDmxInput*>(a), static_cast<AudioDmxOutput*>(b));
    if (op == AUDIO_DMX_SEEK)
        return reader.seek(state, static_cast<const AudioDmxSeek*>(a), static_cast<AudioDmxOutput*>(b));
    const int result = reader.close(state);
    *handle = nullptr;
    return result;
}

// The lossless and DSD readers' rows, over the shared state.
using LosslessReaderOps = DmxReaderOps<LosslessReaderState>;

// The entry of a lossless reader: its open is called only with a handle, an
// init with a path and an info (*handle cleared first), its next frame only
// with an output record and its seek only with a request; -3 otherwise.
int lossless_reader_entry(const LosslessReaderOps& reader, int op, void** handle, void* a, void* b);
// A failed open: what it made so far released by the reader's close; `result`.
int lossless_refuse(int (*close)(LosslessReaderState*), LosslessReaderState* state, int result);

// Milliseconds at the end of `frames`: exact and without overflowing where
// frames x 1000 would.
uint32_t lossless_time_ms(uint32_t frames, uint32_t rate);
// The seek target: milliseconds, relative to the current time unless absolute.
int64_t lossless_seek_target(const LosslessReaderState* state, const AudioDmxSeek* seek);
// AIFF and ALAC: a target beyond the duration in whole seconds (both rounded
// toward zero), compared unsigned, so that -1000 ms and less is beyond too.
bool lossless_beyond_in_seconds(int64_t target_ms, uint32_t duration_ms);
// WavPack, TTA and TAK: compared in milliseconds; negative targets pass.
bool lossless_beyond_in_ms(int64_t target_ms, uint32_t duration_ms);

// Next frame: the first `length` bytes of the output buffer handed out, with
// the time at the end of the frames done; 0.
int lossless_deliver(LosslessReaderState* state, int length, AudioDmxOutput* out);
// Next frame: `length` delivered bytes counted off the bytes left and into the
// frames done, then handed out (lossless_deliver). The stereo words of a
// stream mixed down stand for the source's channels.
int lossless_hand_out(LosslessReaderState* state, int length, AudioDmxOutput* out);

// Output bytes of the stream after its first `frame` frames; 0 at or past its end.
uint64_t lossless_bytes_after(const LosslessReaderState* state, uint64_t frame);
// A seek's answer: the stream's time as the output's time stamp, where there
// is an output record; 0.
int lossless_seek_answer(const LosslessReaderState* state, AudioDmxOutput* out);
// A seek that resumes at frame `frame` with `bytes_left` to come: the frames
// done, the time at the frame's whole second, then the answer.
int lossless_seek_done(LosslessReaderState* state, uint64_t frame, uint64_t bytes_left, AudioDmxOutput* out);
