// ALAC in MP4 reader behind the per-format demuxer interface.
#pragma once

#include "common_api/cdk/src/container/audio/alac/alac_movie.h"

#include <cstdint>
#include <cstdio>

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_ALAC_DMX(int op, void** handle, void* a, void* b);

// The one open stream (set at open, cleared at close).
extern FILE* alac_file_in;
extern qt_stream* alac_stream_in;
extern void* ALAC_Decoder_Instance;
extern uint32_t alac_total_samples;
extern uint64_t alac_total_bytes;
extern uint32_t alac_file_start_pos;
extern uint32_t alac_file_end_pos;
extern uint32_t alac_cur_frame_pos;
extern uint32_t alac_cur_sample_pos;
extern alac_movie_info alac_demux_res;
