// The DSD readers at either answer of the DSD output frequency setting. The
// setting answers 1 (176400 Hz PCM), so a reader's entry opens at that only;
// the other answer (0, 44100 Hz) is reached through the reader's open that
// takes the answer as an argument (dsf_dmx_open_at, dff_dmx_open_at,
// sacd_dmx_open_at), with the entry's other operations on its stream.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/reader_harness.h"

using DsdOpenAt = int (*)(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq);

template <AudioDmxEntry entry, DsdOpenAt open_at, int dsd_out_freq>
int dsd_entry_at(int op, void** handle, void* a, void* b)
{
    if (op == AUDIO_DMX_OPEN)
        return open_at(handle, static_cast<AudioDmxInit*>(a), static_cast<AudioDmxInfo*>(b), dsd_out_freq);
    return entry(op, handle, a, b);
}

// The entry for a row's answer: the reader's own for 1, as the player opens it.
template <AudioDmxEntry entry, DsdOpenAt open_at>
AudioDmxEntry dsd_entry_for(int dsd_out_freq)
{
    return dsd_out_freq != 0 ? entry : dsd_entry_at<entry, open_at, 0>;
}
