// DST test frames made by tools/dst-encode from the raw bits of a DSD signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The frames dst-encode writes (-F frames) for interleaved stereo raw DSD at
// `raw_path`, with extra encoder options; empty when the encoder fails.
// Cached by the raw file's name and the options.
std::vector<std::vector<uint8_t>> dst_encoded_frames(const std::string& raw_path,
                                                     const std::vector<std::string>& options);

// Splits a frame file (4-byte big-endian count, then the frame) into frames.
std::vector<std::vector<uint8_t>> dst_split_frame_file(const std::string& bytes);
