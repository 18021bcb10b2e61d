// SACD disc image reader behind the per-format demuxer interface.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstdio>

// The SACD reader's stream context. The TOC loader needs only the framework
// callbacks and the open image; the reader's own stream state joins them.
struct sacd_dmx_ctx {
    const AudioDmxCallbacks* callbacks;
    FILE* file;
};

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_SACD_DMX(int op, void** handle, void* a, void* b);
