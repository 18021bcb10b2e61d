// Movie bitmaps: the 480 x 800 testsrc2 picture (ffmpeg) as cjpeg's baseline
// 4:2:0, progressive and grayscale JPEG and as the baseline's MLS form, each
// through our probe and decode to RGB565, against libjpeg-turbo decoding the
// same bytes in this process straight to RGB565 (fast integer IDCT, no fancy
// upsampling, no dither). The MLS form is compared with libjpeg on its JPEG.
// Both sides start from the bytes in memory; one untimed pass first.
//
//   build/bench/bench_movie_bitmap [runs]   (default 9, at least 5)
//
// Prints the median milliseconds of each side, the ratio ours / libjpeg
// (lower is better; below 1: ours is faster) and our work size.
#include "bench/bench_stats.h"
#include "bench/spawn.h"
#include "platform/swf_engine/swf_kit.h"
#include "ui_bridge/bitmap/mls_decode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }

// Ours: probe, then decode; false on a failure.
bool ours(const std::string& bytes, std::vector<uint8_t>& pixels, uint32_t* work)
{
    s3a_parser_context kit{allocate, release, nullptr};
    uint16_t w = 0, h = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int length = static_cast<int>(bytes.size());
    if (s3a_getMlsSize(&kit, 0, data, length, 16, &w, &h, work) == 0)
        return false;
    pixels.resize(static_cast<size_t>(w) * h * 2);
    return s3a_decodeMls(&kit, data, length, *work, 16, pixels.data()) == 1;
}

bool libjpeg(const std::string& bytes, std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = JCS_RGB565;
    cinfo.dither_mode = JDITHER_NONE;
    jpeg_start_decompress(&cinfo);
    pixels.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 2);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 2;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

template <typename F>
double median_ms(int runs, F run)
{
    run();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(elapsed_us(start) / 1000.0);
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
    char dir_template[] = "/tmp/kq-bench-bitmap-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        std::fprintf(stderr, "bench_movie_bitmap: no temporary folder\n");
        return 1;
    }
    std::string dir = dir_template, ppm = dir + "/src.ppm";
    if (!bench_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=480x800", "-frames:v", "1", ppm}, true)) {
        std::fprintf(stderr, "bench_movie_bitmap: ffmpeg failed\n");
        return 1;
    }
    struct kind {
        const char* name;
        std::vector<std::string> options;
        bool mls;
    } kinds[] = {
        {"baseline 4:2:0", {"-baseline", "-quality", "75"}, false},
        {"progressive", {"-progressive", "-quality", "75"}, false},
        {"MLS", {"-baseline", "-quality", "75"}, true},
        {"grayscale", {"-grayscale", "-quality", "75"}, false},
    };
    std::printf("%-16s %10s %10s %8s %10s\n", "picture", "ours ms", "libjpeg ms", "ratio", "work");
    int status = 0;
    for (const kind& k : kinds) {
        std::string jpeg_path = dir + "/" + std::to_string(&k - kinds) + ".jpg", mls_path = jpeg_path + ".mls";
        std::vector<std::string> cjpeg = {"cjpeg"};
        cjpeg.insert(cjpeg.end(), k.options.begin(), k.options.end());
        for (const std::string& a : {std::string("-outfile"), jpeg_path, ppm})
            cjpeg.push_back(a);
        if (!bench_run(cjpeg, true) ||
            (k.mls && !bench_run({std::string(KQ_BUILD_DIR) + "/tools/jpeg-to-mls", jpeg_path, mls_path}, true))) {
            std::fprintf(stderr, "bench_movie_bitmap: could not make the %s picture\n", k.name);
            status = 1;
            continue;
        }
        std::string jpeg = read_all(jpeg_path), input = k.mls ? read_all(mls_path) : jpeg;
        std::vector<uint8_t> pixels;
        uint32_t work = 0;
        bool ok = true;
        double our_ms = median_ms(runs, [&] { ok = ours(input, pixels, &work) && ok; });
        double peer_ms = median_ms(runs, [&] { libjpeg(jpeg, pixels); });
        if (!ok) {
            std::fprintf(stderr, "bench_movie_bitmap: our decode of the %s picture failed\n", k.name);
            status = 1;
        }
        std::printf("%-16s %10.2f %10.2f %8.2f %10u\n", k.name, our_ms, peer_ms, our_ms / peer_ms, work);
        std::remove(jpeg_path.c_str());
        std::remove(mls_path.c_str());
    }
    std::remove(ppm.c_str());
    rmdir(dir.c_str());
    std::printf("ratio = ours / libjpeg-turbo, median of %d runs: lower is better\n", runs);
    return status;
}
