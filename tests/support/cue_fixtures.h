// The three-tone image of the cue-sheet checks: 440, 880 and 1320 Hz for
// 3, 2.5 and 2 s, 44.1 kHz 16-bit stereo, padded to 563 x 588 samples, and
// its sheet (tracks at 00:00:00, 00:02:50/00:03:00 and 00:05:37).
#pragma once

#include <string>

// Writes the image as a WAV file at a host path with sox; false when sox is
// missing or fails.
bool make_three_tone_image(const std::string& host_wav);
// The sheet with its FILE line naming `file_name`.
std::string three_tone_sheet(const std::string& file_name);
// The tone of track i (0..2) in Hz.
double three_tone_hz(int track);
