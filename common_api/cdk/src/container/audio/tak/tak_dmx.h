// TAK reader behind the per-format demuxer interface: one TAK stream at a
// time, read through a descriptor of its own, its frames found by their
// headers and decoded into 24-bit samples in 32-bit words.
#pragma once

#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"

#include <cstdint>
#include <vector>

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_TAK_DMX(int op, void** handle, void* a, void* b);

extern int tak_fd;

// 0 "tBaK", -1 another file, -5 a bad descriptor or an empty file. The tags
// closing the file (APEv2, ID3v1 behind it) are *tag_size bytes.
int tak_check_format(int fd, int64_t* file_size, uint32_t* tag_size);
// 0 at the end-of-metadata block; -1 malformed or CRC mismatch, -2 end of
// file, -3 encoder too old, -4 no memory, -5 read or seek failure.
int tak_parse_metadata(int fd, TAK_CONTEXT* ctx);
// The frame number of a valid header at the start of the bytes, else -1;
// the header's fields go into the context unless `scratch`.
int tak_find_frame_header(TAK_CONTEXT* ctx, const uint8_t* bytes, size_t length, int scratch);
// Appends up to 1024 bytes read at the descriptor, never beyond the data end:
// 1024, -2 end of data, -4 no memory, -5 read failure.
int tak_read_more(int fd, std::vector<uint8_t>& buffer, size_t* length, int64_t data_end);
// Bytes of words delivered into `output` (frames until it is full), or a
// negative status; *last is 1 when the call ended at the end of the data.
int kq_tak_readsamples_32bit(int fd, TAK_CONTEXT* ctx, uint8_t* output, int capacity, int* last);
// Moves the descriptor to the header of the frame holding `target_sample`;
// the frame number reached, or a negative status.
int kq_tak_seek(int fd, TAK_CONTEXT* ctx, uint32_t frames_done, int64_t target_sample);
int kq_tak_seek_sequential(int fd, TAK_CONTEXT* ctx, int target_frame, int* end);
// The file size, 0 on failure (descriptor closed, context cleared).
int64_t kq_tak_open(const char* path);
void kq_tak_close();
