// SACD disc image reader behind the per-format demuxer interface: the stereo
// area's audio sectors assembled into frames of 1/75 s, DST frames decoded on
// both cores, handed out as PCM (the SACD converter) or native-DSD words.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

// The stream context of one open image; the TOC loader uses the first two fields.
struct sacd_dmx_ctx {
    const AudioDmxCallbacks* callbacks;
    FILE* file;
    int64_t file_size{};
    uint32_t sector_count{};
    uint32_t first_sector{};
    uint32_t end_sector{};  // reading stops when the current sector reaches it
    uint32_t sector_size{};
    uint16_t channels{};
    uint32_t frame_bytes{};  // channels x 4704
    uint16_t frame_format{};  // 0 DST, else plain DSD
    uint32_t duration{};  // ms
    uint8_t* frame_input_buffer{};  // the two frames of a call as read
    uint8_t* frame_output_buffer{};  // their DSD after DST decoding
    uint32_t current_sector{};
    uint32_t time{};  // ms of the next frame handed out
    uint32_t frames_since_seek{};
    uint32_t seek_base_time{};
    uint8_t* output_buffer{};  // PCM or native words of one call
    uint32_t output_rate{};
    uint32_t output_channels{};
    uint16_t output_bits{};
    uint16_t output_block_align{};
    uint32_t pcm_bytes_per_frame{};
    uint32_t pcm_samples_per_frame{};
    uint32_t output_bit_rate{};
};

// The decoded header of the sector being read.
struct sacd_audio_sector {
    uint8_t header;
    uint16_t packet_info[7];          // bit 0 frame start, bits 2-4 data type, bits 5-15 length
    uint8_t frame_info[7][4];
};

struct sacd_frame {
    uint8_t data[65536];
    uint32_t size;
    int32_t started;
    int32_t dst_flag;
};

struct sacd_frame_slot {
    std::atomic<int32_t> busy;        // 1 while the decode thread owns the slot
    uint8_t* dst_input;
    int32_t dst_input_len;
    uint8_t* dsd_output;
    int32_t dsd_output_len;
};

extern sacd_audio_sector sacd_m_audio_sector;
extern sacd_frame sacd_m_frame;
extern int sacd_is_native_dsd_mode;
extern int sacd_mute_frame_cnt_for_seek;
extern std::atomic<int> sacd_dec_thread_state;  // 0 starting, 1 running, 2 stop requested, 3 ended
extern int sacd_dec_thread_sleep_us;
extern int sacd_dmx_inited;

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_SACD_DMX(int op, void** handle, void* a, void* b);

int sacd_dmx_open(void** handle, AudioDmxInit* init, AudioDmxInfo* info);
// sacd_dmx_open with the DSD output frequency setting's answer given: nonzero
// 176400 Hz PCM for a plain area in PCM mode, 0 44100 Hz. sacd_dmx_open passes
// setting_GetDSDOutFreq().
int sacd_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq);
int sacd_dmx_get_frame(sacd_dmx_ctx* ctx, AudioDmxOutput* out);
int sacd_dmx_close(void** handle);
int sacd_dmx_seek(sacd_dmx_ctx* ctx, const AudioDmxSeek* seek, AudioDmxOutput* out);

// Next frame of the track area into `dst` (capacity in, size out); kind 1 DST,
// 0 plain, -1 a bad frame. 1 when a frame or a bad frame is handed out, 0 at
// the end of the track area.
int sacd_scarletbook_read_frame(sacd_dmx_ctx* ctx, uint8_t* dst, int* size, int* kind);
void sacd_scarletbook_seek_by_time_ms(sacd_dmx_ctx* ctx, uint32_t target_ms);

int sacd_dec_thread_create(sacd_dmx_ctx* ctx, int priority);
void sacd_dec_thread_destroy();

uint32_t sacd_get_tick();
uint64_t sacd_get_output_pcm_size_by_dsd_size(const sacd_dmx_ctx* ctx, uint64_t dsd_bytes);
uint64_t sacd_get_dsd_size_by_pcm_size(const sacd_dmx_ctx* ctx, uint64_t pcm_bytes);
