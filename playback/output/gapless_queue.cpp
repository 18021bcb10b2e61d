#include "playback/output/gapless_queue.h"

#include "omx/tsem.h"
#include "playback/output/alsa_output.h"
#include "playback/output/pcm_process.h"
#include "playback/output/vexaura.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"

#include <cstdlib>
#include <mutex>
#include <new>

std::atomic<int> audio_dec_process_command_play_locked{0};

namespace {

struct kq_gapless_pcm_buffer_queue {
    std::atomic<int> delete_leading_silence{0};
    std::atomic<int> pause{0};
    std::atomic<int> count{0};
    std::atomic<int> buffered_ms{0};
    std::atomic<int64_t> play_time_ms{0};
    // Full clears so far; written under the mutex.
    std::atomic<int> clears{0};
    // Guards the links (head, tail, the entries' links and taken marks) and
    // every change of the fields above; single fields are read without it.
    // Lives as long as the process, so that locking stays safe before the
    // output's start-up and after its shutdown.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // The consumer waits on it, with the mutex, for an entry, a change of the
    // pause flag or its stop.
    pthread_cond_t consumer_wake = PTHREAD_COND_INITIALIZER;
    kq_gapless_queue_entry* head = nullptr;
    kq_gapless_queue_entry* tail = nullptr;
    // A signal to the producer not yet consumed by its wait; guarded by the
    // producer semaphore's mutex, not by the queue's.
    bool signal_pending = false;
};

kq_gapless_pcm_buffer_queue KQ_GAPLESS_PCM_BUFFER_QUEUE;
std::atomic<int> queue_open{0};
std::atomic<kq_gapless_put_observer> put_observer{nullptr};
// Written only by kq_gapless_set_queue_hooks, before the queue is used.
kq_gapless_queue_hooks queue_hooks{};

// The producer waits on this semaphore's condition. A signal is kept as
// pending (in the queue's record) until a wait consumes it, so one sent
// between the producer's test and its wait still ends that wait. The
// semaphore is never destroyed: a producer may still be leaving its wait
// when the output shuts down.
tsem kq_gapless_thread_wait_semaphore;
std::once_flag semaphore_once;

tsem& wait_semaphore()
{
    std::call_once(semaphore_once, [] { tsem_init(&kq_gapless_thread_wait_semaphore, 0); });
    return kq_gapless_thread_wait_semaphore;
}

void free_chunk(kq_gapless_pcm_chunk* chunk)
{
    if (chunk == nullptr)
        return;
    std::free(chunk->data);
    std::free(chunk->pcm_info);
    std::free(chunk);
}

// Duration of the bytes still to play; unsigned 32-bit arithmetic as the
// device's own bookkeeping uses.
int chunk_duration(const kq_gapless_pcm_chunk* chunk)
{
    const OMX_AUDIO_PARAM_PCMMODETYPE* info = chunk->pcm_info;
    if (info == nullptr)
        return 0;
    uint32_t bytes = static_cast<uint32_t>(chunk->bytes_to_write);
    uint32_t rate = info->nSamplingRate;
    if (chunk->native_dsd_mode != 0 || chunk->native_dsd_flag != 0) {
        uint32_t divisor = rate * 8u;
        return divisor == 0 ? 0 : static_cast<int>((bytes * 1000u / divisor) >> 2);
    }
    uint32_t bytes_per_sample = info->nBitPerSample < 24 ? 2u : 4u;
    uint32_t divisor = bytes_per_sample * rate * info->nChannels;
    return divisor == 0 ? 0 : static_cast<int>(bytes * 1000u / divisor);
}

void send_signal(bool to_all)
{
    tsem& sem = wait_semaphore();
    kq_pthread_lock(&sem.mutex);
    KQ_GAPLESS_PCM_BUFFER_QUEUE.signal_pending = true;
    if (to_all)
        pthread_cond_broadcast(&sem.condition);
    else
        pthread_cond_signal(&sem.condition);
    kq_pthread_unlock(&sem.mutex);
}

// Appends an entry for the chunk; the new count, or 0.
int append(kq_gapless_pcm_chunk* chunk)
{
    if (chunk == nullptr || queue_open.load() == 0)
        return 0;
    auto* entry = new (std::nothrow) kq_gapless_queue_entry;
    if (entry == nullptr)
        return 0;
    entry->in_use.store(0);
    entry->chunk = chunk;
    entry->prev = nullptr;
    entry->next = nullptr;
    chunk->duration_ms = chunk_duration(chunk);

    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    // The consumer may free the chunk once the lock is given back.
    const int type = chunk->type;
    int count = 0;
    int buffered_ms = 0;
    {
        kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
        if (queue_open.load() == 0) {  // shut down meanwhile
            delete entry;
            return 0;
        }
        if (q.tail != nullptr) {
            q.tail->next = entry;
            entry->prev = q.tail;
        } else {
            q.head = entry;
        }
        q.tail = entry;
        q.count.fetch_add(1);
        q.buffered_ms.fetch_add(chunk->duration_ms);
        count = q.count.load();
        buffered_ms = q.buffered_ms.load();
    }
    pthread_cond_signal(&q.consumer_wake);
    if (kq_gapless_put_observer observer = put_observer.load())
        observer(type, buffered_ms);
    return count;
}

// Unlinks and frees the queue's entries; the caller holds the lock. True
// when a track-start marker was among them.
bool free_all_locked()
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    KQ_ASSERT_HELD(q.mutex);
    bool start_discarded = false;
    while (q.count.load() > 0 && q.tail != nullptr) {
        kq_gapless_queue_entry* entry = q.tail;
        q.tail = entry->prev;
        if (q.tail != nullptr)
            q.tail->next = nullptr;
        q.count.fetch_sub(1);
        if (entry->in_use.load() == 0) {
            if (entry->chunk != nullptr && entry->chunk->type == PCM_PLAYING_START)
                start_discarded = true;
            free_chunk(entry->chunk);
        }
        delete entry;
    }
    q.head = nullptr;
    q.tail = nullptr;
    q.count.store(0);
    q.buffered_ms.store(0);
    q.play_time_ms.store(0);
    q.delete_leading_silence.store(0);
    return start_discarded;
}

}  // namespace

kq_gapless_pcm_chunk* KQ_GAPLESS_CREATE_PCM_BUFFER(int bytes)
{
    auto* chunk = static_cast<kq_gapless_pcm_chunk*>(std::calloc(1, sizeof(kq_gapless_pcm_chunk)));
    if (chunk == nullptr || bytes <= 0)
        return chunk;
    chunk->data = std::calloc(1, static_cast<size_t>(bytes));
    chunk->pcm_info = static_cast<OMX_AUDIO_PARAM_PCMMODETYPE*>(std::calloc(1, sizeof(OMX_AUDIO_PARAM_PCMMODETYPE)));
    if (chunk->data == nullptr || chunk->pcm_info == nullptr) {
        free_chunk(chunk);
        return nullptr;
    }
    return chunk;
}

void kq_gapless_free_pcm_buffer(kq_gapless_pcm_chunk* chunk)
{
    free_chunk(chunk);
}

int KQ_GAPLESS_PUT_PCM_BUFFER(kq_gapless_pcm_chunk* chunk)
{
    return append(chunk);
}

int kq_gapless_queue_threshold(void)
{
    return kq_gapless_get_use_silence_deletion() != 0 ? KQ_GAPLESS_QUEUE_THRESHOLD_SILENCE_DELETION_MS
                                                      : KQ_GAPLESS_QUEUE_THRESHOLD_MS;
}

int KQ_GAPLESS_CHECK_AND_WAIT(void)
{
    int threshold = kq_gapless_queue_threshold();
    if (queue_open.load() == 0)
        return threshold;
    tsem& sem = wait_semaphore();
    kq_pthread_lock(&sem.mutex);
    if (KQ_GAPLESS_PCM_BUFFER_QUEUE.buffered_ms.load() <= threshold) {
        // Room already: an earlier signal has nothing left to end.
        KQ_GAPLESS_PCM_BUFFER_QUEUE.signal_pending = false;
        kq_pthread_unlock(&sem.mutex);
        return threshold;
    }
    while (!KQ_GAPLESS_PCM_BUFFER_QUEUE.signal_pending)
        kq_pthread_cond_wait(&sem.condition, &sem.mutex);
    KQ_GAPLESS_PCM_BUFFER_QUEUE.signal_pending = false;
    kq_pthread_unlock(&sem.mutex);
    return 0;
}

void KQ_GAPLESS_SET_SIGNAL(void)
{
    send_signal(false);
}

void kq_gapless_signal_producer(void)
{
    send_signal(false);
}

void kq_gapless_wait_for_consumer_work(int paused_seen, const std::atomic<int>& run_flag)
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    const bool paused = paused_seen != 0;
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    const int clears = q.clears.load();
    while (run_flag.load() != 0 && (q.pause.load() != 0) == paused && (paused || q.count.load() == 0) &&
           q.clears.load() == clears)
        kq_pthread_cond_wait(&q.consumer_wake, &q.mutex);
}

int kq_gapless_clear_count(void)
{
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.clears.load();
}

void kq_gapless_wake_consumer(void)
{
    // Taken and given back first: a consumer that tested the run flag before
    // it was cleared is then waiting, and the signal reaches it.
    kq_pthread_lock(&KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    kq_pthread_unlock(&KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    pthread_cond_signal(&KQ_GAPLESS_PCM_BUFFER_QUEUE.consumer_wake);
}

void kq_gapless_set_put_observer(kq_gapless_put_observer observer)
{
    put_observer.store(observer);
}

void kq_gapless_set_queue_hooks(const kq_gapless_queue_hooks& hooks)
{
    queue_hooks = hooks;
}

int KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(int type, int db_index, int result)
{
    kq_gapless_pcm_chunk* chunk = KQ_GAPLESS_CREATE_PCM_BUFFER(0);
    if (chunk == nullptr)
        return 0;
    chunk->type = type;
    chunk->result = result;
    chunk->db_index = db_index;
    int count = append(chunk);
    if (count == 0)
        free_chunk(chunk);
    return count;
}

int KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(void)
{
    return static_cast<int>(static_cast<uint32_t>(KQ_GAPLESS_PCM_BUFFER_QUEUE.play_time_ms.load()));
}

void KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(int64_t ms)
{
    if (ms < 0)
        return;
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    KQ_GAPLESS_PCM_BUFFER_QUEUE.play_time_ms.store(ms);
}

int KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(void)
{
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.buffered_ms.load();
}

int KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(void)
{
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.count.load();
}

int kq_gapless_get_pause_flag(void)
{
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.pause.load();
}

void KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(int flag)
{
    {
        kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
        KQ_GAPLESS_PCM_BUFFER_QUEUE.pause.store(flag);
    }
    pthread_cond_signal(&KQ_GAPLESS_PCM_BUFFER_QUEUE.consumer_wake);
}

void KQ_GAPLESS_SET_PAUSE(int flag)
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    {
        kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
        if (q.pause.load() == flag)
            return;
        // Stop the consumer before the device, and start the device before it.
        if (flag != 0) {
            q.pause.store(flag);
            kq_gapless_snd_drv_pause(1);
        } else {
            kq_gapless_snd_drv_pause(0);
            q.pause.store(0);
        }
    }
    pthread_cond_signal(&q.consumer_wake);
}

int KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(void)
{
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.delete_leading_silence.load();
}

void KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(int flag)
{
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    KQ_GAPLESS_PCM_BUFFER_QUEUE.delete_leading_silence.store(flag);
}

int KQ_GAPLESS_CHECK_TO_DELETE_SILENT_PCM(void)
{
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0)
        return 0;
    unsigned int total_ms = KQ_UPCALL(queue_hooks, audio_dec_omx_get_total_time);
    return total_ms > static_cast<unsigned int>(kq_gapless_queue_threshold()) ? 1 : 0;
}

void KQ_GAPLESS_LOCK_QUEUE(void)
{
    kq_pthread_lock(&KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
}

void KQ_GAPLESS_UNLOCK_QUEUE(void)
{
    kq_pthread_unlock(&KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
}

int KQ_GAPLESS_SET_USE_SILENCE_DELETION(int use)
{
    return kq_gapless_set_use_silence_deletion(use);
}

void KQ_GAPLESS_DELETE_SILENT_PCM_FROM_END(int codec_index)
{
    kq_gapless_delete_silent_pcm_data_from_end(codec_index);
}

int KQ_GAPLESS_DELETE_SILENT_PCM_FROM_START(int bits_per_sample, void* data, int bytes, int duration_ms,
                                            int codec_index)
{
    return kq_gapless_delete_silent_pcm_data_from_start(bits_per_sample, data, bytes, duration_ms, codec_index);
}

void KQ_GAPLESS_GET_VOLUME_LEVEL_METER(int row, int* left, int* left_shown, int* right, int* right_shown)
{
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0)
        return;
    kq_gapless_get_volume_level_meter(row, left, left_shown, right, right_shown);
}

kq_gapless_queue_entry* KQ_GAPLESS_PEEK_TAIL_ITEM(void)
{
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    if (KQ_GAPLESS_PCM_BUFFER_QUEUE.count.load() <= 0)
        return nullptr;
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.tail;
}

kq_gapless_queue_entry* kq_gapless_peek_tail_item_locked(void)
{
    KQ_ASSERT_HELD(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    if (KQ_GAPLESS_PCM_BUFFER_QUEUE.count.load() <= 0)
        return nullptr;
    return KQ_GAPLESS_PCM_BUFFER_QUEUE.tail;
}

int KQ_GAPLESS_REMOVE_TAIL_ITEM(void)
{
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    return kq_gapless_remove_tail_item_locked();
}

int kq_gapless_remove_tail_item_locked(void)
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    KQ_ASSERT_HELD(q.mutex);
    if (q.count.load() <= 0)
        return 0;
    kq_gapless_queue_entry* entry = q.tail;
    if (entry == nullptr) {
        q.head = nullptr;
        return 0;
    }
    if (entry->in_use.load() != 0)
        return 0;
    q.tail = entry->prev;
    if (q.tail != nullptr)
        q.tail->next = nullptr;
    q.count.fetch_sub(1);
    q.buffered_ms.fetch_sub(entry->chunk != nullptr ? entry->chunk->duration_ms : 0);
    if (q.tail == nullptr || q.count.load() == 0)
        q.head = nullptr;
    free_chunk(entry->chunk);
    delete entry;
    return 1;
}

int kq_gapless_remove_head_item(void)
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    if (q.count.load() < 1)
        return 0;
    kq_gapless_queue_entry* entry = q.head;
    if (entry == nullptr) {
        q.tail = nullptr;
        return 0;
    }
    if (entry->in_use.load() != 0)
        return 0;
    q.head = entry->next;
    if (q.head != nullptr)
        q.head->prev = nullptr;
    q.count.fetch_sub(1);
    q.buffered_ms.fetch_sub(entry->chunk != nullptr ? entry->chunk->duration_ms : 0);
    if (q.head == nullptr || q.count.load() == 0)
        q.tail = nullptr;
    free_chunk(entry->chunk);
    delete entry;
    return 1;
}

kq_gapless_queue_entry* kq_gapless_take_head_item(void)
{
    kq_gapless_pcm_buffer_queue& q = KQ_GAPLESS_PCM_BUFFER_QUEUE;
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    kq_gapless_queue_entry* entry = q.head;
    if (q.count.load() < 1 || entry == nullptr)
        return nullptr;
    q.head = entry->next;
    if (q.head != nullptr)
        q.head->prev = nullptr;
    entry->next = nullptr;
    q.count.fetch_sub(1);
    q.buffered_ms.fetch_sub(entry->chunk != nullptr ? entry->chunk->duration_ms : 0);
    if (q.head == nullptr || q.count.load() == 0) {
        q.head = nullptr;
        q.tail = nullptr;
    }
    // Marked under the lock, so that a tail removal never sees it untaken,
    // and a clear counts either before the take or after it.
    entry->in_use.store(1);
    entry->clears_at_take = q.clears.load();
    return entry;
}

void kq_gapless_free_queue_entry(kq_gapless_queue_entry* entry)
{
    if (entry == nullptr)
        return;
    free_chunk(entry->chunk);
    delete entry;
}

int kq_gapless_peek_head_type(void)
{
    kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
    kq_gapless_queue_entry* entry = KQ_GAPLESS_PCM_BUFFER_QUEUE.head;
    if (KQ_GAPLESS_PCM_BUFFER_QUEUE.count.load() < 1 || entry == nullptr || entry->chunk == nullptr)
        return -1;
    return entry->chunk->type;
}

void KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY(void)
{
    bool start_discarded = false;
    {
        kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
        start_discarded = free_all_locked();
        KQ_GAPLESS_PCM_BUFFER_QUEUE.clears.fetch_add(1);
    }
    pthread_cond_signal(&KQ_GAPLESS_PCM_BUFFER_QUEUE.consumer_wake);
    // A play whose start marker was just discarded would wait for the output
    // forever. A play that clears the open track's PCM before queuing its own
    // marker keeps its gate until the output meets that marker.
    if (start_discarded && audio_dec_process_command_play_locked.exchange(0) != 0)
        KQ_UPCALL(queue_hooks, audio_dec_process_give_command_gate);
}

void KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL(void)
{
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    kq_gapless_snd_drv_clear_and_prepare(1);
    vexaura_ClearVexauraData();
}

void kq_gapless_queue_open(void)
{
    tsem& sem = wait_semaphore();
    kq_pthread_lock(&sem.mutex);
    KQ_GAPLESS_PCM_BUFFER_QUEUE.signal_pending = false;
    kq_pthread_unlock(&sem.mutex);
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
    queue_open.store(1);
}

void kq_gapless_queue_close(void)
{
    {
        kq_pthread_guard lock(KQ_GAPLESS_PCM_BUFFER_QUEUE.mutex);
        queue_open.store(0);
    }
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    // Releases a producer still waiting for room.
    send_signal(true);
}

int kq_gapless_queue_is_open(void)
{
    return queue_open.load();
}
