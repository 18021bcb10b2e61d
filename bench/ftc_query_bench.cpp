// The Chinese query on the shipped image (character class 8, as the
// simplified keypad asks): per input the median of 5 runs of the time of one
// first page and of one keystroke pass (every prefix of the input, paged by 31
// while more remain, at most 13 pages, as the keypad asks), the pass as a
// ratio to a budget of 10 ms of ours (lower is better), the allocations per
// query, counted by interposing the allocator: they must be 0, and the pass
// beside a user dictionary filled to capacity against the empty one.
#include "bench/alloc_count.h"
#include "bench/bench_stats.h"
#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kBudgetMs = 10.0;
constexpr int kRuns = 5;
constexpr int kMaxPages = 13;

using Clock = std::chrono::steady_clock;

struct Input {
    const char* name;
    std::u16string units;
};

std::u16string keys(const char* digits)
{
    std::u16string s;
    for (const char* p = digits; *p; ++p)
        s.push_back(static_cast<char16_t>(0xE030 + (*p - '0')));
    return s;
}

std::u16string letters(const char* text)
{
    return std::u16string(text, text + std::strlen(text));
}

struct Bench {
    kb_handle handle;
    kbc_query_info query;
    kbc_result_info result;
    long pages = 0;

    // One page of the first n units of input; its more flag.
    bool page(const std::u16string& input, size_t n, uint32_t start)
    {
        std::memset(&query, 0, sizeof(query));
        query.mode = 1;
        for (size_t i = 0; i < n; ++i)
            query.input[i] = input[i];
        query.start = start;
        query.count = 31;
        std::memset(&result, 0, sizeof(result));
        if (iKBC_query(handle, &query, &result) != KB_OK) {
            std::fprintf(stderr, "ftc_query_bench: a query failed\n");
            std::exit(1);
        }
        ++pages;
        return result.more != 0;
    }

    void pass(const std::u16string& input)
    {
        for (size_t n = 1; n <= input.size(); ++n) {
            uint32_t start = 0;
            for (int p = 0; p < kMaxPages; ++p) {
                bool more = page(input, n, start);
                start += result.count;
                if (!more)
                    break;
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin";
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "ftc_query_bench: %s: cannot be read\n", path.c_str());
        return 1;
    }
    std::vector<uint32_t> image((bytes.size() + 3) / 4);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = KB_LANG_CHINESE;
    info.ldb = kb_db_info{image.data(), static_cast<uint32_t>(bytes.size())};
    // Beside an empty user dictionary, as the keypad lends it, and beside one
    // filled to its capacity by committed words (its word table is scanned
    // on every query).
    std::vector<uint32_t> empty_udb(32768 / 4, 0), full_udb(32768 / 4, 0);
    auto load = [&](std::vector<uint32_t>& udb, kb_handle* h) {
        info.udb = kb_db_info{udb.data(), 32768};
        if (iKB_load(h, &info) != KB_OK) {
            std::fprintf(stderr, "ftc_query_bench: the image does not load\n");
            std::exit(1);
        }
        uint32_t config = 0;
        iKB_get_config(*h, &config);
        iKB_set_config(*h, (config & ~0x1Fu) | 8);
    };
    auto bench = std::make_unique<Bench>();
    auto full = std::make_unique<Bench>();
    load(empty_udb, &bench->handle);
    load(full_udb, &full->handle);
    // Two-character words of the dictionary's first characters until the table drops the oldest.
    long committed = 0;
    for (uint16_t a = 0x4E00; a < 0x4F00; ++a)
        for (uint16_t b = 0x4E00; b < 0x4E40; ++b) {
            const uint16_t word[] = {a, b, 0};
            if (iKB_udb_commit_ex(full->handle, word, 0x80u | 1u << 24) == KB_OK)
                ++committed;
        }
    std::printf("full user dictionary: %ld commits, %d%% of the block in use\n", committed,
                iKB_udb_use_rate(full->handle));

    const Input inputs[] = {
        {"keys 9", keys("9")},           {"keys 94", keys("94")},         {"keys 946", keys("946")},
        {"keys 9466", keys("9466")},     {"keys 94664", keys("94664")},   {"keys 946644", keys("946644")},
        {"keys 64426", keys("64426")},   {"keys 2", keys("2")},           {"letters zhong", letters("zhong")},
        {"letters shi", letters("shi")}, {"letters xian", letters("xian")}, {"letters zhongguo", letters("zhongguo")},
        {"letters a", letters("a")},
        // Words and phrases of 2, 4 and 7 syllables: letters, 12-key digits and initials.
        {"keys 94664486", keys("94664486")},
        {"initials zg", letters("zg")},
        {"letters zhonghuarenmin", letters("zhonghuarenmin")},
        {"keys zhonghuarenmin", keys("94664482736646")},
        {"initials zhrm", letters("zhrm")},
        {"letters 7 syllables", letters("zhonghuarenmingongheguo")},
        {"initials zhrmghg", letters("zhrmghg")},
    };
    std::printf("Chinese query on %s, class 8; median of %d runs; budget %.0f ms per keystroke pass\n", path.c_str(),
                kRuns, kBudgetMs);
    std::printf("%-22s %14s %14s %8s %22s %12s %22s\n", "input", "us/first page", "ms/pass", "pages",
                "pass/budget (lower better)", "allocs/query", "full/empty udb (lower better)");
    for (const Input& input : inputs) {
        std::vector<double> page_us, pass_ms;
        long allocations = 0, pages = 0;
        for (int run = 0; run < kRuns; ++run) {
            Clock::time_point t0 = Clock::now();
            bench->page(input.units, input.units.size(), 0);
            page_us.push_back(elapsed_us(t0));
            bench->pages = 0;
            alloc_count_start();
            t0 = Clock::now();
            bench->pass(input.units);
            double us = elapsed_us(t0);
            allocations = alloc_count_stop();
            pass_ms.push_back(us / 1000.0);
            pages = bench->pages;
        }
        std::vector<double> full_ms;
        for (int run = 0; run < kRuns; ++run) {
            Clock::time_point t0 = Clock::now();
            full->pass(input.units);
            full_ms.push_back(elapsed_us(t0) / 1000.0);
        }
        double ms = median(pass_ms);
        std::printf("%-22s %14.1f %14.3f %8ld %22.3f %12.2f %22.3f\n", input.name, median(page_us), ms, pages,
                    ms / kBudgetMs, static_cast<double>(allocations) / static_cast<double>(pages),
                    median(full_ms) / ms);
    }
    iKB_unload(bench->handle);
    iKB_unload(full->handle);
    return 0;
}
