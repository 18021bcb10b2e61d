// Interim sound effects: no effects yet; the requests are noted.
#include "playback/vexaura.h"

#include "system/interim_calls.h"

#include <atomic>

// Control requests end at interim_call and change no state here, while the equaliser functions
// give fixed neutral answers that don't depend on those requests.
void vexaura_ThreadsInit() { interim_call("vexaura_ThreadsInit"); }

int vexaura_ChangeVexaura(int preset, int apply_dsp, int apply_eq)
{
    interim_call("vexaura_ChangeVexaura", "%d,%d,%d", preset, apply_dsp, apply_eq);
    // The same 0 for any preset and either flag, since no preset is looked up.
    return 0;
}

void vexaura_ResetVexaura(unsigned int sample_rate, int force)
{
    interim_call("vexaura_ResetVexaura", "%u,%d", sample_rate, force);
}

void vexaura_ClearVexauraData(void) { interim_call("vexaura_ClearVexauraData"); }

void vexaura_InitVexaura()
{
    interim_call("vexaura_InitVexaura");
}

int vexaura_DeInitVexaura(int value)
{
    interim_call("vexaura_DeInitVexaura", "%d", value);
    return value;
}

// Until the equaliser is built: flat, at the stream rate.
std::atomic<int16_t> gEQVolCompensatorLeft{0};
std::atomic<int16_t> gEQVolCompensatorRight{0};
// Statically initialised, so it can be locked before vexaura_ThreadsInit, which creates nothing
// here.
pthread_mutex_t g_vexaura_LPF_mutex = PTHREAD_MUTEX_INITIALIZER;

void vexaura_SetEQBandValue() {}
int vexaura_GetEQFrequencyDividend() { return 1; }
int vexaura_IsEQNormal() { return 1; }
void vexaura_LPFOut(int16_t*, int16_t*) {}
// The middle argument comes back whatever the other two hold: 20 stays 20.
int vexaura_AdjustVolume(int, int volume, int) { return volume; }
int vexaura_CheckCompenChange() { return 0; }
int soc_audio_eq_init() { return 0; }
int soc_audio_eq_gencoeff(int) { return 0; }
int soc_audio_eq_buffinit() { return 0; }
// The samples stay as they came, and 0 matches the set-up calls above.
int soc_audio_eq_filtering(int16_t*, int, int) { return 0; }
