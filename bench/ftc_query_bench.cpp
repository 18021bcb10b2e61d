// The Chinese query on the shipped image (character class 8, as the
// simplified keypad asks): per input the median of 5 runs of the time of one
// first page and of one keystroke pass (every prefix of the input, paged by 31
// while more remain, at most 13 pages, as the keypad asks), the pass as a
// ratio to a budget of 10 ms of ours (lower is better), the allocations per
// query, counted by interposing the allocator: they must be 0, and the pass
// beside a user dictionary filled to capacity against the empty one. Then the
// same rows (without the user dictionary's) for shape input on the test images
// made from the (L)GPL tables as for the tests: strokes with and without a
// leading radical and wubi letters and keys on the image with shape tables,
// cangjie letters in full and quick input on the cangjie image, and inputs of
// wildcards only, which scan the first 2000 (wubi) and 3000 (cangjie) words.
#include "bench/alloc_count.h"
#include "bench/bench_stats.h"
#include "bench/spawn.h"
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
    int mode = 1;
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
    int mode = 1;

    // One page of the first n units of input; its more flag.
    bool page(const std::u16string& input, size_t n, uint32_t start)
    {
        std::memset(&query, 0, sizeof(query));
        query.mode = mode;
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

// Strokes written h s p n z as the stroke symbols; other units as they are.
std::u16string strokes(const std::u16string& text)
{
    const std::u16string letters = u"hspnz", symbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";
    std::u16string out;
    for (char16_t c : text) {
        size_t k = letters.find(c);
        out.push_back(k == std::u16string::npos ? c : symbols[k]);
    }
    return out;
}

struct Image {
    std::vector<uint32_t> words;
    uint32_t bytes = 0;
};

bool read_image(const std::string& path, Image* out)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return false;
    out->words.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(out->words.data(), bytes.data(), bytes.size());
    out->bytes = static_cast<uint32_t>(bytes.size());
    return true;
}

// A test image of the build tree, made by its script (as the tests make it) when missing.
bool test_image(const char* file, const std::vector<std::string>& script, Image* out)
{
    std::string path = std::string(KQ_BUILD_DIR) + "/tests/" + file;
    if (read_image(path, out))
        return true;
    std::vector<std::string> argv = {"sh", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/" + script[0]};
    argv.insert(argv.end(), script.begin() + 1, script.end());
    argv.push_back(path);
    bench_run({"mkdir", "-p", std::string(KQ_BUILD_DIR) + "/tests"});
    return bench_run(argv, true) && read_image(path, out);
}

const char* const kHeader = "%-22s %14s %14s %8s %22s %12s %22s\n";

// One row: the medians of the first page and of the keystroke pass, the
// pass against the budget, the allocations per query and, with a second
// instance beside a full user dictionary, its pass against this one's.
void measure(Bench* bench, Bench* full, const Input& input)
{
    bench->mode = input.mode;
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
    double ms = median(pass_ms);
    std::printf("%-22s %14.1f %14.3f %8ld %22.3f %12.2f", input.name, median(page_us), ms, pages, ms / kBudgetMs,
                static_cast<double>(allocations) / static_cast<double>(pages));
    if (full == nullptr) {
        std::printf(" %22s\n", "-");
        return;
    }
    full->mode = input.mode;
    std::vector<double> full_ms;
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point t0 = Clock::now();
        full->pass(input.units);
        full_ms.push_back(elapsed_us(t0) / 1000.0);
    }
    std::printf(" %22.3f\n", median(full_ms) / ms);
}

// The shape rows on an image of the language, when it could be made.
void shape_rows(const char* what, const Image& image, int32_t language, const std::vector<Input>& inputs)
{
    if (image.bytes == 0) {
        std::printf("%s: not made (its packages are missing), no rows\n", what);
        return;
    }
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = language;
    info.ldb = kb_db_info{const_cast<uint32_t*>(image.words.data()), image.bytes};
    auto bench = std::make_unique<Bench>();
    if (iKB_load(&bench->handle, &info) != KB_OK) {
        std::fprintf(stderr, "ftc_query_bench: %s does not load\n", what);
        std::exit(1);
    }
    std::printf("%s, language %d; median of %d runs; budget %.0f ms per keystroke pass\n", what, language, kRuns,
                kBudgetMs);
    std::printf(kHeader, "input", "us/first page", "ms/pass", "pages", "pass/budget (lower better)", "allocs/query",
                "");
    for (const Input& input : inputs)
        measure(bench.get(), nullptr, input);
    iKB_unload(bench->handle);
}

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
    std::printf(kHeader, "input", "us/first page", "ms/pass", "pages", "pass/budget (lower better)", "allocs/query",
                "full/empty udb (lower better)");
    for (const Input& input : inputs)
        measure(bench.get(), full.get(), input);
    iKB_unload(bench->handle);
    iKB_unload(full->handle);

    const std::string tool = std::string(KQ_BUILD_DIR) + "/tools/make-chinese-ldb";
    Image shape, cangjie;
    test_image("ftc_shape_ldb.bin", {"make_shape_ldb.sh", tool}, &shape);
    test_image("ftc_cangjie_ldb.bin",
               {"make_cangjie_ldb.sh", tool, std::string(KQ_SOURCE_DIR) + "/tools/dict/cangjie_codes.py"}, &cangjie);
    constexpr int kStroke = 2, kWubi = 9, kFull = 4, kQuick = 11;
    // 江 (nnhhsh) stroke by stroke; 清 as 氵 and the strokes of 青; 我 (trnt) in letters and on the keys.
    shape_rows("Shape input on the image with shape tables", shape, KB_LANG_CHINESE,
               {
                   {"strokes 1", strokes(u"n"), kStroke},         {"strokes 2", strokes(u"nn"), kStroke},
                   {"strokes 3", strokes(u"nnh"), kStroke},       {"strokes 4", strokes(u"nnhh"), kStroke},
                   {"strokes 5", strokes(u"nnhhs"), kStroke},     {"strokes 6", strokes(u"nnhhsh"), kStroke},
                   {"radical+0", strokes(u"氵"), kStroke},        {"radical+1", strokes(u"氵h"), kStroke},
                   {"radical+2", strokes(u"氵hh"), kStroke},      {"radical+3", strokes(u"氵hhs"), kStroke},
                   {"radical+4", strokes(u"氵hhsh"), kStroke},    {"radical+5", strokes(u"氵hhshs"), kStroke},
                   {"wubi letters 1", letters("t"), kWubi},      {"wubi letters 2", letters("tr"), kWubi},
                   {"wubi letters 3", letters("trn"), kWubi},    {"wubi letters 4", letters("trnt"), kWubi},
                   {"wubi keys 1", keys("8"), kWubi},            {"wubi keys 2", keys("87"), kWubi},
                   {"wubi keys 3", keys("876"), kWubi},          {"wubi keys 4", keys("8768"), kWubi},
                   {"wubi wildcards 4", letters("????"), kWubi},
               });
    // 頡 (grmbc) letter by letter.
    shape_rows("Cangjie input on the cangjie test image", cangjie, KB_LANG_CHINESE_137,
               {
                   {"full 1", letters("g"), kFull},         {"full 2", letters("gr"), kFull},
                   {"full 3", letters("grm"), kFull},       {"full 4", letters("grmb"), kFull},
                   {"full 5", letters("grmbc"), kFull},     {"quick 1", letters("g"), kQuick},
                   {"quick 2", letters("gr"), kQuick},      {"quick 3", letters("grm"), kQuick},
                   {"quick 4", letters("grmb"), kQuick},    {"quick 5", letters("grmbc"), kQuick},
                   {"full wildcards 5", letters("?????"), kFull},
               });
    return 0;
}
