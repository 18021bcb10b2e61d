// The system screens on the screen mapping of a device root (a file-backed
// mapping of "dev/fb0", as on the host):
// - every full screen (its clear and images) against one 768000-byte memcpy
//   into the same mapping;
// - each hold popup in rotations 1 to 3 (drawn pixel by pixel) against the
//   same popup in rotation 0 (drawn as row copies);
// - on the real clock, the interval between the frames of each animation over
//   20 frames against its period: 1.00 is exact; the 50 ms polls allow up to 1.25.
// Medians of 20 runs; every ratio is lower-is-better.
#include "bench/bench_stats.h"
#include "text/screen/display.h"
#include "text/screen/system_ui.h"
#include "text/screen/ui_images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int RUNS = 20;
constexpr int FRAMES = 20;

double median_us(const std::function<void()>& work, const std::function<void()>& after = {})
{
    std::vector<double> runs;
    for (int i = 0; i < RUNS; ++i) {
        auto t = std::chrono::steady_clock::now();
        work();
        runs.push_back(elapsed_us(t));
        if (after)
            after();
    }
    return median(runs);
}

void stop_animations()
{
    SYSTEMUI_clear_DB_UPDATE_image();
    SYSTEMUI_clear_usb_image();
    destroy_waiting_format_animation_SYSTEMUI();
    destroy_waiting_delete_animation_SYSTEMUI();
}

void full_screens()
{
    std::vector<uint16_t> source(UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT, 0x1234);
    const double copy = median_us([&] { std::memcpy(Get_UI_FrameBuffer(), source.data(), UI_SCREEN_BYTES); });
    std::printf("one 768000-byte memcpy into the mapping: median %.1f us\n", copy);
    struct screen_case {
        const char* name;
        std::function<int()> draw;
    };
    const screen_case screens[] = {
        {"card removed", SYSTEMUI_draw_sdcard_unmount_image},
        {"card mounted", SYSTEMUI_draw_sdcard_mount_image},
        {"low battery", SYSTEMUI_draw_low_battery_image},
        {"power off", SYSTEMUI_draw_power_off_image},
        {"library update", SYSTEMUI_draw_DB_UPDATE_image},
        {"usb 0", [] { return SYSTEMUI_draw_usb_image(0); }},
        {"usb 1", [] { return SYSTEMUI_draw_usb_image(1); }},
        {"usb 2", [] { return SYSTEMUI_draw_usb_image(2); }},
        {"usb 3", [] { return SYSTEMUI_draw_usb_image(3); }},
        {"formatting", SYSTEMUI_draw_waiting_format_image},
        {"deleting", SYSTEMUI_draw_waiting_delete_image},
    };
    for (const screen_case& s : screens) {
        // The animation a screen starts is stopped outside the timing.
        double us = median_us([&] { s.draw(); }, stop_animations);
        std::printf("%-16s median %8.1f us  / memcpy %.2f (lower is better)\n", s.name, us, us / copy);
    }
}

void hold_popups()
{
    struct popup_case {
        const char* name;
        int (*draw)(int rotation);
    };
    for (const popup_case& p : {popup_case{"hold on", SYSTEMUI_draw_hold_on_image},
                                popup_case{"hold off", SYSTEMUI_draw_hold_off_image}}) {
        double rows = 0;
        for (int rotation = 0; rotation < 4; ++rotation) {
            // Engine not started: the popup's clear restores nothing, only the drawing is timed.
            double us = median_us([&] { p.draw(rotation); }, [] { clear_popup_image(); });
            if (rotation == 0) {
                rows = us;
                std::printf("%-8s rotation 0 (row copies): median %.2f us\n", p.name, us);
            } else {
                std::printf("%-8s rotation %d: median %.2f us  / rotation 0 %.2f (lower is better)\n", p.name, rotation,
                            us, us / rows);
            }
        }
    }
}

double now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A frame is seen as a change of the icon's pixels, polled every 0.2 ms.
void animation_intervals()
{
    struct animation_case {
        const char* name;
        std::function<int()> start;
        int x, y, w, h;
        double period_ms;
    };
    const animation_case animations[] = {
        {"library update", SYSTEMUI_draw_DB_UPDATE_image, 380, 690, 80, 80, 200},
        {"usb", [] { return SYSTEMUI_draw_usb_image(0); }, 342, 652, 138, 148, 500},
        {"formatting", SYSTEMUI_draw_waiting_format_image, 200, 360, 80, 80, 500},
        {"deleting", SYSTEMUI_draw_waiting_delete_image, 200, 360, 80, 80, 500},
    };
    for (const animation_case& a : animations) {
        auto area = [&] {
            std::string pixels;
            for (int row = a.y; row < a.y + a.h; ++row)
                pixels.append(reinterpret_cast<const char*>(Get_UI_FrameBuffer() + row * UI_SCREEN_WIDTH + a.x),
                              static_cast<size_t>(a.w) * 2);
            return pixels;
        };
        const double started = now_ms();
        a.start();
        std::string last = area();
        double last_change = -1, first_change = -1;
        std::vector<double> ratios;
        const double give_up = started + a.period_ms * (FRAMES + 5) * 2;
        while (static_cast<int>(ratios.size()) < FRAMES && now_ms() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::string now = area();
            if (now == last)
                continue;
            double t = now_ms();
            // The thread's first frame is frame 0, which the library-update
            // and USB screens drew already: the first change seen comes one
            // or two periods after the start, and is not an interval.
            if (last_change >= 0)
                ratios.push_back((t - last_change) / a.period_ms);
            else
                first_change = t;
            last_change = t;
            last = now;
        }
        stop_animations();
        if (ratios.empty()) {
            std::printf("%-16s no frame seen\n", a.name);
            continue;
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-16s period %3.0f ms: frame interval / period over %zu frames: median %.3f  max %.3f "
                    "(1.00 exact, up to 1.25 allowed; lower is better); first change after %.2f periods\n",
                    a.name, a.period_ms, ratios.size(), median(ratios), ratios.back(),
                    (first_change - started) / a.period_ms);
    }
}

}  // namespace

int main()
{
    char dir[] = "/tmp/system_screen_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string root = dir;
    std::filesystem::create_directories(root + "/dev");
    std::ofstream(root + "/dev/fb0", std::ios::binary) << std::string(UI_SCREEN_BYTES, '\0');
    setenv("KQ_ROOT", dir, 1);
    init_display();
    if (Get_UI_FrameBuffer() == nullptr) {
        std::fprintf(stderr, "system_screen_bench: cannot map %s/dev/fb0\n", dir);
        return 1;
    }
    full_screens();
    hold_popups();
    animation_intervals();
    destroy_display();
    std::filesystem::remove_all(root);
    return 0;
}
