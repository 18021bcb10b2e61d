/*
 * Makes test pictures, encodes them and decodes them in two ways so that the results can be
 * compared. A PPM source from ffmpeg or from a loop here goes through cjpeg, and the JPEG may then
 * be turned into MLS by the project's own tool. The bytes are decoded by djpeg into RGB pixels or
 * by the s3a decoder into a raw buffer. Reducing the former to RGB565 and reading the latter as
 * 16-bit words gives two lists of the same kind.
 */
#include "tests/support/movie_bitmaps.h"

#include "platform/swf_engine/swf_kit.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "ui_bridge/bitmap/mls_decode.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

std::string ppm(int width, int height, const std::string& rgb)
{
    // One newline ends the header, and the bytes right after it are pixels, three for each.
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + rgb;
}

void* heap_allocate(void*, size_t size) { return std::malloc(size); }
void heap_release(void*, void* block) { std::free(block); }

}  // namespace

std::string bitmap_read(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bitmap_testsrc_ppm(int width, int height)
{
    // Rounding up to even turns 63 into 64 and leaves 64 alone. The rgb24 step stands before the
    // crop so that an odd size is cut from whole pixels and not from subsampled chroma.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // testsrc2 makes even sizes only: an odd one is cut from the next even one.
    const std::string filter = "testsrc2=size=" + std::to_string((width + 1) & ~1) + "x" + std::to_string((height + 1) & ~1) +
                               ",format=rgb24,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":0:0";
    return mdp_media("bitmap-testsrc2-" + size + ".ppm", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-frames:v",
                                                          "1", "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "{out}"});
}

std::string bitmap_flat_ppm(int width, int height, int r, int g, int b)
{
    char name[96];
    // The colour is part of the name because the cache tells files apart by name only.
    std::snprintf(name, sizeof name, "bitmap-flat-%dx%d-%02x%02x%02x.ppm", width, height, r, g, b);
    return cached_media(name, [&](const std::string& path) {
        std::string rgb;
        for (int i = 0; i < width * height; ++i)
            rgb += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
        return write_file(path, ppm(width, height, rgb));
    });
}

std::string bitmap_gradient_ppm(int width, int height)
{
    const std::string name = "bitmap-gradient-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
    return cached_media(name, [&](const std::string& path) {
        std::string rgb;
        // Red rises from left to right, green from top to bottom and blue along the diagonal, each
        // from 0 to 255. A width of 5 gives red 0, 63, 127, 191, 255. The lower bound of 1 keeps a
        // single row or column from dividing by zero.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgb += {static_cast<char>(x * 255 / std::max(1, width - 1)), static_cast<char>(y * 255 / std::max(1, height - 1)),
                        static_cast<char>((x + y) * 255 / std::max(1, width + height - 2))};
        return write_file(path, ppm(width, height, rgb));
    });
}

std::string bitmap_cjpeg(const std::string& source, const std::vector<std::string>& options)
{
    // Source name and options together make the cache key. A source without a slash works too, as
    // npos + 1 is 0 and the whole string is taken. Scan scripts in different directories need
    // different file names.
    std::string name = "bitmap-" + source.substr(source.rfind('/') + 1);
    // A file option (a scan script) is named by its file name.
    for (const std::string& o : options)
        name += "_" + o.substr(o.rfind('/') + 1);
    // Keeps the key a plain file name: an option such as "2x1,1x1" becomes "2x1-1x1".
    for (char& c : name)
        if (c == '/' || c == ',' || c == ';' || c == ' ')
            c = '-';
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* a : {"-outfile", "{out}"})
        argv.push_back(a);
    argv.push_back(source);
    return mdp_media(name + ".jpg", argv);
}

std::string bitmap_mls(const std::string& jpeg)
{
    // Runs anew on each call and does not fail the test itself; an empty string is the sign of
    // failure.
    ToolResult r = run_tool({built_program("tools/jpeg-to-mls"), jpeg, "-"});
    return r.status == 0 ? r.out : std::string();
}

ArtPixels bitmap_djpeg(const std::string& bytes, int* status)
{
    char name[] = "/tmp/kq-bitmap-XXXXXX";
    int fd = ::mkstemp(name);
    ArtPixels out;
    // On this path *status keeps the value the caller gave it.
    if (fd < 0)
        return out;
    ::close(fd);
    write_file(name, bytes);
    // The variable turns off the SIMD code of libjpeg-turbo, so the result does not depend on the
    // processor. The output is parsed below whatever the exit status.
    ToolResult r = run_tool({"env", "JSIMD_FORCENONE=1", "djpeg", "-dct", "fast", "-nosmooth", "-pnm", name});
    ::unlink(name);
    if (status != nullptr)
        *status = r.status;
    // The PNM parser of the album-art fixtures reads PPM and PGM; grey becomes RGB here.
    std::string file = r.out;
    return [&] {
        ArtPixels p;
        std::istringstream in(file);
        std::string magic;
        int maxval = 0;
        in >> magic >> p.width >> p.height >> maxval;
        // Takes exactly the one whitespace byte after the maximum value. Skipping more could eat
        // pixels whose values happen to equal a space or newline.
        in.get();
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (magic == "P5") {
            for (char g : body)
                p.rgb += {g, g, g};
        } else if (magic == "P6") {
            p.rgb = body;
        } else {
            // Empty or unknown output ends here, with a size of 0 by 0 and no pixels.
            p.width = p.height = 0;
        }
        return p;
    }();
}

BitmapDecode bitmap_decode(const std::string& bytes, int pixel_format)
{
    s3a_parser_context kit{heap_allocate, heap_release, nullptr};
    BitmapDecode out;
    uint16_t width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The probe gives the size and the work value that the decode below needs, so both calls must
    // get the same data and pixel format. When it returns 0 there is no decode and pixels stays
    // empty.
    out.probe = s3a_getMlsSize(&kit, 0, data, static_cast<int>(bytes.size()), pixel_format, &width, &height, &out.work);
    out.width = width;
    out.height = height;
    if (out.probe == 0)
        return out;
    int bpp = pixel_format == 8 ? 1 : pixel_format <= 17 ? 2 : pixel_format <= 25 ? 3 : 4;
    // The fill is not zero, so that bytes the decoder leaves unwritten do not pass for black.
    out.pixels.assign(static_cast<size_t>(width) * height * bpp, '\xAB');
    out.decode = s3a_decodeMls(&kit, data, static_cast<int>(bytes.size()), out.work, pixel_format,
                               reinterpret_cast<uint8_t*>(&out.pixels[0]));
    return out;
}

std::vector<uint16_t> bitmap_rgb565(const ArtPixels& p, bool pattern_2x2)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const auto* s = reinterpret_cast<const uint8_t*>(p.rgb.data()) + 3 * (static_cast<size_t>(y) * p.width + x);
            // With the pattern, pixels whose x and y are both even or both odd are rounded and the
            // others truncated, like a chessboard. The last column of an odd width is truncated
            // throughout.
            bool rounded = pattern_2x2 && ((x ^ y) & 1) == 0 && !((p.width & 1) && x == p.width - 1);
            int r = s[0] >> 3, g = s[1] >> 2, b = s[2] >> 3;
            // A red of 13 truncates to 1 but rounds to 2. The caps matter near white: 255 + 4
            // shifted right by 3 is 32, one more than five bits hold.
            if (rounded)
                r = std::min(31, (s[0] + 4) >> 3), g = std::min(63, (s[1] + 2) >> 2), b = std::min(31, (s[2] + 4) >> 3);
            out.push_back(static_cast<uint16_t>(r << 11 | g << 5 | b));
        }
    }
    return out;
}

std::vector<uint16_t> bitmap_words(const std::string& pixels)
{
    std::vector<uint16_t> out(pixels.size() / 2);
    // Low byte first whatever the host's order: 00 F8 gives F800, pure red. The casts to unsigned
    // stop bytes of 80 and above from spreading sign bits, and an odd last byte is ignored.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(static_cast<uint8_t>(pixels[2 * i]) | static_cast<uint8_t>(pixels[2 * i + 1]) << 8);
    return out;
}
