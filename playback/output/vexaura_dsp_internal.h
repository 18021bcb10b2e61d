// The effect DSP's parameters, coefficients, tables and line state, and its
// set-up helpers. Only the DSP itself and its tests include this; everyone
// else goes through playback/output/vexaura_dsp.h.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexaura_dsp {

// Static lines sized for the highest effect rate, 64 kHz.
constexpr int kCombLine = 8000;
constexpr int kAllpassLine = 2800;
constexpr int kPreDelayLine = 13000;
constexpr int kChorusLine = 16000;

// Parameters: plain stores from the control layer, read by the output thread.
extern std::atomic<int16_t> gLvlCLR, gLvlDPB, gLvlS3D, gLvlMPE, gLvlREV;
extern std::atomic<int> gRevMode, gLvlCHO, gChoMode;
extern std::atomic<int16_t> gVexauraVolCompensatorLeft, gVexauraVolCompensatorRight;

// Rate, rate class and what reverb and chorus were built for (under g_vexaura_mutex).
extern uint16_t gFreq;
extern int16_t gSampleRate;
extern uint16_t gSAMPLE_RATE;
extern int Rev_Mode, Cho_Mode;

// Derived coefficients (under g_vexaura_mutex).
extern int16_t cC_COEF, cP_COEF, cCLR_F_S, cCLR_F_I;
extern int32_t b0_coef, b1_coef, b2_coef, a1_coef, a2_coef;
extern int16_t c3DGain, chsa, chsb;
extern int16_t cREV_Gain, oREV_Gain;
extern int cCHO_Gain, oCHO_Gain;

// DeepBass biquads by rate class (16000, 22050, 32000, 44100 Hz) and level 1..10,
// Q30, feedback coefficients negated.
struct DeepBassTables {
    int32_t b0[4][10], b1[4][10], b2[4][10], a1[4][10], a2[4][10];
};
const DeepBassTables& deep_bass_tables();

// Reverb state.
extern int comblen[16], combk[16];
extern int16_t combfb[16];
extern int32_t lpcomb[16];
extern int aplen[8], apk[8];
extern int idelaylen, idelayk;
extern int16_t lohifb, rsvol;
extern int8_t rev_outvolume, Ptime;

// Chorus state.
extern int maxdelay, dlrk;
extern float dl1, dl2, dr1, dr2, depth, delay;
extern int8_t fb, cho_outvolume;
extern uint8_t lrcross;
extern float lfofreq, incx, lfo_xl, lfo_xr, ampl1, ampl2, ampr1, ampr2, lfornd, lfol, lfor;
extern int PLFOtype;

// Set-up steps (the callers hold g_vexaura_mutex).
void REV_CInit();
// Rebuilds the reverb for gRevMode at gFreq.
void REV_CInitFM();
void REV_Init();
void ReverbSetpreset(int mode);
void ReverbSetidelay(int value);
void ReverbSetlohidamp(int value);
void ReverbSetroomsize(int value);
void ReverbSettype(double room);
void ReverbSettime(int time);
void CHO_CInit();
// Rebuilds the chorus for gChoMode at gFreq.
void CHO_CInitFM();
void CHO_Init();
void Chorus_setpreset(int mode);
void EffectLFO_updateparams();
float EffectLFO_getlfoshape(float x);
void EffectLFO_effectlfoout(float* out_left, float* out_right);

}  // namespace vexaura_dsp
