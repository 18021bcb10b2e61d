// Screen flushes against memcpy of the same bytes in the same run: the whole
// screen, 100 rectangles of 16 x 16, and whole areas in rotations 1 to 3.
// Ratios are flush time / memcpy time, medians of many runs (lower is better;
// 1.0 is as fast as one block copy).
#include "bench/bench_stats.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int RUNS = 301;

double median_us(const std::function<void()>& work)
{
    std::vector<double> runs;
    for (int i = 0; i < RUNS; ++i) {
        auto t = std::chrono::steady_clock::now();
        work();
        runs.push_back(elapsed_us(t));
    }
    return median(runs);
}

}  // namespace

int main()
{
    std::vector<uint16_t> screen(480 * 800), ui(480 * 800, 0x1234);
    // The screen is a plain buffer here: both sides copy memory to memory.
    UI_framebuffer = screen.data();
    g_devInfo.ui_buffer = ui.data();
    volatile uint16_t sink = 0;
    struct flush_case {
        const char* name;
        std::function<void()> flush;
        size_t bytes;
        int pieces;  // the memcpy side copies the same bytes in this many pieces
    };
    const flush_case cases[] = {
        {"whole screen, rotation 0", [] { flush_fb2(0, 0, 480, 800, 0); }, 768000, 1},
        {"100 rectangles 16x16", [] { for (int i = 0; i < 100; ++i) flush_fb2((i % 30) * 16, (i / 30) * 16, 16, 16, 0); },
         100 * 16 * 16 * 2, 100 * 16},
        {"whole area, rotation 1", [] { flush_fb2(0, 0, 800, 480, 1); }, 768000, 1},
        {"whole area, rotation 2", [] { flush_fb2(0, 0, 480, 800, 2); }, 768000, 1},
        {"whole area, rotation 3", [] { flush_fb2(0, 0, 800, 480, 3); }, 768000, 1},
    };
    for (const flush_case& c : cases) {
        double flush = median_us(c.flush);
        size_t piece = c.bytes / static_cast<size_t>(c.pieces);
        double copy = median_us([&] {
            for (int i = 0; i < c.pieces; ++i)
                std::memcpy(reinterpret_cast<char*>(screen.data()) + static_cast<size_t>(i) * 960 % 700000,
                            reinterpret_cast<const char*>(ui.data()) + static_cast<size_t>(i) * 960 % 700000, piece);
            sink = sink + screen[1];
        });
        std::printf("%-28s flush %8.1f us  memcpy %8.1f us  ratio %.2f (lower is better)\n", c.name, flush, copy,
                    flush / copy);
    }
    UI_framebuffer = nullptr;
    g_devInfo.ui_buffer = nullptr;
    return 0;
}
