/*
 * Makes cover pictures for the art tests, runs the decoders and the scaler on them, and gets
 * reference pixels from other tools. Pictures come from ffmpeg's generators through mdp_media,
 * from libjpeg and libpng in memory, or from hand-set headers that may declare a size the data
 * does not have. art_embed_pictures puts picture files into the tag of an MP3. djpeg_pixels and
 * ffmpeg_raw give pixels to compare with, art_decode and art_scale call the code under test, and
 * art_rgb565 converts RGB bytes to the 16-bit form.
 */
#include "tests/support/albumart_fixtures.h"

#include "library/art/albumart_decode.h"
#include "library/art/albumart_scale.h"
#include "system/base/kq_file.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

// `extra` lands behind the input, so it acts on the output. `name` identifies the picture for
// mdp_media, so callers put whatever changes the picture into it.
std::string art_ffmpeg_picture(const std::string& name, const std::string& filter, bool png,
                               const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The cache writes to a temporary name: the muxer is named, not guessed.
    for (const char* a : {"-frames:v", "1", "-f", "image2pipe", "-c:v"})
        argv.push_back(a);
    argv.push_back(png ? "png" : "mjpeg");
    argv.push_back("{out}");
    return mdp_media(name, argv);
}

std::string art_jpeg(int width, int height, bool gray, bool smooth)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Style, gray and size are all in the name: a gray 600x400 test pattern is
    // "art-testsrc2-gray-600x400.jpg".
    const std::string name = std::string("art-") + (smooth ? "gradients" : "testsrc2") + (gray ? "-gray-" : "-") + size + ".jpg";
    std::vector<std::string> extra = {"-q:v", "3"};
    if (gray) {
        extra.push_back("-pix_fmt");
        extra.push_back("gray");
    }
    // The fixed seed keeps the gradient the same from run to run.
    const std::string filter = smooth ? "gradients=s=" + size + ":seed=1" : "testsrc2=size=" + size;
    return art_ffmpeg_picture(name, filter, false, extra);
}

std::string art_png(int width, int height, const std::string& pix_fmt)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> extra;
    // An 'a' in the format name stands for alpha, as in rgba or ya8; "gray" has the letter without
    // the channel and is excluded. The filter keeps the colours and gives alpha a pattern of its
    // own: x 10, y 20 has 70 + 60 = 130.
    if (pix_fmt.find('a') != std::string::npos && pix_fmt != "gray") {
        extra = {"-vf", "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*3,256)'"};
    }
    extra.push_back("-pix_fmt");
    extra.push_back(pix_fmt);
    return art_ffmpeg_picture("art-" + pix_fmt + "-" + size + ".png", "testsrc2=size=" + size, true, extra);
}

// The left half is fully transparent and the right half opaque, split at width / 2. The frame is
// needed twice, once to compute the palette and once to apply it, and one palette entry is
// reserved for transparency.
std::string art_palette_png(int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // palettegen waits for the end of its input: a source of one second.
    return art_ffmpeg_picture(
        "art-palette-" + size + ".png", "testsrc2=size=" + size + ":duration=1", true,
        {"-filter_complex",
         "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X," + std::to_string(width / 2) +
             "),0,255)',split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128"});
}

std::string art_read(const std::string& host_path) { return read_file(host_path); }

namespace {

// argv: source mp3, output, "unsync" or "-", then "mime=path" per picture.
const char* kEmbedPictures = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, APIC
from mutagen.id3._util import unsynch
src, out, mode = sys.argv[1:4]
open(out, "wb").write(open(src, "rb").read())
t = ID3()
t.add(TIT2(encoding=0, text="Art"))
for i, layout in enumerate(sys.argv[4:]):
    mime, path = layout.split("=", 1)
    t.add(APIC(encoding=0, mime=mime, type=3, desc="p%d" % i, data=open(path, "rb").read()))
t.save(out, v2_version=3, padding=lambda info: 0)
if mode == "unsync":
    raw = open(out, "rb").read()
    size = ((raw[6] & 127) << 21) | ((raw[7] & 127) << 14) | ((raw[8] & 127) << 7) | (raw[9] & 127)
    body = unsynch.encode(raw[10:10 + size])
    n = len(body)
    header = b"ID3\x03\x00\x80" + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
    open(out, "wb").write(header + body + raw[10 + size:])
)PY";

}  // namespace

std::string plain_mp3() { return mdp_lame("art-plain.mp3", 1, 44100, 1, {}); }

// The script copies the plain MP3 to `host_out` and writes an ID3v2.3 tag without padding. Each
// picture is "mime=path", split at the first '=', so a path may contain more of them. Descriptions
// are numbered because mutagen keeps one APIC frame per description. In unsync mode the tag body
// is re-encoded, which can lengthen it, so the header is rebuilt with the flag and a new size of 7
// bits per byte: 200 becomes 0, 0, 1, 72.
void art_embed_pictures(const std::string& host_out, const std::vector<std::string>& pictures, bool unsync)
{
    std::vector<std::string> args = {plain_mp3(), host_out, unsync ? "unsync" : "-"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    mdp_python(kEmbedPictures, args);
}

namespace {

// A PPM (P6) or PGM (P5) of 8-bit samples, as RGB.
ArtPixels parse_pnm(const std::string& bytes)
{
    ArtPixels out;
    size_t pos = 0;
    // Reads the next header word, past white space and '#' comments; at the end of the input it
    // gives an empty string.
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    const std::string magic = token();
    // Other input, such as the empty output of a failed tool, gives a default ArtPixels.
    if (magic != "P6" && magic != "P5")
        return out;
    out.width = std::stoi(token());
    out.height = std::stoi(token());
    token();  // maxval
    // Exactly one white-space byte separates the header from the samples. Skipping more would eat
    // samples that happen to have the value of a space or newline.
    ++pos;
    const std::string data = bytes.substr(pos);
    if (magic == "P6") {
        out.rgb = data;
    } else {
        // Each gray value is written three times, so callers can treat both kinds of picture as
        // RGB.
        for (char c : data)
            out.rgb.append(3, c);
    }
    return out;
}

}  // namespace

// The output is parsed whatever the status, because djpeg also returns non-zero for mere warnings
// after writing a picture. A caller that cares passes `status`.
ArtPixels djpeg_pixels(const std::string& host_path, const std::vector<std::string>& options, int* status)
{
    std::vector<std::string> argv = {"djpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(host_path);
    ToolResult r = run_tool(argv);
    if (status != nullptr)
        *status = r.status;
    return parse_pnm(r.out);
}

// The result has no header, so the caller must know size and format. A failed run marks the test
// as failed but still returns what was written.
std::string ffmpeg_raw(const std::string& host_path, const std::string& pix_fmt)
{
    ToolResult r = run_tool({"ffmpeg", "-v", "error", "-i", host_path, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string art_cmyk_jpeg(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a libjpeg error, so there is no failure path below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // With a null buffer libjpeg allocates one itself. jpeg_destroy_compress does not release it,
    // so it is freed separately after the copy into `bytes`.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Must follow jpeg_set_defaults, which picks a file colour space itself. CMYK on both sides
    // stores the inks without conversion.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k)
                row[static_cast<size_t>(x) * 4 + k] = static_cast<unsigned char>((x * (k + 1) + cinfo.next_scanline) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), out_size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

namespace {

// libpng's write callback; the io pointer is the string that art_write_png registers.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The CRC-32 that PNG uses, one bit at a time from the low end. 0u - (crc & 1u) is all ones when
// the low bit is set, so the polynomial is applied without a branch. "IEND" gives 0xAE426082.
uint32_t crc32_of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::string art_write_png(const PngLayout& layout)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must stand before the calls that
    // write. The result is then an empty string and a failed test.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return std::string();
    }
    png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height), layout.bit_depth,
                 layout.color_type, layout.adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Three bytes make an entry and leftovers are dropped: 7 bytes give 2 colours.
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        palette.push_back(png_color{static_cast<png_byte>(layout.palette[i]), static_cast<png_byte>(layout.palette[i + 1]),
                                    static_cast<png_byte>(layout.palette[i + 2])});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Passed as the alpha table of a palette, one byte per entry. Palette and transparency must be
    // set before png_write_info, which writes them out.
    if (!layout.trns.empty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(layout.trns.data()), static_cast<int>(layout.trns.size()),
                     nullptr);
    png_write_info(png, info);
    // libpng gets bare pointers without lengths: `rows` needs at least `height` strings, each
    // holding a full packed row at the layout's bit depth. Adam7 passes are cut from the same full
    // rows.
    std::vector<png_bytep> rows;
    for (const std::string& row : layout.rows)
        rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Walks from the 8-byte signature to the first IDAT and puts the new chunk in front of it. A step
// is the data plus 12 bytes of length, type and CRC, so after a 13-byte IHDR the walk stands at
// 33. In a well-formed file without IDAT the chunk goes to the end.
std::string png_insert_chunk(const std::string& png, const std::string& type, const std::string& data)
{
    size_t pos = 8;
    while (pos + 8 <= png.size()) {
        const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(png[pos])) << 24 |
                                static_cast<uint32_t>(static_cast<unsigned char>(png[pos + 1])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(png[pos + 2])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(png[pos + 3]));
        if (png.compare(pos + 4, 4, "IDAT") == 0)
            break;
        pos += 12 + length;
    }
    const std::string body = type + data;
    const std::string chunk = be32(static_cast<uint32_t>(data.size())) + body + be32(crc32_of(body));
    return png.substr(0, pos) + chunk + png.substr(pos);
}

int art_decode(const std::string& bytes, bool png, int width, int height, int rgb888, int crop_blur, std::string* out)
{
    // A writable buffer for the memory file; it has to live until KQ_fclose.
    std::string copy = bytes;
    KQ_FILE* file = KQ_fopen(KQ_FILE_MEMORY_PATH, "rb");
    if (file == nullptr)
        return 0;
    if (!copy.empty())
        KQ_set_mem(file, copy.data(), static_cast<int>(copy.size()), 0);
    int32_t w = width, h = height;
    // Room for the requested size at 3 bytes per pixel, or 2 without rgb888: 100x100 takes 30000
    // or 20000 bytes.
    std::string pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * (rgb888 ? 3 : 2), '\0');
    image_decode_request request{};
    request.rgb888 = rgb888;
    request.crop_blur = crop_blur;
    request.file = file;
    // The decoder gets pointers to local copies, so a size it writes there does not reach the
    // caller.
    request.width = &w;
    request.height = &h;
    request.pixels = reinterpret_cast<unsigned char*>(&pixels[0]);
    int result = png ? kq_image_png_decode(&request) : kq_image_jpeg_decode(&request);
    KQ_fclose(file);
    // Pixels are handed out for result 1 alone. Otherwise `out` is emptied, so a test cannot
    // compare old or half-written data.
    if (out != nullptr)
        *out = result == 1 ? pixels : std::string();
    return result;
}

// The source must hold width * height * 3 bytes, since no buffer length goes along with the
// pointers. On failure the test is marked and the buffer is returned as it stands.
std::string art_scale(const ArtPixels& src, int width, int height, int bytes_per_pixel)
{
    std::string out(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytes_per_pixel), '\0');
    image_resize_params p{};
    p.src_width = src.width;
    p.src_height = src.height;
    p.dst_width = width;
    p.dst_height = height;
    p.bytes_per_pixel = bytes_per_pixel;
    p.src = reinterpret_cast<const unsigned char*>(src.rgb.data());
    p.dst = reinterpret_cast<unsigned char*>(&out[0]);
    EXPECT_EQ(kq_image_common_resize_with_bpp_convert(&p), 1);
    return out;
}

std::string art_rgb565(const std::string& rgb)
{
    std::string out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const unsigned r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                       b = static_cast<unsigned char>(rgb[i + 2]);
        // Low bits are cut off, not rounded. FF 80 00 gives 31 << 11 | 32 << 5 = 0xFC00, stored
        // low byte first as 00 FC.
        const unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

namespace {

std::string be32_bytes(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

}  // namespace

// The length counts the data alone while the CRC covers type and data, so an empty IEND takes 12
// bytes.
std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    return be32_bytes(static_cast<uint32_t>(data.size())) + body + be32_bytes(crc32_of(body));
}

// The header says 8-bit RGB, not interlaced, at the given size. `idat` goes in unchecked under a
// correct CRC, so a mismatch between size and data is met at the pixels, not at a checksum.
std::string png_declaring(uint32_t width, uint32_t height, const std::string& idat)
{
    const std::string ihdr = be32_bytes(width) + be32_bytes(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

std::string jpeg_declaring(const std::string& jpeg, int width, int height)
{
    std::string out = jpeg;
    size_t pos = 2;
    // Starts behind the two-byte SOI and steps over whole segments. A thumbnail's own frame header
    // inside an APP segment is therefore not touched.
    while (pos + 9 < out.size()) {
        const unsigned marker = static_cast<unsigned char>(out[pos + 1]);
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(out[pos + 2])) << 8 |
                              static_cast<unsigned char>(out[pos + 3]);
        // Baseline, extended and progressive frame headers. After marker, length and one precision
        // byte come height and then width, two bytes each with the high one first: 40000 is 9C 40.
        // Without such a header the copy comes back unchanged.
        if (marker >= 0xC0 && marker <= 0xC2) {
            out[pos + 5] = static_cast<char>(height >> 8);
            out[pos + 6] = static_cast<char>(height & 0xFF);
            out[pos + 7] = static_cast<char>(width >> 8);
            out[pos + 8] = static_cast<char>(width & 0xFF);
            break;
        }
        // The length includes its own two bytes but not the marker, hence the extra 2.
        pos += 2 + length;
    }
    return out;
}
