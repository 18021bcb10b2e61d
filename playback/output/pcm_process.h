// Processing of each PCM chunk before output (level meter, rate reduction,
// effects, balance) and the cutting of silence at track joins. Frames are
// interleaved stereo: two int16 samples (16 bits or less) or two int32 words
// (deeper; 24-bit audio sign-extended in the low 24 bits).
#pragma once

#include <atomic>
#include <cstdint>

// Processes a chunk in place before it is written; returns the decimation
// factor applied (1 when none), or -1 for no data or a failed allocation.
int kq_gapless_preprocess_pcm_data_to_write(unsigned int rate, int bits_per_sample, void* data, unsigned int bytes);

// Decimation of a chunk above the highest output rate, in place.
struct kq_gapless_downsampling_info {
    int swap;              // always 0
    int bits_per_sample;
    int frames;
    unsigned int max_rate;  // highest output rate (192000)
    unsigned int rate;      // input rate
    void* data;
};
// The factor d (output frames: frames / d), or -1 when a buffer cannot be
// allocated (data unchanged).
int kq_gapless_downsampling_and_lrswap(kq_gapless_downsampling_info* info);

// Level estimate over about 10 frames: mean magnitudes of the first and
// second channel (both the first channel's for other channel counts).
void GetEnergyofVolume(const int16_t* data, int frames, int channels, int* first, int* second);
void GetEnergyofVolume32(const int32_t* data, int frames, int channels, int* first, int* second);

// Left and right level of the last processed chunk, in its own sample scale.
extern std::atomic<int> volume_level_meter[2];
// Meter steps 1 to 20 on the 16-bit scale (both rows equal).
extern const int level_meter_pcm_data_16[2][20];
// The meter values shown last, 0 to 20.
extern std::atomic<int> last_left;
extern std::atomic<int> last_right;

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
