// The gapless PCM queue: one FIFO of decoded PCM chunks and track markers
// between the producers (the sink component, the decode-process thread) and
// the output thread, with the state they share: the buffered time that
// throttles the producer, the pause flag that holds the consumer, the play
// time and the flag that asks for a new track's leading silence to be cut.
#pragma once

#include "omx/OMX_Audio.h"

#include <atomic>
#include <cstdint>

enum {
    PCM_PLAYING_DATA = 0,
    PCM_PLAYING_START = 1,
    PCM_PLAYING_END = 2,
};

// Producer thresholds of buffered PCM, in ms.
constexpr int KQ_GAPLESS_QUEUE_THRESHOLD_MS = 700;
constexpr int KQ_GAPLESS_QUEUE_THRESHOLD_SILENCE_DELETION_MS = 1200;

struct kq_gapless_pcm_chunk {
    int type;            // PCM_PLAYING_DATA, PCM_PLAYING_START or PCM_PLAYING_END
    int result;          // markers: the playback result code
    int length;          // bytes of PCM in data as produced
    int bytes_to_write;  // bytes still to play (after silence cutting)
    int write_offset;    // offset in data of the first byte to play
    void* data;          // interleaved PCM; NULL for markers
    int duration_ms;     // set when queued
    int64_t timestamp_ms;                  // stream time of the first sample
    OMX_AUDIO_PARAM_PCMMODETYPE* pcm_info;  // NULL for markers
    int db_index;        // markers: the play-list item's db_index (-1 none)
    int optical_output;  // set by the consumer
    int dsd_to_pcm;      // from a running DSD-to-PCM converter
    int native_dsd_mode;  // the sink's output mode (1 native DSD words)
    int native_dsd_flag;  // 1 when native_dsd_mode is nonzero
};

struct kq_gapless_queue_entry {
    std::atomic<int> in_use;  // taken by the consumer: removals leave it alone
    int clears_at_take;       // the queue's full clears when the consumer took it
    kq_gapless_pcm_chunk* chunk;
    kq_gapless_queue_entry* prev;
    kq_gapless_queue_entry* next;
};

// Producer side.
// A zeroed chunk; with bytes above 0 also a zeroed data buffer and format record.
kq_gapless_pcm_chunk* KQ_GAPLESS_CREATE_PCM_BUFFER(int bytes);
// Frees a chunk with its data and format record (one that was not queued).
void kq_gapless_free_pcm_buffer(kq_gapless_pcm_chunk* chunk);
// Appends the chunk; the new entry count, or 0 when it was not queued (the
// caller keeps the chunk).
int KQ_GAPLESS_PUT_PCM_BUFFER(kq_gapless_pcm_chunk* chunk);
// Called after every put: waits once while more than the threshold is queued
// (0 after the wait), else returns the threshold at once.
int KQ_GAPLESS_CHECK_AND_WAIT(void);
// Ends a producer's wait (flush, seek); kept when nobody waits yet.
void KQ_GAPLESS_SET_SIGNAL(void);
// Appends a track marker; the new count, or 0.
int KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(int type, int db_index, int result);
// Host tools that time a run's joins watch what the producers queue: called
// on the producer's thread after every entry queued, with its type and the
// PCM then queued (ms).
typedef void (*kq_gapless_put_observer)(int type, int buffered_ms);
void kq_gapless_set_put_observer(kq_gapless_put_observer observer);

// Shared state.
int KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(void);
void KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(int64_t ms);
int KQ_GAPLESS_GET_QUEUE_BUFFERED_TIME(void);
int KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(void);
int kq_gapless_get_pause_flag(void);
// Holds or releases the consumer; the device keeps running.
void KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(int flag);
// Pauses (nonzero) or resumes the consumer and the device.
void KQ_GAPLESS_SET_PAUSE(int flag);
int KQ_GAPLESS_GET_DELETE_SILENT_PCM_DATA_FROM_START(void);
void KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(int flag);
// 1 when silence may be cut for the current track.
int KQ_GAPLESS_CHECK_TO_DELETE_SILENT_PCM(void);
void KQ_GAPLESS_LOCK_QUEUE(void);
void KQ_GAPLESS_UNLOCK_QUEUE(void);
// The producer threshold now in force (ms).
int kq_gapless_queue_threshold(void);

// Forwarders to the chunk processing.
int KQ_GAPLESS_SET_USE_SILENCE_DELETION(int use);
void KQ_GAPLESS_DELETE_SILENT_PCM_FROM_END(int codec_index);
int KQ_GAPLESS_DELETE_SILENT_PCM_FROM_START(int bits_per_sample, void* data, int bytes, int duration_ms,
                                            int codec_index);
void KQ_GAPLESS_GET_VOLUME_LEVEL_METER(int row, int* left, int* left_shown, int* right, int* right_shown);

// Tail and head.
kq_gapless_queue_entry* KQ_GAPLESS_PEEK_TAIL_ITEM(void);
int KQ_GAPLESS_REMOVE_TAIL_ITEM(void);
// The same for a caller that holds the queue lock (KQ_GAPLESS_LOCK_QUEUE), so
// that the tail it inspects cannot be taken and freed meanwhile.
kq_gapless_queue_entry* kq_gapless_peek_tail_item_locked(void);
int kq_gapless_remove_tail_item_locked(void);
int kq_gapless_remove_head_item(void);

// Consumer side: unlinks the head entry, marks it in use and notes the clear
// count (NULL when empty); the consumer frees it with
// kq_gapless_free_queue_entry after handling it.
kq_gapless_queue_entry* kq_gapless_take_head_item(void);
void kq_gapless_free_queue_entry(kq_gapless_queue_entry* entry);
// Type of the head entry's chunk, or -1 when the queue is empty.
int kq_gapless_peek_head_type(void);
// Wakes a waiting producer (the consumer, after an entry).
void kq_gapless_signal_producer(void);
// The consumer's rest, without a deadline: returns once the run flag is 0, the
// pause flag differs from paused_seen or, unpaused, the queue holds an entry.
// Every put, every change of the pause flag, every full clear and
// kq_gapless_wake_consumer end it.
void kq_gapless_wait_for_consumer_work(int paused_seen, const std::atomic<int>& run_flag);
// How many full clears the queue has had: the consumer compares it with an
// entry's take to see that a clear came since (across a track's start, or
// while it handles a chunk that the clear then discarded).
int kq_gapless_clear_count(void);
// Ends the consumer's rest after its run flag was cleared.
void kq_gapless_wake_consumer(void);

// 1 while a play command holds the decoder's command gate (it stays closed
// until the track's start marker has been played or the PCM queue is cleared).
extern std::atomic<int> audio_dec_process_command_play_locked;

// What the queue asks of the engine: the open track's total time (whether its
// leading silence may be cut) and the play's command gate, given back when a
// clear discards the start marker it waits for. The layer above fills the
// record at start-up, before any producer or the output thread runs.
struct kq_gapless_queue_hooks {
    void (*audio_dec_process_give_command_gate)();
    unsigned int (*audio_dec_omx_get_total_time)();
};
// Copies the record.
void kq_gapless_set_queue_hooks(const kq_gapless_queue_hooks& hooks);

// Clears.
// Frees every entry (the pause flag is kept); when a track-start marker was
// among them, gives a play's command gate back.
void KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY(void);
// The full clear, then the device reset with mute and the effect history clear.
void KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL(void);

// Life cycle, run by the output's start-up and shutdown.
void kq_gapless_queue_open(void);
void kq_gapless_queue_close(void);
// 1 between kq_gapless_queue_open and kq_gapless_queue_close.
int kq_gapless_queue_is_open(void);
