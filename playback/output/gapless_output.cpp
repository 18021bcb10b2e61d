#include "playback/output/gapless_output.h"

#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/pcm_process.h"
#include "playback/output/replaygain.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/base/thread_sched.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// The start of a track's output (what it guards: gapless_output.h).
pthread_mutex_t kq_gapless_play_sequence_mute_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> replaygain_process_status{0};

namespace {

constexpr int kNormalPriority = 5;
constexpr int kPlayFromOffset = 806;
constexpr double kNoTitleGain = -24601;
// ReplayGain is measured at up to this rate; faster streams are halved first.
constexpr unsigned int kHighestAnalysisRate = 192000;

pthread_t kq_gapless_buf_thread;
std::atomic<bool> thread_created{false};
std::atomic<int> kq_gapless_buf_thread_run_flag{0};
std::atomic<int> kq_gapless_buf_thread_priority{kNormalPriority};
// When the host refuses SCHED_RR the thread runs at normal priority and the
// priority changes are skipped quietly.
std::atomic<bool> sched_rr_granted{false};

// Written only by kq_gapless_set_marker_hooks, before the output thread starts.
kq_gapless_marker_hooks marker_hooks{};
std::atomic<kq_gapless_marker_observer> marker_observer{nullptr};
// 1 while the output thread rests because the pause flag is set.
std::atomic<int> output_held{0};

void observe_marker(const kq_gapless_pcm_chunk* chunk, int result)
{
    if (kq_gapless_marker_observer observer = marker_observer.load())
        observer(chunk->type, chunk->db_index, result);
}

// The output thread's note that it holds the mutex, a local of the thread
// function: a track's start marker takes the mutex and the track's first PCM
// or its end marker lets it go, entries later. A full clear of the queue lets
// it go too: a track stopped between its start and its first PCM brings
// neither, and a track move waiting on the mutex would wait for good (on the
// decode-process thread, for the very play that would end the wait).
struct play_sequence_hold {
    bool held = false;
    int clears = 0;  // the queue's clear count when the start marker was taken
};

void take_play_sequence(play_sequence_hold& hold, int clears)
{
    if (!hold.held) {
        kq_pthread_lock(&kq_gapless_play_sequence_mute_mutex);
        hold.held = true;
    }
    hold.clears = clears;
}

void release_play_sequence(play_sequence_hold& hold)
{
    if (hold.held) {
        KQ_ASSERT_HELD(kq_gapless_play_sequence_mute_mutex);
        hold.held = false;
        kq_pthread_unlock(&kq_gapless_play_sequence_mute_mutex);
    }
}

int64_t read_sample(const unsigned char* base, size_t index, bool wide)
{
    if (wide) {
        int32_t v;
        std::memcpy(&v, base + index * 4, 4);
        return v;
    }
    int16_t v;
    std::memcpy(&v, base + index * 2, 2);
    return v;
}

// Converts the chunk's frames to two channels of doubles on the 16-bit scale
// and feeds them to the analysis.
void analyse_chunk(const kq_gapless_pcm_chunk* chunk)
{
    const OMX_AUDIO_PARAM_PCMMODETYPE* info = chunk->pcm_info;
    int channels = static_cast<int>(info->nChannels);
    if (channels <= 0 || chunk->bytes_to_write <= 0)
        return;
    int bits = static_cast<int>(info->nBitPerSample);
    bool wide = bits >= 24;
    int shift = wide ? std::min(bits - 16, 31) : 0;
    size_t frame_bytes = static_cast<size_t>(channels) * (wide ? 4 : 2);
    size_t frames = static_cast<size_t>(chunk->bytes_to_write) / frame_bytes;
    bool halve = info->nSamplingRate > kHighestAnalysisRate;
    size_t count = halve ? frames / 2 : frames;
    if (count == 0)
        return;
    std::unique_ptr<double[]> left(new (std::nothrow) double[count]);
    std::unique_ptr<double[]> right(new (std::nothrow) double[count]);
    if (!left || !right)
        return;
    const auto* base = static_cast<const unsigned char*>(chunk->data) + chunk->write_offset;
    size_t second = channels >= 2 ? 1 : 0;  // a mono stream feeds both channels
    for (size_t i = 0; i < count; i++) {
        int64_t l, r;
        if (halve) {
            size_t a = 2 * i * channels, b = (2 * i + 1) * channels;
            l = (read_sample(base, a, wide) + read_sample(base, b, wide)) >> 1;
            r = (read_sample(base, a + second, wide) + read_sample(base, b + second, wide)) >> 1;
        } else {
            l = read_sample(base, i * channels, wide);
            r = read_sample(base, i * channels + second, wide);
        }
        left[i] = static_cast<double>(l >> shift);
        right[i] = static_cast<double>(r >> shift);
    }
    AnalyzeSamples(left.get(), right.get(), count, 2);
}

void handle_start_marker(kq_gapless_pcm_chunk* chunk, play_sequence_hold& hold, int clears)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    // Of two start markers in a row only the first is reported.
    if (kq_gapless_peek_head_type() == PCM_PLAYING_START)
        kq_gapless_remove_head_item();

    int result = chunk->result;
    int queued_result = result;
    if (result != 0 && result != kPlayFromOffset) {
        add_zero_padding_before_start.store(1);
        sync.replaygain_db_index.store(-1);
        replaygain_process_status.store(0);
        ai_audio_replaygain_volume_db.store(0);
    } else {
        take_play_sequence(hold, clears);
        result = 0;
        if (chunk->db_index == -1) {
            sync.replaygain_db_index.store(-1);
            ai_audio_replaygain_volume_db.store(0);
            replaygain_process_status.store(0);
        } else {
            sync.replaygain_db_index.store(chunk->db_index);
            float gain = 0;
            if (KQ_UPCALL(marker_hooks, ai_audio_get_ReplayGain, chunk->db_index, &gain) == 1) {
                replaygain_process_status.store(0);
                ai_audio_replaygain_volume_db.store(replaygain_volume_db_from_gain(gain));
            } else {
                ai_audio_replaygain_volume_db.store(0);
                replaygain_process_status.store(1);
            }
        }
    }

    // A failed open while the previous track still plays: let it run out quietly.
    if (kq_gapless_snd_drv_check_state() == SND_PCM_STATE_RUNNING && result != 0)
        kq_gapless_apply_dma_stop_noise_patch(0);

    observe_marker(chunk, queued_result);
    KQ_UPCALL(marker_hooks, audio_dec_process_play_done, result);
    audio_dec_process_command_play_locked.store(0);
    KQ_UPCALL(marker_hooks, audio_dec_process_give_command_gate);
}

void handle_end_marker(kq_gapless_pcm_chunk* chunk, play_sequence_hold& hold)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    if (chunk->result == 0 && replaygain_process_status.load() == 2 && chunk->db_index != -1 &&
        chunk->db_index == sync.replaygain_db_index.load()) {
        double gain = GetTitleGain();
        if (gain != kNoTitleGain)
            KQ_UPCALL(marker_hooks, ai_audio_set_ReplayGain, chunk->db_index, static_cast<float>(gain));
    }
    sync.replaygain_db_index.store(-1);
    replaygain_process_status.store(0);
    release_play_sequence(hold);

    // Without a next track behind it, the device runs out into silence and mutes.
    if (kq_gapless_peek_head_type() != PCM_PLAYING_START)
        kq_gapless_apply_dma_stop_noise_patch(0);
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(0);
    observe_marker(chunk, chunk->result);
}

// `clears`: the queue's clear count when the chunk was taken.
void handle_pcm(kq_gapless_pcm_chunk* chunk, play_sequence_hold& hold, int clears)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    bool native = chunk->native_dsd_mode != 0 || chunk->native_dsd_flag != 0;
    // A damaged chunk plays only what its buffer holds.
    if (chunk->write_offset < 0 || chunk->write_offset > chunk->length)
        chunk->write_offset = 0;
    chunk->bytes_to_write = std::max(0, std::min(chunk->bytes_to_write, chunk->length - chunk->write_offset));

    if (replaygain_process_status.load() > 0 && chunk->data != nullptr && chunk->pcm_info != nullptr) {
        if (native) {
            replaygain_process_status.store(0);
        } else {
            if (replaygain_process_status.load() == 1) {
                unsigned int rate = chunk->pcm_info->nSamplingRate;
                if (rate > kHighestAnalysisRate)
                    rate /= 2;
                replaygain_process_status.store(InitGainAnalysis(static_cast<long>(rate)) == 1 ? 2 : 0);
            }
            if (replaygain_process_status.load() == 2)
                analyse_chunk(chunk);
        }
    }

    chunk->optical_output = KQ_UPCALL(kq_gapless_dac, SCN_DEV_get_output_state) == 2 ? 1 : 0;
    // A full clear (a stop, a seek) since the take discarded this chunk with
    // the queue, however long the output took to come here: it configures,
    // starts and unmutes nothing, and its writes check again with the device
    // held.
    if (kq_gapless_clear_count() != clears)
        return;
    kq_gapless_snd_drv_reset_pcm_info(chunk);
    if (chunk->data == nullptr || chunk->length <= 0)
        return;
    // The next chunk tries the configuration again.
    if (sync.init_normally.load() == 0)
        return;

    if (add_zero_padding_before_start.load() != 0) {
        kq_gapless_snd_drv_write_zero_padding_taken(clears);
        // A clear during the silence leaves it due for the next start.
        if (kq_gapless_clear_count() != clears)
            return;
        add_zero_padding_before_start.store(0);
        if (sync.keep_muted.load() == 0 && KQ_UPCALL(kq_gapless_dac, HAL_Get_Digital_Mute) == 1)
            kq_gapless_snd_drv_set_mute_off(1);
    }
    sync.reconfigured.store(0);
    release_play_sequence(hold);

    unsigned char* from = static_cast<unsigned char*>(chunk->data) + chunk->write_offset;
    if (!native) {
        int factor = kq_gapless_preprocess_pcm_data_to_write(
            KQ_GAPLESS_PCM_INFO.pcm.nSamplingRate, static_cast<int>(KQ_GAPLESS_PCM_INFO.pcm.nBitPerSample), from,
            static_cast<unsigned int>(chunk->bytes_to_write));
        // The reduced frames lie at the start of the processed bytes, where the
        // write begins: the offset stays.
        if (factor > 1) {
            chunk->length /= factor;
            chunk->bytes_to_write /= factor;
        }
    }

    int64_t play_time = chunk->timestamp_ms - KQ_GAPLESS_GET_ALSA_BUFFERED_TIME();
    if (play_time < 0)
        play_time = 0;
    // A chunk taken while a pause was being set, or cleared since, is not played.
    if (kq_gapless_get_pause_flag() != 0 || kq_gapless_clear_count() != clears)
        return;
    KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(play_time);
    KQ_UPCALL(marker_hooks, audio_dec_process_output_played,
              static_cast<int>(std::min<int64_t>(play_time, INT32_MAX)));
    kq_gapless_snd_drv_write_taken(from, chunk->bytes_to_write, clears);
}

void* output_thread(void*)
{
    play_sequence_hold hold;
    while (kq_gapless_buf_thread_run_flag.load() != 0) {
        if (hold.held && kq_gapless_clear_count() != hold.clears)
            release_play_sequence(hold);
        // Cleared before the flag is read: a hold set after that read waits for the next round.
        output_held.store(0);
        if (kq_gapless_get_pause_flag() != 0) {
            output_held.store(1);
            kq_gapless_wait_for_consumer_work(1, kq_gapless_buf_thread_run_flag);
            continue;
        }
        if (KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0) {
            // Here the output waits for the producer: the next entry or a pause ends the wait.
            kq_gapless_wait_for_consumer_work(0, kq_gapless_buf_thread_run_flag);
            continue;
        }
        kq_gapless_queue_entry* entry = kq_gapless_take_head_item();
        if (entry == nullptr)
            continue;
        // Noted at the take, under the queue's lock: a clear after the take
        // never goes unseen, and one before it is not held against the entry.
        const int clears = entry->clears_at_take;
        kq_gapless_pcm_chunk* chunk = entry->chunk;
        if (chunk != nullptr) {
            switch (chunk->type) {
            case PCM_PLAYING_START:
                handle_start_marker(chunk, hold, clears);
                break;
            case PCM_PLAYING_END:
                handle_end_marker(chunk, hold);
                break;
            default:
                handle_pcm(chunk, hold, clears);
                break;
            }
        }
        kq_gapless_free_queue_entry(entry);
        if (KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME() <= kq_gapless_queue_threshold())
            kq_gapless_signal_producer();
    }
    // Never left locked behind a stopped thread.
    output_held.store(0);
    release_play_sequence(hold);
    return nullptr;
}

void stop_thread()
{
    if (!thread_created.load())
        return;
    kq_gapless_buf_thread_run_flag.store(0);
    kq_gapless_wake_consumer();
    pthread_join(kq_gapless_buf_thread, nullptr);
    thread_created.store(false);
}

int start_thread()
{
    stop_thread();
    // Set before the thread exists, so that a stop right after the start is not lost.
    kq_gapless_buf_thread_run_flag.store(1);
    int err = pthread_create(&kq_gapless_buf_thread, nullptr, output_thread, nullptr);
    if (err != 0) {
        kq_gapless_buf_thread_run_flag.store(0);
        MEDIA_NOTE("cannot create the output thread (%s): no sound output\n", std::strerror(err));
        return -1;
    }
    thread_created.store(true);
    pthread_setname_np(kq_gapless_buf_thread, "kq_gapless_buf");
    kq_gapless_buf_thread_priority.store(kNormalPriority);
    sched_rr_granted.store(kq_sched_set_rr(kq_gapless_buf_thread, kNormalPriority, "kq_gapless_buf_thread") == 0);
    return 0;
}

void set_default_format()
{
    kq_gapless_pcm_info& info = KQ_GAPLESS_PCM_INFO;
    // Field by field: other threads read the native-DSD mode while this runs
    // (at start-up the scenario thread handles the headphone's report).
    info.pcm = OMX_AUDIO_PARAM_PCMMODETYPE{};
    info.output_mode = 0;
    info.dsd_to_pcm = 0;
    info.native_dsd_mode = 0;
    info.reserved = 0;
    info.pcm.nSize = sizeof info.pcm;
    info.pcm.nVersion.s.nVersionMajor = 1;
    info.pcm.nVersion.s.nVersionMinor = 1;
    info.pcm.nChannels = 2;
    info.pcm.eNumData = OMX_NumericalDataSigned;
    info.pcm.eEndian = OMX_EndianLittle;
    info.pcm.bInterleaved = OMX_TRUE;
    info.pcm.nBitPerSample = 16;
    info.pcm.nSamplingRate = 44100;
    info.pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
    info.pcm.eChannelMapping[0] = OMX_AUDIO_ChannelLF;
    info.pcm.eChannelMapping[1] = OMX_AUDIO_ChannelRF;
    KQ_GAPLESS_PCM_INFO_OLD = info;
}

}  // namespace

int KQ_GAPLESS_INIT(void)
{
    kq_gapless_alsa_sync_info& sync = KQ_GAPLESS_ALSA_SYNC_INFO;
    sync.replaygain_db_index.store(-1);
    sync.can_pause.store(0);
    sync.init_normally.store(0);
    sync.muted_by_engine.store(0);
    sync.keep_muted.store(0);
    sync.reconfigured.store(0);
    sync.start_threshold.store(0);

    int err = kq_gapless_snd_drv_open(1);
    if (err != 0) {
        kq_gapless_snd_drv_close();
        return err;
    }
    set_default_format();
    err = kq_gapless_snd_drv_set_config(0);
    if (err != 0) {
        MEDIA_NOTE("cannot configure the sound device (%d): no sound output\n", err);
        KQ_GAPLESS_UNINIT();
        return err;
    }
    sync.init_normally.store(1);
    kq_gapless_queue_open();
    if (start_thread() != 0) {
        KQ_GAPLESS_UNINIT();
        return -1;
    }
    return 0;
}

int KQ_GAPLESS_UNINIT(void)
{
    stop_thread();
    kq_gapless_queue_close();
    kq_gapless_snd_drv_close();
    return 0;
}

int kq_gapless_output_is_held(void)
{
    return output_held.load();
}

void kq_gapless_set_marker_hooks(const kq_gapless_marker_hooks& hooks)
{
    marker_hooks = hooks;
}

void kq_gapless_set_marker_observer(kq_gapless_marker_observer observer)
{
    marker_observer.store(observer);
}

int KQ_GAPLESS_CHANGE_THREAD_PRIORITY(int priority)
{
    if (!thread_created.load() || kq_gapless_buf_thread_run_flag.load() == 0)
        return priority;
    int current = kq_gapless_buf_thread_priority.load();
    if (priority == current)
        return current;
    if (!sched_rr_granted.load()) {
        kq_gapless_buf_thread_priority.store(priority);
        return 0;
    }
    int result = kq_sched_change_rr(kq_gapless_buf_thread, priority);
    if (result == 0)
        kq_gapless_buf_thread_priority.store(priority);
    return result;
}
