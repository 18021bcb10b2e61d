// AIFF and AIFC files behind the per-format demuxer interface: the reader's
// samples handed out as 32-bit words in frames of 20 ms (mono) or 10 ms (stereo).
#pragma once

#include <cstdint>

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_AIFF_DMX(int op, void** handle, void* a, void* b);

// Set at open: the source's bits per sample and the output bytes of the whole stream.
extern int g_aiff_real_bitsPerSample;
extern uint64_t g_aiff_totalBytes;
