// Chunk processing before output and the silence cuts at track joins.
#include "playback/output/pcm_process.h"

#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/vexaura.h"
#include "playback/output/vexaura_dsp.h"
#include "system/base/owned.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

// Prepares decoded stereo PCM for the device and drops silence where one track meets the next. For
// output, a chunk is metered, averaged down if its rate is above the ceiling, then either
// balance-trimmed or run through the equaliser and DSP, all in its own buffer; the returned factor
// tells the caller how far the data shrank. For joins, the trailing cut works backwards on the
// queue's tail and then arms the leading cut, which measures the next track's buffers before they
// are queued. The meter values, the leading-cut total and the on/off setting are atomics shared
// between calls.
std::atomic<int> volume_level_meter[2] = {{0}, {0}};
// Levels shown at the previous meter call, on the 0 to 20 scale; they carry the falling display
// from one call to the next.
std::atomic<int> last_left{0};
std::atomic<int> last_right{0};

// 1, then 32767 x -38 dB, -36 dB, ... -2 dB rounded.
const int level_meter_pcm_data_16[2][20] = {
    {1, 413, 519, 654, 823, 1036, 1304, 1642, 2067, 2603, 3277, 4125, 5193, 6538, 8231, 10362, 13045, 16422, 20675,
     26028},
    {1, 413, 519, 654, 823, 1036, 1304, 1642, 2067, 2603, 3277, 4125, 5193, 6538, 8231, 10362, 13045, 16422, 20675,
     26028},
};

namespace {

// Only the value 1 enables the trailing cut; with anything else that cut returns before it arms
// the leading one.
std::atomic<int> kq_gapless_setting_to_use_silence_deletion{1};
// Leading silence already dropped from the starting track (sink's buffer thread).
std::atomic<unsigned int> removed_pcm_duration_ms{0};

// Rates above this are averaged down before output; a rate equal to it passes unchanged.
constexpr unsigned int kHighestOutputRate = 192000;
// Vexaura_Process16 takes an int16 count.
constexpr int kMaxDspSlice = 32767;
// Samples within this range count as silence (lossy codecs).
constexpr int kSilentRange = 1152;
// Leading and trailing cuts stop after about this much silence per track.
constexpr unsigned int kMaxCutMs = 500;

template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Asks for at least one element, because malloc(0) may return null and callers treat null as out
// of memory. Elements are uninitialised.
template <typename T>
Buffer<T> allocate(size_t count)
{
    return Buffer<T>(static_cast<T*>(std::malloc(std::max<size_t>(count, 1) * sizeof(T))));
}

// Bytes of one stereo frame: two int16 up to 16 bits, two int32 above. A 24-bit sample therefore
// takes four bytes, not three.
int frame_bytes(int bits_per_sample)
{
    return bits_per_sample <= 16 ? 4 : 8;
}

// Uses ~v for negatives so that the lowest value has a result: -32768 gives 32767 and INT32_MIN
// gives 2147483647, where negation would overflow. The price is one unit, as -1 gives 0.
unsigned int magnitude(int32_t v)
{
    return v >= 0 ? static_cast<unsigned int>(v) : static_cast<unsigned int>(~v);
}

// Averages magnitudes over a sparse set of frames instead of the whole chunk. Empty or null input
// leaves the outputs untouched, and either output may be null. With a channel count other than 2,
// both outputs get the first channel's average.
template <typename Sample, typename Sum>
void energy(const Sample* data, int frames, int channels, int* first, int* second)
{
    if (frames <= 0 || data == nullptr)
        return;
    // Above 10 frames this picks between 10 and 19 of them: 1000 frames give step 100 and 10
    // values, 19 frames give step 1 and 19 values. So few values keep the 32-bit sum of 16-bit
    // samples far from overflow.
    int step = frames > 10 ? frames / 10 : 1;
    Sum left = 0, right = 0, count = 0;
    int stride = channels == 2 ? 2 : std::max(channels, 1);
    for (int i = 0; i < frames; i += step) {
        left += magnitude(data[static_cast<size_t>(i) * stride]);
        if (channels == 2)
            right += magnitude(data[static_cast<size_t>(i) * 2 + 1]);
        ++count;
    }
    int a = static_cast<int>(left / count);
    if (first != nullptr)
        *first = a;
    if (second != nullptr)
        *second = channels == 2 ? static_cast<int>(right / count) : a;
}

// Balance trim on one channel: (sample x coefficient) >> shift.
void trim_channel(void* data, int bits, unsigned int frames, int channel, int coef, int shift)
{
    if (bits <= 16) {
        int16_t* s = static_cast<int16_t*>(data);
        for (unsigned int i = 0; i < frames; ++i) {
            int16_t& v = s[static_cast<size_t>(i) * 2 + channel];
            v = static_cast<int16_t>((static_cast<int32_t>(v) * coef) >> shift);
        }
    } else {
        int32_t* s = static_cast<int32_t*>(data);
        for (unsigned int i = 0; i < frames; ++i) {
            int32_t& v = s[static_cast<size_t>(i) * 2 + channel];
            v = static_cast<int32_t>((static_cast<int64_t>(v) * coef) >> shift);
        }
    }
}

// Keeps the top 16 bits of a sample that sits in the low bits of its int32: at 24 bits, 0x123456
// >> 8 gives 0x1234.
int16_t to_working(const void* data, int bits, size_t sample)
{
    if (bits <= 16)
        return static_cast<const int16_t*>(data)[sample];
    return static_cast<int16_t>(static_cast<const int32_t*>(data)[sample] >> (bits - 16));
}

// Inverse of to_working, with the lower bits left zero. The shift is done on an unsigned value so
// that negative samples are not left-shifted as signed.
void from_working(void* data, int bits, size_t sample, int16_t value)
{
    if (bits <= 16)
        static_cast<int16_t*>(data)[sample] = value;
    else
        static_cast<int32_t*>(data)[sample] =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) << (bits - 16));
}

// The effect path on n frames (already decimated by d): equaliser and DSP in
// 16-bit working buffers at the effect rate, balance, held back up to n frames.
int process_effects(void* data, int bits, unsigned int n, int d, int coef, int shift)
{
    Buffer<int16_t> left = allocate<int16_t>(n);
    Buffer<int16_t> right = allocate<int16_t>(n);
    if (!left || !right)
        return -1;
    // The dividend counts from the chunk's original rate, so the reduction already made is divided
    // out: dividend 8 after d = 2 leaves k = 4 frames per working value.
    int k = vexaura_GetEQFrequencyDividend() / d;
    // A dividend below the decimation factor (no format set up yet) leaves
    // nothing more to reduce.
    if (k < 1)
        k = 1;
    // Read once per chunk, so that a change from another thread cannot alter the attenuation
    // halfway through it.
    const int shift_left = gEQVolCompensatorLeft.load(std::memory_order_relaxed);
    const int shift_right = gEQVolCompensatorRight.load(std::memory_order_relaxed);
    unsigned int m = n / static_cast<unsigned int>(k);
    if (k < 2) {
        for (unsigned int i = 0; i < m; ++i) {
            left[i] = static_cast<int16_t>(to_working(data, bits, size_t{i} * 2) >> shift_left);
            right[i] = static_cast<int16_t>(to_working(data, bits, size_t{i} * 2 + 1) >> shift_right);
        }
    } else {
        // The last n mod k frames form one more working value, so that every
        // frame of the chunk goes through the same path.
        unsigned int values = m + (n % static_cast<unsigned int>(k) != 0 ? 1 : 0);
        for (unsigned int i = 0; i < values; ++i) {
            unsigned int first = i * static_cast<unsigned int>(k);
            // The last group may be short, and its sum is divided by its real size. With n = 10
            // and k = 4 the groups hold 4, 4 and 2 frames, giving 3 working values.
            unsigned int count = std::min<unsigned int>(static_cast<unsigned int>(k), n - first);
            int sum_left = 0, sum_right = 0;
            for (unsigned int j = first; j < first + count; ++j) {
                int16_t l = static_cast<int16_t>(to_working(data, bits, size_t{j} * 2) >> shift_left);
                int16_t r = static_cast<int16_t>(to_working(data, bits, size_t{j} * 2 + 1) >> shift_right);
                // The low-pass filter sees each frame in order before the averaging, which would
                // otherwise fold high frequencies into the result.
                vexaura_LPFOut(&l, &r);
                sum_left += l;
                sum_right += r;
            }
            left[i] = static_cast<int16_t>(sum_left / static_cast<int>(count));
            right[i] = static_cast<int16_t>(sum_right / static_cast<int>(count));
        }
        m = values;
    }
    soc_audio_eq_filtering(left.get(), static_cast<int>(m), 0);
    soc_audio_eq_filtering(right.get(), static_cast<int>(m), 1);
    // Slices follow one another through the same call: 40000 values go as 32767 and then 7233, so
    // the count fits its int16 parameter.
    for (unsigned int at = 0; at < m; at += kMaxDspSlice) {
        unsigned int slice = std::min<unsigned int>(kMaxDspSlice, m - at);
        Vexaura_Process16(left.get() + at, right.get() + at, static_cast<int16_t>(slice));
    }
    // The same channel as without effects: the factory correction stays on
    // its side whatever the preset.
    if (coef != 0) {
        int16_t* side = coef > 0 ? left.get() : right.get();
        int c = coef > 0 ? coef : -coef;
        for (unsigned int i = 0; i < m; ++i)
            side[i] = static_cast<int16_t>((static_cast<int32_t>(side[i]) * c) >> shift);
    }
    // Each working value is repeated over the k frames it came from, so the chunk keeps its
    // length. The minimum stops a short last group from writing past the end: 3 values x 4 is 12,
    // but only 10 frames exist.
    unsigned int rewritten = std::min<unsigned int>(n, m * static_cast<unsigned int>(k));
    for (unsigned int j = 0; j < rewritten; ++j) {
        from_working(data, bits, size_t{j} * 2, left[j / static_cast<unsigned int>(k)]);
        from_working(data, bits, size_t{j} * 2 + 1, right[j / static_cast<unsigned int>(k)]);
    }
    return 0;
}

// Lossless formats, whose digital silence decodes to exact zeros. Codecs not listed here are
// judged with the wider tolerance instead.
bool exact_zero_codec(int codec_index)
{
    switch (codec_index) {
    case 11:  // FLAC
    case 15:  // Monkey's Audio
    case 16:  // WAV PCM
    case 24:  // DSD and SACD
    case 25:  // AIFF
    case 26:  // ALAC
    case 27:  // TTA
    case 28:  // TAK
    case 29:  // WavPack
        return true;
    default:
        return false;
    }
}

// Both channels must lie within the range; with range 0 only a pair of exact zeros passes.
bool silent_frame(const void* data, int bits, size_t frame, int range)
{
    int64_t l, r;
    if (bits <= 16) {
        l = static_cast<const int16_t*>(data)[frame * 2];
        r = static_cast<const int16_t*>(data)[frame * 2 + 1];
    } else {
        l = static_cast<const int32_t*>(data)[frame * 2];
        r = static_cast<const int32_t*>(data)[frame * 2 + 1];
    }
    return l >= -range && l <= range && r >= -range && r <= range;
}

// Silent bytes at the start (or end) of the buffer's whole frames; in
// exact-zero mode a run that is not the whole buffer keeps one zero frame
// next to the music.
int silent_bytes(const void* data, int bits, int bytes, bool from_end, bool exact_zero)
{
    const int fb = frame_bytes(bits);
    const int frames = bytes / fb;
    const int range = exact_zero ? 0 : kSilentRange;
    int run = 0;
    while (run < frames && silent_frame(data, bits, static_cast<size_t>(from_end ? frames - 1 - run : run), range))
        ++run;
    if (exact_zero && run > 0 && run < frames)
        --run;
    // A wholly silent buffer returns its full byte count, including a trailing partial frame, so
    // callers can recognise it by comparing with bytes.
    return run == frames ? bytes : run * fb;
}

// Flag and total are reset together, so that the next track's leading cut starts counting from 0.
void end_leading_mode()
{
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    removed_pcm_duration_ms.store(0, std::memory_order_relaxed);
}

}  // namespace

// The sum type differs by sample width: 32 bits are enough for the few 16-bit values, while the
// 32-bit variant needs 64.
void GetEnergyofVolume(const int16_t* data, int frames, int channels, int* first, int* second)
{
    energy<int16_t, uint32_t>(data, frames, channels, first, second);
}

void GetEnergyofVolume32(const int32_t* data, int frames, int channels, int* first, int* second)
{
    energy<int32_t, uint64_t>(data, frames, channels, first, second);
}

// Averages each group of d frames into one, in place, and returns d; each channel keeps its side.
// Up to d - 1 leftover frames are dropped, and info->frames is not updated, so the caller divides
// its own count. It returns -1 on bad input or failed allocation, with the data still unchanged.
int kq_gapless_downsampling_and_lrswap(kq_gapless_downsampling_info* info)
{
    if (info == nullptr || info->data == nullptr || info->frames < 0)
        return -1;
    // Starts at 2, so a call at least halves the frames, whatever the rate. With a 192000 limit,
    // 384000 gives 2, while 705600 passes 352800 and 235200 before 176400 fits, giving 4.
    unsigned int d = 2;
    while (info->rate / d > info->max_rate)
        ++d;
    const unsigned int out = static_cast<unsigned int>(info->frames) / d;
    if (info->bits_per_sample <= 16) {
        Buffer<int16_t> l = allocate<int16_t>(out), r = allocate<int16_t>(out);
        if (!l || !r)
            return -1;
        const int16_t* in = static_cast<const int16_t*>(info->data);
        for (unsigned int i = 0; i < out; ++i) {
            int sl = 0, sr = 0;
            for (unsigned int j = i * d; j < i * d + d; ++j) {
                sl += in[size_t{j} * 2];
                sr += in[size_t{j} * 2 + 1];
            }
            l[i] = static_cast<int16_t>(sl / static_cast<int>(d));
            r[i] = static_cast<int16_t>(sr / static_cast<int>(d));
        }
        int16_t* o = static_cast<int16_t*>(info->data);
        for (unsigned int i = 0; i < out; ++i) {
            o[size_t{i} * 2] = l[i];
            o[size_t{i} * 2 + 1] = r[i];
        }
    } else {
        Buffer<int32_t> l = allocate<int32_t>(out), r = allocate<int32_t>(out);
        if (!l || !r)
            return -1;
        const int32_t* in = static_cast<const int32_t*>(info->data);
        for (unsigned int i = 0; i < out; ++i) {
            // 64-bit sums, because two full-scale 32-bit samples already exceed an int.
            int64_t sl = 0, sr = 0;
            for (unsigned int j = i * d; j < i * d + d; ++j) {
                sl += in[size_t{j} * 2];
                sr += in[size_t{j} * 2 + 1];
            }
            l[i] = static_cast<int32_t>(sl / static_cast<int64_t>(d));
            r[i] = static_cast<int32_t>(sr / static_cast<int64_t>(d));
        }
        int32_t* o = static_cast<int32_t*>(info->data);
        for (unsigned int i = 0; i < out; ++i) {
            o[size_t{i} * 2] = l[i];
            o[size_t{i} * 2 + 1] = r[i];
        }
    }
    return static_cast<int>(d);
}

// Returns the decimation factor, 1 when the rate was kept, or -1 on failure. The result occupies
// the front of the same buffer: 8000 bytes of 32-bit stereo at 384000 are 1000 frames, and with
// factor 2 only the first 500 are valid afterwards.
int kq_gapless_preprocess_pcm_data_to_write(unsigned int rate, int bits_per_sample, void* data, unsigned int bytes)
{
    if (data == nullptr || bytes == 0)
        return -1;
    const int fb = frame_bytes(bits_per_sample);
    const int coef = setting_GetVolumeAdjustCoef();
    const int shift = setting_GetSystemFactoryVolumeDivBit();
    // Either an active effect or a non-flat equaliser sends the chunk down the 16-bit working
    // path; otherwise samples keep their full width.
    const bool effects = Vexaura_IsAnyActivated() != 0 || vexaura_IsEQNormal() == 0;
    unsigned int n = bytes / static_cast<unsigned int>(fb);
    int left = 0, right = 0;
    if (n > 0) {
        int frames = static_cast<int>(std::min<unsigned int>(n, std::numeric_limits<int>::max()));
        if (bits_per_sample <= 16)
            GetEnergyofVolume(static_cast<const int16_t*>(data), frames, 2, &left, &right);
        else
            GetEnergyofVolume32(static_cast<const int32_t*>(data), frames, 2, &left, &right);
        // Metered before decimation, effects and balance, so the meter shows the level as decoded.
        volume_level_meter[0].store(left, std::memory_order_relaxed);
        volume_level_meter[1].store(right, std::memory_order_relaxed);
    }
    int d = 1;
    if (rate > kHighestOutputRate) {
        kq_gapless_downsampling_info info{0, bits_per_sample, static_cast<int>(n), kHighestOutputRate, rate, data};
        d = kq_gapless_downsampling_and_lrswap(&info);
        if (d < 0)
            return -1;
        n /= static_cast<unsigned int>(d);
    }
    // The sign of the coefficient selects the side: positive trims left, negative trims right by
    // its absolute value, and 0 leaves both alone. process_effects applies the same rule itself,
    // hence the early return here.
    if (!effects) {
        if (coef > 0)
            trim_channel(data, bits_per_sample, n, 0, coef, shift);
        else if (coef < 0)
            trim_channel(data, bits_per_sample, n, 1, -coef, shift);
        return d;
    }
    if (n > 0 && process_effects(data, bits_per_sample, n, d, coef, shift) < 0)
        return -1;
    return d;
}

// Turns the last measured averages into levels from 0 to 20. Each call also moves the shown
// levels, so the calling rate sets how fast they fall. Any output pointer may be null.
void kq_gapless_get_volume_level_meter(int row, int* left, int* left_shown, int* right, int* right_shown)
{
    const int* thresholds = level_meter_pcm_data_16[row == 1 ? 1 : 0];
    int values[2] = {volume_level_meter[0].load(std::memory_order_relaxed),
                     volume_level_meter[1].load(std::memory_order_relaxed)};
    int bits = KQ_GAPLESS_GET_CURRENT_PLAYING_BITPERSAMPLE();
    // Brings wider samples down to the 16-bit scale of the threshold table.
    int scale = bits > 24 ? 16 : bits > 16 ? 8 : 0;
    std::atomic<int>* last[2] = {&last_left, &last_right};
    int* level_out[2] = {left, right};
    int* shown_out[2] = {left_shown, right_shown};
    for (int ch = 0; ch < 2; ++ch) {
        int v = values[ch] >> scale;
        int level = 0;
        // The level is the number of thresholds reached: 1000 passes 1, 413, 519, 654 and 823,
        // giving 5. Zero gives 0, and 26028 or more gives 20.
        while (level < 20 && thresholds[level] <= v)
            ++level;
        int previous = last[ch]->load(std::memory_order_relaxed);
        // Rises at once but falls one step per call: after 12, a level of 5 is shown as 11, then
        // 10, and so on.
        int shown = level < previous ? previous - 1 : level;
        last[ch]->store(shown, std::memory_order_relaxed);
        if (level_out[ch] != nullptr)
            *level_out[ch] = level;
        if (shown_out[ch] != nullptr)
            *shown_out[ch] = shown;
    }
}

int kq_gapless_get_use_silence_deletion(void)
{
    return kq_gapless_setting_to_use_silence_deletion.load(std::memory_order_relaxed);
}

int kq_gapless_set_use_silence_deletion(int use)
{
    kq_gapless_setting_to_use_silence_deletion.store(use, std::memory_order_relaxed);
    return use;
}

// Has to run while the track's last PCM is still the queue's tail, since a marker there ends the
// cut at once. Wholly silent chunks are removed one by one; the first chunk with sound is only
// shortened.
void kq_gapless_delete_silent_pcm_data_from_end(int codec_index)
{
    if (kq_gapless_get_use_silence_deletion() != 1)
        return;
    const bool exact_zero = exact_zero_codec(codec_index);
    unsigned int removed = 0;
    // Each round works on the current tail with the queue locked: the output
    // thread unlinks what it takes under this lock and frees it without, so a
    // tail seen in an earlier round may be gone.
    for (;;) {
        KQ_GAPLESS_LOCK_QUEUE();
        kq_gapless_queue_entry* tail = kq_gapless_peek_tail_item_locked();
        // An entry already taken by the consumer is being played, so it is treated like an empty
        // queue.
        kq_gapless_pcm_chunk* chunk = tail != nullptr && tail->in_use.load() == 0 ? tail->chunk : nullptr;
        if (chunk == nullptr || chunk->type != PCM_PLAYING_DATA || chunk->data == nullptr || chunk->length <= 0 ||
            chunk->pcm_info == nullptr || chunk->bytes_to_write <= 0 || chunk->write_offset < 0 ||
            chunk->write_offset + chunk->bytes_to_write > chunk->length)
            break;
        // Cutting goes on only while more than this is queued: a device minimum of 200 ms leaves a
        // floor of 500 ms. The test comes before each removal, so the last chunk removed can take
        // the total below it.
        const int keep_ms = 700 - KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(chunk->pcm_info->nSamplingRate);
        if (KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME() <= keep_ms || removed >= kMaxCutMs)
            break;
        const int bits = static_cast<int>(chunk->pcm_info->nBitPerSample);
        const unsigned char* play = static_cast<const unsigned char*>(chunk->data) + chunk->write_offset;
        int silent = silent_bytes(play, bits, chunk->bytes_to_write, true, exact_zero);
        if (silent >= chunk->bytes_to_write) {
            // Read before the removal, after which the chunk must not be touched.
            int duration = chunk->duration_ms;
            if (kq_gapless_remove_tail_item_locked() == 0)
                break;
            removed += static_cast<unsigned int>(std::max(duration, 0));
            // Releases the lock between rounds. Every break leaves the loop with the lock still
            // held, and the unlock after the loop pairs with those.
            KQ_GAPLESS_UNLOCK_QUEUE();
            continue;
        }
        // The play range keeps its start (a leading cut of a short track may
        // have moved it) and loses its silent end.
        if (silent > 0)
            chunk->bytes_to_write -= silent;
        break;
    }
    KQ_GAPLESS_UNLOCK_QUEUE();
    // Arms the leading cut for the next track even when nothing was trimmed here.
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(1);
}

// Returns how many bytes the caller should skip at the front: 0 for none, bytes for the whole
// buffer. The mode stays on across wholly silent buffers and ends at the first one with sound.
int kq_gapless_delete_silent_pcm_data_from_start(int bits_per_sample, void* data, int bytes, int duration_ms,
                                                int codec_index)
{
    if (KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START() != 1)
        return 0;
    if (bytes <= 0 || data == nullptr) {
        if (removed_pcm_duration_ms.load(std::memory_order_relaxed) >= kMaxCutMs)
            end_leading_mode();
        return 0;
    }
    int count = silent_bytes(data, bits_per_sample, bytes, false, exact_zero_codec(codec_index));
    // With nothing queued, a partial cut is given up and the buffer plays from its first byte. A
    // wholly silent buffer is still dropped.
    if (count > 0 && count < bytes && KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0)
        count = 0;
    if (count == 0) {
        end_leading_mode();
        return 0;
    }
    unsigned int duration = static_cast<unsigned int>(std::max(duration_ms, 0));
    unsigned int removed = removed_pcm_duration_ms.load(std::memory_order_relaxed);
    if (count >= bytes)
        removed += duration;
    else
        removed += static_cast<unsigned int>(static_cast<double>(duration) * count / bytes);
    removed_pcm_duration_ms.store(removed, std::memory_order_relaxed);
    if (count < bytes) {
        end_leading_mode();
        return count;
    }
    // The limit is tested after the buffer is counted: with silent buffers of 100 ms, the fifth
    // reaches 500 and is still dropped, and the sixth plays.
    if (removed >= kMaxCutMs)
        end_leading_mode();
    return bytes;
}
