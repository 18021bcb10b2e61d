/*
 * Hands out memory from large pools, each a run of adjacent blocks closed by a sentinel, with the
 * free blocks of all pools linked in one circular list. mp_get takes the smallest free block that
 * fits; failing that it asks the compaction callback, then the acquire callback for a new pool or,
 * for a large request, a buffer of its own. mp_rel merges a returned block with free neighbours
 * and may give back a pool that has become empty. Until mp_pool has added memory or mp_ectl has
 * set an acquire callback, mp_get can only return null. All state is file-wide and has no lock
 * here.
 */
#include "mempool/mempool.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The checks guard the pool's own bookkeeping: a broken header means memory
// was overwritten, and going on would spread the damage. They stay on in
// every build, unlike assert().
[[noreturn]] void check_failed(const char* condition, const char* file, int line, const char* function)
{
    // abort() need not flush stdout, so a block dump printed just before the failure could
    // otherwise be lost.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::abort();
}

#define mp_check(condition) \
    ((condition) ? static_cast<void>(0) : check_failed(#condition, __FILE__, __LINE__, __func__))

// Precedes every block. Sizes include this header, so adding the absolute bsize to a block's
// address gives the next block, and subtracting a nonzero prevfree gives the free one below.
struct bhead {
    int32_t prevfree;  // size of the free block just below, 0 when that one is allocated
    int32_t bsize;     // > 0 free, < 0 allocated, 0 directly acquired
};

struct bfhead;
struct qlinks {
    bfhead* flink;
    bfhead* blink;
};

// The links lie in the first payload bytes and exist only while the block is free; the user's data
// overwrites them after allocation. That is why no block may be smaller than mp_min_block.
struct bfhead {
    bhead bh;
    qlinks ql;
};

// bh comes last so that header_of works on a direct buffer too: it finds bsize 0 there, and only
// then may direct_header_of be used to read tsize.
struct bdhead {
    long tsize;  // whole buffer, header included
    bhead bh;
};

// The size arithmetic uses the constants from the header while the pointer arithmetic uses sizeof;
// the two must agree or blocks would overlap.
static_assert(sizeof(bhead) == mp_header_size, "block header");
static_assert(sizeof(bfhead) == static_cast<size_t>(mp_min_block), "free block");
static_assert(sizeof(bdhead) == static_cast<size_t>(mp_direct_header_size), "direct buffer header");

// Being negative, it looks like an allocated block to mp_rel, so merging stops at the end of the
// pool.
constexpr int32_t ESent = INT32_MIN;  // end sentinel's bsize
constexpr unsigned char kFill = 0x55;

// Head of the circular list, not a block. When the list is empty it points to itself, so linking
// and unlinking need no null tests.
bfhead freelist = {{0, 0}, {&freelist, &freelist}};

mp_compact_fn compfcn = nullptr;
mp_acquire_fn acqfcn = nullptr;
mp_release_fn relfcn = nullptr;
int exp_incr = 0;

long totalloc = 0;
long maxalloc = 0;
long numget = 0;
long numrel = 0;
long numpblk = 0;
long numpget = 0;
long numprel = 0;
long numdget = 0;
long numdrel = 0;
// 0 before the first pool, the common length while all pools are equal, -1 once two lengths
// differ. mp_rel compares with it to recognise an empty pool.
long pool_len = 0;

bhead* header_of(void* block) { return reinterpret_cast<bhead*>(static_cast<char*>(block) - sizeof(bhead)); }
bdhead* direct_header_of(void* block) { return reinterpret_cast<bdhead*>(static_cast<char*>(block) - sizeof(bdhead)); }
template <typename T>
T* at(void* base, long offset) { return reinterpret_cast<T*>(static_cast<char*>(base) + offset); }

void unlink_free(bfhead* b)
{
    mp_check(b->ql.blink->ql.flink == b);
    mp_check(b->ql.flink->ql.blink == b);
    b->ql.blink->ql.flink = b->ql.flink;
    b->ql.flink->ql.blink = b->ql.blink;
}

// Adds at the tail. The size in b's header is left to the caller.
void append_free(bfhead* b)
{
    mp_check(freelist.ql.blink->ql.flink == &freelist);
    mp_check(freelist.ql.flink->ql.blink == &freelist);
    b->ql.flink = &freelist;
    b->ql.blink = freelist.ql.blink;
    freelist.ql.blink = b;
    b->ql.blink->ql.flink = b;
}

// size is the full block, header included; mp_rel subtracts the same amount, so totalloc returns
// to 0 when everything is released.
void note_allocated(long size)
{
    totalloc += size;
    if (totalloc > maxalloc)
        maxalloc = totalloc;
    numget++;
}

// Scans the whole list; among equal sizes the first one wins. With free blocks of 64, 32 and 48
// bytes, a size of 40 picks the 48. Returns null when nothing fits.
bfhead* best_fit(int size)
{
    bfhead* best = nullptr;
    for (bfhead* b = freelist.ql.flink; b != &freelist; b = b->ql.flink) {
        mp_check(b->bh.bsize > 0);
        if (b->bh.bsize >= size && (best == nullptr || b->bh.bsize < best->bh.bsize))
            best = b;
    }
    return best;
}

// Turns all or part of free block b into an allocated one; size includes the header and must not
// exceed b's size. Taking 48 from 256 leaves 208 free at the same address and puts the new block
// at offset 208 with prevfree 208 and bsize -48.
void* take(bfhead* b, int size)
{
    mp_check(b->ql.blink->ql.flink == b);
    mp_check(b->ql.flink->ql.blink == b);
    // A remainder of mp_min_block or less is not split off; the caller then gets the whole block,
    // and the counters record its whole size.
    if (b->bh.bsize - size > mp_min_block) {
        // The high end is handed out, so the free remainder keeps its links.
        int32_t old_size = b->bh.bsize;
        bhead* ba = at<bhead>(b, b->bh.bsize - size);
        b->bh.bsize -= size;
        ba->prevfree = b->bh.bsize;
        ba->bsize = -size;
        bhead* bn = at<bhead>(ba, size);
        // The following block has not moved, so it must still hold the size from before the split.
        // It then gets 0, because its lower neighbour is now allocated.
        mp_check(bn->prevfree == old_size);
        bn->prevfree = 0;
        note_allocated(size);
        return ba + 1;
    }
    unlink_free(b);
    int whole = b->bh.bsize;
    b->bh.bsize = -whole;
    bhead* bn = at<bhead>(b, whole);
    mp_check(bn->prevfree == whole);
    bn->prevfree = 0;
    note_allocated(whole);
    return &b->bh + 1;
}

void dump_bytes(const unsigned char* bytes, long length)
{
    while (length > 0) {
        long n = length > 16 ? 16 : length;
        char hex[50] = "";
        char text[17];
        for (long i = 0; i < n; i++) {
            std::snprintf(hex + i * 3, sizeof hex - i * 3, "%02X ", bytes[i]);
            text[i] = std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : ' ';
        }
        text[n] = '\0';
        std::printf("%-48s   %s\n", hex, text);
        bytes += n;
        length -= n;
        int dupes = 0;
        // Stopping at 16 bytes keeps the last row out of the skipped run, so the end of the block
        // is shown. For 64 equal bytes one row is printed, two are skipped and the last is
        // printed.
        while (length > 16 && std::memcmp(bytes - 16, bytes, 16) == 0) {
            dupes++;
            bytes += 16;
            length -= 16;
        }
        if (dupes > 1) {
            std::printf("     (%d lines [%d bytes] identical to above line skipped)\n", dupes, dupes * 16);
        } else if (dupes == 1) {
            // A single repeat is printed rather than announced.
            bytes -= 16;
            length += 16;
        }
    }
}

// Free payload beyond the links holds kFill, so any other byte means the block was written to
// while free.
bool fill_intact(bfhead* b)
{
    long free_bytes = b->bh.bsize - static_cast<long>(sizeof(bfhead));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b + 1);
    for (long i = 0; i < free_bytes; i++)
        if (p[i] != kFill)
            return false;
    return true;
}

bool links_intact(bfhead* b) { return b->ql.blink->ql.flink == b && b->ql.flink->ql.blink == b; }

}  // namespace

// Turns buffer into one free block and a sentinel. length is rounded down to mp_unit; 1024 gives a
// free block of 1016 bytes and the sentinel at offset 1016. The buffer must stay valid while the
// pool is in use.
void mp_pool(void* buffer, long length)
{
    length &= ~static_cast<long>(mp_unit - 1);
    mp_check(buffer != nullptr);
    mp_check(reinterpret_cast<uintptr_t>(buffer) % mp_unit == 0);
    mp_check(length >= mp_min_block + mp_header_size);
    mp_check(length <= INT32_MAX);
    if (pool_len == 0)
        pool_len = length;
    else if (length != pool_len)
        pool_len = -1;
    numpget++;
    numpblk++;
    mp_check(numpblk == numpget - numprel);

    auto* b = static_cast<bfhead*>(buffer);
    int32_t size = static_cast<int32_t>(length - mp_header_size);
    // Nothing lies below the first block; 0 keeps mp_rel from stepping out of the pool.
    b->bh.prevfree = 0;
    b->bh.bsize = size;
    append_free(b);
    std::memset(b + 1, kFill, size - sizeof(bfhead));
    bhead* sentinel = at<bhead>(b, size);
    sentinel->prevfree = size;
    sentinel->bsize = ESent;
}

// Any callback may be null: without compact the search is not repeated, without acquire mp_get
// fails when the pools are full, and without release empty pools are kept. A direct buffer can
// only be released while a release callback is set.
void mp_ectl(mp_compact_fn compact, mp_acquire_fn acquire, mp_release_fn release, int increment)
{
    compfcn = compact;
    acqfcn = acquire;
    relfcn = release;
    exp_incr = increment;
}

void* mp_get(long requested)
{
    // Far above any pool: keeps the size arithmetic inside 32 bits.
    if (requested <= 0 || requested > INT32_MAX / 2)
        return nullptr;
    // Rounds up to mp_unit and adds the header: 13 becomes 16, then 24. Smaller results are raised
    // to mp_min_block so the links fit once the block is free.
    int size = static_cast<int>((requested + mp_unit - 1) & ~static_cast<long>(mp_unit - 1)) + mp_header_size;
    if (size < mp_min_block)
        size = mp_min_block;

    int attempt = 0;
    for (;;) {
        if (bfhead* b = best_fit(size))
            return take(b, size);
        // attempt counts 1, 2 and so on within this request. The callback must return 0 in the
        // end, or the loop goes on while nothing fits.
        if (compfcn == nullptr || compfcn(size, ++attempt) == 0)
            break;
    }
    if (acqfcn == nullptr)
        return nullptr;
    // A new pool loses one header to its sentinel, so with an increment of 1024 the largest block
    // it can supply is 1016. Anything larger gets a direct buffer.
    if (size > exp_incr - mp_header_size) {
        long total = static_cast<long>(size) - mp_header_size + mp_direct_header_size;
        auto* d = static_cast<bdhead*>(acqfcn(static_cast<int>(total)));
        if (d == nullptr)
            return nullptr;
        d->tsize = total;
        d->bh.prevfree = 0;
        // bsize 0 is the mark by which mp_rel and mp_usable_size recognise a direct buffer.
        d->bh.bsize = 0;
        note_allocated(total);
        numdget++;
        return d + 1;
    }
    void* pool = acqfcn(exp_incr);
    if (pool == nullptr)
        return nullptr;
    mp_pool(pool, exp_incr);
    // The new pool holds a free block of at least size bytes, so this second call finds it in its
    // first search.
    return mp_get(requested);
}

long mp_usable_size(void* block)
{
    bhead* b = header_of(block);
    if (b->bsize == 0)
        return direct_header_of(block)->tsize - mp_direct_header_size;
    mp_check(b->bsize < 0);
    return -static_cast<long>(b->bsize) - mp_header_size;
}

void* mp_getz(long size)
{
    void* block = mp_get(size);
    if (block != nullptr)
        std::memset(block, 0, mp_usable_size(block));
    return block;
}

// Always moves to a new block, so old and new exist at the same time. On failure it returns null
// and the old block stays valid and owned by the caller. A null block makes it a plain mp_get.
void* mp_getr(void* block, long size)
{
    void* fresh = mp_get(size);
    if (fresh == nullptr)
        return nullptr;
    if (block != nullptr) {
        long old_size = mp_usable_size(block);
        std::memcpy(fresh, block, old_size < size ? old_size : size);
        mp_rel(block);
    }
    return fresh;
}

void mp_rel(void* block)
{
    mp_check(block != nullptr);
    numrel++;
    bhead* h = header_of(block);
    if (h->bsize == 0) {
        bdhead* d = direct_header_of(block);
        mp_check(d->bh.prevfree == 0);
        totalloc -= d->tsize;
        mp_check(totalloc >= 0);
        numdrel++;
        std::memset(block, kFill, d->tsize - mp_direct_header_size);
        mp_check(relfcn != nullptr);
        relfcn(d);
        return;
    }
    mp_check(h->bsize < 0);
    int32_t size = -h->bsize;
    totalloc -= size;
    mp_check(totalloc >= 0);

    // Free space is kept filled, so only the bytes that join it now need the
    // fill: this block (its links too when it is merged into the one below)
    // and the links of a free block above. Refilling the whole merged block
    // would rewrite most of the pool each time a block next to its large free
    // remainder comes back.
    unsigned char* fill_from = reinterpret_cast<unsigned char*>(h) + sizeof(bfhead);
    unsigned char* fill_to = reinterpret_cast<unsigned char*>(h) + size;
    bfhead* b = reinterpret_cast<bfhead*>(h);
    // The block below keeps its place in the free list and only grows, so nothing is appended
    // here. Releasing 48 bytes above a free 208 makes it 256.
    if (h->prevfree != 0) {
        mp_check(h->prevfree > 0);
        bfhead* below = at<bfhead>(b, -static_cast<long>(h->prevfree));
        mp_check(below->bh.bsize == h->prevfree);
        below->bh.bsize += size;
        b = below;
        fill_from = reinterpret_cast<unsigned char*>(h);
    } else {
        b->bh.bsize = size;
        append_free(b);
    }

    bfhead* bn = at<bfhead>(b, b->bh.bsize);
    if (bn->bh.bsize > 0) {
        mp_check(at<bhead>(bn, bn->bh.bsize)->prevfree == bn->bh.bsize);
        unlink_free(bn);
        b->bh.bsize += bn->bh.bsize;
        bn = at<bfhead>(b, b->bh.bsize);
        fill_to += sizeof(bfhead);
    }
    // A block of mp_min_block without free neighbours is all header and links, so the range is
    // empty.
    if (fill_to > fill_from)
        std::memset(fill_from, kFill, static_cast<size_t>(fill_to - fill_from));
    mp_check(bn->bh.bsize < 0);
    bn->bh.prevfree = b->bh.bsize;

    // The pool is empty when one free block starts it and reaches the sentinel, for example 1016
    // plus 8 equal to a pool_len of 1024. With pool_len at -1 this cannot match, so pools of mixed
    // lengths are kept. A pool passed straight to mp_pool is released here as well.
    if (relfcn != nullptr && bn->bh.bsize == ESent && b->bh.prevfree == 0 &&
        pool_len == static_cast<long>(b->bh.bsize) + mp_header_size) {
        unlink_free(b);
        relfcn(b);
        numprel++;
        numpblk--;
        mp_check(numpblk == numpget - numprel);
    }
}

// Forgets every pool without calling the release callback, and keeps the callbacks themselves.
// Blocks handed out earlier must not be passed to mp_rel afterwards. value is returned unchanged.
int mp_poolclr(int value)
{
    freelist.ql.flink = &freelist;
    freelist.ql.blink = &freelist;
    totalloc = maxalloc = numget = numrel = 0;
    numpblk = numpget = numprel = numdget = numdrel = 0;
    // The pools are forgotten, so is their common size.
    pool_len = 0;
    return value;
}

void mp_stats(int* curalloc, int* maxalloc_out, int* totfree, int* maxfree, int* nget, int* nrel)
{
    long free_total = 0;
    // Stays -1 when the free list is empty, which is what the caller then gets as maxfree.
    long largest = -1;
    for (bfhead* b = freelist.ql.flink; b != &freelist; b = b->ql.flink) {
        mp_check(b->bh.bsize > 0);
        free_total += b->bh.bsize;
        if (b->bh.bsize > largest)
            largest = b->bh.bsize;
    }
    mp_check(totalloc >= 0);
    *curalloc = static_cast<int>(totalloc);
    *maxalloc_out = static_cast<int>(maxalloc);
    *totfree = static_cast<int>(free_total);
    *maxfree = static_cast<int>(largest);
    *nget = static_cast<int>(numget);
    *nrel = static_cast<int>(numrel);
}

void mp_statse(int* pool_incr, int* npool, int* npget, int* nprel, int* ndget, int* ndrel)
{
    *pool_incr = pool_len < 0 ? -exp_incr : exp_incr;
    *npool = static_cast<int>(numpblk);
    *npget = static_cast<int>(numpget);
    *nprel = static_cast<int>(numprel);
    *ndget = static_cast<int>(numdget);
    *ndrel = static_cast<int>(numdrel);
}

// Accepts a pool block, allocated or free; a direct buffer fails the check. For a free block the
// dump starts after the links.
void mp_bufdump(void* block)
{
    bhead* h = header_of(block);
    mp_check(h->bsize != 0);
    if (h->bsize < 0) {
        dump_bytes(static_cast<unsigned char*>(block), -static_cast<long>(h->bsize) - mp_header_size);
    } else {
        auto* b = reinterpret_cast<bfhead*>(h);
        dump_bytes(reinterpret_cast<unsigned char*>(b + 1), b->bh.bsize - static_cast<long>(sizeof(bfhead)));
    }
}

// pool must be the address given to mp_pool, since the walk goes from the first header by block
// sizes to the sentinel. A free block with a damaged fill is dumped even when dumpfree is 0.
void mp_poold(void* pool, int dumpalloc, int dumpfree)
{
    auto* b = static_cast<bfhead*>(pool);
    for (int32_t bs = b->bh.bsize; bs != ESent; bs = b->bh.bsize) {
        mp_check(bs != 0);
        if (bs < 0) {
            bs = -bs;
            std::printf("Allocated buffer: size %6ld bytes.\n", static_cast<long>(bs));
            if (dumpalloc)
                mp_bufdump(&b->bh + 1);
        } else {
            std::printf("Free block:       size %6ld bytes.%s\n", static_cast<long>(bs),
                        links_intact(b) ? "" : "  (Bad free list links)");
            if (!fill_intact(b)) {
                std::printf("(Contents of above free block have been overstored.)\n");
                mp_bufdump(&b->bh + 1);
            } else if (dumpfree) {
                mp_bufdump(&b->bh + 1);
            }
        }
        b = at<bfhead>(b, bs);
    }
}

int mp_poolv(void* pool)
{
    auto* b = static_cast<bfhead*>(pool);
    for (int32_t bs = b->bh.bsize; bs != ESent; bs = b->bh.bsize) {
        mp_check(bs != 0);
        if (bs < 0) {
            bs = -bs;
        } else {
            if (!links_intact(b)) {
                std::printf("Free block: size %6ld bytes.  (Bad free list links)\n", static_cast<long>(bs));
                // A negated string literal is false, so this check fails every time and its text
                // appears in the message.
                mp_check(!"free list links intact");
            }
            if (!fill_intact(b)) {
                std::printf("(Contents of above free block have been overstored.)\n");
                mp_bufdump(&b->bh + 1);
                mp_check(!"free block contents intact");
            }
        }
        b = at<bfhead>(b, bs);
    }
    return 1;
}

int mp_compact(int size, int attempt)
{
    // Stands where a compaction function would: gives nothing back.
    (void)std::rand();
    return 0;
}
