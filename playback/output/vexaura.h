// Sound-effect control and the 10-band equaliser: applies the active preset
// to the effect DSP and to the equaliser bands, chooses the effect rate and
// the low-pass filter that brings high-rate streams down to it, and trades
// analog volume against digital attenuation so that boosts do not clip.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Right shifts (0..2) applied to the samples entering the equaliser; set by
// the volume trade, read by the chunk processing.
extern std::atomic<int16_t> gEQVolCompensatorLeft;
extern std::atomic<int16_t> gEQVolCompensatorRight;
// Guards the low-pass filter state and coefficients.
extern pthread_mutex_t g_vexaura_LPF_mutex;

// A new preset changes the volume trade, so the scenario applies the headphone
// volume again and restarts its volume-reset timer while music plays. The
// layer above fills the record at start-up, before the music module starts.
struct vexaura_hooks {
    int (*SCN_CODEC_set_headphone_volume)(int level);
    int (*SCN_MUSIC_is_music_state_play)();
    int (*SCN_TIMER_disable_timer)(int id);
    int (*SCN_TIMER_reset_timer)(int id);
};
// Copies the record.
void vexaura_set_hooks(const vexaura_hooks& hooks);

// Creates the effect locks, once at start-up.
void vexaura_ThreadsInit();
// Re-applies a preset to the effect DSP and/or the equaliser.
int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq);
// Re-selects the effect rate for a stream rate; force redoes it for an equal rate.
void vexaura_ResetVexaura(unsigned int sample_rate, int force);
// Clears every filter history of the effect path.
void vexaura_ClearVexauraData(void);
// Full set-up of the effects from the active preset (the music module's start).
void vexaura_InitVexaura();
// The music module's shutdown; returns its argument.
int vexaura_DeInitVexaura(int value);
// Writes the band values of the active preset into the equaliser instance.
void vexaura_SetEQBandValue();
// Factor between the stream rate and the effect rate.
int vexaura_GetEQFrequencyDividend();
// 1 when every band's gain is 0.
int vexaura_IsEQNormal();
// Effect-rate low-pass filter on one frame, in place (nothing while off).
void vexaura_LPFOut(int16_t* left, int16_t* right);
// Volume trade of one channel (0 left, 1 right): volume and maximum in 0.1 dB;
// returns the analog volume to use.
int vexaura_AdjustVolume(int channel, int volume, int max_volume);
// 6 dB steps of digital attenuation the last trade added (negative: removed).
int vexaura_CheckCompenChange();

// Equaliser glue over the equaliser library's one instance.
int soc_audio_eq_init();
int soc_audio_eq_gencoeff(int rate_index);
int soc_audio_eq_buffinit();
int soc_audio_eq_filtering(int16_t* samples, int count, int channel);
