// Fixtures of the movie bitmap tests: pictures compressed by libjpeg's own
// cjpeg from ffmpeg's testsrc2 or from flat and gradient PPMs, djpeg's fast
// decode of them, their MLS forms, and decodes through the bitmap decoder
// with a malloc-backed kit allocator.
#pragma once

#include "tests/support/albumart_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

// A cached PPM: ffmpeg's testsrc2 picture of the size.
std::string bitmap_testsrc_ppm(int width, int height);
// A cached PPM of one colour, or of a gradient (red across, green down, blue mixed).
std::string bitmap_flat_ppm(int width, int height, int r, int g, int b);
std::string bitmap_gradient_ppm(int width, int height);
// cjpeg of a PPM with the options (cached by the options).
std::string bitmap_cjpeg(const std::string& ppm, const std::vector<std::string>& options);
// tools/jpeg-to-mls of a JPEG file; "" when the tool refuses it.
std::string bitmap_mls(const std::string& jpeg);
// djpeg -dct fast -nosmooth of the bytes (C path only); *status its exit status.
ArtPixels bitmap_djpeg(const std::string& bytes, int* status = nullptr);

struct BitmapDecode {
    int probe = 0;   // s3a_getMlsSize's result
    int decode = 0;  // s3a_decodeMls's result (0 when the probe failed)
    int width = 0;
    int height = 0;
    uint32_t work = 0;
    std::string pixels;  // width x height of the format
};
BitmapDecode bitmap_decode(const std::string& bytes, int pixel_format = 16);

// RGB888 packed as the decoder packs it at format 16: the rounded/truncated
// 2x2 pattern for pictures of 2x2 luminance and 1x1 chroma, else truncated.
std::vector<uint16_t> bitmap_rgb565(const ArtPixels& rgb, bool pattern_2x2);
std::vector<uint16_t> bitmap_words(const std::string& pixels);

std::string bitmap_read(const std::string& path);
