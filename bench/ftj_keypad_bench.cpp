// The Japanese keypad on the embedded image, typed as the host types it:
// one romaji character at a time through multi_lang_hiragana_QueryAppendUTF16,
// then multi_lang_hiragana_GetCands. Inputs are the romaji of readings of the
// dictionary, inputs of 11 to 20 kana that fall back to the sentence
// conversion, and one kana typed again and again up to the keypad's 20 kana,
// which no word reads and every split of which is tried. Per input the
// median of 5 runs of the ms per keystroke and of the slowest keystroke's ms,
// each as a ratio to a budget of 10 ms (lower is better); the engine's page
// calls per keystroke, counted by wrapping its query at the link; the pool blocks in
// use after the last keystroke and the heap allocations per keystroke,
// counted by interposing the allocator (with KQ_ALLOC_SITES set, their call
// sites are written for bench/alloc_sites.py). Then, for the sentence inputs, the
// entries of the engine's three caches before and after one sentence
// conversion.
#include "bench/alloc_count.h"
#include "bench/bench_stats.h"
#include "ft/ftj/ftj_task.h"
#include "ft/ftj/kbj_api.h"
#include "keypad/Hiragana.h"
#include "keypad/browser_multi_lang.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The engine's query, wrapped at the link (-Wl,--wrap) so that the keypad's
// page calls are counted without a hook in the keypad.
long g_page_calls = 0;

extern "C" int __real__Z10iKBJ_queryPvPK14kbj_query_infoP15kbj_result_info(kb_handle, const kbj_query_info*,
                                                                          kbj_result_info*);
extern "C" int __wrap__Z10iKBJ_queryPvPK14kbj_query_infoP15kbj_result_info(kb_handle h, const kbj_query_info* q,
                                                                          kbj_result_info* r)
{
    ++g_page_calls;
    return __real__Z10iKBJ_queryPvPK14kbj_query_infoP15kbj_result_info(h, q, r);
}

namespace {

constexpr double kBudgetMs = 10.0;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

struct Input {
    const char* romaji;
    const char16_t* kana;  // the sentence inputs' kana, for the cache counts; null for the others
};

const Input kInputs[] = {
    {"kanji", nullptr},
    {"gakkou", nullptr},
    {"watashi", nullptr},
    {"nihongo", nullptr},
    {"denwa", nullptr},
    {"ongaku", nullptr},
    {"kyou", nullptr},
    {"toukyou", nullptr},
    {"shinbun", nullptr},
    {"a", nullptr},
    // 11 to 20 kana that no one clause covers.
    {"watashihagakkouniiku", u"わたしはがっこうにいく"},
    {"kyouhaamegafurimasu", u"きょうはあめがふります"},
    {"ongakuwokikunogasukidesu", u"おんがくをきくのがすきです"},
    {"nihongonobunshouwokaku", u"にほんごのぶんしょうをかく"},
    {"ashitahatoukyouniikimasu", u"あしたはとうきょうにいきます"},
};

ftj_task* task()
{
    return static_cast<ftj_task*>(MULTI_LANG_task_handle);
}

long entries(const ft_hash* table)
{
    long n = 0;
    for (uint32_t b = 0; table != nullptr && b < table->bucket_count; ++b)
        for (const ft_node* node = table->buckets[b]; node != nullptr; node = node->next)
            ++n;
    return n;
}

long cache_entries()
{
    return entries(task()->pattern_cache) + entries(task()->word_cache_all) + entries(task()->word_cache_best);
}

// One kana's romaji repeated up to the keypad's cap of engine kana.
struct Repeated {
    const char* romaji;
    int times;
};

const Repeated kRepeated[] = {
    {"shi", 10}, {"shi", 20}, {"ka", 20}, {"ta", 20}, {"a", 20}, {"no", 20}, {"nn", 20},
};

struct Typed {
    double ms = 0, slowest_ms = 0;
    long page_calls = 0, allocations = 0, keys = 0;
    uint32_t pool_blocks = 0;
};

// The input typed into an emptied keypad, the list fetched after every key.
Typed type(const char* romaji, char* list, unsigned size)
{
    multi_lang_hiragana_clear_input_string();
    Typed t;
    g_page_calls = 0;
    alloc_count_start();
    Clock::time_point t0 = Clock::now();
    Clock::time_point key_start = t0;
    for (const char* p = romaji; *p != '\0'; ++p) {
        const uint16_t typed[2] = {static_cast<uint16_t>(*p), 0};
        multi_lang_hiragana_QueryAppendUTF16(typed);
        multi_lang_hiragana_GetCands(list, size);
        ++t.keys;
        Clock::time_point key_end = Clock::now();
        t.slowest_ms = std::max(t.slowest_ms, std::chrono::duration<double, std::milli>(key_end - key_start).count());
        key_start = key_end;
    }
    t.ms = std::chrono::duration<double, std::milli>(key_start - t0).count();
    t.allocations = alloc_count_stop();
    t.page_calls = g_page_calls;
    t.pool_blocks = task()->pool->used;
    return t;
}

// One engine query of the kana; sentence conversion on or off.
void query(const char16_t* kana, bool sentence)
{
    kbj_query_info q;
    std::memset(&q, 0, sizeof(q));
    q.mode = KB_MODE_KANA;
    for (int i = 0; kana[i] != 0 && i < KBJ_TEXT_UNITS - 1; ++i)
        q.input[i] = kana[i];
    q.count = KBJ_PAGE_CANDS;
    kbj_result_info r;
    std::memset(&r, 0, sizeof(r));
    uint32_t config = 0;
    iKB_get_config(MULTI_LANG_task_handle, &config);
    iKB_set_config(MULTI_LANG_task_handle, sentence ? config | 1u : config & ~1u);
    iKBJ_query(MULTI_LANG_task_handle, &q, &r);
    iKB_set_config(MULTI_LANG_task_handle, config);
}

}  // namespace

int main()
{
    if (multi_lang_init(MULTI_LANG_JAPANESE) != MULTI_LANG_JAPANESE) {
        std::fprintf(stderr, "ftj_keypad_bench: the Japanese keypad could not be set up\n");
        return 1;
    }
    static char list[MULTI_LANG_COMMON_BUFFER_BYTES];
    multi_lang_set_common_buffer(list, sizeof(list));
    std::printf("Japanese keypad on the embedded image (%u bytes); median of %d runs; budget %.0f ms per keystroke\n",
                g_u8FTJapaneseLDB_bytes, kRuns, kBudgetMs);
    std::printf("%-26s %6s %12s %26s %12s %26s %16s %12s %16s\n", "romaji", "keys", "ms/key",
                "ms/key / budget (lower better)", "slowest ms", "slowest / budget (lower better)", "page calls/key",
                "pool blocks", "allocs/key");
    auto row = [&](const std::string& romaji, const std::string& label) {
        std::vector<double> ms, slowest;
        Typed t;
        for (int run = 0; run < kRuns; ++run) {
            t = type(romaji.c_str(), list, sizeof(list));
            ms.push_back(t.ms / static_cast<double>(t.keys));
            slowest.push_back(t.slowest_ms);
        }
        // The calls of the last run, the one whose count is printed.
        alloc_count_write_sites(label.c_str());
        double per_key = median(ms);
        double worst = median(slowest);
        std::printf("%-26s %6ld %12.3f %26.3f %12.3f %26.3f %16.1f %12u %16.1f\n", label.c_str(), t.keys, per_key,
                    per_key / kBudgetMs, worst, worst / kBudgetMs,
                    static_cast<double>(t.page_calls) / static_cast<double>(t.keys),
                    t.pool_blocks, static_cast<double>(t.allocations) / static_cast<double>(t.keys));
    };
    for (const Input& input : kInputs)
        row(input.romaji, input.romaji);
    for (const Repeated& r : kRepeated) {
        std::string romaji;
        for (int i = 0; i < r.times; ++i)
            romaji += r.romaji;
        row(romaji, std::string(r.romaji) + " x " + std::to_string(r.times));
    }
    std::printf("\ncache entries around one sentence conversion (after a prediction query of the same kana)\n");
    std::printf("%-26s %10s %10s\n", "kana", "before", "after");
    for (const Input& input : kInputs) {
        if (input.kana == nullptr)
            continue;
        multi_lang_hiragana_clear_input_string();
        query(input.kana, false);
        long before = cache_entries();
        query(input.kana, true);
        std::printf("%-26s %10ld %10ld\n", input.romaji, before, cache_entries());
    }
    multi_lang_deinit();
    return 0;
}
