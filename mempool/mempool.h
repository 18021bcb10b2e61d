// Best-fit buffer pool with boundary tags: every allocation of the font engine
// and of FreeType comes from it, so that text rendering cannot starve the rest
// of the player. One process-wide instance; callers serialise (font lock).
//
// Block sizes are kept in multiples of a pointer (4 bytes on the device, 8 on
// a 64-bit host), so every block handed out is aligned for the structures
// FreeType keeps in it.
#pragma once

#include <cstddef>

// Compaction: called with (bytes needed, attempt number); nonzero means
// "memory was given back, search again".
typedef int (*mp_compact_fn)(int size, int attempt);
typedef void* (*mp_acquire_fn)(int size);
typedef void (*mp_release_fn)(void* buffer);

// Allocation granularity, header size and the smallest block (header plus the
// two free-list links).
constexpr int mp_unit = static_cast<int>(sizeof(void*));
constexpr int mp_header_size = 8;
constexpr int mp_min_block = mp_header_size + 2 * mp_unit;
// Header of a directly acquired buffer: its total size, then a block header.
constexpr int mp_direct_header_size = mp_unit + mp_header_size;

void mp_pool(void* buffer, long length);
void mp_ectl(mp_compact_fn compact, mp_acquire_fn acquire, mp_release_fn release, int increment);
void* mp_get(long size);
void* mp_getz(long size);
void* mp_getr(void* block, long size);
void mp_rel(void* block);
int mp_poolclr(int value);
void mp_stats(int* curalloc, int* maxalloc, int* totfree, int* maxfree, int* nget, int* nrel);
void mp_statse(int* pool_incr, int* npool, int* npget, int* nprel, int* ndget, int* ndrel);
void mp_bufdump(void* block);
void mp_poold(void* pool, int dumpalloc, int dumpfree);
int mp_poolv(void* pool);
int mp_compact(int size, int attempt);

// Usable bytes of a block from mp_get (what mp_getz clears).
long mp_usable_size(void* block);
