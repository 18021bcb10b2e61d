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

// Held by the output thread from a good track-start marker until that track's
// first PCM is written (or its end marker); a track move waits on it.
extern pthread_mutex_t kq_gapless_play_sequence_mute_mutex;

// 0 no measurement, 1 measure from the next PCM, 2 measuring.
extern std::atomic<int> replaygain_process_status;

// 1 while the output thread rests between entries because the queue's pause
// flag is set: an entry it took before the flag was set has been handled.
int kq_gapless_output_is_held(void);

// Host tools that report what a run played watch the track markers. Called on
// the output thread with the marker's type, db_index and result code as
// queued: a start marker just before it is reported, an end marker once it
// has been handled.
typedef void (*kq_gapless_marker_observer)(int type, int db_index, int result);
void kq_gapless_set_marker_observer(kq_gapless_marker_observer observer);
