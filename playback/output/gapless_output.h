// The output thread: one real-time thread that owns the sound output from the
// music module's start-up to its shutdown and plays the gapless PCM queue
// track after track; the output's start-up and shutdown.
#pragma once

#include <atomic>
#include <pthread.h>

// Opens the device, creates the queue and starts the output thread. 0, or the
// failure (start-up then goes on without sound output, after a line saying so).
int KQ_GAPLESS_INIT(void);
// Stops and joins the output thread, clears the queue, closes the device.
int KQ_GAPLESS_UNINIT(void);
// Changes the output thread's SCHED_RR priority (5 normally, 8 while a track
// opens or ends).
int KQ_GAPLESS_CHANGE_THREAD_PRIORITY(int priority);

// The start of a track's output: held by the output thread from a good
// track-start marker until that track's first PCM is written (or its end
// marker), over its silence and unmute; a track move waits on it.
extern pthread_mutex_t kq_gapless_play_sequence_mute_mutex;

// 0 no measurement, 1 measure from the next PCM, 2 measuring.
extern std::atomic<int> replaygain_process_status;

// 1 while the output thread rests between entries because the queue's pause
// flag is set: an entry it took before the flag was set has been handled.
int kq_gapless_output_is_held(void);

// What the output thread does beyond the output: a start marker reports the
// play to the engine and gives its command gate back (after
// audio_dec_process_command_play_locked is cleared), and looks up the track's
// stored ReplayGain; an end marker stores the gain it measured; every chunk
// played tells the engine the play time it set, so that the end of a virtual
// track is found whether or not anyone reads the time. The layer above fills
// the record at start-up, before the output thread starts.
struct kq_gapless_marker_hooks {
    void (*audio_dec_process_play_done)(int result);
    void (*audio_dec_process_give_command_gate)();
    int (*ai_audio_get_ReplayGain)(int db_index, float* gain);
    int (*ai_audio_set_ReplayGain)(int db_index, float gain);
    void (*audio_dec_process_output_played)(int play_time_ms);
};
// Copies the record.
void kq_gapless_set_marker_hooks(const kq_gapless_marker_hooks& hooks);

// Host tools that report what a run played watch the track markers. Called on
// the output thread with the marker's type, db_index and result code as
// queued: a start marker just before it is reported, an end marker once it
// has been handled. Unlike the record above it may change while the output
// thread runs.
typedef void (*kq_gapless_marker_observer)(int type, int db_index, int result);
void kq_gapless_set_marker_observer(kq_gapless_marker_observer observer);
