// WavPack files for the reader's tests, made by sox and wavpack, and the
// references: ffmpeg's and wvunpack's samples brought to the reader's words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Host path of the cached fixture `name` ("s16-44k.wv", "hybrid.wv", ...); a
// hybrid file's ".wvc" is made beside it. "" when the encoder failed.
std::string wavpack_fixture(const std::string& name);

// `wavpack -q -y MODES WAV` into `path` (a cache's temporary name); a
// correction file goes beside the final name (`path` without ".tmp.*", plus "c").
bool wavpack_encode(const std::string& wav, const std::string& path, const std::vector<std::string>& modes);

// The reader's rule for normalised floats, written out again for the tests:
// limits at +-1.0, NaN 0, floor(x x 2^31) for 32-bit streams, floor(x x 2^23) else.
int32_t wavpack_reference_word(float x, int bits);
// The downmix of 3 to 8 channels to stereo (single-precision sums of channels,
// double products, single-precision result).
void wavpack_reference_downmix(const float* c, int channels, float* left, float* right);

// wvunpack's raw integers (`wvunpack -q -y -r`, extra arguments such as
// "--skip=N" or "-i" appended) of `bytes_per_sample`, scaled and converted
// (mixed down above 2 channels) as the reader does.
std::string wvunpack_words(const std::string& host, int channels, int bytes_per_sample, int bits,
                           const std::vector<std::string>& extra = {});
// ffmpeg's f32le through the float rule of a 32-bit stream.
std::string ffmpeg_float_words(const std::string& host);
