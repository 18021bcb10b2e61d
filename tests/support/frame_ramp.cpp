/*
 * Numbers frames as pairs of samples and turns a capture back into frame numbers, then joins the
 * numbers that follow on into stretches. Gaps, repeats and jumps in what was played show up as
 * extra stretches.
 */
#include "tests/support/frame_ramp.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Small enough that 1 + n % kPeriod fits a signed 16-bit sample.
constexpr long kPeriod = 30000;
constexpr size_t kFrameBytes = 4;  // 16-bit stereo

}  // namespace

std::string frame_ramp_bytes(long first, long frames)
{
    std::string raw(static_cast<size_t>(frames) * kFrameBytes, '\0');
    for (long i = 0; i < frames; i++) {
        const long n = first + i;
        // Frame 29999 is (30000, 1) and frame 30000 is (1, 2). Adding 1 keeps both samples off
        // zero, which stands for silence.
        const int16_t frame[2] = {static_cast<int16_t>(1 + n % kPeriod), static_cast<int16_t>(1 + n / kPeriod)};
        std::memcpy(&raw[static_cast<size_t>(i) * kFrameBytes], frame, sizeof frame);
    }
    return raw;
}

long frame_ramp_frame_of(const std::string& capture, size_t at, long ramp_frames)
{
    int16_t frame[2];
    std::memcpy(frame, capture.data() + at, sizeof frame);
    if (frame[0] == 0 && frame[1] == 0)
        return -1;
    if (frame[0] < 1 || frame[0] > kPeriod || frame[1] < 1)
        return -2;
    // Undoes the numbering: (1, 2) gives 1 * 30000 + 0 = 30000.
    const long i = (frame[1] - 1) * kPeriod + (frame[0] - 1);
    return i < ramp_frames ? i : -2;
}

std::vector<RampStretch> frame_ramp_stretches(const std::string& capture, long ramp_frames)
{
    std::vector<RampStretch> stretches;
    for (size_t at = 0; at + kFrameBytes <= capture.size(); at += kFrameBytes) {
        const long frame = frame_ramp_frame_of(capture, at, ramp_frames);
        if (frame == -1)
            continue;
        if (frame == -2) {
            ADD_FAILURE() << "the capture holds a frame the ramp does not, at byte " << at;
            break;
        }
        // Frames 5, 6, silence, 7, 9 give the stretches {5, 3} and {9, 1}.
        if (stretches.empty() || frame != stretches.back().first + stretches.back().frames)
            stretches.push_back({frame, 0});
        stretches.back().frames++;
    }
    return stretches;
}
