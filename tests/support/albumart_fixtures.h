// Fixtures of the album-art tests: pictures made by real encoders (ffmpeg,
// libjpeg's compressor, libpng's writer), the reference decoders' pixels
// (djpeg, ffmpeg), and decodes through the album-art decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A cached picture made by ffmpeg from a lavfi source: `filter` is the input
// graph ("testsrc2=size=64x48"), `extra` more output options, `png` picks the
// encoder. The host path.
std::string art_ffmpeg_picture(const std::string& name, const std::string& filter, bool png,
                               const std::vector<std::string>& extra = {});
// A JPEG of testsrc2 (-q:v 3); grey with gray = true, smooth gradients with smooth = true.
std::string art_jpeg(int width, int height, bool gray = false, bool smooth = false);
// A PNG of testsrc2 in the ffmpeg pixel format (rgb24, rgba, rgba64be, ...),
// with an alpha ramp for formats that have alpha.
std::string art_png(int width, int height, const std::string& pix_fmt);
// A palette PNG whose left half is transparent (palettegen reserve_transparent).
std::string art_palette_png(int width, int height);

// RGB pixels and their size.
struct ArtPixels {
    int width = 0;
    int height = 0;
    std::string rgb;  // width x height x 3
};
// djpeg's output (PPM) with the given options; *status gets its exit status.
ArtPixels djpeg_pixels(const std::string& host_path, const std::vector<std::string>& options, int* status = nullptr);
// ffmpeg's rawvideo of a picture in "rgba" or "rgba64le".
std::string ffmpeg_raw(const std::string& host_path, const std::string& pix_fmt);

// A JPEG written by libjpeg's compressor in CMYK.
std::string art_cmyk_jpeg(int width, int height);
// A PNG written by libpng: rows of packed samples as libpng takes them.
struct PngLayout {
    int width = 0;
    int height = 0;
    int bit_depth = 8;
    int color_type = 0;  // PNG_COLOR_TYPE_*
    bool adam7 = false;
    std::vector<std::string> rows;
    std::string palette;  // RGB triples
    std::string trns;     // palette alphas
};
std::string art_write_png(const PngLayout& layout);
// The PNG with one more chunk placed before its first IDAT.
std::string png_insert_chunk(const std::string& png, const std::string& type, const std::string& data);

std::string art_read(const std::string& host_path);

// A one-second MP3 by lame without tags.
std::string plain_mp3();
// The plain MP3 at host_out with ID3v2.3 APIC pictures ("mime=host path")
// written by mutagen; unsync: the tag unsynchronised.
void art_embed_pictures(const std::string& host_out, const std::vector<std::string>& pictures, bool unsync = false);

// Decodes picture bytes through a memory stream: 1 with *out of w x h pixels
// (3 bytes each with rgb888, else RGB565), 0 when the decoder refused.
int art_decode(const std::string& bytes, bool png, int width, int height, int rgb888, int crop_blur,
               std::string* out);
// RGB888 through the album-art scaler (3 bytes per pixel, or 2 for RGB565).
std::string art_scale(const ArtPixels& src, int width, int height, int bytes_per_pixel);
// RGB565 little-endian of RGB888, by the pixel rule.
std::string art_rgb565(const std::string& rgb);
// One PNG chunk with its length and CRC.
std::string png_chunk(const std::string& type, const std::string& data);
// A PNG of an 8-bit RGB IHDR of w x h and one IDAT of `idat` bytes.
std::string png_declaring(uint32_t width, uint32_t height, const std::string& idat);
// The JPEG with its frame header's size replaced.
std::string jpeg_declaring(const std::string& jpeg, int width, int height);
