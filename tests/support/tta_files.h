// TTA1 test files: made from sox signals by ffmpeg's TTA encoder, edited
// copies whose header checksum is recomputed, and the stereo words the TTA
// reader's mix-down makes of a peer's channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Host path of a cached fixture; "" when an encoder failed. Each is a
// sox signal of one tone per channel, encoded by `ffmpeg -c:a tta`:
//   "s8-mono-8k.tta" "s16-44k.tta" (closing APEv2 tag) "s16-mono-44k.tta" "s24-96k.tta"
//   "s24-48k.tta" "s16-12k.tta" "s16-mono-12k.tta" "s24-24k.tta" "s24-mono-384k.tta"
//   "s16-mono-384001.tta" "s16-3ch-44k.tta" "s16-4ch-44k.tta" "s16-5ch-44k.tta"
//   "s24-6ch-48k.tta" "s24-6ch-44k.tta" "s8-6ch-22k.tta" "s16-10s.tta" (441000 frames at 44.1 kHz)
//   "s16-20s.tta" "id3-s16-44k.tta" (s16-44k.tta behind an ID3v2 tag of size 1000)
std::string tta_fixture(const std::string& name);
// The sox WAV a fixture was encoded from (ffmpeg 5.1 cannot decode 5-channel TTA).
std::string tta_source_wav(const std::string& name);
const std::vector<std::string>& tta_fixture_names();

// The standard CRC-32 (zlib's) of the bytes.
uint32_t tta_crc32(const std::string& bytes);
// The header's fields (at `at`, after any ID3v2 tag) set, its checksum recomputed.
struct TtaHeaderEdit {
    int format = -1;
    int channels = -1;
    int bits = -1;
    int64_t rate = -1;
    int64_t samples = -1;
};
std::string tta_edit_header(std::string file, const TtaHeaderEdit& edit, size_t at = 0);
// The seek table's checksum recomputed (header at `at`).
void tta_fix_table_crc(std::string& file, size_t at = 0);

// What the reader's mix-down makes of a peer's s32le words of a 3 to 6
// channel source of `bits` bits: stereo 24-bit words.
std::string tta_mixed_words(const std::string& s32le, int channels, int bits);
