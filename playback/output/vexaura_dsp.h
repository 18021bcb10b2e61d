// Sound-effect DSP on the two 16-bit working channels at the effect rate:
// Clarity, DeepBass, 3D surround, the output compensator, chorus, reverb and
// MP enhance, in that order, per sample pair.
#pragma once

#include <cstdint>
#include <pthread.h>

// Guards the DSP's rate, coefficients, reverb and chorus lines and its
// per-sample state: the output thread takes it per sample pair, Vexaura_Control
// on the scenario, output and decode-process threads. The levels and modes
// are atomics, stored without it.
extern pthread_mutex_t g_vexaura_mutex;

// Levels and modes; they take effect at the next Vexaura_Control.
void Vexaura_SetParams(int clarity, int deep_bass, int surround_3d, int mp_enhance);
void Vexaura_SetREV5(int level, int mode);
void Vexaura_SetCHO(int level, int mode);
// Right shifts of the output compensator.
void Vexaura_GetCompensator(int16_t* left, int16_t* right);
void Vexaura_SetCompensator(int16_t left, int16_t right);
// 1 when any effect level is above 0.
int Vexaura_IsAnyActivated();
void Vexaura_MutexInit();
// Takes a new effect rate (0, no stream yet, keeps the rate and its class),
// with reset clears the state, and reloads the coefficients when forced or
// when the rate class changed.
void Vexaura_Control(unsigned int rate, int reset, int force);
// Clears every stage's state and the reverb and chorus lines.
void Vexaura_Init();
// Processes count sample pairs in place (none for a count of 0 or less);
// callers with more pairs than an int16 holds call it per slice.
void Vexaura_Process16(int16_t* left, int16_t* right, int16_t count);
