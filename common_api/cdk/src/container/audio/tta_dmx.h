// TTA reader behind the per-format demuxer interface: one TTA1 stream at a
// time, decoded by the TTA decoder and handed out as 24-bit samples in 32-bit
// words (three to six channels mixed down to stereo).
#pragma once

#include <cstdint>

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_TTA_DMX(int op, void** handle, void* a, void* b);

// The open stream's properties; cleared at every open, failed open and close.
struct TtaInfo {
    uint32_t channels;
    uint32_t bits;
    uint32_t bytes_per_sample;
    uint32_t sample_rate;
    uint32_t frame_size;  // bytes of one decoded source frame
    uint32_t samples;     // frames per channel
    uint32_t bit_rate;
    uint32_t duration;    // ms
    uint32_t file_size;
};
extern TtaInfo TTA_INFO;

// 1 when the stream is open and TTA_INFO filled, 0 otherwise (nothing left open).
int kq_tta_open(const char* path, uint32_t id3_length);
// Output bytes written for a request in bytes of source samples; *last is 1
// when the decoder reported the end of the stream during the call.
int kq_tta_readsamples_32bit(uint8_t* output, int request, int* last);
// The position reached in ms; false (decoder where it was) when the seek failed.
bool kq_tta_seek(uint64_t target_ms, uint32_t* position_ms);
void kq_tta_close();
