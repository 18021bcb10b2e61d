// DSF reader behind the per-format demuxer interface.
#pragma once

// The converter's run flag, read by the sink, lives with the converter.
#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_DSF_DMX(int op, void** handle, void* a, void* b);
