// Processing of each PCM chunk before output (level meter, rate reduction,
// effects, balance) and the cutting of silence at track joins.
#pragma once

// Processes a chunk in place before it is written; returns the decimation
// factor applied (1 when none), or -1 for no data or a failed allocation.
int kq_gapless_preprocess_pcm_data_to_write(unsigned int rate, int bits_per_sample, void* data, unsigned int bytes);

// The silence-deletion setting (1 at start-up); it also selects the queue's
// larger threshold.
int kq_gapless_get_use_silence_deletion(void);
int kq_gapless_set_use_silence_deletion(int use);

// Cuts the silence at the queue's tail at the end of a track.
void kq_gapless_delete_silent_pcm_data_from_end(int codec_index);
// Number of leading bytes of a new track's buffer that are silence to drop.
int kq_gapless_delete_silent_pcm_data_from_start(int bits_per_sample, void* data, int bytes, int duration_ms,
                                                int codec_index);
// The level meter (row 0 or 1): levels 0 to 20 and the values to show.
void kq_gapless_get_volume_level_meter(int row, int* left, int* left_shown, int* right, int* right_shown);
