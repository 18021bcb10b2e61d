// DSF reader behind the per-format demuxer interface.
#pragma once

struct AudioDmxInit;
struct AudioDmxInfo;

// The converter's run flag, read by the sink, lives with the converter.
#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_DSF_DMX(int op, void** handle, void* a, void* b);
// The entry's open (op 0) with the DSD output frequency setting's answer
// given: nonzero 176400 Hz PCM, 0 44100 Hz. Op 0 passes setting_GetDSDOutFreq().
int dsf_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq);
