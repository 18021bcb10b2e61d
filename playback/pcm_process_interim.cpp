// Interim chunk processing: PCM passes unchanged, no silence is cut and the
// meter shows nothing; the silence-deletion setting is kept, as the queue's
// threshold depends on it.
#include "playback/pcm_process.h"

#include "system/interim_calls.h"

#include <atomic>

namespace {

std::atomic<int> use_silence_deletion{1};

}  // namespace

int kq_gapless_preprocess_pcm_data_to_write(unsigned int rate, int bits_per_sample, void* data, unsigned int bytes)
{
    if (data == nullptr || bytes == 0)
        return -1;
    return 1;
}

int kq_gapless_get_use_silence_deletion(void)
{
    return use_silence_deletion.load(std::memory_order_relaxed);
}

int kq_gapless_set_use_silence_deletion(int use)
{
    use_silence_deletion.store(use, std::memory_order_relaxed);
    return use;
}

void kq_gapless_delete_silent_pcm_data_from_end(int codec_index)
{
    interim_call("kq_gapless_delete_silent_pcm_data_from_end", "%d", codec_index);
}

int kq_gapless_delete_silent_pcm_data_from_start(int bits_per_sample, void* data, int bytes, int duration_ms,
                                                int codec_index)
{
    interim_call("kq_gapless_delete_silent_pcm_data_from_start", "%d, %d, %d, %d", bits_per_sample, bytes,
                 duration_ms, codec_index);
    return 0;
}

void kq_gapless_get_volume_level_meter(int row, int* left, int* left_shown, int* right, int* right_shown)
{
    for (int* out : {left, left_shown, right, right_shown})
        if (out != nullptr)
            *out = 0;
}
