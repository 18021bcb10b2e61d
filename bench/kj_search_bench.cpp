// The KJ dictionary engine on real data: the NAIST-jdic listing the build
// makes (tools/dict/naist_words.py), written in-process as a type-4
// prediction list. Sampled readings are typed one character at a time; each
// keystroke runs a forward search and takes its first 20 words (notation and
// reading), once with the slot's search cache and once without, the two
// taking turns: microseconds per keystroke, the median of 5 runs, and the
// median of the runs' cached/uncached ratios (lower is better). Then exact
// searches per second over every reading (each taking all its words), the
// median of 5 runs. Allocations inside the measured stretches are counted by
// interposing the allocator: they must be 0.
#include "bench/alloc_count.h"
#include "bench/bench_stats.h"
#include "ft/ftj/kjx.h"
#include "tools/dict/kj_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kWords = 20;
constexpr int kSampled = 500;
constexpr int16_t kBase = 100, kHigh = 400;

using Clock = std::chrono::steady_clock;

std::vector<kj_char> kj_string(const std::u16string& text)
{
    std::vector<kj_char> s;
    for (char16_t c : text) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
        kj_char u;
        std::memcpy(&u, bytes, 2);
        s.push_back(u);
    }
    s.push_back(0);
    return s;
}

struct Engine {
    kj_engine_state state{};
    kj_search_cursor cursor{};
    conv_dic_set set{};
    kj_search_cache cache{};
    kj_approx_set approx{};
    kj_result result{};
    kj_char buffer[KJ_BUFFER_UNITS]{};
    long words = 0;
    bool failed = false;

    Engine(const uint8_t* image, uint32_t size, bool cached)
    {
        set.entries[0].handle = image;
        set.entries[0].size = size;
        set.entries[0].type = 4;
        set.entries[0].base_freq = kBase;
        set.entries[0].high_freq = kHigh;
        set.entries[0].cache = cached ? &cache : nullptr;
        kjx_init(&state);
    }

    // One search and up to `limit` of its words.
    void search(uint8_t operation, const kj_char* reading, int limit)
    {
        std::memset(&cursor, 0, sizeof cursor);
        cursor.operation = operation;
        cursor.dic_set = &set;
        cursor.reading = reading;
        cursor.approx = &approx;
        state.dic_set_copy = set;
        int16_t r = kjx_search_word(&state, &cursor);
        if (r < 0)
            failed = true;
        for (int i = 0; r > 0 && i < limit; ++i) {
            r = kjx_get_word(&state, &cursor, &result);
            if (r < 0)
                failed = true;
            if (r <= 0)
                break;
            ++words;
            if (kjx_get_candidate(&state, &result, buffer, sizeof buffer) < 0)
                failed = true;
            kjx_get_stroke(&state, &result, buffer, sizeof buffer);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: bench_kj_search [LISTING]\n(default: the build's dict/naist-words.txt)\n");
        return 0;
    }
    const std::string path = argc > 1 ? argv[1] : std::string(KQ_BUILD_DIR) + "/dict/naist-words.txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kj_search_bench: %s: cannot be read (mecab-naist-jdic-eucjp makes it)\n", path.c_str());
        return 1;
    }
    std::vector<KjWord> words;
    try {
        words = kj_read_listing(in);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kj_search_bench: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    KjBasicOptions options;
    options.type = 4;
    const std::string bytes = kj_write_basic(words, options);
    // At an odd address, as images sit inside the Japanese image.
    std::vector<uint8_t> block(bytes.size() + 1);
    std::memcpy(block.data() + 1, bytes.data(), bytes.size());
    const uint8_t* image = block.data() + 1;
    const auto size = static_cast<uint32_t>(bytes.size());

    std::vector<std::u16string> readings;
    for (const KjWord& w : words)
        readings.push_back(w.reading);
    std::sort(readings.begin(), readings.end());
    readings.erase(std::unique(readings.begin(), readings.end()), readings.end());
    std::mt19937 random(48);
    std::vector<std::vector<std::vector<kj_char>>> typed;  // per sampled reading, its prefixes
    long keystrokes = 0;
    for (int i = 0; i < kSampled; ++i) {
        const std::u16string& r = readings[random() % readings.size()];
        typed.emplace_back();
        for (size_t n = 1; n <= r.size(); ++n, ++keystrokes)
            typed.back().push_back(kj_string(r.substr(0, n)));
    }
    std::vector<std::vector<kj_char>> exact;
    for (const std::u16string& r : readings)
        exact.push_back(kj_string(r));

    std::printf("KJ engine on %s: %zu words, %zu readings, type-4 image of %u bytes, window %d..%d; median of %d runs\n",
                path.c_str(), words.size(), readings.size(), size, kBase, kHigh, kRuns);
    long allocations = 0;
    // The two engines take turns, run by run, and the ratio is the median of
    // each run's: a machine whose speed drifts moves both sides of a pair alike.
    std::unique_ptr<Engine> engines[2] = {std::make_unique<Engine>(image, size, false),
                                          std::make_unique<Engine>(image, size, true)};
    std::vector<double> runs[2], ratios;
    for (int run = 0; run < kRuns; ++run) {
        for (bool cached : {false, true}) {
            alloc_count_start();
            Clock::time_point t0 = Clock::now();
            for (const auto& prefixes : typed)
                for (const auto& prefix : prefixes)
                    engines[cached]->search(KJ_OP_FORWARD, prefix.data(), kWords);
            double us = elapsed_us(t0);
            allocations += alloc_count_stop();
            runs[cached].push_back(us / static_cast<double>(keystrokes));
        }
        ratios.push_back(runs[1].back() / runs[0].back());
    }
    if (engines[0]->failed || engines[1]->failed) {
        std::fprintf(stderr, "kj_search_bench: a forward search failed\n");
        return 1;
    }
    for (bool cached : {false, true})
        std::printf("%-40s %10.2f us/keystroke (%ld keystrokes of %d readings, %d words each)\n",
                    cached ? "forward, typed, with the search cache" : "forward, typed, without a cache",
                    median(runs[cached]), keystrokes, kSampled, kWords);
    std::printf("%-40s %10.3f (median of the runs' ratios; lower is better)\n", "cached/uncached", median(ratios));

    auto engine = std::make_unique<Engine>(image, size, false);
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run) {
        alloc_count_start();
        Clock::time_point t0 = Clock::now();
        for (const auto& r : exact)
            engine->search(KJ_OP_EXACT, r.data(), 100000);
        double us = elapsed_us(t0);
        allocations += alloc_count_stop();
        rates.push_back(static_cast<double>(exact.size()) / (us / 1e6));
    }
    if (engine->failed) {
        std::fprintf(stderr, "kj_search_bench: an exact search failed\n");
        return 1;
    }
    std::printf("%-40s %10.0f searches/s (higher is better; %zu readings, all their words)\n", "exact", median(rates),
                exact.size());
    std::printf("%-40s %10ld\n", "allocations while searching", allocations);
    return allocations == 0 ? 0 : 1;
}
