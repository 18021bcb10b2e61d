/*
 * Every replaced allocator entry reports to note() and then hands the call to glibc, so what is
 * counted is calls made, whether or not they succeed. The flag, the counter and the site area are
 * shared by the whole process, so calls from all threads land in the same stretch. Starting resets
 * the count and the sites; stopping leaves both in place, so the sites can be written out until
 * the next start.
 */
#include "bench/alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// The call sites of a stretch, kept only when KQ_ALLOC_SITES is set. A fixed
// area: recording must not allocate.
constexpr int kFrames = 12;
constexpr long kSites = 1L << 18;
struct site {
    char kind;  // m, c, r, f, n (new), d (delete)
    size_t size;
    int frames;
    void* at[kFrames];
};
site* g_sites = nullptr;
long g_site_count = 0;
bool g_sites_wanted = false;
// Set while this thread is inside backtrace(): if that allocates, the nested note() still counts
// the call but returns before recording it, so it cannot recurse.
thread_local bool t_in_note = false;

void note(char kind, size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // With the area full at 262144 sites, further calls are still counted but no longer recorded.
    if (g_sites == nullptr || t_in_note || g_site_count >= kSites)
        return;
    t_in_note = true;
    site& s = g_sites[g_site_count++];
    s.kind = kind;
    s.size = size;
    s.frames = backtrace(s.at, kFrames);
    t_in_note = false;
}

}  // namespace

extern "C" {
void* malloc(size_t size)
{
    note('m', size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    note('c', n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    note('r', size);
    return __libc_realloc(p, size);
}
void free(void* p)
{
    if (p != nullptr)
        note('f', 0);
    __libc_free(p);
}
}

void* operator new(size_t size)
{
    note('n', size);
    // Calls glibc directly, not the malloc above, so one new counts once, as 'n'. A zero size
    // becomes 1 because new must return a non-null pointer.
    void* p = __libc_malloc(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    if (p != nullptr)
        note('d', 0);
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}

void alloc_count_start()
{
    if (!g_sites_wanted && std::getenv("KQ_ALLOC_SITES") != nullptr) {
        g_sites_wanted = true;
        // Taken from glibc directly and kept for later stretches; if it fails, g_sites stays null
        // and calls are only counted.
        g_sites = static_cast<site*>(__libc_calloc(kSites, sizeof(site)));
        // The unwinder loads what it needs on its first use: not inside a count.
        void* warm[2];
        backtrace(warm, 2);
    }
    g_site_count = 0;
    g_allocations = 0;
    g_counting = true;
}

long alloc_count_stop()
{
    g_counting = false;
    return g_allocations.load();
}

void alloc_count_write_sites(const char* label)
{
    const char* path = std::getenv("KQ_ALLOC_SITES");
    if (path == nullptr || g_sites == nullptr)
        return;
    FILE* out = std::fopen(path, "a");
    if (out == nullptr)
        return;
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&alloc_count_write_sites), &info);
    // With a base of 0x555555554000, a return address of 0x555555555234 is written as 1234.
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    for (long i = 0; i < g_site_count; ++i) {
        const site& s = g_sites[i];
        std::fprintf(out, "%s %c %zu", label, s.kind, s.size);
        // Frame 0 is note() itself.
        for (int f = 1; f < s.frames; ++f)
            std::fprintf(out, " %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.at[f]) - base));
        std::fputc('\n', out);
    }
    std::fclose(out);
}
