// Counts the heap calls of a stretch of code: the program that links
// alloc_count.cpp has malloc, calloc, realloc, free and the global new and
// delete interposed over glibc's __libc_ functions, counted only between
// alloc_count_start() and alloc_count_stop().
#pragma once

void alloc_count_start();
// The calls counted since alloc_count_start().
long alloc_count_stop();

// With KQ_ALLOC_SITES naming a file, every counted call of a stretch also
// keeps its kind, size and return addresses; this appends them to that file,
// one line a call under the label, the addresses relative to the program's
// load address (bench/alloc_sites.py turns them into call sites). Without
// the variable it does nothing.
void alloc_count_write_sites(const char* label);
