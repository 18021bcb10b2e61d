// fb-png: writes the player's screen (the frame buffer "dev/fb0" of a device
// root: 480 x 800 RGB565) as an RGB PNG picture.
#include "system/base/device_path.h"
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Turns one raw screen dump into a 24-bit PNG. main settles the two paths, loads the whole input
// into memory and checks its length; write_png then widens one row at a time through to_rgb and
// hands it to libpng. write_png does no bounds check of its own and relies on the length test in
// main. The exit status is 0 for a written picture or the help text, 1 for a failed read, short
// input or failed write, and 2 for bad arguments.
constexpr int WIDTH = 480;
constexpr int HEIGHT = 800;
// Two bytes per pixel and no padding between rows: 480 * 800 * 2 = 768000.
constexpr size_t SCREEN_BYTES = WIDTH * HEIGHT * 2;

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: fb-png [-o OUT.png] [FILE]\n"
                 "Writes a 480x800 RGB565 frame buffer as an RGB PNG.\n"
                 "FILE defaults to dev/fb0 under KQ_ROOT; OUT.png to fb0.png.\n"
                 "  -h, --help  this text\n");
}

// 5 and 6 bits widened by repeating their high bits, as ffmpeg does.
void to_rgb(const unsigned char* pixel, unsigned char* rgb)
{
    // The low byte comes first: bytes 00 F8 give 0xF800, so r is 31 and g and b are 0.
    unsigned value = pixel[0] | pixel[1] << 8;
    unsigned r = value >> 11, g = (value >> 5) & 0x3F, b = value & 0x1F;
    // Full scale stays full scale: r = 31 gives 248 | 7 = 255, where a plain shift would stop at
    // 248. r = 16 gives 128 | 4 = 132.
    rgb[0] = static_cast<unsigned char>(r << 3 | r >> 2);
    rgb[1] = static_cast<unsigned char>(g << 2 | g >> 4);
    rgb[2] = static_cast<unsigned char>(b << 3 | b >> 2);
}

bool write_png(const char* path, const std::vector<unsigned char>& screen)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "fb-png: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // setjmp returns 0 at first; a libpng error in any later call jumps back here with a nonzero
    // value, so this branch serves both failed set-up and failed encoding. A null png leaves info
    // null, which keeps png_jmpbuf from being reached.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        std::fclose(out);
        std::fprintf(stderr, "fb-png: cannot encode %s\n", path);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(WIDTH * 3);
    for (int y = 0; y < HEIGHT; ++y) {
        // The last pixel, x = 479 and y = 799, starts at byte 767998, so the highest byte read is
        // SCREEN_BYTES - 1.
        for (int x = 0; x < WIDTH; ++x)
            to_rgb(&screen[(static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)) * 2], &row[static_cast<size_t>(x) * 3]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "fb-png: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* out_path = "fb0.png";
    std::string in_path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (argv[i][0] != '-' && in_path.empty()) {
            in_path = argv[i];
        } else {
            // Also reached by -o as the last argument and by a second input file.
            std::fprintf(stderr, "fb-png: unknown or incomplete option %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    // Only the default goes through kq_device_path; a FILE argument is opened as given.
    if (in_path.empty())
        in_path = kq_device_path("/dev/fb0");
    std::string bytes;
    if (!read_whole_file("fb-png", in_path, &bytes))
        return 1;
    // Longer input is accepted, and only its first 768000 bytes are drawn.
    if (bytes.size() < SCREEN_BYTES) {
        std::fprintf(stderr, "fb-png: %s holds %zu bytes, a 480x800 RGB565 screen needs %zu\n", in_path.c_str(),
                     bytes.size(), SCREEN_BYTES);
        return 1;
    }
    return write_png(out_path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + SCREEN_BYTES)) ? 0 : 1;
}
