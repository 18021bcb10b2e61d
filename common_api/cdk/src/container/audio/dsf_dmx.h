// DSF reader behind the per-format demuxer interface.
#pragma once

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_DSF_DMX(int op, void** handle, void* a, void* b);

#include <atomic>

// Nonzero while a DSD-to-PCM converter of the DSD readers runs; read by the
// sink for every chunk it queues.
extern std::atomic<int> dsdpcm_run_flag;
