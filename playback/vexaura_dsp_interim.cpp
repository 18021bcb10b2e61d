// Interim effect DSP: keeps the levels; processing passes the samples.
#include "playback/vexaura_dsp.h"

#include "system/interim_calls.h"

#include <atomic>

// The four levels survive only as one sum, which decides whether the effects count as active;
// reverb and chorus settings are dropped, so they can't turn that answer on.
pthread_mutex_t g_vexaura_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

std::atomic<int> levels{0};
// Index 0 is left and 1 is right; each is atomic by itself, not as a pair.
std::atomic<int16_t> compensator[2] = {{0}, {0}};

}  // namespace

void Vexaura_SetParams(int clarity, int deep_bass, int surround_3d, int mp_enhance)
{
    interim_call("Vexaura_SetParams", "%d,%d,%d,%d", clarity, deep_bass, surround_3d, mp_enhance);
    // Levels 0, 3, 0, 2 store 5, so Vexaura_IsAnyActivated returns 1; four zeros store 0 and it
    // returns 0.
    levels.store(clarity + deep_bass + surround_3d + mp_enhance);
}
void Vexaura_SetREV5(int, int) {}
void Vexaura_SetCHO(int, int) {}
void Vexaura_GetCompensator(int16_t* left, int16_t* right)
{
    *left = compensator[0].load();
    *right = compensator[1].load();
}
void Vexaura_SetCompensator(int16_t left, int16_t right)
{
    compensator[0].store(left);
    compensator[1].store(right);
}
int Vexaura_IsAnyActivated() { return levels.load() > 0 ? 1 : 0; }
void Vexaura_MutexInit() { interim_call("Vexaura_MutexInit"); }
void Vexaura_Control(unsigned int rate, int reset, int force)
{
    interim_call("Vexaura_Control", "%u,%d,%d", rate, reset, force);
}
void Vexaura_Init() { interim_call("Vexaura_Init"); }
void Vexaura_Process16(int16_t*, int16_t*, int16_t) {}
