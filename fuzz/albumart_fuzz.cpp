// Album-art decoding on outside pictures: the bytes as a memory stream through
// the JPEG and PNG tests, size queries and decodes at 154 x 154 RGB888 and at
// 300 x 300 RGB565 with crop and blur, whatever size the header declares (the
// decoders' budgets hold it); and the bytes as a cached album image served as
// an AB1 pseudo file (check, size query, decode).
#include "fuzz/fuzz_support.h"
#include "library/art/albumart.h"
#include "library/art/albumart_decode.h"
#include "library/db/db.h"
#include "tools/tag_db_fill.h"
#include "system/settings/scn_state.h"
#include "tests/support/albumart_fixtures.h"

#include <png.h>
#include <string>

namespace {

// Decodes the open picture once into a zeroed buffer of width * height pixels, at 3 bytes a pixel
// for RGB888 and 2 for RGB565: 154 x 154 RGB888 takes 71148 bytes, 300 x 300 RGB565 takes 180000.
// The result is dropped; only the decoder's run matters.
void decode_at(bool png, KQ_FILE* file, int width, int height, int rgb888, int crop_blur)
{
    std::string pixels(static_cast<size_t>(width) * height * (rgb888 ? 3 : 2), '\0');
    // The request carries pointers to the size, so it gets copies: the buffer was sized from width
    // and height, which stay as they were even if the decoder writes through the pointers.
    int32_t w = width, h = height;
    image_decode_request request{};
    request.rgb888 = rgb888;
    request.crop_blur = crop_blur;
    request.file = file;
    request.width = &w;
    request.height = &h;
    request.pixels = reinterpret_cast<unsigned char*>(&pixels[0]);
    // The same handle has already been read by the format and size checks and perhaps by an
    // earlier decode, so each decode starts from the first byte again.
    KQ_fseek(file, 0, SEEK_SET);
    if (png)
        kq_image_png_decode(&request);
    else
        kq_image_jpeg_decode(&request);
}

void picture_from_memory(const uint8_t* data, size_t size)
{
    // KQ_set_mem takes a writable pointer and the input is const, hence the copy. It must outlive
    // the handle, which is closed at the end of this function while the copy is still alive.
    std::string copy(reinterpret_cast<const char*>(data), size);
    KQ_FILE* file = KQ_fopen(KQ_FILE_MEMORY_PATH, "rb");
    if (file == nullptr)
        return;
    // Empty input attaches no memory, but the checks below still run on the bare handle.
    if (!copy.empty())
        KQ_set_mem(file, &copy[0], static_cast<int>(copy.size()), 0);
    int w = 0, h = 0;
    // JPEG is tried first. Input that has the JPEG marker but yields no size falls through to the
    // PNG test, and a decode needs both the check and the size query to succeed.
    if (kq_image_jpeg_check_marker(nullptr, 0, file) != nullptr && kq_image_jpeg_get_size(file, 0, &w, &h) == 1) {
        decode_at(false, file, 154, 154, 1, 0);
        decode_at(false, file, 300, 300, 0, 1);
    } else if (kq_image_png_check_is_png(nullptr, 0, file) != nullptr && kq_image_png_get_size(file, 0, &w, &h) == 1) {
        decode_at(true, file, 154, 154, 1, 0);
        decode_at(true, file, 300, 300, 0, 1);
    }
    KQ_fclose(file);
}

// Serves the bytes as the cached image of one album. Each step runs only if the one before it
// accepted the file, and the pixel buffer takes its size from the file's own header, at 2 bytes a
// pixel.
void cache_file_as_ab1(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process, on the first input, and puts the directory and
    // the album list in place before a cache file is written. Later inputs only replace the file's
    // content.
    static const bool ready = [] {
        fuzz_make_dir("/nand2/System/.ALBUMIMG");
        set_state_mode(0);
        tag_db_fill_album_list({1});
        return true;
    }();
    (void)ready;
    fuzz_write("/nand2/System/.ALBUMIMG/AB_1.AB1", data, size);
    int kind = 0, found = 0, reused = 0;
    if (kq_image_flash_check_file("0.AB1", &kind, &found, &reused) != nullptr) {
        uint16_t w = 0, h = 0;
        if (kq_image_flash_get_image_size("0.AB1", &w, &h) == 1) {
            std::string pixels(static_cast<size_t>(w) * h * 2, '\0');
            kq_image_flash_decode_image(reinterpret_cast<unsigned char*>(&pixels[0]), static_cast<int>(pixels.size()));
        }
    }
    // Runs whether or not the check passed, because the next input is served under the same names
    // and should not meet what this one left behind.
    kq_image_info_reset();
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    picture_from_memory(data, size);
    cache_file_as_ab1(data, size);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // A fixture that could not be made has an empty path and becomes an empty seed, so its name
    // stays in the list.
    auto file = [](const std::string& path) { return path.empty() ? std::string() : art_read(path); };
    seeds.push_back({"testsrc2.jpg", file(art_jpeg(320, 240))});
    seeds.push_back({"grey.jpg", file(art_jpeg(160, 120, true))});
    seeds.push_back({"odd.jpg", file(art_jpeg(301, 199))});
    seeds.push_back({"cmyk.jpg", art_cmyk_jpeg(64, 48)});
    seeds.push_back({"rgb24.png", file(art_png(64, 48, "rgb24"))});
    seeds.push_back({"rgba.png", file(art_png(64, 48, "rgba"))});
    seeds.push_back({"rgba64be.png", file(art_png(64, 48, "rgba64be"))});
    seeds.push_back({"palette.png", file(art_palette_png(64, 48))});
    PngLayout grey;
    grey.width = 13;
    grey.height = 9;
    grey.bit_depth = 2;
    grey.color_type = PNG_COLOR_TYPE_GRAY;
    grey.adam7 = true;
    // A row of 13 pixels at 2 bits is 26 bits, which rounds up to 4 bytes. The fill value runs
    // from 27 to 243 over the nine rows, so it fits a byte and differs in each row.
    for (int y = 0; y < grey.height; ++y)
        grey.rows.push_back(std::string(4, static_cast<char>(0x1B * (y + 1))));
    // The length 2 is given because the text begins with a zero byte and would otherwise end up
    // empty. For a grey picture bKGD is one 16-bit big-endian level, here 2, within the 0 to 3 of
    // 2-bit grey.
    seeds.push_back({"grey2-adam7.png", png_insert_chunk(art_write_png(grey), "bKGD", std::string("\0\2", 2))});
    // Headers declaring huge pictures: the decoders' budgets refuse them
    // before anything of their size is allocated.
    const std::string few_bytes("\x78\x9c\x63\x60\x00\x00", 6);
    seeds.push_back({"ihdr-20000.png", png_declaring(20000, 20000, std::string(48 * 1024, 'x'))});
    seeds.push_back({"ihdr-16000.png", png_declaring(16000, 16000, few_bytes)});
    // Only 16385 pixels in all, so it is the long side and not the area that makes this one
    // unusual.
    seeds.push_back({"ihdr-1x16385.png", png_declaring(1, 16385, few_bytes)});
    seeds.push_back({"black-4096x4098.png", file(art_ffmpeg_picture("art-black-4096x4098.png", "color=c=black:size=4096x4098",
                                                                     true, {"-pix_fmt", "rgb24"}))});
    const std::string jpeg = file(art_jpeg(320, 240));
    // These two seeds are made by changing the size in a real JPEG, so without one they are left
    // out.
    if (!jpeg.empty()) {
        seeds.push_back({"sof-65500.jpg", jpeg_declaring(jpeg, 65500, 65500)});
        seeds.push_back({"sof-30000x1.jpg", jpeg_declaring(jpeg, 30000, 1)});
    }
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // byte. The 45 bytes that follow step by 17 and wrap past 255: number 15 is 255, number 16 is
    // 16.
    std::string cache = std::string("\x05\x00\x00\x00\x03\x00\x00\x00", 8);
    for (int i = 0; i < 5 * 3 * 3; ++i)
        cache.push_back(static_cast<char>(i * 17));
    seeds.push_back({"cache.AB1", cache});
    return seeds;
}
