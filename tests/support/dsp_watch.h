// What the effect control hands to the effect DSP, seen in the DSP's own
// state: the levels it was given and whether it loaded its coefficients.
#pragma once

#include <string>
#include <vector>

// Sets the four effect levels and one coefficient to marks that no preset
// and no load leave behind.
void dsp_mark();
// Since dsp_mark: "dsp levels C,D,S,M" when levels were set (Clarity,
// DeepBass, 3D, MP enhance), "dsp coefficients loaded" when a forced or
// rate-class load ran. Marks nobody replaced get their old values back.
std::vector<std::string> dsp_seen();

// DeepBass left ringing after a burst, at 44.1 kHz.
void dsp_leave_history();
// True while that history rings: a silent sample pair comes out non-silent.
bool dsp_has_history();
// Every level 0, state cleared, 44.1 kHz.
void dsp_all_off();
