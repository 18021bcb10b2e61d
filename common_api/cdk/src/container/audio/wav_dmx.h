// RIFF WAVE demuxer: walks the chunks up to "data", takes the format from
// "fmt " and hands out the sample data in read units fixed per format.
#pragma once

// Per-format demuxer entry (AudioDmxOpCode).
int SOC_WAV_DMX(int op, void** handle, void* a, void* b);
