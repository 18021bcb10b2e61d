// The ALSA output device "kqout": opened once at the output's start-up,
// configured for the format of the PCM that reaches it, written by the output
// thread; silence blocks, the noise patch that lets the device run out into
// silence before it stops, the buffered time, pause and the mute bookkeeping
// shared with the hardware layer.
#pragma once

#include "omx/OMX_Audio.h"
#include "playback/output/gapless_queue.h"

#include <atomic>

// An int of a record that other threads read without a lock: a relaxed
// atomic that a copy of the record copies by value.
class kq_gapless_shared_int {
public:
    kq_gapless_shared_int(int v = 0) : value_(v) {}
    kq_gapless_shared_int(const kq_gapless_shared_int& other) : value_(other.load()) {}
    kq_gapless_shared_int& operator=(const kq_gapless_shared_int& other)
    {
        store(other.load());
        return *this;
    }
    kq_gapless_shared_int& operator=(int v)
    {
        store(v);
        return *this;
    }
    operator int() const { return load(); }

private:
    int load() const { return value_.load(std::memory_order_relaxed); }
    void store(int v) { value_.store(v, std::memory_order_relaxed); }
    std::atomic<int> value_;
};

// The format the device is configured for (the stream's rate, before any halving).
struct kq_gapless_pcm_info {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    int output_mode;      // the chunk's optical-output field
    int dsd_to_pcm;
    // 1: native DSD words to the DAC. Written by the output's start-up, the
    // output thread and the hardware layer; the scenario, the UI tick and the
    // components read it while the output starts and plays.
    kq_gapless_shared_int native_dsd_mode;
    int reserved;
};

extern kq_gapless_pcm_info KQ_GAPLESS_PCM_INFO;
// The format before the last change.
extern kq_gapless_pcm_info KQ_GAPLESS_PCM_INFO_OLD;

struct kq_gapless_alsa_sync_info {
    std::atomic<int> can_pause{0};
    std::atomic<int> init_normally{0};     // configured and writable
    std::atomic<int> muted_by_engine{0};   // only a mute set here is lifted here
    std::atomic<int> keep_muted{0};        // the mute survives the next track's start
    std::atomic<int> replaygain_db_index{-1};  // track under ReplayGain measurement
    std::atomic<int> reconfigured{0};      // native-DSD mode changed since the last PCM
    std::atomic<int> bytes_per_frame{0};
    std::atomic<int> start_threshold{0};   // frames; also the silence block's bytes
};

extern kq_gapless_alsa_sync_info KQ_GAPLESS_ALSA_SYNC_INFO;

// 1: a block of silence is due before the next PCM is written.
extern std::atomic<int> add_zero_padding_before_start;

// The DAC controls the output asks of the hardware layer: the codec's mute
// and output path, and the output-state switch (2: the optical output). The
// layer above fills the record at start-up, before the output thread starts;
// the output thread reads it without a lock.
struct kq_gapless_dac_hooks {
    int (*HAL_Get_Digital_Mute)();
    int (*HAL_Set_Digital_Mute)(int onoff, int add_zero_padding);
    int (*HAL_Get_Playback_Path)();
    int (*HAL_Set_Playback_Path)(int path);
    int (*SCN_DEV_get_output_state)();
};
// Copies the record.
void kq_gapless_set_dac_hooks(const kq_gapless_dac_hooks& hooks);
// The registered record, for the output's modules.
extern const kq_gapless_dac_hooks& kq_gapless_dac;

// The "Playback Path" values the output switches between (the hardware
// layer's CODEC_PLAYBACK_PATH_HP, _DSD and _DSD_OFF; checked where the record
// is filled).
constexpr int KQ_GAPLESS_PLAYBACK_PATH_HP = 2;
constexpr int KQ_GAPLESS_PLAYBACK_PATH_DSD = 3;
constexpr int KQ_GAPLESS_PLAYBACK_PATH_DSD_OFF = 4;

// Open (flag 1) or reopen (flag 0) "kqout"; 0, 0x80001009 when it cannot be
// opened, 0x80001000 without memory.
int kq_gapless_snd_drv_open(int flag);
// Frees the parameter records and closes the device.
void kq_gapless_snd_drv_close(void);
// Configures the device for KQ_GAPLESS_PCM_INFO; 0, 0x80001009 or the ALSA
// error of the software parameters.
int kq_gapless_snd_drv_set_config(int reopen);
// Reconfigures when the chunk's format or native-DSD mode differs, or when
// the device is not initialised normally.
void kq_gapless_snd_drv_reset_pcm_info(const kq_gapless_pcm_chunk* chunk);
// Brings the device to a prepared state: flag 1 drops what it holds (muted),
// flag 0 lets it run out into silence first.
void kq_gapless_snd_drv_clear_and_prepare(int flag);
// Writes whole frames; stops early when the queue's pause flag is set. Returns
// the bytes written.
int kq_gapless_snd_drv_write(const void* data, int bytes);
// Silence for at least ms (0: 60 ms PCM, 200 ms native DSD), in the current
// format or, with old_format, in the previous one.
void kq_gapless_snd_drv_write_zero_padding(int ms, int old_format);
// The same two for what the output thread took from the queue at clear count
// `clears` (the chunk's PCM, the silence before a start): nothing is written
// once the queue has been cleared since.
int kq_gapless_snd_drv_write_taken(const void* data, int bytes, int clears);
void kq_gapless_snd_drv_write_zero_padding_taken(int clears);
// Silence, a wait while the device runs out, then the mute. Flag 1 is the form
// used during a reconfiguration (the silence in the old format), which holds
// the device mutex throughout.
void kq_gapless_apply_dma_stop_noise_patch(int during_reconfiguration);
// ms still held by the device in the current (0) or previous (1) format.
int kq_gapless_snd_drv_get_buffered_time(int old_format);
// The device's state; an underrun is recovered quietly first.
int kq_gapless_snd_drv_check_state(void);
// Pauses or resumes the device when it can pause.
void kq_gapless_snd_drv_pause(int pause);
// Mutes the codec when it is not muted; lifts only a mute set here.
void kq_gapless_snd_drv_set_mute_on(void);
void kq_gapless_snd_drv_set_mute_off(int zero_padding);

// Shared with the other modules.
int KQ_GAPLESS_GET_INIT_NORMALLY(void);
int KQ_GAPLESS_GET_CURRENT_PLAYING_BITPERSAMPLE(void);
int KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE(void);
int KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE(void);
void KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(int mode);
int KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(void);
int KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(unsigned int rate);
void KQ_GAPLESS_ADD_ZERO_PADDING(int ms);
void KQ_GAPLESS_SET_MUTE(int mute, int keep);
void KQ_GAPLESS_SET_LRSWAP(int value);
