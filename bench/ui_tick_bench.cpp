// UI frame pacing: movies asking for 33, 0 and 1000 ms per frame run on the
// real one-shot timer; the intervals between ticks (CLOCK_MONOTONIC) are
// printed as ratios to the interval the timer was armed with (1.0 is exact,
// higher is late). A 1000 ms request is armed with the mean of the last
// intervals, so it must never wait past 200 ms. Last, the host's own cost of
// one tick (queues, lock, hold popup) around an engine tick of a movie that
// does nothing, in microseconds (lower is better).
#include "bench/bench_stats.h"
#include "platform/board/system_clock_control.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int INTERVALS = 300;

double now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool start_movie(const std::string& root, const std::string& script)
{
    std::ofstream(root + "/nand2/bench.swf", std::ios::binary) << swf_write_movie(script, swf_write_options{});
    return Play_Buffer_Flash("/nand2/bench.swf") == 0;
}

void pace(const std::string& root, int asked)
{
    if (!start_movie(root, "on start: interval " + std::to_string(asked)))
        return;
    std::vector<double> ratios, waits;
    double last = -1;
    int armed = arr_inter[inter_num];
    while (static_cast<int>(ratios.size()) < INTERVALS) {
        if (flash_host_run_frame_timer_tick(2000) != 1)
            break;
        double t = now_ms();
        if (last >= 0) {
            ratios.push_back((t - last) / armed);
            waits.push_back(t - last);
        }
        last = t;
        armed = arr_inter[inter_num];  // what the tick just armed
    }
    Destroy_Flash_Player();
    if (ratios.empty())
        return;
    std::printf("asked %4d ms (armed %3d ms): interval / armed: median %.3f  p99 %.3f  max %.3f;  longest wait %.1f ms%s\n",
                asked, armed, median(ratios), percentile(ratios, 0.99), percentile(ratios, 1.0), percentile(waits, 1.0),
                asked > 200 && percentile(waits, 1.0) > 200 + 20 ? "  PAST 200 ms" : "");
}

void host_cost(const std::string& root)
{
    if (!start_movie(root, ""))
        return;
    s3wa_knlCancelTimer(&g_devInfo);
    // Each tick a frame's time after the last on the engine's clock, so that
    // each shows a frame, as the timer's ticks do.
    struct timeval clock {1700000000, 0};
    std::vector<double> runs;
    for (int i = 0; i < 2000; ++i) {
        clock.tv_usec += 33000;
        clock.tv_sec += clock.tv_usec / 1000000;
        clock.tv_usec %= 1000000;
        kq_clock_fix(&clock);
        auto t = std::chrono::steady_clock::now();
        TimerProc(SIGALRM);
        runs.push_back(elapsed_us(t));
    }
    kq_clock_release();
    s3wa_knlCancelTimer(&g_devInfo);
    Destroy_Flash_Player();
    std::printf("one tick with an empty movie: median %.1f us (lower is better)\n", median(runs));
}

}  // namespace

int main()
{
    char dir[] = "/tmp/ui_tick_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string root = dir;
    std::filesystem::create_directories(root + "/nand2");
    setenv("KQ_ROOT", dir, 1);
    SCN_Flash_KeyEvent_Queue_Init();
    SCN_Flash_MouseEvent_Queue_Init();
    Init_FSC2_Handlers();
    init_flash_timer();
    Initialize_Flash_Player();
    set_state_flash_engine(0);
    for (int asked : {33, 0, 1000})
        pace(root, asked);
    host_cost(root);
    std::filesystem::remove_all(root);
    return 0;
}
