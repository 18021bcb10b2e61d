// The Japanese instance: the image checks at load (a damaged image is refused
// with nothing left behind), the parts of speech read at load, the
// configuration word, and the caches' hash, keys and list elements.
#include "ft/ft_wcs.h"
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The test for the
// feature sits in an #if of its own because a preprocessor without __has_feature could not parse
// the call.
#define FTJ_WATCH_FREE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FTJ_WATCH_FREE 1
#endif
#endif

#ifdef FTJ_WATCH_FREE
// The sanitizer runtime's hook interface (its header does not come with GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// The block being watched, and whether it was all zero when freed (-1: not freed yet).
const volatile void* g_watched = nullptr;
size_t g_watched_size = 0;
int g_zero_at_free = -1;

#ifdef FTJ_WATCH_FREE
// Does nothing; it is there because the hooks are installed as a pair.
void on_malloc(const volatile void*, size_t) {}
// Runs for every free in the process, so it returns at once unless the block is the watched one.
// The null check matters because g_watched is itself null while nothing is watched, and a free of
// null would otherwise match. The bytes are looked at here because they may not be read once the
// free is done.
void on_free(const volatile void* p)
{
    if (p == nullptr || p != g_watched)
        return;
    const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
    // Assumes zero until a byte says otherwise, so a value of -1 afterwards means the block never
    // came by.
    g_zero_at_free = 1;
    for (size_t i = 0; i < g_watched_size; ++i)
        if (b[i] != 0)
            g_zero_at_free = 0;
}
// Installed during static initialization, before any test runs. A result of 0 means the hooks were
// not taken, and the test that needs them skips itself.
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
const bool g_hooked = false;
#endif

// Where the container header keeps its tables of 32-bit entries. Entry i lies 4 * i further on:
// slot 5 has its offset at 28 + 20 = 48 and its size at 108 + 20 = 128. The 80 bytes from one
// table to the next leave room for 20 slots.
constexpr size_t kSlotOffsetAt = 28, kSlotSizeAt = 108, kRuleOffsetAt = 188;

// Reads four bytes, low byte first: 2C 01 00 00 gives 0x12C, which is 300. The cast to uint8_t
// keeps a byte of 0x80 or more from being sign-extended into the higher bits.
uint32_t get_le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The inverse of get_le32; the cast drops all but the low eight bits of each shifted value.
void put_le32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// Views the string's units as the engine's 16-bit characters without copying them. The pointer is
// good only as long as the string: with a temporary, as in u(u"かん"), that is until the end of the
// full expression, so such a result must not be kept in a variable.
const uint16_t* u(const std::u16string& s)
{
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

TEST(FtjLoad, ADamagedImageIsRefusedAndNothingIsLeftBehind)
{
    const std::string good = ftj_container(small_japanese());
    // Taken from the undamaged image, so that each row can place its damage relative to the true
    // offsets and sizes.
    const uint32_t slot5 = get_le32(good, kSlotOffsetAt + 4 * 5), size5 = get_le32(good, kSlotSizeAt + 4 * 5);
    const uint32_t rule = get_le32(good, kRuleOffsetAt);
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
    } rows[] = {
        {"shorter than the header", [](std::string& b) { b.resize(267); }},
        {"another magic", [](std::string& b) { b[2] = 'E'; }},
        {"another language", [](std::string& b) { put_le32(b, 4, 54); }},
        {"a slot past the end", [&](std::string& b) { put_le32(b, kSlotSizeAt + 4 * 5, size5 + 1); }},
        {"a slot whose end wraps in 32 bits",
         [&](std::string& b) {
             // 0xFFFFFF00 + 0x200 is 0x100 in 32 bits, an end that looks well inside the block.
             // Only a check that does not wrap refuses it.
             put_le32(b, kSlotOffsetAt + 4 * 5, 0xFFFFFF00u);
             put_le32(b, kSlotSizeAt + 4 * 5, 0x200u);
         }},
        {"a slot smaller than its header", [&](std::string& b) { put_le32(b, kSlotSizeAt + 4 * 5, 20); }},
        {"a slot of an unknown type", [&](std::string& b) { kj_put_u32(b, slot5 + 8, 7); }},
        {"a slot whose header tells another size",
         [&](std::string& b) { kj_put_u32(b, slot5 + 12, kj_get_u32(b, slot5 + 12) + 2); }},
        {"a rule dictionary of another type", [&](std::string& b) { kj_put_u32(b, rule + 8, 4); }},
        {"a rule dictionary past the end", [&](std::string& b) { b.resize(b.size() - 1); }},
        {"a rule dictionary past the end of the block", [&](std::string& b) { put_le32(b, kRuleOffsetAt, 0x7FFFFFF0); }},
        {"no fore parts of speech", [&](std::string& b) { kj_put_u16(b, rule + 28, 0); }},
        {"512 rear parts of speech", [&](std::string& b) { kj_put_u16(b, rule + 30, 512); }},
        {"a matrix outside the rule",
         [&](std::string& b) { kj_put_u32(b, rule + 32, static_cast<uint32_t>(b.size() - rule)); }},
        {"a matrix reaching past the rule",
         [&](std::string& b) {
             // One less than the rule's size is still inside the rule when taken alone, so the
             // matrix's whole extent has to be counted to refuse it.
             kj_put_u32(b, rule + 36, static_cast<uint32_t>(small_japanese().rules[0].size() - 1));
         }},
    };
    for (const auto& r : rows) {
        std::string bad = good;
        r.damage(bad);
        ImageBlock block(bad);
        kb_load_info info = load_record(53, &block);
        // The handle starts out holding its own address, a value no load would give. Finding it
        // unchanged shows that a failed load does not write the handle at all, not even null.
        kb_handle h = &h;
        EXPECT_EQ(iKB_load(&h, &info), KB_ERR_BAD_LDB) << r.what;
        EXPECT_EQ(h, &h) << r.what;
    }
    kb_handle h = &h;
    // A record without an image block gets the same answer as a damaged image.
    kb_load_info none = load_record(53, nullptr);
    EXPECT_EQ(iKB_load(&h, &none), KB_ERR_BAD_LDB);
    EXPECT_EQ(h, &h);
    (void)slot5;
}

TEST(FtjLoad, EmptySlotsAndLaterRuleDictionariesAreNotRead)
{
    std::string image = ftj_container(small_japanese());
    // An empty slot's size, and a second rule dictionary, say anything.
    put_le32(image, kSlotSizeAt + 4 * 9, 0xFFFFFFFFu);
    put_le32(image, kRuleOffsetAt + 4, 0xFFFFFFF0u);
    FtjEngine engine(image);
    ASSERT_EQ(engine.load_result(), KB_OK);
    ftj_task* task = engine.task();
    EXPECT_EQ(task->dic_images[9], nullptr);
    EXPECT_EQ(task->work->dic_sizes[9], 0u);
    EXPECT_EQ(task->rule_images[1], nullptr);
    // The dictionary set refers to the rule by the same pointer as the instance, not to a copy.
    EXPECT_EQ(task->work->dic_set.rule, task->rule_images[0]);
    // Every slot passes its size on; the rule its own header's.
    const std::string rule = small_japanese().rules[0];
    EXPECT_EQ(task->work->dic_set.rule_size, rule.size());
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(task->work->dic_sizes[i], small_japanese().slots[i].size()) << i;
    // A container with neither dictionaries nor rule loads: nothing is found.
    FtjEngine bare(ftj_container(FtjImage{}));
    ASSERT_EQ(bare.load_result(), KB_OK);
    EXPECT_TRUE(bare.words(u"かん", false).empty());
    EXPECT_TRUE(bare.words(u"かん", true).empty());
}

TEST(FtjLoad, TheInstanceTakesItsPartsOfSpeechAndConfiguration)
{
    FtjEngine engine(ftj_container(small_japanese()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    ftj_task* t = engine.task();
    EXPECT_EQ(t->header.loaded, 1);
    EXPECT_EQ(t->header.config, 0u);
    EXPECT_EQ(t->header.op_unload, &ftj_unload);
    EXPECT_EQ(t->header.op_set_config, &ftj_set_config);
    const struct {
        const int32_t* pair;
        int32_t left, right;
    } rows[] = {{t->pos_default, POS_DEFAULT, POS_DEFAULT},
                {t->pos_follow_inner, POS_FOLLOW_INNER, 0},
                {t->pos_follow_single, POS_FOLLOW_SINGLE, 0},
                {t->pos_follow_last, POS_FOLLOW_LAST, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(r.pair[0], r.left);
        EXPECT_EQ(r.pair[1], r.right);
    }
    int32_t pair[2] = {};
    // Index 10 is refused as an argument just like a null result pointer, while a null instance
    // has an error code of its own.
    EXPECT_EQ(ftj_getpos(t, 4, pair), KB_OK);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 8);
    EXPECT_EQ(ftj_getpos(t, 10, pair), KB_ERR_BAD_ARG);
    EXPECT_EQ(ftj_getpos(t, 0, nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(ftj_getpos(nullptr, 0, pair), KB_ERR_BAD_HANDLE);
    // Sets each bit except bit 0. The word has to be stored whole, yet the query below must behave
    // as it does with a configuration of 0: かんこ finds 韓国, whose reading かんこく is longer than the
    // key.
    EXPECT_EQ(iKB_set_config(t, 0xFFFFFFFEu), KB_OK);
    EXPECT_EQ(t->header.config, 0xFFFFFFFEu);
    // Only bit 0 counts: with it clear the query predicts.
    EXPECT_EQ(engine.words(u"かんこ", false), std::vector<std::u16string>{u"韓国"});
    EXPECT_EQ(t->pool->block_count, 512);
    EXPECT_EQ(t->pool->block_size, 32);
}

TEST(FtjLoad, UnloadZeroesTheInstanceBeforeItIsFreed)
{
    // Without the hook g_zero_at_free would stay at -1 and the test would fail for no fault of the
    // engine.
    if (!g_hooked)
        GTEST_SKIP() << "needs the sanitizer's free hook";
    ImageBlock block(ftj_container(small_japanese()));
    kb_load_info info = load_record(53, &block);
    kb_handle h = nullptr;
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    // Fill the caches first, so that there is something to release.
    ASSERT_NE(ftj_get_independent_words(static_cast<ftj_task*>(h), u(u"かん"), 1), nullptr);
    // Watching starts only now, right before the unload, and ends right after it, so that a later
    // block at the same address is not taken for the instance.
    g_watched = h;
    g_watched_size = sizeof(ftj_task);
    EXPECT_EQ(iKB_unload(h), KB_OK);
    g_watched = nullptr;
    // 1 needs both things: the instance was freed, and every byte of it was zero at that moment.
    EXPECT_EQ(g_zero_at_free, 1);
}

TEST(FtjCache, KeysHashByCrc8OverTheirUnitsLowByteFirst)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xA1 is the well-known check value of CRC-8/MAXIM for the digits 1 to 9. No bytes at all
    // give 0, because this CRC starts from zero.
    EXPECT_EQ(ftj_crc8(check, sizeof(check)), 0xA1);
    EXPECT_EQ(ftj_crc8(check, 0), 0);
    // か is U+304B, so its low byte 4B goes first. The hash of the one-character key must equal the
    // CRC of just these two bytes, which leaves the terminator out.
    const uint8_t ka[] = {0x4B, 0x30};
    EXPECT_EQ(ftj_crc8(ka, 2), 0x06);
    EXPECT_EQ(ftj_hash(u(u"か")), 0x06u);
    EXPECT_EQ(ftj_hash(u(u"")), 0u);
    // The size to store does include the terminator: three units of two bytes.
    EXPECT_EQ(ftj_hash_key_size(u(u"かん")), 6u);
    EXPECT_EQ(ftj_hash_key_cmp(u(u"かん"), u(u"かん")), 0);
    EXPECT_NE(ftj_hash_key_cmp(u(u"かん"), u(u"かな")), 0);
    // Two keys of one bucket are told apart by their text.
    std::u16string a = u"あ", b;
    // Tries each kana in front of あ until the two-character key falls into the bucket of あ alone;
    // b stays empty if none does, and the assertion below stops the test.
    for (char16_t c = u'ぃ'; c <= u'ゖ' && b.empty(); ++c)
        if (ftj_hash(u(std::u16string(1, c) + u"あ")) == ftj_hash(u(a)))
            b = std::u16string(1, c) + u"あ";
    ASSERT_FALSE(b.empty());
    FtjEngine engine(ftj_container(small_japanese()));
    ftj_task* t = engine.task();
    ft_link* one = ftj_cand_list_create(t);
    ft_link* two = ftj_cand_list_create(t);
    ASSERT_EQ(ft_hash_set(t->word_cache_all, u(a), one), 1);
    ASSERT_EQ(ft_hash_set(t->word_cache_all, u(b), two), 1);
    // If keys were told apart by hash alone, the second set would have replaced the first and both
    // lookups would give the same list.
    EXPECT_EQ(ft_hash_get(t->word_cache_all, u(a))->value, one);
    EXPECT_EQ(ft_hash_get(t->word_cache_all, u(b))->value, two);
}

// Debian's python3 with crcmod recomputes the bucket of sampled kana keys
// from their UTF-16LE bytes; skipped by name without python3-crcmod.
TEST(FtjCachePeers, BucketsAreCrcmodsCrc8MaximOfTheKeysUtf16LeBytes)
{
    // Reads one key in hex and its expected CRC per line. It exits with 77 when crcmod is missing,
    // 1 when a value differs and 0 otherwise.
    const char* script =
        "import sys\n"
        "try:\n"
        "    import crcmod.predefined\n"
        "except ImportError:\n"
        "    print('skip: python3-crcmod'); sys.exit(77)\n"
        "f = crcmod.predefined.mkCrcFun('crc-8-maxim')\n"
        "n = bad = 0\n"
        "for line in sys.stdin:\n"
        "    key, want = line.split()\n"
        "    n += 1\n"
        "    if f(bytes.fromhex(key)) != int(want, 16):\n"
        "        bad += 1; print('differs:', key, want)\n"
        "print(f'{n} keys, {bad} differ; 123456789 gives {f(b\"123456789\"):#x}')\n"
        "sys.exit(1 if bad else 0)\n";
    std::string lines;
    // A fixed seed gives the same 2000 keys on every run, so a difference can be reproduced. The
    // multiplication wraps in 32 bits, which is well defined for unsigned values.
    uint32_t seed = 12345;
    for (int k = 0; k < 2000; ++k) {
        std::u16string key;
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 9, so a key has 1 to 10 characters. The upper half of the seed is
        // used because the low bits of such a generator repeat after short periods.
        int n = 1 + static_cast<int>(seed >> 16) % 10;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Adds 0 to 0x55, which gives U+3041 to U+3096, the hiragana letters.
            key.push_back(static_cast<char16_t>(0x3041 + (seed >> 16) % 0x56));
        }
        // Both formats below write four characters and a terminator, so eight bytes are enough.
        char hex[8];
        for (char16_t c : key) {
            // Low byte first, as the engine hashes it: か becomes 4b30.
            std::snprintf(hex, sizeof(hex), "%02x%02x", c & 0xFF, c >> 8);
            lines += hex;
        }
        std::snprintf(hex, sizeof(hex), " %02x\n", ftj_hash(u(key)));
        lines += hex;
    }
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script}, lines);
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The count is checked as well, since a script that read no keys would also end with status 0.
    EXPECT_NE(r.out.find("2000 keys, 0 differ; 123456789 gives 0xa1"), std::string::npos) << r.out;
}

TEST(FtjCache, AnElementPacksACandidateAndALookupThatFindsNothingIsKeptAsNothing)
{
    kbj_cand_info c{};
    ft_wcscpy(c.word, u(u"漢"));
    ft_wcscpy(c.reading, u(u"かん"));
    c.lpos = 3;
    c.rpos = 4;
    c.freq = -77;
    // 漢 and its terminator take 4 bytes. かん and its terminator take 6, but the expected size
    // counts 8, so the texts are padded.
    EXPECT_EQ(ftj_link_cand_size(&c), sizeof(ftj_link_cand) + 4 + 8);
    FtjEngine engine(ftj_container(small_japanese()));
    ftj_task* t = engine.task();
    ft_link* list = ftj_cand_list_create(t);
    ASSERT_EQ(ftj_cand_list_append(list, &c), 1);
    kbj_cand_info back;
    // back is not initialized, so the checks below hold only if the unpacking writes each of these
    // fields.
    ftj_cand_from_link(static_cast<const ftj_link_cand*>(list->head->value), &back);
    EXPECT_EQ(text(back.word), u"漢");
    EXPECT_EQ(text(back.reading), u"かん");
    EXPECT_EQ(back.lpos, 3);
    EXPECT_EQ(back.rpos, 4);
    EXPECT_EQ(back.freq, -77);
    // This list was made by the test and never put into a cache, so the test destroys it itself.
    ft_link_destroy(list);

    // An independent word that is not found leaves no entry behind, unlike the ancillary suffix
    // below.
    EXPECT_EQ(ftj_get_independent_words(t, u(u"ぬ"), 1), nullptr);
    EXPECT_EQ(cache_entries(t->word_cache_all), 0);
    // An ancillary suffix that matched nothing is remembered as such, so that
    // the next lookup answers nothing again without a search.
    EXPECT_EQ(ftj_get_ancillary_pattern(t, u(u"ぬ")), nullptr);
    EXPECT_EQ(cache_entries(t->pattern_cache), 1);
    EXPECT_EQ(ftj_get_ancillary_pattern(t, u(u"ぬ")), nullptr);
    EXPECT_EQ(cache_entries(t->pattern_cache), 1);
    ft_link* found = ftj_get_independent_words(t, u(u"かん"), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(cache_entries(t->word_cache_all), 1);
    // The same pointer comes back, so the second lookup hands out the cached list itself instead
    // of building another.
    EXPECT_EQ(ftj_get_independent_words(t, u(u"かん"), 1), found);
    // The lookups above passed 1 and filled word_cache_all; the other cache must not be touched by
    // them.
    EXPECT_EQ(cache_entries(t->word_cache_best), 0);
}

}  // namespace
