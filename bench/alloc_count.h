// Counts the heap calls of a stretch of code: the program that links
// alloc_count.cpp has malloc, calloc, realloc, free and the global new and
// delete interposed over glibc's __libc_ functions, counted only between
// alloc_count_start() and alloc_count_stop().
#pragma once

void alloc_count_start();
// The calls counted since alloc_count_start().
long alloc_count_stop();
