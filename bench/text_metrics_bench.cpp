// Text in the UI: fitting 512 characters (two walks) against measuring them
// once; a list of 10 rows through the engine's font services (get, measure,
// draw, release each) as a share of a 33 ms frame; and each pixel writer on
// one screenful of text against the RGB565 stage. The system font is Debian's
// Micro Hei in a temporary device root.
//
//   build/bench/bench_text_metrics [runs]
//
// Prints medians of `runs` (default 5); every figure is better lower.
#include "bench/bench_stats.h"
#include "text/draw/qt_pixel_writers.h"
#include "text/font/font.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting_font.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

int bytes_of(int type)
{
    switch (type) {
    case 13:
        return 1;
    case 2: case 18: case 20: case 22: case 23: case 27:
        return 2;
    case 31:
        return 3;
    default:
        return 4;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: bench_text_metrics [runs]\nMedians of text fitting, a 10-row list through the engine's font"
                    " services and each pixel writer; lower is better.\n");
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char root_template[] = "/tmp/kq-text-bench-XXXXXX";
    const char* root = mkdtemp(root_template);
    if (root == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KQ_ROOT", root, 1);
    mkdir((std::string(root) + "/nand1").c_str(), 0755);
    {
        std::ifstream in(kFont, std::ios::binary);
        std::ofstream out(std::string(root) + "/nand1/Tarsa_Gothic_0707.ttf", std::ios::binary);
        out << in.rdbuf();
    }
    std::vector<uint16_t> screen(480 * 800);
    Font_initialize();
    if (Font_GetFont() == nullptr) {
        std::fprintf(stderr, "bench_text_metrics: %s did not install\n", kFont);
        return 1;
    }
    Font_SetFontSize(20);
    std::u16string text;
    for (int i = 0; i < 512; i++)
        text += static_cast<char16_t>(i % 3 == 0 ? 0x4E00 + i : u'a' + i % 26);
    const auto* units = reinterpret_cast<const unsigned short*>(text.data());

    // 1. Fit over width.
    std::vector<double> fit, width;
    for (int r = 0; r < runs; r++) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++)
            Font_GetUnicodeFitLength(3000, units, 512, nullptr);
        fit.push_back(elapsed_us(start) / 20);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++)
            Font_GetTextWidth(units, 512);
        width.push_back(elapsed_us(start) / 20);
    }
    std::printf("fit of 512 characters: %.0f us, width: %.0f us, ratio %.2f (two walks: about 2; lower is better)\n",
                median(fit), median(width), median(fit) / median(width));

    // 2. A list of 10 rows through the porting layer.
    std::vector<double> list;
    std::vector<unsigned char> alpha(static_cast<size_t>(400 + 3) * 24);
    for (int r = 0; r < runs; r++) {
        auto start = std::chrono::steady_clock::now();
        for (int row = 0; row < 10; row++) {
            const int id = s3wa_fontGet(&g_devInfo, nullptr, 24, 0);
            int fitted = 0, w = 0, size = 0;
            s3wa_fontMeasureText(&g_devInfo, id, units + row * 20, 30, 0, 400, &fitted, &w, &size);
            s3wa_fontDrawText(&g_devInfo, id, units + row * 20, fitted, alpha.data(), std::min(w, 400), 24, 3);
            s3wa_fontRelease(&g_devInfo, id);
        }
        list.push_back(elapsed_us(start));
    }
    std::printf("10-row list (get, measure, draw, release): %.0f us, %.1f%% of a 33 ms frame (lower is better)\n",
                median(list), median(list) / 330.0);

    // 3. Each writer on a screenful of text against the RGB565 stage.
    auto screenful = [&](int type) {
        const int bytes = bytes_of(type);
        std::vector<unsigned char> pixels(static_cast<size_t>(480) * 800 * bytes);
        qt_video_target t{};
        t.width = 480;
        t.height = 800;
        t.stride = static_cast<uint16_t>(480 * bytes);
        t.bits_per_pixel = static_cast<uint16_t>(8 * bytes);
        t.pixel_type = static_cast<uint8_t>(type);
        t.pixels = pixels.data();
        qt_SetClipRect(&t, 0, 0, 480, 800);
        std::vector<double> times;
        for (int r = 0; r < runs; r++) {
            auto start = std::chrono::steady_clock::now();
            for (int row = 0; row < 32; row++)
                qt_DrawText(&t, Font_GetFont(), 0, row * 25, 22, 22, units + row * 10, 24, 0, 0x00FFFFFF, 0, 0, nullptr);
            times.push_back(elapsed_us(start));
        }
        return median(times);
    };
    // One untimed screenful first: the glyphs are cached for every side alike.
    screenful(1);
    const double base = screenful(1);
    std::printf("screenful over pixel type 1: %.0f us\n", base);
    for (int type = 2; type <= 32; type++)
        if (qt_pixel_writer_for(type) != nullptr) {
            const double t = screenful(type);
            std::printf("  type %2d: %.0f us, ratio %.2f (lower is better)\n", type, t, t / base);
        }
    Font_destroy();
    std::string cleanup = std::string(root) + "/nand1/Tarsa_Gothic_0707.ttf";
    std::remove(cleanup.c_str());
    rmdir((std::string(root) + "/nand1").c_str());
    rmdir(root);
    return 0;
}
