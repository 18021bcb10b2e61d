/*
 * Observes the effect DSP by planting marks in its globals and later looking for which were
 * replaced. Each dsp_seen needs its own dsp_mark before it, because it puts untouched values back
 * and a level without a mark counts as set. The remaining functions drive the DSP itself to leave,
 * detect or clear its history.
 */
#include "tests/support/dsp_watch.h"

#include "playback/output/vexaura_dsp.h"
#include "playback/output/vexaura_dsp_internal.h"

#include <pthread.h>

#include <cstdint>

namespace {

constexpr int16_t kMark = -1;
int16_t saved_levels[4];
int16_t saved_coefficient;

std::atomic<int16_t>* const levels[4] = {&vexaura_dsp::gLvlCLR, &vexaura_dsp::gLvlDPB, &vexaura_dsp::gLvlS3D,
                                         &vexaura_dsp::gLvlMPE};

}  // namespace

void dsp_mark()
{
    // exchange saves the old level and plants the mark in one atomic step, so a level set by
    // another thread cannot get lost in between.
    for (int i = 0; i < 4; ++i)
        saved_levels[i] = levels[i]->exchange(kMark);
    // The coefficient is read and written under the DSP's mutex, unlike the atomic levels.
    pthread_mutex_lock(&g_vexaura_mutex);
    saved_coefficient = vexaura_dsp::cCLR_F_S;
    vexaura_dsp::cCLR_F_S = kMark;
    pthread_mutex_unlock(&g_vexaura_mutex);
}

std::vector<std::string> dsp_seen()
{
    std::vector<std::string> seen;
    bool set = false;
    for (auto* level : levels)
        set = set || level->load() != kMark;
    // One replaced level is enough to report all four; a level still at its mark then shows as -1.
    if (set) {
        seen.push_back("dsp levels " + std::to_string(levels[0]->load()) + "," + std::to_string(levels[1]->load()) + "," +
                       std::to_string(levels[2]->load()) + "," + std::to_string(levels[3]->load()));
    } else {
        for (int i = 0; i < 4; ++i)
            levels[i]->store(saved_levels[i]);
    }
    pthread_mutex_lock(&g_vexaura_mutex);
    if (vexaura_dsp::cCLR_F_S != kMark)
        seen.push_back("dsp coefficients loaded");
    else
        vexaura_dsp::cCLR_F_S = saved_coefficient;
    pthread_mutex_unlock(&g_vexaura_mutex);
    return seen;
}

void dsp_leave_history()
{
    Vexaura_SetParams(0, 10, 0, 0);
    Vexaura_Control(44100, 1, 1);
    int16_t left[64], right[64];
    // A constant 10000 on both channels gives the bass effect a strong input to remember.
    for (int i = 0; i < 64; ++i)
        left[i] = right[i] = 10000;
    Vexaura_Process16(left, right, 64);
}

bool dsp_has_history()
{
    // The probe runs through the DSP like any other sample, so asking is itself one more
    // processing step.
    int16_t left = 0, right = 0;
    Vexaura_Process16(&left, &right, 1);
    return left != 0 || right != 0;
}

void dsp_all_off()
{
    Vexaura_SetParams(0, 0, 0, 0);
    Vexaura_SetREV5(0, 3);
    Vexaura_SetCHO(0, 0);
    Vexaura_SetCompensator(0, 0);
    Vexaura_Control(44100, 1, 1);
}
