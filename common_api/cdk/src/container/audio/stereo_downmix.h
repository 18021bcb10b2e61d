// The mix-down of 3 to 8 channels to stereo that every PCM source of more
// than two channels plays through.
#pragma once

// One frame of `channels` normalised samples, c0 to c7 in the order of a
// WAVE file's channel mask (front left and right first), mixed to stereo.
// Other counts take the first two channels.
void kq_stereo_downmix(const float* frame, int channels, float* left, float* right);
