// MPEG audio layers II and III: the probe that recognises and measures a stream
// (first frame, rate, channels, bitrate, VBR, duration) and the per-format
// demuxer that delivers whole frames.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstdint>
#include <cstdio>

constexpr int MPEG_PROBE_READ = 65536;
constexpr int MPEG_PROBE_CARRY = 2874;   // room for a partial frame carried to the front
constexpr int MPEG_PROBE_BUFFER = MPEG_PROBE_READ + MPEG_PROBE_CARRY;

// The probe's measurement, handed to SOC_MP23_DMX, whose open frees it.
struct MpegAudioProbe {
    int64_t first_frame_pos;
    int sample_rate;
    int channels;
    int bitrate;
    int bitrate_varies;
    int layer;               // 2 or 3
    uint32_t duration;       // ms
    uint32_t header;         // first frame's header: 0xFF, bytes 1, 2, 3
    int64_t audio_bytes;     // stream end minus the first frame
    int64_t stream_end;      // file size minus a trailing APE tag

    // Probing state.
    uint8_t* buffer;         // MPEG_PROBE_BUFFER bytes
    int pos;                 // next unchecked byte in buffer
    int left;                // bytes from pos
    int64_t stream_pos;      // file position of buffer[pos]
    int found_first;         // the first frame is known; following frames are checked
    int countdown;           // frames still to check
    int64_t bitrate_sum;
    int frame_count;
    int last_bitrate;
    int first_bitrate;
    uint32_t vbr_frames;     // from a Xing or VBRI header, 0 without
    int vbr_samples_per_frame;
    int vbr_sample_rate;
    uint32_t vbr_duration;   // ms
};

// The layer (2 or 3) with a probe stored in init->mpeg_probe; 0 when the stream
// is not MPEG audio or the buffer cannot be allocated; -1 without memory for
// the probe record.
int is_mpeg_audio(AudioDmxInit* init, FILE* file);
// One checking pass over probe->buffer; 1 result ready, 0 more data wanted,
// -1 not MPEG audio. `final` marks the last data of the stream.
int check_mpeg_audio_buff(MpegAudioProbe* probe, int final);

// Per-format demuxer entry (AudioDmxOpCode).
int SOC_MP23_DMX(int op, void** handle, void* a, void* b);
