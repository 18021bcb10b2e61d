// TAK test files: sox signals encoded by our tak-encode (Debian has no TAK
// encoder; ffmpeg decodes TAK), edited copies with their CRCs recomputed, and
// the stereo words the TAK reader's mix-down makes of a peer's channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Host path of a cached fixture; "" when an encoder failed:
//   "s16-44k.tak" "s8-mono-8k.tak" "s24-96k.tak" (residue parts) "s16-mono-22k.tak" (second
//   differences, parts) "s16-48k-t5.tak" (8192-sample frames) "s16-d0.tak" "s16-d1.tak"
//   "s16-d2.tak" (stereo modes 0-2, no integration for d0) "s16-3ch-44k.tak" "s16-4ch-44k.tak"
//   "s16-5ch-44k.tak" "s24-6ch-48k.tak" "s8-6ch-22k.tak" "s16-20s.tak" "quiet-20s.tak"
//   (silent from 5 to 15 s) "tagged-s16-44k.tak" (s16-44k.tak with an APEv2 tag)
//   "old-encoder.tak" (version 0x1FFFF) "version-2.tak" (0x020000, the oldest accepted)
//   prediction filters: "s16-f32-s4.tak" (order 32, 4 subframes continuing) "s16-f256-s8.tak"
//   (order 256, 8 subframes, parts) "s24-f16-s2.tak" "s8-f12.tak" "s24-6ch-f48.tak"
//   "s16-mono-22k-q3.tak" (order 96, quantisation 3)
//   coding paths: "s16-l3.tak" (third differences) "s16-d4.tak" .. "s16-d7.tak" "s24-d5-l3.tak"
//   "s24-d7-l3.tak" (stereo modes 4-7) "s24-wasted.tak" (16-bit content in 24 bits, sample
//   shift 8) "s16-wasted-quiet.tak" (sample shift, silent frames) "s16-count2.tak" (subframe
//   count field 2) "s16-full-f32.tak" "s24-full-f256.tak" "s8-full-f12.tak" (every predictor
//   field) "s16-3ch-M.tak" "s16-4ch-M.tak" "s8-5ch-M.tak" "s24-6ch-M.tak" (multichannel
//   entries, kinds 0-3) "s16-blocks.tak" (blocks 2, 3, 5, 6, 7, 9, a channel layout, the 25
//   bits after a frame's stream information) "s16-44k-t1.tak", "s24-96k-t6.tak" ... (frame size
//   types) "rot-*.tak" (tools drawn per frame, at 6 to 192 kHz) "parts-RATE.tak" (residue parts at
//   6000 ... 48000 Hz) "one-mode-33075.tak" "one-mode-44099.tak" (one mode a subframe)
//   "raw-last-s16.tak" "raw-last-s24-mono.tak" (8200 Hz, a raw last frame of 8 samples)
//   "equal-1500.tak" "quiet-1500.tak" (1500 frames of 512 samples at 8 kHz; silent from 24 to 72 s)
std::string tak_fixture(const std::string& name);
const std::vector<std::string>& tak_fixture_names();
// The sox WAV a fixture was encoded from.
std::string tak_source_wav(const std::string& name);

// The stream information block's bits [first, first + count) set to value,
// its CRC recomputed.
std::string tak_edit_streaminfo(std::string file, int first, int count, uint64_t value);

// What the TAK reader's mix-down makes of a peer's s32le words of a 3 to 6
// channel source of `bits` bits: stereo 24-bit words.
std::string tak_mixed_words(const std::string& s32le, int channels, int bits);
