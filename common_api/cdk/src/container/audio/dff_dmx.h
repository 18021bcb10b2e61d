// DSDIFF reader behind the per-format demuxer interface.
#pragma once

struct AudioDmxInit;
struct AudioDmxInfo;

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_DFF_DMX(int op, void** handle, void* a, void* b);
// The entry's open (op 0) with the DSD output frequency setting's answer
// given: nonzero 176400 Hz PCM, 0 44100 Hz. Op 0 passes setting_GetDSDOutFreq().
int dff_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq);
