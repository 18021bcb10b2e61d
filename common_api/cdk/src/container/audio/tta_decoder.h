// TTA1 (True Audio) stream decoder: one module-wide instance that reads
// through its user's callbacks and writes PCM in the stream's own width
// (1, 2 or 3 bytes per sample, little-endian, channels interleaved).
#pragma once

#include <cstdint>

struct tta_io_callbacks {
    // Bytes read into the buffer; 0 is a read failure.
    uint32_t (*read)(tta_io_callbacks* io, uint8_t* buffer, uint32_t size);
    uint32_t (*write)(tta_io_callbacks* io, uint8_t* buffer, uint32_t size);  // not used
    // The new absolute position; negative is a failure.
    int64_t (*seek)(tta_io_callbacks* io, int64_t position);
};

struct tta_stream_info {
    uint32_t format;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t samples;
};

// Called after every completed frame: bit rate of the frame (kbit/s), frames
// completed, frame count.
using tta_progress_callback = void (*)(uint32_t rate, uint32_t frame, uint32_t frames);

// Error codes of tta_decoder_get_error.
enum {
    TTA_NO_ERROR = 0,
    TTA_NOT_INITIALISED = 1,
    TTA_FORMAT_ERROR = 3,
    TTA_FILE_ERROR = 4,
    TTA_READ_ERROR = 5,
    TTA_SEEK_ERROR = 7,
    TTA_MEMORY_ERROR = 8,
    TTA_PASSWORD_ERROR = 9,
};

void tta_decoder_new(tta_io_callbacks* io);
int tta_decoder_init_get_info(tta_stream_info* info);
// Sample frames written; 0 once the stream has no more; -1 on failure. The
// buffer must hold `size` rounded up to whole sample frames.
int tta_decoder_process_stream(uint8_t* output, uint32_t size, tta_progress_callback progress);
int tta_decoder_set_position(uint32_t seconds, uint32_t* new_position);
int tta_decoder_get_error();
void tta_decoder_done();
