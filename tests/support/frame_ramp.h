// A 16-bit stereo ramp that numbers its frames, for tests that check what a
// device played frame by frame: frame i holds 1 + i % 30000 on the left and
// 1 + i / 30000 on the right. Every captured frame tells which frame of the
// ramp it is, and none is silence.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The ramp's bytes for frames [first, first + frames), little-endian.
std::string frame_ramp_bytes(long first, long frames);

// The frame of a ramp of ramp_frames frames that the captured frame at byte
// `at` is; -1 for silence, -2 for a frame the ramp does not hold.
long frame_ramp_frame_of(const std::string& capture, size_t at, long ramp_frames);

// A stretch of the capture that plays the ramp on frame by frame, silence
// between its frames aside.
struct RampStretch {
    long first;   // the ramp's frame it starts with
    long frames;  // how many of the ramp's frames follow on
};

// The capture as its stretches; a frame the ramp does not hold fails the test
// and ends the reading there.
std::vector<RampStretch> frame_ramp_stretches(const std::string& capture, long ramp_frames);
