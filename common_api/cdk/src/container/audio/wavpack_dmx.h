// WavPack reader behind the per-format demuxer interface.
#pragma once

#include <cstdint>

struct WavpackContext;

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_WAVPACK_DMX(int op, void** handle, void* a, void* b);

// The library context of the one open stream.
extern WavpackContext* g_wpc;

// Opens the library on a host path (a correction file beside it is used);
// null when the library refuses the file.
WavpackContext* kq_wavpack_open(const char* path, int64_t* file_size, int64_t* samples, int* bits, int* channels,
                                uint32_t* sample_rate, int* bit_rate);
// Output words for up to `budget` bytes (stereo words for sources of more than
// two channels); the bytes written, 0 at the end.
int kq_wavpack_readsamples_32bit(WavpackContext* wpc, int32_t* out, int budget);
// False when the library could not seek (its context is then unusable).
bool kq_wavpack_seek(WavpackContext* wpc, uint32_t sample);
void kq_wavpack_close(WavpackContext* wpc);

// A normalised sample as an output word of a stream of `bits` bits per sample.
int32_t kq_wavpack_word(float x, int bits);
