// The Chinese keypads' search on the embedded image, one key more per call as
// the movie sends them: 12-key strings of 1 to 24 keys and pinyin sentences
// as letters, on the simplified and the traditional keypad. Per input the
// median of 5 runs of the ms per keystroke, as a ratio to a budget of 10 ms
// (lower is better), the share of it that the sentence step takes (the same
// keystrokes with the sentence bit cleared), and the allocations per
// keystroke, counted by interposing the allocator: they must be 0; and the
// engine's page queries per keystroke, counted by wrapping its query at the
// link (the keypad pages while the engine says there is more). Then the
// simplified-to-traditional conversion in microseconds per candidate.
#include "bench/alloc_count.h"
#include "bench/bench_stats.h"
#include "ft/ftc/kbc_api.h"
#include "keypad/browser_multi_lang.h"
#include "keypad/sim_to_tw.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The engine's query, wrapped at the link (-Wl,--wrap) so that the keypad's
// page queries are counted without a hook in the keypad.
long g_page_queries = 0;

extern "C" int __real__Z10iKBC_queryPvP14kbc_query_infoP15kbc_result_info(kb_handle, kbc_query_info*,
                                                                          kbc_result_info*);
extern "C" int __wrap__Z10iKBC_queryPvP14kbc_query_infoP15kbc_result_info(kb_handle h, kbc_query_info* q,
                                                                          kbc_result_info* r)
{
    ++g_page_queries;
    return __real__Z10iKBC_queryPvP14kbc_query_infoP15kbc_result_info(h, q, r);
}

namespace {

constexpr double kBudgetMs = 10.0;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void set_sentence(bool on)
{
    uint32_t config = 0;
    iKB_get_config(MULTI_LANG_task_handle, &config);
    iKB_set_config(MULTI_LANG_task_handle, on ? config | FTC_CFG_SENTENCE : config & ~uint32_t{FTC_CFG_SENTENCE});
}

// Every prefix of the keys, one search each: ms per keystroke, allocations,
// page queries.
double keystrokes(const std::string& keys, long* allocations, long* pages)
{
    // The prefixes are made before counting: their strings are the benchmark's own.
    std::vector<std::string> prefixes;
    for (size_t n = 1; n <= keys.size(); ++n)
        prefixes.push_back(keys.substr(0, n));
    char* out = nullptr;
    g_page_queries = 0;
    alloc_count_start();
    Clock::time_point t0 = Clock::now();
    for (const std::string& p : prefixes)
        multi_lang_match_chn(p.c_str(), &out);
    double ms = ms_since(t0);
    *allocations = alloc_count_stop();
    *pages = g_page_queries;
    return ms / static_cast<double>(keys.size());
}

}  // namespace

int main()
{
    static char common[MULTI_LANG_COMMON_BUFFER_BYTES];
    multi_lang_set_common_buffer(common, sizeof(common));
    const std::string inputs[] = {"9", "94", "94664", "9466448", "946644862", "946644862378", std::string(24, '9'),
                                  "zhongguo", "woaibeijingtiananmen", "woshizhongguoren", "jintiantianqihenhao"};
    std::printf("Chinese keypads on the embedded image; median of %d runs; budget %.0f ms per keystroke\n", kRuns,
                kBudgetMs);
    std::printf("%-12s %-26s %12s %26s %16s %16s %16s\n", "keypad", "keys", "ms/keystroke",
                "keystroke/budget (lower better)", "sentence share", "allocs/keystroke", "pages/keystroke");
    for (int language : {MULTI_LANG_CHINESE_SIMPLIFIED, MULTI_LANG_CHINESE_TRADITIONAL}) {
        if (multi_lang_init(language) != language) {
            std::fprintf(stderr, "keypad_chn_bench: the keypad could not be set up\n");
            return 1;
        }
        for (const std::string& keys : inputs) {
            std::vector<double> with, without;
            long allocations = 0, extra = 0, pages = 0, plain_pages = 0;
            for (int run = 0; run < kRuns; ++run) {
                set_sentence(true);
                with.push_back(keystrokes(keys, &allocations, &pages));
                set_sentence(false);
                without.push_back(keystrokes(keys, &extra, &plain_pages));
            }
            set_sentence(true);
            double ms = median(with), plain = median(without);
            std::printf("%-12s %-26s %12.3f %26.3f %15.0f%% %16.2f %16.2f\n",
                        language == MULTI_LANG_CHINESE_SIMPLIFIED ? "simplified" : "traditional", keys.c_str(), ms,
                        ms / kBudgetMs, ms > 0 ? 100.0 * std::max(0.0, ms - plain) / ms : 0.0,
                        static_cast<double>(allocations + extra) / static_cast<double>(2 * keys.size()),
                        static_cast<double>(pages) / static_cast<double>(keys.size()));
        }
    }
    // The conversion of every candidate of a full list.
    std::vector<std::vector<uint16_t>> texts;
    for (uint32_t i = 0; i < simToTw_count; i += 7)
        texts.push_back({static_cast<uint16_t>(simToTw[i].simplified), 0x4E2D, 0x56FD, 0});
    std::vector<double> us;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<std::vector<uint16_t>> copy = texts;
        Clock::time_point t0 = Clock::now();
        for (auto& t : copy)
            multi_lang_sim_to_tw(t.data());
        us.push_back(1000.0 * ms_since(t0) / static_cast<double>(copy.size()));
    }
    std::printf("simplified to traditional: %.2f us per candidate of 3 characters (a table of %zu pairs)\n", median(us),
                simToTw_count);
    multi_lang_deinit();
    return 0;
}
