// The alphabetic query on the English test image (wamerican's list through
// make-alpha-ldb, made first when it is missing, as for the tests), over a
// seeded 1,000 words of the list, in classes: letter prefixes of 2 to 8
// units and the same on the telephone keys, both again with one typo under
// auto-correction (config 0x3), gestures along the words' keys, and letters
// with a user dictionary of 200 words. Per class: the median of 5 runs in
// queries per second, the worst query, the heap calls per query (counted by
// interposing the allocator; 0: a query allocates nothing) and the median
// query as a ratio to our budget of 1 ms per keystroke (lower is better).
#include "bench/alloc_count.h"
#include "bench/spawn.h"
#include "ft/fto/kbo_api.h"
#include "ft/kb_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr size_t kWords = 1000;
constexpr size_t kUdbWords = 200;
constexpr double kBudgetMs = 1.0;
constexpr int32_t kEnglish = 1;
const char kWordList[] = "/usr/share/dict/american-english";
const char* const kGroups[] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};

using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

char16_t key_of(char letter)
{
    for (int k = 0; k < 8; ++k)
        if (std::strchr(kGroups[k], letter) != nullptr)
            return static_cast<char16_t>(0xE032 + k);
    return 0;
}

struct Query {
    std::vector<kbo_slide_point> points;  // a gesture when not empty
    std::u16string units;
};

struct Class {
    const char* name;
    uint32_t config;
    bool with_udb;
    std::vector<Query> queries;
};

class Engine {
public:
    Engine(const std::string& image, bool with_udb) : ldb_((image.size() + 3) / 4), udb_(with_udb ? 2048 : 0)
    {
        std::memcpy(ldb_.data(), image.data(), image.size());
        kb_load_info info;
        std::memset(&info, 0, sizeof(info));
        info.language = kEnglish;
        info.ldb = kb_db_info{ldb_.data(), static_cast<uint32_t>(image.size())};
        if (with_udb)
            info.udb = kb_db_info{udb_.data(), static_cast<uint32_t>(udb_.size() * 4)};
        if (iKB_load(&handle_, &info) != KB_OK) {
            std::fprintf(stderr, "fto_query_bench: the English image does not load\n");
            std::exit(1);
        }
    }
    ~Engine() { iKB_unload(handle_); }
    kb_handle handle() const { return handle_; }

    void run(const Query& q)
    {
        std::memset(&query_, 0, sizeof(query_));
        query_.mode = KBO_MODE_AS_STORED;
        for (size_t i = 0; i < q.units.size(); ++i)
            query_.input[i] = q.units[i];
        if (!q.points.empty()) {
            query_.slide_magic = KBO_SLIDE_MAGIC;
            query_.slide_points = q.points.data();
            query_.slide_count = static_cast<uint32_t>(q.points.size());
        }
        query_.count = KBO_PAGE_CANDS;
        std::memset(&result_, 0, sizeof(result_));
        if (iKBO_query(handle_, &query_, &result_) != KB_OK) {
            std::fprintf(stderr, "fto_query_bench: a query failed\n");
            std::exit(1);
        }
    }

private:
    std::vector<uint32_t> ldb_, udb_;
    kb_handle handle_ = nullptr;
    kbo_query_info query_;
    kbo_result_info result_;
};

// The words of the list of 3 or more letters a..z only, a seeded 1,000 of them.
std::vector<std::string> pick_words(size_t n, uint32_t seed)
{
    std::vector<std::string> plain;
    std::string text = read_all(kWordList);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string w = text.substr(at, end - at);
        at = end + 1;
        if (w.size() >= 3 && w.size() <= 31 &&
            std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            plain.push_back(w);
    }
    std::vector<std::string> picked;
    std::sample(plain.begin(), plain.end(), std::back_inserter(picked), n, std::mt19937(seed));
    return picked;
}

std::vector<Class> make_classes(const std::vector<std::string>& words)
{
    std::mt19937 rng(1000);
    std::vector<Class> classes = {
        {"letters", 0, false, {}},         {"keys", 0, false, {}},    {"letters, one typo", 3, false, {}},
        {"keys, one typo", 3, false, {}},  {"gesture", 0, false, {}}, {"letters, 200 user words", 1, true, {}},
    };
    for (const std::string& w : words) {
        size_t n = std::min(w.size(), static_cast<size_t>(2 + rng() % 7));
        std::string prefix = w.substr(0, n);
        std::string typo = prefix;
        if (n >= 4)
            typo[2 + rng() % (n - 2)] = static_cast<char>('a' + rng() % 26);
        Query letters, keys, typo_letters, typo_keys, gesture;
        for (char c : prefix) {
            letters.units.push_back(static_cast<char16_t>(c));
            keys.units.push_back(key_of(c));
        }
        for (char c : typo) {
            typo_letters.units.push_back(static_cast<char16_t>(c));
            typo_keys.units.push_back(key_of(c));
        }
        // One point per letter of the whole word, on its key; the ends anchored.
        for (size_t i = 0; i < w.size(); ++i)
            gesture.points.push_back({static_cast<uint16_t>(key_of(w[i])),
                                      static_cast<uint8_t>(i == 0 || i + 1 == w.size()), 50});
        classes[0].queries.push_back(letters);
        classes[1].queries.push_back(keys);
        classes[2].queries.push_back(typo_letters);
        classes[3].queries.push_back(typo_keys);
        classes[4].queries.push_back(gesture);
        classes[5].queries.push_back(letters);
    }
    return classes;
}

std::string image_path(int argc, char** argv)
{
    if (argc > 1)
        return argv[1];
    // Where the tests' set-up puts it; a tree built without tests has no such folder yet.
    std::string dir = std::string(KQ_BUILD_DIR) + "/tests";
    std::string path = dir + "/en_ldb.bin";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        mkdir(dir.c_str(), 0755);
        std::string make = std::string(KQ_BUILD_DIR) + "/tools/make-alpha-ldb";
        if (!bench_run({"sh", std::string(KQ_SOURCE_DIR) + "/tests/ft/fto/make_en_ldb.sh", make, path})) {
            std::fprintf(stderr, "fto_query_bench: %s could not be made\n", path.c_str());
            std::exit(1);
        }
    }
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path = image_path(argc, argv);
    std::string image = read_all(path);
    if (image.empty()) {
        std::fprintf(stderr, "fto_query_bench: %s: cannot be read (is wamerican installed?)\n", path.c_str());
        return 1;
    }
    std::vector<std::string> words = pick_words(kWords, 51);
    std::vector<std::string> udb_words = pick_words(kUdbWords, 138);
    std::vector<Class> classes = make_classes(words);

    std::printf("Alphabetic query on %s, %zu words, pages of %d; median of %d runs; budget %.0f ms per keystroke\n",
                path.c_str(), words.size(), KBO_PAGE_CANDS, kRuns, kBudgetMs);
    std::printf("%-26s %12s %14s %14s %28s\n", "class", "queries/s", "worst us", "heap calls/q",
                "median/budget (lower better)");
    for (const Class& c : classes) {
        Engine engine(image, c.with_udb);
        iKB_set_config(engine.handle(), c.config);
        if (c.with_udb) {
            for (const std::string& w : udb_words) {
                std::u16string u(w.begin(), w.end());
                iKB_udb_commit(engine.handle(), reinterpret_cast<const uint16_t*>(u.c_str()));
            }
        }
        std::vector<double> per_second;
        double worst_us = 0;
        long calls = 0;
        for (int run = 0; run < kRuns; ++run) {
            alloc_count_start();
            Clock::time_point start = Clock::now();
            for (const Query& q : c.queries) {
                Clock::time_point t0 = Clock::now();
                engine.run(q);
                worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            calls = alloc_count_stop();
            per_second.push_back(static_cast<double>(c.queries.size()) / seconds);
        }
        std::sort(per_second.begin(), per_second.end());
        double median = per_second[per_second.size() / 2];
        std::printf("%-26s %12.0f %14.1f %14.2f %28.3f\n", c.name, median, worst_us,
                    static_cast<double>(calls) / static_cast<double>(c.queries.size()),
                    1000.0 / median / kBudgetMs);
    }
    return 0;
}
