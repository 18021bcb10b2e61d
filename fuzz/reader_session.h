// One reader's session on a fuzz input, as every reader target drives it:
// container detection, open, a bounded run of next frames, seeks (start,
// before it, past the end, middle, end) each followed by a few reads, close.
#pragma once

#include "fuzz/fuzz_support.h"

#include <initializer_list>
#include <string>
#include <vector>

// A reader's entry point (KQ_TTA_DMX and its kin).
using FuzzReaderEntry = int (*)(int op, void** handle, void* a, void* b);

// Drives reader on the file already written at device_path. A header may
// claim hours of audio, so frame_limit bounds the first run of reads;
// extra_seeks_ms are seeks (absolute) after the usual ones, each seek followed
// by reads_after_seek reads (fewer for readers whose reads are costly).
void fuzz_reader_session(FuzzReaderEntry reader, const char* device_path, int frame_limit,
                         std::initializer_list<int> extra_seeks_ms = {}, int reads_after_seek = 3);

// Seeds from the tests' fixture files, each cut to its first keep bytes;
// a fixture whose encoder is missing gives an empty seed (left out).
std::vector<FuzzSeed> fuzz_fixture_seeds(std::string (*fixture)(const std::string&),
                                         std::initializer_list<const char*> names, size_t keep);
